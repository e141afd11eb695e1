/*
 * Builds the sections of a DSM-CC object carousel from a description, together with a JSON sidecar
 * that records what was written. buildCarousel turns the listed paths into a tree of Nodes, gives
 * them keys, places their BIOP messages in Modules and numbers the modules. It then writes the
 * generated files and the messages, compresses modules where asked and cuts them into blocks.
 * Messages name the keys and module ids of other objects, so sizes are measured first and bytes
 * written once both are known. Faults named in the description are damage applied at set steps
 * along that path.
 */
#include "ts_carousel.h"
#include "ts_description.h"
#include "ts_section_writer.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <tuple>
#include <memory>
#include <optional>

namespace tsw {

using nlohmann::json;

namespace {

// Keeps the low 8 bits and drops the rest without an error, so a length has to be checked before
// it gets here. put16 relies on the dropping when it passes its value unshifted for the second
// byte.
void put8(Bytes& b, unsigned v)
{
    b.push_back(static_cast<uint8_t>(v));
}
// Most significant byte first, as in the wider writers built on this one: 0x1234 is written as 12
// 34.
void put16(Bytes& b, unsigned v)
{
    put8(b, v >> 8);
    put8(b, v);
}
void put32(Bytes& b, uint32_t v)
{
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}
void put64(Bytes& b, uint64_t v)
{
    put32(b, static_cast<uint32_t>(v >> 32));
    put32(b, static_cast<uint32_t>(v));
}
void append(Bytes& b, const Bytes& more)
{
    b.insert(b.end(), more.begin(), more.end());
}
// A kind as carried in messages and IORs: three letters and a terminating zero.
Bytes kindBytes(const std::string& kind)
{
    Bytes b(kind.begin(), kind.end());
    b.push_back(0);
    return b;
}

// Profile and component tags of an IOR.
enum : uint32_t { kTagBiop = 0x49534F06, kTagObjectLocation = 0x49534F50, kTagConnBinder = 0x49534F40 };
// Tap uses: the DSI's and IORs' taps name the DII, the DII's name the blocks' stream.
enum : uint16_t { kBiopDeliveryParaUse = 0x0016, kBiopObjectUse = 0x0017 };
// DSM-CC download message ids.
enum : uint16_t { kMessageDii = 0x1002, kMessageDdb = 0x1003, kMessageDsi = 0x1006 };
// The largest DSM-CC section body: 4,093 bytes of section_length less the 5 bytes of
// extension, version and numbers and the 4 of the CRC.
constexpr size_t kMaxDsmccMessage = kMaxPrivateSectionLength - 9;

// The header is 12 bytes: 1 + 1 + 2 + 4 + 1 + 1 + 2. The block size limit and the fault offsets in
// buildCarousel count on that length. For a data block the transactionId argument holds the
// downloadId instead, which is the carousel id.
Bytes dsmccMessage(uint16_t messageId, uint32_t transactionId, const Bytes& body)
{
    Bytes m;
    put8(m, 0x11); // protocolDiscriminator
    put8(m, 0x03); // dsmccType: download
    put16(m, messageId);
    put32(m, transactionId);
    put8(m, 0xFF); // reserved
    put8(m, 0);    // adaptationLength
    put16(m, static_cast<unsigned>(body.size()));
    append(m, body);
    return m;
}

Section dsmccSection(uint8_t tableId, uint16_t extension, uint8_t version, uint8_t number, uint8_t last,
                     const Bytes& message)
{
    // The message is refused, not split, since the caller has already chosen the section numbers.
    // For the DII this is the check that bounds the number of modules.
    if (message.size() > kMaxDsmccMessage)
        throw ValueError("a DSM-CC message of " + std::to_string(message.size()) + " bytes does not fit a section");
    Section s;
    s.bytes = longSection(tableId, extension, version, number, last, message);
    return s;
}

// A node of the tree being written.
struct Node {
    std::string name;
    std::string path;
    std::string kind; // "srg", "dir", "fil", "ste", "str"
    // Not owned: it points into the description or into buildCarousel's list of generated
    // contents, which both have to outlive the tree. For a deflated file it points at the
    // compressed bytes.
    const Bytes* content = nullptr;
    const CarouselStream* stream = nullptr;
    // Sorted by name. This order decides the order of the bindings in a directory's message and,
    // through preOrder, the keys and the placement in modules.
    std::map<std::string, std::unique_ptr<Node>> children;
    Bytes key;
    uint16_t module = 0;   // index of its module in placement order
    uint16_t moduleId = 0; // the id that module is carried under
    size_t offset = 0;  // of its message in its module
    std::string fault;  // damage to its message
    bool ownModule = false;
    bool timestamp = false; // a time-stamp file: its module carries descriptor 0xF6
    bool deflated = false;  // its content is carried zlib-compressed
};

// The values go into the link descriptor as they are and also index the table of names for the
// sidecar, so they cannot be renumbered.
enum LinkPosition : uint8_t { First = 0, Intermediate = 1, Last = 2 };

// One module in placement order. The members of a chain stand next to each other in the list, so
// the successor of a linked module is the next element.
struct Module {
    uint16_t id = 0;
    Bytes data;     // as carried: compressed when asked
    Bytes original; // the BIOP messages
    bool compressed = false;
    bool filesCompressed = false; // announced compressed, its files compressed one by one
    std::optional<LinkPosition> link;
    uint8_t version = 0;
    bool second = false; // blocks on the second stream
    bool timestamp = false;
    Bytes userInfo; // descriptors asked for, after the writer's own
    std::vector<uint8_t> userInfoTags; // of every descriptor in the DII's userInfo
};

Bytes deflate(const Bytes& data)
{
    // compressBound gives the worst-case size for the buffer. compress2 then sets length to the
    // bytes really used, and the resize drops the unused tail, which would otherwise be carried as
    // data.
    uLongf length = compressBound(data.size());
    Bytes out(length);
    if (compress2(out.data(), &length, data.data(), data.size(), Z_BEST_COMPRESSION) != Z_OK)
        throw ValueError("zlib could not compress a module");
    out.resize(length);
    return out;
}

// A length other than 2 gives 4 bytes; buildCarousel has refused anything but 2 and 4 by then.
// Index 258 becomes 01 02 or 00 00 01 02.
Bytes objectKey(size_t index, unsigned length)
{
    Bytes k;
    if (length == 2)
        put16(k, static_cast<unsigned>(index));
    else
        put32(k, static_cast<uint32_t>(index));
    return k;
}

// Used both in the file's own message and in its binding in the parent directory, so the two sizes
// agree. For a deflated file it is the compressed size, since that is the content carried.
Bytes fileObjectInfo(const Bytes& content)
{
    Bytes info;
    put64(info, content.size()); // ContentSize
    return info;
}

constexpr uint16_t kStrEventUse = 0x000D;
constexpr uint16_t kBiopProgramUse = 0x0019;

// A stream object: DSM::Stream::Info_T (no duration, data only), for "ste" the event names
// in its objectInfo and their ids in its body, behind one tap on the stream.
Bytes streamMessage(const Node& n)
{
    const CarouselStream& st = *n.stream;
    Bytes info;
    put8(info, static_cast<unsigned>(st.description.size()));
    append(info, Bytes(st.description.begin(), st.description.end()));
    put32(info, 0); // duration.aSeconds
    put32(info, 0); // duration.aMicroSeconds
    put8(info, 0);  // audio
    put8(info, 0);  // video
    put8(info, 1);  // data
    Bytes body;
    put8(body, 1); // taps_count
    put16(body, 0);
    put16(body, n.kind == "ste" ? kStrEventUse : kBiopProgramUse);
    put16(body, st.tag);
    put8(body, 0); // selector_length
    if (n.kind == "ste") {
        // Names and ids are matched by position: the first name in the info belongs to the first
        // id in the body, so both loops must run over the events in the same order. A name's
        // length counts its terminating zero: "go" is written as 3, 'g', 'o', 0.
        put16(info, static_cast<unsigned>(st.events.size()));
        for (const auto& e : st.events) {
            put8(info, static_cast<unsigned>(e.name.size() + 1));
            append(info, Bytes(e.name.begin(), e.name.end()));
            put8(info, 0);
        }
        put8(body, static_cast<unsigned>(st.events.size()));
        for (const auto& e : st.events)
            put16(body, e.id);
    }
    return biop::message(n.key, n.kind, info, body);
}

Bytes soundMessageOf(const Node& n, const CarouselDescription& desc);

// Offset of the objectInfo_length field in a message.
size_t objectInfoLengthAt(const Node& n)
{
    // The 12 bytes of the message header, the key length and key, the 4-byte kind length, the kind
    // and its zero. With a 4-byte key and a three-letter kind that is 12 + 1 + 4 + 4 + 3 + 1 = 25.
    return 12 + 1 + n.key.size() + 4 + n.kind.size() + 1;
}

// Serves for measuring as well as for writing. The faults overwrite bytes in place and leave the
// length alone, so a damaged object takes the same room in its module as a sound one.
Bytes messageOf(const Node& n, const CarouselDescription& desc)
{
    Bytes m = soundMessageOf(n, desc);
    // The first binding of a directory: its name's id_length, then (behind the name and
    // the kind) the type_id_length of its IOR.
    const size_t bindingAt = objectInfoLengthAt(n) + 2 + 1 + 4 + 2 + 1;
    // With a 4-byte key bindingAt is 25 + 10 = 35, which holds because a directory has an empty
    // objectInfo. The new id_length is one more than the bytes behind it: with 80 bytes following,
    // it becomes 81. buildCarousel admits this fault and the next one on directories with entries
    // alone, so the field exists.
    if (n.fault == "binding_name_past_message") {
        if (m.size() - bindingAt - 1 > 0xFF)
            throw ValueError("fault binding_name_past_message: \"" + n.path + "\" has more than 255 bytes after its first name");
        m[bindingAt] = static_cast<uint8_t>(m.size() - bindingAt);
    } else if (n.fault == "ior_past_message") {
        // Steps over the id_length, the name, the kind's length, the kind and the bindingType.
        // With a name of 5 bytes and a kind of 4 the IOR starts 1 + 5 + 1 + 4 + 1 = 12 bytes after
        // bindingAt.
        const size_t at = bindingAt + 1 + m[bindingAt] + 1 + m[bindingAt + 1 + m[bindingAt]] + 1;
        // The bytes behind the 4-byte type_id_length, plus one, written big endian over the old
        // length.
        const auto past = static_cast<uint32_t>(m.size() - at - 4 + 1);
        for (int i = 0; i < 4; ++i)
            m[at + static_cast<size_t>(i)] = static_cast<uint8_t>(past >> (24 - 8 * i));
    }
    if (n.fault == "bad_magic") {
        m[3] = 'X';
    } else if (n.fault == "object_info_past_message") {
        const size_t at = objectInfoLengthAt(n);
        const size_t past = m.size() - at - 2 + 1;
        m[at] = static_cast<uint8_t>(std::min<size_t>(past, 0xFFFF) >> 8);
        m[at + 1] = static_cast<uint8_t>(std::min<size_t>(past, 0xFFFF));
    }
    return m;
}

// Builds the undamaged message in one of three shapes: a stream object, a file (a 4-byte length
// and the content) or, for "dir" and "srg", a list of bindings. The children's keys must be set
// before a directory is written, as their length affects its size.
Bytes soundMessageOf(const Node& n, const CarouselDescription& desc)
{
    if (n.stream)
        return streamMessage(n);
    if (n.kind == "fil") {
        Bytes body;
        put32(body, static_cast<uint32_t>(n.content->size()));
        append(body, *n.content);
        return biop::message(n.key, "fil", fileObjectInfo(*n.content), body);
    }
    Bytes body;
    put16(body, static_cast<unsigned>(n.children.size()));
    for (const auto& [name, child] : n.children) {
        put8(body, 1); // nameComponents_count
        // The terminating zero counts as part of the name. Names are limited to 254 bytes
        // elsewhere so that name and zero still fit this one-byte length.
        put8(body, static_cast<unsigned>(name.size() + (desc.nameZero ? 1 : 0)));
        append(body, Bytes(name.begin(), name.end()));
        if (desc.nameZero)
            put8(body, 0);
        const Bytes kind = kindBytes(child->kind);
        put8(body, static_cast<unsigned>(kind.size()));
        append(body, kind);
        put8(body, child->kind == "dir" ? 2 : 1); // bindingType: ncontext, nobject
        // During placement moduleId is still 0. That changes the bytes of the IOR but not their
        // number, so the size measured then stays right.
        append(body, biop::ior(child->kind, desc.carouselId, child->moduleId, child->key, desc.associationTag,
                               desc.diiTransactionId));
        // A file's size is repeated here, so a reader of the directory has it without opening the
        // file's module. Other kinds get an empty objectInfo.
        const Bytes info = child->kind == "fil" ? fileObjectInfo(*child->content) : Bytes{};
        put16(body, static_cast<unsigned>(info.size()));
        append(body, info);
    }
    return biop::message(n.key, n.kind, {}, body);
}

// A directory comes before what lies in it, and siblings follow in name order. The gateway is
// therefore first and gets key 0.
void preOrder(Node& n, std::vector<Node*>& out)
{
    out.push_back(&n);
    for (auto& [name, child] : n.children)
        preOrder(*child, out);
}

// Splits a relative path into its names; throws on an empty, absolute or dotted one.
std::vector<std::string> namesOf(const std::string& path)
{
    std::vector<std::string> names;
    size_t from = 0;
    if (path.empty() || path.front() == '/')
        throw ValueError("\"" + path + "\" is not a relative path");
    // The comparison includes path.size() so that a trailing slash is caught: for "a/" the second
    // round starts at 2, finds an empty name and throws.
    while (from <= path.size()) {
        const size_t slash = path.find('/', from);
        const std::string name = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        if (name.empty() || name == "." || name == ".." || name.size() > 254)
            throw ValueError("\"" + path + "\" has an empty, dotted or overlong name");
        names.push_back(name);
        if (slash == std::string::npos)
            break;
        from = slash + 1;
    }
    return names;
}

// Walks down from the root, creates the directories missing on the way and returns the node of the
// last name. Naming a directory again is accepted, so one that came into being through a file's
// path can also be listed on its own.
Node& insert(Node& root, const std::string& path, const std::string& kind, const Bytes* content)
{
    const auto names = namesOf(path);
    Node* at = &root;
    for (size_t i = 0; i < names.size(); ++i) {
        const bool last = i + 1 == names.size();
        auto& slot = at->children[names[i]];
        if (!slot) {
            slot = std::make_unique<Node>();
            slot->name = names[i];
            slot->path = at->path.empty() ? names[i] : at->path + "/" + names[i];
            slot->kind = last ? kind : "dir";
            slot->content = last ? content : nullptr;
        } else if (!last && slot->kind != "dir") {
            throw ValueError("\"" + path + "\" lies under \"" + slot->path + "\", which is no directory");
        } else if (last && !(kind == "dir" && slot->kind == "dir")) {
            // An existing last name is accepted if both old and new are directories. Two files, or
            // a file and a directory, at the same path are refused.
            throw ValueError("\"" + path + "\" is given twice");
        }
        at = slot.get();
    }
    return *at;
}

} // namespace

namespace biop {

// The length depends on the kind and the key length but not on the ids. With a three-letter kind
// and a 4-byte key the location takes 18 bytes, the binder 23 and the profile 43, which gives 4 +
// 4 + 4 + 4 + 4 + 43 = 63. Placement in buildCarousel relies on this.
Bytes ior(const std::string& kind, uint32_t carouselId, uint16_t moduleId, const Bytes& objectKey,
          uint16_t associationTag, uint32_t transactionId)
{
    Bytes location;
    put32(location, kTagObjectLocation);
    Bytes locationData;
    put32(locationData, carouselId);
    put16(locationData, moduleId);
    put8(locationData, 1); // BIOP version major
    put8(locationData, 0); // minor
    put8(locationData, static_cast<unsigned>(objectKey.size()));
    append(locationData, objectKey);
    put8(location, static_cast<unsigned>(locationData.size()));
    append(location, locationData);

    Bytes binder;
    put32(binder, kTagConnBinder);
    Bytes binderData;
    put8(binderData, 1); // taps_count
    put16(binderData, 0); // tap id
    put16(binderData, kBiopDeliveryParaUse);
    put16(binderData, associationTag);
    // The selector is the type (2 bytes), the transaction id (4) and the timeout (4). The id tells
    // the reader which DII describes the module.
    put8(binderData, 10); // selector_length
    put16(binderData, 1); // selector_type
    put32(binderData, transactionId);
    put32(binderData, 0xFFFFFFFF); // timeout
    put8(binder, static_cast<unsigned>(binderData.size()));
    append(binder, binderData);

    Bytes profile;
    put8(profile, 0); // byte order: big endian
    put8(profile, 2); // lite components
    append(profile, location);
    append(profile, binder);

    Bytes out;
    const Bytes type = kindBytes(kind);
    put32(out, static_cast<uint32_t>(type.size()));
    append(out, type);
    put32(out, 1); // tagged profiles
    put32(out, kTagBiop);
    put32(out, static_cast<uint32_t>(profile.size()));
    append(out, profile);
    return out;
}

// The part behind the 12-byte header is built first, because the header ends with its size. The
// kind is written with its zero, so its length field holds 4 for a three-letter kind.
Bytes message(const Bytes& objectKey, const std::string& kind, const Bytes& objectInfo, const Bytes& body)
{
    Bytes rest;
    put8(rest, static_cast<unsigned>(objectKey.size()));
    append(rest, objectKey);
    const Bytes kindField = kindBytes(kind);
    put32(rest, static_cast<uint32_t>(kindField.size()));
    append(rest, kindField);
    put16(rest, static_cast<unsigned>(objectInfo.size()));
    append(rest, objectInfo);
    put8(rest, 0); // serviceContextList_count
    put32(rest, static_cast<uint32_t>(body.size()));
    append(rest, body);

    Bytes m = {'B', 'I', 'O', 'P', 1, 0, 0, 0};
    put32(m, static_cast<uint32_t>(rest.size()));
    append(m, rest);
    return m;
}

} // namespace biop

// Checks the description, lays out the tree and the modules and then emits the sections. The order
// of the steps is fixed: keys, key faults, sizes, module ids, generated contents, messages,
// compression, sections. Each section gets its role pushed right after it, so the two lists match
// by index.
BuiltCarousel buildCarousel(const CarouselDescription& desc)
{
    // A block shares its section with the 12-byte message header and the 6-byte block header,
    // hence 18. That leaves 4,084 - 18 = 4,066 bytes for the largest block.
    if (desc.blockSize == 0 || desc.blockSize > kMaxDsmccMessage - 18)
        throw ValueError("block size " + std::to_string(desc.blockSize) + " does not fit a section");
    // The smallest message header: magic, version, byte order, type and size, a 4-byte
    // key, a kind, no objectInfo, no service context and the body length.
    if (desc.keyLength != 2 && desc.keyLength != 4)
        throw ValueError("object keys of " + std::to_string(desc.keyLength) + " bytes: 4 or 2");
    // The 8 is the kind's 4-byte length and its 4 bytes. With 4-byte keys the sum is 32, with
    // 2-byte keys 30.
    const size_t kSmallestHeader = 12 + 1 + desc.keyLength + 8 + 2 + 1 + 4;
    if (desc.moduleSize < kSmallestHeader)
        throw ValueError("module size " + std::to_string(desc.moduleSize) + " is too small for a BIOP message header");
    Node root;
    root.kind = "srg";
    for (const auto& dir : desc.directories)
        insert(root, dir, "dir", nullptr);
    // Files whose content follows from the tree (the mapping, time-stamp files) are placed
    // with content of their final size and written once keys and module ids are known.
    std::deque<Bytes> generated;
    // Node, description and buffer are kept together for the later pass that writes the contents.
    // The pointers to buffers stay good while more are added, because emplace_back on a deque does
    // not move its elements; in a vector they could dangle.
    std::vector<std::tuple<Node*, const CarouselTimestampFile*, Bytes*>> timestampNodes;
    Node* mappingNode = nullptr;
    Bytes* mappingContent = nullptr;
    size_t cut = 0; // bytes cut off the mapping's end
    if (desc.mapping) {
        if (desc.mapping->records.size() > 0xFFFF)
            throw ValueError("a mapping of " + std::to_string(desc.mapping->records.size()) + " records, more than 65,535");
        // Six bytes of header, then for each record its length, the page's key and two counted
        // lists of 2-byte ids. A record with two ids in the first list and one in the second takes
        // 2 + 2 + 1 + 4 + 1 + 2 = 12 bytes. This has to agree with what is written further down.
        size_t size = 6;
        for (const auto& r : desc.mapping->records) {
            if (r.first.size() > 255 || r.second.size() > 255)
                throw ValueError("mapping record \"" + r.page + "\": more than 255 modules in a list");
            size += 2 + 2 + 1 + 2 * r.first.size() + 1 + 2 * r.second.size();
        }
        cut = desc.mapping->truncate;
        // The fault raises a smaller cut to 3 bytes and leaves a larger one as it is.
        if (std::any_of(desc.faults.begin(), desc.faults.end(), [](const auto& f) { return f.name == "mapping_truncated"; }))
            cut = std::max<size_t>(cut, 3); // into the last record
        if (cut >= size)
            throw ValueError("the mapping file has " + std::to_string(size) + " bytes, not more than its cut");
        mappingContent = &generated.emplace_back(size - cut);
        mappingNode = &insert(root, "Thumbs.db", "fil", mappingContent);
    }
    for (const auto& file : desc.timestampFiles) {
        // A 4-byte time base and 2 unused bytes, then a 4-byte key and a 4-byte time for each
        // entry: three entries take 30 bytes. The final content must have exactly this size.
        Bytes* content = &generated.emplace_back(6 + 8 * file.entries.size());
        Node& n = insert(root, file.path, "fil", content);
        n.ownModule = n.timestamp = true;
        timestampNodes.emplace_back(&n, &file, content);
    }
    for (const auto& file : desc.files) {
        if (!file.rawName) {
            Node& n = insert(root, file.path, "fil", file.deflate ? &generated.emplace_back(deflate(file.content))
                                                                  : &file.content);
            n.ownModule = file.ownModule;
            n.deflated = file.deflate;
            continue;
        }
        // A raw name skips namesOf, so it may hold slashes or be a dotted name. Here the path
        // names the directory the file lies in, and an empty path means the gateway.
        Node& dir = file.path.empty() ? root : insert(root, file.path, "dir", nullptr);
        const std::string& name = *file.rawName;
        if (name.empty() || name.size() > 254)
            throw ValueError("a raw name of " + std::to_string(name.size()) + " bytes: 1 to 254");
        // The cast matters where char is signed: bytes from 0x80 up would be negative there and
        // pass the comparison. ASCII is also valid UTF-8, which the JSON library requires of the
        // strings it writes out.
        if (std::any_of(name.begin(), name.end(), [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; }))
            throw ValueError("the raw name " + hexOf(Bytes(name.begin(), name.end())) + " is not ASCII");
        // Looks in the same map that insert fills, so a raw name also collides with an ordinary
        // file, directory or generated file of that name.
        auto& slot = dir.children[name];
        if (slot)
            throw ValueError("the raw name " + hexOf(Bytes(name.begin(), name.end())) + " is given twice");
        slot = std::make_unique<Node>();
        slot->name = name;
        slot->path = dir.path.empty() ? name : dir.path + "/" + name;
        slot->kind = "fil";
        slot->content = file.deflate ? &generated.emplace_back(deflate(file.content)) : &file.content;
        slot->ownModule = file.ownModule;
        slot->deflated = file.deflate;
    }
    for (const auto& stream : desc.streams) {
        if (stream.kind != "ste" && stream.kind != "str")
            throw ValueError("stream object kind \"" + stream.kind + "\": \"ste\" or \"str\"");
        // The node keeps a pointer into the description. A set stream pointer, not the kind, is
        // what sends the node to streamMessage.
        insert(root, stream.path, stream.kind, nullptr).stream = &stream;
    }
    std::vector<Node*> objects;
    preOrder(root, objects);
    if (desc.keyLength == 2 && objects.size() > 0x10000)
        throw ValueError(std::to_string(objects.size()) + " objects do not have 2-byte keys");
    // The key is the position in pre-order. A gateway with a directory "a" holding "a/x" and a
    // file "b" gives them the keys 0, 1, 2 and 3. Two-byte keys reach to index 0xFFFF, hence the
    // limit of 0x10000 objects above.
    for (size_t i = 0; i < objects.size(); ++i)
        objects[i]->key = objectKey(i, desc.keyLength);
    static const std::set<std::string> objectFaults = {"bad_magic", "object_info_past_message", "object_key_3_bytes",
                                                       "binding_name_past_message", "ior_past_message"};
    static const std::set<std::string> moduleFaults = {
        "ddb_block_257",          "ddb_longer_than_block_size",  "dii_module_info_past_message",
        "ddb_message_shorter_than_header", "dii_user_info_past_message", "unknown_user_info_descriptors"};
    for (const auto& f : desc.faults) {
        if (objectFaults.count(f.name)) {
            auto it = std::find_if(objects.begin(), objects.end(), [&](Node* n) { return n->path == f.path; });
            if (it == objects.end())
                throw ValueError("fault " + f.name + ": no object \"" + f.path + "\"");
            // The two binding faults overwrite fields of a directory's first entry, so the object
            // must be a directory or the gateway and must have a child. An empty path names the
            // gateway.
            if (f.name.find("past_message") != std::string::npos && f.name != "object_info_past_message" &&
                (((*it)->kind != "dir" && (*it)->kind != "srg") || (*it)->children.empty()))
                throw ValueError("fault " + f.name + ": \"" + f.path + "\" is no directory with entries");
            (*it)->fault = f.name;
            // A 4-byte key loses its last byte and a 2-byte key gains a zero. The parent's IOR,
            // the mapping and the time-stamp files take the changed key too. It has to happen
            // before the sizes are measured, as it changes the length of this message and of the
            // parent's.
            if (f.name == "object_key_3_bytes")
                (*it)->key.resize(3);
        } else if (f.name == "mapping_truncated") {
            if (!mappingNode)
                throw ValueError("fault mapping_truncated: the carousel has no mapping");
        } else if (!moduleFaults.count(f.name)) {
            throw ValueError("unknown fault \"" + f.name + "\"");
        }
    }

    // Message sizes do not depend on the module numbers (an IOR's size is fixed), so the
    // objects are placed first and written afterwards. The gateway opens module 0; small
    // objects share modules in order; an object larger than a module spans a chain of
    // modules of its own, linked first to last.
    std::vector<Module> modules;
    // The planned size of each module, parallel to modules. The writing pass fills each module up
    // to this number, so the list must not change after placement.
    std::vector<size_t> moduleSizes;
    bool closed = false; // the last module holds an object that wants a module of its own
    // Starts an empty module with the description's default version and lifts the closed mark.
    // Going through this one place keeps modules and moduleSizes the same length.
    auto open = [&] {
        closed = false;
        if (modules.size() == 0x10000)
            throw ValueError("more than 65,536 modules");
        modules.emplace_back();
        modules.back().version = desc.moduleVersion;
        moduleSizes.push_back(0);
    };
    for (Node* n : objects) {
        const size_t size = messageOf(*n, desc).size();
        if (size <= desc.moduleSize) {
            // A new module is needed for the first object, after a chain, after or for an object
            // that wants its own module, and when the object no longer fits. With a module size of
            // 1,000, messages of 600, 300 and 200 bytes put the first two in one module (900) and
            // the third in the next, since 1,100 is too much.
            if (modules.empty() || modules.back().link || closed || n->ownModule ||
                moduleSizes.back() + size > desc.moduleSize)
                open();
            moduleSizes.back() += size;
            n->module = static_cast<uint16_t>(modules.size() - 1);
            // A plain assignment is enough, because a time-stamp file has ownModule set and shares
            // its module with no other object.
            modules.back().timestamp = n->timestamp;
            closed = n->ownModule;
            continue;
        }
        // Rounds up: a message of 2,500 bytes with a module size of 1,000 needs 3 modules of
        // 1,000, 1,000 and 500 bytes. The message is larger than one module here, so there are at
        // least two parts and First and Last fall on different modules.
        const size_t parts = (size + desc.moduleSize - 1) / desc.moduleSize;
        if (parts > 255)
            throw ValueError("the " + n->kind + " \"" + n->path + "\" needs a chain of " + std::to_string(parts) +
                             " modules, more than 255");
        for (size_t p = 0; p < parts; ++p) {
            open();
            modules.back().link = p == 0 ? LinkPosition::First : p + 1 == parts ? LinkPosition::Last : LinkPosition::Intermediate;
            moduleSizes.back() = std::min(desc.moduleSize, size - p * desc.moduleSize);
            // The object belongs to the first module of its chain; IORs name that one, and the
            // reader follows the links from there.
            if (p == 0)
                n->module = static_cast<uint16_t>(modules.size() - 1);
        }
    }
    // Ids: as the description lists them in placement order, the rest counting on.
    if (desc.moduleIds.size() > modules.size())
        throw ValueError(std::to_string(desc.moduleIds.size()) + " module ids for " + std::to_string(modules.size()) +
                         " modules");
    std::map<uint16_t, size_t> indexOf;
    for (size_t m = 0; m < modules.size(); ++m) {
        // Ids listed as 5 and 9 for four modules give 5, 9, 10 and 11; with no list they start at
        // 0. The sum is kept in a wider type so that passing 0xFFFF is noticed and does not wrap
        // to 0.
        const unsigned id = m < desc.moduleIds.size() ? desc.moduleIds[m] : m == 0 ? 0u : modules[m - 1].id + 1u;
        if (id > 0xFFFF)
            throw ValueError("module ids run past 0xFFFF");
        modules[m].id = static_cast<uint16_t>(id);
        // A counted id can meet a listed one: a list of 2 and 1 for three modules gives the third
        // module id 2 again, which is refused.
        if (!indexOf.emplace(modules[m].id, m).second)
            throw ValueError("module id " + std::to_string(id) + " is given twice");
    }
    // Turns a module id into its place in the list. The range check stands beside the lookup
    // because the cast would make 0x10001 look like module 1.
    auto moduleIndex = [&](unsigned id, const std::string& what) {
        auto it = indexOf.find(static_cast<uint16_t>(id));
        if (id > 0xFFFF || it == indexOf.end())
            throw ValueError(what + ": the carousel has no module " + std::to_string(id));
        return it->second;
    };
    // From here on messageOf writes real module ids into the IORs. The mapping and the time-stamp
    // records read moduleId as well, so this has to come before them.
    for (Node* n : objects)
        n->moduleId = modules[n->module].id;
    auto objectAt = [&](const std::string& path, const std::string& what) -> const Node& {
        auto it = std::find_if(objects.begin(), objects.end(), [&](Node* n) { return n->path == path; });
        if (it == objects.end())
            throw ValueError(what + ": no object \"" + path + "\"");
        return **it;
    };
    // Reads a key as a big-endian number, whatever its length: 00 00 01 02 gives 258.
    auto keyValue = [](const Bytes& key) {
        uint32_t v = 0;
        for (uint8_t b : key)
            v = v << 8 | b;
        return v;
    };
    json sidecarMapping, sidecarTimestamps = json::array();
    if (desc.mapping) {
        // Written whole, then scrambled from offset 4 with the key of the carousel's ids.
        Bytes file;
        put32(file, 0x4D4C4C00); // "MLL" and a zero byte
        put16(file, static_cast<unsigned>(desc.mapping->records.size()));
        json records = json::array();
        for (const auto& r : desc.mapping->records) {
            const Node& page = objectAt(r.page, "mapping record");
            auto idsOf = [&](const std::vector<CarouselModuleRef>& refs) {
                std::vector<uint16_t> ids;
                // A reference with an id of 0 or more is taken as it stands, without a check that
                // such a module exists. Otherwise the path is looked up and must name an object of
                // the tree.
                for (const auto& ref : refs)
                    ids.push_back(ref.id >= 0 ? static_cast<uint16_t>(ref.id) : objectAt(ref.path, "mapping record").moduleId);
                return ids;
            };
            const auto first = idsOf(r.first), second = idsOf(r.second);
            // The record's length leaves out its own two bytes: for two ids and one id it is 2 + 1
            // + 4 + 1 + 2 = 10, while the record takes 12 bytes.
            put16(file, static_cast<unsigned>(2 + 1 + 2 * first.size() + 1 + 2 * second.size()));
            put16(file, keyValue(page.key) & 0xFFFF);
            put8(file, static_cast<unsigned>(first.size()));
            for (uint16_t id : first)
                put16(file, id);
            put8(file, static_cast<unsigned>(second.size()));
            for (uint16_t id : second)
                put16(file, id);
            records.push_back({{"page", r.page}, {"key", keyValue(page.key) & 0xFFFF}, {"first", first}, {"second", second}});
        }
        Bytes key;
        put16(key, desc.originalNetworkId);
        put16(key, desc.transportStreamId);
        put16(key, desc.serviceId);
        put8(key, desc.mapping->filler);
        put8(key, desc.associationTag & 0xFF);
        // The key is 8 bytes, three 2-byte ids and two single bytes, and repeats. Byte 4 meets
        // key[0], byte 11 key[7] and byte 12 key[0] again. The first four bytes stay readable,
        // while the record count is scrambled with the rest.
        for (size_t i = 4; i < file.size(); ++i)
            file[i] ^= key[(i - 4) % 8];
        // Brings the file to the size reserved for it during placement. Assigning through the
        // pointer replaces the bytes in the buffer the node already refers to.
        file.resize(file.size() - cut);
        *mappingContent = file;
        sidecarMapping = {{"path", mappingNode->path}, {"key", hexOf(key)}, {"records", records},
                          {"truncated", cut}};
    }
    // Runs after the keys are final and before the messages are written. An entry whose path names
    // no object throws.
    for (auto [n, file, target] : timestampNodes) {
        Bytes content;
        put32(content, file->timeBase);
        put16(content, 0); // not used
        json entries = json::array();
        for (const auto& e : file->entries) {
            const uint32_t key = keyValue(objectAt(e.path, "time-stamp file \"" + file->path + "\"").key);
            put32(content, key);
            put32(content, e.time);
            entries.push_back({{"path", e.path}, {"key", key}, {"time", e.time}});
        }
        *target = content;
        sidecarTimestamps.push_back(
            {{"path", n->path}, {"module", n->moduleId}, {"time_base", file->timeBase}, {"entries", entries}});
    }
    {
        // Written in placement order: a chain's bytes run on from one module to the next.
        size_t m = 0;
        for (Node* n : objects) {
            const Bytes message = messageOf(*n, desc);
            // Moves on to the module where the object was placed. For an object that shares the
            // current module nothing changes.
            m = std::max<size_t>(m, n->module);
            for (size_t at = 0; at < message.size();) {
                // A full module passes the rest of the message to the next one. A chained message
                // of 2,500 bytes is taken as 1,000, 1,000 and 500. This works because the message
                // has the length it had at placement; a longer one would run into a module planned
                // for other objects.
                if (modules[m].data.size() == moduleSizes[m])
                    ++m;
                // Set after a possible step to the next module, so the offset belongs to the
                // module that holds the first byte.
                if (at == 0)
                    n->offset = modules[m].data.size();
                const size_t take = std::min(message.size() - at, moduleSizes[m] - modules[m].data.size());
                modules[m].data.insert(modules[m].data.end(), message.begin() + static_cast<long>(at),
                                       message.begin() + static_cast<long>(at + take));
                at += take;
            }
        }
    }
    for (uint16_t id : desc.compressedModules)
        modules[moduleIndex(id, "compressed module " + std::to_string(id))].compressed = true;
    // Runs after the compressed modules are marked, since it checks that mark. The descriptor
    // added for such a module is the same one a wholly compressed module gets, so a module cannot
    // be both.
    for (const Node* n : objects)
        if (n->deflated) {
            Module& m = modules[n->module];
            if (m.compressed || m.link)
                throw ValueError("\"" + n->path + "\": a compressed file in module " + std::to_string(m.id) +
                                 ", which is compressed whole or linked");
            m.filesCompressed = true;
        }
    for (const auto& settings : desc.moduleSettings) {
        Module& m = modules[moduleIndex(settings.id, "module " + std::to_string(settings.id))];
        if (settings.version)
            m.version = *settings.version;
        append(m.userInfo, settings.userInfo);
        // The check guarantees a second tag for each module marked as second; the DII reads that
        // tag without asking again.
        if (settings.secondStream && !desc.secondTag)
            throw ValueError("module " + std::to_string(settings.id) + ": blocks on a second stream the carousel lacks");
        m.second = m.second || settings.secondStream;
    }
    // Compression waits until the modules are complete. The uncompressed bytes are kept because
    // their size goes into the descriptor and their hash into the sidecar.
    for (Module& m : modules) {
        m.original = m.data;
        if (m.compressed)
            m.data = deflate(m.data);
    }

    // Returns the fault of that name that applies to the module at index m, or null. Faults carry
    // a module id, so it goes through indexOf. A negative or unknown id throws whichever module
    // was asked about.
    auto faultOf = [&](size_t m, const char* name) -> const CarouselFault* {
        for (const auto& f : desc.faults)
            if (f.name == name) {
                if (f.module < 0 || !indexOf.count(static_cast<uint16_t>(f.module)))
                    throw ValueError("fault " + f.name + ": no module " + std::to_string(f.module));
                if (indexOf.at(static_cast<uint16_t>(f.module)) == m)
                    return &f;
            }
        return nullptr;
    };
    auto moduleFault = [&](size_t m, const char* name) { return faultOf(m, name) != nullptr; };
    static const std::set<std::string> extraBlockFaults = {"ddb_block_257", "ddb_longer_than_block_size",
                                                           "ddb_message_shorter_than_header"};
    for (const auto& f : desc.faults)
        if (f.beforeBlock >= 0 && !extraBlockFaults.count(f.name))
            throw ValueError("fault " + f.name + ": before_block is for the faults of an extra block");
    for (const auto& name : moduleFaults)
        moduleFault(0, name.c_str()); // a fault naming no module of the carousel is refused before writing
    json sidecarFaults = json::array();

    BuiltCarousel out;
    // DownloadServerInitiate: no server id, the gateway's IOR in its ServiceGatewayInfo.
    Bytes dsi(20, 0xFF);
    Bytes gatewayInfo = biop::ior("srg", desc.carouselId, root.moduleId, root.key, desc.associationTag,
                                  desc.diiTransactionId);
    put8(gatewayInfo, 0);  // downloadTaps_count
    put8(gatewayInfo, 0);  // serviceContextList_count
    put16(gatewayInfo, 0); // userInfoLength
    put16(dsi, 0);         // compatibilityDescriptorLength
    put16(dsi, static_cast<unsigned>(gatewayInfo.size()));
    append(dsi, gatewayInfo);
    // An update flips bit 0 of the transaction id: 0x80000000 becomes 0x80000001. Only the DSI and
    // DII messages carry the flipped value. The IORs keep the id from the description, so the
    // objects' bytes stay the same across such an update.
    const uint32_t dsiTransactionId = desc.dsiTransactionId ^ (desc.dsiUpdated ? 1u : 0u);
    const uint32_t diiTransactionId = desc.diiTransactionId ^ (desc.diiUpdated ? 1u : 0u);
    out.sections.push_back(dsmccSection(0x3B, dsiTransactionId & 0xFFFF, 0, 0, 0,
                                        dsmccMessage(kMessageDsi, dsiTransactionId, dsi)));
    out.roles.push_back("dsi");

    // DownloadInfoIndication: every module with its BIOP::ModuleInfo (one object tap).
    Bytes dii;
    std::optional<std::pair<size_t, size_t>> userInfoFault; // module, DII offset of its userInfo length
    put32(dii, desc.carouselId); // downloadId
    put16(dii, desc.blockSize);
    put8(dii, 0);  // windowSize
    put8(dii, 0);  // ackPeriod
    put32(dii, 0); // tCDownloadWindow
    put32(dii, 0); // tCDownloadScenario
    put16(dii, 0); // compatibilityDescriptorLength
    put16(dii, static_cast<unsigned>(modules.size()));
    for (size_t m = 0; m < modules.size(); ++m) {
        put16(dii, modules[m].id);
        // The size as carried, so the compressed size for a compressed module. It is what the
        // reader needs to count the blocks.
        put32(dii, static_cast<uint32_t>(modules[m].data.size()));
        put8(dii, modules[m].version);
        Bytes info;
        put32(info, 0xFFFFFFFF); // moduleTimeOut
        put32(info, 0xFFFFFFFF); // blockTimeOut
        put32(info, 0);          // minBlockTime
        put8(info, 1);           // taps_count
        put16(info, 0);
        put16(info, kBiopObjectUse);
        put16(info, modules[m].second ? *desc.secondTag : desc.associationTag);
        put8(info, 0); // selector_length
        Bytes user;
        // Seven bytes: tag, length 5, the method and the 4-byte size before compression. Where the
        // files alone are compressed, that size equals the carried one, because the module itself
        // was left as it was.
        if (modules[m].compressed || modules[m].filesCompressed) {
            put8(user, 0x09); // compressed_module_descriptor
            put8(user, 5);
            put8(user, 0x08); // zlib
            put32(user, static_cast<uint32_t>(modules[m].original.size()));
        }
        if (modules[m].link) {
            put8(user, 0x04); // module_link_descriptor
            put8(user, 3);
            put8(user, static_cast<unsigned>(*modules[m].link));
            // The last module of a chain names 0 as its successor. The others are followed by
            // another member of the same chain, so reading element m + 1 stays within the list.
            put16(user, modules[m].link == LinkPosition::Last ? 0 : modules[m + 1].id);
        }
        if (modules[m].timestamp) {
            put8(user, 0xF6); // time-stamp module
            put8(user, 0);
        }
        append(user, modules[m].userInfo);
        if (moduleFault(m, "unknown_user_info_descriptors")) {
            for (unsigned tag : {0xA0u, 0xA1u, 0xA2u}) { // three tags no reader knows
                put8(user, tag);
                put8(user, 1);
                put8(user, tag);
            }
            sidecarFaults.push_back({{"name", "unknown_user_info_descriptors"}, {"module", modules[m].id}});
        }
        if (user.size() > 255)
            throw ValueError("module " + std::to_string(modules[m].id) + ": user info of " + std::to_string(user.size()) +
                             " bytes, more than 255");
        // Steps from tag to tag by the length byte: a compression descriptor of 7 bytes followed
        // by a link descriptor gives tags at 0 and 7. Testing at + 1 keeps the length byte within
        // the data even if the appended user info ends in a lone tag.
        for (size_t at = 0; at + 1 < user.size(); at += 2u + user[at + 1])
            modules[m].userInfoTags.push_back(user[at]);
        // At this point dii ends just before the module info length. One byte for that length and
        // the 20 bytes of info so far lead to the user info length.
        if (moduleFault(m, "dii_user_info_past_message"))
            userInfoFault = {m, dii.size() + 1 + info.size()}; // the length's place, set when the DII is whole
        put8(info, static_cast<unsigned>(user.size()));
        append(info, user);
        if (moduleFault(m, "dii_module_info_past_message")) {
            put8(dii, 0xFF);
            // Both dii_offset values count from the start of the DII body. In the section the byte
            // lies 8 + 12 = 20 bytes further on, behind the section and message headers.
            sidecarFaults.push_back({{"name", "dii_module_info_past_message"}, {"module", modules[m].id}, {"dii_offset", dii.size() - 1}});
        } else {
            put8(dii, static_cast<unsigned>(info.size()));
        }
        append(dii, info);
    }
    put16(dii, static_cast<unsigned>(desc.diiPrivateData.size()));
    append(dii, desc.diiPrivateData);
    if (userInfoFault) {
        const auto [m, at] = *userInfoFault;
        // The bytes from the length field to the end of the DII, which is one more than follow the
        // field. This has to wait for the later modules and the private data, as they count too.
        // With 40 bytes following, the length becomes 41.
        const size_t past = dii.size() - at;
        if (past > 0xFF)
            throw ValueError("fault dii_user_info_past_message: " + std::to_string(past - 1) + " bytes follow module " +
                             std::to_string(modules[m].id) + "'s user info length; name a later module");
        dii[at] = static_cast<uint8_t>(past);
        sidecarFaults.push_back({{"name", "dii_user_info_past_message"}, {"module", modules[m].id}, {"dii_offset", at}});
    }
    // The whole DII has to fit one section. A module without descriptors takes 29 bytes and the
    // rest 34 with no private data, so 139 modules fit (4,065 bytes) and 140 do not (4,094 against
    // 4,084).
    out.sections.push_back(dsmccSection(0x3B, diiTransactionId & 0xFFFF, 0, 0, 0,
                                        dsmccMessage(kMessageDii, diiTransactionId, dii)));
    out.roles.push_back("dii");

    json sidecarModules = json::array();
    json secondModules = json::array();
    for (size_t m = 0; m < modules.size(); ++m) {
        const Bytes& data = modules[m].data;
        // Rounds up: 10,000 bytes in blocks of 4,066 make 3 blocks, the last of 1,868 bytes. Block
        // numbers double as section numbers, which have 8 bits, so 256 is the most.
        const size_t blocks = (data.size() + desc.blockSize - 1) / desc.blockSize;
        if (blocks > 256)
            throw ValueError("module " + std::to_string(modules[m].id) + " needs " + std::to_string(blocks) +
                             " blocks, more than the 256 section numbers");
        auto block = [&](size_t number, const Bytes& bytes) {
            Bytes ddb;
            put16(ddb, modules[m].id);
            put8(ddb, modules[m].version);
            put8(ddb, 0xFF);
            put16(ddb, static_cast<unsigned>(number));
            append(ddb, bytes);
            // The section header has room for the low five bits of the version, while the block
            // header above carries it whole. The section number is likewise the low byte of the
            // block number.
            out.sections.push_back(dsmccSection(0x3C, modules[m].id, modules[m].version & 0x1F,
                                                static_cast<uint8_t>(number), static_cast<uint8_t>(blocks - 1),
                                                dsmccMessage(kMessageDdb, desc.carouselId, ddb)));
            out.roles.push_back(modules[m].second ? "ddb_second" : "ddb");
        };
        // Damaged extra blocks come after the sound ones, so that the module is whole too, or
        // before the sound block their fault names.
        auto extraBlocks = [&](long before) {
            for (const char* name : {"ddb_block_257", "ddb_longer_than_block_size"}) {
                const CarouselFault* f = faultOf(m, name);
                if (!f || f->beforeBlock != before)
                    continue;
                const bool longer = std::string(name) == "ddb_longer_than_block_size";
                // The long block repeats number 0 with one byte too many. At a block size of 4,066
                // it no longer fits a section and dsmccSection throws. The other carries 16 bytes
                // as block 257, so its section number is 1.
                block(longer ? 0 : 257, Bytes(longer ? desc.blockSize + 1u : 16u, 0x5A));
                out.sections.back().fault = name;
                // Counted from the section's start: 8 bytes of section header, 12 of message
                // header, then module id, version and a reserved byte.
                out.sections.back().faultOffset = 8 + 12 + 4; // the block number
                sidecarFaults.push_back({{"name", name}, {"module", modules[m].id}, {"section", out.sections.size() - 1}});
            }
            if (const CarouselFault* f = faultOf(m, "ddb_message_shorter_than_header"); f && f->beforeBlock == before) {
                // An extra block whose messageLength (2) leaves out most of the 6-byte header.
                Bytes ddb;
                put16(ddb, modules[m].id);
                Bytes message = dsmccMessage(kMessageDdb, desc.carouselId, ddb);
                out.sections.push_back(dsmccSection(0x3C, modules[m].id, modules[m].version & 0x1F, 0, 0, message));
                out.roles.push_back(modules[m].second ? "ddb_second" : "ddb");
                out.sections.back().fault = "ddb_message_shorter_than_header";
                // The message length is the last field of the 12-byte message header, so it starts
                // 10 bytes into the message.
                out.sections.back().faultOffset = 8 + 10; // messageLength
                sidecarFaults.push_back(
                    {{"name", "ddb_message_shorter_than_header"}, {"module", modules[m].id}, {"section", out.sections.size() - 1}});
            }
        };
        // Without this check a position past the last block would be passed over silently, because
        // extraBlocks is called for 0 to blocks - 1 and for -1.
        for (const auto& name : extraBlockFaults)
            if (const CarouselFault* f = faultOf(m, name.c_str()); f && f->beforeBlock >= static_cast<long>(blocks))
                throw ValueError("fault " + name + ": before_block " + std::to_string(f->beforeBlock) + ", module " +
                                 std::to_string(modules[m].id) + " has " + std::to_string(blocks) + " blocks");
        for (size_t b = 0; b < blocks; ++b) {
            extraBlocks(static_cast<long>(b));
            const size_t from = b * desc.blockSize;
            const size_t to = std::min(data.size(), from + desc.blockSize);
            block(b, Bytes(data.begin() + static_cast<long>(from), data.begin() + static_cast<long>(to)));
        }
        extraBlocks(-1);
        if (modules[m].second)
            secondModules.push_back(modules[m].id);
        static const char* const positions[] = {"first", "intermediate", "last"};
        sidecarModules.push_back({{"id", modules[m].id},
                                  {"version", modules[m].version},
                                  {"size", data.size()},
                                  {"blocks", blocks},
                                  {"compressed", modules[m].compressed},
                                  {"files_compressed", modules[m].filesCompressed},
                                  {"original_size", modules[m].original.size()},
                                  {"original_sha256", sha256Hex(modules[m].original)},
                                  {"link", modules[m].link ? json(positions[*modules[m].link]) : json()},
                                  {"user_info_tags", modules[m].userInfoTags}});
    }
    // Modules were emitted in placement order, and listed ids need not rise with it. The sidecar
    // has them by id.
    std::stable_sort(sidecarModules.begin(), sidecarModules.end(),
                     [](const json& a, const json& b) { return a.at("id") < b.at("id"); });
    // Stream descriptor sections: one stream_event_descriptor each (reserved bits set),
    // table_id_extension the event's id.
    json sidecarEvents = json::array();
    for (const auto& e : desc.streamEvents) {
        if (e.npt >> 33)
            throw ValueError("stream event " + std::to_string(e.id) + ": an NPT of more than 33 bits");
        // The descriptor's length byte covers the event id (2), the time (8) and the data, so 245
        // bytes of data bring it to 255.
        if (e.data.size() > 245)
            throw ValueError("stream event " + std::to_string(e.id) + ": more than 245 bytes of private data");
        Bytes body;
        put8(body, 26);
        put8(body, static_cast<unsigned>(10 + e.data.size()));
        put16(body, e.id);
        // The 33-bit time is spread over two words. Its top bit becomes bit 0 of the first, and
        // the 31 bits above are the reserved ones. An NPT of 0x100000005 is written as FFFFFFFF
        // 00000005.
        put32(body, 0xFFFFFFFE | static_cast<uint32_t>(e.npt >> 32));
        put32(body, static_cast<uint32_t>(e.npt));
        append(body, e.data);
        // The body is the bare descriptor, with no message header in front. dsmccSection is used
        // for its size check and the section framing.
        out.sections.push_back(dsmccSection(0x3D, e.id, desc.streamEventVersion, 0, 0, body));
        out.roles.push_back("events");
        sidecarEvents.push_back({{"event_id", e.id}, {"npt", e.npt}, {"data", hexOf(e.data)},
                                 {"section", out.sections.size() - 1}});
    }

    // A cut asked for by the mapping alone is not listed as a fault; it shows up as "truncated" in
    // the mapping's entry. A cut above zero implies a mapping, so mappingNode is set here.
    if (cut && std::any_of(desc.faults.begin(), desc.faults.end(), [](const auto& f) { return f.name == "mapping_truncated"; }))
        sidecarFaults.push_back({{"name", "mapping_truncated"}, {"path", mappingNode->path}, {"module", mappingNode->moduleId},
                                 {"bytes_cut", cut}, {"crc_valid", true}});
    json sidecarObjects = json::array();
    json sidecarFiles = json::array();
    for (const Node* n : objects) {
        if (!n->fault.empty())
            sidecarFaults.push_back({{"name", n->fault}, {"path", n->path}, {"module", n->moduleId}, {"offset", n->offset}});
        json object = {{"kind", n->kind},
                       {"key", hexOf(n->key)},
                       {"path", n->path},
                       {"module", n->moduleId},
                       {"size", messageOf(*n, desc).size()}};
        if (n->kind == "ste") {
            object["events"] = json::array();
            for (const auto& e : n->stream->events)
                object["events"].push_back({{"name", e.name}, {"id", e.id}});
        }
        sidecarObjects.push_back(std::move(object));
        // Size and hash describe the content as carried: the compressed bytes of a deflated file,
        // and the scrambled and possibly cut bytes of the mapping.
        if (n->kind == "fil")
            sidecarFiles.push_back({{"path", n->path}, {"size", n->content->size()}, {"sha256", sha256Hex(*n->content)}});
    }
    // The transaction ids are the ones sent, with bit 0 flipped after an update. The mapping entry
    // is null if the description has none.
    out.sidecar = {{"carousel_id", desc.carouselId},
                   {"association_tag", desc.associationTag},
                   {"dsi_transaction_id", dsiTransactionId},
                   {"dii_transaction_id", diiTransactionId},
                   {"dsi_updated", desc.dsiUpdated},
                   {"dii_updated", desc.diiUpdated},
                   {"block_size", desc.blockSize},
                   {"dii_private_data", hexOf(desc.diiPrivateData)},
                   {"second_stream_modules", secondModules},
                   {"stream_events", sidecarEvents},
                   {"mapping", sidecarMapping},
                   {"timestamp_files", sidecarTimestamps},
                   {"modules", sidecarModules},
                   {"objects", sidecarObjects},
                   {"files", sidecarFiles},
                   {"faults", sidecarFaults}};
    return out;
}

std::string sha256Hex(const Bytes& data)
{
    // The buffer has room for the longest digest OpenSSL produces. EVP_Digest reports 32 for
    // SHA-256, and without the resize the unused bytes would end up in the hex text.
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        throw ValueError("SHA-256 failed");
    digest.resize(length);
    return hexOf(digest);
}

} // namespace tsw
