// The persistent VOD record: its file, the VOD descriptor from the broadcast and the values
// the pages set.
#include "vod_data.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "mc_mem.h"
#include "sdk_digest.h"
#include "sdk_file.h"
#include "sdk_print.h"
#include "vod_bridge.h"
#include "vod_common.h"

#define VOD_LOG(...) SDK_LOG("debug-libvod-level", 7, __VA_ARGS__)
// These are macros so that __FILE__ and __LINE__ name the place that failed; in a function they
// would name the function itself.
#define VOD_FAILED_RETURN() sdk_printf("%s(%ld) : failed return!\n", __FILE__, (long)__LINE__)
#define VOD_ASSERT_FAILED() sdk_printf("%s(%d) : assert failed\n", __FILE__, __LINE__)

namespace {

constexpr int kFixedHead = 100;  // the integers and fixed texts before P
// The check value lives beside the record in a file of its own, four bytes long. vod_data_save
// writes it under the second name first and renames it when the record is in place.
constexpr const char *kCrcName = VOD_DATA_FILE ".crc";
constexpr const char *kCrcNewName = VOD_DATA_FILE ".crc.new";

// Lowest byte first, whatever the processor's own order: 0x1234 goes out as 34 12 00 00. getWord
// reads it back the same way, so the two must change together.
void putWord(std::vector<uint8_t> &out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t getWord(const uint8_t *at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

void putBytes(std::vector<uint8_t> &out, const void *bytes, size_t n) {
  const auto *b = static_cast<const uint8_t *>(bytes);
  out.insert(out.end(), b, b + n);
}

// A null text counts as length 0 and is stored like an empty one, so after a load both come back
// as no text.
uint32_t textLength(const char *text) { return text ? static_cast<uint32_t>(std::strlen(text)) : 0; }

// The saved fields in the file's layout; magic and total length as they will be stored.
std::vector<uint8_t> fileBytes(const VodSavedData &d) {
  const uint32_t p = textLength(d.portalAddress), v = textLength(d.vodServerAddress);
  std::vector<uint8_t> out;
  out.reserve(VOD_DATA_FIXED_LENGTH + p + v);
  putWord(out, VOD_DATA_MAGIC);
  putWord(out, VOD_DATA_FIXED_LENGTH + p + v);
  putBytes(out, d.projectName, sizeof d.projectName);
  // The two zero words at the end fill offsets 72 to 79, which parseFile skips. They keep textItem
  // at offset 80 and must stay as long as files of this layout are read.
  for (uint32_t word : {d.srmAddress, d.srmPort, d.value3, d.cacheServerAddress, d.cacheServerPort, d.vodServerType,
                        d.nodeGroup, static_cast<uint32_t>(d.serviceGroup), 0u, 0u})
    putWord(out, word);
  putBytes(out, d.textItem, sizeof d.textItem);
  putWord(out, d.frequency);
  putWord(out, p);
  putBytes(out, d.portalAddress ? d.portalAddress : "", p);
  putWord(out, v);
  putBytes(out, d.vodServerAddress ? d.vodServerAddress : "", v);
  return out;
}

// The block is zeroed and longer than the text, so the copy ends in a zero even though only n
// bytes are copied. This matters for texts out of the file, which are stored without a terminator.
// Returns null when memory runs out; the caller owns the result.
char *copyText(const char *text, size_t n) {
  auto *copy = static_cast<char *>(McMem_calloc(1, n + 10, __FILE__, __LINE__));
  if (copy && n) std::memcpy(copy, text, n);
  return copy;
}

void freeTexts(VodSavedData &d) {
  vod_free_text(&d.portalAddress);
  vod_free_text(&d.vodServerAddress);
}

// Empties the fields that go to the file, and the texts with them. The module pointer, the
// callback, the pending change and the kept notices stay, so the record can go on being used.
void zeroSaved(VodSavedData &d) {
  freeTexts(d);
  d.magic = d.totalLength = 0;
  std::memset(d.projectName, 0, sizeof d.projectName);
  d.srmAddress = d.srmPort = d.value3 = d.cacheServerAddress = d.cacheServerPort = 0;
  d.vodServerType = d.nodeGroup = 0;
  d.serviceGroup = 0;
  std::memset(d.textItem, 0, sizeof d.textItem);
  d.frequency = 0;
}

void logTexts(const VodSavedData &d, const uint8_t *head) {
  static int cache = -1;
  if (sdk_debug_enabled("debug-libvod-level", 7, &cache)) sdk_hexdump("[VOD] flash data", head, kFixedHead);
  VOD_LOG("[VOD] portal_ip : %s \n", d.portalAddress ? d.portalAddress : "");
  VOD_LOG("[VOD] vod_ip : %s \n", d.vodServerAddress ? d.vodServerAddress : "");
}

// Reads the saved fields from the file's bytes; false when they do not form a whole record.
bool parseFile(VodSavedData &d, const uint8_t *bytes, uint32_t size) {
  // This check comes first because the subtractions below are unsigned: with a shorter file, size
  // minus the fixed length would wrap to a huge number and let a false text length through.
  if (size < VOD_DATA_FIXED_LENGTH) return false;
  if (getWord(bytes) != VOD_DATA_MAGIC || getWord(bytes + 4) != size) return false;
  const uint32_t p = getWord(bytes + 100);
  // p must be bounded before it is used, since the second length word is found at 104 + p. With a
  // 5-byte portal text, that word is at 109 and the second text starts at 113.
  if (p > size - VOD_DATA_FIXED_LENGTH) return false;
  const uint32_t v = getWord(bytes + 104 + p);
  // The second text must fill exactly what is left. A file with extra bytes at the end is refused
  // like one that is cut short.
  if (v != size - VOD_DATA_FIXED_LENGTH - p) return false;
  d.magic = VOD_DATA_MAGIC;
  d.totalLength = size;
  std::memcpy(d.projectName, bytes + 8, sizeof d.projectName);
  // The stored bytes may lack a terminator, so the last byte is forced to zero before anything
  // treats the field as text. The same is done for textItem.
  d.projectName[sizeof d.projectName - 1] = '\0';
  uint32_t *words[] = {&d.srmAddress,    &d.srmPort,       &d.value3,   &d.cacheServerAddress,
                       &d.cacheServerPort, &d.vodServerType, &d.nodeGroup};
  // Seven words from offset 40 on, in the order fileBytes writes them: srmAddress at 40, nodeGroup
  // at 64. The service group follows at 68 and is read apart because it is signed.
  for (int i = 0; i < 7; ++i) *words[i] = getWord(bytes + 40 + 4 * i);
  d.serviceGroup = static_cast<int32_t>(getWord(bytes + 68));
  std::memcpy(d.textItem, bytes + 80, sizeof d.textItem);
  d.textItem[sizeof d.textItem - 1] = '\0';
  d.frequency = getWord(bytes + 96);
  // The old pointers are overwritten without being freed, so the caller has to release the texts
  // first, as vod_data_load does.
  if (p) d.portalAddress = copyText(reinterpret_cast<const char *>(bytes + 104), p);
  if (v) d.vodServerAddress = copyText(reinterpret_cast<const char *>(bytes + 108 + p), v);
  return true;
}

// Posts to the page at once, or keeps the notice in the record when deferNotices is set. The
// module sets it because it calls the record with its lock held, and collects the notices
// afterwards.
void post(VodSavedData &d, int code, int p2) {
  if (!d.deferNotices) {
    VodSendMsgToPage(code, p2);
    return;
  }
  VodDataNotices &n = d.notices;
  // There is room for four notices; a further one is dropped until vod_data_take_notices empties
  // the list.
  if (n.count < 4) {
    n.code[n.count] = code;
    n.p2[n.count] = p2;
    ++n.count;
  }
}

// The descriptor values and the service group go on to the open project through the VOD object.
void handOnToProject(VodSavedData &d) {
  auto *object = static_cast<VodObject *>(brellian_vod_get_object(VOD_OBJECT_KIND_OBJECT));
  if (!object || !object->module.setProperty) return;
  // The receiver gets the address of the live field, not a copy of its value. This call enters
  // ModuleVOD_setProperty, which takes the module lock, so it must not run while that lock is
  // held.
  object->module.setProperty(object->module.instance, VOD_DATA_PROP_DESCRIPTOR_VALUES,
                             reinterpret_cast<uintptr_t>(&d.srmAddress));
  object->module.setProperty(object->module.instance, VOD_DATA_PROP_SERVICE_GROUP,
                             reinterpret_cast<uintptr_t>(&d.serviceGroup));
}

// Notes the project name the next tick shall change to; null takes back a change still waiting.
// Nothing switches here, vod_data_tick does that.
void setPending(VodSavedData &d, const char *name) {
  std::memset(d.pendingName, 0, sizeof d.pendingName);
  if (name) {
    std::strncpy(d.pendingName, name, sizeof d.pendingName - 1);
    d.flags |= VOD_DATA_FLAG_CHANGE_PENDING;
  } else {
    d.flags &= ~static_cast<uint32_t>(VOD_DATA_FLAG_CHANGE_PENDING);
  }
  VOD_LOG("[VOD] change_vod_name : %s \n", d.pendingName);
}

// 0 when the descriptor was taken, -1 when it is not one. Entries are read only as far as the
// descriptor's length reaches.
int parseDescriptor(VodSavedData &d, const uint8_t *bytes, uintptr_t length) {
  static int cache = -1;
  if (bytes && sdk_debug_enabled("debug-libvod-level", 7, &cache))
    sdk_hexdump("dmx descript", bytes, static_cast<long>(length > 4096 ? 4096 : length));
  if (!bytes || length < 6 || bytes[0] != VOD_DATA_DESCRIPTOR_TAG) {
    VOD_FAILED_RETURN();
    return -1;
  }
  // Byte 5 announces the number of entries, but the number read is also limited by the maximum and
  // by the bytes present. With length 17 and a count byte of 3, (17 - 6) / 5 gives 2 entries.
  uintptr_t count = bytes[5];
  if (count > VOD_DATA_MAX_ENTRIES) count = VOD_DATA_MAX_ENTRIES;
  if (count > (length - 6) / 5) count = (length - 6) / 5;
  bool changed = false, typeSeen = false;
  // Entry codes 1 to 5 index this list as code minus 1, so its order is part of the descriptor's
  // format.
  uint32_t *fields[] = {&d.srmAddress, &d.srmPort, &d.value3, &d.cacheServerAddress, &d.cacheServerPort};
  for (uintptr_t i = 0; i < count; ++i) {
    const uint8_t *entry = bytes + 6 + 5 * i;
    // Descriptor values have the highest byte first, unlike the words in the file. The entry 06 00
    // 00 00 02 gives value 2 and asks for "seachange_v2".
    const uint32_t value = static_cast<uint32_t>(entry[1]) << 24 | static_cast<uint32_t>(entry[2]) << 16 |
                           static_cast<uint32_t>(entry[3]) << 8 | entry[4];
    switch (entry[0]) {
      case 1: case 2: case 3: case 4: case 5:
        changed |= *fields[entry[0] - 1] != value;
        *fields[entry[0] - 1] = value;
        break;
      case 6:
        changed |= d.vodServerType != value;
        d.vodServerType = value;
        setPending(d, value == 1 ? "dmx" : value == 2 ? "seachange_v2" : nullptr);
        typeSeen = true;
        break;
      case 7:
        changed |= d.nodeGroup != value || d.serviceGroup != static_cast<int32_t>(value);
        d.nodeGroup = value;
        d.serviceGroup = static_cast<int32_t>(value);
        break;
      default: break;
    }
  }
  // A descriptor that names no server type resets a type kept from an earlier one, and this counts
  // as a change. A pending server change is not touched here.
  if (!typeSeen && d.vodServerType != 0) {
    d.vodServerType = 0;
    changed = true;
  }
  // One save covers all entries, and a repeated descriptor with the same values does not rewrite
  // the file.
  if (changed) vod_data_save(&d);
  return 0;
}

// Takes a descriptor notice and reports the outcome to the page. parseDescriptor rejects before it
// changes a field, so on failure the record is still whole and status alone decides what becomes
// of it.
int setDescriptor(VodSavedData &d, const VodDescriptorNotice *notice) {
  VOD_LOG("[VOD]ModuleVOD_setProperty,MODULE_VOD_PROP_DMX_DATA be called!\n");
  if (!notice || notice->kind != VOD_DATA_NOTICE_KIND_DESCRIPTOR || !notice->data) return -1;
  const int32_t status = notice->status;
  // A negative length becomes 0, which parseDescriptor rejects. Cast directly, it would turn into
  // a huge unsigned length.
  const uintptr_t length = notice->length > 0 ? static_cast<uintptr_t>(notice->length) : 0;
  const int result = parseDescriptor(d, static_cast<const uint8_t *>(notice->data), length);
  if (result != 0) {
    // Status 2 empties the record in memory but leaves the file alone, while 1 and 3 go back to
    // what the file holds. Any other status keeps the current values.
    if (status == 2) {
      vod_data_clear(&d);
    } else if (status == 1 || status == 3) {
      vod_data_load(&d);
    }
    post(d, VOD_DATA_EVENT_REJECTED, status == 2 ? 0 : 1);
    return result;
  }
  // With status 3 the values are taken but the server change that parseDescriptor may just have
  // noted is dropped.
  if (status == 3) setPending(d, nullptr);
  post(d, VOD_DATA_EVENT_ACCEPTED, 0);
  return result;
}

// Replaces one of the two owned texts; null and empty texts are ignored, so this path cannot clear
// an address. The file is written only when the text differs.
void setAddress(VodSavedData &d, char *&field, const char *text, const char *line) {
  if (!text || !text[0]) return;
  const bool differs = !field || std::strcmp(field, text) != 0;
  // The copy is made before the old text is freed. This keeps the old address when memory runs
  // out, and also works when the caller passes the field's own pointer.
  char *copy = copyText(text, std::strlen(text));
  if (!copy) return;
  vod_free_text(&field);
  field = copy;
  VOD_LOG(line, field);
  if (differs) vod_data_save(&d);
}

}  // namespace

extern "C" VodSavedData *vod_data_new(void *module) {
  void *memory = McMem_calloc(1, sizeof(VodSavedData), __FILE__, __LINE__);
  if (!memory) {
    VOD_FAILED_RETURN();
    return nullptr;
  }
  auto *data = new (memory) VodSavedData{};
  data->module = module;
  // Loading posts nothing, so it can run before the caller has set deferNotices and changeServer
  // on the new record.
  vod_data_load(data);
  VOD_LOG("[VOD] vod data create success ! \n");
  return data;
}

extern "C" void vod_data_delete(VodSavedData *data) {
  if (!data) {
    VOD_FAILED_RETURN();
    return;
  }
  freeTexts(*data);
  McMem_free(data, __FILE__, __LINE__);
}

// Replaces the saved fields with the file's content. Without a readable file the record stays as
// it is, which on a new record means zeros.
extern "C" void vod_data_load(VodSavedData *data) {
  if (!data) {
    VOD_FAILED_RETURN();
    return;
  }
  int size = 0;
  auto *bytes = static_cast<uint8_t *>(sdk_file_read_whole(VOD_DATA_FILE, SDK_FILE_AREA_BASE, &size));
  if (!bytes) return;
  freeTexts(*data);
  const bool checked = vod_file_check_crc(VOD_DATA_FILE);
  if (checked && size >= 0 && parseFile(*data, bytes, static_cast<uint32_t>(size))) {
    logTexts(*data, bytes);
  } else {
    // A file that fails the check or the parse is deleted and the fields are emptied, so the next
    // load does not meet the same bad file.
    VOD_ASSERT_FAILED();
    zeroSaved(*data);
    sdk_file_delete(VOD_DATA_FILE, SDK_FILE_AREA_BASE);
  }
  McMem_free(bytes, __FILE__, __LINE__);
}

// Writes the whole record, since one check value covers all its bytes. Returns 0 once the record
// file is replaced and -1 when the old one is still in force.
extern "C" int vod_data_save(VodSavedData *data) {
  if (!data) {
    VOD_FAILED_RETURN();
    return -1;
  }
  const std::vector<uint8_t> bytes = fileBytes(*data);
  const uint32_t crc = sdk_crc32_update(0, bytes.data(), static_cast<unsigned>(bytes.size()));
  uint8_t crcBytes[4];
  for (int i = 0; i < 4; ++i) crcBytes[i] = static_cast<uint8_t>(crc >> (8 * i));
  // The new check value first, then the file, then the value into place: a check whose ".crc"
  // does not match the file tries ".crc.new", so every moment leaves a record that loads.
  if (sdk_file_replace(kCrcNewName, SDK_FILE_AREA_BASE, crcBytes, 4, 0) != 0) {
    VOD_LOG("[VOD][COMMON][MISC_UTIL] vod, file set crc error\n");
    return -1;
  }
  if (sdk_file_replace(VOD_DATA_FILE, SDK_FILE_AREA_BASE, bytes.data(), static_cast<int>(bytes.size()), 0) != 0) {
    // The old record still matches the old check value, so the new value has no file to belong to
    // and is removed.
    sdk_file_delete(kCrcNewName, SDK_FILE_AREA_BASE);
    VOD_FAILED_RETURN();
    return -1;
  }
  // A failed rename is only logged: the new record is in place and its value can still be found
  // under the ".crc.new" name.
  if (!sdk_file_rename_replace(kCrcNewName, kCrcName, SDK_FILE_AREA_BASE)) {
    VOD_LOG("[VOD][COMMON][MISC_UTIL] vod, file set crc error\n");
  } else {
    VOD_LOG("[VOD][COMMON][MISC_UTIL] set CRC 0x%x ========================\n", crc);
  }
  data->magic = VOD_DATA_MAGIC;
  data->totalLength = static_cast<uint32_t>(bytes.size());
  logTexts(*data, bytes.data());
  return 0;
}

extern "C" void vod_data_clear(VodSavedData *data) {
  if (!data) {
    VOD_FAILED_RETURN();
    return;
  }
  zeroSaved(*data);
}

// Stores a property that a page or the module sets, saves it and passes the values on to the
// project. The result comes from the descriptor case; the other properties leave it at -1.
extern "C" int vod_data_set(VodSavedData *data, int property, uintptr_t value) {
  if (!data) {
    VOD_FAILED_RETURN();
    return -1;
  }
  int result = -1;
  const auto *text = reinterpret_cast<const char *>(value);
  switch (property) {
    case 1513: result = setDescriptor(*data, reinterpret_cast<const VodDescriptorNotice *>(value)); break;
    case 1532: setAddress(*data, data->vodServerAddress, text, "[VOD] vod_ip : %s \n"); break;
    case 1533: setAddress(*data, data->portalAddress, text, "[VOD] portal_ip : %s \n"); break;
    case 1509:
    case 1531:
      // The value is read as signed, so 0xFFFFFFFF becomes -1 and the page gets the rejected
      // event. Groups from 1 up are accepted; either way the value is stored and saved.
      data->serviceGroup = static_cast<int32_t>(value);
      VOD_LOG("[VOD] service_group : %d \n", data->serviceGroup);
      if (data->serviceGroup >= 1)
        post(*data, VOD_DATA_EVENT_ACCEPTED, 0);
      else
        post(*data, VOD_DATA_EVENT_REJECTED, 0);
      vod_data_save(data);
      break;
    case 1530:
      if (!text) break;
      // A text that does not fit with its terminator is refused as a whole, not cut, and the old
      // one stays. The field has 16 bytes in the file, so 15 characters are the limit.
      if (std::strlen(text) >= sizeof data->textItem) {
        VOD_LOG("[VOD] text item too long: %u characters, at most %u\n", static_cast<unsigned>(std::strlen(text)),
                static_cast<unsigned>(sizeof data->textItem - 1));
        break;
      }
      if (std::strcmp(data->textItem, text) != 0) {
        // The field goes to the file at its full size, so the rest of a longer old text has to be
        // wiped first.
        std::memset(data->textItem, 0, sizeof data->textItem);
        std::memcpy(data->textItem, text, std::strlen(text));
        vod_data_save(data);
      }
      break;
    case 1612:
      if (data->frequency != static_cast<uint32_t>(value)) {
        data->frequency = static_cast<uint32_t>(value);
        vod_data_save(data);
      }
      break;
    default: break;
  }
  // This is reached for unknown properties and refused values too, so the project is handed the
  // current fields after each set.
  if (data->deferNotices)
    data->notices.handOn = 1;
  else
    handOnToProject(*data);
  return result;
}

// Copies the kept notices out and empties the list, so that a notice goes out once. Meant to be
// called under the same lock as the set that caused them.
extern "C" void vod_data_take_notices(VodSavedData *data, VodDataNotices *out) {
  if (!data || !out) return;
  *out = data->notices;
  data->notices = VodDataNotices{};
}

// The second half of the deferred path, to be called with no lock held: page posts go first, in
// the order they were kept, then the values go to the project.
extern "C" void vod_data_send_notices(VodSavedData *data, const VodDataNotices *notices) {
  if (!data || !notices) return;
  for (int i = 0; i < notices->count && i < 4; ++i) VodSendMsgToPage(notices->code[i], notices->p2[i]);
  if (notices->handOn) handOnToProject(*data);
}

// Writes either a 32-bit word or a pointer to out, depending on the property, so the caller must
// pass a variable of the right size. Texts come out as pointers into the record, valid until the
// field is next replaced or the record is deleted.
extern "C" int vod_data_get(VodSavedData *data, int property, void *out) {
  VOD_LOG("[VOD][data_get] enter\n");
  if (!data || !out) {
    VOD_FAILED_RETURN();
    return -1;
  }
  auto word = [out](uint32_t v) { std::memcpy(out, &v, sizeof v); };
  auto pointer = [out](const void *p) { std::memcpy(out, &p, sizeof p); };
  switch (property) {
    case 33: case 34: case 41: word(static_cast<uint32_t>(data->serviceGroup)); break;
    case 35: pointer(data->portalAddress); break;
    case 54: word(data->cacheServerAddress); break;
    case 55: word(data->cacheServerPort); break;
    case 58: word(data->srmAddress); break;
    case 59: word(data->srmPort); break;
    case 1519: word(data->vodServerType); break;
    case 1520: word(data->nodeGroup); break;
    case 1530: pointer(data->textItem); break;
    case 1532: pointer(data->vodServerAddress); break;
    case 1612: word(data->frequency); break;
    // An unknown property is logged and leaves out unchanged, yet the result is 0 as for a known
    // one.
    default: VOD_ASSERT_FAILED(); break;
  }
  VOD_LOG("[VOD][data_get] out\n");
  return 0;
}

extern "C" void vod_data_tick(VodSavedData *data, int event) {
  if (!data) {
    VOD_FAILED_RETURN();
    return;
  }
  if (event != 0 || !(data->flags & VOD_DATA_FLAG_CHANGE_PENDING)) return;
  char name[VOD_DATA_NAME_SIZE];
  // The name is copied and the flag cleared before the callback runs, so a new change noted during
  // the callback is not lost and the old one is not made twice.
  std::memcpy(name, data->pendingName, sizeof name);
  data->flags &= ~static_cast<uint32_t>(VOD_DATA_FLAG_CHANGE_PENDING);
  if (data->changeServer) data->changeServer(name, nullptr);
}
