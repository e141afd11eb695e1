// One bounded reader over the four kinds of package source (an application-file-system
// handle, a flash-file handle, an open NVRAM record, a DataStream), and the working buffer
// that borrows the engine's transfer buffer or, while another user holds it, a heap buffer.
#ifndef APP_PACKAGE_SOURCE_H
#define APP_PACKAGE_SOURCE_H

#include <cstdint>
#include <memory>

#include "app_package.h"

namespace appmgr {

class PackageSource {
 public:
  PackageSource(intptr_t handle, int kind) : handle_(handle), kind_(kind) {}
  bool valid() const;
  // Bytes read (0 at the end or on failure).
  int read(void *buffer, int length);
  // Reads exactly length bytes.
  bool readAll(void *buffer, int length) { return length == 0 || read(buffer, length) == length; }
  bool seek(int64_t position);

 private:
  intptr_t handle_;
  int kind_;
};

// A package opened by its path (application file system, flash), record name (NVRAM) or
// stream (rewound); closed (a stream rewound) when it goes.
class PackageFile {
 public:
  PackageFile(const void *source, int kind);
  ~PackageFile();
  PackageFile(const PackageFile &) = delete;
  PackageFile &operator=(const PackageFile &) = delete;
  bool open() const;
  PackageSource reader() const { return PackageSource(handle_, kind_); }
  intptr_t handle() const { return handle_; }

 private:
  int kind_;
  intptr_t handle_ = 0;
};

// The engine's transfer buffer, or a heap buffer of the same size while it is held (or when
// the engine has none). Releasing clears the hold flag it set.
class WorkBuffer {
 public:
  WorkBuffer(AppMgrEngine *engine, const char *holdLog);
  ~WorkBuffer();
  WorkBuffer(const WorkBuffer &) = delete;
  WorkBuffer &operator=(const WorkBuffer &) = delete;
  uint8_t *data() const { return data_; }
  bool shared() const { return shared_ != nullptr; }

 private:
  AppTransferBuffer *shared_ = nullptr;
  std::unique_ptr<uint8_t[]> heap_;
  uint8_t *data_ = nullptr;
};

inline uint32_t big32(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

}  // namespace appmgr

#endif
