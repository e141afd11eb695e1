// The simulated kernel's ECM and EMM sections (layout in cdca_sim_format.h): AES-128-ECB for
// the control words, a truncated HMAC-SHA256 for the EMM's tag, CRC-32/MPEG-2 at the end.
#include "cdca_sim_format.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

#include "sdk_digest.h"

namespace {

constexpr int kHeader = 3;
constexpr int kTagSize = 8;
constexpr int kCrcSize = 4;
constexpr int kCardDigits = 16;

void put16(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void put32(uint8_t *p, uint32_t v) {
  put16(p, v >> 16);
  put16(p + 2, v & 0xFFFF);
}
uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t get32(const uint8_t *p) { return static_cast<uint32_t>(get16(p)) << 16 | get16(p + 2); }

// One AES-128-ECB block without padding, either way.
bool aesBlock(const uint8_t key[CDCA_SIM_KEY_SIZE], const uint8_t in[16], uint8_t out[16], bool encrypt) {
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  int n = 0, tail = 0;
  const bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 && EVP_CipherUpdate(ctx, out, &n, in, 16) == 1 &&
                  EVP_CipherFinal_ex(ctx, out + n, &tail) == 1 && n + tail == 16;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

bool tag(const uint8_t key[CDCA_SIM_KEY_SIZE], const uint8_t *bytes, int length, uint8_t out[kTagSize]) {
  uint8_t mac[EVP_MAX_MD_SIZE];
  unsigned int macLength = 0;
  if (!HMAC(EVP_sha256(), key, CDCA_SIM_KEY_SIZE, bytes, static_cast<size_t>(length), mac, &macLength) ||
      macLength < kTagSize)
    return false;
  std::memcpy(out, mac, kTagSize);
  return true;
}

void header(uint8_t *out, uint8_t tableId, int total) {
  const int sectionLength = total - kHeader;
  out[0] = tableId;
  out[1] = static_cast<uint8_t>(0x30 | ((sectionLength >> 8) & 0x0F));
  out[2] = static_cast<uint8_t>(sectionLength & 0xFF);
}

// The section's own length from its header, when it is whole within `length` and its CRC is
// right: CDCA_SIM_OK with *total set.
int frame(const uint8_t *s, int length, int minimum, int *total) {
  if (!s || length < kHeader) return CDCA_SIM_MALFORMED;
  const int declared = ((s[1] & 0x0F) << 8 | s[2]) + kHeader;
  if (declared > length || declared < minimum || (s[1] & 0x80)) return CDCA_SIM_MALFORMED;
  if (s[kHeader] != CDCA_SIM_FORMAT) return CDCA_SIM_MALFORMED;
  if (CdcaSim_crc32(s, declared - kCrcSize) != get32(s + declared - kCrcSize)) return CDCA_SIM_BAD_CRC;
  *total = declared;
  return CDCA_SIM_OK;
}

bool cardNumberValid(const char *text) {
  for (int i = 0; i < kCardDigits; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return text[kCardDigits] == '\0';
}

}  // namespace

extern "C" uint32_t CdcaSim_crc32(const uint8_t *bytes, int length) {
  return sdk_crc32_mpeg2(bytes, length > 0 ? static_cast<unsigned int>(length) : 0u);
}

extern "C" int CdcaSimEcm_build(const CdcaSimEcm *ecm, const uint8_t key[CDCA_SIM_KEY_SIZE], uint8_t *out, int room) {
  if (!ecm || !key || !out || room < CDCA_SIM_ECM_SIZE) return -1;
  if (ecm->tableId != CDCA_SIM_TABLE_ECM_EVEN && ecm->tableId != CDCA_SIM_TABLE_ECM_ODD) return -1;
  uint8_t words[16];
  std::memcpy(words, ecm->odd, CDCA_SIM_CW_SIZE);
  std::memcpy(words + CDCA_SIM_CW_SIZE, ecm->even, CDCA_SIM_CW_SIZE);
  uint8_t section[CDCA_SIM_ECM_SIZE];
  header(section, ecm->tableId, CDCA_SIM_ECM_SIZE);
  section[3] = CDCA_SIM_FORMAT;
  put16(section + 4, ecm->operatorId);
  put32(section + 6, ecm->productId);
  const bool ok = aesBlock(key, words, section + 10, true);
  OPENSSL_cleanse(words, sizeof words);
  if (!ok) return -1;
  put32(section + 26, CdcaSim_crc32(section, 26));
  std::memcpy(out, section, sizeof section);
  return CDCA_SIM_ECM_SIZE;
}

extern "C" int CdcaSimEcm_parse(const uint8_t *section, int length, const uint8_t key[CDCA_SIM_KEY_SIZE],
                                CdcaSimEcm *out) {
  if (!key || !out) return CDCA_SIM_BAD_ARGUMENT;
  int total = 0;
  if (const int r = frame(section, length, CDCA_SIM_ECM_SIZE, &total); r != CDCA_SIM_OK) return r;
  if (section[0] != CDCA_SIM_TABLE_ECM_EVEN && section[0] != CDCA_SIM_TABLE_ECM_ODD) return CDCA_SIM_MALFORMED;
  if (total != CDCA_SIM_ECM_SIZE) return CDCA_SIM_MALFORMED;
  uint8_t words[16];
  if (!aesBlock(key, section + 10, words, false)) return CDCA_SIM_MALFORMED;
  out->tableId = section[0];
  out->operatorId = get16(section + 4);
  out->productId = get32(section + 6);
  std::memcpy(out->odd, words, CDCA_SIM_CW_SIZE);
  std::memcpy(out->even, words + CDCA_SIM_CW_SIZE, CDCA_SIM_CW_SIZE);
  OPENSSL_cleanse(words, sizeof words);
  return CDCA_SIM_OK;
}

extern "C" int CdcaSimEmm_build(const CdcaSimEmm *emm, const uint8_t key[CDCA_SIM_KEY_SIZE], uint8_t *out, int room) {
  if (!emm || !key || !out || !cardNumberValid(emm->cardNumber)) return -1;
  uint8_t s[CDCA_SIM_EMM_MAX];
  int n = kHeader;
  s[n++] = CDCA_SIM_FORMAT;
  std::memcpy(s + n, emm->cardNumber, kCardDigits);
  n += kCardDigits;
  s[n++] = emm->command;
  switch (emm->command) {
    case CDCA_SIM_EMM_GRANT:
      put16(s + n, emm->operatorId);
      put32(s + n + 2, emm->productId);
      put16(s + n + 6, emm->beginDate);
      put16(s + n + 8, emm->endDate);
      s[n + 10] = emm->tape;
      n += 11;
      break;
    case CDCA_SIM_EMM_REVOKE:
      put16(s + n, emm->operatorId);
      put32(s + n + 2, emm->productId);
      n += 6;
      break;
    case CDCA_SIM_EMM_MAIL: {
      const size_t titleLength = strnlen(emm->title, sizeof emm->title);
      const size_t bodyLength = strnlen(emm->body, sizeof emm->body);
      if (titleLength > CDCA_SIM_MAIL_TITLE_MAX || bodyLength > CDCA_SIM_MAIL_BODY_MAX) return -1;
      put32(s + n, emm->mailId);
      s[n + 4] = emm->importance;
      n += 5;
      s[n++] = static_cast<uint8_t>(titleLength);
      std::memcpy(s + n, emm->title, titleLength);
      n += static_cast<int>(titleLength);
      s[n++] = static_cast<uint8_t>(bodyLength);
      std::memcpy(s + n, emm->body, bodyLength);
      n += static_cast<int>(bodyLength);
      break;
    }
    case CDCA_SIM_EMM_LOCK: {
      const CALockServiceInfo &l = emm->lock;
      if (l.m_ComponentNum > CDCA_SIM_LOCK_COMPONENTS_MAX) return -1;
      put32(s + n, l.frequency);
      put32(s + n + 4, l.m_symbol_rate);
      s[n + 8] = l.m_Modulation;
      put16(s + n + 9, l.m_wPcrPid);
      s[n + 11] = l.m_ComponentNum;
      n += 12;
      for (int i = 0; i < l.m_ComponentNum; ++i) {
        put16(s + n, l.components[i].componentPid);
        put16(s + n + 2, l.components[i].ecmPid);
        s[n + 4] = l.components[i].streamType;
        n += 5;
      }
      break;
    }
    case CDCA_SIM_EMM_UNLOCK:
      break;
    case CDCA_SIM_EMM_OSD: {
      const size_t textLength = strnlen(emm->osdText, sizeof emm->osdText);
      if (textLength > CDCA_SIM_OSD_TEXT_MAX) return -1;
      s[n++] = emm->osdStyle;
      s[n++] = static_cast<uint8_t>(textLength);
      std::memcpy(s + n, emm->osdText, textLength);
      n += static_cast<int>(textLength);
      break;
    }
    case CDCA_SIM_EMM_FINGER:
      put32(s + n, emm->cardId);
      n += 4;
      break;
    default:
      return -1;
  }
  const int total = n + kTagSize + kCrcSize;
  if (room < total) return -1;
  header(s, CDCA_SIM_TABLE_EMM, total);
  if (!tag(key, s, n, s + n)) return -1;
  n += kTagSize;
  put32(s + n, CdcaSim_crc32(s, n));
  std::memcpy(out, s, static_cast<size_t>(total));
  return total;
}

extern "C" int CdcaSimEmm_parse(const uint8_t *section, int length, const uint8_t key[CDCA_SIM_KEY_SIZE],
                                CdcaSimEmm *out) {
  if (!key || !out) return CDCA_SIM_BAD_ARGUMENT;
  constexpr int kCommandAt = kHeader + 1 + kCardDigits;
  int total = 0;
  if (const int r = frame(section, length, kCommandAt + 1 + kTagSize + kCrcSize, &total); r != CDCA_SIM_OK)
    return r;
  if (section[0] != CDCA_SIM_TABLE_EMM) return CDCA_SIM_MALFORMED;
  const int end = total - kTagSize - kCrcSize;  // where the tag begins
  CdcaSimEmm e{};
  std::memcpy(e.cardNumber, section + kHeader + 1, kCardDigits);
  if (!cardNumberValid(e.cardNumber)) return CDCA_SIM_MALFORMED;
  e.command = section[kCommandAt];
  int n = kCommandAt + 1;
  const uint8_t *s = section;
  switch (e.command) {
    case CDCA_SIM_EMM_GRANT:
      if (end - n != 11) return CDCA_SIM_MALFORMED;
      e.operatorId = get16(s + n);
      e.productId = get32(s + n + 2);
      e.beginDate = get16(s + n + 6);
      e.endDate = get16(s + n + 8);
      e.tape = s[n + 10];
      break;
    case CDCA_SIM_EMM_REVOKE:
      if (end - n != 6) return CDCA_SIM_MALFORMED;
      e.operatorId = get16(s + n);
      e.productId = get32(s + n + 2);
      break;
    case CDCA_SIM_EMM_MAIL: {
      if (end - n < 6) return CDCA_SIM_MALFORMED;
      e.mailId = get32(s + n);
      e.importance = s[n + 4];
      n += 5;
      const int titleLength = s[n++];
      if (titleLength > CDCA_SIM_MAIL_TITLE_MAX || end - n < titleLength + 1) return CDCA_SIM_MALFORMED;
      std::memcpy(e.title, s + n, static_cast<size_t>(titleLength));
      n += titleLength;
      const int bodyLength = s[n++];
      if (bodyLength > CDCA_SIM_MAIL_BODY_MAX || end - n != bodyLength) return CDCA_SIM_MALFORMED;
      std::memcpy(e.body, s + n, static_cast<size_t>(bodyLength));
      break;
    }
    case CDCA_SIM_EMM_LOCK: {
      if (end - n < 12) return CDCA_SIM_MALFORMED;
      const int count = s[n + 11];
      if (count > CDCA_SIM_LOCK_COMPONENTS_MAX || end - n != 12 + 5 * count) return CDCA_SIM_MALFORMED;
      e.lock.frequency = get32(s + n);
      e.lock.m_symbol_rate = get32(s + n + 4);
      e.lock.m_Modulation = s[n + 8];
      e.lock.m_wPcrPid = get16(s + n + 9);
      e.lock.m_ComponentNum = static_cast<uint8_t>(count);
      n += 12;
      for (int i = 0; i < count; ++i, n += 5) {
        e.lock.components[i].componentPid = get16(s + n);
        e.lock.components[i].ecmPid = get16(s + n + 2);
        e.lock.components[i].streamType = s[n + 4];
      }
      break;
    }
    case CDCA_SIM_EMM_UNLOCK:
      if (end != n) return CDCA_SIM_MALFORMED;
      break;
    case CDCA_SIM_EMM_OSD: {
      if (end - n < 2) return CDCA_SIM_MALFORMED;
      e.osdStyle = s[n];
      const int textLength = s[n + 1];
      n += 2;
      if (textLength > CDCA_SIM_OSD_TEXT_MAX || end - n != textLength) return CDCA_SIM_MALFORMED;
      std::memcpy(e.osdText, s + n, static_cast<size_t>(textLength));
      break;
    }
    case CDCA_SIM_EMM_FINGER:
      if (end - n != 4) return CDCA_SIM_MALFORMED;
      e.cardId = get32(s + n);
      break;
    default:
      return CDCA_SIM_MALFORMED;
  }
  uint8_t expected[kTagSize];
  if (!tag(key, s, end, expected) || CRYPTO_memcmp(expected, s + end, kTagSize) != 0) return CDCA_SIM_BAD_TAG;
  *out = e;
  return CDCA_SIM_OK;
}
