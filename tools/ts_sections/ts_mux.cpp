/*
 * Turns built tables into 188-byte transport packets, either on their own (packTables) or in the
 * null and given-over packets of an A/V stream (muxInto). muxInto takes its clock from the
 * stream's PCRs, makes one schedule entry per table and carriage role, then walks the base packet
 * by packet: what falls due is queued as units, and the unit with the earliest deadline fills the
 * next free slots. One packet goes out for each packet read, so the length and the places of the
 * PCRs stay as they were. Packets are made only when a unit is sent, because the continuity
 * counters must follow output order.
 */
#include "ts_mux.h"

#include "ts_section_writer.h"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>

namespace tsw {

namespace {

// The PID is 13 bits: the low five of byte 1, then byte 2. Bytes 0x41 0x00 give 0x100, the flag
// bits being masked off.
uint16_t pidOf(const uint8_t* p)
{
    return static_cast<uint16_t>((p[1] & 0x1F) << 8 | p[2]);
}

// Reads the PCR in 27 MHz ticks and leaves `pcr` untouched when there is none. The adaptation
// field must be present, at least 7 bytes long (flags plus six PCR bytes) and have its PCR flag
// set.
bool pcrOf(const uint8_t* p, uint64_t& pcr)
{
    if (!(p[3] & 0x20) || p[4] < 7 || !(p[5] & 0x10))
        return false;
    // A 33-bit base at 90 kHz ends in the top bit of byte 10; the 9-bit extension starts in that
    // byte's lowest bit. Base 2 with extension 5 gives 605 ticks.
    const uint64_t base = static_cast<uint64_t>(p[6]) << 25 | static_cast<uint64_t>(p[7]) << 17 |
                          static_cast<uint64_t>(p[8]) << 9 | static_cast<uint64_t>(p[9]) << 1 | (p[10] >> 7);
    const uint64_t ext = static_cast<uint64_t>(p[10] & 1) << 8 | p[11];
    pcr = base * 300 + ext;
    return true;
}

// Continuity counters per PID, shared by every table on that PID.
struct Packers {
    std::map<uint16_t, Packetizer> byPid;
    Bytes pack(uint16_t pid, const std::vector<Bytes>& sections)
    {
        return byPid.try_emplace(pid, pid).first->second.packets(sections);
    }
};

// Packets that a run of sections takes, packed one after the other with their pointer fields.
size_t packetsFor(const std::vector<Bytes>& sections)
{
    // Allows one pointer byte per section, the most there can be, and rounds up to 184-byte
    // payloads. One section of 183 bytes takes 1 packet, one of 184 takes 2, and an empty list
    // takes 0.
    size_t bytes = 0;
    for (const Bytes& b : sections)
        bytes += b.size();
    return (bytes + sections.size() + 183) / 184;
}

// The carriages of a table version: its own, or all its sections as one.
std::vector<Carriage> carriagesOf(const BuiltTable& t)
{
    if (!t.carriages.empty())
        return t.carriages;
    // The empty role makes a table without carriages look like one with a single carriage, so
    // callers need no second path.
    Carriage all{"", t.pid, t.repeatMs, {}};
    for (size_t i = 0; i < t.sections.size(); ++i)
        all.sections.push_back(i);
    return {all};
}

// Copies the section bytes in the carriage's order; an index outside the table's sections throws
// from at().
std::vector<Bytes> sectionsOf(const BuiltTable& t, const Carriage& c)
{
    std::vector<Bytes> out;
    for (size_t i : c.sections)
        out.push_back(t.sections.at(i).bytes);
    return out;
}

// Sections of the base stream on a PID the generator shares: payload_unit_start and
// pointer fields, enough for the encoder's PSI.
struct Assembler {
    Bytes pending;
    // False until a payload_unit_start is seen, and again after stuffing, so that bytes from the
    // middle of a section are never taken for a header.
    bool started = false;
    std::vector<Bytes> push(const uint8_t* p)
    {
        std::vector<Bytes> done;
        size_t at = 4;
        if (p[3] & 0x20)
            at += 1 + p[4];
        // A packet without payload, or whose adaptation field fills it, adds nothing.
        if (!(p[3] & 0x10) || at >= 188)
            return done;
        const bool start = p[1] & 0x40;
        if (start) {
            // The pointer counts the bytes that still belong to the previous section. They
            // complete it before the rest is cleared; the new section begins right after them.
            const size_t pointer = p[at];
            if (started)
                pending.insert(pending.end(), p + at + 1, p + std::min<size_t>(188, at + 1 + pointer));
            take(done);
            pending.clear();
            started = true;
            at += 1 + pointer;
        }
        if (started && at < 188)
            pending.insert(pending.end(), p + at, p + 188);
        take(done);
        return done;
    }
    // Moves whole sections from the front of `pending` to `done` and keeps an incomplete tail for
    // the next packet.
    void take(std::vector<Bytes>& done)
    {
        while (pending.size() >= 3 && pending[0] != 0xFF) {
            // The 12-bit length leaves out the three header bytes: 0xB0 0x0D after the table id
            // means 13 more, 16 in all.
            const size_t length = 3 + ((pending[1] & 0x0F) << 8 | pending[2]);
            if (pending.size() < length)
                return;
            done.emplace_back(pending.begin(), pending.begin() + static_cast<long>(length));
            pending.erase(pending.begin(), pending.begin() + static_cast<long>(length));
        }
        // A table id of 0xFF is stuffing: the rest of the payload is dropped until the next
        // section start.
        if (!pending.empty() && pending[0] == 0xFF) {
            pending.clear();
            started = false;
        }
    }
};

} // namespace

// Pairs the byte offset of a packet's start with its PCR. The step is `packetSize`, but 188 bytes
// are read at each stop; a stop without the 0x47 sync byte is skipped.
std::vector<std::pair<size_t, uint64_t>> pcrOffsets(const Bytes& ts, size_t packetSize)
{
    std::vector<std::pair<size_t, uint64_t>> out;
    for (size_t i = 0; i + 188 <= ts.size(); i += packetSize) {
        uint64_t pcr;
        if (ts[i] == 0x47 && pcrOf(&ts[i], pcr))
            out.emplace_back(i, pcr);
    }
    return out;
}

// Writes each carriage once, in order of switch time, ignoring the repetition periods. `offsets`
// may be null; it is indexed by the table's place in `tables`, not by the order of writing.
Bytes packTables(const std::vector<BuiltTable>& tables, FirstOffsets* offsets)
{
    std::vector<size_t> order;
    for (size_t i = 0; i < tables.size(); ++i)
        order.push_back(i);
    // Stable, so tables with the same switch time keep the description's order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return tables[a].atMs < tables[b].atMs; });
    Packers packers;
    Bytes out;
    FirstOffsets first(tables.size());
    for (size_t t : order)
        for (const Carriage& c : carriagesOf(tables[t])) {
            first[t].push_back(static_cast<long>(out.size()));
            const Bytes packets = packers.pack(c.pid, sectionsOf(tables[t], c));
            out.insert(out.end(), packets.begin(), packets.end());
        }
    if (offsets)
        *offsets = std::move(first);
    return out;
}

// Throws ValueError when the stream cannot be timed, a needed PID carries PCR, a switch lies past
// the end, or the slots do not suffice. PIDs in `replace` lose their base sections; on other PIDs
// the tables use, the base sections are reassembled and sent along with them.
Bytes muxInto(const Bytes& base, const std::vector<BuiltTable>& tables, const std::set<uint16_t>& replace,
              MuxReport* report)
{
    if (base.size() % 188 != 0 || base.empty())
        throw ValueError("the A/V stream is not a whole number of 188-byte packets");
    const size_t count = base.size() / 188;
    MuxReport r;
    r.packets = count;
    // Bit rate from the first and last PCR of one PID.
    const auto pcrs = pcrOffsets(base);
    for (auto [at, pcr] : pcrs)
        r.pcrPids.insert(pidOf(&base[at]));
    // A last PCR that is not above the first is refused too, which keeps the divisor below
    // positive.
    if (pcrs.size() < 2 || pcrs.back().second <= pcrs.front().second)
        throw ValueError("the A/V stream has too few PCRs to time the tables");
    // Bits between the two PCRs over the seconds between them: 188000 bytes in 2700000 ticks (100
    // ms) give 15.04 Mbit/s.
    r.bitrate = static_cast<double>(pcrs.back().first - pcrs.front().first) * 8 * 27e6 /
                static_cast<double>(pcrs.back().second - pcrs.front().second);
    // Takes the rate as constant, so time is proportional to the packet index: at 15.04 Mbit/s
    // packet 1000 lies at 100 ms.
    auto msAt = [&](size_t index) { return static_cast<double>(index) * 188 * 8 * 1000 / r.bitrate; };
    r.durationMs = msAt(count);

    std::set<uint16_t> taken = replace;
    for (const BuiltTable& t : tables)
        for (const Carriage& c : carriagesOf(t))
            taken.insert(c.pid);
    // Packets on a taken PID are not copied to the output, so a PCR on one would be lost with
    // them.
    for (uint16_t pid : taken)
        if (r.pcrPids.count(pid))
            throw ValueError("PID " + std::to_string(pid) + " carries the stream's PCR and cannot be given over");

    // One schedule entry per table and carriage role, with that carriage of every version
    // by time (none where a version has no such carriage).
    struct Version {
        size_t table;
        std::optional<Carriage> carriage;
        size_t carriageIndex = 0;
    };
    // Sections packed together and sent without another unit between their packets. `version`
    // indexes the entry's versions, not the tables; `order` settles equal deadlines by age.
    struct Unit {
        std::vector<Bytes> sections;
        size_t version;
        size_t packets;
        double deadline;
        size_t order;
    };
    struct Entry {
        std::vector<Version> versions;
        size_t current = 0;
        // In stream milliseconds; 1e300 stands for not due again.
        double nextDue = 0;
        bool sent = false; // the current version went out at least once
        std::deque<Unit> queue;
        // Packets waiting in `queue`; the unit being written has already been taken off.
        size_t queuedPackets = 0;
        uint16_t basePid = 0; // an entry of the base stream's own sections on a shared PID
    };
    std::vector<Entry> entries;
    {
        std::map<std::pair<size_t, std::string>, size_t> byRole;
        std::vector<size_t> order;
        for (size_t i = 0; i < tables.size(); ++i)
            order.push_back(i);
        // Entries receive their versions in this order, and the switching loop relies on their
        // times never going down.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return tables[a].atMs < tables[b].atMs; });
        for (size_t t : order) {
            const BuiltTable& table = tables[t];
            if (table.atMs >= r.durationMs)
                throw ValueError("table \"" + table.name + "\" switches at " + std::to_string(table.atMs) +
                                 " ms, past the stream's end (" + std::to_string(static_cast<long>(r.durationMs)) +
                                 " ms)");
            const auto carriages = carriagesOf(table);
            std::set<size_t> present;
            for (size_t ci = 0; ci < carriages.size(); ++ci) {
                auto [it, fresh] = byRole.try_emplace({table.group, carriages[ci].role}, entries.size());
                if (fresh) {
                    entries.emplace_back();
                    // A role that first appears in a later version waits for that version's time.
                    entries.back().nextDue = table.atMs;
                }
                Entry& e = entries[it->second];
                e.versions.push_back({t, carriages[ci], ci});
                present.insert(it->second);
            }
            // A role the new version lacks stops at the switch.
            for (auto& [key, index] : byRole)
                if (key.first == table.group && !present.count(index) && !entries[index].versions.empty() &&
                    tables[entries[index].versions.back().table].atMs < table.atMs)
                    entries[index].versions.push_back({t, std::nullopt, 0});
        }
    }
    r.offsets.resize(tables.size());
    // -1 marks a carriage not yet written; the first unit sent replaces it.
    for (size_t t = 0; t < tables.size(); ++t)
        r.offsets[t].assign(carriagesOf(tables[t]).size(), -1);

    // Slots (null or given-over packets) from each packet to the end: a repetition that
    // could no longer be written whole before the end is left out; a version's first
    // appearance never is.
    std::vector<size_t> slotsFrom(count + 1, 0);
    // Counted from the end and including the packet itself: with five packets of which 1 and 3 are
    // slots, the values are 2, 2, 1, 1, 0, 0.
    for (size_t i = count; i-- > 0;) {
        const uint16_t pid = pidOf(&base[i * 188]);
        slotsFrom[i] = slotsFrom[i + 1] + (pid == 0x1FFF || taken.count(pid) ? 1 : 0);
    }

    Packers packers;
    std::map<uint16_t, Assembler> assemblers;
    std::map<uint16_t, size_t> baseEntries;
    size_t queuedPackets = 0, units = 0;
    // The unit going out now: its packets, its entry and how many are written.
    Bytes active;
    size_t activeAt = 0, activeEntry = 0;
    Bytes out;
    out.reserve(base.size());
    static const Bytes nullPacket = [] {
        Bytes p(188, 0xFF);
        p[0] = 0x47;
        p[1] = 0x1F;
        p[2] = 0xFF;
        p[3] = 0x10;
        return p;
    }();
    auto nameOf = [&](const Entry& e) -> const BuiltTable& { return tables[e.versions[e.current].table]; };
    // Only builds the error; the caller throws it.
    auto tooFew = [&](const Entry& e, size_t left) {
        const BuiltTable& t = nameOf(e);
        const unsigned period = e.versions[e.current].carriage ? e.versions[e.current].carriage->repeatMs : 0;
        return ValueError("not enough null packets: table \"" + t.name + "\"" +
                          (e.versions[e.current].carriage && !e.versions[e.current].carriage->role.empty()
                               ? " (" + e.versions[e.current].carriage->role + ")"
                               : "") +
                          " still had " + std::to_string(left) + " packets waiting" +
                          (period ? " when it was due again (" + std::to_string(period) + " ms)" : "") +
                          "; raise the mux rate or the repetition periods");
    };
    // Packets of this entry's unit still to be written, which the queue counts no longer include.
    auto activeLeft = [&](size_t entry) {
        return !active.empty() && activeEntry == entry ? (active.size() - activeAt) / 188 : 0;
    };
    // Raises the entry's count and the overall count together; taking a unit off or clearing a
    // queue must lower both.
    auto enqueue = [&](size_t entry, std::vector<Bytes> sections, size_t version, double deadline) {
        Entry& e = entries[entry];
        const size_t packets = packetsFor(sections);
        e.queue.push_back({std::move(sections), version, packets, deadline, units++});
        e.queuedPackets += packets;
        queuedPackets += packets;
    };
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = &base[i * 188];
        const uint16_t pid = pidOf(p);
        const double now = msAt(i);
        bool free = pid == 0x1FFF;
        if (!free && taken.count(pid)) {
            free = true;
            // The packet becomes a slot either way; only a PID not in `replace` has its sections
            // collected and queued again.
            if (!replace.count(pid))
                for (Bytes& s : assemblers[pid].push(p)) {
                    auto [it, fresh] = baseEntries.try_emplace(pid, entries.size());
                    // Adding an entry may move the vector's storage, so this is done before the
                    // loop below takes references into it.
                    if (fresh) {
                        entries.emplace_back();
                        entries.back().basePid = pid;
                        entries.back().nextDue = 1e300;
                    }
                    enqueue(it->second, {std::move(s)}, 0, now);
                }
        }
        for (size_t ei = 0; ei < entries.size(); ++ei) {
            Entry& e = entries[ei];
            if (e.basePid)
                continue;
            bool switched = false;
            // Steps over several versions if their times fall before the same packet; only the
            // last of them is then sent.
            while (e.current + 1 < e.versions.size() && tables[e.versions[e.current + 1].table].atMs <= now) {
                ++e.current;
                e.nextDue = now; // a new version goes out at once
                e.sent = false;
                switched = true;
            }
            // Drops what waits of the old version. A unit already being written is left to finish,
            // so no section is cut off.
            if (switched) {
                queuedPackets -= e.queuedPackets;
                e.queuedPackets = 0;
                e.queue.clear();
            }
            if (e.nextDue > now)
                continue;
            const Version& v = e.versions[e.current];
            // The role has stopped; only a later version that has it again makes it due.
            if (!v.carriage) {
                e.nextDue = 1e300;
                continue;
            }
            const std::vector<Bytes> sections = sectionsOf(tables[v.table], *v.carriage);
            const size_t packets = packetsFor(sections);
            // The last repetition is still waiting or going out, so the slots cannot keep up with
            // the period. Right after a switch `sent` is false, and the old version's tail does
            // not count as a failure.
            if (e.sent && e.queuedPackets + activeLeft(ei) > 0)
                throw tooFew(e, e.queuedPackets + activeLeft(ei));
            const unsigned period = v.carriage->repeatMs;
            // A repetition must fit behind everything queued and the rest of the active unit: with
            // 10 queued, 3 active and 4 of its own it needs 17 slots from here on, and with 16 it
            // is left out.
            if (!e.sent || queuedPackets + (active.size() - activeAt) / 188 + packets <= slotsFrom[i]) {
                // Tables carried whole keep their order of coming due; carriages go by
                // when they are due again.
                const double deadline = tables[v.table].carriages.empty() ? now : now + (period ? period : 1e12);
                // One unit per section lets other entries in between the sections of a long
                // carriage.
                if (!tables[v.table].carriages.empty())
                    for (const Bytes& s : sections)
                        enqueue(ei, {s}, e.current, deadline);
                else
                    enqueue(ei, sections, e.current, deadline);
                e.sent = true;
            } else {
                ++r.repetitionsLeftOut;
            }
            // Counts from the due time, not from the packet that noticed it, so lateness does not
            // add up: due at 200 and seen at 200.08 with a period of 100, it is next due at 300.
            double next = period ? e.nextDue + period : 1e300;
            if (e.current + 1 < e.versions.size())
                next = std::min(next, static_cast<double>(tables[e.versions[e.current + 1].table].atMs));
            // Where the period is shorter than the gap between packets, missed repetitions are
            // skipped rather than made up.
            e.nextDue = std::max(next, now + 1e-9);
        }
        // A new unit is chosen only when the last one is fully written, so packets of two units
        // never mix.
        if (free && active.size() == activeAt) {
            // The unit due again soonest goes next (the base stream's sections at once).
            size_t best = entries.size();
            for (size_t ei = 0; ei < entries.size(); ++ei) {
                const auto& q = entries[ei].queue;
                if (!q.empty() && (best == entries.size() || q.front().deadline < entries[best].queue.front().deadline ||
                                   (q.front().deadline == entries[best].queue.front().deadline &&
                                    q.front().order < entries[best].queue.front().order)))
                    best = ei;
            }
            if (best < entries.size()) {
                Entry& e = entries[best];
                Unit u = std::move(e.queue.front());
                e.queue.pop_front();
                e.queuedPackets -= u.packets;
                queuedPackets -= u.packets;
                const uint16_t unitPid = e.basePid ? e.basePid : e.versions[u.version].carriage->pid;
                // Packed now rather than when queued: units dropped at a switch then leave no gap
                // in the continuity counters.
                active = packers.pack(unitPid, u.sections);
                activeAt = 0;
                activeEntry = best;
                if (!e.basePid) {
                    const Version& v = e.versions[u.version];
                    long& first = r.offsets[v.table][v.carriageIndex];
                    // The unit's first packet is written in this same pass, so the current output
                    // size is its offset.
                    if (first < 0)
                        first = static_cast<long>(out.size());
                }
            }
        }
        if (free && activeAt < active.size()) {
            out.insert(out.end(), active.begin() + static_cast<long>(activeAt),
                       active.begin() + static_cast<long>(activeAt + 188));
            activeAt += 188;
            ++r.nullsUsed;
        } else if (free) {
            // A given-over packet with nothing to carry becomes a null packet.
            out.insert(out.end(), nullPacket.begin(), nullPacket.end());
            ++r.nullsLeft;
        } else {
            out.insert(out.end(), p, p + 188);
        }
    }
    for (size_t ei = 0; ei < entries.size(); ++ei) {
        // Whatever is queued or half written at the end is an error, since the output would lack
        // sections it should carry.
        const size_t left = entries[ei].queuedPackets + activeLeft(ei);
        if (left == 0)
            continue;
        if (!entries[ei].basePid)
            throw tooFew(entries[ei], left);
        throw ValueError("not enough null packets: " + std::to_string(left) +
                         " packets did not fit before the end (raise the mux rate)");
    }
    // Filled only on success; every failure has thrown before this point.
    if (report)
        *report = r;
    return out;
}

} // namespace tsw
