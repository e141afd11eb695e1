// The manager's part of the SI dump: its carousels (ids, PID, modules with their state, the
// files the cache holds) and its application list, written as two JSON members.
#include <cstdio>
#include <cstring>
#include <string>

#include "dsmcc_manager.h"
#include "dsmcc_manager_state.h"
#include "dsmcc_oc_ctrl.h"
#include "dsmcc_oc_data.h"
#include "dvb_ait.h"
#include "dvbcore_mem.h"

namespace {

// Directories deeper than this are not walked (a tree made by a broadcast is not trusted).
constexpr int kMaxDepth = 32;

// A JSON string of at most `length` bytes of `s`: printable ASCII as it is, every other byte
// (and the quote and backslash) as a \u escape.
void text(std::string &o, const char *s, size_t length) {
  o += '"';
  for (size_t i = 0; i < length && s[i]; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      o += static_cast<char>(c);
      continue;
    }
    char esc[8];
    std::snprintf(esc, sizeof esc, "\\u%04x", c);
    o += esc;
  }
  o += '"';
}

void member(std::string &o, const char *name, long long value, bool comma = true) {
  if (comma) o += ',';
  o += '"';
  o += name;
  o += "\":";
  o += std::to_string(value);
}

const char *moduleState(const OCModule *m) {
  if (m->flags & OC_MODULE_FLAG_READY) return "ready";
  if (m->flags & OC_MODULE_FLAG_COMPLETE) return "received";
  if (m->group && m->group->filter_status != OC_GROUP_IDLE) return "asked";
  return "idle";
}

// The ready files below `dir`, by their path in the tree ("/a/b.htm").
void readyFiles(std::string &o, bool &first, const OCDir *dir, const std::string &path, int depth) {
  if (!dir || depth > kMaxDepth) return;
  for (const OCFile *f = dir->firstFile; f; f = f->nextSibling) {
    if (!(f->flags & OCFILE_READY) || !f->name) continue;
    if (!first) o += ',';
    first = false;
    std::string name = path + "/";
    name.append(f->name, strnlen(f->name, f->nameLength ? f->nameLength : 255));
    text(o, name.c_str(), name.size());
  }
  for (const OCDir *d = dir->firstSubdir; d; d = d->nextSibling) {
    if (d == dir || !d->name) continue;
    readyFiles(o, first, d, path + "/" + std::string(d->name, strnlen(d->name, d->nameLength ? d->nameLength : 255)),
               depth + 1);
  }
}

// The four ids that name a carousel or an application's transport, opening the object.
void ids(std::string &o, uint16_t onid, uint16_t tsid, uint16_t sid, uint8_t tag) {
  o += '{';
  member(o, "original_network_id", onid, false);
  member(o, "transport_stream_id", tsid);
  member(o, "service_id", sid);
  member(o, "component_tag", tag);
}

void carousel(std::string &o, const DSMCCOCCtrl *c) {
  ids(o, c->onid, c->tsid, c->sid, c->component_tag);
  member(o, "pid", c->pid);
  o += (c->public_flags & DSMCC_PUBLIC_FLAG_ASLEEP) ? ",\"asleep\":true" : ",\"asleep\":false";
  o += ",\"modules\":[";
  for (int i = 0; i < c->module_count && c->modules; ++i) {
    const OCModule *m = c->modules[i];
    if (!m) continue;
    if (o.back() != '[') o += ',';
    o += '{';
    member(o, "module_id", m->module_id, false);
    o += ",\"state\":\"";
    o += moduleState(m);
    o += "\"}";
  }
  o += "],\"ready_files\":[";
  const DSMCCOCData *data = c->data;
  if (data && data->numGateways > 0 && data->gateways && (data->flags & DSMCC_OCDATA_ROOT_READY)) {
    bool first = true;
    readyFiles(o, first, data->gateways[0], "", 0);
  }
  o += "]}";
}

void application(std::string &o, const DvbAitApp *a) {
  ids(o, a->original_network_id, a->transport_stream_id, a->service_id, a->component_tag);
  member(o, "organisation_id", a->organisation_id);
  member(o, "application_id", a->application_id);
  member(o, "application_type", a->application_type);
  member(o, "control_code", a->application_control_code);
  member(o, "flags", a->flags);
  o += ",\"name\":";
  if (a->name) text(o, a->name, std::strlen(a->name));
  else o += "null";
  // The carousel the tick attached, by its ids.
  const auto *c = reinterpret_cast<const DSMCCOCCtrl *>(a->carouselData);
  if ((a->flags & DSMCC_APP_ATTACHED) && c) {
    char name[48];
    std::snprintf(name, sizeof name, "\"%x.%x.%x.%x\"", c->onid, c->tsid, c->sid, c->component_tag);
    o += ",\"carousel\":";
    o += name;
  } else {
    o += ",\"carousel\":null";
  }
  o += '}';
}

}  // namespace

extern "C" int DSMCCManager_dumpState(DSMCCManager *m, char **out) {
  if (!out) return -1;
  *out = nullptr;
  if (!m) return -1;
  std::string o = "\"carousels\":[";
  for (const DSMCCOCCtrl *c : m->carousels) {
    if (!c || c->carousel_type != DSMCC_CAROUSEL_TYPE_OC) continue;
    if (o.back() != '[') o += ',';
    carousel(o, c);
  }
  o += "],\"applications\":[";
  for (const DvbAitApp *a : m->apps) {
    if (!a) continue;
    if (o.back() != '[') o += ',';
    application(o, a);
  }
  o += ']';
  auto *copy = static_cast<char *>(DVBC_MALLOC(o.size() + 1));
  if (!copy) return -1;
  std::memcpy(copy, o.c_str(), o.size() + 1);
  *out = copy;
  return 0;
}
