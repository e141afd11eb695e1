// The SSL algorithm natives: RSA modular exponentiation on bnlib, ARC4, MD2, MD5, SHA-1 and the
// certificate validity check. Every range a MIDlet passes is checked against its array before
// any element is read or written; the digest state arrays must hold the whole state.
#include <cstring>
#include <memory>

#include "bnlib.h"
#include "mc_mem.h"
#include "midp_natives.h"
#include "pcsl_util.h"
#include "ssl_cores.h"

namespace midpnatives {
namespace {

// Runs RSA, ARC4, digest and validity-date work for Java callers. The digest and cipher natives
// fetch their arguments by position, check the arrays, copy the algorithm state into a local
// structure, run the core routine on that copy and store it back. No state stays on this side
// between calls, so a digest or key stream continues only because Java hands in the same arrays
// again. Java arrays are written last, so a call that raises leaves them as they were. Modular
// exponentiation instead turns byte arrays into big numbers and returns the length of the result.
bool rangeOk(KvmCall *call, KvmHandle array, int32_t offset, int32_t length) {
  int size = kvm_arrayLength(call, array);
  if (size < 0) {
    kvm_raise(call, kNullPointer, nullptr);
    return false;
  }
  // Subtracting keeps the test free of overflow, which offset + length could not promise. With
  // size 10 and length 4, offset 6 passes and 7 fails; a length above the size makes the right
  // side negative, so no offset passes.
  if (offset < 0 || length < 0 || offset > size - length) {
    kvm_raise(call, kArrayIndex, nullptr);
    return false;
  }
  return true;
}

// Reads from element 0 and accepts a longer array, whose remaining elements are ignored.
bool loadInts(KvmCall *call, KvmHandle array, int32_t *out, int count) {
  if (!rangeOk(call, array, 0, count)) return false;
  return kvm_getIntRegion(call, array, 0, count, out) == 0;
}

// Makes no check of its own: the array must already have passed loadInts with the same count.
void storeInts(KvmCall *call, KvmHandle array, const int32_t *in, int count) {
  kvm_jniEnv(call)->SetIntArrayRegion(static_cast<jintArray>(array), 0, count, in);
}

// Input bytes read in place; released without copying back.
class ByteInput {
 public:
  // Fetches the elements of the whole array; length only decides whether a fetch is needed. The
  // range itself must be checked beforehand, because at() adds the offset without a bound.
  ByteInput(KvmCall *call, KvmHandle array, int32_t length) : call_(call), array_(array) {
    if (length > 0) elements_ = kvm_byteElements(call, array);
  }
  ~ByteInput() {
    if (elements_)
      kvm_jniEnv(call_)->ReleaseByteArrayElements(static_cast<jbyteArray>(array_),
                                                  reinterpret_cast<jbyte *>(elements_), JNI_ABORT);
  }
  // A copy would release the same elements a second time.
  ByteInput(const ByteInput &) = delete;
  ByteInput &operator=(const ByteInput &) = delete;
  const uint8_t *at(int32_t offset) const { return elements_ ? elements_ + offset : nullptr; }
  // A null pointer is a failure only if bytes were wanted, since an empty input never fetches any.
  bool failed(int32_t length) const { return length > 0 && !elements_; }

 private:
  KvmCall *call_;
  KvmHandle array_;
  uint8_t *elements_ = nullptr;
};

// Runs a digest update over input[offset..offset+length-1] read in place; false when raised.
template <typename Update>
bool feed(KvmCall *call, KvmHandle input, int32_t offset, int32_t length, Update update) {
  // Leaves before the input array is touched, so a null input is accepted together with length 0.
  if (length == 0) return true;
  ByteInput in(call, input, length);
  if (in.failed(length)) {
    kvm_raise(call, kOutOfMemory, nullptr);
    return false;
  }
  update(in.at(offset), static_cast<size_t>(length));
  return true;
}

// MD5 and SHA-1 share the layout: state, num, count, data arrays after input, offset, length
// (and output, output offset for the final).
template <int Words, void (*Update)(SslMd5State *, const uint8_t *, size_t),
          void (*Final)(SslMd5State *, uint8_t *)>
void wordDigest(KvmCall *call, bool final) {
  KvmHandle input = kvm_argObject(call, 1);
  int32_t offset = kvm_argInt(call, 2), length = kvm_argInt(call, 3);
  // Index of the first state array. The final call carries output and its offset at 4 and 5, which
  // moves the state from 4 to 6.
  int p = final ? 6 : 4;
  KvmHandle output = final ? kvm_argObject(call, 4) : nullptr;
  int32_t outOff = final ? kvm_argInt(call, 5) : 0;
  KvmHandle stateA = kvm_argObject(call, p), numA = kvm_argObject(call, p + 1);
  KvmHandle countA = kvm_argObject(call, p + 2), dataA = kvm_argObject(call, p + 3);
  SslMd5State s{};
  // Only a length of exactly 0 skips the check; a negative one still reaches rangeOk and raises.
  if (length != 0 && !rangeOk(call, input, offset, length)) return;
  // Words * 4 is the digest size in bytes: 16 for four words, 20 for five.
  if (final && !rangeOk(call, output, outOff, Words * 4)) return;
  if (!loadInts(call, stateA, s.state, Words) || !loadInts(call, numA, &s.num, 1) ||
      !loadInts(call, countA, s.count, 2) || !loadInts(call, dataA, s.data, 16))
    return;
  // The value comes from a Java array and may be anything, so it is kept below 64, the byte size
  // of the sixteen data words; 70 becomes 6.
  s.num &= 63;
  if (!feed(call, input, offset, length, [&](const uint8_t *p, size_t n) { Update(&s, p, n); })) return;
  if (final) {
    // Twenty bytes hold the longer of the two digests; only Words * 4 of them are copied out.
    uint8_t digest[20];
    Final(&s, digest);
    kvm_setByteRegion(call, output, outOff, Words * 4, digest);
  }
  storeInts(call, stateA, s.state, Words);
  storeInts(call, numA, &s.num, 1);
  storeInts(call, countA, s.count, 2);
  storeInts(call, dataA, s.data, 16);
}

// Follows the same steps as wordDigest, but state and checksum hold one byte value in each int,
// while the pending block is a real byte array and so gets its own range check.
void md2Digest(KvmCall *call, bool final) {
  KvmHandle input = kvm_argObject(call, 1);
  int32_t offset = kvm_argInt(call, 2), length = kvm_argInt(call, 3);
  int p = final ? 6 : 4;
  KvmHandle output = final ? kvm_argObject(call, 4) : nullptr;
  int32_t outOff = final ? kvm_argInt(call, 5) : 0;
  KvmHandle stateA = kvm_argObject(call, p), countA = kvm_argObject(call, p + 1);
  KvmHandle checkA = kvm_argObject(call, p + 2), bufA = kvm_argObject(call, p + 3);
  SslMd2State s{};
  if (length != 0 && !rangeOk(call, input, offset, length)) return;
  if (final && !rangeOk(call, output, outOff, 16)) return;
  if (!loadInts(call, stateA, s.state, 16) || !loadInts(call, countA, &s.count, 1) ||
      !loadInts(call, checkA, s.checksum, 16) || !rangeOk(call, bufA, 0, 16) ||
      kvm_getByteRegion(call, bufA, 0, 16, s.buffer) != 0)
    return;
  // MD2 uses these values to index its 256-entry table, so ints from Java are cut to 0..255 first;
  // -1 becomes 255.
  for (auto &v : s.state) v &= 0xFF;
  for (auto &v : s.checksum) v &= 0xFF;
  // Keeps the count inside the 16-byte buffer.
  s.count &= 15;
  if (!feed(call, input, offset, length, [&](const uint8_t *p, size_t n) { ssl_md2Update(&s, p, n); })) return;
  if (final) {
    uint8_t digest[16];
    ssl_md2Final(&s, digest);
    kvm_setByteRegion(call, output, outOff, 16, digest);
  }
  storeInts(call, stateA, s.state, 16);
  storeInts(call, countA, &s.count, 1);
  storeInts(call, checkA, s.checksum, 16);
  kvm_setByteRegion(call, bufA, 0, 16, s.buffer);
}

// Frees a number with its digits wiped.
struct ClearFree {
  void operator()(BnNumber *n) const { bnlib_clearFree(n); }
};
struct PoolFree {
  void operator()(BnPool *p) const { bnlib_poolFree(p); }
};

}  // namespace

// Takes three operand arrays and a destination whose length is the room for the result. Returns
// the number of bytes written from index 0, or 0 when an exception is raised.
void sslModExp(KvmCall *call) {
  KvmHandle arrays[4] = {kvm_argObject(call, 1), kvm_argObject(call, 2), kvm_argObject(call, 3),
                         kvm_argObject(call, 4)};
  int lengths[4];
  int largest = 0;
  for (int k = 0; k < 4; k++) {
    lengths[k] = kvm_arrayLength(call, arrays[k]);
    if (lengths[k] < 0) {
      kvm_raise(call, kNullPointer, nullptr);
      kvm_returnInt(call, 0);
      return;
    }
    if (lengths[k] > largest) largest = lengths[k];
  }
  kvm_returnInt(call, 0);
  // Stands before the lengths are narrowed to int16_t further down.
  if (largest > BNLIB_MAX_BYTES) {
    kvm_raise(call, kIllegalArgument, "arg too long");
    return;
  }
  // One buffer serves each operand in turn and then the result, hence the longest of the four
  // lengths. At least one byte is requested, because a zero-byte request could answer null and
  // pass for a lack of memory.
  size_t stageSize = static_cast<size_t>(largest > 0 ? largest : 1);
  auto *stage = static_cast<uint8_t *>(McMem_malloc(stageSize, "Java_com_sun_midp_ssl_Alg2", __LINE__));
  if (!stage) {
    kvm_raise(call, kOutOfMemory, nullptr);
    return;
  }
  std::unique_ptr<BnNumber, ClearFree> numbers[3];
  for (int k = 0; k < 3; k++) {
    // An empty array needs no successful copy and is still turned into a number. A failed copy
    // leaves its slot null, which the combined test below catches.
    if (kvm_getByteRegion(call, arrays[k], 0, lengths[k], stage) == 0 || lengths[k] == 0)
      numbers[k].reset(bnlib_fromBytes(stage, lengths[k], nullptr));
  }
  std::unique_ptr<BnNumber, ClearFree> result(bnlib_new(static_cast<int16_t>(lengths[3])));
  std::unique_ptr<BnPool, PoolFree> pool(bnlib_poolNew(static_cast<int16_t>(largest)));
  // The pointers are tested first, so the exponentiation runs only with all of its operands
  // present.
  bool ok = numbers[0] && numbers[1] && numbers[2] && result && pool &&
            bnlib_modExp(result.get(), numbers[0].get(), numbers[1].get(), numbers[2].get(), pool.get());
  if (!ok) {
    kvm_raise(call, kOutOfMemory, "Mod Exp");
  } else {
    // Rounds bits up to whole bytes: 1024 bits need 128 bytes, 1025 need 129. Testing before the
    // conversion also keeps the result within stage, which is at least as long as the destination.
    if ((bnlib_numBits(result.get()) + 7) / 8 > lengths[3]) {
      kvm_raise(call, kIllegalArgument, "result too short");
    } else {
      int n = bnlib_toBytes(result.get(), stage);
      if (n > 0) kvm_setByteRegion(call, arrays[3], 0, n, stage);
      kvm_returnInt(call, n);
    }
  }
  // Operands and result have passed through this buffer, so it is zeroed before release. Each path
  // after the allocation comes through here; an early return above would skip both steps.
  std::memset(stage, 0, stageSize);
  McMem_free(stage, "Java_com_sun_midp_ssl_Alg2", __LINE__);
}

void sslArc4(KvmCall *call) {
  KvmHandle sA = kvm_argObject(call, 1), iA = kvm_argObject(call, 2), jA = kvm_argObject(call, 3);
  KvmHandle input = kvm_argObject(call, 4), output = kvm_argObject(call, 7);
  int32_t inOff = kvm_argInt(call, 5), length = kvm_argInt(call, 6), outOff = kvm_argInt(call, 8);
  int32_t i = 0, j = 0;
  uint8_t S[256];
  if (!rangeOk(call, sA, 0, 256) || !loadInts(call, iA, &i, 1) || !loadInts(call, jA, &j, 1) ||
      !rangeOk(call, input, inOff, length) || !rangeOk(call, output, outOff, length))
    return;
  kvm_getByteRegion(call, sA, 0, 256, S);
  if (length > 0) {
    ByteInput in(call, input, length);
    // The output is built apart from the input, so both may be the same Java array. Releasing the
    // input without copying back then matters too, as old bytes would otherwise replace the fresh
    // output.
    uint8_t *out = static_cast<uint8_t *>(McMem_malloc(static_cast<size_t>(length), "ssl_natives", __LINE__));
    if (in.failed(length) || !out) {
      McMem_free(out, "ssl_natives", __LINE__);
      kvm_raise(call, kOutOfMemory, nullptr);
      return;
    }
    ssl_arc4(S, &i, &j, in.at(inOff), out, static_cast<size_t>(length));
    kvm_setByteRegion(call, output, outOff, length, out);
    McMem_free(out, "ssl_natives", __LINE__);
  } else {
    // With nothing to process, the two indices are still brought into 0..255 before they are
    // stored; 256 becomes 0.
    i &= 0xFF;
    j &= 0xFF;
  }
  kvm_setByteRegion(call, sA, 0, 256, S);
  storeInts(call, iA, &i, 1);
  storeInts(call, jA, &j, 1);
}

void sslMd2Update(KvmCall *call) { md2Digest(call, false); }
void sslMd2Final(KvmCall *call) { md2Digest(call, true); }
void sslMd5Update(KvmCall *call) { wordDigest<4, ssl_md5Update, ssl_md5Final>(call, false); }
void sslMd5Final(KvmCall *call) { wordDigest<4, ssl_md5Update, ssl_md5Final>(call, true); }
// SHA-1 carries five state words where MD5 has four; the rest of the path is shared.
void sslShaUpdate(KvmCall *call) { wordDigest<5, ssl_sha1Update, ssl_sha1Final>(call, false); }
void sslShaFinal(KvmCall *call) { wordDigest<5, ssl_sha1Update, ssl_sha1Final>(call, true); }

// Answers 1 inside the period, 2 before it and 3 after it. Both ends count as inside, so now ==
// notAfter gives 1. A long fills two argument slots, which puts notAfter at 3.
void sslCheckValidity(KvmCall *call) {
  int64_t notBefore = kvm_argLong(call, 1), notAfter = kvm_argLong(call, 3);
  int64_t now = 0;
  pcsl_util_currentTimeMillis(&now);
  kvm_returnInt(call, now < notBefore ? 2 : now > notAfter ? 3 : 1);
}

void sslPrepareState(KvmCall *call) { kvm_returnInt(call, 1); }

}  // namespace midpnatives
