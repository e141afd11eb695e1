// The GB2312 reader and writer natives, and the generic converter's natives, which answer
// "no converter" since the class library converts through the named readers and writers.
#include <cstring>

#include "gb2312_convert.h"
#include "midp_natives.h"
#include "pcsl_file.h"

namespace midpnatives {

namespace {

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

}  // namespace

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
