// Helpers of the kit's tests: files of the build (the compiled class library and test
// programs) and a class-file reader of the tests' own, independent of the kit's check.
#ifndef KIT_TEST_SUPPORT_H
#define KIT_TEST_SUPPORT_H

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kvm_native.h"

namespace kittest {

// A native's string argument as 8-bit text (each UTF-16 unit cut to a byte); empty for null.
inline std::string stringArg(KvmCall *call, int index) {
  KvmHandle text = kvm_argObject(call, index);
  const int n = kvm_stringLength(call, text);
  if (n <= 0) return {};
  std::vector<uint16_t> units(static_cast<size_t>(n));
  kvm_getStringRegion(call, text, 0, n, units.data());
  return std::string(units.begin(), units.end());
}

inline std::string readFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct NativeMethod {
  std::string className;
  std::string name;
  std::string descriptor;
};

// The native methods a class file declares (empty when it is not a class file).
inline std::vector<NativeMethod> nativeMethodsOf(const std::string &bytes) {
  std::vector<NativeMethod> out;
  size_t pos = 0;
  bool ok = true;
  auto u = [&](int n) -> uint32_t {
    uint32_t v = 0;
    if (pos + n > bytes.size()) {
      ok = false;
      return 0;
    }
    for (int i = 0; i < n; ++i) v = v << 8 | static_cast<uint8_t>(bytes[pos++]);
    return v;
  };
  if (u(4) != 0xCAFEBABE) return out;
  u(4);
  const uint32_t count = u(2);
  std::vector<std::string> utf(count);
  std::vector<uint32_t> classIndex(count);
  for (uint32_t i = 1; ok && i < count; ++i) {
    const uint32_t tag = u(1);
    if (tag == 1) {
      const uint32_t n = u(2);
      if (pos + n > bytes.size()) return {};
      utf[i] = bytes.substr(pos, n);
      pos += n;
    } else if (tag == 7 || tag == 8 || tag == 16 || tag == 19 || tag == 20) {
      classIndex[i] = u(2);
    } else if (tag == 15) {
      u(3);
    } else if (tag == 3 || tag == 4 || (tag >= 9 && tag <= 12) || tag == 17 || tag == 18) {
      u(4);
    } else if (tag == 5 || tag == 6) {
      u(8);
      ++i;
    } else {
      return {};
    }
  }
  u(2);
  const uint32_t self = u(2);
  const std::string className = self < count && classIndex[self] < count ? utf[classIndex[self]] : "";
  u(2);
  const uint32_t interfaces = u(2);
  for (uint32_t i = 0; i < interfaces; ++i) u(2);
  auto skipAttributes = [&] {
    const uint32_t n = u(2);
    for (uint32_t i = 0; ok && i < n; ++i) {
      u(2);
      pos += u(4);
    }
  };
  const uint32_t fields = u(2);
  for (uint32_t i = 0; ok && i < fields; ++i) {
    u(6);
    skipAttributes();
  }
  const uint32_t methods = u(2);
  for (uint32_t i = 0; ok && i < methods; ++i) {
    const uint32_t flags = u(2), name = u(2), descriptor = u(2);
    if ((flags & 0x0100) && name < count && descriptor < count) out.push_back({className, utf[name], utf[descriptor]});
    skipAttributes();
  }
  return ok ? out : std::vector<NativeMethod>{};
}

// Natives whose rows the MIDP layer keeps (its lcdui classes, the port's event handler, the
// SSL algorithms, the connections, the media players and the system labels of Main).
inline bool isMidpLayerNative(const std::string &className, const std::string &name) {
  return className.rfind("javax/microedition/lcdui/", 0) == 0 || className.rfind("com/sun/midp/lcdui/", 0) == 0 ||
         className.rfind("com/sun/midp/ssl/", 0) == 0 || className.rfind("com/sun/cldc/i18n/", 0) == 0 ||
         className.rfind("com/sun/midp/io/j2me/", 0) == 0 || className.rfind("com/sun/mmedia/", 0) == 0 ||
         className.rfind("javax/microedition/media/", 0) == 0 ||
         className == "com/sun/midp/io/NetworkConnectionBase" ||
         (className == "com/sun/midp/main/Main" && name == "initSystemLabels");
}

}  // namespace kittest

#endif
