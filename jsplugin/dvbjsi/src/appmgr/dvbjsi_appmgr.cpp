// appManager: the broadcast application manager as a page sees it. Its installed applications,
// downloads, installs and prompt texts are asked of the DVB core's application functions when a
// member runs (none of them needs more than the middleware thread a page runs on). The boot
// settings live in the settings store under their own keys; a setting that is not stored (or is
// 0) reads as its configured default. Every string the store hands out is copied at once: it
// stays valid only until the setting changes.
#include "dvbjsi_appmgr.h"

#include "configure.h"
#include "dvbc_appmgr.h"
#include "dvbc_appmgr_file.h"
#include "dvbjsi_helpers.h"
#include "sdk_text.h"
#include "storage_manager.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace dvbjsi {

namespace {

// The buffer in pageText has this size and a larger request is cut down to it, so raising one
// caller's limit above 260 has no effect unless this grows too.
constexpr size_t kTextSize = 260;        // paths and switch names: 259 bytes and the terminator
// Smaller than kTextSize, so pageText honours it as given: a bootChannel text keeps at most 127
// bytes before it is split into pieces.
constexpr size_t kChannelTextSize = 128; // a bootChannel text
// Also the buffer for the modulation names that setBootChannel and checkBootChannel read; the
// longest name in kModulationNames, "128-QAM", needs 8 bytes.
constexpr size_t kNumberTextSize = 64;   // a setBootChannel text argument
// The bootTimeout getter answers this when 0 or nothing is stored, so a page that sets 0 reads
// back 40000.
constexpr int32_t kDefaultTimeout = 40000;
// The downloadAppInfoAtBootChannel getter turns this stored value into 0, so a page that sets
// 65535 reads back 0.
constexpr int32_t kUnsetFlag = 65535;

// The configuration items of the defaults.
constexpr int kItemBootSwitch = 37, kItemHttpServerPath = 38, kItemBootFrequency = 39;

// A value is found again by the exact text of its key. Changing a spelling, even an odd one,
// leaves the value under the old key unread and sends the getter to its default.
const char kBootSwitch[] = "bootSwitch";
const char kHttpServerPath[] = "httpServerPath";
const char kBootTimeout[] = "bootTimeout";
const char kAtBootChannel[] = "flag_AtBootChannel";
// The order is shared: entry i belongs to BootChannel::values[i] and to configuration item
// kItemBootFrequency + i, that is frequency 39, symbol rate 40, modulation 41 and service id 42.
// Reordering one without the others mixes up the values.
const char *const kBootChannelKeys[4] = {"setBootChannelFrequence", "setBootChannelSymbolrate",
                                         "setBootChannelModulation", "setBootChannelServiceId"};

JSValueRef boolean(JSContextRef ctx, bool b) { return jscore_value_make_boolean(ctx, b); }
JSValueRef number(JSContextRef ctx, double n) { return jscore_value_make_number(ctx, n); }

// A failed lookup and a stored 0 give the same answer, which lets the callers treat 0 as "not set"
// with a single test.
int32_t stored(const char *key) {
  int32_t value = 0;
  return StorageManager_getValue2(key, &value) == 1 ? value : 0;
}
void store(const char *key, int32_t value) { StorageManager_setValue2(key, STORAGE_TYPE_INT, value); }
// The result starts at 0, so an item that the configuration does not fill reads as 0 and not as
// leftover stack contents.
int32_t configured(int item) {
  int32_t value = 0;
  Configure_getValue(Configure_getApi(), item, &value);
  return value;
}

// A page's text: at most `size - 1` bytes cut on a character boundary, then trimmed.
std::string pageText(JSContextRef ctx, JSValueRef value, size_t size, JSValueRef *exception) {
  char buffer[kTextSize] = {};
  // The smaller of the caller's limit and the real buffer size is passed on. The cut comes before
  // the trim, so leading blanks of the page's text count against the limit.
  readText(ctx, value, buffer, size < sizeof buffer ? size : sizeof buffer, exception);
  return sdk_str_trim(buffer);
}

// The four boot channel values: the stored ones, or all four configured ones when any is 0.
struct BootChannel {
  // In key order: BCD frequency, BCD symbol rate, modulation code, service id.
  int32_t values[4];
};
// The four values stand or fall together: with 0x6875 stored as the symbol rate but 0 as the
// service id, nothing stored is used and items 39 to 42 are read instead. A result therefore does
// not mix the two sources.
BootChannel bootChannel() {
  BootChannel c{};
  DVBJSI_LOG("[appManager.bootChannel]delivery step1\n");
  for (int i = 0; i < 4; ++i) c.values[i] = stored(kBootChannelKeys[i]);
  DVBJSI_LOG("[appManager.bootChannel]delivery step2, frequency:0x%x\n", static_cast<unsigned>(c.values[0]));
  DVBJSI_LOG("[appManager.bootChannel]delivery step3, symbolrate:0x%x\n", static_cast<unsigned>(c.values[1]));
  DVBJSI_LOG("[appManager.bootChannel]delivery step4, modulation:0x%x\n", static_cast<unsigned>(c.values[2]));
  DVBJSI_LOG("[appManager.bootChannel]delivery step5, serviceId:0x%x\n", static_cast<unsigned>(c.values[3]));
  // A 0 stands for a missing key as well as for a stored 0, such as a modulation that the
  // bootChannel setter could not map to a code.
  if (!c.values[0] || !c.values[1] || !c.values[2] || !c.values[3]) {
    for (int i = 0; i < 4; ++i) c.values[i] = configured(kItemBootFrequency + i);
    DVBJSI_LOG("[appManager.bootChannel]delivery step6\n");
  }
  return c;
}
// The bootChannel setter and setBootChannel both end here, so the four keys are written as a set.
// The modulation is cut to its low byte: 259 (0x103) is stored as 3. If one value comes out as 0,
// bootChannel() ignores the whole set.
void storeBootChannel(uint32_t frequency, uint32_t symbolRate, int32_t modulation, uint16_t serviceId) {
  store(kBootChannelKeys[0], static_cast<int32_t>(frequency));
  store(kBootChannelKeys[1], static_cast<int32_t>(symbolRate));
  store(kBootChannelKeys[2], modulation & 0xFF);
  store(kBootChannelKeys[3], serviceId);
}

// The boot channel's modulation names, codes 1 to 5.
const char *const kModulationNames[] = {"16-QAM", "32-QAM", "64-QAM", "128-QAM", "256-QAM"};

// A setBootChannel frequency or symbol rate: a number's decimal digits, or a text's own
// digits, read back as a hexadecimal number.
uint32_t bcdArgument(JSContextRef ctx, JSValueRef value, JSValueRef *exception) {
  // The number 6875 and the text "6875" both give 0x6875, the number through rereadDigits and the
  // text by parsing its digits in base 16. Printing the result with %x gives the decimal digits
  // back.
  if (!jscore_value_is_string(ctx, value)) return rereadDigits(readInt32(ctx, value, exception));
  char text[kNumberTextSize] = {};
  readText(ctx, value, text, sizeof text, exception);
  // Parsing stops at the first character that is not a hexadecimal digit and gives 0 when there is
  // none, so "6875.5" becomes 0x6875.
  return static_cast<uint32_t>(std::strtoul(text, nullptr, 16));
}

}  // namespace

// A getter body sees only the context, because the other parameters are unnamed: these properties
// depend on the settings store and not on the page object. The macro is undefined after this
// section and defined again for the next one.
#define DVBJSI_APPMGR_GETTER(member) \
  JSValueRef appManager_get_##member(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *)
#define DVBJSI_APPMGR_SETTER(member) \
  bool appManager_set_##member(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *exception)

DVBJSI_APPMGR_GETTER(bootSwitch) {
  // The stored mode wins and 0 asks the configuration. A mode other than 1 or 2, from either
  // source, reads as an empty text.
  int32_t mode = stored(kBootSwitch);
  if (mode == 0) mode = configured(kItemBootSwitch);
  return jscore_value_make_string_utf8(ctx, mode == 1 ? "bootChannel" : mode == 2 ? "httpWeb" : "");
}
DVBJSI_APPMGR_SETTER(bootSwitch) {
  const std::string name = pageText(ctx, value, kTextSize, exception);
  // Names are compared without regard to case. Any other text stores 0, which clears the setting,
  // so the getter answers the configured mode again.
  const int32_t mode = strcasecmp(name.c_str(), "bootChannel") == 0 ? 1 : strcasecmp(name.c_str(), "httpWeb") == 0 ? 2 : 0;
  store(kBootSwitch, mode);
  return true;
}

// The whole stored path, copied from the store at once; the configured one when none is stored.
DVBJSI_APPMGR_GETTER(httpServerPath) {
  const char *path = nullptr;
  std::string copy;
  if (StorageManager_getValue2(kHttpServerPath, &path) == 1 && path) copy = path;
  // A path stored as an empty text counts as not stored.
  if (copy.empty()) {
    const char *configuredPath = nullptr;
    // The same call fills an integer for other items and a text pointer for this one, so the
    // variable's type has to match the item.
    Configure_getValue(Configure_getApi(), kItemHttpServerPath, &configuredPath);
    if (configuredPath) copy = configuredPath;
  }
  return jscore_value_make_string_utf8(ctx, copy.c_str());
}
// At most 259 bytes, cut on a character boundary; an empty text stores nothing.
DVBJSI_APPMGR_SETTER(httpServerPath) {
  // The text arrives trimmed, so one made of blanks only is empty too and is refused on the next
  // line.
  const std::string path = pageText(ctx, value, kTextSize, exception);
  if (path.empty()) return false;
  // The store takes its value in one intptr_t argument: a number for an integer setting, here the
  // address of the text, which lives until this function returns. The page gets the store's own
  // verdict, true only when it answers 1.
  return StorageManager_setValue2(kHttpServerPath, STORAGE_TYPE_STRING, reinterpret_cast<intptr_t>(path.c_str())) == 1;
}

DVBJSI_APPMGR_GETTER(bootChannel) {
  const BootChannel c = bootChannel();
  const int32_t code = c.values[2];
  // The range test keeps the array index within 0 to 4. A code outside 1 to 5 reads as "64-QAM",
  // the same as code 3.
  const char *name = code >= 1 && code <= 5 ? kModulationNames[code - 1] : "64-QAM";
  DVBJSI_LOG("[appManager.bootChannel]delivery step6, buffer:%s\n", name);
  char text[96];
  // %x turns the BCD values back into the digits the page set: 0x6875 is written as 6875. The
  // modulation leaves as a name such as "64-QAM", which the setter can read again by its leading
  // number.
  std::snprintf(text, sizeof text, "%x;%x;%s;%d", static_cast<unsigned>(c.values[0]), static_cast<unsigned>(c.values[1]),
                name, c.values[3]);
  DVBJSI_LOG("[appManager.bootChannel]delivery step7, bootChannel:%s\n", text);
  return jscore_value_make_string_utf8(ctx, text);
}
// "frequency;symbol rate;modulation;service id" (or with commas), the first two decimal and
// kept as BCD, the modulation as its leading number of points. A text of fewer than four
// pieces stores nothing.
DVBJSI_APPMGR_SETTER(bootChannel) {
  std::string text = pageText(ctx, value, kChannelTextSize, exception);
  std::string pieces[4];
  int count = 0;
  size_t from = 0;
  // Testing from <= size, and not <, lets a trailing separator yield one more, empty piece:
  // "a;b;c;" makes four. The loop stops at four pieces, and what follows a fourth separator is
  // dropped.
  while (count < 4 && from <= text.size()) {
    const size_t at = text.find_first_of(",;", from);
    pieces[count++] = text.substr(from, at == std::string::npos ? std::string::npos : at - from);
    if (at == std::string::npos) break;
    from = at + 1;
  }
  if (count < 4) {
    DVBJSI_LOG("[appManager.bootChannel]the text '%s' has %d of the four pieces: nothing stored\n", text.c_str(), count);
    return false;
  }
  const uint32_t frequency = rereadDigits(static_cast<int32_t>(std::strtol(pieces[0].c_str(), nullptr, 10)));
  // strtod also accepts a fraction, which the cast drops: "6875.9" becomes 6875 and is then kept
  // as 0x6875.
  const uint32_t symbolRate = rereadDigits(static_cast<int32_t>(std::strtod(pieces[1].c_str(), nullptr)));
  const long points = std::strtol(pieces[2].c_str(), nullptr, 10);
  // The base-two logarithm follows the order of the codes: 16 gives 4 - 3 = 1, 64 gives 3 and 256
  // gives 5. A count between powers rounds down, so 100 also gives 3. Outside 16 to 256 the code
  // is 0, and bootChannel() then answers the configured set.
  const int32_t modulation = points >= 16 && points <= 256 ? static_cast<int32_t>(std::floor(std::log2(points))) - 3 : 0;
  // Only the low 16 bits are kept, so "65537" becomes service id 1.
  const auto serviceId = static_cast<uint16_t>(std::strtol(pieces[3].c_str(), nullptr, 10));
  storeBootChannel(frequency, symbolRate, modulation, serviceId);
  return true;
}

DVBJSI_APPMGR_GETTER(bootTimeout) {
  // The setting is stored signed but read unsigned: a page that sets -1 reads back 4294967295.
  const auto timeout = static_cast<uint32_t>(stored(kBootTimeout));
  return number(ctx, timeout == 0 ? kDefaultTimeout : timeout);
}
DVBJSI_APPMGR_SETTER(bootTimeout) {
  store(kBootTimeout, readInt32(ctx, value, exception));
  return true;
}

DVBJSI_APPMGR_GETTER(downloadAppInfoAtBootChannel) {
  const int32_t flag = stored(kAtBootChannel);
  return number(ctx, flag == kUnsetFlag ? 0 : flag);
}
DVBJSI_APPMGR_SETTER(downloadAppInfoAtBootChannel) {
  store(kAtBootChannel, readInt32(ctx, value, exception));
  return true;
}

#undef DVBJSI_APPMGR_GETTER
#undef DVBJSI_APPMGR_SETTER

JSValueRef appManager_call_setBootChannel(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                          const JSValueRef argv[], JSValueRef *exception) {
  // A wrong argument count is refused before argv is read. Further down, all four values are
  // converted before storeBootChannel writes the first key.
  if (argc != 4) {
    DVBJSI_LOG("APPMANAGER.setBootChannel, argumentCount = %d\n", static_cast<int>(argc));
    return boolean(ctx, false);
  }
  const uint32_t frequency = bcdArgument(ctx, argv[0], exception);
  const uint32_t symbolRate = bcdArgument(ctx, argv[1], exception);
  // 64-QAM is used for a text that matches no known name. The match is exact, so "64-qam" also
  // ends up here. A number is taken as a code and not as points: 3, not 64, means 64-QAM.
  int32_t modulation = 3;
  if (jscore_value_is_string(ctx, argv[2])) {
    char name[kNumberTextSize] = {};
    readText(ctx, argv[2], name, sizeof name, exception);
    for (int code = 1; code <= 5; ++code)
      if (std::strcmp(name, kModulationNames[code - 1]) == 0) modulation = code;
  } else {
    modulation = readInt32(ctx, argv[2], exception);
  }
  uint16_t serviceId = 0;
  if (jscore_value_is_string(ctx, argv[3])) {
    char text[kNumberTextSize] = {};
    readText(ctx, argv[3], text, sizeof text, exception);
    // Unlike the frequency and symbol rate texts, this one is read in base 10, because the service
    // id is kept as a plain number.
    serviceId = static_cast<uint16_t>(std::strtol(text, nullptr, 10));
  } else {
    serviceId = readId16(ctx, argv[3], exception);
  }
  storeBootChannel(frequency, symbolRate, modulation, serviceId);
  DVBJSI_LOG("APPMANAGER.setBootChannel, argumentCount = %d  frequency/symbolrate/modulation/service_id = %x/%x/%d/%d\n",
             static_cast<int>(argc), frequency, symbolRate, modulation, serviceId);
  return boolean(ctx, true);
}


// ---- the application manager --------------------------------------------------------------

namespace {

// Both the size of the buffer and the limit told to the core in promptText; the two must stay
// equal.
constexpr int kPromptSize = 2048;
// Sizes the stack array of failedMainApps and caps the vector of getUpdatingTimeIds.
constexpr int kMaxIds = 256; // the most time ids or failed main applications one answer lists

JSValueRef undefined(JSContextRef ctx) { return jscore_value_make_undefined(ctx); }
JSValueRef null(JSContextRef ctx) { return jscore_value_make_null(ctx); }

// A URL or name of the page: at most 259 bytes, cut on a character boundary.
std::string urlText(JSContextRef ctx, JSValueRef value, JSValueRef *exception) {
  char buffer[kTextSize] = {};
  readText(ctx, value, buffer, sizeof buffer, exception);
  return buffer;
}

// The caller must have limited `count` to the size of its array, because the loop reads that far
// without a check. With a count of 0, `ids` may be null and the page gets an empty array.
JSValueRef idArray(JSContextRef ctx, const uint16_t *ids, int count) {
  JSObjectRef array = jscore_object_make_array(ctx, 0, nullptr, nullptr);
  for (int i = 0; array && i < count; ++i)
    jscore_object_set_property_at_index(ctx, array, static_cast<unsigned>(i), number(ctx, ids[i]), nullptr);
  return array ? static_cast<JSValueRef>(array) : jscore_object_make_array(ctx, 0, nullptr, nullptr);
}

// `record` is a reference for a reason: callers such as currentApp fill it inside the argument
// list of this call. The body runs after that, so it sees the filled record; a by-value parameter
// could be copied before the core has written it.
JSValueRef appObject(JSContextRef ctx, int found, const DvbAppRecord &record) {
  if (!found) return undefined(ctx);
  JSValueRef app = makeElement(ctx, Element::App, &record);
  return jscore_value_is_null(ctx, app) ? undefined(ctx) : app;
}

// A prompt's transport stream or service id: -1 (within its float error) is 0xFFFF, any other
// number its low 16 bits.
uint16_t promptId16(double value) {
  // The range catches a value such as -0.9999995, which truncation alone would turn into 0.
  if (value > -1.000001 && value < -0.999999) return 0xFFFF;
  // The casts keep the low bits: 65537 gives 1 and -2 gives 0xFFFE. NaN and the infinities have no
  // integer value, so they are replaced by 0 before the cast.
  return static_cast<uint16_t>(static_cast<uint32_t>(static_cast<int64_t>(std::isfinite(value) ? std::trunc(value) : 0)));
}

// getTimeIdContent passes kind 0 and getTimeIdDefaultContent kind 1. The kind goes on to the core,
// and only kind 0 is logged.
JSValueRef promptText(JSContextRef ctx, size_t argc, const JSValueRef argv[], JSValueRef *exception, int kind) {
  if (argc != 3) return undefined(ctx);
  const double ts = jscore_value_to_number(ctx, argv[0], exception);
  const double service = jscore_value_to_number(ctx, argv[1], exception);
  const uint16_t tsId = promptId16(ts), serviceId = promptId16(service);
  const int32_t promptId = readInt32(ctx, argv[2], exception);
  if (kind == 0)
    DVBJSI_LOG("[jsplugin][Appmgr.getTimeIdContent] tsid:%d,service id:%d, prompt id:%d,ts temp:%f,service temp:%f\n",
               tsId, serviceId, promptId, ts, service);
  std::vector<char> buffer(kPromptSize, '\0');
  // An answer of 0 means there is no text for the page. Otherwise the last byte is forced to 0, so
  // the conversion ends inside the buffer even if the core filled it completely. The bytes are
  // converted as GBK, not UTF-8.
  if (APPMGR_getPromptContent(tsId, serviceId, promptId, buffer.data(), kPromptSize, kind) == 0) return undefined(ctx);
  buffer[kPromptSize - 1] = '\0';
  return jscore_value_make_string_gbk(ctx, buffer.data());
}

// download and quickInstall: (url) or (base, url).
JSValueRef startDownload(JSContextRef ctx, size_t argc, const JSValueRef argv[], JSValueRef *exception, int quick) {
  // Reading argv[argc - 1] as the URL depends on this test, since it would be out of range for an
  // argc of 0.
  if (argc != 1 && argc != 2) return number(ctx, 0);
  const std::string base = argc == 2 ? urlText(ctx, argv[0], exception) : std::string();
  const std::string url = urlText(ctx, argv[argc - 1], exception);
  // With one argument the core gets a null base. An empty base text given by the page still
  // arrives as an empty text, so the two calls differ.
  return number(ctx, APPMGR_download(argc == 2 ? base.c_str() : nullptr, url.c_str(), quick));
}

}  // namespace

#define DVBJSI_APPMGR_GETTER(member) \
  JSValueRef appManager_get_##member(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *)
// The macro names the arguments for every method, so those that ignore them cast them to void to
// keep the compiler quiet.
#define DVBJSI_APPMGR_METHOD(member)                                                                             \
  JSValueRef appManager_call_##member(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], \
                                      JSValueRef *exception)

DVBJSI_APPMGR_GETTER(totalMemory) {
  DVBJSI_LOG("TODO.\n");
  return undefined(ctx);
}
DVBJSI_APPMGR_GETTER(freeMemory) { return number(ctx, APPMGR_getFreeMemory()); }
DVBJSI_APPMGR_GETTER(downloadLength) { return number(ctx, APPMGR_getDownloadLength()); }

// The first callback asks the core for the count with a null buffer, the second fills up to `max`
// records. Neither captures anything or uses its context pointer, hence the final nullptr.
DVBJSI_APPMGR_GETTER(apps) {
  return makeElementArray(
      ctx, Element::App, sizeof(DvbAppRecord), [](void *) { return APPMGR_getApps(nullptr, 0); },
      [](void *, void *records, int max) { return APPMGR_getApps(static_cast<DvbAppRecord *>(records), max); }, nullptr);
}
DVBJSI_APPMGR_GETTER(currentApp) {
  DvbAppRecord record{};
  return appObject(ctx, APPMGR_getCurrentApp(&record), record);
}
DVBJSI_APPMGR_GETTER(failedMainApps) {
  uint16_t ids[kMaxIds] = {};
  const int count = APPMGR_getFailedMainApps(ids, kMaxIds);
  // Limited on both sides: a negative answer lists nothing, and an answer above 256 cannot lead
  // idArray past the end of `ids`.
  return idArray(ctx, ids, count < 0 ? 0 : (count > kMaxIds ? kMaxIds : count));
}
#undef DVBJSI_APPMGR_GETTER

// A cable delivery of the given frequency, symbol rate and modulation name, with the service id.
DVBJSI_APPMGR_METHOD(checkBootChannel) {
  if (argc != 4) return null(ctx);
  DVBDelSys delivery{};
  DVBDelSys_setType(&delivery, 1);
  // Frequency and symbol rate go to the core as the plain numbers given, without the BCD step that
  // setBootChannel applies.
  DVBDelSys_setFrequency(&delivery, readInt32(ctx, argv[0], exception));
  DVBDelSys_setSymbolRate(&delivery, readInt32(ctx, argv[1], exception));
  char name[kNumberTextSize] = {};
  readText(ctx, argv[2], name, sizeof name, exception);
  DVBDelSys_setModulation(&delivery, modulationCode(name, 9));
  // The core function takes either a delivery with a service id, as here, or a null delivery with
  // a URL, as in checkBootIP. Neither method goes through storeBootChannel, so the boot settings
  // are not written here.
  APPMGR_setBootChannel(&delivery, readId16(ctx, argv[3], exception), nullptr);
  return null(ctx);
}
DVBJSI_APPMGR_METHOD(checkBootIP) {
  if (argc != 1) return null(ctx);
  const std::string url = urlText(ctx, argv[0], exception);
  APPMGR_setBootChannel(nullptr, 0, url.c_str());
  return null(ctx);
}
DVBJSI_APPMGR_METHOD(quickInstall) { return startDownload(ctx, argc, argv, exception, 1); }
DVBJSI_APPMGR_METHOD(download) { return startDownload(ctx, argc, argv, exception, 0); }
DVBJSI_APPMGR_METHOD(install) {
  // The second argument is what separates this from preLoad, which passes 1. With a wrong argument
  // count nothing is called, and the page gets null in both cases.
  if (argc == 1) APPMGR_install(readInt32(ctx, argv[0], exception), 0);
  return null(ctx);
}
DVBJSI_APPMGR_METHOD(preLoad) {
  if (argc == 1) APPMGR_install(readInt32(ctx, argv[0], exception), 1);
  return null(ctx);
}
DVBJSI_APPMGR_METHOD(uninstall) {
  if (argc == 1) APPMGR_uninstall(readInt32(ctx, argv[0], exception));
  return null(ctx);
}
DVBJSI_APPMGR_METHOD(deleteAll) {
  (void)argc, (void)argv, (void)exception;
  APPMGR_deleteAll();
  return null(ctx);
}
DVBJSI_APPMGR_METHOD(getAppById) {
  if (argc != 1) return undefined(ctx);
  DvbAppRecord record{};
  return appObject(ctx, APPMGR_getAppById(readInt32(ctx, argv[0], exception), &record), record);
}
DVBJSI_APPMGR_METHOD(exit) {
  if (argc < 1) return number(ctx, 0);
  // The page's argument and the core's answer are both reduced to 0 or 1. A call without arguments
  // answers 0 and does not reach the core.
  return number(ctx, APPMGR_exit(readInt32(ctx, argv[0], exception) != 0 ? 1 : 0) != 0 ? 1 : 0);
}
DVBJSI_APPMGR_METHOD(getExpiredApp) {
  (void)argc, (void)argv, (void)exception;
  DvbAppRecord record{};
  return appObject(ctx, APPMGR_getExpiredApp(&record), record);
}
DVBJSI_APPMGR_METHOD(clearUpdatingAppRecords) {
  (void)argc, (void)argv, (void)exception;
  APPMGR_clearUpdatingAppRecords();
  return null(ctx);
}
DVBJSI_APPMGR_METHOD(getMapURL) {
  // A value that is not a text is refused here, before urlText could read it.
  if (argc != 1 || !jscore_value_is_string(ctx, argv[0])) return undefined(ctx);
  const std::string name = urlText(ctx, argv[0], exception);
  char url[kTextSize] = {};
  if (APPMGR_getMapURL(name.c_str(), url, static_cast<int>(sizeof url)) == 0) return undefined(ctx);
  url[sizeof url - 1] = '\0';
  return jscore_value_make_string_utf8(ctx, url);
}
DVBJSI_APPMGR_METHOD(getUpdatingTimeIds) {
  if (argc != 2) return idArray(ctx, nullptr, 0);
  const uint16_t tsId = readId16(ctx, argv[0], exception), serviceId = readId16(ctx, argv[1], exception);
  // This call has no buffer and only asks for the count; the second one fills the vector. The two
  // answers may differ, so `got` is limited to the vector's size before idArray reads it.
  const int count = APPMGR_getUpdatingTimeIds(tsId, serviceId, nullptr, 0);
  if (count <= 0) return idArray(ctx, nullptr, 0);
  std::vector<uint16_t> ids(static_cast<size_t>(count > kMaxIds ? kMaxIds : count));
  const int got = APPMGR_getUpdatingTimeIds(tsId, serviceId, ids.data(), static_cast<int>(ids.size()));
  return idArray(ctx, ids.data(), got < 0 ? 0 : (got > static_cast<int>(ids.size()) ? static_cast<int>(ids.size()) : got));
}
DVBJSI_APPMGR_METHOD(getTimeIdContent) { return promptText(ctx, argc, argv, exception, 0); }
DVBJSI_APPMGR_METHOD(getTimeIdDefaultContent) { return promptText(ctx, argc, argv, exception, 1); }
DVBJSI_APPMGR_METHOD(startup) {
  (void)argc, (void)argv, (void)exception;
  return number(ctx, APPMGR_startup() != 0 ? 1 : 0);
}
// Whether an application URL names a file: the URL resolved to its local path, opened and
// closed again.
DVBJSI_APPMGR_METHOD(appPathExist) {
  if (argc != 1) {
    DVBJSI_LOG("APPMANAGER.appPathExist, argumentCount = %d\n", static_cast<int>(argc));
    return boolean(ctx, false);
  }
  const std::string url = urlText(ctx, argv[0], exception);
  char path[APPMGR_CONVERT_URL_MAX] = {};
  int exists = 0;
  // The file is opened only after the URL has been resolved, which is answer 1. `path` starts
  // zeroed, so the log line below has a terminated text to print when the conversion wrote
  // nothing.
  if (APPMGR_disposeAppURL(url.c_str(), path, static_cast<int>(sizeof path)) == 1) {
    path[sizeof path - 1] = '\0';
    const int fd = APPMGR_openFile(path, 0);
    if (fd > 0) {
      APPMGR_closeFile(fd);
      exists = 1;
    }
  }
  DVBJSI_LOG("APPMANAGER.appPathExist, url = '%s'/'%s' exist=%d \n", url.c_str(), path, exists);
  return boolean(ctx, exists != 0);
}
#undef DVBJSI_APPMGR_METHOD

}  // namespace dvbjsi
