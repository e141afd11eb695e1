/*
 * Turns the packets of a transport stream into JSON by pushing them through libdvbpsi and
 * collecting the tables it completes. dump() reads the stream twice: first PID 0, whose PAT names
 * the PMT PIDs, then the whole stream, with one library handle for each PID of interest. The
 * library hands a completed table to one of the on... callbacks, which copies it with its
 * descriptors into the shared Decoder and then deletes it. The callbacks get the Decoder, or a
 * PmtContext pointing to it, as a raw pointer, so both must outlive the handles. EIT packets are
 * pushed a second time at the end.
 */
#include "ts_reference.h"

extern "C" {
#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/bat.h>
#include <dvbpsi/cat.h>
#include <dvbpsi/demux.h>
#include <dvbpsi/eit.h>
#include <dvbpsi/nit.h>
#include <dvbpsi/pat.h>
#include <dvbpsi/pmt.h>
#include <dvbpsi/sdt.h>
#include <dvbpsi/tot.h>
#include <dvbpsi/dr_05.h>
#include <dvbpsi/dr_09.h>
#include <dvbpsi/dr_0a.h>
#include <dvbpsi/dr_40.h>
#include <dvbpsi/dr_41.h>
#include <dvbpsi/dr_43.h>
#include <dvbpsi/dr_44.h>
#include <dvbpsi/dr_47.h>
#include <dvbpsi/dr_48.h>
#include <dvbpsi/dr_4a.h>
#include <dvbpsi/dr_4c.h>
#include <dvbpsi/dr_4d.h>
#include <dvbpsi/dr_52.h>
#include <dvbpsi/dr_58.h>
#include <dvbpsi/dr_5a.h>
#include <dvbpsi/dr_83.h>
}

#include <cstdio>
#include <map>
#include <memory>

namespace tsref {

using nlohmann::json;

namespace {

// Two lower-case digits a byte, high half first, so 0x4A gives "4a"; zero bytes give an empty
// string.
std::string hex(const uint8_t* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}

// A text field: its bytes, and the text itself when it is plain ASCII.
void putText(json& o, const char* key, const uint8_t* p, size_t n)
{
    // The hex form is written whatever the bytes are, so a text that fails the ASCII test below is
    // still reported.
    o[std::string(key) + "_hex"] = hex(p, n);
    bool ascii = true;
    for (size_t i = 0; i < n; ++i)
        ascii = ascii && p[i] >= 0x20 && p[i] < 0x7F;
    // A DVB text that opens with a character-table selector has a first byte below 0x20 and so
    // gets no plain form. An empty field passes the test and is given as an empty string.
    if (ascii)
        o[key] = std::string(reinterpret_cast<const char*>(p), n);
}

// 0x59 gives 5 * 10 + 9 = 59. The digits are not checked here; isoTime runs bcdBelow first.
unsigned bcd2(unsigned v)
{
    return (v >> 4) * 10 + (v & 15);
}

// A BCD byte that holds a value below `limit` (both digits 0-9).
bool bcdBelow(unsigned v, unsigned limit)
{
    // The digit tests are needed beside the range: 0x1A would convert to 20 and pass as an hour,
    // but its low digit is 10. The limit itself is excluded, so 0x24 fails for hours.
    return (v >> 4) <= 9 && (v & 15) <= 9 && bcd2(v) < limit;
}

// 40-bit MJD + BCD time as "YYYY-MM-DDTHH:MM:SS", by the MJD conversion of the DVB SI rules;
// "invalid" for an MJD of 0 or a time whose BCD is not one (a digit above 9, a value out of
// range), which no date conversion would give a meaning.
std::string isoTime(uint64_t t)
{
    // The top 16 of the 40 bits are the day number, the low 24 bits are hours, minutes and seconds
    // of two BCD digits each.
    if ((t >> 24) == 0 || !bcdBelow((t >> 16) & 0xFF, 24) || !bcdBelow((t >> 8) & 0xFF, 60) || !bcdBelow(t & 0xFF, 60))
        return "invalid";
    // Day 51544 as an example: yp = 99, whose days truncate to 36159; mp = 14, whose days truncate
    // to 428; day = 51544 - 14956 - 36159 - 428 = 1. With k = 1 the year is 1900 + 99 + 1 = 2000
    // and the month 14 - 1 - 12 = 1, so 2000-01-01. The products are truncated one by one, and
    // merging them would shift some dates.
    const double mjd = static_cast<double>(t >> 24);
    int yp = static_cast<int>((mjd - 15078.2) / 365.25);
    int mp = static_cast<int>((mjd - 14956.1 - static_cast<int>(yp * 365.25)) / 30.6001);
    const int day = static_cast<int>(mjd) - 14956 - static_cast<int>(yp * 365.25) - static_cast<int>(mp * 30.6001);
    // The formula counts months from March (mp = 4), so 14 and 15 are January and February of the
    // following year.
    const int k = (mp == 14 || mp == 15) ? 1 : 0;
    const int year = 1900 + yp + k;
    const int month = mp - 1 - k * 12;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02u:%02u:%02u", year, month, day, bcd2((t >> 16) & 0xFF),
                  bcd2((t >> 8) & 0xFF), bcd2(t & 0xFF));
    return buf;
}

// Printing a BCD value in hex shows its decimal digits: a duration of 0x013000 with 6 digits
// becomes "013000". Padding keeps the leading zeros; a value wider than asked is not cut.
std::string bcdHex(uint64_t v, int digits)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*llx", digits, static_cast<unsigned long long>(v));
    return buf;
}

// The fields of the descriptors libdvbpsi decodes. (Its NVOD reference decoder, 0x4B,
// reports no entries in 1.3.3: that one is left to the bytes.)
json decoded(dvbpsi_descriptor_t* d)
{
    // Stays empty for a tag without a case and when the library's decoder returns null; the caller
    // adds the raw bytes in both cases. The decoded structures belong to the descriptor and are
    // freed with it, so their values are copied into the JSON.
    json o = json::object();
    switch (d->i_tag) {
    case 0x05:
        if (auto* r = dvbpsi_DecodeRegistrationDr(d)) {
            o["format"] = r->i_format_identifier;
            o["info_hex"] = hex(r->i_additional_info, r->i_additional_length);
        }
        break;
    case 0x09:
        if (auto* r = dvbpsi_DecodeCADr(d)) {
            o["system_id"] = r->i_ca_system_id;
            o["pid"] = r->i_ca_pid;
            o["private_hex"] = hex(r->i_private_data, r->i_private_length);
        }
        break;
    case 0x0A:
        if (auto* r = dvbpsi_DecodeISO639Dr(d)) {
            o["languages"] = json::array();
            // A language code is three bytes with no terminating zero, hence the explicit length.
            for (int i = 0; i < r->i_code_count; ++i)
                o["languages"].push_back({{"code", std::string(reinterpret_cast<const char*>(r->code[i].iso_639_code), 3)},
                                          {"audio_type", r->code[i].i_audio_type}});
        }
        break;
    case 0x40:
        if (auto* r = dvbpsi_DecodeNetworkNameDr(d))
            putText(o, "name", r->i_name_byte, r->i_name_length);
        break;
    case 0x41:
        if (auto* r = dvbpsi_DecodeServiceListDr(d)) {
            o["services"] = json::array();
            for (int i = 0; i < r->i_service_count; ++i)
                o["services"].push_back({{"service_id", r->i_service[i].i_service_id},
                                         {"service_type", r->i_service[i].i_service_type}});
        }
        break;
    case 0x43:
        if (auto* r = dvbpsi_DecodeSatDelivSysDr(d)) {
            // The BCD fields stay digit strings, so no unit or decimal point is applied. The
            // symbol rate has 28 bits, which makes seven digits where the frequency has eight.
            o["frequency_bcd"] = bcdHex(r->i_frequency, 8);
            o["orbital_position_bcd"] = bcdHex(r->i_orbital_position, 4);
            o["east"] = r->i_west_east_flag;
            o["polarization"] = r->i_polarization;
            o["modulation_type"] = r->i_modulation_type;
            o["symbol_rate_bcd"] = bcdHex(r->i_symbol_rate, 7);
            o["fec_inner"] = r->i_fec_inner;
        }
        break;
    case 0x44:
        if (auto* r = dvbpsi_DecodeCableDelivSysDr(d)) {
            o["frequency_bcd"] = bcdHex(r->i_frequency, 8);
            o["modulation"] = r->i_modulation;
            o["symbol_rate_bcd"] = bcdHex(r->i_symbol_rate, 7);
            o["fec_inner"] = r->i_fec_inner;
            o["fec_outer"] = r->i_fec_outer;
        }
        break;
    case 0x47:
        if (auto* r = dvbpsi_DecodeBouquetNameDr(d))
            putText(o, "name", r->i_char, r->i_name_length);
        break;
    case 0x48:
        if (auto* r = dvbpsi_DecodeServiceDr(d)) {
            o["service_type"] = r->i_service_type;
            putText(o, "provider", r->i_service_provider_name, r->i_service_provider_name_length);
            putText(o, "name", r->i_service_name, r->i_service_name_length);
        }
        break;
    case 0x4A:
        if (auto* r = dvbpsi_DecodeLinkageDr(d)) {
            // These are the fixed leading fields; whatever follows them in the descriptor shows up
            // in "hex" alone.
            o["transport_stream_id"] = r->i_transport_stream_id;
            o["original_network_id"] = r->i_original_network_id;
            o["service_id"] = r->i_service_id;
            o["linkage_type"] = r->i_linkage_type;
        }
        break;
    case 0x4C:
        if (auto* r = dvbpsi_DecodeTimeShiftedServiceDr(d))
            o["reference_service_id"] = r->i_ref_service_id;
        break;
    case 0x4D:
        if (auto* r = dvbpsi_DecodeShortEventDr(d)) {
            o["language"] = std::string(reinterpret_cast<const char*>(r->i_iso_639_code), 3);
            putText(o, "name", r->i_event_name, static_cast<size_t>(r->i_event_name_length));
            putText(o, "text", r->i_text, static_cast<size_t>(r->i_text_length));
        }
        break;
    case 0x52:
        if (auto* r = dvbpsi_DecodeStreamIdentifierDr(d))
            o["component_tag"] = r->i_component_tag;
        break;
    case 0x58:
        if (auto* r = dvbpsi_DecodeLocalTimeOffsetDr(d)) {
            o["entries"] = json::array();
            for (int i = 0; i < r->i_local_time_offsets_number; ++i) {
                // The offsets are hours and minutes in BCD with the sign held apart in the
                // polarity: "0230" is two and a half hours. The time of change is a full 40-bit
                // date and time, so it goes through isoTime and may read "invalid".
                const auto& e = r->p_local_time_offset[i];
                o["entries"].push_back({{"country", std::string(reinterpret_cast<const char*>(e.i_country_code), 3)},
                                        {"region", e.i_country_region_id},
                                        {"polarity", e.i_local_time_offset_polarity},
                                        {"offset_bcd", bcdHex(e.i_local_time_offset, 4)},
                                        {"time_of_change", isoTime(e.i_time_of_change)},
                                        {"next_offset_bcd", bcdHex(e.i_next_time_offset, 4)}});
            }
        }
        break;
    case 0x5A:
        if (auto* r = dvbpsi_DecodeTerrDelivSysDr(d)) {
            // Numbers as the library holds them, without translating the codes into megahertz or
            // names.
            o["centre_frequency"] = r->i_centre_frequency;
            o["bandwidth"] = r->i_bandwidth;
            o["constellation"] = r->i_constellation;
            o["code_rate_hp"] = r->i_code_rate_hp_stream;
            o["guard_interval"] = r->i_guard_interval;
            o["transmission_mode"] = r->i_transmission_mode;
        }
        break;
    case 0x83:
        // Tag 0x83 lies in the range DVB leaves to private use; here it is read as a list of
        // logical channel numbers.
        if (auto* r = dvbpsi_DecodeLCNDr(d)) {
            o["channels"] = json::array();
            for (int i = 0; i < r->i_number_of_entries; ++i)
                o["channels"].push_back({{"service_id", r->p_entries[i].i_service_id},
                                         {"visible", r->p_entries[i].b_visible_service_flag != 0},
                                         {"number", r->p_entries[i].i_logical_channel_number}});
        }
        break;
    default:
        break;
    }
    return o;
}

// Follows the library's linked list and keeps its order. A null head gives an empty array rather
// than null, so the key is present in the output even for a table without descriptors.
json descriptors(dvbpsi_descriptor_t* first)
{
    json a = json::array();
    for (auto* d = first; d; d = d->p_next) {
        json o = decoded(d);
        // Set for decoded and unknown descriptors alike, so an entry can be identified and
        // compared by its bytes.
        o["tag"] = d->i_tag;
        o["hex"] = hex(d->p_data, d->i_length);
        a.push_back(std::move(o));
    }
    return a;
}

// The state shared by the callbacks of one dump() call. A table kind gets its key in out with its
// first table; pmtPids is filled by onPat and read once the PAT pass is over.
struct Decoder {
    json out = json::object();
    std::map<uint16_t, uint16_t> pmtPids; // PID -> programme
};

// Indexing a missing kind creates a null value, which push_back turns into an array; later tables
// are appended in the order they complete.
void add(Decoder* dec, const char* kind, json table)
{
    dec->out[kind].push_back(std::move(table));
}

// Takes over the table from the library, as the other table callbacks do: everything wanted is
// copied into JSON before the delete at the end, which also frees the descriptors. Programme 0
// names the network PID and not a PMT, so it is listed but gets no PMT decoder.
void onPat(void* data, dvbpsi_pat_t* pat)
{
    auto* dec = static_cast<Decoder*>(data);
    json programs = json::array();
    for (auto* p = pat->p_first_program; p; p = p->p_next) {
        programs.push_back({{"number", p->i_number}, {"pid", p->i_pid}});
        if (p->i_number != 0)
            dec->pmtPids[p->i_pid] = p->i_number;
    }
    add(dec, "pat", {{"ts_id", pat->i_ts_id}, {"version", pat->i_version}, {"programs", programs}});
    dvbpsi_pat_delete(pat);
}

// The PMT structure does not say which PID it came on, so the callback gets the PID through this.
// It does not own the Decoder.
struct PmtContext {
    Decoder* dec;
    uint16_t pid;
};

// Reports descriptors at two levels, those of the programme and those of each elementary stream.
void onPmt(void* data, dvbpsi_pmt_t* pmt)
{
    auto* c = static_cast<PmtContext*>(data);
    json streams = json::array();
    for (auto* es = pmt->p_first_es; es; es = es->p_next)
        streams.push_back({{"type", es->i_type}, {"pid", es->i_pid}, {"descriptors", descriptors(es->p_first_descriptor)}});
    add(c->dec, "pmt",
        {{"pid", c->pid},
         {"program_number", pmt->i_program_number},
         {"version", pmt->i_version},
         {"pcr_pid", pmt->i_pcr_pid},
         {"descriptors", descriptors(pmt->p_first_descriptor)},
         {"streams", streams}});
    dvbpsi_pmt_delete(pmt);
}

void onCat(void* data, dvbpsi_cat_t* cat)
{
    add(static_cast<Decoder*>(data), "cat",
        {{"version", cat->i_version}, {"descriptors", descriptors(cat->p_first_descriptor)}});
    dvbpsi_cat_delete(cat);
}

// Attached for table ids 0x40 and 0x41, this network and other networks; the reported table_id
// tells them apart.
void onNit(void* data, dvbpsi_nit_t* nit)
{
    json ts = json::array();
    for (auto* t = nit->p_first_ts; t; t = t->p_next)
        ts.push_back({{"ts_id", t->i_ts_id}, {"onid", t->i_orig_network_id}, {"descriptors", descriptors(t->p_first_descriptor)}});
    add(static_cast<Decoder*>(data), "nit",
        {{"table_id", nit->i_table_id},
         {"network_id", nit->i_network_id},
         {"version", nit->i_version},
         {"descriptors", descriptors(nit->p_first_descriptor)},
         {"transport_streams", ts}});
    dvbpsi_nit_delete(nit);
}

// The table id extension of a BAT is the bouquet id, so it is reported under that name.
void onBat(void* data, dvbpsi_bat_t* bat)
{
    json ts = json::array();
    for (auto* t = bat->p_first_ts; t; t = t->p_next)
        ts.push_back({{"ts_id", t->i_ts_id}, {"onid", t->i_orig_network_id}, {"descriptors", descriptors(t->p_first_descriptor)}});
    add(static_cast<Decoder*>(data), "bat",
        {{"bouquet_id", bat->i_extension},
         {"version", bat->i_version},
         {"descriptors", descriptors(bat->p_first_descriptor)},
         {"transport_streams", ts}});
    dvbpsi_bat_delete(bat);
}

// Attached for 0x42 and 0x46, the actual and other transport streams. The extension is the
// transport stream id here.
void onSdt(void* data, dvbpsi_sdt_t* sdt)
{
    json services = json::array();
    for (auto* s = sdt->p_first_service; s; s = s->p_next)
        services.push_back({{"service_id", s->i_service_id},
                            {"eit_schedule", s->b_eit_schedule},
                            {"eit_pf", s->b_eit_present},
                            {"running_status", s->i_running_status},
                            {"free_ca", s->b_free_ca},
                            {"descriptors", descriptors(s->p_first_descriptor)}});
    add(static_cast<Decoder*>(data), "sdt",
        {{"table_id", sdt->i_table_id},
         {"ts_id", sdt->i_extension},
         {"onid", sdt->i_network_id},
         {"version", sdt->i_version},
         {"services", services}});
    dvbpsi_sdt_delete(sdt);
}

// Serves present/following and schedule tables alike. The extension is the service id; the
// duration is six BCD digits, hours to seconds, and the start may read "invalid" when isoTime
// rejects it.
void onEit(void* data, dvbpsi_eit_t* eit)
{
    json events = json::array();
    for (auto* e = eit->p_first_event; e; e = e->p_next)
        events.push_back({{"event_id", e->i_event_id},
                          {"start", isoTime(e->i_start_time)},
                          {"duration_bcd", bcdHex(e->i_duration, 6)},
                          {"running_status", e->i_running_status},
                          {"free_ca", e->b_free_ca},
                          {"descriptors", descriptors(e->p_first_descriptor)}});
    add(static_cast<Decoder*>(data), "eit",
        {{"table_id", eit->i_table_id},
         {"service_id", eit->i_extension},
         {"version", eit->i_version},
         {"ts_id", eit->i_ts_id},
         {"onid", eit->i_network_id},
         {"segment_last_section_number", eit->i_segment_last_section_number},
         {"last_table_id", eit->i_last_table_id},
         {"events", events}});
    dvbpsi_eit_delete(eit);
}

// The library delivers TDT and TOT through one structure, and the table id decides the key.
// "utc_hex" keeps all ten digits of the time, also when "utc" is "invalid". Descriptors are
// written for the TOT alone, as a TDT has none.
void onTot(void* data, dvbpsi_tot_t* tot)
{
    json t = {{"utc", isoTime(tot->i_utc_time)}, {"utc_hex", bcdHex(tot->i_utc_time, 10)}};
    if (tot->i_table_id == 0x73)
        t["descriptors"] = descriptors(tot->p_first_descriptor);
    add(static_cast<Decoder*>(data), tot->i_table_id == 0x73 ? "tot" : "tdt", std::move(t));
    dvbpsi_tot_delete(tot);
}

// The library's demux calls this when it meets a table id and extension that have no decoder yet;
// attaching one here makes it receive the sections of that subtable. The choice rests on the table
// id and not on the PID, since all demux handles share this callback. Ids outside the list get no
// decoder and leave no trace in the output.
void onSubtable(dvbpsi_t* h, uint8_t tableId, uint16_t extension, void* data)
{
    if (tableId == 0x40 || tableId == 0x41)
        dvbpsi_nit_attach(h, tableId, extension, onNit, data);
    else if (tableId == 0x42 || tableId == 0x46)
        dvbpsi_sdt_attach(h, tableId, extension, onSdt, data);
    else if (tableId == 0x4A)
        dvbpsi_bat_attach(h, tableId, extension, onBat, data);
    else if (tableId >= 0x4E && tableId <= 0x6F)
        dvbpsi_eit_attach(h, tableId, extension, onEit, data);
    else if (tableId == 0x70 || tableId == 0x73)
        dvbpsi_tot_attach(h, tableId, extension, onTot, data);
}

// Owns one library handle. A demux is detached by the destructor; a handle with a PAT, PMT or CAT
// decoder must be detached by dump() first, because the call to use depends on the table.
struct Handle {
    dvbpsi_t* h;
    bool demux;
    explicit Handle(bool isDemux) : h(dvbpsi_new(nullptr, DVBPSI_MSG_NONE)), demux(isDemux) {}
    // A copy would delete the same handle twice.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle()
    {
        // The detach has to come first, as dvbpsi_delete expects a handle with no decoder left on
        // it.
        if (demux)
            dvbpsi_DetachDemux(h);
        dvbpsi_delete(h);
    }
};

// Looks for the sync byte 0x47 at the start of up to eight packets, for 188 bytes at offsets 0,
// 188 and so on to 1316, for 204 bytes to 1428. Shorter input is judged by the packets it has.
// When neither size fits, 188 is returned and dump() skips the positions without a sync byte.
size_t packetSize(const std::vector<uint8_t>& ts)
{
    for (size_t size : {188u, 204u}) {
        bool ok = ts.size() >= size;
        for (size_t i = 0; ok && i < ts.size() && i < size * 8; i += size)
            ok = ts[i] == 0x47;
        if (ok)
            return size;
    }
    return 188;
}

} // namespace

json dump(const std::vector<uint8_t>& ts)
{
    // Declared before the handles, whose callbacks hold its address, so that it is destroyed after
    // them.
    Decoder dec;
    const size_t size = packetSize(ts);
    // The PID is 13 bits over two bytes: 0x41 0xF0 gives 0x01F0, as the mask drops the three flag
    // bits.
    auto pidOf = [&](size_t i) { return static_cast<uint16_t>((ts[i + 1] & 0x1F) << 8 | ts[i + 2]); };
    // The PAT first: it names the PMT PIDs.
    {
        Handle pat(false);
        dvbpsi_pat_attach(pat.h, onPat, &dec);
        // The bound asks for 188 bytes whatever the step, so a cut-off last packet is left out
        // while a 204-byte one may lack its trailing 16 bytes. The library takes a non-const
        // pointer, hence the cast.
        for (size_t i = 0; i + 188 <= ts.size(); i += size)
            if (ts[i] == 0x47 && pidOf(i) == 0)
                dvbpsi_packet_push(pat.h, const_cast<uint8_t*>(&ts[i]));
        dvbpsi_pat_detach(pat.h);
    }
    std::map<uint16_t, std::unique_ptr<Handle>> byPid;
    std::vector<std::unique_ptr<PmtContext>> contexts;
    for (auto [pid, program] : dec.pmtPids) {
        auto h = std::make_unique<Handle>(false);
        // Allocated singly because the library keeps the address, which must hold while the vector
        // grows.
        contexts.push_back(std::make_unique<PmtContext>(PmtContext{&dec, pid}));
        dvbpsi_pmt_attach(h->h, program, onPmt, contexts.back().get());
        byPid[pid] = std::move(h);
    }
    {
        auto cat = std::make_unique<Handle>(false);
        dvbpsi_cat_attach(cat->h, onCat, &dec);
        byPid[1] = std::move(cat);
    }
    // The fixed DVB PIDs: NIT on 0x10, SDT and BAT on 0x11, EIT on 0x12, TDT and TOT on 0x14. They
    // need a demux because one PID carries many subtables.
    for (uint16_t pid : {0x10, 0x11, 0x12, 0x14}) {
        // A PID that the PAT named for a PMT keeps its PMT decoder, since a handle holds either a
        // table decoder or a demux.
        if (byPid.count(pid))
            continue;
        auto h = std::make_unique<Handle>(true);
        dvbpsi_AttachDemux(h->h, onSubtable, &dec);
        byPid[pid] = std::move(h);
    }
    std::vector<std::vector<uint8_t>> eitPackets;
    uint8_t eitCounter = 0;
    for (size_t i = 0; i + 188 <= ts.size(); i += size) {
        if (ts[i] != 0x47)
            continue;
        const uint16_t pid = pidOf(i);
        if (auto it = byPid.find(pid); it != byPid.end())
            dvbpsi_packet_push(it->second->h, const_cast<uint8_t*>(&ts[i]));
        if (pid == 0x12) {
            // Copied because the replay below rewrites their counters and the input is const.
            eitPackets.emplace_back(ts.begin() + static_cast<long>(i), ts.begin() + static_cast<long>(i + 188));
            eitCounter = ts[i + 3] & 0x0F;
        }
    }
    // libdvbpsi completes an EIT only when one of its sections comes round again: the EIT
    // packets are pushed once more, with continuing counters, so a table seen once counts.
    for (auto& p : eitPackets) {
        // A packet without payload carries no section data and does not advance the continuity
        // counter, so it is left out.
        if (!(p[3] & 0x10))
            continue;
        // Goes on from the counter last seen on the PID, 15 wrapping to 0. With the old values the
        // library would see a gap or a repeat and drop data.
        eitCounter = static_cast<uint8_t>((eitCounter + 1) & 0x0F);
        // The high half holds the scrambling and adaptation field bits and must stay as it was.
        p[3] = static_cast<uint8_t>((p[3] & 0xF0) | eitCounter);
        dvbpsi_packet_push(byPid[0x12]->h, p.data());
    }
    for (auto& [pid, h] : byPid) {
        // Demux handles are detached by their own destructor; those left are the CAT on PID 1 and
        // the PMTs.
        if (h->demux)
            continue;
        if (pid == 1)
            dvbpsi_cat_detach(h->h);
        else
            dvbpsi_pmt_detach(h->h);
    }
    // contexts is declared after byPid and would be destroyed before it; clearing here ends the
    // handles while the contexts they point to still exist.
    byPid.clear();
    dec.out.erase("pmt_pids");
    return dec.out;
}

} // namespace tsref
