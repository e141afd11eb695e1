/*
 * Builds sections from Pieces, which are bytes together with the positions of the length fields
 * inside them. Descriptors and loops nest by appending, which shifts those positions, so in a
 * finished section they still point at the right bytes. Long tables are packed into bodies, given
 * headers and numbers, and get their CRC only once the last section number is known. applyFault
 * then uses the recorded positions to damage a chosen field, and where the CRC should stay valid
 * it computes it again.
 */
#include "ts_tables.h"

#include "ts_section_writer.h"

#include <algorithm>

namespace tsw {

// Positions in other count from its own start, so they move by the bytes already here: a loop
// length at 0 appended after 10 bytes is recorded at 10. other must not be this same Piece,
// because the loops read its lists while these grow.
void Piece::append(const Piece& other)
{
    const size_t base = bytes.size();
    bytes.insert(bytes.end(), other.bytes.begin(), other.bytes.end());
    for (size_t o : other.loopLengths)
        loopLengths.push_back(base + o);
    for (size_t o : other.descriptorLengths)
        descriptorLengths.push_back(base + o);
}

Piece descriptor(uint8_t tag, const Bytes& payload)
{
    if (payload.size() > 255)
        throw ValueError("descriptor 0x" + std::to_string(tag) + " holds " + std::to_string(payload.size()) +
                         " bytes, more than its length byte (255) can say");
    Piece p;
    p.put8(tag);
    p.put8(static_cast<unsigned>(payload.size()));
    // The length byte comes right after the tag, hence position 1 within this descriptor.
    p.descriptorLengths.push_back(1);
    p.append(payload);
    return p;
}

Piece descriptors(const std::vector<Piece>& list)
{
    Piece p;
    for (const Piece& d : list)
        p.append(d);
    return p;
}

// Puts a two-byte field before the loop, with topBits in the upper four bits and the length below.
// With topBits 0xF a loop of 300 bytes starts with F1 2C.
Piece lengthPrefixed(const Piece& loop, uint8_t topBits)
{
    if (loop.bytes.size() > 0xFFF)
        throw ValueError("a loop of " + std::to_string(loop.bytes.size()) + " bytes is longer than 4095");
    Piece p;
    p.put8(static_cast<unsigned>(topBits << 4) | static_cast<unsigned>(loop.bytes.size() >> 8));
    p.put8(static_cast<unsigned>(loop.bytes.size() & 0xFF));
    // Recorded before the content is appended, so an outer loop comes ahead of the loops nested in
    // it. applyFault takes the first entry and so hits the outer one.
    p.loopLengths.push_back(0);
    p.append(loop);
    return p;
}

namespace {

// Leaves the upper four bits of byte 1 alone, so the syntax and private indicators written earlier
// survive.
void putSectionLength(Bytes& b, size_t length)
{
    b[1] = static_cast<uint8_t>((b[1] & 0xF0) | ((length >> 8) & 0x0F));
    b[2] = static_cast<uint8_t>(length);
}

void appendCrc(Bytes& b)
{
    const uint32_t crc = crc32(b.data(), b.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(static_cast<uint8_t>(crc >> shift));
}

// Makes the 8-byte header and the body but leaves out the CRC, which buildSections adds after
// setting byte 7. Appending the body here moves its recorded positions by 8.
Section finishLong(const LongTable& t, const Piece& body, uint8_t number)
{
    Section s;
    Piece p;
    p.put8(t.tableId);
    p.put8(0x80 | (t.privateIndicator ? 0x40 : 0) | 0x30);
    p.put8(0);
    p.put16(t.extension);
    p.put8(0xC0 | ((t.version & 0x1F) << 1) | (t.currentNext ? 1 : 0));
    p.put8(number);
    p.put8(0); // last_section_number, set once the count is known
    p.append(body);
    // Takes off the three bytes up to and including the length field and adds the CRC to come: a
    // 20-byte body gives 28 - 3 + 4 = 29.
    putSectionLength(p.bytes, p.bytes.size() - 3 + 4);
    s.bytes = std::move(p.bytes);
    s.loopLengths = std::move(p.loopLengths);
    s.descriptorLengths = std::move(p.descriptorLengths);
    return s;
}

} // namespace

namespace {

// The bodies of the sections that carry `list`, each filled up to the table's room.
std::vector<Piece> packBodies(const LongTable& t, const std::vector<Piece>& list)
{
    // maxSectionLength must be at least 9, since the subtraction is unsigned and would wrap to a
    // huge room.
    const size_t room = t.maxSectionLength - 5 - 4; // section_length minus header rest and CRC
    auto head = [&](bool first) {
        Piece body = t.fixed;
        // Only the first section carries the real first loop. The others get an empty one, two
        // bytes with length 0, so that their layout stays the same.
        if (t.firstLoop)
            body.append(lengthPrefixed(first ? *t.firstLoop : Piece{}));
        return body;
    };
    std::vector<Piece> bodies;
    Piece current = head(true);
    if (current.bytes.size() + (t.itemsLengthPrefixed ? 2 : 0) > room)
        throw ValueError("the table's fixed fields and first loop (" + std::to_string(current.bytes.size()) +
                         " bytes) do not fit a section");
    Piece items;
    bool any = false;
    // Finishes the current body and starts the next with a fresh head. The items are kept apart
    // until now because their length prefix depends on their total size.
    auto close = [&]() {
        current.append(t.itemsLengthPrefixed ? lengthPrefixed(items) : items);
        bodies.push_back(std::move(current));
        current = head(false);
        items = Piece{};
        any = false;
    };
    for (const Piece& item : list) {
        const size_t used = current.bytes.size() + (t.itemsLengthPrefixed ? 2 : 0) + items.bytes.size();
        // With a room of 100, 10 fixed bytes and a 2-byte prefix, two 40-byte items use 92. A
        // third would make 132, so the section is closed and the item opens the next one.
        if (used + item.bytes.size() > room) {
            // If nothing has been placed yet, the entry does not fit beside this head, and closing
            // would only yield a section without entries.
            if (!any)
                throw ValueError("an entry of " + std::to_string(item.bytes.size()) + " bytes does not fit a section");
            close();
            // Checked again because the next head can differ in size from the one just closed.
            if (current.bytes.size() + (t.itemsLengthPrefixed ? 2 : 0) + item.bytes.size() > room)
                throw ValueError("an entry of " + std::to_string(item.bytes.size()) + " bytes does not fit a section");
        }
        items.append(item);
        any = true;
    }
    // Runs even when the list is empty, so there is at least one body and callers can use front().
    close();
    return bodies;
}

// The segment's last number is written into the body at an offset counted from the body's start,
// before the header goes in front. The body is a copy, so the caller's stays as it was.
Section numbered(const LongTable& t, Piece body, uint8_t number, uint8_t segmentLast)
{
    if (t.segmentLastAt)
        body.bytes[*t.segmentLastAt] = segmentLast;
    return finishLong(t, body, number);
}

} // namespace

std::vector<Section> buildSections(const LongTable& t)
{
    std::vector<Section> out;
    if (!t.itemSegments.empty()) {
        // EIT schedule segments: the events of segment n in sections n * 8 to n * 8 + 7.
        std::vector<std::vector<Piece>> groups(32);
        for (size_t i = 0; i < t.items.size(); ++i)
            groups.at(static_cast<size_t>(t.itemSegments.at(i))).push_back(t.items[i]);
        for (size_t segment = 0; segment < groups.size(); ++segment) {
            if (groups[segment].empty())
                continue;
            const std::vector<Piece> bodies = packBodies(t, groups[segment]);
            if (bodies.size() > 8)
                throw ValueError("segment " + std::to_string(segment) + " needs more than 8 sections");
            // Numbering restarts at a multiple of 8 for each segment. Three bodies in segment 2
            // become sections 16, 17 and 18, each with 18 as the segment's last.
            const auto first = static_cast<uint8_t>(segment * 8);
            for (size_t k = 0; k < bodies.size(); ++k)
                out.push_back(numbered(t, bodies[k], static_cast<uint8_t>(first + k),
                                       static_cast<uint8_t>(first + bodies.size() - 1)));
        }
        if (out.empty())
            out.push_back(numbered(t, packBodies(t, {}).front(), 0, 0));
    } else {
        std::vector<Piece> bodies;
        if (t.itemPerSection)
            for (const Piece& item : t.items) bodies.push_back(packBodies(t, {item}).front());
        else
            bodies = packBodies(t, t.items);
        if (bodies.empty()) bodies = packBodies(t, {});
        if (bodies.size() > 256)
            throw ValueError("the table needs more than 256 sections");
        const auto last = static_cast<uint8_t>(bodies.size() - 1);
        for (size_t i = 0; i < bodies.size(); ++i)
            out.push_back(numbered(t, bodies[i], static_cast<uint8_t>(i), last));
    }
    // Numbers rise through out, so the final section holds the highest one. With gaps it is not
    // the count: segments 0 and 2 with one section each give 16. Byte 7 has to be set before the
    // CRC, which covers it.
    const uint8_t last = out.back().bytes[6];
    for (Section& s : out) {
        s.bytes[7] = last;
        appendCrc(s.bytes);
    }
    return out;
}

// Cuts the body into slices that fill a section exactly, so packBodies puts each in its own: with
// maxLength 409, 1000 bytes become 400, 400 and 200. An empty body still gives one section.
// maxLength must be above 9, as room is also the loop's step.
std::vector<Section> privateLongSections(uint8_t tableId, uint16_t extension, uint8_t version,
                                         const Bytes& body, size_t maxLength)
{
    LongTable t;
    t.tableId = tableId;
    t.extension = extension;
    t.version = version;
    t.privateIndicator = true;
    t.maxSectionLength = maxLength;
    const size_t room = maxLength - 9;
    for (size_t at = 0; at < body.size(); at += room) {
        Piece p;
        p.append(Bytes(body.begin() + static_cast<long>(at),
                       body.begin() + static_cast<long>(std::min(body.size(), at + room))));
        t.items.push_back(std::move(p));
    }
    return buildSections(t);
}

Section shortFormSection(uint8_t tableId, const Piece& body, bool withCrc, bool privateIndicator)
{
    // The CRC counts towards the length and has to be included before the header is written,
    // because the CRC covers that header.
    const size_t length = body.bytes.size() + (withCrc ? 4 : 0);
    if (length > kMaxPrivateSectionLength)
        throw ValueError("a short section of " + std::to_string(length) + " bytes is longer than 4093");
    Piece p;
    p.put8(tableId);
    p.put8((privateIndicator ? 0x40 : 0) | 0x30);
    p.put8(0);
    p.append(body);
    putSectionLength(p.bytes, length);
    Section s;
    s.bytes = std::move(p.bytes);
    s.loopLengths = std::move(p.loopLengths);
    s.descriptorLengths = std::move(p.descriptorLengths);
    s.hasCrc = withCrc;
    s.crcValid = withCrc;
    if (withCrc)
        appendCrc(s.bytes);
    return s;
}

// Replaces the last four bytes, so the size stays the same. It goes by the actual end of the
// bytes, not by section_length, and leaves a section without a CRC untouched.
void recomputeCrc(Section& s)
{
    if (!s.hasCrc || s.bytes.size() < 4)
        return;
    s.bytes.resize(s.bytes.size() - 4);
    appendCrc(s.bytes);
    s.crcValid = true;
}

// The null entry ends the list, so it can be walked without a count. The names must match the
// strings compared in applyFault, which throws for one it does not know.
const char* const kFaultNames[] = {"wrong_crc", "crc_zero", "section_length_past_data",
                                   "descriptor_length_past_end", "loop_length_past_end",
                                   "section_number_above_last", nullptr};

// Faults in the CRC or section_length leave crcValid false. The other three recompute the CRC, so
// a parser gets past that check and meets the bad field itself. When a fault cannot be applied it
// throws and s.fault is not set.
void applyFault(Section& s, const std::string& fault)
{
    const size_t end = s.bytes.size() - (s.hasCrc ? 4 : 0); // where the data ends
    auto needCrc = [&]() {
        if (!s.hasCrc)
            throw ValueError("fault \"" + fault + "\" needs a section with a CRC");
    };
    if (fault == "wrong_crc") {
        needCrc();
        s.bytes.back() ^= 0x01;
        s.crcValid = false;
        s.faultOffset = s.bytes.size() - 4;
    } else if (fault == "crc_zero") {
        needCrc();
        std::fill(s.bytes.end() - 4, s.bytes.end(), 0);
        s.crcValid = false;
        s.faultOffset = s.bytes.size() - 4;
    } else if (fault == "section_length_past_data") {
        const size_t length = ((s.bytes[1] & 0x0F) << 8 | s.bytes[2]) + 16;
        if (length > 0xFFF)
            throw ValueError("the section is too long to overstate its length");
        putSectionLength(s.bytes, length);
        s.crcValid = false; // the CRC no longer sits where section_length says
        s.faultOffset = 1;
    } else if (fault == "descriptor_length_past_end") {
        if (s.descriptorLengths.empty())
            throw ValueError("fault \"" + fault + "\" needs a section with a descriptor");
        const size_t at = s.descriptorLengths.front();
        // Past the end of the section's data: the loop holding it ends there or before.
        s.bytes[at] = static_cast<uint8_t>(std::min<size_t>(255, end - at - 1 + 8));
        if (s.bytes[at] <= end - at - 1)
            throw ValueError("the section is too long to overstate a descriptor length");
        s.faultOffset = at;
        recomputeCrc(s);
    } else if (fault == "loop_length_past_end") {
        if (s.loopLengths.empty())
            throw ValueError("fault \"" + fault + "\" needs a section with a loop");
        const size_t at = s.loopLengths.front();
        // The two bytes of the length field are not part of the loop. With the data ending at 40
        // and the field at 10, 28 bytes follow and 36 is written.
        const size_t length = end - at - 2 + 8;
        if (length > 0xFFF)
            throw ValueError("the section is too long to overstate a loop length");
        s.bytes[at] = static_cast<uint8_t>((s.bytes[at] & 0xF0) | (length >> 8));
        s.bytes[at + 1] = static_cast<uint8_t>(length);
        s.faultOffset = at;
        recomputeCrc(s);
    } else if (fault == "section_number_above_last") {
        // Bytes 6 and 7 hold the section numbers only in the long form; in a short section they
        // would be body data.
        if (!(s.bytes[1] & 0x80))
            throw ValueError("fault \"" + fault + "\" needs a long-form section");
        if (s.bytes[7] == 0xFF)
            throw ValueError("last_section_number is already 255");
        // Only this section's own number changes, so a single-section table ends up as number 1
        // with last 0. The check for 255 above keeps the addition from wrapping to 0.
        s.bytes[6] = static_cast<uint8_t>(s.bytes[7] + 1);
        s.faultOffset = 6;
        recomputeCrc(s);
    } else {
        throw ValueError("unknown fault \"" + fault + "\"");
    }
    s.fault = fault;
}

} // namespace tsw
