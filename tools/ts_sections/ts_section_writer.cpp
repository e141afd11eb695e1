/*
 * Builds MPEG-2 and DVB table sections as byte vectors and cuts them into 188-byte transport
 * packets. The table functions lay out a body and hand it to the long-form or short-form framer,
 * while the TOT frames itself because it needs a short header together with a CRC. The CRC covers
 * header and body, so it is computed after the length field is final. Packetizer sends finished
 * sections through packet(), and its continuity counter is the one piece of state that lasts
 * between calls.
 */
#include "ts_section_writer.h"

#include <algorithm>
#include <cstring>

namespace tsw {

// Takes bits from the top of each byte down, starts from all ones and applies no final inversion.
// Run over a section together with its four CRC bytes, big-endian, it yields 0, which is how a
// receiver checks it. A count of 0 returns 0xFFFFFFFF.
uint32_t crc32(const uint8_t* bytes, size_t count)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            const uint32_t in = (bytes[i] >> bit) & 1u;
            // The outgoing top bit has to be saved before the shift drops it, since it decides
            // with the input bit whether the polynomial is applied.
            const uint32_t top = crc >> 31;
            crc <<= 1;
            if (top ^ in)
                crc ^= 0x04C11DB7u;
        }
    }
    return crc;
}

Bytes longSection(uint8_t tableId, uint16_t extension, uint8_t version, uint8_t number,
                  uint8_t lastNumber, const Bytes& body)
{
    // Counts the five header bytes after the length field, the body and the CRC. An 8-byte body
    // gives 17, so the two length bytes are B0 11 and the section is 20 bytes long. The field has
    // 12 bits, so a body may hold at most 4086 bytes.
    const size_t length = 5 + body.size() + 4; // after the length field
    Bytes s;
    s.push_back(tableId);
    s.push_back(static_cast<uint8_t>(0xB0 | ((length >> 8) & 0x0F)));
    s.push_back(static_cast<uint8_t>(length & 0xFF));
    s.push_back(static_cast<uint8_t>(extension >> 8));
    s.push_back(static_cast<uint8_t>(extension));
    s.push_back(static_cast<uint8_t>(0xC1 | ((version & 0x1F) << 1)));
    s.push_back(number);
    s.push_back(lastNumber);
    s.insert(s.end(), body.begin(), body.end());
    // The CRC is taken over everything pushed so far, table id included, and goes out most
    // significant byte first.
    const uint32_t crc = crc32(s.data(), s.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        s.push_back(static_cast<uint8_t>(crc >> shift));
    return s;
}

Bytes shortSection(uint8_t tableId, const Bytes& body)
{
    Bytes s;
    s.push_back(tableId);
    // The length is just the body size, because no CRC follows. The 5-byte body of a TDT gives 70
    // 05 after the table id, 8 bytes in total.
    s.push_back(static_cast<uint8_t>(0x70 | ((body.size() >> 8) & 0x0F)));
    s.push_back(static_cast<uint8_t>(body.size() & 0xFF));
    s.insert(s.end(), body.begin(), body.end());
    return s;
}

// Four bytes per programme: its number, then its PID under three set reserved bits. Programme 1 on
// PID 0x100 becomes 00 01 E1 00.
Bytes pat(uint16_t tsId, uint8_t version, const std::vector<std::pair<uint16_t, uint16_t>>& programs)
{
    Bytes body;
    for (auto [number, pid] : programs) {
        body.push_back(static_cast<uint8_t>(number >> 8));
        body.push_back(static_cast<uint8_t>(number));
        body.push_back(static_cast<uint8_t>(0xE0 | (pid >> 8)));
        body.push_back(static_cast<uint8_t>(pid));
    }
    return longSection(0x00, tsId, version, 0, 0, body);
}

namespace {

// Overwrites two bytes already reserved in b at offset at, with the top four bits set and a 12-bit
// length below. The caller passes the length without these two bytes.
void putLoopLength(Bytes& b, size_t at, size_t length)
{
    b[at] = static_cast<uint8_t>(0xF0 | ((length >> 8) & 0x0F));
    b[at + 1] = static_cast<uint8_t>(length);
}

} // namespace

Bytes nit(uint16_t networkId, uint8_t version, const char* networkName,
          const std::vector<uint16_t>& transportStreams)
{
    const size_t nameLength = std::strlen(networkName);
    Bytes body;
    body.reserve(6 + nameLength + 6 * transportStreams.size());
    // Holds the place of the descriptor loop length, which is known only after the name has been
    // added. For the 15-letter name "Fixture network" the descriptor takes 17 bytes, so F0 11 is
    // written here.
    body.resize(2);
    body.push_back(0x40); // network name descriptor
    body.push_back(static_cast<uint8_t>(nameLength));
    body.insert(body.end(), networkName, networkName + nameLength);
    putLoopLength(body, 0, body.size() - 2);
    // The offset has to be saved before the stream entries are added, as the second loop length is
    // patched in the same way. Two streams of 6 bytes each give F0 0C.
    const size_t loopAt = body.size();
    body.resize(body.size() + 2);
    for (uint16_t ts : transportStreams) {
        body.push_back(static_cast<uint8_t>(ts >> 8));
        body.push_back(static_cast<uint8_t>(ts));
        body.push_back(static_cast<uint8_t>(networkId >> 8));
        body.push_back(static_cast<uint8_t>(networkId));
        body.push_back(0xF0);
        body.push_back(0x00);
    }
    putLoopLength(body, loopAt, body.size() - loopAt - 2);
    return longSection(0x40, networkId, version, 0, 0, body);
}

// Makes a section with exactly one event, at a fixed start time and duration, so two events need
// two calls. The name must be at most 250 bytes for the descriptor's length byte to hold it.
Bytes eit(uint8_t tableId, uint16_t serviceId, uint8_t version, uint16_t eventId,
          const char* eventName)
{
    Bytes body = {0x00, 0x01, 0x00, 0x01, 0x00, tableId};
    body.push_back(static_cast<uint8_t>(eventId >> 8));
    body.push_back(static_cast<uint8_t>(eventId));
    const uint8_t start[5] = {0xE8, 0x8B, 0x12, 0x00, 0x00};
    const uint8_t duration[3] = {0x01, 0x30, 0x00};
    body.insert(body.end(), start, start + 5);
    body.insert(body.end(), duration, duration + 3);
    const size_t nameLength = std::strlen(eventName);
    // The 5 covers the language code, the name's length byte and the empty text's length byte.
    // "Present" has 7 letters, so the length is 12 and the descriptor takes 14 bytes.
    Bytes descriptor = {0x4D, static_cast<uint8_t>(5 + nameLength), 'e', 'n', 'g',
                        static_cast<uint8_t>(nameLength)};
    descriptor.insert(descriptor.end(), eventName, eventName + nameLength);
    descriptor.push_back(0); // no text
    body.push_back(static_cast<uint8_t>(0x80 | ((descriptor.size() >> 8) & 0x0F)));
    body.push_back(static_cast<uint8_t>(descriptor.size()));
    body.insert(body.end(), descriptor.begin(), descriptor.end());
    return longSection(tableId, serviceId, version, 0, 0, body);
}

namespace {

// Puts one decimal digit in each half of the byte, so 34 becomes 0x34. The value must be below
// 100.
uint8_t bcd(uint8_t v)
{
    return static_cast<uint8_t>((v / 10) << 4 | (v % 10));
}

Bytes utcTime(uint16_t mjd, uint8_t hour, uint8_t minute, uint8_t second)
{
    return {static_cast<uint8_t>(mjd >> 8), static_cast<uint8_t>(mjd), bcd(hour), bcd(minute),
            bcd(second)};
}

} // namespace

Bytes tdt(uint16_t mjd, uint8_t hour, uint8_t minute, uint8_t second)
{
    return shortSection(0x70, utcTime(mjd, hour, minute, second));
}

Bytes tot(uint16_t mjd, uint8_t hour, uint8_t minute, uint8_t second)
{
    Bytes body = utcTime(mjd, hour, minute, second);
    // local time offset descriptor for one country
    const Bytes descriptor = {0x58, 13, 'G', 'B', 'R', 0x02, 0x00, 0x00, 0xE8, 0x8B, 0x01, 0x00, 0x00, 0x01, 0x00};
    body.push_back(static_cast<uint8_t>(0xF0 | ((descriptor.size() >> 8) & 0x0F)));
    body.push_back(static_cast<uint8_t>(descriptor.size()));
    body.insert(body.end(), descriptor.begin(), descriptor.end());
    // A TOT is short-form but carries a CRC.
    Bytes s;
    // The length has to include the CRC that is still to come, because the CRC is computed over
    // the header holding it. Here the body is 5 + 2 + 15 = 22 bytes, so the length is 26 and the
    // section 29 bytes.
    const size_t length = body.size() + 4;
    s.push_back(0x73);
    s.push_back(static_cast<uint8_t>(0x70 | ((length >> 8) & 0x0F)));
    s.push_back(static_cast<uint8_t>(length));
    s.insert(s.end(), body.begin(), body.end());
    const uint32_t crc = crc32(s.data(), s.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        s.push_back(static_cast<uint8_t>(crc >> shift));
    return s;
}

// Fills the body with a pattern that a test can recompute: seed 1 gives 1, 8, 15 and so on, modulo
// 256. The pattern repeats only after 256 bytes, so lost or shifted bytes show up.
Bytes privateSection(uint8_t tableId, uint16_t extension, uint8_t version, size_t bodyLength,
                     uint8_t seed)
{
    Bytes body(bodyLength);
    for (size_t i = 0; i < bodyLength; ++i)
        body[i] = static_cast<uint8_t>(seed + i * 7);
    return longSection(tableId, extension, version, 0, 0, body);
}

// Works on its own copy, so the caller's section stays intact. An empty section comes back
// unchanged.
Bytes withBadCrc(Bytes section)
{
    if (!section.empty())
        section.back() ^= 0x01;
    return section;
}

// A negative adaptationLength means no adaptation field; 0 means a field made of its length byte
// alone. Payload that does not fit is dropped without notice, so callers must size it themselves.
Bytes packet(uint16_t pid, bool unitStart, uint8_t counter, const Bytes& payload,
             int adaptationLength, bool discontinuity)
{
    Bytes p(188, 0xFF);
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>((unitStart ? 0x40 : 0) | ((pid >> 8) & 0x1F));
    p[2] = static_cast<uint8_t>(pid);
    size_t at = 4;
    if (adaptationLength >= 0) {
        p[3] = static_cast<uint8_t>(0x30 | (counter & 0x0F));
        p[4] = static_cast<uint8_t>(adaptationLength);
        if (adaptationLength > 0)
            p[5] = discontinuity ? 0x80 : 0x00;
        // Payload starts after the length byte and the field, so a length of 7 puts it at offset
        // 12 and leaves 176 bytes. At 183 the field fills the packet and no payload is copied.
        at = 5 + static_cast<size_t>(std::min(adaptationLength, 183));
    } else {
        p[3] = static_cast<uint8_t>(0x10 | (counter & 0x0F));
    }
    const size_t n = std::min(payload.size(), at < 188 ? 188 - at : 0);
    std::copy(payload.begin(), payload.begin() + static_cast<long>(n), p.begin() + static_cast<long>(at));
    return p;
}

// The counter carries on from the previous call, so several calls on one object give a continuous
// PID. An empty section list yields no packets and leaves the counter alone.
Bytes Packetizer::packets(const std::vector<Bytes>& sections, bool packed)
{
    Bytes out;
    auto emit = [&](bool unitStart, const Bytes& payload) {
        Bytes p = packet(pid_, unitStart, cc_, payload);
        cc_ = static_cast<uint8_t>((cc_ + 1) & 0x0F);
        out.insert(out.end(), p.begin(), p.end());
    };
    if (!packed) {
        for (const Bytes& s : sections) {
            size_t pos = 0;
            bool first = true;
            while (pos < s.size()) {
                Bytes payload;
                // The packet in which a section starts opens with a pointer field of 0, which
                // leaves 183 bytes. A 300-byte section therefore goes out as 183 and then 117
                // bytes.
                if (first)
                    payload.push_back(0);
                const size_t room = 184 - payload.size();
                const size_t n = std::min(room, s.size() - pos);
                payload.insert(payload.end(), s.begin() + static_cast<long>(pos),
                               s.begin() + static_cast<long>(pos + n));
                pos += n;
                emit(first, payload);
                first = false;
            }
        }
        return out;
    }
    // Packed: one continuous byte stream with section start offsets.
    Bytes stream;
    std::vector<size_t> starts;
    for (const Bytes& s : sections) {
        starts.push_back(stream.size());
        stream.insert(stream.end(), s.begin(), s.end());
    }
    size_t pos = 0;
    size_t nextStart = 0;
    while (pos < stream.size()) {
        // Passes over sections that began in an earlier packet, so nextStart is the first start at
        // or after pos. The pointer field can name just that one; later sections in the same
        // packet are found through their lengths.
        while (nextStart < starts.size() && starts[nextStart] < pos)
            ++nextStart;
        // With a pointer field the packet carries 183 stream bytes, so the start must lie in pos
        // to pos + 182. For sections of 300 and 100 bytes the second packet begins at 183 and its
        // pointer is 117.
        const bool startHere = nextStart < starts.size() && starts[nextStart] < pos + 183;
        Bytes payload;
        if (startHere) {
            payload.push_back(static_cast<uint8_t>(starts[nextStart] - pos));
        }
        size_t room = 184 - payload.size();
        // A section beginning at the last byte of a packet without a pointer field would go
        // unsignalled: it waits for the next packet (behind a pointer field) and the byte
        // left here is stuffing.
        if (!startHere && nextStart < starts.size() && starts[nextStart] == pos + 183)
            room = 183;
        const size_t n = std::min(room, stream.size() - pos);
        payload.insert(payload.end(), stream.begin() + static_cast<long>(pos),
                       stream.begin() + static_cast<long>(pos + n));
        pos += n;
        emit(startHere, payload);
    }
    return out;
}

Bytes to204(const Bytes& ts188)
{
    Bytes out;
    out.reserve(ts188.size() / 188 * 204);
    // Leftover bytes at the end that do not make up a whole packet are dropped.
    for (size_t i = 0; i + 188 <= ts188.size(); i += 188) {
        out.insert(out.end(), ts188.begin() + static_cast<long>(i),
                   ts188.begin() + static_cast<long>(i + 188));
        out.insert(out.end(), 16, 0x00);
    }
    return out;
}

} // namespace tsw
