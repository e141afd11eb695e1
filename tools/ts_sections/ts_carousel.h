// Object carousels: a tree of files and directories written as BIOP messages (service
// gateway, directories, files), packed into modules, announced by a DownloadServerInitiate
// and a DownloadInfoIndication and carried in DownloadDataBlock sections (table 0x3B for
// the control messages, 0x3C for the blocks). The sidecar part lists every module and
// object, so that a reader of the stream can be checked against it.
#pragma once

#include "ts_tables.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tsw {

struct CarouselFile {
    std::string path; // "a/b/index.htm": directories are made as needed
    Bytes content;
    // When set, `path` is the directory ("" for the gateway) and this the file's binding
    // name, written byte for byte unchecked ("..", "a/b", control bytes: for the readers'
    // path checks).
    std::optional<std::string> rawName;
    bool ownModule = false; // placed in a module (or chain) that holds nothing else
    // Carried zlib-compressed inside its file message; its module is announced compressed
    // (a compressed_module descriptor) but carried as it is, the file-by-file form.
    bool deflate = false;
};

// A module named by its id, or as the module of the object at a path.
struct CarouselModuleRef {
    std::string path;
    int id = -1;
};

// The file-module mapping "Thumbs.db" in the root: for each page (by path) the two lists
// of modules it needs. Written field by field: magic "MLL\0" in clear, then the record
// count and the records XORed with an 8-byte key of the carousel's ids (original network,
// transport stream and service ids, `filler`, component tag) from offset 4 on.
struct CarouselMappingRecord {
    std::string page;
    std::vector<CarouselModuleRef> first, second;
};
struct CarouselMapping {
    std::vector<CarouselMappingRecord> records;
    uint8_t filler = 0;
    size_t truncate = 0; // bytes cut off the end of the file (a damaged mapping)
};

// A time-stamp file, in a module of its own announced with descriptor 0xF6: a time base,
// two unused bytes and (object key, time) pairs.
struct CarouselTimestampEntry {
    std::string path; // the object whose key the entry gives
    uint32_t time = 0;
};
struct CarouselTimestampFile {
    std::string path;
    uint32_t timeBase = 0;
    std::vector<CarouselTimestampEntry> entries;
};

struct CarouselEvent {
    std::string name;
    uint16_t id = 0;
};

// A stream object: "ste" (a stream with events, named here with their ids) or "str".
struct CarouselStream {
    std::string path;
    std::string kind = "ste";
    std::string description; // aDescription of its stream info
    uint16_t tag = 0;        // association tag of the stream (events: of their descriptors)
    std::vector<CarouselEvent> events;
};

// A stream event's moment, broadcast in a stream descriptor section (table 0x3D) as a
// stream_event_descriptor: the event id of an "ste" object and its NPT (33 bits; the box
// reads the low 32 as a time of day in ms), with private data bytes.
struct CarouselStreamEvent {
    uint16_t id = 0;
    uint64_t npt = 0;
    Bytes data;
};

// Damage asked for by name: of one object (`path`) or one module (`module`).
//   object: "bad_magic" (the message's magic is "BIOX"), "object_info_past_message" (its
//     objectInfo_length runs past the message), "object_key_3_bytes" (a 3-byte key, its
//     references too)
//   module: "ddb_block_257" (an extra block numbered 257), "ddb_longer_than_block_size" (an
//     extra block 0 one byte longer than blockSize), "dii_module_info_past_message" (the
//     module's moduleInfoLength runs past the DII)
//   The extra blocks of a module (ddb_block_257, ddb_longer_than_block_size,
//   ddb_message_shorter_than_header) follow its blocks, or go before its block `beforeBlock`
//   when that is set (so that a reception from the cycle's start meets it mid-module).
struct CarouselFault {
    std::string name;
    std::string path;
    int module = -1;
    int beforeBlock = -1;
};

// What the description sets of one module beyond the packing: its version and descriptors
// added to its moduleInfo's userInfo (whole descriptors: tag, length, payload).
struct CarouselModuleSettings {
    uint16_t id = 0;
    std::optional<uint8_t> version;
    Bytes userInfo;
    bool secondStream = false; // its blocks go on the second stream
};

struct CarouselDescription {
    uint32_t carouselId = 1;
    uint16_t associationTag = 0;   // of the elementary stream carrying the modules
    uint32_t dsiTransactionId = 0x80000000;
    uint32_t diiTransactionId = 0x80000002;
    uint16_t blockSize = 4066;     // bytes of module data per DDB
    size_t moduleSize = 65536;     // at most this many bytes of BIOP messages per module
    uint8_t moduleVersion = 0;
    std::vector<uint16_t> compressedModules; // carried zlib-compressed, by module id
    std::vector<CarouselFile> files;
    std::vector<std::string> directories; // empty directories (others follow from the files)
    std::vector<CarouselStream> streams;
    std::vector<CarouselStreamEvent> streamEvents; // one 0x3D section each
    uint8_t streamEventVersion = 0;
    std::vector<CarouselFault> faults;
    std::vector<CarouselModuleSettings> moduleSettings;
    Bytes diiPrivateData; // the DII's privateDataBytes
    unsigned keyLength = 4;  // bytes of every object key: 4, or 2
    bool nameZero = true;    // binding names end in a zero byte
    // Ids of the modules in placement order (the gateway's first); modules past the list
    // count on from the last id. Module references above (compressed, settings, faults)
    // are by id.
    std::vector<uint16_t> moduleIds;
    // Association tag of a second elementary stream that carries the blocks of the
    // modules whose settings ask for it.
    std::optional<uint16_t> secondTag;
    // Bit 0 of the DSI's and the DII's transactionId toggled: an updated message. The
    // references in IORs keep the transaction ids as given.
    bool dsiUpdated = false;
    bool diiUpdated = false;
    // The carousel's service, for the mapping's key.
    uint16_t originalNetworkId = 0, transportStreamId = 0, serviceId = 0;
    std::optional<CarouselMapping> mapping;
    std::vector<CarouselTimestampFile> timestampFiles;
};

// The carousel as written: its sections in carousel order (DSI, DII, then every module's
// blocks, then its stream descriptor sections) and the sidecar's account of it. Each
// section's role: "dsi", "dii", "ddb", "ddb_second" (blocks on the second stream) or
// "events" (table 0x3D).
struct BuiltCarousel {
    std::vector<Section> sections;
    std::vector<std::string> roles;
    nlohmann::json sidecar;
};

// Throws ValueError on a carousel that cannot be written: two entries with one path, an
// empty or absolute path, an object needing a chain of more than 255 modules, a module of
// more than 256 blocks, a compressed module the carousel does not have, a block size that
// does not fit a section, a fault unknown or naming no object or module of the carousel.
BuiltCarousel buildCarousel(const CarouselDescription& desc);

// The BIOP pieces, for tests that need one message on its own.
namespace biop {

// An interoperable object reference with one BIOP profile body: ObjectLocation
// (carousel, module, object key) and a ConnBinder with one delivery tap.
Bytes ior(const std::string& kind, uint32_t carouselId, uint16_t moduleId, const Bytes& objectKey,
          uint16_t associationTag, uint32_t transactionId);
// A message: header, object key, kind ("fil", "dir", "srg", "ste", "str"), objectInfo, no
// service context, body.
Bytes message(const Bytes& objectKey, const std::string& kind, const Bytes& objectInfo, const Bytes& body);

} // namespace biop

// Hex digest of SHA-256 (for the sidecar's file checks).
std::string sha256Hex(const Bytes& data);

} // namespace tsw
