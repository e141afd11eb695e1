// The "dvbNetwork" section: network type, search deliveries, frequency bands, EIT start
// deliveries, table time-outs, start-up and warm-start table tasks, monitors and the stream-
// and service-type maps.
//
// Codes and per-element settings live in tables (time-out ranges, table switches and their
// flag bits, monitor intervals, coding formats, data types); the readers walk the elements and
// look rows up. Lists grow by a fixed step and never shrink; a list that cannot grow keeps its
// entries and skips the new one with a log line.
#include <strings.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "cfg_internal.h"

namespace {

#define TAG(reader) "[Configure][" reader "]"

using cfg::isElement;
using cfg::nameIs;
using cfg::nameOf;
using cfg::valueOf;
using cfg::findRow;

// ---- Defaults -----------------------------------------------------------------------------

#define DVB_FIELD(member, width, value, text) \
  cfg::Field { offsetof(DvbNetworkConfig, member), cfg::Width::width, value, text, 0 }
constexpr cfg::Field kFields[] = {
    DVB_FIELD(networkType, U8, 0x44, nullptr),
    DVB_FIELD(mainFrequency, U32, 0x02590000, nullptr),
    DVB_FIELD(mainSymbolRate, U32, 0x00068750, nullptr),
    DVB_FIELD(mainModulation, U8, 3, nullptr),
    DVB_FIELD(searchModeText, String, 0, "physics"),
    DVB_FIELD(searchMode, U8, 1, nullptr),
    DVB_FIELD(defaultSearchDelivery.onIdText, String, 0, "SDT"),
    DVB_FIELD(defaultSearchDelivery.tsIdText, String, 0, "PAT"),
    DVB_FIELD(defaultSearchDelivery.serviceIdText, String, 0, "PMT"),
    DVB_FIELD(defaultSearchDelivery.onIdCriterion, U8, 1, nullptr),
    DVB_FIELD(defaultSearchDelivery.tsIdCriterion, U8, 1, nullptr),
    DVB_FIELD(defaultSearchDelivery.serviceIdCriterion, U8, 1, nullptr),
    DVB_FIELD(defaultSearchDelivery.flags, U32, 0x1D54, nullptr),
    DVB_FIELD(aitTimeout, I32, 10000, nullptr),
    DVB_FIELD(batTimeout, I32, 15000, nullptr),
    DVB_FIELD(catTimeout, I32, 10000, nullptr),
    DVB_FIELD(eitPfTimeout, I32, 10000, nullptr),
    DVB_FIELD(eitScheduleTimeout, I32, 30000, nullptr),
    DVB_FIELD(nitActualTimeout, I32, 10000, nullptr),
    DVB_FIELD(nitOtherTimeout, I32, 30000, nullptr),
    DVB_FIELD(patTimeout, I32, 5000, nullptr),
    DVB_FIELD(pmtTimeout, I32, 5000, nullptr),
    DVB_FIELD(sdtActualTimeout, I32, 8000, nullptr),
    DVB_FIELD(sdtOtherTimeout, I32, 20000, nullptr),
    DVB_FIELD(tdtTimeout, I32, 30000, nullptr),
    DVB_FIELD(totTimeout, I32, 30000, nullptr),
    DVB_FIELD(startUpOption.startUpFlags, U32, 0xF, nullptr),
    DVB_FIELD(aitInterval, U16, 30, nullptr),
    DVB_FIELD(batInterval, U16, 30, nullptr),
    DVB_FIELD(eitInterval, U16, 30, nullptr),
    DVB_FIELD(loaderInterval, U16, 240, nullptr),
    DVB_FIELD(nitActualInterval, U16, 30, nullptr),
    DVB_FIELD(patInterval, U16, 30, nullptr),
    DVB_FIELD(tdtInterval, U16, 30, nullptr),
    DVB_FIELD(totInterval, U16, 30, nullptr),
    DVB_FIELD(aitRemindTimes, U16, 3, nullptr),
    DVB_FIELD(batRemindTimes, U16, 3, nullptr),
    DVB_FIELD(eitRemindTimes, U16, 3, nullptr),
    DVB_FIELD(loaderRemindTimes, U16, 3, nullptr),
    DVB_FIELD(nitActualRemindTimes, U16, 3, nullptr),
    DVB_FIELD(patRemindTimes, U16, 3, nullptr),
    DVB_FIELD(tdtRemindTimes, U16, 3, nullptr),
    DVB_FIELD(totRemindTimes, U16, 3, nullptr),
    DVB_FIELD(defaultMonitorDelivery.pat, U16, 1, nullptr),
};
#undef DVB_FIELD

// The criterion texts a search delivery owns.
constexpr cfg::Field kDeliveryStrings[] = {
    {offsetof(SearchDeliveryRecord, onIdText), cfg::Width::String, 0, nullptr, 0},
    {offsetof(SearchDeliveryRecord, tsIdText), cfg::Width::String, 0, nullptr, 0},
    {offsetof(SearchDeliveryRecord, serviceIdText), cfg::Width::String, 0, nullptr, 0},
};

// ---- Search deliveries ----------------------------------------------------------------------

// Table switches of a search delivery: "check"/"no" (fallback 0) into their flag bits.
struct Switch {
  const char *name;
  uint32_t bit;
};
constexpr Switch kDeliverySwitches[] = {
    {"actualPF", 1u << 2},  {"OtherPF", 1u << 3},   {"actualSchedule", 1u << 4}, {"OtherSchedule", 1u << 5},
    {"AIT", 1u << 6},       {"BAT", 1u << 7},       {"NITActual", 1u << 8},      {"NITOther", 1u << 9},
    {"PAT", 1u << 10},      {"PMT", 1u << 11},      {"SDTActual", 1u << 12},     {"SDTOther", 1u << 13},
    {"TDT", 1u << 14},      {"TOT", 1u << 15},
};

// Criterion elements: the words and their codes; the text is kept as written.
struct Criterion {
  const char *name;
  const char *label;  // in the log line
  size_t text;        // offset of the owned text
  size_t code;        // offset of the 8-bit criterion
  const char *words[4];
};
constexpr Criterion kCriteria[] = {
    {"TSId", "delivery/TSId", offsetof(SearchDeliveryRecord, tsIdText), offsetof(SearchDeliveryRecord, tsIdCriterion),
     {"PAT", "SDT", "NIT", nullptr}},
    {"ONId", "delivery/ONId", offsetof(SearchDeliveryRecord, onIdText), offsetof(SearchDeliveryRecord, onIdCriterion),
     {"SDT", "NIT", nullptr, nullptr}},
    {"serviceId", "delivery/serviceId", offsetof(SearchDeliveryRecord, serviceIdText),
     offsetof(SearchDeliveryRecord, serviceIdCriterion), {"PMT", "SDT", "PAT", "NIT"}},
};

void parseXML10Delivery(SearchDeliveryRecord *d, xmlNode *first) {
  for (xmlNode *node = first; node; node = node->next) {
    if (!isElement(node)) continue;
    const char *value = valueOf(node);
    if (nameIs(node, "frequency")) {
      if (value) d->frequency = Configure_parseFrequency(value);
    } else if (const Criterion *c = findRow(kCriteria, node)) {
      char *base = reinterpret_cast<char *>(d);
      uint8_t code = 0;
      for (uint8_t i = 0; i < 4 && c->words[i]; ++i) {
        if (cfg::wordIs(value, c->words[i])) code = i + 1;
      }
      if (code) {
        *reinterpret_cast<uint8_t *>(base + c->code) = code;
      } else {
        CFG_LOG(TAG("parseXML10Delivery") " unexpected value '%s' for '%s'!\n", value ? value : "", c->label);
      }
      if (value) cfg::replaceString(reinterpret_cast<char **>(base + c->text), value);
    } else if (const Switch *s = findRow(kDeliverySwitches, node)) {
      cfg::setBit(&d->flags, s->bit, Configure_parseCheckNo(value, 0) == 1);
    } else {
      CFG_LOG(TAG("parseXML10Delivery") " searchDelivery/specialSearchDelivery unknown name:%s.\n", nameOf(node));
    }
  }
}

// The EIT switches a special or default search delivery starts from.
void actualEitOnly(SearchDeliveryRecord *d) {
  d->flags |= SEARCH_DELIVERY_ACTUAL_EIT_PF | SEARCH_DELIVERY_ACTUAL_EIT_SCHEDULE;
  d->flags &= ~(SEARCH_DELIVERY_OTHER_EIT_PF | SEARCH_DELIVERY_OTHER_EIT_SCHEDULE);
}

void readSpecialSearchDelivery(DvbNetworkConfig *n, xmlNode *node) {
  SearchDeliveryRecord *d =
      cfg::append(&n->specialSearchDeliveries, &n->specialSearchDeliveryCount, &n->specialSearchDeliveryCapacity, 4,
                  "special search deliveries");
  if (!d) return;
  if (const char *type = cfg::firstAttribute(node, "type")) {
    if (cfg::wordIs(type, "skip")) {
      d->flags |= SEARCH_DELIVERY_SKIP;
    } else if (strncasecmp(type, "backMainFrequency", 17) == 0 || strncasecmp(type, "backMainFreq", 12) == 0) {
      d->flags |= SEARCH_DELIVERY_BACK_MAIN_FREQUENCY;
    } else {
      CFG_LOG(TAG("parseXML10dvbSearchDelivery") " 'specialSearchDelivery' got unexpected value"
                                                 "                                                     "
                                                 "'%s' for attribute 'type'!!!\n",
              type);
    }
  }
  cfg::replaceString(&d->onIdText, "SDT");
  cfg::replaceString(&d->tsIdText, "PAT");
  cfg::replaceString(&d->serviceIdText, "PMT");
  actualEitOnly(d);
  parseXML10Delivery(d, node->children);
}

void readSearchBasicInfo(DvbNetworkConfig *n, xmlNode *first) {
  constexpr const char *tag = TAG("parseXML10dvbSearchDelivery");
  for (xmlNode *node = first; node; node = node->next) {
    if (!isElement(node)) continue;
    const char *value = valueOf(node);
    if (nameIs(node, "mainFrequency")) {
      if (!value) continue;
      ConfigureDelivery d{};
      Configure_parseDelivery(&d, value);
      n->mainFrequency = d.frequency;
      n->mainSymbolRate = d.symbolRate;
      n->mainModulation = d.modulation;
    } else if (nameIs(node, "searchMode")) {
      if (cfg::wordIs(value, "physics")) {
        n->searchMode = 1;
      } else if (cfg::wordIs(value, "logic")) {
        n->searchMode = 2;
      } else {
        CFG_LOG("%s unexpected value '%s' for 'searchMode'!\n", tag, value ? value : "");
      }
      if (value) cfg::replaceString(&n->searchModeText, value);
    } else if (nameIs(node, "orbitalPosition")) {
      const double degrees = value ? cfg::readFloat(value) : NAN;
      if (degrees >= 0 && degrees <= 360) {
        n->orbitalPosition = static_cast<float>(degrees);
      } else {
        CFG_LOG("%s unexpected value '%s' for 'orbitalPosition'!\n", tag, value ? value : "");
      }
    } else if (nameIs(node, "westEastFlag")) {
      const auto flag = static_cast<uint8_t>(cfg::readDecimal(value));
      if (value && flag <= 1) {
        n->westEastFlag = flag;
      } else {
        CFG_LOG("%s unexpected value '%s' for 'westEastFlag'!\n", tag, value ? value : "");
      }
    } else if (nameIs(node, "polarization")) {
      constexpr const char *kPolarizations = "hvlr";
      const char *p = value && *value ? std::strchr(kPolarizations, std::tolower(static_cast<unsigned char>(*value)))
                                      : nullptr;
      if (p) {
        n->polarization = static_cast<int32_t>(p - kPolarizations) + 1;
      } else {
        CFG_LOG("%s unexpected value '%s' for 'polarization'!\n", tag, value ? value : "");
      }
    } else {
      CFG_LOG("%s searchDelivery/searchBasicInfo unknown name:%s.\n", tag, nameOf(node));
    }
  }
}

void readFrequencyBand(DvbNetworkConfig *n, xmlNode *band) {
  FrequencyBandRecord *b =
      cfg::append(&n->frequencyBands, &n->frequencyBandCount, &n->frequencyBandCapacity, 4, "frequency bands");
  if (!b) return;
  b->step = 80000;
  for (xmlNode *node = band->children; node; node = node->next) {
    if (!isElement(node)) continue;
    const char *value = valueOf(node);
    if (nameIs(node, "step")) {
      const int64_t step = cfg::readDecimal(value);
      if (value && step >= 30000 && step <= 159999) {
        b->step = static_cast<int32_t>(step);
      } else {
        CFG_LOG(TAG("parseXML10dvbSearchDelivery") " unexpected value '%s' for 'frequencyBand/step'! should be not "
                                                   "less than 80000.\n",
                value ? value : "");
      }
    } else if (nameIs(node, "beginFrequency")) {
      if (value) b->beginFrequency = Configure_parseFrequency(value);
    } else if (nameIs(node, "endFrequency")) {
      if (value) b->endFrequency = Configure_parseFrequency(value);
    } else {
      CFG_LOG(TAG("parseXML10dvbSearchDelivery") " frequencyBand unknown name:%s.\n", nameOf(node));
    }
  }
}

// EIT switches: "check"/"no" into their bits, each with its fallback.
struct EitSwitch {
  const char *name;
  uint32_t bit;
  int fallback;  // in start-up options; the EIT start deliveries use 0 throughout
};
constexpr EitSwitch kEitSwitches[] = {
    {"actualPF", EIT_DELIVERY_ACTUAL_PF, 1},
    {"actualSchedule", EIT_DELIVERY_ACTUAL_SCHEDULE, 1},
    {"otherPF", EIT_DELIVERY_OTHER_PF, 0},
    {"otherSchedule", EIT_DELIVERY_OTHER_SCHEDULE, 0},
};

// The EIT-only children of an EIT delivery; false for any other name.
bool readEitChild(EitDeliveryRecord *e, xmlNode *node, bool startUp, const char *tag) {
  const char *value = valueOf(node);
  if (const EitSwitch *s = findRow(kEitSwitches, node)) {
    cfg::setBit(&e->eitFlags, s->bit, Configure_parseCheckNo(value, startUp ? s->fallback : 0) == 1);
  } else if (nameIs(node, "matchMode")) {
    if (value) cfg::setBit(&e->eitFlags, EIT_DELIVERY_MATCH_MODE, cfg::readDecimal(value) & 1);
  } else if (nameIs(node, "timeout")) {
    int32_t seconds = 0;
    if (!value || !cfg::readInt32(value, &seconds, tag, "timeout")) return true;
    // Start-up entries keep the number as written; EIT start deliveries take seconds.
    if (startUp) {
      e->timeout = seconds;
    } else if (seconds > INT32_MAX / 1000 || seconds < INT32_MIN / 1000) {
      CFG_LOG("[Configure][%s] number '%s' for 'timeout' is out of range, ignored.\n", tag, value);
    } else {
      e->timeout = seconds * 1000;
    }
  } else {
    return false;
  }
  return true;
}

void readEitStartDelivery(DvbNetworkConfig *n, xmlNode *first) {
  EitDeliveryRecord *e = cfg::append(&n->eitStartDeliveries, &n->eitStartDeliveryCount, &n->eitStartDeliveryCapacity,
                                     2, "EIT start deliveries");
  if (!e) return;
  for (xmlNode *node = first; node; node = node->next) {
    if (!isElement(node)) continue;
    if (nameIs(node, "frequency")) {
      if (const char *value = valueOf(node)) e->frequency = Configure_parseFrequency(value);
    } else if (!readEitChild(e, node, false, "parseXML10dvbSearchDelivery")) {
      CFG_LOG(TAG("parseXML10dvbSearchDelivery") " EITStartDelivery unknown name:%s.\n", nameOf(node));
    }
  }
}

struct Timeout {
  const char *name;
  int32_t DvbNetworkConfig::*field;
  int32_t minimum;
  int32_t maximum;
};
constexpr Timeout kTimeouts[] = {
    {"AITTimeout", &DvbNetworkConfig::aitTimeout, 1000, 120000},
    {"BATTimeout", &DvbNetworkConfig::batTimeout, 1000, 120000},
    {"CATTimeout", &DvbNetworkConfig::catTimeout, 1000, 120000},
    {"EITPFTimeout", &DvbNetworkConfig::eitPfTimeout, 1000, 150000},
    {"NITActualTimeout", &DvbNetworkConfig::nitActualTimeout, 1000, 150000},
    {"SDTActualTimeout", &DvbNetworkConfig::sdtActualTimeout, 1000, 150000},
    {"EITScheduleTimeout", &DvbNetworkConfig::eitScheduleTimeout, 2000, 180000},
    {"NITOtherTimeout", &DvbNetworkConfig::nitOtherTimeout, 2000, 180000},
    {"SDTOtherTimeout", &DvbNetworkConfig::sdtOtherTimeout, 2000, 180000},
    {"PATTimeout", &DvbNetworkConfig::patTimeout, 100, 120000},
    {"PMTTimeout", &DvbNetworkConfig::pmtTimeout, 100, 120000},
    {"TDTTimeout", &DvbNetworkConfig::tdtTimeout, 1000, 240000},
    {"TOTTimeout", &DvbNetworkConfig::totTimeout, 1000, 240000},
};

void readTableTimeouts(DvbNetworkConfig *n, xmlNode *first) {
  for (xmlNode *node = first; node; node = node->next) {
    if (!isElement(node)) continue;
    if (const Timeout *t = findRow(kTimeouts, node)) {
      Configure_parseRangedMilliseconds(valueOf(node), &(n->*t->field), t->minimum, t->maximum);
    } else {
      CFG_LOG(TAG("parseXML10dvbSearchDelivery") " tableTimeout unknown name:%s.\n", nameOf(node));
    }
  }
}

void parseXML10dvbSearchDelivery(DvbNetworkConfig *n, xmlNode *first) {
  for (xmlNode *node = first; node; node = node->next) {
    if (!isElement(node)) continue;
    if (nameIs(node, "searchBasicInfo")) {
      readSearchBasicInfo(n, node->children);
    } else if (nameIs(node, "specialSearchDelivery")) {
      readSpecialSearchDelivery(n, node);
    } else if (nameIs(node, "defaultSearchDelivery")) {
      actualEitOnly(&n->defaultSearchDelivery);
      parseXML10Delivery(&n->defaultSearchDelivery, node->children);
    } else if (nameIs(node, "fullSearchDelivery")) {
      for (xmlNode *band = node->children; band; band = band->next) {
        if (!isElement(band)) continue;
        if (nameIs(band, "frequencyBand")) {
          readFrequencyBand(n, band);
        } else {
          CFG_LOG(TAG("parseXML10dvbSearchDelivery") " fullSearchDelivery unknown name:%s.\n", nameOf(band));
        }
      }
    } else if (nameIs(node, "EITStartDelivery")) {
      readEitStartDelivery(n, node->children);
    } else if (nameIs(node, "tableTimeout")) {
      readTableTimeouts(n, node->children);
    } else {
      CFG_LOG(TAG("parseXML10dvbSearchDelivery") " searchDelivery unknown name:%s.\n", nameOf(node));
    }
  }
}

// ---- Start-up and warm-start options ----------------------------------------------------------

// The delivery part of one entry of a kind, and its PID or EIT part when it has one.
struct StartUpEntry {
  uint32_t *frequency;
  uint32_t *symbolRate;
  uint8_t *modulation;
  StartUpPidDelivery *withPid;
  EitDeliveryRecord *eit;
};
template <typename T>
StartUpEntry entryOf(T *d, StartUpPidDelivery *withPid = nullptr, EitDeliveryRecord *eit = nullptr) {
  return {&d->frequency, &d->symbolRate, &d->modulation, withPid, eit};
}

struct StartUpKind {
  const char *name;
  uint8_t StartUpOptionRecord::*count;
  StartUpEntry (*entry)(StartUpOptionRecord *, int index);
};
constexpr StartUpKind kStartUpKinds[] = {
    {"ADDelivery", &StartUpOptionRecord::adCount, [](StartUpOptionRecord *o, int i) { return entryOf(&o->adDeliveries[i]); }},
    {"BATDelivery", &StartUpOptionRecord::batCount, [](StartUpOptionRecord *o, int i) { return entryOf(&o->batDeliveries[i]); }},
    {"EITDelivery", &StartUpOptionRecord::eitCount,
     [](StartUpOptionRecord *o, int i) { return entryOf(&o->eitDeliveries[i], nullptr, &o->eitDeliveries[i]); }},
    {"loaderDelivery", &StartUpOptionRecord::loaderCount,
     [](StartUpOptionRecord *o, int i) { return entryOf(&o->loaderDeliveries[i], &o->loaderDeliveries[i]); }},
    {"NITDelivery", &StartUpOptionRecord::nitCount, [](StartUpOptionRecord *o, int i) { return entryOf(&o->nitDeliveries[i]); }},
    {"timeShiftDelivery", &StartUpOptionRecord::timeShiftCount,
     [](StartUpOptionRecord *o, int i) { return entryOf(&o->timeShiftDeliveries[i], &o->timeShiftDeliveries[i]); }},
};

constexpr Switch kStartUpSwitches[] = {
    {"checkTDTTOT", STARTUP_CHECK_TDT_TOT},
    {"loaderUpgrade", STARTUP_LOADER_UPGRADE},
    {"receiveNITData", STARTUP_RECEIVE_NIT_DATA},
    {"receiveVODData", STARTUP_RECEIVE_VOD_DATA},
};

// Keeps up to 16 distinct start-up frequencies; a 17th is dropped.
void Configure_addStartUpFrequency(StartUpOptionRecord *o, uint32_t frequency) {
  for (uint8_t i = 0; i < o->distinctFrequencyCount; ++i) {
    if (o->distinctFrequencies[i] == frequency) return;
  }
  if (o->distinctFrequencyCount < STARTUP_DISTINCT_FREQUENCIES) {
    o->distinctFrequencies[o->distinctFrequencyCount++] = frequency;
  }
}

void readStartUpDelivery(StartUpOptionRecord *o, const StartUpKind &k, xmlNode *child) {
  constexpr const char *tag = TAG("configure_parseXML10dvbStartUp");
  uint8_t &count = o->*k.count;
  if (count >= STARTUP_DELIVERIES_PER_KIND) {
    CFG_LOG("%s '%s' , too much setting.\n", tag, nameOf(child));
    return;
  }
  const StartUpEntry e = k.entry(o, count++);
  for (xmlNode *node = child->children; node; node = node->next) {
    if (!isElement(node)) continue;
    const char *value = valueOf(node);
    if (nameIs(node, "frequency")) {
      if (!value) continue;
      ConfigureDelivery d{};
      Configure_parseDelivery(&d, value);
      *e.frequency = d.frequency;
      *e.symbolRate = d.symbolRate;
      *e.modulation = d.modulation;
      Configure_addStartUpFrequency(o, d.frequency);
    } else if (e.withPid && nameIs(node, "pid")) {
      if (value) e.withPid->pid = static_cast<uint16_t>(cfg::readDecimal(value));
    } else if (e.withPid && nameIs(node, "tableid")) {
      if (value) e.withPid->tableId = static_cast<uint16_t>(cfg::readDecimal(value));
    } else if (!e.eit || !readEitChild(e.eit, node, true, "configure_parseXML10dvbStartUp")) {
      CFG_LOG("%s startUpOption unknown name:%s.\n", tag, nameOf(node));
    }
  }
}

void configure_parseXML10dvbStartUp(StartUpOptionRecord *o, xmlNode *first) {
  constexpr const char *tag = TAG("configure_parseXML10dvbStartUp");
  for (xmlNode *node = first; node; node = node->next) {
    if (!isElement(node)) continue;
    if (cfg::wordIs(cfg::firstAttribute(node, "type"), "skip")) {
      CFG_LOG("%s '%s' been skipped.\n", tag, nameOf(node));
    } else if (const StartUpKind *k = findRow(kStartUpKinds, node)) {
      readStartUpDelivery(o, *k, node);
    } else if (const Switch *s = findRow(kStartUpSwitches, node)) {
      cfg::setBit(&o->startUpFlags, s->bit, Configure_parseCheckNo(valueOf(node), 0) == 1);
    } else {
      CFG_LOG("%s startUpOption unknown name:%s.\n", tag, nameOf(node));
    }
  }
}

// ---- Monitors -----------------------------------------------------------------------------

struct Monitor {
  const char *name;
  uint16_t DvbNetworkConfig::*interval;
  uint16_t DvbNetworkConfig::*remindTimes;
};
constexpr Monitor kMonitors[] = {
    {"AIT", &DvbNetworkConfig::aitInterval, &DvbNetworkConfig::aitRemindTimes},
    {"BAT", &DvbNetworkConfig::batInterval, &DvbNetworkConfig::batRemindTimes},
    {"EIT", &DvbNetworkConfig::eitInterval, &DvbNetworkConfig::eitRemindTimes},
    {"loader", &DvbNetworkConfig::loaderInterval, &DvbNetworkConfig::loaderRemindTimes},
    {"NITActual", &DvbNetworkConfig::nitActualInterval, &DvbNetworkConfig::nitActualRemindTimes},
    {"PAT", &DvbNetworkConfig::patInterval, &DvbNetworkConfig::patRemindTimes},
    {"TDT", &DvbNetworkConfig::tdtInterval, &DvbNetworkConfig::tdtRemindTimes},
    {"TOT", &DvbNetworkConfig::totInterval, &DvbNetworkConfig::totRemindTimes},
};

struct MonitorSwitch {
  const char *name;
  uint16_t MonitorDeliveryRecord::*field;
  uint16_t reset;    // value before the children are read
  int fallback;      // for a word other than "check"/"no"
};
constexpr MonitorSwitch kMonitorSwitches[] = {
    {"AIT", &MonitorDeliveryRecord::ait, 0, 1},        {"BAT", &MonitorDeliveryRecord::bat, 0, 0},
    {"EIT", &MonitorDeliveryRecord::eit, 0, 0},        {"NITActual", &MonitorDeliveryRecord::nitActual, 0, 0},
    {"PAT", &MonitorDeliveryRecord::pat, 1, 1},        {"TDT", &MonitorDeliveryRecord::tdt, 0, 0},
    {"TOT", &MonitorDeliveryRecord::tot, 0, 0},
};

void parseXML10dvbMonitorDelivery(MonitorDeliveryRecord *m, xmlNode *first) {
  for (const MonitorSwitch &s : kMonitorSwitches) m->*s.field = s.reset;
  for (xmlNode *node = first; node; node = node->next) {
    if (!isElement(node)) continue;
    if (nameIs(node, "frequency")) {
      if (const char *value = valueOf(node)) m->frequency = Configure_parseFrequency(value);
    } else if (const MonitorSwitch *s = findRow(kMonitorSwitches, node)) {
      m->*s->field = static_cast<uint16_t>(Configure_parseCheckNo(valueOf(node), s->fallback) == 1);
    } else {
      CFG_LOG(TAG("parseXML10dvbMonitorTable") " monitor delivery unknown name:%s.\n", nameOf(node));
    }
  }
}

void parseXML10dvbMonitorTable(DvbNetworkConfig *n, xmlNode *first) {
  constexpr const char *tag = TAG("parseXML10dvbMonitorTable");
  for (xmlNode *node = first; node; node = node->next) {
    if (!isElement(node)) continue;
    const bool interval = nameIs(node, "interval");
    if (interval || nameIs(node, "remindTimes")) {
      for (xmlNode *child = node->children; child; child = child->next) {
        if (!isElement(child)) continue;
        const Monitor *m = findRow(kMonitors, child);
        if (!m) {
          CFG_LOG("%s searchDelivery/monitorTable/%s unknown name:%s.\n", tag, interval ? "interval" : "remind",
                  nameOf(child));
        } else if (interval) {
          Configure_parseRangedPeriod16(valueOf(child), 3, &(n->*m->interval), 65535);
        } else {
          Configure_parseUint16(valueOf(child), &(n->*m->remindTimes), 65535);
        }
      }
    } else if (nameIs(node, "defaultDelivery")) {
      parseXML10dvbMonitorDelivery(&n->defaultMonitorDelivery, node->children);
    } else if (nameIs(node, "specialDelivery")) {
      MonitorDeliveryRecord *m = cfg::append(&n->specialMonitorDeliveries, &n->specialMonitorDeliveryCount,
                                             &n->specialMonitorDeliveryCapacity, 4, "special monitor deliveries");
      if (m) parseXML10dvbMonitorDelivery(m, node->children);
    } else if (nameIs(node, "startUpOption")) {
      CFG_LOG("%s monitorTable/startUpOption is not used.\n", tag);
    } else {
      CFG_LOG("%s searchDelivery/monitorTable unknown name:%s.\n", tag, nameOf(node));
    }
  }
}

// ---- Stream-type and service-type maps ----------------------------------------------------------

using cfg::Code;
using cfg::findCode;
constexpr Code kAudioFormats[] = {
    {"MPEG", 1},     {"MP3", 3},      {"AAC", 4},        {"AACPLUS", 5},     {"AC3", 6},         {"AC3PLUS", 7},
    {"DTS", 8},      {"DTSHD", 9},    {"PCM", 10},       {"PCMWAV", 11},     {"LPCMDVD", 12},    {"LPCMHDDVD", 13},
    {"LPCMBLURAY", 14}, {"WMAPRO", 16}, {"WMASTD", 17},  {"RA144", 18},      {"RA288", 19},      {"COOK", 20},
    {"SIPR", 21},    {"ATRAC3", 22},  {"VORBIS", 23},
};
constexpr Code kVideoFormats[] = {
    {"MPEG1", 1}, {"MPEG2", 2}, {"H264", 3}, {"AVS", 4},  {"WMV", 5},  {"MPEG4", 6},  {"DIVX", 7},
    {"VC1", 8},   {"VC1SIMPLEMAIN", 9},     {"H263", 10}, {"H263SORENSON", 11},       {"RV10", 12},
    {"RV20", 13}, {"RV30", 14}, {"RV40", 15}, {"VP60", 16}, {"VP61", 17}, {"VP62", 18}, {"MJPG", 19},
};
constexpr Code kDataTypes[] = {
    {"TV", 1},    {"RADIO", 2},       {"TELETEXT", 3},  {"NVOD", 4},      {"NVODTIMESHIFT", 5}, {"MOSAIC", 6},
    {"OC", 12},   {"MHP", 16},        {"ETV", 48},      {"PALCODED", 49}, {"SECAMCODED", 50},   {"DD2MAC", 51},
    {"FMRADIO", 52}, {"NTSCCODED", 53}, {"RCSMAP", 54}, {"RCSFLS", 55},   {"STOCK", 128},
};


// Bits 0-7 of a map entry: the low 8 bits of the first attribute "value".
uint32_t typeOf(const xmlNode *node) {
  const char *value = cfg::firstAttribute(node, "value");
  return value ? static_cast<uint32_t>(cfg::readDecimal(value)) & 0xFF : 0;
}

void parseXML10dvbStreamTypeMap(DvbNetworkConfig *n, xmlNode *first) {
  for (xmlNode *entry = first; entry; entry = entry->next) {
    if (!isElement(entry) || !nameIs(entry, "streamType")) continue;
    uint32_t *map = cfg::append(&n->streamTypeMap, &n->streamTypeMapCount, &n->streamTypeMapCapacity, 2,
                                "stream-type map entries");
    if (!map) continue;
    *map = typeOf(entry);
    for (xmlNode *node = entry->children; node; node = node->next) {
      if (!isElement(node)) continue;
      const char *value = valueOf(node);
      if (nameIs(node, "codingFormat")) {
        if (!value) continue;
        *map |= 0xFF00;
        if (const Code *audio = findCode(kAudioFormats, value)) {
          *map = (*map & ~0xFF00u) | static_cast<uint32_t>(audio->code) << 8 | STREAM_TYPE_MAP_AUDIO;
        } else if (const Code *video = findCode(kVideoFormats, value)) {
          *map = (*map & ~0xFF00u) | static_cast<uint32_t>(video->code) << 8;
        }
      } else if (nameIs(node, "type")) {
        if (cfg::wordIs(value, "audio")) *map |= STREAM_TYPE_MAP_AUDIO;
      } else {
        CFG_LOG(TAG("parseXML10dvbStreamTypeMap") " unknown name:%s.\n", nameOf(node));
      }
    }
  }
}

void parseXML10dvbServiceTypeMap(DvbNetworkConfig *n, xmlNode *first) {
  for (xmlNode *entry = first; entry; entry = entry->next) {
    if (!isElement(entry) || !nameIs(entry, "serviceType")) continue;
    uint32_t *map = cfg::append(&n->serviceTypeMap, &n->serviceTypeMapCount, &n->serviceTypeMapCapacity, 2,
                                "service-type map entries");
    if (!map) continue;
    *map = typeOf(entry);
    for (xmlNode *node = entry->children; node; node = node->next) {
      if (!isElement(node)) continue;
      const char *value = valueOf(node);
      if (nameIs(node, "dataType")) {
        if (!value) continue;
        const Code *c = findCode(kDataTypes, value);
        *map = (*map & ~0xFF00u) | static_cast<uint32_t>(c ? c->code : 0xFF) << 8;
      } else if (nameIs(node, "isHD")) {
        if (value) cfg::setBit(map, SERVICE_TYPE_MAP_HD, cfg::readDecimal(value) != 0);
      } else if (nameIs(node, "isHide")) {
        if (value) cfg::setBit(map, SERVICE_TYPE_MAP_HIDDEN, cfg::readDecimal(value) != 0);
      } else {
        CFG_LOG(TAG("parseXML10dvbServiceTypeMap") " unknown name:%s.\n", nameOf(node));
      }
    }
  }
}

void freeDelivery(SearchDeliveryRecord *d) { cfg::freeStrings(d, kDeliveryStrings); }

}  // namespace

extern "C" {

void Configure_initDvbNetworkDefaults(DvbNetworkConfig *record) { cfg::applyDefaults(record, sizeof *record, kFields); }

void Configure_freeDvbNetwork(DvbNetworkConfig *n) {
  cfg::freeStrings(n, kFields);
  for (int32_t i = 0; i < n->specialSearchDeliveryCount; ++i) freeDelivery(&n->specialSearchDeliveries[i]);
  cfg::freeList(reinterpret_cast<void **>(&n->specialSearchDeliveries), &n->specialSearchDeliveryCount,
           &n->specialSearchDeliveryCapacity);
  cfg::freeList(reinterpret_cast<void **>(&n->frequencyBands), &n->frequencyBandCount, &n->frequencyBandCapacity);
  cfg::freeList(reinterpret_cast<void **>(&n->eitStartDeliveries), &n->eitStartDeliveryCount,
           &n->eitStartDeliveryCapacity);
  cfg::freeList(reinterpret_cast<void **>(&n->specialMonitorDeliveries), &n->specialMonitorDeliveryCount,
           &n->specialMonitorDeliveryCapacity);
  cfg::freeList(reinterpret_cast<void **>(&n->streamTypeMap), &n->streamTypeMapCount, &n->streamTypeMapCapacity);
  cfg::freeList(reinterpret_cast<void **>(&n->serviceTypeMap), &n->serviceTypeMapCount, &n->serviceTypeMapCapacity);
}

}  // extern "C"

int parseXML10dvbNetwork(ConfigureData *data, xmlNode *first) {
  DvbNetworkConfig *n = data->dvbNetwork;
  constexpr const char *tag = TAG("parseXML10dvbNetwork");
  for (xmlNode *node = first; node; node = node->next) {
    if (!isElement(node)) continue;
    if (nameIs(node, "networkType")) {
      const char *value = valueOf(node);
      if (cfg::wordIs(value, "cable")) {
        n->networkType = 0x44;
      } else if (cfg::wordIs(value, "satellite")) {
        n->networkType = 0x43;
      } else {
        CFG_LOG("%s unknown networkType '%s'.\n", tag, value ? value : "");
      }
      CFG_LOG("%s networkType '%s'(%d).\n", tag, value ? value : "", n->networkType);
    } else if (nameIs(node, "searchDelivery")) {
      parseXML10dvbSearchDelivery(n, node->children);
    } else if (nameIs(node, "startUpOption")) {
      configure_parseXML10dvbStartUp(&n->startUpOption, node->children);
    } else if (nameIs(node, "warmStartOption")) {
      configure_parseXML10dvbStartUp(&n->warmStartOption, node->children);
    } else if (nameIs(node, "monitorTable")) {
      parseXML10dvbMonitorTable(n, node->children);
    } else if (nameIs(node, "streamTypeMapping")) {
      parseXML10dvbStreamTypeMap(n, node->children);
    } else if (nameIs(node, "serviceTypeMapping")) {
      parseXML10dvbServiceTypeMap(n, node->children);
    } else {
      CFG_LOG("%s unknown name:%s.\n", tag, nameOf(node));
    }
  }
  return 1;
}
