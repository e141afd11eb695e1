// File streams over the file manager's drives. A text stream holds the whole file as lines in
// memory with a line cursor; the lines go back to the file at close. A stream that loaded the
// file and may change it ("r+", "a+", "rw") is written to a file beside it that then replaces it
// in one step, so a failed write or a crash leaves the old file or the new one.
// Byte writes never cut the file: a write in the middle keeps the tail.
#include "file_stream.h"

#include "file_manager.h"
#include "mc_file.h"
#include "sdk_ffs.h"
#include "sdk_file.h"
#include "sdk_module.h"
#include "sdk_print.h"
#include "storage_log.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

namespace {

constexpr size_t kPathCapacity = 400;
constexpr int kLoadBlock = 4096;
constexpr int kWriteBlock = 8192;

// kAny refuses nothing: the calls test for kReadOnly before a write and for kWriteOnly before a
// read.
enum Access { kAny = 0, kReadOnly = 1, kWriteOnly = 2, kReadWrite = 3 };

// Where a stream's file lives.
enum Source { kFromUi = 1, kFromSkin = 2, kFromDvb = 3, kFromHost = 4, kFromHttp = 5, kFromFileSystem = 6 };

// One slot of the table, free while fd is MC_FILE_INVALID. A text stream works on lines, current
// and position and touches the file at open and close; a byte stream uses the file's own position
// and leaves those three unused.
struct FileStream {
  std::string name;
  McFile fd = MC_FILE_INVALID;
  int source = kFromFileSystem;
  int mode = 0;
  int access = 0;
  bool text = false;
  std::vector<std::string> lines;
  long current = -1;  // index of the current line, -1 without lines
  // Byte offset in the current line, from 0 to its length; at the length it stands on the line
  // end.
  size_t position = 0;
};

}  // namespace

// One lock covers the whole table and is held during file access as well, so a slow read or close
// holds up the other streams. Handle n is streams[n - 1].
struct FileStreamMgr {
  std::mutex lock;
  FileStream streams[FILESTREAMMGR_MAX_STREAMS];
};

namespace {

FileStreamMgr *table() { return static_cast<FileStreamMgr *>(DeviceManager_getFileStreamMgr()); }

bool open(const FileStream &s) { return s.fd != MC_FILE_INVALID && s.fd > 0; }

// The stream of a handle, or null (logged) for a handle outside 1..32 or a free slot.
FileStream *streamOf(FileStreamMgr *t, int handle) {
  if (handle < 1 || handle > FILESTREAMMGR_MAX_STREAMS) {
    STORAGE_LOG(7, "[RAZEVA][FILE][FileStream] assert failed! invalid file id:%d\n", handle);
    return nullptr;
  }
  FileStream &s = t->streams[handle - 1];
  return open(s) ? &s : nullptr;
}

// Indexed by the code of FileStream_parseMode: 1 "r", 2 "r+", 3 "w", 4 "w+", 5 "a", 6 "a+", 7
// "rw". Unknown modes and "rw" get kAny.
int accessOf(int mode) {
  static const int kAccess[] = {kAny, kReadOnly, kReadWrite, kWriteOnly, kReadWrite, kWriteOnly, kReadWrite, kAny};
  return (mode >= 0 && mode <= 7) ? kAccess[mode] : kAny;
}

using AnyFunction = void (*)();
constexpr int kDvbcoreParseDvbUrl = 49;
constexpr int kDvbcoreDeliveryToDvb = 63;

template <typename Fn>
Fn dvbcoreSlot(int slot) {
  void *table = sdk_getDvbcoreOps();
  return table ? reinterpret_cast<Fn>(reinterpret_cast<const AnyFunction *>(table)[slot]) : nullptr;
}

// A "dvb://" URL as its carousel file on the flash file systems ("/OC<service><tag>/<path>"),
// or empty when the DVB core cannot split it.
std::string carouselPath(const std::string &url) {
  using Parse = int (*)(const char *, int *, int *, int *, int *);
  const Parse parse = dvbcoreSlot<Parse>(kDvbcoreParseDvbUrl);
  if (!parse) return {};
  int onid = 0, tsid = 0, sid = 0, tag = 0;
  const int result = parse(url.c_str(), &onid, &tsid, &sid, &tag);
  const size_t ids = 6, slash = url.find('/', ids);
  if ((result != 0 && result != 1) || slash == std::string::npos) return {};
  char head[32];
  // The masks keep the folder name at four and two digits: sid 0x123 and tag 0xB with the path
  // "a/b.htm" give "/OC01230b/a/b.htm".
  std::snprintf(head, sizeof head, "/OC%04x%02x/", static_cast<unsigned>(sid & 0xFFFF), static_cast<unsigned>(tag & 0xFF));
  return head + url.substr(slash + 1);
}

// The source of a stream path and the name its source opens, or an empty name when the path is
// refused: unknown schemes, drive paths with two slashes after the colon, an "http://" path
// without a path after the host, names of 400 characters or more.
std::string realPath(const char *path, int &source) {
  const std::string text = path;
  source = kFromFileSystem;
  if (text.size() >= 4 && text[1] == ':' && text[2] == '/' && text[3] == '/') return {};  // "E://..."
  const size_t scheme = text.find("://");
  std::string out = text;
  if (scheme != std::string::npos) {
    // Blanks and extra slashes behind the scheme are skipped, so "file:" with three slashes before
    // "D:/a.txt" still opens "D:/a.txt".
    size_t rest = scheme + 3;
    while (rest < text.size() && (text[rest] == ' ' || text[rest] == '/')) ++rest;
    out = text.substr(rest);
    const std::string name = text.substr(0, scheme);
    if (strcasecmp(name.c_str(), "file") == 0) {
      source = kFromFileSystem;
    } else if (strcasecmp(name.c_str(), "ui") == 0) {
      source = kFromUi;
    } else if (strcasecmp(name.c_str(), "skin") == 0) {
      source = kFromSkin;
    } else if (strcasecmp(name.c_str(), "dvb") == 0 || strcasecmp(name.c_str(), "delivery") == 0) {
      source = kFromDvb;
      std::string url = text;
      if (strcasecmp(name.c_str(), "delivery") == 0) {
        using Convert = int (*)(const char *, char *);
        const Convert convert = dvbcoreSlot<Convert>(kDvbcoreDeliveryToDvb);
        char converted[kPathCapacity] = {};
        url = convert && convert(text.c_str(), converted) == 0 ? std::string(converted, strnlen(converted, sizeof converted - 1))
                                                               : std::string();
      }
      // Without a carousel path, out keeps the text behind the scheme and is opened as a flash
      // name.
      const std::string carousel = url.empty() ? std::string() : carouselPath(url);
      if (!carousel.empty()) out = carousel;
    } else if (strcasecmp(name.c_str(), "http") == 0) {
      source = kFromHttp;
      // The host is dropped: a path "/a/b.png" behind it becomes "/cache/a/b.png". The search
      // starts behind the scheme's slashes, and a lone final slash is refused.
      const size_t slash = text.find('/', scheme + 3);
      if (slash == std::string::npos || slash + 1 >= text.size()) return {};
      out = "/cache/" + text.substr(slash + 1);
    } else {
      return {};
    }
  }
  if (out.empty() || out.size() >= kPathCapacity) return {};
  return out;
}

// Host, flash and drive files have separate calls and handles. The helpers from seek to closeFile
// pick their call with these two tests and treat the rest as a drive file.
bool hostSource(int source) { return source == kFromUi || source == kFromSkin || source == kFromHost; }
bool flashSource(int source) { return source == kFromDvb || source == kFromHttp; }

// Seeks with a FILE_SEEK_* request of the file interface, whatever the source.
bool seek(const FileStream &s, int request, int64_t offset) {
  const int origin = request == FILE_SEEK_SET ? 0 : request == FILE_SEEK_CUR ? 1 : 2;
  if (hostSource(s.source)) return sdk_file_seek(s.fd, offset, origin) == 0;
  if (flashSource(s.source)) return sdk_ffs_file_seek(static_cast<int>(s.fd), static_cast<int>(offset), origin) >= 0;
  // The request takes the high word first: 0x100000005 goes down as {1, 5} and -1 as {-1, -1}.
  int32_t words[2] = {static_cast<int32_t>(offset >> 32), static_cast<int32_t>(offset & 0xffffffff)};
  return tavrix_file_ioctl(s.fd, request, words) == 0;
}

int64_t position(const FileStream &s) {
  if (hostSource(s.source)) return std::max<int64_t>(0, sdk_file_tell(s.fd));
  if (flashSource(s.source)) return std::max(0, sdk_ffs_file_tell(static_cast<int>(s.fd)));
  int32_t words[2] = {0, 0};
  if (tavrix_file_ioctl(s.fd, FILE_GET_POSITION, words) != 0) return 0;
  // The low word must be widened as unsigned, or a position of 2 GB would set the high bits as
  // well.
  return (static_cast<int64_t>(words[0]) << 32) | static_cast<uint32_t>(words[1]);
}

int64_t fileLength(const FileStream &s) {
  if (hostSource(s.source)) return std::max<int64_t>(0, sdk_file_size(s.fd));
  if (flashSource(s.source)) return std::max(0, sdk_ffs_file_size(static_cast<int>(s.fd)));
  int32_t words[3] = {0, 0, 0};
  if (tavrix_file_ioctl(s.fd, FILE_GET_SIZE, words) != 0) return 0;
  // This request answers in words 1 and 2, unlike the position request, which uses 0 and 1.
  return (static_cast<int64_t>(words[1]) << 32) | static_cast<uint32_t>(words[2]);
}

int readBytes(const FileStream &s, void *buffer, int length) {
  if (hostSource(s.source)) return sdk_file_read(s.fd, buffer, length);
  if (flashSource(s.source)) return sdk_ffs_file_read(static_cast<int>(s.fd), buffer, length);
  return tavrix_file_read(s.fd, buffer, length);
}

int writeBytes(const FileStream &s, const void *buffer, int length) {
  if (hostSource(s.source)) return sdk_file_write(s.fd, buffer, length);
  if (flashSource(s.source)) return sdk_ffs_file_write(static_cast<int>(s.fd), buffer, length);
  return tavrix_file_write(s.fd, buffer, length);
}

void closeFile(FileStream &s) {
  if (hostSource(s.source))
    sdk_file_close(s.fd);
  else if (flashSource(s.source))
    sdk_ffs_file_close(static_cast<int>(s.fd));
  else
    tavrix_file_close(s.fd);
  // Marks the file as closed, so closeStream does not close it a second time after writeBack.
  s.fd = MC_FILE_INVALID;
}

// Reads the file into lines: split at "\n", a "\r" before it dropped; the text after the last
// line end is a line of its own (empty when the file ends with a line end).
void load(FileStream &s) {
  const int64_t length = fileLength(s);
  // An empty file, or one of FILESTREAM_TEXT_LIMIT bytes or more, leaves the stream without lines.
  // writeBack then writes nothing as long as nothing was added.
  if (length <= 0 || length >= FILESTREAM_TEXT_LIMIT) return;
  seek(s, FILE_SEEK_SET, 0);
  std::string all;
  std::vector<char> block(kLoadBlock);
  for (int n; (n = readBytes(s, block.data(), kLoadBlock)) > 0;) all.append(block.data(), n);
  seek(s, FILE_SEEK_SET, 0);
  if (all.empty()) return;
  size_t start = 0;
  // "a\r\nb\n" gives "a", "b" and the empty line behind the last "\n".
  for (size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
    size_t stop = end;
    // stop > start keeps the test inside this line. The "\r" is not remembered, so lines written
    // back end in "\n" alone.
    if (stop > start && all[stop - 1] == '\r') --stop;
    s.lines.emplace_back(all, start, stop - start);
  }
  s.lines.emplace_back(all, start);
}

// The lines as the file's bytes: a "\n" after every line but the last.
bool holdsAnything(const FileStream &s) { return s.lines.size() > 1 || (s.lines.size() == 1 && !s.lines[0].empty()); }

// A failed write does not stop the rest; it turns the result false, which makes replaceWithLines
// keep the old file.
bool writeLines(const FileStream &out, const std::vector<std::string> &lines) {
  std::string buffer;
  bool ok = true;
  auto flush = [&] {
    if (!buffer.empty() && writeBytes(out, buffer.data(), static_cast<int>(buffer.size())) != static_cast<int>(buffer.size()))
      ok = false;
    buffer.clear();
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string piece = lines[i];
    // No line end follows the last line, which mirrors load: "a", "b" and "" become "a\nb\n"
    // again.
    if (i + 1 < lines.size()) piece += '\n';
    // Flushing first keeps the order: with 8000 bytes waiting, a piece of 300 would pass 8192, so
    // the 8000 go out before it. It also leaves the buffer empty ahead of a piece written
    // directly.
    if (buffer.size() + piece.size() > kWriteBlock) flush();
    if (piece.size() >= kWriteBlock) {
      if (writeBytes(out, piece.data(), static_cast<int>(piece.size())) != static_cast<int>(piece.size())) ok = false;
    } else {
      buffer += piece;
    }
  }
  flush();
  return ok;
}

// Writes the lines to "<name>.~new" beside the file and puts it in the file's place: in one
// step on a drive, by removing and moving on the flash file systems.
bool replaceWithLines(FileStream &s) {
  const std::string temporary = s.name + ".~new";
  FileStream out;
  out.source = s.source;
  if (flashSource(s.source)) {
    out.fd = sdk_ffs_file_open(temporary.c_str(), "w");
  } else {
    out.fd = tavrix_file_open(temporary.c_str(), "wb");
  }
  if (out.fd == MC_FILE_INVALID || out.fd <= 0) {
    STORAGE_LOG(7, "[RAZEVA][FILE][FileStream_close]error 1111\n");
    return false;
  }
  bool ok = writeLines(out, s.lines);
  // The flush stands before "&& ok", so it runs after a failed write too. The data should be on
  // the drive before the new file takes the old one's place.
  if (!flashSource(s.source)) ok = tavrix_file_ioctl(out.fd, TAVRIX_FILE_FLUSH, nullptr) == 0 && ok;
  closeFile(out);
  if (ok && flashSource(s.source)) {
    sdk_ffs_file_remove(s.name.c_str(), -1);
    ok = sdk_ffs_file_move(temporary.c_str(), s.name.c_str(), -1) >= 0 && sdk_ffs_file_exist(s.name.c_str(), -1) != 0;
  } else if (ok) {
    ok = FileManager_replaceFile(temporary.c_str(), s.name.c_str()) == 0;
  }
  if (!ok) {
    STORAGE_LOG(7, "[RAZEVA][FILE][FileStream_close]error 2222\n");
    if (flashSource(s.source))
      sdk_ffs_file_remove(temporary.c_str(), -1);
    else
      tavrix_file_delete(temporary.c_str());
  }
  return ok;
}

// Called from closeStream for text streams. A stream without lines, or with one empty line, writes
// nothing and the file stays as it is; the lines of a read-only stream are dropped the same way.
void writeBack(FileStream &s) {
  if (!holdsAnything(s) || s.access == kReadOnly) return;
  if ((s.mode == 2 || s.mode == 7) && !hostSource(s.source)) {
    // The loaded file is replaced whole, never rewritten in place.
    closeFile(s);
    replaceWithLines(s);
    return;
  }
  // Mode 5 ("a") did not load the old text, so its lines are new and go to the end, where the open
  // left the file position. The other modes write from the start.
  if (s.mode != 5) seek(s, FILE_SEEK_SET, 0);
  writeLines(s, s.lines);
  if (s.mode != 5 && s.source == kFromFileSystem) tavrix_file_truncate(s.fd);
}

// Order matters: the write-back needs the open file and may close it itself, hence the test before
// closeFile. The reset then frees the slot.
void closeStream(FileStream &s) {
  if (s.text) writeBack(s);
  if (open(s)) closeFile(s);
  s = FileStream{};
}

// Line-mode helpers. size of a line = its length + 1 (one line end counted after every line).
size_t sizeOf(const FileStream &s, long i) { return s.lines[i].size() + 1; }
bool last(const FileStream &s) { return s.current + 1 == static_cast<long>(s.lines.size()); }

void moveEnd(FileStream &s) {
  if (s.lines.empty()) return;
  s.current = static_cast<long>(s.lines.size()) - 1;
  s.position = s.lines[s.current].size();
}

// Moves n bytes ahead, a line end counting as one byte. Over "ab" and "cde" from the start, 3
// lands on the "c"; 4 uses up the 3 of the first line and lands on the "d". Past the end the
// cursor stops behind the last byte.
void forward(FileStream &s, int64_t n) {
  if (n <= 0 || s.current < 0) return;
  const size_t rest = sizeOf(s, s.current) - s.position;
  if (static_cast<uint64_t>(n) < rest) {
    s.position = std::min(s.position + static_cast<size_t>(n), s.lines[s.current].size());
    return;
  }
  if (last(s)) {
    s.position = s.lines[s.current].size();
    return;
  }
  n -= static_cast<int64_t>(rest);
  ++s.current;
  s.position = 0;
  while (n > 0) {
    if (static_cast<uint64_t>(n) < sizeOf(s, s.current)) {
      s.position = static_cast<size_t>(n);
      return;
    }
    if (last(s)) {
      s.position = s.lines[s.current].size();
      return;
    }
    n -= static_cast<int64_t>(sizeOf(s, s.current));
    ++s.current;
  }
}

// The reverse of forward. In "ab" and "cde" on the "d" (line index 1, offset 1), going back 2
// leaves a remainder of 1, and 3 - 1 = 2 is the end of "ab". It stops at the start of the text.
void backward(FileStream &s, int64_t n) {
  if (n <= 0 || s.current < 0) return;
  if (static_cast<uint64_t>(n) <= s.position) {
    s.position -= static_cast<size_t>(n);
    return;
  }
  int64_t remainder = n - static_cast<int64_t>(s.position);
  while (true) {
    if (s.current == 0) {
      s.position = 0;
      return;
    }
    --s.current;
    const int64_t size = static_cast<int64_t>(sizeOf(s, s.current));
    if (remainder <= size) {
      s.position = static_cast<size_t>(size - remainder);
      return;
    }
    remainder -= size;
  }
}

// index may be 0 up to the number of lines. The bytes become one line as they are, even with a
// "\n" among them, and the cursor ends behind the new text.
void insertAt(FileStream &s, long index, const void *bytes, int length) {
  std::string line = (bytes && length > 0) ? std::string(static_cast<const char *>(bytes), length) : std::string();
  s.lines.insert(s.lines.begin() + index, std::move(line));
  s.current = index;
  s.position = s.lines[index].size();
}

// A null pointer is accepted as long as the length is 0, which the line calls take as an empty
// line.
bool badBytes(const void *bytes, int length) { return length < 0 || (length > 0 && !bytes); }

int insertLine(FileStream &s, const void *bytes, int length) {
  insertAt(s, s.lines.empty() ? 0 : std::max(s.current, 0L), bytes, length);
  return length;
}

int64_t sumSizes(const FileStream &s, long from, long count) {
  int64_t sum = 0;
  for (long i = from; i < static_cast<long>(s.lines.size()) && i - from < count; ++i) sum += static_cast<int64_t>(sizeOf(s, i));
  return sum;
}

// Results go to *value; 0 means done and -1 not possible. FILESTREAM_IOCTL_SET_POSITION also reads
// *value, as the distance to move.
int lineIoctl(FileStream &s, int request, int argument, int *value) {
  const bool has = s.current >= 0;
  switch (request) {
    case FILESTREAM_IOCTL_EOF:
      *value = !has || (last(s) && s.position >= s.lines[s.current].size());
      return 0;
    case FILESTREAM_IOCTL_BOF:
      *value = !has || (s.current == 0 && s.position == 0);
      return 0;
    case FILESTREAM_IOCTL_GET_LINE:
      *value = static_cast<int>(s.current + 1);
      return 0;
    case FILESTREAM_IOCTL_GET_LINE_NUMS:
      *value = static_cast<int>(s.lines.size());
      return 0;
    case FILESTREAM_IOCTL_GET_LINE_SIZE:
      *value = has ? static_cast<int>(sizeOf(s, s.current)) : 0;
      return has ? 0 : -1;
    case FILESTREAM_IOCTL_GET_LINES_SIZE:
      *value = has ? static_cast<int>(sumSizes(s, s.current, argument)) : 0;
      return 0;
    // One line end is counted for the last line too: "ab" and "cde" give 3 + 4 = 7, though
    // writeLines would store 6 bytes.
    case FILESTREAM_IOCTL_GET_LENGTH:
      *value = static_cast<int>(sumSizes(s, 0, static_cast<long>(s.lines.size())));
      return 0;
    case FILESTREAM_IOCTL_MOVE_BEGIN:
      if (has) s.current = 0, s.position = 0;
      return 0;
    case FILESTREAM_IOCTL_MOVE_END:
      moveEnd(s);
      return 0;
    // argument picks the origin (0 start, 2 end, otherwise the cursor), then *value moves from
    // there, so the origin has to be set first.
    case FILESTREAM_IOCTL_SET_POSITION:
      if (argument == 0 && has) s.current = 0, s.position = 0;
      if (argument == 2) moveEnd(s);
      if (*value < 0) backward(s, -static_cast<int64_t>(*value));
      else forward(s, *value);
      return 0;
    // The same count that forward uses: on the "d" of "ab" and "cde" this is 3 + 1 = 4.
    case FILESTREAM_IOCTL_GET_POSITION:
      *value = has ? static_cast<int>(sumSizes(s, 0, s.current) + static_cast<int64_t>(s.position)) : 0;
      return 0;
    case FILESTREAM_IOCTL_MOVE_PREVIOUS:
      if (!has || s.current == 0) return -1;
      --s.current, s.position = 0;
      return 0;
    case FILESTREAM_IOCTL_MOVE_NEXT:
      if (!has) return -1;
      // On the last line the cursor still goes to its end, so an end-of-file query after the -1
      // answers yes.
      if (last(s)) {
        s.position = s.lines[s.current].size();
        return -1;
      }
      ++s.current, s.position = 0;
      return 0;
    case FILESTREAM_IOCTL_MOVE_TO_LINE:
      if (argument < 1 || argument > static_cast<int>(s.lines.size())) return -1;
      s.current = argument - 1, s.position = 0;
      return 0;
    // Jumps two lines down, past the next one: with three lines it works from the first and fails
    // from the second.
    case FILESTREAM_IOCTL_SKIP_LINE:
      if (!has || s.current + 2 >= static_cast<long>(s.lines.size())) return -1;
      s.current += 2, s.position = 0;
      return 0;
    case FILESTREAM_IOCTL_SKIP:
      if (argument < 0) backward(s, -static_cast<int64_t>(argument));
      else forward(s, argument);
      return 0;
    // The lines stay in memory until the close, so nothing is written here.
    case FILESTREAM_IOCTL_FLUSH:
      return 0;
    default:
      return -1;
  }
}

// The moves return 1 where lineIoctl returns 0, and they do so whether or not the seek worked.
int byteIoctl(FileStream &s, int request, int argument, int *value) {
  switch (request) {
    case FILESTREAM_IOCTL_EOF:
      *value = position(s) == fileLength(s);
      return 0;
    case FILESTREAM_IOCTL_BOF:
      *value = position(s) == 0;
      return 0;
    case FILESTREAM_IOCTL_GET_LINE_SIZE:
    case FILESTREAM_IOCTL_GET_LENGTH:
      *value = static_cast<int>(fileLength(s));
      return 0;
    case FILESTREAM_IOCTL_GET_POSITION:
      *value = static_cast<int>(position(s));
      return 0;
    case FILESTREAM_IOCTL_MOVE_BEGIN:
      seek(s, FILE_SEEK_SET, 0);
      return 1;
    case FILESTREAM_IOCTL_MOVE_END:
      seek(s, FILE_SEEK_END, 0);
      return 1;
    case FILESTREAM_IOCTL_SET_POSITION: {
      // In the order of the argument: 0 start, 1 current, 2 end. Other values move nothing.
      static const int kOrigins[] = {FILE_SEEK_SET, FILE_SEEK_CUR, FILE_SEEK_END};
      if (argument >= 0 && argument <= 2) seek(s, kOrigins[argument], *value);
      return 1;
    }
    case FILESTREAM_IOCTL_SKIP:
      seek(s, FILE_SEEK_CUR, argument);
      return 1;
    case FILESTREAM_IOCTL_FLUSH:
      if (hostSource(s.source)) return sdk_file_flush(s.fd) == 0 ? 0 : -1;
      if (flashSource(s.source)) return 0;
      return tavrix_file_ioctl(s.fd, TAVRIX_FILE_FLUSH, nullptr) == 0 ? 0 : -1;
    default:
      return -1;
  }
}

// Writes over the text at the cursor and lengthens the line when needed; a "\n" in the bytes does
// not split it. FileStream_write has already dealt with length 0.
int lineWrite(FileStream &s, const void *bytes, int length) {
  // The code below indexes lines with current, so an empty stream first gets an empty line.
  if (s.lines.empty()) {
    s.lines.emplace_back();
    s.current = 0;
    s.position = 0;
  }
  // A single zero byte asks for a new line: an empty one is put behind the current line and the
  // cursor moves to it.
  if (length == 1 && static_cast<const char *>(bytes)[0] == 0) {
    insertAt(s, s.current + 1, nullptr, 0);
    return 1;
  }
  std::string &line = s.lines[s.current];
  // With "hello", position 3 and "XYZ" the line grows to 6 bytes and becomes "helXYZ", the cursor
  // at 6.
  if (s.position + length > line.size()) line.resize(s.position + length);
  line.replace(s.position, length, static_cast<const char *>(bytes), length);
  s.position += length;
  return length;
}

// Opens through the file interface, which reads a mode by its letters "r" and "w" only: the
// read-and-write modes go down as "rw" ("r+" only for a file that exists, "w+" emptied first).
McFile openFile(int source, const std::string &name, int code, const char *mode) {
  if (hostSource(source)) {
    const intptr_t f = sdk_file_open(name.c_str(), mode);
    return f ? f : MC_FILE_INVALID;
  }
  if (flashSource(source)) {
    const int f = sdk_ffs_file_open(name.c_str(), mode);
    return f > 0 ? f : MC_FILE_INVALID;
  }
  // Because "r+" goes down as "rw", the check that the file exists has to be made here.
  if (code == 2 && tavrix_file_exist(name.c_str()) != 1) return MC_FILE_INVALID;
  if (code == 4) {
    const McFile emptied = tavrix_file_open(name.c_str(), "w");
    if (emptied == MC_FILE_INVALID || emptied <= 0) return MC_FILE_INVALID;
    tavrix_file_close(emptied);
  }
  return tavrix_file_open(name.c_str(), (code == 2 || code == 4 || code == 6) ? "rw" : mode);
}

}  // namespace

extern "C" {

void *FileStreamMgr_create(void) { return new (std::nothrow) FileStreamMgr; }

// Streams left open are closed the normal way, so text still in memory is written back first.
int fileStreamMgr_destroy(void *p) {
  auto *t = static_cast<FileStreamMgr *>(p);
  if (!t) return 0;
  {
    // The inner block releases the lock before the table that holds it is deleted.
    std::lock_guard<std::mutex> guard(t->lock);
    for (int i = 0; i < FILESTREAMMGR_MAX_STREAMS; ++i) {
      FileStream &s = t->streams[i];
      if (!open(s)) continue;
      STORAGE_LOG(7, "[RAZEVA][FILE][FileStream], unclosed file ID:%d, fd:%d, name:%s\n", i + 1,
                  static_cast<int>(s.fd), s.name.c_str());
      closeStream(s);
    }
  }
  delete t;
  return 0;
}

void FileStreamMgr_registerParts(DeviceManagerParts *parts) {
  if (!parts) return;
  parts->FileStreamMgr_create = FileStreamMgr_create;
  parts->fileStreamMgr_destroy = [](void *t) { fileStreamMgr_destroy(t); };
}

// Returns the row number plus 1, or 0 for an unknown mode. accessOf, openFile and writeBack rely
// on these numbers, so the rows must keep their order. Upper and lower case are equal.
int FileStream_parseMode(const char *mode) {
  static const char *const kModes[][3] = {{"r", "rb", nullptr},   {"r+", "r+b", nullptr}, {"w", "wb", nullptr},
                                          {"w+", "w+b", nullptr}, {"a", "ab", nullptr},   {"a+", "a+b", nullptr},
                                          {"rw", "wr", nullptr}};
  if (!mode) return 0;
  for (int code = 0; code < 7; ++code)
    for (int i = 0; kModes[code][i]; ++i)
      if (strcasecmp(mode, kModes[code][i]) == 0) return code + 1;
  STORAGE_LOG(7, "[RAZEVA][FILE][FileStream] error , undealed file mode:%s\n", mode);
  return 0;
}

// Returns a handle from 1 up, or -1. A text stream is loaded right here, and the lock is held
// until that is done.
int FileStream_open(const char *path, const char *mode) {
  FileStreamMgr *t = table();
  if (!t || !path || !path[0] || !mode || !mode[0]) {
    if (!path || !path[0]) STORAGE_LOG(7, "[RAZEVA][FILE][FileStream] unknown open type (no filename)\n");
    return -1;
  }
  int source = kFromFileSystem;
  const std::string name = realPath(path, source);
  if (name.empty()) {
    STORAGE_LOG(7, "[RAZEVA][FILE][FileStream](%s) unknown open type\n", path);
    return -1;
  }
  std::lock_guard<std::mutex> guard(t->lock);
  int slot = -1;
  for (int i = 0; i < FILESTREAMMGR_MAX_STREAMS && slot < 0; ++i)
    if (t->streams[i].fd == MC_FILE_INVALID) slot = i;
  if (slot < 0) {
    STORAGE_LOG(7, "[RAZEVA][FILE][RAZEVA][FILE][FileSteam], FileStreamMgr have no FileStream for new file\n");
    return -1;
  }
  const McFile fd = openFile(source, name, FileStream_parseMode(mode), mode);
  sdk_printf("FileStream_default_open  filename='%s' mode='%s' from=%d fileid=0x%x \n", name.c_str(), mode, source,
             static_cast<unsigned>(fd));
  if (fd == MC_FILE_INVALID || fd <= 0) {
    STORAGE_LOG(7, "[RAZEVA][FILE][FileSteam] fail, FileStream_open(%s,%s)\n", path, mode);
    return -1;
  }
  FileStream &s = t->streams[slot];
  s = FileStream{};
  s.fd = fd;
  s.source = source;
  // The write-back of "a" does not seek and depends on this position.
  if (std::strchr(mode, 'a') || std::strchr(mode, 'A')) seek(s, FILE_SEEK_END, 0);
  s.name = name;
  s.mode = FileStream_parseMode(mode);
  s.access = accessOf(s.mode);
  s.text = !std::strchr(mode, 'b') && !std::strchr(mode, 'B');
  if (s.text) {
    // Old text is needed for "r", "r+", "a+" and "rw". "a" starts without lines and holds just
    // what is added.
    const int m = s.mode;
    // Host files ("ui://", "skin://") start with no lines.
    if ((m == 1 || m == 2 || m == 6 || m == 7) && !hostSource(source)) load(s);
    // From here on "a+" behaves as "r+" with the cursor at the end; as mode 2 its whole text
    // replaces the file at close.
    if (m == 6) {
      s.mode = 2;
      moveEnd(s);
    } else if (!s.lines.empty()) {
      // Without lines current stays at -1, the mark the line helpers test.
      s.current = 0;
    }
  }
  return slot + 1;
}

int FileStream_close(int handle) {
  FileStreamMgr *t = table();
  if (!t) return -1;
  std::lock_guard<std::mutex> guard(t->lock);
  FileStream *s = streamOf(t, handle);
  if (!s) return -1;
  closeStream(*s);
  return 0;
}

// Returns the number of bytes stored, 0 at the end or on an error. Text comes out with "\n"
// between the lines, the way writeLines would store it.
int FileStream_read(int handle, void *buffer, int length) {
  FileStreamMgr *t = table();
  if (!t || !buffer || length <= 0) return 0;
  std::lock_guard<std::mutex> guard(t->lock);
  FileStream *s = streamOf(t, handle);
  if (!s || s->access == kWriteOnly) return 0;
  if (!s->text) return std::max(0, readBytes(*s, buffer, length));
  char *out = static_cast<char *>(buffer);
  int stored = 0;
  while (stored < length && s->current >= 0) {
    const std::string &line = s->lines[s->current];
    if (s->position < line.size()) {
      const size_t n = std::min(line.size() - s->position, static_cast<size_t>(length - stored));
      std::memcpy(out + stored, line.data() + s->position, n);
      stored += static_cast<int>(n);
      s->position += n;
      // Back to the loop test, since the buffer may now be full and the line end below needs a
      // byte.
      continue;
    }
    if (last(*s)) break;
    out[stored++] = '\n';
    ++s->current;
    s->position = 0;
  }
  return stored;
}

// Returns the length of the line with its "\n", and 0 at the end. A line that does not fit is cut
// to size bytes, and the cursor still moves on to the next line.
int FileStream_readLine(int handle, void *buffer, int size) {
  FileStreamMgr *t = table();
  if (!t || !buffer || size <= 0) return 0;
  std::lock_guard<std::mutex> guard(t->lock);
  FileStream *s = streamOf(t, handle);
  if (!s || s->access == kWriteOnly) return 0;
  if (!s->text) return std::max(0, readBytes(*s, buffer, size));
  if (s->current < 0) return 0;
  char *out = static_cast<char *>(buffer);
  const std::string &line = s->lines[s->current];
  int result = 0;
  if (s->position < line.size()) {
    // size has to cover the line and its "\n": "abc" fits in 4 bytes, while 3 bytes take "abc"
    // without a line end.
    if (static_cast<size_t>(size) < line.size() + 1) {
      std::memcpy(out, line.data(), size);
      s->position = std::min(static_cast<size_t>(size), line.size());
      result = size;
    } else {
      std::memcpy(out, line.data(), line.size());
      out[line.size()] = '\n';
      if (static_cast<size_t>(size) > line.size() + 1) out[line.size() + 1] = 0;
      s->position = line.size();
      result = static_cast<int>(line.size() + 1);
    }
  } else if (line.empty() && !last(*s)) {
    // An empty line inside the text returns 1, which tells it apart from the end.
    out[0] = '\n';
    result = 1;
  }
  if (!last(*s)) {
    ++s->current;
    s->position = 0;
  }
  return result;
}

int FileStream_write(int handle, const void *bytes, int length) {
  FileStreamMgr *t = table();
  if (!t || badBytes(bytes, length)) return -1;
  std::lock_guard<std::mutex> guard(t->lock);
  FileStream *s = streamOf(t, handle);
  if (!s || s->access == kReadOnly) return -1;
  if (length == 0) return 0;
  if (!s->text) return writeBytes(*s, bytes, length);
  return lineWrite(*s, bytes, length);
}

int FileStream_writeLine(int handle, const void *bytes, int length) {
  FileStreamMgr *t = table();
  if (!t || badBytes(bytes, length)) return -1;
  std::lock_guard<std::mutex> guard(t->lock);
  FileStream *s = streamOf(t, handle);
  if (!s || s->access == kReadOnly) return -1;
  if (!s->text) return length == 0 ? 0 : writeBytes(*s, bytes, length);
  if (s->lines.empty()) return insertLine(*s, bytes, length);
  // Consecutive calls have to keep their order. insertAt leaves the cursor behind the new text, so
  // the next line goes after it; an empty line leaves offset 0, which is why emptiness is tested
  // as well. "a", "" and "b" thus end up in that order.
  const bool after = s->lines[s->current].empty() || s->position != 0;
  insertAt(*s, after ? s->current + 1 : s->current, bytes, length);
  return length;
}

// The new line goes before the current one and becomes current, so inserting "a" and then "b" into
// an empty stream gives "b", "a".
int FileStream_insertLine(int handle, const void *bytes, int length) {
  FileStreamMgr *t = table();
  if (!t || badBytes(bytes, length)) return -1;
  std::lock_guard<std::mutex> guard(t->lock);
  FileStream *s = streamOf(t, handle);
  if (!s || s->access == kReadOnly) return -1;
  if (!s->text) {
    STORAGE_LOG(7, "[RAZEVA][FILE][FileStream_insertLine] error 13213213\n");
    return -1;
  }
  return insertLine(*s, bytes, length);
}

int FileStream_addEndLine(int handle, const void *bytes, int length) {
  FileStreamMgr *t = table();
  if (!t || badBytes(bytes, length)) return -1;
  std::lock_guard<std::mutex> guard(t->lock);
  FileStream *s = streamOf(t, handle);
  if (!s) return -1;
  // This refusal returns 0, where the other line calls return -1.
  if (!s->text || s->access == kReadOnly) {
    STORAGE_LOG(7, "[RAZEVA][FILE][FileStream_addEndLine] 4578 error \n");
    return 0;
  }
  if (s->lines.empty()) return insertLine(*s, bytes, length);
  insertAt(*s, static_cast<long>(s->lines.size()), bytes, length);
  return length;
}

int FileStream_deleteLine(int handle) {
  FileStreamMgr *t = table();
  if (!t) return -1;
  std::lock_guard<std::mutex> guard(t->lock);
  FileStream *s = streamOf(t, handle);
  if (!s) return -1;
  if (!s->text || s->access == kReadOnly) {
    STORAGE_LOG(7, "[RAZEVA][FILE][FileStream_deleteLine] 343543 error\n");
    return -1;
  }
  if (s->lines.empty()) return -1;
  s->lines.erase(s->lines.begin() + s->current);
  // After the erase current already names the following line. Behind the last line it steps back,
  // and with no line left it becomes -1 again.
  if (s->current >= static_cast<long>(s->lines.size())) --s->current;
  s->position = 0;
  return 0;
}

int FileStream_ioctl(int handle, int request, int argument, int *value) {
  FileStreamMgr *t = table();
  if (!t || !value) return -1;
  std::lock_guard<std::mutex> guard(t->lock);
  FileStream *s = streamOf(t, handle);
  if (!s) return -1;
  return s->text ? lineIoctl(*s, request, argument, value) : byteIoctl(*s, request, argument, value);
}

}  // extern "C"
