// The native table: the rows every module handed over, and their registration on a class when
// the run's loader defines it. Host-owned rows are listed but never registered: the host
// machine serves those methods itself.

#include <cstring>
#include <mutex>
#include <vector>

#include "kit_internal.h"

namespace {

std::mutex gRowsMutex;
std::vector<const KvmNativeRow *> gRows;

}  // namespace

extern "C" int kvm_addNatives(const KvmNativeRow *rows, int count) {
  if (!rows || count <= 0) return -1;
  std::lock_guard hold(gRowsMutex);
  for (int i = 0; i < count; ++i) {
    bool known = false;
    for (const KvmNativeRow *row : gRows) known = known || row == &rows[i];
    if (!known) gRows.push_back(&rows[i]);
  }
  return 0;
}

extern "C" const KvmNativeRow *kvm_findNative(const char *className, const char *name, const char *descriptor) {
  if (!className || !name) return nullptr;
  std::lock_guard hold(gRowsMutex);
  for (const KvmNativeRow *row : gRows) {
    if (std::strcmp(row->className, className) == 0 && std::strcmp(row->name, name) == 0 &&
        (!descriptor || std::strcmp(row->descriptor, descriptor) == 0))
      return row;
  }
  return nullptr;
}

extern "C" int kvm_listNatives(const KvmNativeRow *const **rows) {
  std::lock_guard hold(gRowsMutex);
  if (rows) *rows = gRows.data();
  return static_cast<int>(gRows.size());
}

namespace kit {

bool registerClassNatives(JNIEnv *env, jclass cls, const char *name) {
  std::vector<JNINativeMethod> methods;
  {
    std::lock_guard hold(gRowsMutex);
    for (const KvmNativeRow *row : gRows) {
      if (row->kind == KVM_NATIVE_HOST || !row->entry || std::strcmp(row->className, name) != 0) continue;
      methods.push_back({const_cast<char *>(row->name), const_cast<char *>(row->descriptor), row->entry});
    }
  }
  bool ok = true;
  // One by one, so that a missing method names itself and the others still register.
  for (const JNINativeMethod &method : methods) {
    if (env->RegisterNatives(cls, &method, 1) != 0) {
      env->ExceptionClear();
      KVM_LOG("[kvm] native %s.%s%s could not be registered\n", name, method.name, method.signature);
      ok = false;
    }
  }
  return ok;
}

}  // namespace kit
