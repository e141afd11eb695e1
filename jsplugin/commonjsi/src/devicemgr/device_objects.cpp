// The page global "deviceManager" and the device objects it hands out: every member is one
// request to the device manager (DeviceManager_ioctl) or to the device's item
// (DeviceItem_ioctl). A device whose item has left the device manager (a disk pulled) gets -1
// from every request, so its members give their failure values. Middleware thread only.
#include "devicemgr/devicemgr_internal.h"

#include "js_tables.h"

#include <strings.h>

#include <cstring>
#include <string>

using namespace devmgr;

namespace {

// Turns page calls on the device manager and its devices into ioctl requests and their answers
// into JavaScript values. getDevice and getDevices walk the manager's items by index and wrap the
// chosen ones with newDevice. Later calls on such an object fetch its DevicePrivate through
// deviceOf, send requests to the item kept there and convert what comes back. A request usually
// uses one word, the cell, for both input and output, so its meaning changes across the call. The
// partition methods also read or fill PartitionPrivate records.
constexpr size_t kDeviceTypeSize = 32;
constexpr int kRegisteredRequest = 31;  // storage devices do not answer it

// Can give null even for a genuine device object, because newDevice makes the object also when its
// record could not be allocated. The callers therefore test the result before they touch item.
DevicePrivate *deviceOf(JSContextRef ctx, JSObjectRef object) {
  return recordOf<DevicePrivate>(ctx, object, kDeviceObjectClass);
}

// One request with an in/out cell; -1 without an item.
int ask(DeviceItem *item, int request, uintptr_t &cell) { return item ? DeviceItem_ioctl(item, request, &cell) : -1; }

// A request whose partition id travels in the value word itself.
int askById(DeviceItem *item, int request, int id) {
  // The number itself is passed as the pointer: id 3 arrives as address 3 and must not be
  // dereferenced by the receiver. Going through intptr_t keeps the sign, so -1 stays -1 in a wider
  // word.
  return item ? DeviceItem_ioctl(item, request, reinterpret_cast<uintptr_t *>(static_cast<intptr_t>(id))) : -1;
}

JSValueRef boolean(JSContextRef ctx, bool value) { return jscore_value_make_boolean(ctx, value); }
JSValueRef number(JSContextRef ctx, double value) { return jscore_value_make_number(ctx, value); }

// A text request of the device: null when the request fails, the empty string for no text
// (logged as `missing`).
JSValueRef textRequest(JSContextRef ctx, JSObjectRef object, int request, const char *member, const char *missing = "") {
  DevicePrivate *device = deviceOf(ctx, object);
  uintptr_t cell = 0;
  if (!device || ask(device->item, request, cell) != 0) return jscore_value_make_null(ctx);
  // On success the cell holds the address of the text, which may be null. The `missing` text goes
  // to the log only: a device without a provider logs "unknown provider", while the page gets an
  // empty string.
  const char *text = reinterpret_cast<const char *>(cell);
  DEVMGR_LOG("JSDeviceObject.get [Device.%s = %s] Object\n", member, text && *text ? text : missing);
  return utf8Value(ctx, text);
}

// Fails with undefined, where textRequest fails with null; pages can see the difference. The word
// is converted as unsigned, so this path does not suit requests that may answer a negative number.
JSValueRef numberRequest(JSContextRef ctx, JSObjectRef object, int request, const char *member) {
  DevicePrivate *device = deviceOf(ctx, object);
  uintptr_t cell = 0;
  if (!device || ask(device->item, request, cell) != 0) return jscore_value_make_undefined(ctx);
  DEVMGR_LOG("JSDeviceObject.get [Device.%s = %ld] Object\n", member, static_cast<long>(cell));
  return number(ctx, static_cast<double>(cell));
}

// The device's boolean methods: the request with no value, true when it gives 0.
JSValueRef plainRequest(JSContextRef ctx, JSObjectRef object, int request, const char *member) {
  DevicePrivate *device = deviceOf(ctx, object);
  if (!device) return boolean(ctx, false);
  // Without an item askById gives -1, which the test for 0 below turns into false, so a lost item
  // needs no branch of its own here.
  const int result = askById(device->item, request, 0);
  DEVMGR_LOG("JSDeviceObject.invoke [Device.%s() = %d] Object\n", member, result);
  return boolean(ctx, result == 0);
}

DeviceManager *manager() { return DeviceManager_get(); }

// The item at an index of the device manager, or null.
DeviceItem *itemAt(DeviceManager *m, int index) {
  // The index goes in and the item's address comes back in the same cell. A successful request may
  // still leave a null item, so both callers test for it.
  uintptr_t cell = static_cast<uintptr_t>(index);
  if (DeviceManager_ioctl(m, DEVMGR_IOCTL_GET_AT, &cell) != 0) return nullptr;
  return reinterpret_cast<DeviceItem *>(cell);
}

int itemCount(DeviceManager *m) {
  uintptr_t cell = 0;
  // A failed count is taken as no devices, which makes the callers' loops run zero times instead
  // of failing.
  return DeviceManager_ioctl(m, DEVMGR_IOCTL_GET_COUNT, &cell) == 0 ? static_cast<int>(cell) : 0;
}

}  // namespace

// ---- deviceManager ------------------------------------------------------------------------

JSValueRef deviceManager_call_getDevice(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                        const JSValueRef argv[], JSValueRef *) {
  // Exactly one number is accepted; a numeric string or an extra argument gives null without
  // asking the manager.
  if (argc != 1 || !isNumber(ctx, argv[0])) return jscore_value_make_null(ctx);
  const int wanted = intOf(ctx, argv[0]);
  DEVMGR_LOG("call js: deviceManager.getDevice(%d);\n", wanted);
  DeviceManager *m = manager();
  if (!m) return jscore_value_make_null(ctx);
  const int count = itemCount(m);
  for (int i = 0; i < count; ++i) {
    DeviceItem *item = itemAt(m, i);
    uintptr_t id = 0;
    // An empty slot, or an item that does not tell its id, is passed over and the search goes on
    // with the next index.
    if (!item || ask(item, DEVICE_IOCTL_GET_ID, id) != 0) continue;
    // An id of -1 ends the whole walk instead of skipping one item, and it stands before the
    // comparison, so getDevice(-1) gives null. The two casts bring the unsigned word back to a
    // signed int, so that an all-ones word compares equal to -1.
    if (static_cast<int>(static_cast<intptr_t>(id)) == -1) break;
    if (static_cast<int>(static_cast<intptr_t>(id)) == wanted) {
      JSObjectRef device = newDevice(ctx, item);
      return device ? device : jscore_value_make_null(ctx);
    }
  }
  return jscore_value_make_null(ctx);
}

JSValueRef deviceManager_call_getDevices(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                         const JSValueRef argv[], JSValueRef *exception) {
  std::string kind;
  // At most 31 bytes of the argument are read, as one of the 32 is kept for the terminator; a
  // longer kind is cut, not refused.
  if (argc != 1 || !gbkArg(ctx, argv[0], kDeviceTypeSize, kind)) return jscore_value_make_null(ctx);
  DEVMGR_LOG("call js: deviceManager.getDevices(%s);\n", kind.c_str());
  DeviceManager *m = manager();
  if (!m) return jscore_value_make_null(ctx);
  // From here on the answer is an array: when no device matches, the page gets an empty one, while
  // null stands for a bad argument, an absent manager or a failed allocation.
  JSObjectRef list = jscore_object_make_array(ctx, 0, nullptr, exception);
  if (!list) return jscore_value_make_null(ctx);
  // "All" and the device types are compared without regard to case, but "registeredDiskDrive" must
  // be written exactly so.
  const bool all = strcasecmp(kind.c_str(), "All") == 0;
  const bool registered = kind == "registeredDiskDrive";
  const int count = itemCount(m);
  for (int i = 0; i < count; ++i) {
    DeviceItem *item = itemAt(m, i);
    if (!item) continue;
    // Both words start at zero because the results of the two requests are not tested. A request
    // that fails and leaves its cell alone then reads as "no type" or "not registered", and the
    // item can still be chosen by "All".
    uintptr_t type = 0, flag = 0;
    ask(item, DEVICE_IOCTL_GET_TYPE, type);
    ask(item, kRegisteredRequest, flag);
    const char *typeText = reinterpret_cast<const char *>(type);
    const bool chosen = all || (typeText && strcasecmp(kind.c_str(), typeText) == 0) || (registered && flag != 0);
    if (!chosen) continue;
    if (JSObjectRef device = newDevice(ctx, item))
      jscore_object_set_property_at_index(ctx, list, static_cast<unsigned>(i), device, exception);
  }
  return list;
}

// ---- Device properties ------------------------------------------------------------------

JSValueRef deviceObject_get_name(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return textRequest(ctx, object, DEVICE_IOCTL_GET_NAME, "name");
}

JSValueRef deviceObject_get_type(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return textRequest(ctx, object, DEVICE_IOCTL_GET_TYPE, "type");
}

JSValueRef deviceObject_get_provider(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return textRequest(ctx, object, DEVICE_IOCTL_GET_PROVIDER, "provider", "unknown provider");
}

// Undefined stands for both a failed request and an id of -1, the value that also ends the walk in
// getDevice, so a page does not see -1 as an id.
JSValueRef deviceObject_get_id(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  DevicePrivate *device = deviceOf(ctx, object);
  uintptr_t cell = 0;
  if (!device || ask(device->item, DEVICE_IOCTL_GET_ID, cell) != 0) return jscore_value_make_undefined(ctx);
  const int id = static_cast<int>(static_cast<intptr_t>(cell));
  DEVMGR_LOG("JSDeviceObject.get [Device.id = %d] Object\n", id);
  return id == -1 ? jscore_value_make_undefined(ctx) : number(ctx, id);
}

JSValueRef deviceObject_get_status(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  DevicePrivate *device = deviceOf(ctx, object);
  uintptr_t cell = 0;
  // The check comes first, and only its -1 ends the call; another non-zero answer lets the status
  // request go ahead. A null item also gives -1 here.
  if (!device || ask(device->item, DEVICE_IOCTL_CHECK, cell) == -1) return jscore_value_make_undefined(ctx);
  if (ask(device->item, DEVICE_IOCTL_GET_STATUS, cell) != 0) return jscore_value_make_undefined(ctx);
  // The page's numbering lies one above the device's: a device status of 0 is reported as 1, and
  // -1 as 0.
  const int status = static_cast<int>(static_cast<intptr_t>(cell)) + 1;
  DEVMGR_LOG("JSDeviceObject.get [Device.status = %d] Object\n", status);
  return number(ctx, status);
}

// No request is made; the property exists but reads as undefined for each device.
JSValueRef deviceObject_get_driver(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return jscore_value_make_undefined(ctx);
}

JSValueRef deviceObject_get_totalSize(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return numberRequest(ctx, object, DEVICE_IOCTL_GET_TOTAL_SIZE, "totalSize");
}

JSValueRef deviceObject_get_freeSize(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return numberRequest(ctx, object, DEVICE_IOCTL_GET_FREE_SIZE, "freeSize");
}

JSValueRef deviceObject_get_serialNumber(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  DevicePrivate *device = deviceOf(ctx, object);
  uintptr_t cell = 0;
  // A null text counts as a failure here and gives null, where textRequest would give an empty
  // string. An existing but empty serial number still comes out as an empty string.
  if (!device || ask(device->item, DEVICE_IOCTL_GET_SERIAL, cell) != 0 || !cell) return jscore_value_make_null(ctx);
  return utf8Value(ctx, reinterpret_cast<const char *>(cell));
}

JSValueRef deviceObject_get_modelNumber(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return textRequest(ctx, object, DEVICE_IOCTL_GET_MODEL, "modelNumber", "unknown model");
}

// ---- Device methods ---------------------------------------------------------------------

#define DEVICE_CALL(name)                                                                                  \
  JSValueRef deviceObject_call_##name(JSContextRef ctx, JSObjectRef, [[maybe_unused]] JSObjectRef object, [[maybe_unused]] size_t argc, \
                                      [[maybe_unused]] const JSValueRef argv[], [[maybe_unused]] JSValueRef *exception)

// The second object parameter of the macro, the one named `object`, is the object whose record is
// used; the first stays unnamed. The same check as in the status getter runs first, so a lost
// device gives undefined, and false means that the device is there but the upload request failed.
DEVICE_CALL(upload) {
  DevicePrivate *device = deviceOf(ctx, object);
  uintptr_t cell = 0;
  if (!device || ask(device->item, DEVICE_IOCTL_CHECK, cell) == -1) return jscore_value_make_undefined(ctx);
  return boolean(ctx, ask(device->item, DEVICE_IOCTL_UPLOAD, cell) == 0);
}

// Answers false without asking the device, the arguments being ignored.
DEVICE_CALL(updateDriver) { return boolean(ctx, false); }

DEVICE_CALL(remove) { return plainRequest(ctx, object, DEVICE_IOCTL_REMOVE, "remove"); }

// Asks for the number of partitions, then for the id at each index, and wraps each id with
// newPartition, which fetches the partition's data itself.
DEVICE_CALL(getPartitions) {
  DevicePrivate *device = deviceOf(ctx, object);
  uintptr_t count = 0;
  if (!device || ask(device->item, DEVICE_IOCTL_GET_PARTITION_NUM, count) != 0) return jscore_value_make_null(ctx);
  const int n = static_cast<int>(static_cast<intptr_t>(count));
  DEVMGR_LOG("JSDeviceObject.invoke [Device.getPartitions() count = %d] Object\n", n);
  // A device with no partitions gives null, not an empty array, so the page has to test the result
  // before reading its length.
  if (n <= 0) return jscore_value_make_null(ctx);
  JSObjectRef list = jscore_object_make_array(ctx, 0, nullptr, exception);
  if (!list) return jscore_value_make_null(ctx);
  for (int i = 0; i < n; ++i) {
    // The cell carries the index in and the partition id out; newPartition needs the id, not the
    // index.
    uintptr_t id = static_cast<uintptr_t>(i);
    if (ask(device->item, DEVICE_IOCTL_GET_PARTITION_AT, id) != 0) continue;
    // The array slot is the partition's index at the device. If index 1 of 3 fails, the page gets
    // slots 0 and 2 filled and slot 1 absent, with a length of 3.
    if (JSObjectRef partition = newPartition(ctx, device->item, static_cast<int>(static_cast<intptr_t>(id))))
      jscore_object_set_property_at_index(ctx, list, static_cast<unsigned>(i), partition, exception);
  }
  return list;
}

// The id is sent to the device and accepted only when the same id comes back. Asked for 7, an
// answer of 7 makes the partition object, while an answer of -1 gives undefined.
DEVICE_CALL(getPartitionById) {
  DevicePrivate *device = deviceOf(ctx, object);
  if (!device || argc != 1 || !isNumber(ctx, argv[0])) return jscore_value_make_undefined(ctx);
  const int id = intOf(ctx, argv[0]);
  uintptr_t cell = static_cast<uintptr_t>(static_cast<intptr_t>(id));
  // The last test is needed because a request for -1 that is answered with -1 would otherwise pass
  // as a match.
  if (ask(device->item, DEVICE_IOCTL_GET_PARTITION_BY_ID, cell) == 0 && static_cast<int>(static_cast<intptr_t>(cell)) == id &&
      id != -1) {
    if (JSObjectRef partition = newPartition(ctx, device->item, id)) return partition;
  }
  DEVMGR_LOG("JSDeviceObject.invoke [Device.getPartitionById(%d)] Object cannot get partition.\n", id);
  return jscore_value_make_undefined(ctx);
}

// Sends a copy of the page's partition to the device and, when the device answers with an id, ties
// the page's object to that device. The argument must be a partition object with a record;
// anything else gives false.
DEVICE_CALL(addPartition) {
  DevicePrivate *device = deviceOf(ctx, object);
  PartitionPrivate *partition = argc == 1 ? recordOf<PartitionPrivate>(ctx, argv[0], kPartitionClass) : nullptr;
  if (!device || !partition) return boolean(ctx, false);
  // The device reads and writes back a whole 204-byte record: it gets a scratch copy of the
  // partition's 200 bytes, never the partition's own (shorter) buffer. What a page adds is a
  // new partition, which stays editable until the plan is submitted.
  StorageDevInfo scratch{};
  // The scratch record starts zeroed and only 200 bytes are copied, so the last four bytes of the
  // 204 are not stray stack content unless a field set below covers them.
  std::memcpy(&scratch, partition->info.bytes, kPartitionInfoSize);
  // Status and logic are set after the copy, so that they win over whatever the page's bytes hold
  // in those fields.
  scratch.status = PARTITION_STATUS_NEW;
  scratch.logic = -1;
  // The request takes two words, the partition type and the address of the scratch record. Both
  // live on this stack frame and are valid only during the call.
  uintptr_t request[2] = {static_cast<uintptr_t>(static_cast<intptr_t>(partition->type)),
                          reinterpret_cast<uintptr_t>(&scratch)};
  const int id = device->item ? DeviceItem_ioctl(device->item, DEVICE_IOCTL_CREATE_PARTITION, request) : -1;
  DEVMGR_LOG("JSDeviceObject.invoke [Device.addPartition() = %d] Object\n", id);
  // A real id is positive. Zero counts as failure too, which agrees with deletePartition, where an
  // id of 0 means that the partition is not on a device.
  if (id <= 0) return boolean(ctx, false);
  // The record changes only after success, so a failed add leaves the page's partition as it was.
  // What the device wrote into the scratch record is not copied back.
  partition->item = device->item;
  partition->id = id;
  return boolean(ctx, true);
}

DEVICE_CALL(deletePartition) {
  DevicePrivate *device = deviceOf(ctx, object);
  PartitionPrivate *partition = argc == 1 ? recordOf<PartitionPrivate>(ctx, argv[0], kPartitionClass) : nullptr;
  if (!device || !partition) return boolean(ctx, false);
  // Records are allocated zero-filled, so a partition that was never given an id has 0 here and is
  // refused without a request to the device.
  if (partition->id == 0) {
    DEVMGR_LOG("JSDeviceObject.invoke [Device.deletePartition(%d)] not a mapping partition.\n", partition->id);
    return boolean(ctx, false);
  }
  // The id travels as the value itself, through askById. The record is not changed by the request,
  // so the page's object keeps its item and id.
  return boolean(ctx, askById(device->item, DEVICE_IOCTL_DELETE_PARTITION, partition->id) == 0);
}

DEVICE_CALL(deleteAllPartitions) { return plainRequest(ctx, object, DEVICE_IOCTL_DELETE_ALL_PARTITIONS, "deleteAllPartitions"); }
DEVICE_CALL(submitParameters) { return plainRequest(ctx, object, DEVICE_IOCTL_SUBMIT, "submitParameters"); }
DEVICE_CALL(cancelParameters) { return plainRequest(ctx, object, DEVICE_IOCTL_ABOLISH, "cancelParameters"); }

// Answers a number, not a boolean. The result of the request is not tested: a device that does not
// answer and leaves the cell alone reads as 0, and undefined is given only when the object has no
// record.
DEVICE_CALL(checkIsRegistered) {
  DevicePrivate *device = deviceOf(ctx, object);
  if (!device) return jscore_value_make_undefined(ctx);
  uintptr_t cell = 0;
  ask(device->item, kRegisteredRequest, cell);
  return number(ctx, static_cast<double>(static_cast<intptr_t>(cell)));
}
