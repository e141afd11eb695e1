// The box's cookie file: a sequence of host records, little-endian, no header. A string is
// a 32-bit byte length and that many bytes of UTF-16LE.
#include "web_network.h"

#include "mc_file.h"

#include <glib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace webnet {
namespace {

// Four empty strings, the expiry and three flags: the least a cookie takes in the file.
constexpr size_t kMinCookieBytes = 4 * 4 + 8 + 3 * 4;

// A cursor over the file's bytes. It keeps a reference, so the string must outlive it. Each read
// checks left() before moving pos_, so pos_ never passes the end and the subtraction in left()
// cannot wrap.
class Reader {
 public:
  explicit Reader(const std::string &bytes) : data_(bytes) {}
  size_t left() const { return data_.size() - pos_; }
  bool i32(int32_t &v) {
    if (left() < 4) return false;
    uint32_t u = 0;
    // Built from the highest byte down, so the result doesn't depend on the machine's byte order:
    // 2C 01 00 00 gives 0x012C, 300.
    for (int i = 3; i >= 0; --i) u = (u << 8) | static_cast<unsigned char>(data_[pos_ + static_cast<size_t>(i)]);
    pos_ += 4;
    v = static_cast<int32_t>(u);
    return true;
  }
  bool f64(double &v) {
    if (left() < 8) return false;
    uint64_t u = 0;
    for (int i = 7; i >= 0; --i) u = (u << 8) | static_cast<unsigned char>(data_[pos_ + static_cast<size_t>(i)]);
    pos_ += 8;
    std::memcpy(&v, &u, sizeof v);
    return true;
  }
  // False when the length cannot be read or runs past the end; `refused` marks a string of
  // odd or over-long length, whose bytes are skipped.
  bool str(std::string &out, bool &refused) {
    int32_t n = 0;
    // The sign is tested before the cast, since a negative length would turn into a huge size_t.
    if (!i32(n) || n < 0 || static_cast<size_t>(n) > left()) return false;
    const size_t len = static_cast<size_t>(n);
    if (len > static_cast<size_t>(kMaxStringBytes) || len % 2 != 0) {
      refused = true;
      // Stepping over the bytes keeps the next field aligned, so the caller can read on through
      // the rest of the record.
      pos_ += len;
      return true;
    }
    std::vector<gunichar2> units(len / 2);
    for (size_t i = 0; i < units.size(); ++i)
      units[i] = static_cast<gunichar2>(static_cast<unsigned char>(data_[pos_ + 2 * i]) |
                                        static_cast<unsigned char>(data_[pos_ + 2 * i + 1]) << 8);
    // Moved before the conversion, so that a string with bad surrogates also leaves the cursor at
    // the next field.
    pos_ += len;
    out.clear();
    if (units.empty()) return true;
    gchar *utf8 = g_utf16_to_utf8(units.data(), static_cast<glong>(units.size()), nullptr, nullptr, nullptr);
    if (!utf8) {
      refused = true;  // unpaired surrogates
      return true;
    }
    out = utf8;
    g_free(utf8);
    return true;
  }

 private:
  const std::string &data_;
  size_t pos_ = 0;
};

void putI32(std::string &out, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out += static_cast<char>((u >> (8 * i)) & 0xff);
}

void putF64(std::string &out, double v) {
  uint64_t u = 0;
  std::memcpy(&u, &v, sizeof u);
  for (int i = 0; i < 8; ++i) out += static_cast<char>((u >> (8 * i)) & 0xff);
}

// Writes the length in bytes, then the units low byte first: "abc" becomes 06 00 00 00 61 00 62 00
// 63 00. Text that is not valid UTF-8 is written as an empty string.
void putStr(std::string &out, const std::string &utf8) {
  glong n = 0;
  gunichar2 *units = utf8.empty() ? nullptr
                                  : g_utf8_to_utf16(utf8.c_str(), static_cast<glong>(utf8.size()), nullptr, &n, nullptr);
  if (!units) n = 0;
  // A string the reader would refuse is cut to what it takes.
  n = std::min<glong>(n, kMaxStringBytes / 2);
  putI32(out, static_cast<int32_t>(n * 2));
  for (glong i = 0; i < n; ++i) {
    out += static_cast<char>(units[i] & 0xff);
    out += static_cast<char>(units[i] >> 8);
  }
  g_free(units);
}

}  // namespace

std::vector<HostCookies> decodeCookieFile(const std::string &bytes) {
  std::vector<HostCookies> hosts;
  Reader in(bytes);
  for (;;) {
    HostCookies record;
    // Shared by the host and all cookies of one record; str() only ever sets it, so one refused
    // string marks the whole record.
    bool refused = false;
    // A refused host also leaves record.host empty, so the flag tells it from the end mark; its
    // cookies must still be read to reach the next record.
    if (!in.str(record.host, refused) || (record.host.empty() && !refused)) break;
    int32_t count = 0;
    // Dividing avoids an overflow that count times size could bring: with 100 bytes left, 100 / 36
    // allows at most 2 cookies.
    if (!in.i32(count) || count < 0 || static_cast<size_t>(count) > in.left() / kMinCookieBytes) break;
    bool complete = true;
    for (int32_t i = 0; i < count && complete; ++i) {
      StoredCookie c;
      int32_t httpOnly = 0, secure = 0, session = 0;
      // The chain stops at the first failed read. The partly filled cookie is still pushed, but
      // the record is then discarded below.
      complete = in.str(c.name, refused) && in.str(c.value, refused) && in.str(c.domain, refused) &&
                 in.str(c.path, refused) && in.f64(c.expires) && in.i32(httpOnly) && in.i32(secure) &&
                 in.i32(session);
      // Only the exact value 1 counts as set; a stored 2 reads as false.
      c.httpOnly = httpOnly == 1;
      c.secure = secure == 1;
      c.session = session == 1;
      record.cookies.push_back(std::move(c));
    }
    if (!complete) break;
    if (!refused) hosts.push_back(std::move(record));
  }
  return hosts;
}

std::string encodeCookieFile(const std::vector<HostCookies> &hosts) {
  std::string out;
  for (const HostCookies &h : hosts) {
    // An empty host would be read back as the end of the file and hide every record after it.
    if (h.host.empty() || h.cookies.empty()) continue;
    putStr(out, h.host);
    putI32(out, static_cast<int32_t>(h.cookies.size()));
    for (const StoredCookie &c : h.cookies) {
      putStr(out, c.name);
      putStr(out, c.value);
      putStr(out, c.domain);
      putStr(out, c.path);
      putF64(out, c.expires);
      putI32(out, c.httpOnly ? 1 : 0);
      putI32(out, c.secure ? 1 : 0);
      putI32(out, c.session ? 1 : 0);
    }
  }
  return out;
}

bool readCookieFile(const char *path, std::vector<HostCookies> &out) {
  // Cleared first, so a failure never leaves the caller with earlier records.
  out.clear();
  if (!path || !*path) return false;
  FILE *f = McFile_fopen(path, "rb");
  if (!f) return false;
  std::string bytes;
  char buffer[8192];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  std::fclose(f);
  out = decodeCookieFile(bytes);
  return true;
}

bool writeCookieFile(const char *path, const std::vector<HostCookies> &hosts) {
  if (!path || !*path) return false;
  char host[4096];
  if (McFileSys_mapPath(path, host, sizeof host) != 1) return false;
  const std::string target = host;
  // Beside the target, so the rename stays within one directory and the old file remains whole
  // until it is replaced.
  const std::string temporary = target + ".part";
  FILE *f = std::fopen(temporary.c_str(), "wb");
  if (!f) return false;
  const std::string bytes = encodeCookieFile(hosts);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closing flushes buffered bytes, so a full disk may show only here; it is a separate statement
  // so that the file is closed even after a short write.
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed || std::rename(temporary.c_str(), target.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace webnet
