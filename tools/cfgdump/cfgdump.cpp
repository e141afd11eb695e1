// cfgdump: prints what every configuration item and field getter gives for a dvb-conf.xml.
//
//   cfgdump [FILE]      without FILE: the built-in defaults
//
// One line per answer, in id order:
//   <id> <value>                 a value item (signed 32-bit) or a text ("..." or none)
//   <id> <a,b,c>                 a list or buffer item ("-" when empty)
//   <id>[<i>] <value>            entry i of an indexed item, for every i below its count
//   <id>[<i>] {<fid>:<v> ...}    a record handed out by address, read with its field getter
// A password field prints as "set" or "empty". Exit status 1 when the file cannot be read or
// is refused.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "configure.h"

namespace {

ConfigureApi gApi{};

int32_t word(int32_t id, int32_t in = 0) {
  int32_t w = in;
  Configure_getValue(&gApi, id, &w);
  return w;
}
intptr_t pointer(int32_t id, intptr_t in = 0) {
  intptr_t w = in;
  Configure_getValue(&gApi, id, &w);
  return w;
}
std::string quoted(const char *text) { return text ? "\"" + std::string(text) + "\"" : "none"; }

// Comma-separated; "-" for an empty list.
template <typename T>
std::string joined(const T *values, int count) {
  if (count <= 0) return "-";
  std::string out;
  for (int i = 0; i < count; ++i) out += (i ? "," : "") + std::to_string(values[i]);
  return out;
}

// A record through its field getter: {fid:value ...} for the getter's ids.
template <typename R>
std::string fields(int (*getter)(const R *, int32_t, uint32_t *), const void *record, int32_t first, int32_t last) {
  if (!record) return "0";
  std::string out = "{";
  for (int32_t id = first; id <= last; ++id) {
    uint32_t v = 0;
    getter(static_cast<const R *>(record), id, &v);
    out += (id > first ? " " : "") + std::to_string(id) + ":" + std::to_string(v);
  }
  return out + "}";
}

void line(int id, const std::string &value) { std::printf("%d %s\n", id, value.c_str()); }
void entry(int id, int index, const std::string &value) { std::printf("%d[%d] %s\n", id, index, value.c_str()); }

// Items whose answer is not a single value or text.
bool special(int id) {
  switch (id) {
    case 14: {
      uint8_t keys[8] = {};
      Configure_getValue(&gApi, 14, keys);
      line(id, joined(keys, 8));
      return true;
    }
    case 15:
      for (int i = 0; i < word(111); ++i) entry(id, i, std::to_string(word(15, i) & 0xFFFF));
      return true;
    case 25:
    case 36: {
      uint16_t ids[256] = {256};
      Configure_getValue(&gApi, id, ids);
      line(id, joined(ids + 1, ids[0]));
      return true;
    }
    case 35:
      for (int i = 0; i < word(33); ++i) entry(id, i, quoted(reinterpret_cast<const char *>(pointer(id, i))));
      return true;
    case 63: line(id, quoted(reinterpret_cast<const char *>(pointer(id)))); return true;
    case 84:
      for (int i = 0; i < word(83); ++i) entry(id, i, std::to_string(static_cast<uint32_t>(pointer(id, i))));
      return true;
    case 89:
      line(id, fields(Configure_getSearchDeliveryValue, reinterpret_cast<const void *>(pointer(id)), 337, 358));
      return true;
    case 91:
      for (int i = 0; i < word(90); ++i) {
        entry(id, i, fields(Configure_getSearchDeliveryValue, reinterpret_cast<const void *>(pointer(id, i)), 337, 358));
      }
      return true;
    case 98:
      for (int i = 0; i < word(97); ++i) {
        entry(id, i, fields(Configure_getFrequencyBandValue, reinterpret_cast<const void *>(pointer(id, i)), 360, 362));
      }
      return true;
    case 100:
      for (int i = 0; i < word(99); ++i) {
        entry(id, i, fields(Configure_getMonitorDeliveryValue, reinterpret_cast<const void *>(pointer(id, i)), 374, 381));
      }
      return true;
    case 101:
      line(id, fields(Configure_getMonitorDeliveryValue, reinterpret_cast<const void *>(pointer(id)), 374, 381));
      return true;
    case 103:
    case 104: {
      const ApplicationSetConfig *a = gApi.data->applicationSet;
      for (int i = 0; i < a->irKeyCount; ++i) {
        const int32_t code = a->irKeys[i]->keyCode;
        entry(id, code, id == 103 ? quoted(reinterpret_cast<const char *>(pointer(id, code))) : std::to_string(word(id, code)));
      }
      return true;
    }
    case 106:
    case 108: {
      std::vector<int32_t> keys(static_cast<size_t>(word(id - 1)) + 1);
      Configure_getValue(&gApi, id, keys.data());
      line(id, joined(keys.data(), word(id - 1)));
      return true;
    }
    case 110:
      for (int i = 0; i < word(109); ++i) {
        entry(id, i, fields(Configure_getEitDeliveryValue, reinterpret_cast<const void *>(pointer(id, i)), 364, 372));
      }
      return true;
    case 256: {
      const char *passwd = reinterpret_cast<const char *>(pointer(id));
      line(id, passwd && *passwd ? "set" : "empty");
      return true;
    }
    case 258: case 259: case 260: case 261: {
      uint8_t bytes[33] = {};
      Configure_getValue(&gApi, id, bytes);
      line(id, joined(bytes + 1, bytes[0]));
      return true;
    }
    case 270:
      for (int i = 0; i < word(269) && i < 128; ++i) {
        char text[256] = {static_cast<char>(i)};
        Configure_getValue(&gApi, id, text);
        entry(id, i, quoted(text));
      }
      return true;
    case 273:
    case 274: {
      int32_t two[2] = {};
      Configure_getValue(&gApi, id, two);
      line(id, joined(two, 2));
      return true;
    }
    case 335:
      for (int i = 0; i < word(334); ++i) {
        const auto *f = reinterpret_cast<const BctFrequency *>(pointer(id, i));
        entry(id, i, std::to_string(f->frequency) + "," + std::to_string(f->symbolRate) + "," + std::to_string(f->modulation));
      }
      return true;
    default: break;
  }
  // The start-up and warm-start options: 298..304 and 312..318, counts at 291..297 / 305..311.
  const bool startUp = id >= 298 && id <= 304;
  if (!startUp && !(id >= 312 && id <= 318)) return false;
  const int kind = id - (startUp ? 298 : 312);
  const int count = word(id - 7);
  for (int i = 0; i < count; ++i) {
    const void *record = reinterpret_cast<const void *>(pointer(id, i));
    switch (kind) {
      case 0: entry(id, i, fields(Configure_getEitDeliveryValue, record, 364, 372)); break;
      case 1: entry(id, i, fields(Configure_getAdStartUpValue, record, 397, 399)); break;
      case 2: entry(id, i, fields(Configure_getTimeShiftStartUpValue, record, 404, 408)); break;
      case 3: entry(id, i, fields(Configure_getBatStartUpValue, record, 383, 385)); break;
      case 4: entry(id, i, fields(Configure_getNitStartUpValue, record, 390, 392)); break;
      case 5: entry(id, i, fields(Configure_getLoaderStartUpValue, record, 415, 419)); break;
      default:
        entry(id, i, std::to_string(startUp ? static_cast<uint32_t>(reinterpret_cast<intptr_t>(record))
                                            : record ? *static_cast<const uint32_t *>(record) : 0u));
        break;
    }
  }
  return true;
}

// Text items: the record's own string, or a fixed text field by address.
bool isText(int id) {
  static const int kTexts[] = {3,   38,  47,  57,  58,  60,  61,  62,  161, 164, 166, 168, 169, 176, 177, 178, 179,
                               180, 182, 183, 190, 244, 245, 246, 247, 257, 262, 265, 275, 276, 277, 278, 279, 280,
                               284, 286, 287};
  for (int t : kTexts) {
    if (t == id) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: cfgdump [dvb-conf.xml]\n");
    return 2;
  }
  ConfigureData *data = Configure_newData();
  if (!data) return 1;
  if (argc == 2) {
    std::ifstream in(argv[1], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "cfgdump: cannot read %s\n", argv[1]);
      return 1;
    }
    if (Configure_parseXML(data, bytes.data(), static_cast<int>(bytes.size())) != 1) {
      std::fprintf(stderr, "cfgdump: %s is refused\n", argv[1]);
      Configure_deleteData(data);
      return 1;
    }
  }
  gApi.data = data;
  for (int id = 1; id <= 335; ++id) {
    intptr_t wide = 0;
    if (special(id)) continue;
    if (isText(id)) {
      Configure_getValue(&gApi, id, &wide);
      line(id, quoted(reinterpret_cast<const char *>(wide)));
      continue;
    }
    // An id without item leaves the word alone, whatever it held.
    int32_t first = 0x5A5A5A5A, second = 0x1234567;
    Configure_getValue(&gApi, id, &first);
    Configure_getValue(&gApi, id, &second);
    if (first == 0x5A5A5A5A && second == 0x1234567) continue;
    line(id, std::to_string(first));
  }
  Configure_deleteData(data);
  return 0;
}
