// The "File" stream objects: a page opens one file by path and reads, writes and edits it by
// bytes or by lines. Every member is one call to the file stream manager. Texts from pages are
// written as GBK (or UTF-8 lines when "text-encode-utf8" says so); bytes read are handed back
// as UTF-8. One call never reads more than kReadCap bytes, whatever count a page asks for.
// Middleware thread only.
#include "devicemgr/devicemgr_internal.h"

#include "file_manager.h"
#include "file_stream.h"
#include "js_tables.h"
#include "sdk_ini.h"
#include "tavrix/tavrix_internal.h"
#include "vod/vod_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace devmgr;

namespace {

constexpr size_t kTextSize = 256, kNumberTextSize = 8, kStringToByteSize = 16;
constexpr int kReadCap = 1024 * 1024;

JSValueRef boolean(JSContextRef ctx, bool value) { return jscore_value_make_boolean(ctx, value); }
JSValueRef number(JSContextRef ctx, double value) { return jscore_value_make_number(ctx, value); }

TextStreamPrivate *streamOf(JSContextRef ctx, JSObjectRef object) {
  return recordOf<TextStreamPrivate>(ctx, object, kFileClass);
}
// The record of a stream that is open, or null.
TextStreamPrivate *openOf(JSContextRef ctx, JSObjectRef object) {
  TextStreamPrivate *s = streamOf(ctx, object);
  return s && s->stream > 0 ? s : nullptr;
}

int request(const TextStreamPrivate *s, int which, int argument = 0, int *out = nullptr) {
  int value = 0;
  return FileStream_ioctl(s->stream, which, argument, out ? out : &value);
}

bool utf8Lines() {
  const char *value = sdk_ini_getString("text-encode-utf8");
  return value && (value[0] == 'y' || value[0] == 'Y');
}

size_t lengthOf(JSContextRef ctx, JSValueRef value) {
  JSStringRef text = jscore_value_to_string_copy(ctx, value, nullptr);
  if (!text) return 0;
  const size_t n = jscore_string_get_length(text);
  jscore_string_release(text);
  return n;
}

// The page's text as the stream takes it: n characters converted to GBK into n + 1 zeroed
// bytes, so a text whose GBK form is longer is cut at a whole character (never written past
// its buffer). The length handed on is n; `withZero` adds the zero byte after it.
std::string gbkForWrite(JSContextRef ctx, JSValueRef value, bool withZero) {
  const size_t n = lengthOf(ctx, value);
  std::string bytes(n + 1, '\0');
  const std::string converted = vodjs::gbkText(ctx, value, n);
  std::memcpy(bytes.data(), converted.data(), std::min(converted.size(), n));
  bytes.resize(withZero ? n + 1 : n);
  return bytes;
}

// A count given as a number, or as a text whose first 8 bytes are read as decimal.
int countOf(JSContextRef ctx, JSValueRef value) {
  if (isNumber(ctx, value)) {
    const double d = jscore_value_to_number(ctx, value, nullptr);
    if (!(d > 0)) return 0;
    return d >= kReadCap ? kReadCap : static_cast<int>(d);
  }
  std::string text;
  if (!gbkArg(ctx, value, kNumberTextSize + 1, text)) return 0;
  const long n = std::strtol(text.c_str(), nullptr, 10);
  return n <= 0 ? 0 : static_cast<int>(std::min<long>(n, kReadCap));
}

JSValueRef bytesValue(JSContextRef ctx, const std::string &bytes) { return utf8Value(ctx, bytes.c_str()); }

// A line as read from the stream without its line end ("\n" or "\r\n"). A last line that has
// none keeps all its bytes.
void dropLineEnd(std::string &line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

}  // namespace

JSObjectRef File_callAsConstructor(JSContextRef ctx, JSObjectRef constructor, size_t argc, const JSValueRef argv[],
                                   JSValueRef *) {
  std::string path;
  if (argc < 1 || !gbkArg(ctx, argv[0], kTextSize, path)) {
    DEVMGR_LOG("[JSPLUGIN][JS_FILE][DEFINE_CALLASCONSTRUCTOR_FUNC] File parem is not enough or type is wrong!!!\n");
    return constructor;
  }
  DEVMGR_LOG("[JSPLUGIN][JS_FILE][DEFINE_CALLASCONSTRUCTOR_FUNC] File !!!\n");
  JSObjectRef object = vji_file_new(ctx, path.c_str());
  return object ? object : constructor;
}

// ---- Properties -------------------------------------------------------------------------

JSValueRef File_get_prototype(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) { return boolean(ctx, false); }

JSValueRef File_get_type(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  TextStreamPrivate *s = streamOf(ctx, object);
  if (!s || !s->path || !s->path[0]) return jscore_value_make_null(ctx);
  const std::string path = s->path;
  const size_t dot = path.rfind('.'), at = path.find_last_of("/\\");
  if (dot == std::string::npos || dot == 0 || (at != std::string::npos && dot < at)) return utf8Value(ctx, "");
  return utf8Value(ctx, path.substr(dot).c_str());
}

JSValueRef File_get_line(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  TextStreamPrivate *s = streamOf(ctx, object);
  if (!s) return boolean(ctx, false);
  if (s->stream <= 0) {
    DEVMGR_LOG("JSDevMgrFileObject.get [File.line] Object file not opened\n");
    return number(ctx, -1);
  }
  int value = 0;
  request(s, FILESTREAM_IOCTL_GET_LINE, 0, &value);
  return number(ctx, value);
}

JSValueRef File_get_lineNums(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  TextStreamPrivate *s = streamOf(ctx, object);
  if (!s) return boolean(ctx, false);
  if (s->stream <= 0) {
    DEVMGR_LOG("JSDevMgrFileObject.get [File.lineNums] Object file not opened\n");
    return number(ctx, -1);
  }
  int value = 0;
  request(s, FILESTREAM_IOCTL_GET_LINE_NUMS, 0, &value);
  return number(ctx, value);
}

// ---- Methods ----------------------------------------------------------------------------

#define FILE_CALL(name)                                                                          \
  JSValueRef File_call_##name(JSContextRef ctx, [[maybe_unused]] JSObjectRef function, [[maybe_unused]] JSObjectRef object, \
                              [[maybe_unused]] size_t argc, [[maybe_unused]] const JSValueRef argv[],     \
                              [[maybe_unused]] JSValueRef *exception)

FILE_CALL(open) {
  TextStreamPrivate *s = streamOf(ctx, object);
  std::string mode;
  if (!s || !s->path || argc < 1 || !gbkArg(ctx, argv[0], kTextSize, mode)) return boolean(ctx, false);
  if (s->stream > 0) FileStream_close(s->stream);
  const int handle = FileStream_open(s->path, mode.c_str());
  s->stream = handle > 0 ? handle : 0;
  s->state = handle > 0 ? 1 : 2;
  return boolean(ctx, handle > 0);
}

FILE_CALL(close) {
  TextStreamPrivate *s = streamOf(ctx, object);
  if (!s) return boolean(ctx, false);
  if (s->stream > 0) FileStream_close(s->stream);
  s->stream = 0;
  s->state = 0;
  return boolean(ctx, true);
}

FILE_CALL(clearError) {
  TextStreamPrivate *s = streamOf(ctx, object);
  if (!s) return boolean(ctx, false);
  if (s->state == 2) s->state = 0;
  return boolean(ctx, true);
}

FILE_CALL(error) {
  TextStreamPrivate *s = streamOf(ctx, object);
  return boolean(ctx, s && s->state == 2);
}

FILE_CALL(eof) {
  TextStreamPrivate *s = streamOf(ctx, object);
  if (!s) return boolean(ctx, false);
  if (s->state != 1 || s->stream <= 0) return boolean(ctx, true);
  int at = 0;
  request(s, FILESTREAM_IOCTL_EOF, 0, &at);
  return boolean(ctx, at != 0);
}

FILE_CALL(exists) {
  TextStreamPrivate *s = streamOf(ctx, object);
  return boolean(ctx, s && s->path && DevMgrFile_exists(s->kind, s->path));
}

FILE_CALL(flush) {
  TextStreamPrivate *s = openOf(ctx, object);
  if (!s) return boolean(ctx, false);
  request(s, FILESTREAM_IOCTL_FLUSH);
  return boolean(ctx, true);
}

FILE_CALL(getLength) {
  TextStreamPrivate *s = openOf(ctx, object);
  int value = 0;
  if (!s || request(s, FILESTREAM_IOCTL_GET_LENGTH, 0, &value) < 0) return jscore_value_make_undefined(ctx);
  return number(ctx, value);
}

FILE_CALL(getPosition) {
  TextStreamPrivate *s = openOf(ctx, object);
  int value = 0;
  if (!s || request(s, FILESTREAM_IOCTL_GET_POSITION, 0, &value) < 0) return jscore_value_make_undefined(ctx);
  return number(ctx, value);
}

FILE_CALL(setPosition) {
  TextStreamPrivate *s = openOf(ctx, object);
  if (!s || argc < 1) return boolean(ctx, false);
  int offset = intOf(ctx, argv[0]);
  const int origin = argc >= 2 ? intOf(ctx, argv[1]) : 0;
  // Binary streams answer 1 for a move they made, text streams 0: both are successes.
  return boolean(ctx, request(s, FILESTREAM_IOCTL_SET_POSITION, origin, &offset) >= 0);
}

namespace {
// Up to `count` bytes from the stream (at most kReadCap); false for a closed stream, a count
// not above 0 or a read error.
bool readBytes(JSContextRef ctx, JSObjectRef object, size_t argc, const JSValueRef argv[], std::string &out) {
  TextStreamPrivate *s = openOf(ctx, object);
  if (!s || argc != 1 || !isNumber(ctx, argv[0])) return false;
  const int count = countOf(ctx, argv[0]);
  if (count <= 0) return false;
  out.assign(static_cast<size_t>(count) + 1, '\0');
  const int read = FileStream_read(s->stream, out.data(), count);
  if (read < 0) return false;
  out.resize(static_cast<size_t>(read));
  return true;
}
}  // namespace

FILE_CALL(read) {
  std::string bytes;
  if (!readBytes(ctx, object, argc, argv, bytes)) return jscore_value_make_null(ctx);
  return bytesValue(ctx, bytes);
}

FILE_CALL(readByte) {
  std::string bytes;
  if (!readBytes(ctx, object, argc, argv, bytes)) return jscore_value_make_undefined(ctx);
  return number(ctx, static_cast<double>(std::strtoll(bytes.c_str(), nullptr, 10)));
}

FILE_CALL(readln) {
  TextStreamPrivate *s = openOf(ctx, object);
  int size = 0;
  if (!s || request(s, FILESTREAM_IOCTL_GET_LINE_SIZE, 0, &size) < 0 || size <= 0) return jscore_value_make_null(ctx);
  size = std::min(size, kReadCap);
  std::string line(static_cast<size_t>(size) + 1, '\0');
  const int read = FileStream_readLine(s->stream, line.data(), size + 1);
  if (read <= 0) return jscore_value_make_null(ctx);
  line.resize(static_cast<size_t>(read));
  dropLineEnd(line);
  DEVMGR_LOG("File.readIn(): [%s]\n", line.c_str());
  return utf8Lines() ? utf8Value(ctx, line.c_str()) : jscore_value_make_string_gbk(ctx, line.c_str());
}

FILE_CALL(readLines) {
  TextStreamPrivate *s = streamOf(ctx, object);
  if (!s || s->stream <= 0 || argc < 1) return boolean(ctx, false);
  const int count = countOf(ctx, argv[0]);
  if (count <= 0) return boolean(ctx, false);
  JSObjectRef lines = jscore_object_make_array(ctx, 0, nullptr, exception);
  if (!lines) return boolean(ctx, false);
  int total = 0;
  for (unsigned i = 0; i < static_cast<unsigned>(count) && total < kReadCap; ++i) {
    int atEnd = 0;
    if (request(s, FILESTREAM_IOCTL_EOF, 0, &atEnd) < 0 || atEnd) break;
    int size = 0;
    request(s, FILESTREAM_IOCTL_GET_LINE_SIZE, 0, &size);
    std::string line;
    if (size > 1) {
      size = std::min(size, kReadCap - total);
      line.assign(static_cast<size_t>(size) + 1, '\0');
      const int read = FileStream_read(s->stream, line.data(), size);
      line.resize(read > 0 ? static_cast<size_t>(read) : 0);
      dropLineEnd(line);
      total += std::max(read, 1);
    } else {
      request(s, FILESTREAM_IOCTL_MOVE_NEXT);
      total += 1;
    }
    jscore_object_set_property_at_index(ctx, lines, i, utf8Value(ctx, line.c_str()), exception);
  }
  return lines;
}

FILE_CALL(readAll) {
  TextStreamPrivate *s = openOf(ctx, object);
  int length = 0;
  if (!s || request(s, FILESTREAM_IOCTL_GET_LENGTH, 0, &length) < 0 || length < 0) return jscore_value_make_null(ctx);
  request(s, FILESTREAM_IOCTL_MOVE_BEGIN);
  std::string bytes(static_cast<size_t>(length) + 1, '\0');
  const int read = length > 0 ? FileStream_read(s->stream, bytes.data(), length) : 0;
  bytes.resize(read > 0 ? static_cast<size_t>(read) : 0);
  return bytesValue(ctx, bytes);
}

namespace {
bool wrote(int result, size_t length) { return result > 0 || result == static_cast<int>(length); }
}  // namespace

FILE_CALL(write) {
  TextStreamPrivate *s = openOf(ctx, object);
  if (!s || argc < 1) return boolean(ctx, false);
  const std::string bytes = gbkForWrite(ctx, argv[0], false);
  return boolean(ctx, wrote(FileStream_write(s->stream, bytes.data(), static_cast<int>(bytes.size())), bytes.size()));
}

FILE_CALL(writeByte) {
  TextStreamPrivate *s = openOf(ctx, object);
  if (!s || argc < 1) return boolean(ctx, false);
  const std::string bytes = gbkForWrite(ctx, argv[0], true);
  return boolean(ctx, wrote(FileStream_write(s->stream, bytes.data(), static_cast<int>(bytes.size())), bytes.size()));
}

FILE_CALL(writeln) {
  TextStreamPrivate *s = openOf(ctx, object);
  if (!s || argc < 1) return boolean(ctx, false);
  // A UTF-8 line is handed on whole: its bytes, not its character count.
  const std::string bytes =
      utf8Lines() ? tavrix::textOf(ctx, argv[0], 4 * lengthOf(ctx, argv[0]) + 4) : gbkForWrite(ctx, argv[0], false);
  return boolean(ctx, wrote(FileStream_writeLine(s->stream, bytes.data(), static_cast<int>(bytes.size())), bytes.size()));
}

FILE_CALL(insertLine) {
  TextStreamPrivate *s = openOf(ctx, object);
  if (!s || argc < 1) return boolean(ctx, false);
  const std::string bytes = gbkForWrite(ctx, argv[0], false);
  return boolean(ctx, FileStream_insertLine(s->stream, bytes.data(), static_cast<int>(bytes.size())) > 0);
}

FILE_CALL(addEndLine) {
  TextStreamPrivate *s = openOf(ctx, object);
  if (!s || argc < 1) return boolean(ctx, false);
  const std::string bytes = gbkForWrite(ctx, argv[0], false);
  return boolean(ctx, FileStream_addEndLine(s->stream, bytes.data(), static_cast<int>(bytes.size())) > 0);
}

FILE_CALL(deleteLine) {
  TextStreamPrivate *s = openOf(ctx, object);
  return boolean(ctx, s && FileStream_deleteLine(s->stream) >= 0);
}

#define FILE_MOVE(name, which)                             \
  FILE_CALL(name) {                                        \
    TextStreamPrivate *s = openOf(ctx, object);            \
    return boolean(ctx, s && request(s, which) >= 0);      \
  }
FILE_MOVE(moveBegin, FILESTREAM_IOCTL_MOVE_BEGIN)
FILE_MOVE(moveEnd, FILESTREAM_IOCTL_MOVE_END)
FILE_MOVE(movePrevious, FILESTREAM_IOCTL_MOVE_PREVIOUS)
FILE_MOVE(moveNext, FILESTREAM_IOCTL_MOVE_NEXT)
FILE_MOVE(skipLine, FILESTREAM_IOCTL_SKIP_LINE)

FILE_CALL(moveToLine) {
  TextStreamPrivate *s = openOf(ctx, object);
  return boolean(ctx, s && argc >= 1 && request(s, FILESTREAM_IOCTL_MOVE_TO_LINE, intOf(ctx, argv[0])) >= 0);
}

FILE_CALL(skip) {
  TextStreamPrivate *s = openOf(ctx, object);
  if (!s || argc != 1 || !isNumber(ctx, argv[0])) return boolean(ctx, false);
  const int count = intOf(ctx, argv[0]);
  return boolean(ctx, count != 0 && request(s, FILESTREAM_IOCTL_SKIP, count) >= 0);
}

FILE_CALL(writeBlankLines) {
  TextStreamPrivate *s = openOf(ctx, object);
  if (!s || argc != 1 || !isNumber(ctx, argv[0])) return boolean(ctx, false);
  const int count = std::min(intOf(ctx, argv[0]), kReadCap);
  for (int i = 0; i < count; ++i) FileStream_insertLine(s->stream, "", 0);
  return boolean(ctx, count > 0);
}

FILE_CALL(isBof) {
  TextStreamPrivate *s = streamOf(ctx, object);
  if (!s || !s->path) return boolean(ctx, false);
  if (s->stream <= 0) return boolean(ctx, DevMgrFile_exists(s->kind, s->path) != 0);
  int at = 0;
  request(s, FILESTREAM_IOCTL_BOF, 0, &at);
  return boolean(ctx, at != 0);
}

FILE_CALL(remove) {
  TextStreamPrivate *s = streamOf(ctx, object);
  if (!s || !s->path) return number(ctx, -1);
  return number(ctx, tavrix_file_delete(s->path) >= 0 ? 0 : -1);
}

FILE_CALL(byteToString) {
  if (argc != 1 || !isNumber(ctx, argv[0])) return jscore_value_make_null(ctx);
  char text[32];
  std::snprintf(text, sizeof text, "%ld", static_cast<long>(jscore_value_to_number(ctx, argv[0], nullptr)));
  return utf8Value(ctx, text);
}

FILE_CALL(stringToByte) {
  std::string text;
  if (argc != 1 || !gbkArg(ctx, argv[0], kStringToByteSize, text)) return jscore_value_make_undefined(ctx);
  return number(ctx, static_cast<double>(std::strtol(text.c_str(), nullptr, 10)));
}
