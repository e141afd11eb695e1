// The "Drive" objects: one drive of the file manager, kept by its letter only. Every member
// looks the drive up again, so a drive that was removed gives the member's failure value and
// the object works again once a drive with that letter is back. Middleware thread only.
#include "devicemgr/devicemgr_internal.h"

#include "file_manager.h"
#include "js_tables.h"
#include "sdk_text.h"
#include "tavrix_porting.h"

#include <cctype>
#include <cstring>
#include <string>

using namespace devmgr;

namespace {

constexpr int kEjectTray = 11, kCloseTray = 12;  // porting storage controls of a disc tray
constexpr size_t kTrayTextSize = 64;

DiskDrive *driveOf(JSContextRef ctx, JSObjectRef object) {
  DrivePrivate *record = recordOf<DrivePrivate>(ctx, object, kDriveClass);
  return record ? static_cast<DiskDrive *>(DevMgr_getDriveByLetter(record->letter)) : nullptr;
}

const char *pathTextOf(DiskDrive *drive) {
  intptr_t cell = 0;
  if (!drive || DiskDrive_ioctl(drive, DISKDRV_IOCTL_GET_ROOT_PATH, &cell) != 0) return nullptr;
  return reinterpret_cast<const char *>(cell);
}

// A number request of the drive: its value (sizes are refreshed first and the stored value
// goes out even when the refresh fails), or `failure` without a drive.
JSValueRef numberRequest(JSContextRef ctx, JSObjectRef object, int request, JSValueRef failure) {
  DiskDrive *drive = driveOf(ctx, object);
  intptr_t cell = 0;
  if (!drive) return failure;
  DiskDrive_ioctl(drive, request, &cell);
  return jscore_value_make_number(ctx, static_cast<double>(cell));
}

JSValueRef trayControl(JSContextRef ctx, size_t argc, const JSValueRef argv[], int request, const char *what) {
  std::string text;
  if (argc != 1 || !gbkArg(ctx, argv[0], kTrayTextSize, text)) return jscore_value_make_boolean(ctx, false);
  char head[9] = {};
  std::strncpy(head, text.c_str(), 8);
  sdk_str_trim(head);
  const size_t length = std::strlen(head);
  if (length < 1 || length > 3) {
    DEVMGR_LOG("cdrom logic(%s) is wrong !!!!!\n", head);
    return jscore_value_make_boolean(ctx, false);
  }
  const int letter = std::toupper(static_cast<unsigned char>(head[0]));
  int32_t record[2] = {letter, 0};
  DEVMGR_LOG("[%s]value1 = %c , value2 = 0x%x\n", what, letter, static_cast<unsigned>(record[1]));
  return jscore_value_make_boolean(ctx, tavrix_porting_storage_ioctl(request, record) == 0);
}

}  // namespace

#define DRIVE_GET(name) \
  JSValueRef Drive_get_##name(JSContextRef ctx, [[maybe_unused]] JSObjectRef object, JSStringRef, JSValueRef *)
// The capitalised twin of a member answers as the lower-case one.
#define DRIVE_TWIN(Twin, name)                                                                          \
  JSValueRef Drive_get_##Twin(JSContextRef ctx, JSObjectRef object, JSStringRef property, JSValueRef *e) { \
    return Drive_get_##name(ctx, object, property, e);                                                 \
  }

DRIVE_GET(name) {
  DiskDrive *drive = driveOf(ctx, object);
  intptr_t cell = 0;
  if (!drive || DiskDrive_ioctl(drive, DISKDRV_IOCTL_GET_VOLUME_NAME, &cell) != 0) return jscore_value_make_null(ctx);
  return utf8Value(ctx, reinterpret_cast<const char *>(cell));
}

DRIVE_GET(driveLetter) {
  const char *path = pathTextOf(driveOf(ctx, object));
  if (!path || !path[0]) return jscore_value_make_null(ctx);
  const char letter[2] = {path[0], '\0'};
  return utf8Value(ctx, letter);
}
DRIVE_TWIN(DriveLetter, driveLetter)

DRIVE_GET(driveType) {
  return numberRequest(ctx, object, DISKDRV_IOCTL_GET_DRIVE_TYPE, jscore_value_make_undefined(ctx));
}
DRIVE_TWIN(DriveType, driveType)

// The storage drives do not answer the file-system request: the value stays 0.
DRIVE_GET(fileSystem) { return numberRequest(ctx, object, 14, jscore_value_make_undefined(ctx)); }
DRIVE_TWIN(FileSystem, fileSystem)

DRIVE_GET(availableSpace) { return numberRequest(ctx, object, DISKDRV_IOCTL_GET_SIZE_FREE, jscore_value_make_null(ctx)); }
DRIVE_TWIN(AvailableSpace, availableSpace)
DRIVE_TWIN(FreeSpace, availableSpace)
DRIVE_TWIN(freeSpace, availableSpace)

DRIVE_GET(isReady) { return numberRequest(ctx, object, DISKDRV_IOCTL_IS_READY, jscore_value_make_undefined(ctx)); }
DRIVE_TWIN(IsReady, isReady)

DRIVE_GET(path) {
  const char *path = pathTextOf(driveOf(ctx, object));
  if (!path || !path[0]) return jscore_value_make_null(ctx);
  const std::string text = std::string(path, strnlen(path, 2)) + "/";
  return utf8Value(ctx, text.c_str());
}
DRIVE_TWIN(Path, path)

DRIVE_GET(rootFolder) {
  DiskDrive *drive = driveOf(ctx, object);
  const char *path = pathTextOf(drive);
  if (!path) return jscore_value_make_null(ctx);
  JSObjectRef folder = vji_folder_new(ctx, drive, path);
  return folder ? folder : jscore_value_make_null(ctx);
}
DRIVE_TWIN(RootFolder, rootFolder)

DRIVE_GET(serialNumber) { return jscore_value_make_null(ctx); }
DRIVE_TWIN(SerialNumber, serialNumber)
DRIVE_TWIN(ShareName, serialNumber)
DRIVE_TWIN(shareName, serialNumber)
DRIVE_TWIN(VolumeName, serialNumber)
DRIVE_TWIN(volumeName, serialNumber)

DRIVE_GET(totalSize) { return numberRequest(ctx, object, DISKDRV_IOCTL_GET_SIZE_TOTAL, jscore_value_make_null(ctx)); }
DRIVE_TWIN(TotalSize, totalSize)

JSValueRef Drive_call_ejectCDRom(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                                 JSValueRef *) {
  return trayControl(ctx, argc, argv, kEjectTray, "ejectCdrom");
}

JSValueRef Drive_call_closeCDRom(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                                 JSValueRef *) {
  return trayControl(ctx, argc, argv, kCloseTray, "closeCdrom");
}
