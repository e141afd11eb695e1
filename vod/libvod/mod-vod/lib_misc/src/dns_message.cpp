// The DNS message reader and writer shared by the host-name lookup and the resolver engine.
#include "dns_message.h"

#include <strings.h>

#include <algorithm>

namespace uvodns {
namespace {

constexpr int kMaxJumps = 16;
constexpr size_t kMaxLabel = 63;
constexpr size_t kHeader = 12;
constexpr uint16_t kTypeA = 1, kTypeCname = 5, kClassIn = 1;

// Reads within [0, length): every read says whether it fitted.
class Reader {
 public:
  Reader(const uint8_t *bytes, size_t length) : bytes_(bytes), length_(std::min(length, kMaxMessage)) {}
  size_t length() const { return length_; }
  bool u8(size_t at, uint8_t &v) const {
    if (at >= length_) return false;
    v = bytes_[at];
    return true;
  }
  bool u16(size_t at, uint16_t &v) const {
    if (at + 2 > length_) return false;
    v = static_cast<uint16_t>(bytes_[at] << 8 | bytes_[at + 1]);
    return true;
  }
  // The name at `at` (labels joined by dots) and the offset just past it where it sits.
  bool name(size_t at, std::string &out, size_t &next) const {
    out.clear();
    bool jumped = false;
    int jumps = 0;
    size_t pos = at;
    for (;;) {
      uint8_t len;
      if (!u8(pos, len)) return false;
      if ((len & 0xc0) == 0xc0) {
        uint8_t low;
        if (!u8(pos + 1, low)) return false;
        size_t target = static_cast<size_t>(len & 0x3f) << 8 | low;
        if (target >= pos || ++jumps > kMaxJumps) return false;  // only backwards, and few
        if (!jumped) next = pos + 2;
        jumped = true;
        pos = target;
        continue;
      }
      if (len & 0xc0) return false;  // the reserved label kinds
      if (len == 0) {
        if (!jumped) next = pos + 1;
        return true;
      }
      if (len > kMaxLabel || pos + 1 + len > length_) return false;
      if (out.size() + (out.empty() ? 0 : 1) + len > kMaxName) return false;
      if (!out.empty()) out += '.';
      out.append(reinterpret_cast<const char *>(bytes_ + pos + 1), len);
      pos += 1 + len;
    }
  }

 private:
  const uint8_t *bytes_;
  size_t length_;
};

bool sameName(const std::string &a, const std::string &b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

}  // namespace

std::vector<uint8_t> buildQuery(uint16_t id, const std::string &host) {
  std::string name = host;
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty() || name.size() > kMaxName) return {};
  std::vector<uint8_t> q = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  size_t start = 0;
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    size_t len = dot - start;
    if (len == 0 || len > kMaxLabel) return {};
    q.push_back(static_cast<uint8_t>(len));
    q.insert(q.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(dot));
    start = dot + 1;
  }
  q.insert(q.end(), {0, 0, kTypeA, 0, kClassIn});
  return q;
}

Answer parseAnswer(const uint8_t *bytes, size_t length, uint16_t id, const std::string &host) {
  Answer answer;
  Reader r(bytes, length);
  uint16_t gotId, flags, qd, an;
  if (!r.u16(0, gotId) || !r.u16(2, flags) || !r.u16(4, qd) || !r.u16(6, an) || r.length() < kHeader) return answer;
  std::string question = host;
  if (!question.empty() && question.back() == '.') question.pop_back();
  if (gotId != id || !(flags & 0x8000) || qd != 1) {
    answer.status = AnswerStatus::kNotOurs;
    return answer;
  }
  std::string qname;
  size_t at = kHeader;
  uint16_t qtype, qclass;
  if (!r.name(at, qname, at) || !r.u16(at, qtype) || !r.u16(at + 2, qclass)) return answer;
  if (!sameName(qname, question) || qtype != kTypeA || qclass != kClassIn) {
    answer.status = AnswerStatus::kNotOurs;
    return answer;
  }
  at += 4;
  if (flags & 0x000f) {
    answer.status = AnswerStatus::kFailed;
    return answer;
  }
  for (uint16_t i = 0; i < an; ++i) {
    std::string owner;
    uint16_t type, klass, rdlength;
    if (!r.name(at, owner, at) || !r.u16(at, type) || !r.u16(at + 2, klass) || !r.u16(at + 8, rdlength)) return answer;
    size_t data = at + 10;
    if (data + rdlength > r.length()) return answer;
    bool ours = sameName(owner, qname) ||
                std::any_of(answer.aliases.begin(), answer.aliases.end(), [&](const std::string &a) { return sameName(a, owner); });
    if (type == kTypeA && klass == kClassIn && rdlength == 4) {
      uint32_t address = static_cast<uint32_t>(bytes[data]) << 24 | static_cast<uint32_t>(bytes[data + 1]) << 16 |
                         static_cast<uint32_t>(bytes[data + 2]) << 8 | bytes[data + 3];
      if (ours && address != 0 && address != 0xffffffffu) {
        answer.status = AnswerStatus::kAddress;
        answer.address = address;
        return answer;
      }
      answer.otherAddresses.push_back(address);
    } else if (type == kTypeCname && ours) {
      std::string alias;
      size_t ignored;
      if (!r.name(data, alias, ignored)) return answer;
      answer.aliases.push_back(alias);
    }
    at = data + rdlength;
  }
  answer.status = AnswerStatus::kNoAddress;
  return answer;
}

size_t messageLength(const uint8_t *bytes, size_t length) {
  Reader r(bytes, length);
  uint16_t counts[4];
  for (int i = 0; i < 4; ++i)
    if (!r.u16(4 + 2 * static_cast<size_t>(i), counts[i])) return 0;
  size_t at = kHeader;
  std::string ignored;
  for (uint16_t i = 0; i < counts[0]; ++i) {
    if (!r.name(at, ignored, at) || at + 4 > r.length()) return 0;
    at += 4;
  }
  const uint32_t records = uint32_t{counts[1]} + counts[2] + counts[3];
  for (uint32_t i = 0; i < records; ++i) {
    uint16_t rdlength;
    if (!r.name(at, ignored, at) || !r.u16(at + 8, rdlength) || at + 10 + rdlength > r.length()) return 0;
    at += 10 + rdlength;
  }
  return at;
}

}  // namespace uvodns
