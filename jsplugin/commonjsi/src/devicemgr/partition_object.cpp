// The "Partition" objects: one partition of a device (mapped: it has the device's id), or one
// being prepared by a page before it is added (unmapped: made by the constructor, id 0). A
// mapped partition reads its record from the device before every getter and sends its changes
// to the device; an unmapped one keeps what its setters store. Middleware thread only.
#include "devicemgr/devicemgr_internal.h"

#include "js_tables.h"
#include "tavrix/tavrix_internal.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

using namespace devmgr;

namespace {

constexpr size_t kSetterTextSize = 64;

// Partition states as pages see them.
struct StatusRow {
  int32_t device, page;
};
constexpr StatusRow kStatuses[] = {
    {PARTITION_STATUS_NEW, 0},        {PARTITION_STATUS_CREATED, 1},   {PARTITION_STATUS_FORMATTING, 2},
    {PARTITION_STATUS_FORMATTED, 3},  {PARTITION_STATUS_INSTALLED, 4},
};

constexpr const char *kTypeNames[] = {"MAIN", "EXTEND", "LOGIC"};  // by partition kind
struct FileSystemRow {
  int32_t code;
  const char *name;
};
constexpr FileSystemRow kFileSystems[] = {{1, "FAT16"}, {2, "FAT32"}, {3, "NTFS"}, {4, "EXT2"}, {5, "EXT3"}, {6, "EXT4"}};

PartitionPrivate *partitionOf(JSContextRef ctx, JSObjectRef object) {
  return recordOf<PartitionPrivate>(ctx, object, kPartitionClass);
}

bool mapped(const PartitionPrivate *p) { return p->id != 0; }

// The record's fields, read through a whole device record.
StorageDevInfo viewOf(const PartitionPrivate *p) {
  StorageDevInfo view{};
  std::memcpy(&view, p->info.bytes, kPartitionInfoSize);
  view.logic = -1;
  return view;
}

void store(PartitionPrivate *p, const StorageDevInfo &view) { std::memcpy(p->info.bytes, &view, kPartitionInfoSize); }

// A mapped partition takes the device's current record; when the device has none the old
// copy stays.
void refresh(PartitionPrivate *p) {
  if (!mapped(p) || !p->item) return;
  uintptr_t cell = static_cast<uintptr_t>(static_cast<intptr_t>(p->id));
  if (DeviceItem_ioctl(p->item, DEVICE_IOCTL_GET_PARTITION_INFO, &cell) == 0 && cell)
    std::memcpy(p->info.bytes, reinterpret_cast<const void *>(cell), kPartitionInfoSize);
}

// The record's state as pages see it; -1 for an unmapped partition or an unknown state.
int pageStatus(const PartitionPrivate *p) {
  if (!mapped(p)) return -1;
  const int32_t status = viewOf(p).status;
  for (const StatusRow &row : kStatuses)
    if (row.device == status) return row.page;
  return -1;
}

JSValueRef number(JSContextRef ctx, double value) { return jscore_value_make_number(ctx, value); }
JSValueRef boolean(JSContextRef ctx, bool value) { return jscore_value_make_boolean(ctx, value); }

// A change of the record: sent to the device for a mapped partition (request 16 with a whole
// device record) and kept when the device takes it; kept at once for an unmapped one.
template <typename Change>
bool change(PartitionPrivate *p, Change apply) {
  refresh(p);
  StorageDevInfo copy = viewOf(p);
  apply(copy);
  if (mapped(p)) {
    uintptr_t request[2] = {static_cast<uintptr_t>(static_cast<intptr_t>(p->id)), reinterpret_cast<uintptr_t>(&copy)};
    if (!p->item || DeviceItem_ioctl(p->item, DEVICE_IOCTL_SET_PARTITION_INFO, request) != 0) return false;
  }
  store(p, copy);
  return true;
}

// The one text argument of a setter (64 bytes), or false.
bool setterText(JSContextRef ctx, size_t argc, const JSValueRef argv[], std::string &text) {
  return argc == 1 && gbkArg(ctx, argv[0], kSetterTextSize, text);
}

}  // namespace

JSObjectRef Partition_callAsConstructor(JSContextRef ctx, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  DEVMGR_LOG("JSPartitionObject.new [Partition()] Object\n");
  return newPartition(ctx, nullptr, 0);
}

// ---- Properties -------------------------------------------------------------------------

#define PARTITION_GET(name) \
  JSValueRef Partition_get_##name(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *)

PARTITION_GET(name) {
  PartitionPrivate *p = partitionOf(ctx, object);
  if (!p) return jscore_value_make_null(ctx);
  refresh(p);
  const StorageDevInfo view = viewOf(p);
  const std::string name(view.name, strnlen(view.name, sizeof view.name));
  DEVMGR_LOG("JSPartitionObject.get [Partition.name = %s] Object\n", name.c_str());
  return utf8Value(ctx, name.c_str());
}

PARTITION_GET(driveLetter) {
  PartitionPrivate *p = partitionOf(ctx, object);
  if (!p) return jscore_value_make_null(ctx);
  refresh(p);
  const StorageDevInfo view = viewOf(p);
  const int letter = mapped(p) && view.status == PARTITION_STATUS_INSTALLED
                         ? DeviceManager_getLetterByPath(std::string(view.path, strnlen(view.path, sizeof view.path)).c_str())
                         : 0;
  if (letter <= 0) {
    DEVMGR_LOG("JSPartitionObject.get [Partition.driveLetter = not fixed.] Object\n");
    return jscore_value_make_null(ctx);
  }
  char text[2] = {static_cast<char>(letter), '\0'};
  DEVMGR_LOG("JSPartitionObject.get [Partition.driveLetter = %s] Object\n", text);
  return utf8Value(ctx, text);
}

PARTITION_GET(availableSpace) {
  PartitionPrivate *p = partitionOf(ctx, object);
  if (!p) return jscore_value_make_undefined(ctx);
  refresh(p);
  const StorageDevInfo view = viewOf(p);
  const bool ready = view.status == PARTITION_STATUS_FORMATTED || view.status == PARTITION_STATUS_INSTALLED;
  return number(ctx, ready ? view.freeSize : 0);
}

PARTITION_GET(totalSize) {
  PartitionPrivate *p = partitionOf(ctx, object);
  if (!p) return jscore_value_make_undefined(ctx);
  refresh(p);
  return number(ctx, viewOf(p).size);
}

PARTITION_GET(fileSystemType) {
  PartitionPrivate *p = partitionOf(ctx, object);
  if (!p) return jscore_value_make_null(ctx);
  refresh(p);
  const int32_t code = viewOf(p).format_type;
  for (const FileSystemRow &row : kFileSystems)
    if (row.code == code) return utf8Value(ctx, row.name);
  DEVMGR_LOG("JSPartitionObject.get [Partition.fileSystemType unknown] Object\n");
  return utf8Value(ctx, "");
}

PARTITION_GET(id) {
  PartitionPrivate *p = partitionOf(ctx, object);
  return p ? number(ctx, p->id) : jscore_value_make_undefined(ctx);
}

PARTITION_GET(formatProgress) {
  PartitionPrivate *p = partitionOf(ctx, object);
  if (!p) return jscore_value_make_undefined(ctx);
  refresh(p);
  if (!mapped(p) || viewOf(p).status != PARTITION_STATUS_FORMATTING) return number(ctx, -1);
  uintptr_t cell = static_cast<uintptr_t>(static_cast<intptr_t>(p->id));
  if (!p->item || DeviceItem_ioctl(p->item, DEVICE_IOCTL_FORMAT_PROGRESS, &cell) != 0) return number(ctx, -1);
  return number(ctx, static_cast<double>(static_cast<intptr_t>(cell)));
}

PARTITION_GET(status) {
  PartitionPrivate *p = partitionOf(ctx, object);
  if (!p) return jscore_value_make_undefined(ctx);
  refresh(p);
  const int status = pageStatus(p);
  DEVMGR_LOG("JSPartitionObject.get [Partition.status = %d] Object\n", status);
  return number(ctx, status);
}

PARTITION_GET(type) {
  PartitionPrivate *p = partitionOf(ctx, object);
  if (!p || !mapped(p) || !p->item) return jscore_value_make_null(ctx);
  uintptr_t cell = static_cast<uintptr_t>(static_cast<intptr_t>(p->id));
  if (DeviceItem_ioctl(p->item, DEVICE_IOCTL_GET_PARTITION_TYPE, &cell) != 0) return jscore_value_make_null(ctx);
  const int type = static_cast<int>(static_cast<intptr_t>(cell));
  p->type = type;
  DEVMGR_LOG("JSPartitionObject.get [Partition.type = %d] Object\n", type);
  return utf8Value(ctx, type >= 0 && type < 3 ? kTypeNames[type] : "");
}

PARTITION_GET(startPosition) {
  PartitionPrivate *p = partitionOf(ctx, object);
  if (!p) return jscore_value_make_undefined(ctx);
  refresh(p);
  return number(ctx, viewOf(p).start);
}

// ---- Methods ----------------------------------------------------------------------------

#define PARTITION_CALL(name)                                                                                    \
  JSValueRef Partition_call_##name(JSContextRef ctx, JSObjectRef, JSObjectRef object, [[maybe_unused]] size_t argc, \
                                   [[maybe_unused]] const JSValueRef argv[], JSValueRef *)

PARTITION_CALL(setStartPosition) {
  PartitionPrivate *p = partitionOf(ctx, object);
  if (!p || argc != 1 || !isNumber(ctx, argv[0])) return boolean(ctx, false);
  const int32_t start = intOf(ctx, argv[0]);
  if (start < 0) return boolean(ctx, false);
  return boolean(ctx, change(p, [start](StorageDevInfo &info) { info.start = static_cast<uint32_t>(start); }));
}

PARTITION_CALL(setSize) {
  PartitionPrivate *p = partitionOf(ctx, object);
  if (!p || argc != 1 || !isNumber(ctx, argv[0])) return boolean(ctx, false);
  const int32_t size = intOf(ctx, argv[0]);
  if (size <= 0) return boolean(ctx, false);
  return boolean(ctx, change(p, [size](StorageDevInfo &info) { info.size = static_cast<uint32_t>(size); }));
}

PARTITION_CALL(setName) {
  PartitionPrivate *p = partitionOf(ctx, object);
  if (!p || argc != 1 || !isText(ctx, argv[0])) return boolean(ctx, false);
  // Names are kept as UTF-8, the way the device's own names are read back to pages, and cut
  // at a character to fit the record's 32 bytes.
  const std::string name = tavrix::textOf(ctx, argv[0], kSetterTextSize - 1);
  const std::string kept = tavrix::cutUtf8(name, sizeof(StorageDevInfo::name) - 1);
  return boolean(ctx, change(p, [&kept](StorageDevInfo &info) {
                   std::memset(info.name, 0, sizeof info.name);
                   std::memcpy(info.name, kept.data(), kept.size());
                 }));
}

PARTITION_CALL(setType) {
  PartitionPrivate *p = partitionOf(ctx, object);
  std::string text;
  if (!p || !setterText(ctx, argc, argv, text)) return boolean(ctx, false);
  if (text.empty()) {
    DEVMGR_LOG("JSPartitionObject.invoke [Partition.setType()] the type is empty\n");
    return boolean(ctx, false);
  }
  int type = -1;
  for (int i = 0; i < 3; ++i)
    if (strcasecmp(text.c_str(), kTypeNames[i]) == 0) type = i;
  if (type < 0) return boolean(ctx, false);
  if (mapped(p)) {
    uintptr_t request[2] = {static_cast<uintptr_t>(static_cast<intptr_t>(p->id)), static_cast<uintptr_t>(type)};
    // The device answers in the first word: 0 when it took the type.
    if (!p->item || DeviceItem_ioctl(p->item, DEVICE_IOCTL_SET_PARTITION_TYPE, request) != 0 || request[0] != 0)
      return boolean(ctx, false);
  }
  p->type = type;
  return boolean(ctx, true);
}

PARTITION_CALL(setfileSystemType) {
  PartitionPrivate *p = partitionOf(ctx, object);
  std::string text;
  if (!p || !setterText(ctx, argc, argv, text)) return boolean(ctx, false);
  int32_t code = 0;
  for (const FileSystemRow &row : kFileSystems)
    if (strcasecmp(text.c_str(), row.name) == 0) code = row.code;
  if (code == 0) return boolean(ctx, false);
  return boolean(ctx, change(p, [code](StorageDevInfo &info) { info.format_type = code; }));
}

PARTITION_CALL(format) {
  PartitionPrivate *p = partitionOf(ctx, object);
  if (!p || !mapped(p) || !p->item) return boolean(ctx, false);
  refresh(p);
  const int32_t status = viewOf(p).status;
  if (status == PARTITION_STATUS_NEW || status == PARTITION_STATUS_FORMATTING) return boolean(ctx, false);
  const int queued = DeviceItem_ioctl(p->item, DEVICE_IOCTL_FORMAT_PARTITION, reinterpret_cast<uintptr_t *>(static_cast<intptr_t>(p->id)));
  const int done = queued == 0 ? DeviceItem_ioctl(p->item, DEVICE_IOCTL_SUBMIT, nullptr) : -1;
  DEVMGR_LOG("JSPartitionObject.invoke [Partition.format() = %d] Object\n", queued == 0 ? done : queued);
  return boolean(ctx, queued == 0 && done == 0);
}

PARTITION_CALL(cancelFormat) {
  PartitionPrivate *p = partitionOf(ctx, object);
  if (!p || !mapped(p) || !p->item) return boolean(ctx, false);
  refresh(p);
  if (viewOf(p).status != PARTITION_STATUS_FORMATTING) return boolean(ctx, false);
  return boolean(ctx, DeviceItem_ioctl(p->item, DEVICE_IOCTL_CANCEL_FORMAT,
                                       reinterpret_cast<uintptr_t *>(static_cast<intptr_t>(p->id))) == 0);
}
