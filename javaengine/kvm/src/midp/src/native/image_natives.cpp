// The Image natives: images of the store made from encoded bytes, pixel arrays, built-in
// icons, regions and copies, or blank and mutable; pixels read back; finalizers freeing them.
// The Java object holds only the store's handle (imgData) and its size.

#include <algorithm>
#include <cstring>

#include "mfile.h"
#include "midp_natives.h"

namespace midpnatives {

namespace {

constexpr int kNameBuffer = 1024;

// Stores a new image's handle and its size as the store reports it.
void keepImage(KvmCall *call, int image) {
  PcslImageInfo info{};
  pcsl_graphics_getImageInfo(image, &info);
  KvmHandle self = kvm_this(call);
  kvm_setIntField(call, self, "imgData", image);
  kvm_setIntField(call, self, "width", info.width);
  kvm_setIntField(call, self, "height", info.height);
}

void destroyOwn(KvmCall *call) {
  KvmHandle self = kvm_this(call);
  const int image = kvm_getIntField(call, self, "imgData");
  if (image == 0) return;
  pcsl_graphics_destroyImage(image);
  kvm_setIntField(call, self, "imgData", 0);
}

struct MFileCloser {
  void operator()(MFile *file) const { mfile_close(file); }
};

}  // namespace

void imageGetRGB(KvmCall *call) {
  KvmHandle self = kvm_this(call);
  KvmHandle data = kvm_argObject(call, 1);
  const int32_t offset = kvm_argInt(call, 2), scan = kvm_argInt(call, 3), x = kvm_argInt(call, 4),
                y = kvm_argInt(call, 5), width = kvm_argInt(call, 6), height = kvm_argInt(call, 7);
  const int64_t imageWidth = kvm_getIntField(call, self, "width"), imageHeight = kvm_getIntField(call, self, "height");
  const int length = kvm_arrayLength(call, data);
  if (length < 0) return kvm_raise(call, kNullPointer, "");
  if (y < 0 || x < 0 || static_cast<int64_t>(x) + width > imageWidth ||
      static_cast<int64_t>(y) + height > imageHeight || std::abs(static_cast<int64_t>(scan)) < width)
    return kvm_raise(call, kIllegalArgument, "");
  if (width < 0 || height < 0) return;
  const int64_t lastRow = static_cast<int64_t>(height - 1) * scan + offset;
  if (offset < 0 || lastRow + width > length || lastRow < 0) return kvm_raise(call, kArrayIndex, "");
  if (width == 0 || height == 0) return;
  McBuffer<int32_t> copy = allocate<int32_t>(static_cast<size_t>(length));
  if (!copy) return kvm_raise(call, kOutOfMemory, "");
  kvm_getIntRegion(call, data, 0, length, copy.get());
  const PcslRect rect{x, y, width, height};
  pcsl_image_getRGB(kvm_getIntField(call, self, "imgData"), reinterpret_cast<uint32_t *>(copy.get()), offset, scan,
                    &rect);
  JNIEnv *env = kvm_jniEnv(call);
  env->SetIntArrayRegion(static_cast<jintArray>(data), 0, length, copy.get());
}

void immutableDecodeImage(KvmCall *call) {
  KVM_LOG("dii t=%d\n", static_cast<int>(sdk_time_getMs()));
  KvmHandle data = kvm_argObject(call, 1);
  const int32_t offset = kvm_argInt(call, 2), length = kvm_argInt(call, 3);
  if (offset < 0 || length < 0 || kvm_arrayLength(call, data) < static_cast<int64_t>(offset) + length)
    return kvm_raise(call, kArrayIndex, "");
  McBuffer<uint8_t> bytes = allocate<uint8_t>(static_cast<size_t>(length));
  if (!bytes) return kvm_raise(call, kOutOfMemory, "");
  kvm_getByteRegion(call, data, offset, length, bytes.get());
  const int image = pcsl_graphics_createImmutableImage(bytes.get(), length);
  if (image == 0) return kvm_raise(call, kOutOfMemory, "");
  keepImage(call, image);
  KVM_LOG("dio t=%d\n", static_cast<int>(sdk_time_getMs()));
}

void immutableDecodeRGBImage(KvmCall *call) {
  KvmHandle data = kvm_argObject(call, 1);
  const int32_t width = kvm_argInt(call, 2), height = kvm_argInt(call, 3);
  const int alpha = kvm_argBoolean(call, 4);
  const int length = kvm_arrayLength(call, data);
  if (length < 0) return kvm_raise(call, kNullPointer, "");
  const int64_t count = static_cast<int64_t>(width) * height;
  // A product beyond 32 bits names no array and no picture: refused before any allocation.
  if (width < 0 || height < 0 || count > INT32_MAX) return kvm_raise(call, kIllegalArgument, "");
  if (length < count) return kvm_raise(call, kArrayIndex, "");
  McBuffer<int32_t> copy = allocate<int32_t>(static_cast<size_t>(length));
  if (!copy) return kvm_raise(call, kOutOfMemory, "");
  kvm_getIntRegion(call, data, 0, length, copy.get());
  const int image =
      pcsl_image_createImmutableByRGBData(reinterpret_cast<const uint32_t *>(copy.get()), width, height, alpha);
  if (image == 0) return kvm_raise(call, kOutOfMemory, "");
  keepImage(call, image);
}

void immutableLoadIcon(KvmCall *call) {
  KvmHandle data = kvm_argObject(call, 1);
  char name[kNameBuffer] = {};
  // The name ends at its zero byte, at the array's end, or after 1023 bytes.
  const int length = std::min(std::max(kvm_arrayLength(call, data), 0), kNameBuffer - 1);
  if (length > 0) kvm_getByteRegion(call, data, 0, length, name);
  std::unique_ptr<MFile, MFileCloser> file(mfile_open(name, "rb"));
  if (!file) return;
  const int32_t size = mfile_size(file.get());
  if (size <= 0) return;
  McBuffer<uint8_t> bytes = allocate<uint8_t>(static_cast<size_t>(size));
  if (!bytes) return kvm_raise(call, kOutOfMemory, "");
  const int32_t read = mfile_read(file.get(), bytes.get(), 1, size);
  if (read <= 0) return kvm_raise(call, "java/io/IOException", "");
  const int image = pcsl_graphics_createImmutableImage(bytes.get(), read);
  if (image == 0) return kvm_raise(call, kOutOfMemory, "");
  keepImage(call, image);
}

void immutableCreateRegion(KvmCall *call) {
  KvmHandle src = kvm_argObject(call, 1);
  const int source = src ? kvm_getIntField(call, src, "imgData") : 0;
  if (source == 0) return kvm_raise(call, kIllegalArgument, " srcImage native object is null");
  const int image = pcsl_graphics_createImageRegion(source, kvm_argInt(call, 2), kvm_argInt(call, 3),
                                                    kvm_argInt(call, 4), kvm_argInt(call, 5), kvm_argInt(call, 6));
  if (image == 0) {
    kvm_setIntField(call, kvm_this(call), "imgData", 0);
    return kvm_raise(call, kOutOfMemory, "");
  }
  // The size of the new picture (the axis swaps for transforms 4-7), so that Java and the
  // store agree.
  keepImage(call, image);
}

void immutableCreateCopy(KvmCall *call) {
  KvmHandle src = kvm_argObject(call, 3);
  const int source = src ? kvm_getIntField(call, src, "imgData") : 0;
  if (source == 0) return kvm_raise(call, kIllegalArgument, " srcImage native object is null");
  const int image = pcsl_graphics_createImageRegion(source, 0, 0, kvm_argInt(call, 1), kvm_argInt(call, 2), 0);
  kvm_setIntField(call, kvm_this(call), "imgData", image);
  if (image == 0) kvm_raise(call, kOutOfMemory, "");
}

void immutableFinalize(KvmCall *call) {
  if (finalizesOwnRun(call, "an immutable image")) destroyOwn(call);
}

void mutableCreate(KvmCall *call) {
  const int32_t width = kvm_argInt(call, 1), height = kvm_argInt(call, 2);
  if (width < 0 || height < 0) return kvm_raise(call, kIllegalArgument, "");
  const int image = pcsl_graphics_createMutableImage(width, height);
  if (image == 0) return kvm_raise(call, kOutOfMemory, "create mutable image fail");
  kvm_setIntField(call, kvm_this(call), "imgData", image);
}

void mutableFinalize(KvmCall *call) {
  if (finalizesOwnRun(call, "a mutable image")) destroyOwn(call);
}

}  // namespace midpnatives
