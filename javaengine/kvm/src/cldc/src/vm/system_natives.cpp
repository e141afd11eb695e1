// The system and lifecycle natives: the console, the configuration properties, the end of a
// run, the launch state, platform requests and the JAR entries of the class path.

#include <cstring>
#include <string>
#include <vector>

#include "kit/kit_internal.h"
#include "kvm_start.h"
#include "mc_mem.h"
#include "midp_properties.h"
#include "runtime_md.h"
#include "sdk_module.h"
#include "vm_natives.h"

namespace {

// The first slots of the "control" table, up to the open-URI request.
struct ControlHead {
  // Twelve pointers come first so that openUri falls on index 12 of the table; another count here
  // would make the call go through a different slot.
  void *slots[12];
  int (*openUri)(int ignored, const char *uri);  // 12
};

// The characters of a Java string narrowed to 8 bits (SDK memory), or null.
char *narrowString(KvmCall *call, KvmHandle string) {
  const int length = kvm_stringLength(call, string);
  if (length < 0) return nullptr;
  // The extra unit keeps the vector non-empty for an empty string, so data() points at real
  // storage.
  std::vector<uint16_t> units(static_cast<size_t>(length) + 1);
  if (kvm_getStringRegion(call, string, 0, length, units.data()) != 0) return nullptr;
  // The caller owns the result and gives it back with McMem_free.
  return midp_narrowChars(units.data(), length);
}

// Reads a Java byte array as a C string: the bytes 'a', 'b', 0, 'c' give "ab". A null or empty
// array gives an empty string, which jarReadEntry treats as nothing to look up.
std::string bytesOf(KvmCall *call, KvmHandle array) {
  const int length = kvm_arrayLength(call, array);
  if (length <= 0) return {};
  std::string out(static_cast<size_t>(length), '\0');
  kvm_getByteRegion(call, array, 0, length, out.data());
  const size_t end = out.find('\0');
  if (end != std::string::npos) out.resize(end);
  return out;
}

}  // namespace

// Returns 0 when there is no address or no usable table, otherwise whatever openUri returns. The
// table is queried on each call, so a module registered or removed later is noticed.
extern "C" int midp_platformRequest(const char *url) {
  if (!url || !*url) return 0;
  void *table = nullptr;
  const auto *control = sdk_queryModule("control", &table) ? static_cast<const ControlHead *>(table) : nullptr;
  if (!control || !control->openUri) {
    KVM_LOG("[kvm] platformRequest: no control table for %s\n", url);
    return 0;
  }
  return control->openUri(0, url);
}

namespace vmnatives {

// Only the low byte of the character is printed: 0x4E2D comes out as 0x2D, a hyphen.
void outputPutchar(KvmCall *call) { KVM_LOG("%c", static_cast<char>(kvm_argChar(call, 1) & 0xFF)); }

void outputWrite(KvmCall *call) {
  KvmHandle array = kvm_argObject(call, 1);
  const int offset = kvm_argInt(call, 2);
  const int length = kvm_argInt(call, 3);
  const int size = kvm_arrayLength(call, array);
  if (size < 0) {
    kvm_raise(call, "java/lang/NullPointerException", nullptr);
    return;
  }
  // Compared by subtraction so that offset + length cannot overflow: with size 8 and length 3,
  // offset 5 is the last one accepted.
  if (offset < 0 || length < 0 || offset > size - length) {
    kvm_raise(call, "java/lang/ArrayIndexOutOfBoundsException", nullptr);
    return;
  }
  if (length == 0) return;
  const long long now = static_cast<long long>(sdk_time_getMs());
  // 127 bytes at most leave the last of the 128 zeroed bytes as the terminator that "%s" needs;
  // longer output takes a heap buffer terminated by hand.
  if (length <= 127) {
    char local[128] = {};
    kvm_getByteRegion(call, array, offset, length, local);
    // A single byte is printed bare, so text written one byte at a time is not broken up by a tag
    // and a time.
    if (length >= 2) {
      KVM_LOG("[java] %s tm=%lld", local, now);
    } else {
      KVM_LOG("%s", local);
    }
    return;
  }
  auto *buffer = static_cast<char *>(McMem_malloc(static_cast<size_t>(length) + 1, "system_natives", __LINE__));
  if (!buffer) return;  // the output is dropped
  kvm_getByteRegion(call, array, offset, length, buffer);
  buffer[length] = 0;
  KVM_LOG("[java] %s tm=%lld", buffer, now);
  McMem_free(buffer, "system_natives", __LINE__);
}

void configurationGetProperty(KvmCall *call) {
  KvmHandle key = kvm_argObject(call, 1);
  if (!key) {
    kvm_raise(call, "java/lang/NullPointerException", nullptr);
    return;
  }
  char *narrow = narrowString(call, key);
  // A key that cannot be narrowed and a key without a value both end as a null result; only a null
  // key raises.
  const char *value = narrow ? midp_getConfigProperty(narrow) : nullptr;
  kvm_returnObject(call, value ? kvm_newString8(call, value) : nullptr);
  McMem_free(narrow, "system_natives", __LINE__);
}

void mainExitInternal(KvmCall *call) {
  const int value = kvm_argInt(call, 1);
  KVM_LOG("Main_exitInternal value=%d\n", value);
  kvm_exitRun(value);
  kit::raiseIfStopping(call);
}

namespace {
// Pairs a Java field name with its launch state slot. Despite its name it also serves the boolean
// and string tables; the loop that walks a table decides how the slot's value is read.
struct IntField {
  const char *name;
  int slot;
};
// Used in both directions, so a slot changed here changes for saving and restoring alike.
constexpr IntField kSavedInts[] = {{"status", 1}, {"initialCommand", 2}, {"nextCommand", 3}};
constexpr IntField kSavedBools[] = {{"forceOverwrite", 4}, {"runOnce", 7},        {"autotest", 8},
                                    {"logoDisplayed", 13}, {"removeRMS", 17}};
// Restored before the strings, in this order; removeRMS comes last.
constexpr IntField kRestoredBools[] = {{"forceOverwrite", 4}, {"runOnce", 7}, {"autotest", 8}, {"logoDisplayed", 13}};
constexpr IntField kRestoredStrings[] = {{"midletClassName", 12}, {"midletName", 11},        {"descriptorName", 9},
                                         {"suiteStorageName", 6}, {"suiteURL", 5},           {"runExceptionMessage", 14},
                                         {"securityDomain", 15},  {"midletNumber", 16}};
}  // namespace

// Copies the integer and boolean fields of the Java object into the launch state; the string
// fields are not written back here.
void mainSaveCommandState(KvmCall *call) {
  KvmHandle state = kvm_argObject(call, 1);
  if (!state) {
    kvm_raise(call, "java/lang/NullPointerException", nullptr);
    return;
  }
  for (const IntField &f : kSavedInts) midp_setCommandState(f.slot, kvm_getIntField(call, state, f.name));
  for (const IntField &f : kSavedBools) midp_setCommandState(f.slot, kvm_getBooleanField(call, state, f.name));
}

void mainRestoreCommandState(KvmCall *call) {
  KvmHandle state = kvm_argObject(call, 1);
  if (!state) {
    kvm_raise(call, "java/lang/NullPointerException", nullptr);
    return;
  }
  for (const IntField &f : kSavedInts)
    kvm_setIntField(call, state, f.name, static_cast<int32_t>(midp_getCommandState(f.slot)));
  for (const IntField &f : kRestoredBools)
    kvm_setBooleanField(call, state, f.name, midp_getCommandState(f.slot) != 0);
  for (const IntField &f : kRestoredStrings) {
    // A string slot holds a char pointer carried as an integer. An empty slot leaves the Java
    // field with the value it already had.
    const auto *text = reinterpret_cast<const char *>(midp_getCommandState(f.slot));
    if (text) kvm_setObjectField(call, state, f.name, "Ljava/lang/String;", kvm_newString8(call, text));
  }
  // Kept out of kRestoredBools because that loop runs before the strings.
  kvm_setBooleanField(call, state, "removeRMS", midp_getCommandState(17) != 0);
}

void midletPlatformRequest(KvmCall *call) {
  // Set first, so each early return below already has its result.
  kvm_returnBoolean(call, 0);  // the request is queued, never waited for
  KvmHandle url = kvm_argObject(call, 1);
  if (kvm_stringLength(call, url) <= 0) return;
  char *narrow = narrowString(call, url);
  if (!narrow) return;
  // The result of the request is dropped; Java sees false whether or not the address could be
  // passed on.
  midp_platformRequest(narrow);
  McMem_free(narrow, "system_natives", __LINE__);
}

void jarReadEntry(KvmCall *call) {
  const std::string jar = bytesOf(call, kvm_argObject(call, 1));
  const std::string entry = bytesOf(call, kvm_argObject(call, 2));
  // Null is the answer unless an entry is found and replaces it below.
  kvm_returnObject(call, nullptr);
  if (jar.empty() || entry.empty()) return;
  // The image is chosen by its name anywhere in the path, so "/x/jsr75.jar" selects jsr75.jar.
  for (const char *image : {"suite.jar", "jsr180.jar", "jsr75.jar", "wma20.jar"}) {
    if (jar.find(image) == std::string::npos) continue;
    std::string bytes;
    if (kit::readEntry(image, entry.c_str(), &bytes) && bytes.size() < 0x7FFFFFF0u)
      kvm_returnObject(call, kvm_newByteArray(call, bytes.data(), static_cast<int>(bytes.size())));
    // The first matching image settles the search: an entry missing there gives null, and the
    // remaining images are not tried.
    return;
  }
}

// Unlike configurationGetProperty this raises nothing itself for a key it cannot narrow; such a
// key gives null, as an unknown one does.
void systemGetProperty(KvmCall *call) {
  char *key = narrowString(call, kvm_argObject(call, 1));
  const char *value = key ? kvm_getSystemProperty(key) : nullptr;
  kvm_returnObject(call, value ? kvm_newString8(call, value) : nullptr);
  McMem_free(key, "system_natives", __LINE__);
}

void systemCurrentTime(KvmCall *call) { kvm_returnLong(call, runtime_md_currentTime()); }

}  // namespace vmnatives
