#include "ts_mux.h"

#include "ts_section_writer.h"

#include <algorithm>
#include <deque>
#include <map>

namespace tsw {

namespace {

uint16_t pidOf(const uint8_t* p)
{
    return static_cast<uint16_t>((p[1] & 0x1F) << 8 | p[2]);
}

bool pcrOf(const uint8_t* p, uint64_t& pcr)
{
    if (!(p[3] & 0x20) || p[4] < 7 || !(p[5] & 0x10))
        return false;
    const uint64_t base = static_cast<uint64_t>(p[6]) << 25 | static_cast<uint64_t>(p[7]) << 17 |
                          static_cast<uint64_t>(p[8]) << 9 | static_cast<uint64_t>(p[9]) << 1 | (p[10] >> 7);
    const uint64_t ext = static_cast<uint64_t>(p[10] & 1) << 8 | p[11];
    pcr = base * 300 + ext;
    return true;
}

std::vector<Bytes> sectionBytes(const std::vector<Section>& sections)
{
    std::vector<Bytes> out;
    for (const Section& s : sections)
        out.push_back(s.bytes);
    return out;
}

// A packet waiting for a slot, with the table group it belongs to (-1: the base
// stream's own sections).
struct Queued {
    Bytes packet;
    long group;
};

// Continuity counters per PID, shared by every table on that PID.
struct Packers {
    std::map<uint16_t, Packetizer> byPid;
    size_t pack(uint16_t pid, const std::vector<Bytes>& sections, std::deque<Queued>& queue, long group = -1)
    {
        auto it = byPid.try_emplace(pid, pid).first;
        const Bytes all = it->second.packets(sections);
        for (size_t i = 0; i + 188 <= all.size(); i += 188)
            queue.push_back({Bytes(all.begin() + static_cast<long>(i), all.begin() + static_cast<long>(i + 188)), group});
        return all.size() / 188;
    }
};

// Sections of the base stream on a PID the generator shares: payload_unit_start and
// pointer fields, enough for the encoder's PSI.
struct Assembler {
    Bytes pending;
    bool started = false;
    std::vector<Bytes> push(const uint8_t* p)
    {
        std::vector<Bytes> done;
        size_t at = 4;
        if (p[3] & 0x20)
            at += 1 + p[4];
        if (!(p[3] & 0x10) || at >= 188)
            return done;
        const bool start = p[1] & 0x40;
        if (start) {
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
    void take(std::vector<Bytes>& done)
    {
        while (pending.size() >= 3 && pending[0] != 0xFF) {
            const size_t length = 3 + ((pending[1] & 0x0F) << 8 | pending[2]);
            if (pending.size() < length)
                return;
            done.emplace_back(pending.begin(), pending.begin() + static_cast<long>(length));
            pending.erase(pending.begin(), pending.begin() + static_cast<long>(length));
        }
        if (!pending.empty() && pending[0] == 0xFF) {
            pending.clear();
            started = false;
        }
    }
};

} // namespace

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

Bytes packTables(const std::vector<BuiltTable>& tables)
{
    std::vector<const BuiltTable*> order;
    for (const BuiltTable& t : tables)
        order.push_back(&t);
    std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->atMs < b->atMs; });
    Packers packers;
    std::deque<Queued> queue;
    for (const BuiltTable* t : order)
        packers.pack(t->pid, sectionBytes(t->sections), queue);
    Bytes out;
    for (const Queued& q : queue)
        out.insert(out.end(), q.packet.begin(), q.packet.end());
    return out;
}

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
    if (pcrs.size() < 2 || pcrs.back().second <= pcrs.front().second)
        throw ValueError("the A/V stream has too few PCRs to time the tables");
    r.bitrate = static_cast<double>(pcrs.back().first - pcrs.front().first) * 8 * 27e6 /
                static_cast<double>(pcrs.back().second - pcrs.front().second);
    auto msAt = [&](size_t index) { return static_cast<double>(index) * 188 * 8 * 1000 / r.bitrate; };
    r.durationMs = msAt(count);

    std::set<uint16_t> taken = replace;
    for (const BuiltTable& t : tables)
        taken.insert(t.pid);
    for (uint16_t pid : taken)
        if (r.pcrPids.count(pid))
            throw ValueError("PID " + std::to_string(pid) + " carries the stream's PCR and cannot be given over");

    // Versions per table, by time.
    std::map<size_t, std::vector<const BuiltTable*>> groups;
    for (const BuiltTable& t : tables)
        groups[t.group].push_back(&t);
    struct Group {
        std::vector<const BuiltTable*> versions;
        size_t current = 0;
        double nextDue = 0;
        bool sent = false; // the current version went out at least once
    };
    std::vector<Group> schedule;
    for (auto& [g, versions] : groups) {
        std::stable_sort(versions.begin(), versions.end(), [](auto* a, auto* b) { return a->atMs < b->atMs; });
        for (auto* v : versions)
            if (v->atMs >= r.durationMs)
                throw ValueError("table \"" + v->name + "\" switches at " + std::to_string(v->atMs) +
                                 " ms, past the stream's end (" + std::to_string(static_cast<long>(r.durationMs)) +
                                 " ms)");
        schedule.push_back(Group{versions, 0, static_cast<double>(versions.front()->atMs), false});
    }

    // Slots (null or given-over packets) from each packet to the end: a repetition that
    // could no longer be written whole before the end is left out; a version's first
    // appearance never is.
    std::vector<size_t> slotsFrom(count + 1, 0);
    for (size_t i = count; i-- > 0;) {
        const uint16_t pid = pidOf(&base[i * 188]);
        slotsFrom[i] = slotsFrom[i + 1] + (pid == 0x1FFF || taken.count(pid) ? 1 : 0);
    }

    Packers packers;
    std::map<uint16_t, Assembler> assemblers;
    std::deque<Queued> queue;
    std::vector<size_t> pending(schedule.size(), 0); // queued packets per group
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
    auto tooFew = [&](const BuiltTable* t, size_t left) {
        return ValueError("not enough null packets: table \"" + t->name + "\" still had " + std::to_string(left) +
                          " packets waiting" +
                          (t->repeatMs ? " when it was due again (" + std::to_string(t->repeatMs) + " ms)" : "") +
                          "; raise the mux rate or the repetition periods");
    };
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = &base[i * 188];
        const uint16_t pid = pidOf(p);
        bool free = pid == 0x1FFF;
        if (!free && taken.count(pid)) {
            free = true;
            if (!replace.count(pid))
                for (Bytes& s : assemblers[pid].push(p))
                    packers.pack(pid, {s}, queue);
        }
        const double now = msAt(i);
        for (size_t gi = 0; gi < schedule.size(); ++gi) {
            Group& g = schedule[gi];
            while (g.current + 1 < g.versions.size() && g.versions[g.current + 1]->atMs <= now) {
                ++g.current;
                g.nextDue = now; // a new version goes out at once
                g.sent = false;
            }
            if (g.nextDue <= now) {
                const BuiltTable* t = g.versions[g.current];
                const std::vector<Bytes> sections = sectionBytes(t->sections);
                size_t packets = 0;
                for (const Bytes& b : sections)
                    packets += b.size();
                packets = (packets + sections.size() + 183) / 184; // sections packed, pointer fields
                if (pending[gi] > 0)
                    throw tooFew(t, pending[gi]);
                if (!g.sent || queue.size() + packets <= slotsFrom[i]) {
                    pending[gi] += packers.pack(t->pid, sections, queue, static_cast<long>(gi));
                    g.sent = true;
                } else {
                    ++r.repetitionsLeftOut;
                }
                double next = t->repeatMs ? g.nextDue + t->repeatMs : 1e300;
                if (g.current + 1 < g.versions.size())
                    next = std::min(next, static_cast<double>(g.versions[g.current + 1]->atMs));
                g.nextDue = std::max(next, now + 1e-9);
            }
        }
        if (free && !queue.empty()) {
            out.insert(out.end(), queue.front().packet.begin(), queue.front().packet.end());
            if (queue.front().group >= 0)
                --pending[static_cast<size_t>(queue.front().group)];
            queue.pop_front();
            ++r.nullsUsed;
        } else if (free) {
            out.insert(out.end(), nullPacket.begin(), nullPacket.end());
            ++r.nullsLeft;
        } else {
            out.insert(out.end(), p, p + 188);
        }
    }
    if (!queue.empty()) {
        const long g = queue.front().group;
        if (g >= 0)
            throw tooFew(schedule[static_cast<size_t>(g)].versions[schedule[static_cast<size_t>(g)].current], queue.size());
        throw ValueError("not enough null packets: " + std::to_string(queue.size()) +
                         " packets did not fit before the end (raise the mux rate)");
    }
    if (report)
        *report = r;
    return out;
}

} // namespace tsw
