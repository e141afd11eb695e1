// The suite check. A suite's class is read with a bounded reader (every length is checked
// against what is left) and refused when:
//   - it would define a class of a package of the platform (java/, javax/, com/sun/);
//   - its pool holds a method handle, a method type, a dynamic constant or invokedynamic
//     (a newer compiler's string concatenation and lambdas: suites are compiled for release 8);
//   - it names a platform class outside the API list, or a member of a listed class that the
//     list does not allow (reflection, class loaders, processes, files).
// The class library's own classes (com/sun/..., javax/microedition/...) are reached by name;
// whether they exist is the loader's concern.

#include "kit_classcheck.h"

#include <cstring>
#include <string_view>
#include <vector>

namespace kit::classcheck {
namespace {

// A listed class; `members` is null when every member may be used, else a space-separated
// list of the names that may.
struct ApiClass {
  const char *name;
  const char *members;
};

// The CLDC members of java.lang, java.io and java.util that the host machine serves.
constexpr ApiClass kApi[] = {
    {"java/lang/Object", nullptr},
    {"java/lang/String", nullptr},
    {"java/lang/StringBuffer", nullptr},
    {"java/lang/StringBuilder", nullptr},  // string concatenation of modern compilers
    {"java/lang/Math", nullptr},
    {"java/lang/Integer", nullptr},
    {"java/lang/Long", nullptr},
    {"java/lang/Short", nullptr},
    {"java/lang/Byte", nullptr},
    {"java/lang/Character", nullptr},
    {"java/lang/Boolean", nullptr},
    {"java/lang/Float", nullptr},
    {"java/lang/Double", nullptr},
    {"java/lang/Number", nullptr},
    {"java/lang/Thread", "<init> start run sleep yield currentThread getName setPriority getPriority isAlive join "
                         "interrupt activeCount toString"},
    {"java/lang/Runnable", nullptr},
    {"java/lang/Runtime", "getRuntime freeMemory totalMemory gc"},
    {"java/lang/System", "currentTimeMillis arraycopy identityHashCode getProperty gc out err"},
    {"java/lang/Class", "getName isInstance isArray isInterface isAssignableFrom getResourceAsStream toString "
                        "getSuperclass desiredAssertionStatus"},
    {"java/lang/Throwable", nullptr},
    {"java/lang/Exception", nullptr},
    {"java/lang/RuntimeException", nullptr},
    {"java/lang/Error", nullptr},
    {"java/lang/ArithmeticException", nullptr},
    {"java/lang/ArrayIndexOutOfBoundsException", nullptr},
    {"java/lang/ArrayStoreException", nullptr},
    {"java/lang/ClassCastException", nullptr},
    {"java/lang/ClassNotFoundException", nullptr},
    {"java/lang/IllegalAccessException", nullptr},
    {"java/lang/IllegalArgumentException", nullptr},
    {"java/lang/IllegalMonitorStateException", nullptr},
    {"java/lang/IllegalStateException", nullptr},
    {"java/lang/IndexOutOfBoundsException", nullptr},
    {"java/lang/InstantiationException", nullptr},
    {"java/lang/InterruptedException", nullptr},
    {"java/lang/NegativeArraySizeException", nullptr},
    {"java/lang/NullPointerException", nullptr},
    {"java/lang/NumberFormatException", nullptr},
    {"java/lang/SecurityException", nullptr},
    {"java/lang/StringIndexOutOfBoundsException", nullptr},
    {"java/lang/NoClassDefFoundError", nullptr},
    {"java/lang/OutOfMemoryError", nullptr},
    {"java/lang/VirtualMachineError", nullptr},
    {"java/lang/AssertionError", nullptr},
    {"java/io/InputStream", nullptr},
    {"java/io/OutputStream", nullptr},
    {"java/io/PrintStream", nullptr},
    {"java/io/ByteArrayInputStream", nullptr},
    {"java/io/ByteArrayOutputStream", nullptr},
    {"java/io/DataInput", nullptr},
    {"java/io/DataOutput", nullptr},
    {"java/io/DataInputStream", nullptr},
    {"java/io/DataOutputStream", nullptr},
    {"java/io/Reader", nullptr},
    {"java/io/Writer", nullptr},
    {"java/io/InputStreamReader", nullptr},
    {"java/io/OutputStreamWriter", nullptr},
    {"java/io/IOException", nullptr},
    {"java/io/EOFException", nullptr},
    {"java/io/InterruptedIOException", nullptr},
    {"java/io/UnsupportedEncodingException", nullptr},
    {"java/io/UTFDataFormatException", nullptr},
    {"java/util/Vector", nullptr},
    {"java/util/Hashtable", nullptr},
    {"java/util/Enumeration", nullptr},
    {"java/util/Stack", nullptr},
    {"java/util/Random", nullptr},
    {"java/util/Date", nullptr},
    {"java/util/Calendar", nullptr},
    {"java/util/TimeZone", nullptr},
    {"java/util/Timer", nullptr},
    {"java/util/TimerTask", nullptr},
    {"java/util/NoSuchElementException", nullptr},
    {"java/util/EmptyStackException", nullptr},
};

constexpr const char *kPlatformPackages[] = {"java/", "javax/", "com/sun/"};
// Packages of the class library that a suite may name.
constexpr const char *kLibraryPackages[] = {"javax/microedition/", "com/sun/midp/", "com/sun/cldc/io/"};

bool startsWith(std::string_view text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

bool platformName(std::string_view name) {
  for (const char *p : kPlatformPackages)
    if (startsWith(name, p)) return true;
  return false;
}

const ApiClass *apiClass(std::string_view name) {
  for (const ApiClass &c : kApi)
    if (name == c.name) return &c;
  return nullptr;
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
  const ApiClass *c = apiClass(cls);
  if (!c || !c->members) return true;
  std::string_view list(c->members);
  while (!list.empty()) {
    const size_t space = list.find(' ');
    if (list.substr(0, space) == member) return true;
    if (space == std::string_view::npos) break;
    list.remove_prefix(space + 1);
  }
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

std::string bindSystemMembers(const std::string &bytes) {
  Reader in(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
  uint32_t magic = 0, version = 0, count = 0;
  std::vector<Entry> pool;
  std::string reason;
  if (!in.u4(&magic) || !in.u4(&version) || !in.u2(&count) || count == 0 || count > 0xFFFD ||
      !readPool(in, count, pool, &reason))
    return bytes;
  const size_t poolEnd = in.pos();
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

}  // namespace kit::classcheck
