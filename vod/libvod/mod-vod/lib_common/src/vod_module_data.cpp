// The pages' VOD data entries and their message text.
#include "vod_module_data.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sdk_print.h"
#include "vod_module.h"

// Keeps VOD entries in a block supplied by the caller and renders the used ones as a script array
// text. vod_entries_add fills a slot, and vod_entries_set_para then writes named parameters into
// the last used slot, so it has to follow the add it belongs to. vod_entries_message walks the
// slots from 0 and builds its text through formatEntry and appendEscaped. No state is held here
// between calls: it all lives in the block, which vod_entries_clear zeroes.
#define VOD_LOG(...) SDK_LOG("debug-libvod-level", 7, __VA_ARGS__)

namespace {

// A row ties a parameter name to the place of its member in VodDataEntry, so vod_entries_set_para
// can write through an offset with one loop for the whole table.
struct ParaField {
  const char *name;
  size_t offset;
  size_t size;
  size_t max;  // characters kept
};

// The name is made from the member itself, so the text that is matched and the member that is
// written cannot drift apart.
#define VOD_PARA(field, max) {#field, offsetof(VodDataEntry, field), sizeof(VodDataEntry::field), max}
constexpr ParaField kParaFields[] = {
    VOD_PARA(passthru_ip, 15),      VOD_PARA(mod_app_ip, 15),        VOD_PARA(srm_ip, 15),
    VOD_PARA(poster_server_ip, 15), VOD_PARA(lsc_comm_proxy_ip, 15), VOD_PARA(session_gateway_ip, 15),
    VOD_PARA(karaoke_play_ip, 15),  VOD_PARA(karaoke_play_port, 15), VOD_PARA(ApplicationType, 15),
    VOD_PARA(run_time, 15),         VOD_PARA(content_name, 255),     VOD_PARA(category, 31),
    VOD_PARA(provider, 31),         VOD_PARA(rtsp, 31),              VOD_PARA(rtsp_vendor, 31),
    VOD_PARA(streamTransMode, 15),  VOD_PARA(protocol_type, 15),     VOD_PARA(purchaseType, 15),
    VOD_PARA(playNPT, 15),          VOD_PARA(property, 15),          VOD_PARA(playlist_ip, 15),
    VOD_PARA(playlist_port, 15),    VOD_PARA(npt_ip, 15),            VOD_PARA(npt_port, 15),
    VOD_PARA(BreakNPT, 15),         VOD_PARA(freq1, 15),             VOD_PARA(sym_rate1, 15),
    VOD_PARA(qam_mode1, 15),        VOD_PARA(freq2, 15),             VOD_PARA(sym_rate2, 15),
    VOD_PARA(qam_mode2, 15),        VOD_PARA(ServiceCode, 15),       VOD_PARA(Authorization, 255),
    VOD_PARA(playStop, 15),         VOD_PARA(Video_Encoding, 15),
};
#undef VOD_PARA

// A value as the inside of a single-quoted script string: nothing in it can end the string,
// the element of a page that holds it, or start markup.
void appendEscaped(std::string &out, const char *value) {
  // Bytes are read as unsigned: as a signed char, a UTF-8 byte such as 0xE2 would be negative,
  // pass the c < 0x20 test and be escaped as a control character.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(value); *p; ++p) {
    const unsigned char c = *p;
    char hex[8];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '"': out += "\\\""; break;
      case '<': out += "\\x3C"; break;
      case '>': out += "\\x3E"; break;
      case '&': out += "\\x26"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          // A newline becomes \x0A, four characters and the terminator, which fit in hex.
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        } else if (c == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
          // The line and paragraph separators end a line in older script engines.
          out += p[2] == 0xA8 ? "\\u2028" : "\\u2029";
          // The loop's own ++p steps over the third byte. Reading p[2] in the test above stays
          // inside the string, because p[1] was already found to be 0x80 and not the terminator.
          p += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
}

// Builds one element, such as {vod:{index:'3',id:'7',...},vodpara:{...}}, with numbers quoted like
// texts. It ends in a comma that vod_entries_message counts on: between two elements it separates
// them, and after the last one it is overwritten by the closing bracket.
std::string formatEntry(const VodDataEntry &e) {
  std::string out = "{vod:{";
  auto number = [&out](const char *key, long long v, bool first = false) {
    if (!first) out += ',';
    out += key;
    out += ":'" + std::to_string(v) + "'";
  };
  auto text = [&out](const char *key, const char *v) {
    out += ',';
    out += key;
    out += ":'";
    appendEscaped(out, v);
    out += '\'';
  };
  number("index", e.index, true);
  number("id", e.id);
  text("ServiceName", e.ServiceName);
  text("ServiceType", e.ServiceType);
  number("Preview", e.Preview);
  number("backstep", e.backstep);
  text("url", e.url);
  out += "},vodpara:{";
  const std::pair<const char *, const char *> para[] = {
      {"passthru_ip", e.passthru_ip},         {"mod_app_ip", e.mod_app_ip},
      {"srm_ip", e.srm_ip},                   {"poster_server_ip", e.poster_server_ip},
      {"lsc_comm_proxy_ip", e.lsc_comm_proxy_ip}, {"session_gateway_ip", e.session_gateway_ip},
      {"karaoke_play_ip", e.karaoke_play_ip}, {"karaoke_play_port", e.karaoke_play_port},
      {"ApplicationType", e.ApplicationType}, {"freq1", e.freq1},
      {"freq2", e.freq2},                     {"sym_rate1", e.sym_rate1},
      {"sym_rate2", e.sym_rate2},             {"qam_mode1", e.qam_mode1},
      {"qam_mode2", e.qam_mode2},             {"run_time", e.run_time},
      {"content_name", e.content_name},       {"ServiceCode", e.ServiceCode},
      {"category", e.category},               {"provider", e.provider},
      {"protocol_type", e.protocol_type},     {"rtsp", e.rtsp},
      {"rtsp_vendor", e.rtsp_vendor},         {"streamTransMode", e.streamTransMode},
      {"purchaseType", e.purchaseType},       {"playNPT", e.playNPT},
      {"property", e.property},               {"playlist_ip", e.playlist_ip},
      {"playlist_port", e.playlist_port},     {"npt_ip", e.npt_ip},
      {"npt_port", e.npt_port},               {"BreakNPT", e.BreakNPT},
      {"Authorization", e.Authorization},     {"Video_Encoding", e.Video_Encoding},
  };
  // The text lambda writes a leading comma, so the first pair is written without it; otherwise the
  // object would begin with a comma.
  bool first = true;
  for (const auto &[key, value] : para) {
    if (first) {
      out += key;
      out += ":'";
      appendEscaped(out, value);
      out += '\'';
      first = false;
    } else {
      text(key, value);
    }
  }
  out += "}},";
  return out;
}

}  // namespace

// Keeps at most max bytes and at most size - 1, whichever is less, and terminates the result: 20
// characters with size 16 and max 15 leave 15. The size must be at least 1, since size - 1 would
// wrap at 0. The cut counts bytes, so it can split a multi-byte character.
extern "C" void vod_copy_cut(char *out, size_t size, const char *text, size_t max) {
  size_t n = std::strlen(text);
  if (n > max) n = max;
  if (n > size - 1) n = size - 1;
  std::memcpy(out, text, n);
  out[n] = '\0';
}

extern "C" int vod_entries_add(VodDataEntries *entries, const VodDataFields *f) {
  VOD_LOG("[VOD][COMMON][MODULE][ModuleVOD_setVODData] start\n");
  int at = 0;
  while (at < VOD_DATA_ENTRY_COUNT && entries->entry[at].used) ++at;
  if (at == VOD_DATA_ENTRY_COUNT) {
    VOD_LOG("[VOD][COMMON][MODULE][ModuleVOD_setVODData]:vod data number = %d,full\n", VOD_DATA_ENTRY_COUNT);
    // With no slot free, the last one is written again. Fields that are null in the new request
    // then keep the values of the entry that was there.
    at = VOD_DATA_ENTRY_COUNT - 1;
  }
  VodDataEntry &e = entries->entry[at];
  e.used = 1;
  // A null text leaves the member as it is, while a text without leading digits is stored as 0.
  if (f->index) e.index = std::atoi(f->index);
  if (f->id) e.id = std::atoi(f->id);
  // Only the low byte is kept, so 256 is stored as 0.
  e.Preview = static_cast<uint8_t>(f->preview & 0xFF);
  e.backstep = static_cast<uint8_t>(f->backstep & 0xFF);
  if (f->serviceName) vod_copy_cut(e.ServiceName, sizeof e.ServiceName, f->serviceName, 31);
  if (f->serviceType) vod_copy_cut(e.ServiceType, sizeof e.ServiceType, f->serviceType, 31);
  if (f->url) vod_copy_cut(e.url, sizeof e.url, f->url, 255);
  VOD_LOG("[VOD][COMMON][MODULE][ModuleVOD_setVODData] end\n");
  return at;
}

extern "C" int vod_entries_set_para(VodDataEntries *entries, const VodParaList *list) {
  VOD_LOG("[VOD][COMMON][MODULE][ModuleVOD_setVODPara] start\n");
  // Searches from the end, which finds the entry added last as long as slots are filled from 0
  // upwards. With no used slot nothing is written and 0 is returned.
  int at = VOD_DATA_ENTRY_COUNT - 1;
  while (at >= 0 && !entries->entry[at].used) --at;
  if (at < 0) return 0;
  VodDataEntry &e = entries->entry[at];
  // These two defaults are set again on each call, before the list is read, so that a value in the
  // list can replace them. Other members keep what an earlier call stored.
  std::strcpy(e.protocol_type, "ssp");
  std::strcpy(e.playNPT, "0");
  const uint32_t count = list->count > static_cast<uint32_t>(VOD_PARA_MAX) ? static_cast<uint32_t>(VOD_PARA_MAX) : list->count;
  for (uint32_t i = 0; i < count && list->names && list->values; ++i) {
    const char *name = list->names[i], *value = list->values[i];
    if (!name || !value) continue;
    for (const ParaField &field : kParaFields) {
      // Names must match exactly, including case. An unknown name is dropped without a message,
      // and a name given twice ends with its later value.
      if (std::strcmp(field.name, name) != 0) continue;
      vod_copy_cut(reinterpret_cast<char *>(&e) + field.offset, field.size, value, field.max);
      // The log shows the value as passed, before the cut, except for Authorization, whose value
      // is kept out of the log.
      VOD_LOG("[VOD][COMMON][MODULE] vod para %s = %s\n", name,
              std::strcmp(name, "Authorization") == 0 ? "<hidden>" : value);
      break;
    }
  }
  VOD_LOG("[VOD][COMMON][MODULE][ModuleVOD_setVODPara] end\n");
  return 1;
}

extern "C" void vod_entries_clear(VodDataEntries *entries) { std::memset(entries, 0, sizeof *entries); }

extern "C" void vod_entries_message(const VodDataEntries *entries, char *out, size_t size) {
  if (!out || size == 0) return;
  out[0] = '\0';
  std::string text = "[";
  // Stops at the first unused slot, so the used entries have to be contiguous from 0.
  for (int i = 0; i < VOD_DATA_ENTRY_COUNT && entries->entry[i].used; ++i) {
    const std::string one = formatEntry(entries->entry[i]);
    // An entry that does not fit is left out whole, and a shorter one after it may still go in.
    // The strict comparison keeps a byte for the terminator: with size 100, the opening bracket
    // and an entry of 99 characters make 100 and are refused.
    if (text.size() + one.size() < size) text += one;
  }
  // Only the opening bracket is there, so out stays the empty string set above, not an empty
  // array.
  if (text.size() <= 1) return;
  text.back() = ']';
  if (text.size() >= size) {
    VOD_LOG("ModuleVOD_getMessage copy failed\n");
    return;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
}
