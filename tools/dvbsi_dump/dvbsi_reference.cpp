// The reference side of the SI dump comparison (see dvbsi_reference.h).
#include "dvbsi_reference.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <map>

#include "dvb_text.h"

namespace dvbsirig {

using nlohmann::json;

namespace {

// The last table of a kind (the latest version), per key.
template <typename Key>
std::map<Key, json> lastBy(const json& reference, const char* kind, Key (*keyOf)(const json&))
{
  // Assignment through the key overwrites, so of several tables with one key the one latest in the
  // array stays. A capture without this kind gives an empty map, and the callers need no check of
  // their own.
  std::map<Key, json> out;
  if (reference.contains(kind))
    for (const json& t : reference[kind]) out[keyOf(t)] = t;
  return out;
}

// The key functions given to lastBy. A table without the field falls under key 0 instead of
// throwing.
int tsIdOf(const json& t) { return t.value("ts_id", 0); }
int programOf(const json& t) { return t.value("program_number", 0); }

// Turns pairs of hex digits into bytes: "0541" gives 0x05, 0x41. A single digit left at the end is
// dropped, and an empty string gives no bytes.
std::vector<uint8_t> fromHex(const std::string& hex)
{
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// A DVB text of the reference as UTF-8: the plain text when it gave one, else its bytes
// through the DVB core's conversion.
json textOf(const json& d, const char* name)
{
  if (d.contains(name)) return d[name];
  const std::string hexKey = std::string(name) + "_hex";
  if (!d.contains(hexKey)) return nullptr;
  const std::vector<uint8_t> bytes = fromHex(d[hexKey].get<std::string>());
  // Three output bytes for each input byte, as a one-byte character may need three in UTF-8, plus
  // some spare. The vector starts zeroed, so the strlen below finds an end even if the conversion
  // writes nothing.
  std::vector<char> buffer(bytes.size() * 3 + 16);
  const int n = dvb_convertDvbString(buffer.data(), bytes.data(), static_cast<int>(bytes.size()),
                                     static_cast<int>(buffer.size()));
  return std::string(buffer.data(), n > 0 ? static_cast<size_t>(n) : std::strlen(buffer.data()));
}

// The local time offset of a TOT in signed seconds, or 0 when it has no 0x58 descriptor with
// entries. Each entry overwrites the one before, so the last one counts, whatever its region.
int offsetSeconds(const json& tot)
{
  int seconds = 0;
  if (!tot.contains("descriptors")) return 0;
  for (const json& d : tot["descriptors"]) {
    if (d.value("tag", 0) != 0x58 || !d.contains("entries")) continue;
    for (const json& e : d["entries"]) {
      const std::string bcd = e.value("offset_bcd", "0000");
      // The text holds the BCD digits themselves, so they read as plain decimal: "0530" with
      // polarity 1 gives -(5 * 3600 + 30 * 60) = -19800.
      const int hours = std::stoi(bcd.substr(0, 2)), minutes = std::stoi(bcd.substr(2, 2));
      seconds = (hours * 3600 + minutes * 60) * (e.value("polarity", 0) ? -1 : 1);
    }
  }
  return seconds;
}

// Reads BCD digits in base 16 on purpose: the word keeps its BCD nibbles, so "03460000" becomes
// 0x03460000 and not the decimal 3460000. A missing field gives 0.
uint32_t hexWord(const json& d, const char* name)
{
  return d.contains(name) ? static_cast<uint32_t>(std::stoul(d[name].get<std::string>(), nullptr, 16)) : 0;
}

// The delivery of a NIT entry as the DVB core keeps it: cable and satellite descriptors only
// (a terrestrial one gives no TS), satellite modulation codes mapped to the core's.
json deliveryOf(const json& entry)
{
  // The first cable or satellite descriptor with a frequency decides, and later ones are not
  // looked at. The null at the end tells networkView to leave the entry out.
  for (const json& d : entry["descriptors"]) {
    const int tag = d.value("tag", 0);
    if (tag == 0x44 && d.contains("frequency_bcd"))
      return {{"type", 0x44}, {"frequency", hexWord(d, "frequency_bcd")}, {"symbol_rate", hexWord(d, "symbol_rate_bcd")},
              {"modulation", d.value("modulation", 0) <= 5 ? d.value("modulation", 0) : 0}};
    if (tag == 0x43 && d.contains("frequency_bcd")) {
      const int m = d.value("modulation_type", 0);
      // Modulation type 2 becomes 7 and 3 becomes 1; the rest, a missing type included, become 6.
      return {{"type", 0x43}, {"frequency", hexWord(d, "frequency_bcd")}, {"symbol_rate", hexWord(d, "symbol_rate_bcd")},
              {"modulation", m == 2 ? 7 : m == 3 ? 1 : 6}};
    }
  }
  return nullptr;
}

// The networks of the NIT actual: name, and each TS entry that carries a delivery.
json networkView(const std::vector<json>& references)
{
  // Shared by all the captures, so tables of one network found in several of them merge into one
  // entry. The map also puts the networks in order of id, which the comparison by position relies
  // on.
  std::map<int, json> networks;
  for (const json& ref : references) {
    if (!ref.contains("nit")) continue;
    for (const json& t : ref["nit"]) {
      if (t.value("table_id", 0) != 0x40) continue;
      const int id = t["network_id"];
      json& net = networks[id];
      // Indexing a new id creates a null value, so this fills in the frame once and later tables
      // add to it.
      if (net.is_null()) net = {{"network_id", id}, {"name", nullptr}, {"transport_streams", json::array()}};
      for (const json& d : t["descriptors"])
        if (d.value("tag", 0) == 0x40) net["name"] = textOf(d, "name");
      for (const json& e : t["transport_streams"]) {
        json delivery = deliveryOf(e);
        if (delivery.is_null()) continue;
        json ts = {{"original_network_id", e["onid"]}, {"transport_stream_id", e["ts_id"]}, {"delivery", delivery}};
        // A repeat is dropped only if the ids and the whole delivery agree. The same stream listed
        // with another frequency stays as a second entry, and the stable sort below keeps the two
        // in the order they were found.
        bool seen = false;
        for (const json& known : net["transport_streams"]) seen = seen || known == ts;
        if (!seen) net["transport_streams"].push_back(ts);
      }
    }
  }
  json out = json::array();
  for (auto& [id, net] : networks) {
    std::stable_sort(net["transport_streams"].begin(), net["transport_streams"].end(), [](const json& a, const json& b) {
      return a["original_network_id"] != b["original_network_id"] ? a["original_network_id"] < b["original_network_id"]
                                                                  : a["transport_stream_id"] < b["transport_stream_id"];
    });
    out.push_back(net);
  }
  return out;
}

// The bouquets of the BAT by id: the name (a bouquet_name descriptor, or a multilingual entry
// in "chi" after it, as the BAT manager takes them in order) and every service of the service
// lists of its TS entries, sorted.
json bouquetView(const std::vector<json>& references)
{
  struct Bouquet {
    // Stays null, and is written so, when no descriptor names the bouquet.
    json name;
    std::vector<std::array<int, 3>> refs;
  };
  std::map<int, Bouquet> bouquets;
  for (const json& ref : references) {
    if (!ref.contains("bat")) continue;
    for (const json& t : ref["bat"]) {
      // Tables with the same bouquet id, from whichever capture, add to one record: their services
      // gather, while a later name replaces an earlier one.
      Bouquet& b = bouquets[t.value("bouquet_id", 0)];
      for (const json& d : t["descriptors"]) {
        const int tag = d.value("tag", 0);
        if (tag == 0x47) b.name = textOf(d, "name");
        if (tag != 0x5C || !d.contains("hex")) continue;
        const std::vector<uint8_t> bytes = fromHex(d["hex"].get<std::string>());
        // Each entry is a three-byte language code, a length byte and the text. With a length of 6
        // the text starts at at + 4 and the next entry at at + 10.
        for (size_t at = 0; at + 4 <= bytes.size();) {
          const size_t len = bytes[at + 3];
          // An entry that claims more bytes than are left ends the walk, before its text would be
          // read past the buffer. A name taken from an earlier entry stays.
          if (at + 4 + len > bytes.size()) break;
          std::string code(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at) + 3);
          // Lower case first, so that "CHI" matches as well.
          std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::tolower(c); });
          if (code == "chi") {
            std::vector<char> buffer(len * 3 + 16);
            const int n = dvb_convertDvbString(buffer.data(), bytes.data() + at + 4, static_cast<int>(len),
                                               static_cast<int>(buffer.size()));
            b.name = std::string(buffer.data(), n > 0 ? static_cast<size_t>(n) : std::strlen(buffer.data()));
          }
          at += 4 + len;
        }
      }
      for (const json& e : t["transport_streams"])
        for (const json& d : e["descriptors"])
          if (d.value("tag", 0) == 0x41 && d.contains("services"))
            for (const json& sv : d["services"]) {
              const std::array<int, 3> r = {e["onid"].get<int>(), e["ts_id"].get<int>(), sv["service_id"].get<int>()};
              // A service may be listed in more than one table or capture, but counts once per
              // bouquet.
              if (std::find(b.refs.begin(), b.refs.end(), r) == b.refs.end()) b.refs.push_back(r);
            }
    }
  }
  json out = json::array();
  for (auto& [id, b] : bouquets) {
    std::sort(b.refs.begin(), b.refs.end());
    json services = json::array();
    for (const auto& r : b.refs)
      services.push_back({{"original_network_id", r[0]}, {"transport_stream_id", r[1]}, {"service_id", r[2]}});
    out.push_back({{"bouquet_id", id}, {"name", b.name}, {"services", services}});
  }
  return out;
}

} // namespace

// Builds the reference side in the dump's layout. PAT, PMT and SDT are joined within one capture,
// while networks and bouquets are merged over all of them. Lists are sorted because differences
// compares arrays position by position.
json referenceView(const std::vector<json>& references)
{
  json pat = json::array(), services = json::array();
  json time = {{"tdt", nullptr}, {"tot_offset", nullptr}};
  for (const json& ref : references) {
    const auto pats = lastBy<int>(ref, "pat", tsIdOf);
    const auto pmts = lastBy<int>(ref, "pmt", programOf);
    // Made anew for each capture, so a service takes its PMT PID from the PAT of its own capture
    // even if another stream uses the same program number.
    std::map<int, int> pmtPids;
    for (const auto& [tsid, p] : pats) {
      json programs = json::array();
      for (const json& e : p["programs"]) {
        // Program number 0 points to the network PID in a PAT, not to a PMT.
        if (e["number"] == 0) continue;
        programs.push_back({{"program_number", e["number"]}, {"pmt_pid", e["pid"]}});
        pmtPids[e["number"]] = e["pid"];
      }
      std::sort(programs.begin(), programs.end(),
                [](const json& a, const json& b) { return a["program_number"] < b["program_number"]; });
      pat.push_back({{"transport_stream_id", tsid}, {"programs", programs}});
    }
    // Ends up as the last SDT with table id 0x42, the actual stream's. If there is none, this
    // capture adds no services, though its PAT is still listed.
    json actual;
    if (ref.contains("sdt"))
      for (const json& t : ref["sdt"])
        if (t.value("table_id", 0) == 0x42) actual = t;
    if (!actual.is_null())
      for (const json& s : actual["services"]) {
        const int sid = s["service_id"];
        json entry = {{"service_id", sid}, {"name", nullptr}, {"provider", nullptr}, {"type", nullptr}};
        for (const json& d : s["descriptors"])
          if (d.value("tag", 0) == 0x48) {
            entry["name"] = textOf(d, "name");
            entry["provider"] = textOf(d, "provider");
            entry["type"] = d["service_type"];
          }
        // A service the SDT names but the PAT lacks keeps the key with null, so the comparison
        // shows it as a differing value and not as a missing key.
        entry["pmt_pid"] = pmtPids.count(sid) ? json(pmtPids[sid]) : json(nullptr);
        json streams = json::array();
        entry["pcr_pid"] = nullptr;
        // Without a PMT the service still appears, with a null PCR PID and an empty stream list.
        if (const auto it = pmts.find(sid); it != pmts.end()) {
          entry["pcr_pid"] = it->second["pcr_pid"];
          for (const json& es : it->second["streams"]) streams.push_back({{"pid", es["pid"]}, {"stream_type", es["type"]}});
          std::sort(streams.begin(), streams.end(), [](const json& a, const json& b) { return a["pid"] < b["pid"]; });
        }
        entry["streams"] = streams;
        services.push_back(entry);
      }
    // The last TDT of a capture counts, and a later capture replaces an earlier one's time. An
    // "invalid" time is skipped and leaves what was already found.
    if (ref.contains("tdt") && !ref["tdt"].empty() && ref["tdt"].back()["utc"] != "invalid")
        time["tdt"] = ref["tdt"].back()["utc"].get<std::string>() + "Z";
    if (ref.contains("tot") && !ref["tot"].empty()) time["tot_offset"] = offsetSeconds(ref["tot"].back());
  }
  std::stable_sort(pat.begin(), pat.end(),
                   [](const json& a, const json& b) { return a["transport_stream_id"] < b["transport_stream_id"]; });
  std::stable_sort(services.begin(), services.end(),
                   [](const json& a, const json& b) { return a["service_id"] < b["service_id"]; });
  return {{"pat", pat}, {"services", services}, {"network", networkView(references)}, {"bouquets", bouquetView(references)}, {"time", time}};
}

// Cuts the dump down to the five keys referenceView builds, so its other parts raise no
// differences. Services whose id is in madeUp are left out.
json comparable(const json& dump, const std::vector<int>& madeUp)
{
  json out = json::object();
  // An absent key becomes null, which shows up as one difference against the reference's value.
  // Services are the exception: the loop below turns null into an empty array.
  for (const char* key : {"pat", "services", "network", "bouquets", "time"}) out[key] = dump.contains(key) ? dump[key] : json();
  json kept = json::array();
  for (const json& s : out["services"])
    if (std::find(madeUp.begin(), madeUp.end(), s["service_id"].get<int>()) == madeUp.end()) kept.push_back(s);
  out["services"] = kept;
  return out;
}

namespace {

void diff(const json& a, const json& b, const std::string& path, std::vector<std::string>& out)
{
  // Integers can differ in type here, signed against unsigned, and still be equal in value. That
  // is why a type mismatch alone reports nothing and the values are compared as well.
  if (a.type() != b.type() || a.is_primitive()) {
    if (a != b) out.push_back(path + ": " + a.dump() + " != " + b.dump());
    return;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) out.push_back(path + ": " + std::to_string(a.size()) + " entries != " + std::to_string(b.size()));
    // Elements pair up by index over the shorter length. One entry missing in the middle therefore
    // reports the size and then a mismatch for the shifted entries after it.
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) diff(a[i], b[i], path + "[" + std::to_string(i) + "]", out);
    return;
  }
  // Keys are checked from both sides. Paths grow as they descend, for example ".services[2].name".
  for (const auto& [k, v] : a.items())
    if (!b.contains(k)) out.push_back(path + "." + k + ": missing on the reference side");
    else diff(v, b[k], path + "." + k, out);
  for (const auto& [k, v] : b.items())
    if (!a.contains(k)) out.push_back(path + "." + k + ": missing in the dump");
}

} // namespace

// An empty result means the two sides agree. The dump goes first, as the messages put its value
// left of "!=" and name the sides by this order.
std::vector<std::string> differences(const json& ours, const json& reference)
{
  std::vector<std::string> out;
  diff(ours, reference, "", out);
  return out;
}

} // namespace dvbsirig

namespace dvbsirig {

namespace {

// Reduces a dump event to the four fields referenceEvent also gives. An absent present or
// following event stays null.
json epgEvent(const json& e)
{
  if (!e.is_object()) return nullptr;
  json names = json::object();
  if (e.contains("names"))
    for (const auto& [language, name] : e["names"].items()) names[language] = name;
  return {{"event_id", e["event_id"]}, {"start", e["start"]}, {"duration", e["duration"]}, {"names", names}};
}

// Six BCD digits as seconds: "013000" gives 1 * 3600 + 30 * 60 = 5400. Another length gives -1,
// which is also what an event without a duration gets.
int bcdSeconds(const std::string& hhmmss)
{
  if (hhmmss.size() != 6) return -1;
  const int h = std::stoi(hhmmss.substr(0, 2)), m = std::stoi(hhmmss.substr(2, 2)), s = std::stoi(hhmmss.substr(4, 2));
  return h * 3600 + m * 60 + s;
}

// A reference event as the dump writes it: start in UTC with its "Z", names of the first short
// event of each language (two at most, as the EPG keeps them).
json referenceEvent(const json& e)
{
  json names = json::object();
  if (e.contains("descriptors"))
    for (const json& d : e["descriptors"]) {
      if (d.value("tag", 0) != 0x4D || !d.contains("language")) continue;
      const std::string language = d["language"].get<std::string>();
      // The first name of a language wins, and a third language is ignored. An empty name takes no
      // slot, so a later descriptor of that language can still supply one.
      if (names.contains(language) || names.size() >= 2) continue;
      const json name = textOf(d, "name");
      if (name.is_string() && !name.get<std::string>().empty()) names[language] = name;
    }
  return {{"event_id", e["event_id"]}, {"start", e["start"].get<std::string>() + "Z"},
          {"duration", bcdSeconds(e.value("duration_bcd", std::string()))}, {"names", names}};
}

} // namespace

// Keeps the order of services and events as the dump wrote them. It has to match the order
// epgReferenceView sorts into, as the comparison goes by position.
json epgComparable(const json& epg)
{
  json out = json::array();
  for (const json& s : epg) {
    json schedule = json::array();
    for (const json& e : s["schedule"]) schedule.push_back(epgEvent(e));
    out.push_back({{"original_network_id", s["original_network_id"]},
                   {"transport_stream_id", s["transport_stream_id"]},
                   {"service_id", s["service_id"]},
                   {"present", epgEvent(s["present"])},
                   {"following", epgEvent(s["following"])},
                   {"schedule", schedule}});
  }
  return out;
}

json epgReferenceView(const std::vector<json>& references)
{
  // (onid, tsid, sid) -> present, following, schedule
  std::map<std::array<int, 3>, std::array<json, 3>> services;
  for (const json& r : references) {
    if (!r.contains("eit")) continue;
    for (const json& t : r["eit"]) {
      const int table = t.value("table_id", 0);
      // Lets through the present/following table of the actual stream, 0x4E, and its schedule
      // tables 0x50 to 0x5F. Those of other streams are left out.
      if (table != 0x4E && (table < 0x50 || table > 0x5F)) continue;
      // Creates the service on first sight, so one whose tables hold no events is still listed,
      // with null present and following and an empty schedule.
      auto& s = services[{t.value("onid", 0), t.value("ts_id", 0), t.value("service_id", 0)}];
      if (!s[2].is_array()) s[2] = json::array();
      const json& events = t["events"];
      if (table == 0x4E) {
        // Position decides: the first event is the present one, the second the following. A later
        // 0x4E table replaces them, but one with fewer events leaves the remaining slot as it was.
        if (events.size() > 0) s[0] = referenceEvent(events[0]);
        if (events.size() > 1) s[1] = referenceEvent(events[1]);
        continue;
      }
      for (const json& e : events) {
        const json view = referenceEvent(e);
        // Repeated tables bring the same events again. The first event with a given id is kept,
        // and later ones are dropped even if their times differ.
        const bool held = std::any_of(s[2].begin(), s[2].end(), [&](const json& x) { return x["event_id"] == view["event_id"]; });
        if (!held) s[2].push_back(view);
      }
    }
  }
  json out = json::array();
  for (auto& [ids, s] : services) {
    json schedule = s[2].is_array() ? s[2] : json::array();
    // Starts are compared as text, which is time order for timestamps of one fixed-width form with
    // the year first. Events with equal starts stay in the order they were found.
    std::stable_sort(schedule.begin(), schedule.end(),
                     [](const json& a, const json& b) { return a["start"].get<std::string>() < b["start"].get<std::string>(); });
    out.push_back({{"original_network_id", ids[0]},
                   {"transport_stream_id", ids[1]},
                   {"service_id", ids[2]},
                   {"present", s[0]},
                   {"following", s[1]},
                   {"schedule", schedule}});
  }
  return out;
}

} // namespace dvbsirig
