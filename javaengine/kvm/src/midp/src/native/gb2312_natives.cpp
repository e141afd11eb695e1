// The GB2312 reader and writer natives, and the generic converter's natives, which answer
// "no converter" since the class library converts through the named readers and writers.
#include <cstring>

#include "gb2312_convert.h"
#include "midp_natives.h"
#include "pcsl_file.h"

namespace midpnatives {

namespace {

// McMem_malloc refuses size 0, so empty ranges still take one element.
template <typename T>
std::unique_ptr<T, McFree> workBuffer(int count) {
  const size_t n = count > 0 ? static_cast<size_t>(count) : 1;
  return std::unique_ptr<T, McFree>(static_cast<T *>(MC_MALLOC(n * sizeof(T))));
}

// A range inside an array of `length` elements (no wrap in the sum).
bool inside(int offset, int count, int length) {
  return offset >= 0 && count >= 0 && length >= 0 && offset <= length && count <= length - offset;
}

// The arguments both natives share: in, inOff, inLen, out, outOff, outLen. False (with the
// exception raised) when an array is null or a range lies outside its array.
struct Ranges {
  KvmHandle in, out;
  int inOff, inLen, outOff, outLen;
};

bool readRanges(KvmCall *call, Ranges *r) {
  r->in = kvm_argObject(call, 1);
  r->inOff = kvm_argInt(call, 2);
  r->inLen = kvm_argInt(call, 3);
  r->out = kvm_argObject(call, 4);
  r->outOff = kvm_argInt(call, 5);
  r->outLen = kvm_argInt(call, 6);
  const int inSize = kvm_arrayLength(call, r->in);
  const int outSize = kvm_arrayLength(call, r->out);
  if (inSize < 0 || outSize < 0) {
    kvm_raise(call, kNullPointer, "");
    return false;
  }
  if (!inside(r->inOff, r->inLen, inSize) || !inside(r->outOff, r->outLen, outSize)) {
    kvm_raise(call, kArrayIndex, "");
    return false;
  }
  return true;
}

// True when the input ends with a byte of 0x80 or above that starts a character: a lead byte
// without its trail, or 0x80/0xFF. The Java side treats such input as cut short, so the reader
// keeps that byte for the next chunk.
bool endsInsideCharacter(const uint8_t *in, int length) {
  int i = 0;
  while (i < length) {
    const uint8_t b = in[i];
    if (b >= 0x81 && b <= 0xFE && i + 1 < length && in[i + 1] >= 0x40) {
      i += 2;
    } else {
      if (b >= 0x80 && i + 1 == length) return true;
      ++i;
    }
  }
  return false;
}

}  // namespace

int gb2312Decode(const uint8_t *in, int inLen, uint16_t *out, int outLen) {
  auto input = workBuffer<uint8_t>(inLen + 1);
  if (!input) return -1;
  auto output = workBuffer<uint16_t>(outLen);
  if (!output) return -1;
  if (inLen > 0) std::memcpy(input.get(), in, static_cast<size_t>(inLen));
  input.get()[inLen] = 0;
  if (outLen > 0) std::memset(output.get(), 0, static_cast<size_t>(outLen) * 2);
  int count = pcsl_gbk_toUnicode(output.get(), outLen, input.get(), inLen);
  if (endsInsideCharacter(input.get(), inLen)) count = 0;
  if (outLen > 0) std::memcpy(out, output.get(), static_cast<size_t>(outLen) * 2);
  return count;
}

int gb2312Encode(const uint16_t *in, int inLen, uint8_t *out, int outLen) {
  auto input = workBuffer<uint16_t>(inLen);
  if (!input) return -1;
  auto output = workBuffer<uint8_t>(outLen);
  if (!output) return -1;
  if (inLen > 0) std::memcpy(input.get(), in, static_cast<size_t>(inLen) * 2);
  if (outLen > 0) std::memset(output.get(), 0, static_cast<size_t>(outLen));
  const int count = pcsl_gbk_fromUnicode(output.get(), outLen, input.get(), inLen);
  if (outLen > 0) std::memcpy(out, output.get(), static_cast<size_t>(outLen));
  return count;
}

void gb2312ByteToChar(KvmCall *call) {
  kvm_returnInt(call, 0);
  Ranges r{};
  if (!readRanges(call, &r)) return;
  auto in = workBuffer<uint8_t>(r.inLen);
  auto out = workBuffer<uint16_t>(r.outLen);
  if (!in || !out) return kvm_raise(call, kOutOfMemory, "");
  if (r.inLen > 0) kvm_getByteRegion(call, r.in, r.inOff, r.inLen, in.get());
  const int count = gb2312Decode(in.get(), r.inLen, out.get(), r.outLen);
  if (count < 0) return kvm_raise(call, kOutOfMemory, "");
  if (r.outLen > 0) {
    JNIEnv *env = kvm_jniEnv(call);
    env->SetCharArrayRegion(static_cast<jcharArray>(r.out), r.outOff, r.outLen, out.get());
  }
  kvm_returnInt(call, count);
}

void gb2312CharToByte(KvmCall *call) {
  kvm_returnInt(call, 0);
  Ranges r{};
  if (!readRanges(call, &r)) return;
  auto in = workBuffer<uint16_t>(r.inLen);
  auto out = workBuffer<uint8_t>(r.outLen);
  if (!in || !out) return kvm_raise(call, kOutOfMemory, "");
  if (r.inLen > 0) kvm_getCharRegion(call, r.in, r.inOff, r.inLen, in.get());
  const int count = gb2312Encode(in.get(), r.inLen, out.get(), r.outLen);
  if (count < 0) return kvm_raise(call, kOutOfMemory, "");
  if (r.outLen > 0) kvm_setByteRegion(call, r.out, r.outOff, r.outLen, out.get());
  kvm_returnInt(call, count);
}

void convGetHandler(KvmCall *call) { kvm_returnInt(call, -1); }
void convNothing(KvmCall *call) { kvm_returnInt(call, 0); }

}  // namespace midpnatives
