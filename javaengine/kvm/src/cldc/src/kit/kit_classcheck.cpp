// The suite check. A suite's class is read with a bounded reader (every length is checked
// against what is left) and refused when:
//   - it would define a class of a package of the platform (java/, javax/, com/sun/);
//   - its pool holds a method handle, a method type, a dynamic constant or invokedynamic
//     (a newer compiler's string concatenation and lambdas: suites are compiled for release 8);
//   - it names a platform class outside the API list (kit_api_list.txt), or a member of a
//     listed class that the list does not allow (reflection, class loaders, processes, files).
// The class library's own classes (com/sun/..., javax/microedition/...) are reached by name;
// whether they exist is the loader's concern.

#include "kit_classcheck.h"

#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

extern "C" const uint8_t kvm_api_list[];
extern "C" const int32_t kvm_api_list_length;

namespace kit::classcheck {
namespace {

// The API list (kit_api_list.txt, built in): for each listed class, empty when every member
// may be used, else the names that may.
using ApiList = std::unordered_map<std::string, std::unordered_set<std::string>>;

const ApiList &apiList() {
  static const ApiList list = [] {
    ApiList out;
    const std::string text(reinterpret_cast<const char *>(kvm_api_list), static_cast<size_t>(kvm_api_list_length));
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(pos, end - pos);
      pos = end + 1;
      if (line.empty() || line[0] == '#') continue;
      size_t at = line.find(' ');
      auto &members = out[line.substr(0, at)];
      while (at != std::string::npos) {
        const size_t next = line.find(' ', at + 1);
        const std::string member = line.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        if (!member.empty()) members.insert(member);
        at = next;
      }
    }
    return out;
  }();
  return list;
}

constexpr const char *kPlatformPackages[] = {"java/", "javax/", "com/sun/"};
// Packages of the class library that a suite may name.
constexpr const char *kLibraryPackages[] = {"javax/microedition/", "com/sun/midp/", "com/sun/cldc/io/"};

bool startsWith(std::string_view text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

bool platformName(std::string_view name) {
  for (const char *p : kPlatformPackages)
    if (startsWith(name, p)) return true;
  return false;
}

// The listed class's members, or null when the class is not listed.
const std::unordered_set<std::string> *apiClass(std::string_view name) {
  const auto found = apiList().find(std::string(name));
  return found == apiList().end() ? nullptr : &found->second;
}

// The class a class-constant names: arrays are reduced to their element class (empty for
// primitive arrays).
std::string_view elementClass(std::string_view name) {
  size_t i = 0;
  while (i < name.size() && name[i] == '[') ++i;
  if (i == 0) return name;
  if (i < name.size() && name[i] == 'L' && name.back() == ';') return name.substr(i + 1, name.size() - i - 2);
  return {};
}

bool classAllowed(std::string_view name, std::string *reason) {
  name = elementClass(name);
  if (name.empty() || !platformName(name)) return true;
  for (const char *p : kLibraryPackages)
    if (startsWith(name, p)) return true;
  if (apiClass(name)) return true;
  *reason = "names " + std::string(name);
  return false;
}

bool memberAllowed(std::string_view cls, std::string_view member, std::string *reason) {
  const auto *members = apiClass(cls);
  if (!members || members->empty() || members->count(std::string(member))) return true;
  *reason = "uses " + std::string(cls) + "." + std::string(member);
  return false;
}

class Reader {
 public:
  Reader(const uint8_t *bytes, size_t length) : bytes_(bytes), length_(length) {}
  bool u1(uint32_t *out) { return take(1, out); }
  bool u2(uint32_t *out) { return take(2, out); }
  bool u4(uint32_t *out) { return take(4, out); }
  bool skip(size_t count) {
    if (count > length_ - pos_) return false;
    pos_ += count;
    return true;
  }
  size_t pos() const { return pos_; }
  bool text(size_t count, std::string_view *out) {
    if (count > length_ - pos_) return false;
    *out = std::string_view(reinterpret_cast<const char *>(bytes_ + pos_), count);
    pos_ += count;
    return true;
  }

 private:
  bool take(size_t count, uint32_t *out) {
    if (count > length_ - pos_) return false;
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i) value = value << 8 | bytes_[pos_ + i];
    pos_ += count;
    *out = value;
    return true;
  }
  const uint8_t *bytes_;
  size_t length_;
  size_t pos_ = 0;
};

struct Entry {
  size_t offset = 0;  // of the tag
  uint32_t tag = 0;
  uint32_t a = 0;
  uint32_t b = 0;
  std::string_view text;
};

// Reads the pool into `pool` (index 0 unused); the offset just past it in *end.
bool readPool(Reader &in, uint32_t count, std::vector<Entry> &pool, std::string *reason) {
  pool.assign(count, Entry{});
  for (uint32_t i = 1; i < count; ++i) {
    Entry &e = pool[i];
    uint32_t len = 0;
    e.offset = in.pos();
    if (!in.u1(&e.tag)) {
      *reason = "truncated constant pool";
      return false;
    }
    bool ok = true;
    switch (e.tag) {
      case 1: ok = in.u2(&len) && in.text(len, &e.text); break;               // Utf8
      case 3: case 4: ok = in.skip(4); break;                                  // Integer, Float
      case 5: case 6: ok = in.skip(8); ++i; break;                             // Long, Double: two slots
      case 7: case 8: ok = in.u2(&e.a); break;                                 // Class, String
      case 9: case 10: case 11: case 12: ok = in.u2(&e.a) && in.u2(&e.b); break;  // refs, NameAndType
      case 15: case 16: case 17: case 18:
        *reason = "uses method handles or invokedynamic";
        return false;
      default:
        *reason = "bad constant-pool tag " + std::to_string(e.tag);
        return false;
    }
    if (!ok) {
      *reason = "truncated constant pool";
      return false;
    }
  }
  return true;
}

}  // namespace

bool suiteClassAllowed(const std::string &internalName, const uint8_t *bytes, size_t length, std::string *reason) {
  if (platformName(internalName)) {
    *reason = "a suite defines only its own packages";
    return false;
  }
  if (!bytes) {
    *reason = "no bytes";
    return false;
  }
  Reader in(bytes, length);
  uint32_t magic = 0, minor = 0, major = 0, count = 0;
  if (!in.u4(&magic) || magic != 0xCAFEBABE || !in.u2(&minor) || !in.u2(&major) || !in.u2(&count) || count == 0) {
    *reason = "not a class file";
    return false;
  }
  std::vector<Entry> pool;
  if (!readPool(in, count, pool, reason)) return false;
  auto utf8 = [&](uint32_t index, std::string_view *out) {
    if (index == 0 || index >= count || pool[index].tag != 1) return false;
    *out = pool[index].text;
    return true;
  };
  auto className = [&](uint32_t index, std::string_view *out) {
    return index > 0 && index < count && pool[index].tag == 7 && utf8(pool[index].a, out);
  };
  for (uint32_t i = 1; i < count; ++i) {
    const Entry &e = pool[i];
    std::string_view cls, member;
    if (e.tag == 7) {
      if (!utf8(e.a, &cls)) {
        *reason = "constant-pool index out of range";
        return false;
      }
      if (!classAllowed(cls, reason)) return false;
    } else if (e.tag == 8) {
      if (!utf8(e.a, &cls)) {
        *reason = "constant-pool index out of range";
        return false;
      }
    } else if (e.tag >= 9 && e.tag <= 11) {
      const bool nt = e.b > 0 && e.b < count && pool[e.b].tag == 12;
      if (!className(e.a, &cls) || !nt || !utf8(pool[e.b].a, &member)) {
        *reason = "constant-pool index out of range";
        return false;
      }
      if (!memberAllowed(elementClass(cls), member, reason)) return false;
    } else if (e.tag == 12) {
      if (!utf8(e.a, &member) || !utf8(e.b, &cls)) {
        *reason = "constant-pool index out of range";
        return false;
      }
    }
  }
  return true;
}

namespace {

// The constant pool of a class that may grow by two entries; false when it cannot be read.
bool poolForRewrite(const std::string &bytes, uint32_t *count, std::vector<Entry> *pool, size_t *poolEnd) {
  Reader in(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
  uint32_t magic = 0, version = 0;
  std::string reason;
  if (!in.u4(&magic) || !in.u4(&version) || !in.u2(count) || *count == 0 || *count > 0xFFFD ||
      !readPool(in, *count, *pool, &reason))
    return false;
  *poolEnd = in.pos();
  return true;
}

}  // namespace

std::string bindSystemMembers(const std::string &bytes) {
  uint32_t count = 0;
  std::vector<Entry> pool;
  size_t poolEnd = 0;
  if (!poolForRewrite(bytes, &count, &pool, &poolEnd)) return bytes;
  auto utf8 = [&](uint32_t index) {
    return index > 0 && index < count && pool[index].tag == 1 ? pool[index].text : std::string_view();
  };
  std::string out = bytes;
  bool changed = false;
  for (uint32_t i = 1; i < count; ++i) {
    const Entry &e = pool[i];
    if (e.tag != 10 || e.a >= count || pool[e.a].tag != 7 || utf8(pool[e.a].a) != "java/lang/System") continue;
    if (e.b >= count || pool[e.b].tag != 12) continue;
    const std::string_view name = utf8(pool[e.b].a), type = utf8(pool[e.b].b);
    if (!((name == "getProperty" && type == "(Ljava/lang/String;)Ljava/lang/String;") ||
          (name == "currentTimeMillis" && type == "()J")))
      continue;
    // The reference's class becomes the appended class entry (index count + 1).
    const uint32_t classIndex = count + 1;
    out[e.offset + 1] = static_cast<char>(classIndex >> 8);
    out[e.offset + 2] = static_cast<char>(classIndex & 0xFF);
    changed = true;
  }
  if (!changed) return bytes;
  const std::string name = kKitSystemClass;
  std::string appended;
  appended += '\x01';
  appended += static_cast<char>(name.size() >> 8);
  appended += static_cast<char>(name.size() & 0xFF);
  appended += name;
  appended += '\x07';
  appended += static_cast<char>(count >> 8);  // the Utf8 entry just appended
  appended += static_cast<char>(count & 0xFF);
  out.insert(poolEnd, appended);
  const uint32_t newCount = count + 2;
  out[8] = static_cast<char>(newCount >> 8);
  out[9] = static_cast<char>(newCount & 0xFF);
  return out;
}

std::string renameTextClasses(const std::string &bytes) {
  uint32_t count = 0;
  std::vector<Entry> pool;
  size_t poolEnd = 0;
  if (!poolForRewrite(bytes, &count, &pool, &poolEnd)) return bytes;
  static constexpr std::pair<std::string_view, std::string_view> kRenames[] = {
      {"java/io/InputStreamReader", kTextReaderClass},
      {"java/io/OutputStreamWriter", kTextWriterClass},
  };
  std::string out = bytes;
  std::string appended;
  uint32_t next = count;
  for (const auto &[from, to] : kRenames) {
    bool used = false;
    for (uint32_t i = 1; i < count; ++i) {
      const Entry &e = pool[i];
      if (e.tag != 7 || e.a == 0 || e.a >= count || pool[e.a].tag != 1 || pool[e.a].text != from) continue;
      out[e.offset + 1] = static_cast<char>(next >> 8);
      out[e.offset + 2] = static_cast<char>(next & 0xFF);
      used = true;
    }
    if (!used) continue;
    appended += '\x01';
    appended += static_cast<char>(to.size() >> 8);
    appended += static_cast<char>(to.size() & 0xFF);
    appended += to;
    ++next;
  }
  if (appended.empty()) return bytes;
  out.insert(poolEnd, appended);
  out[8] = static_cast<char>(next >> 8);
  out[9] = static_cast<char>(next & 0xFF);
  return out;
}

}  // namespace kit::classcheck
