// The native half of the page's web databases. Every statement a page gives is prepared and
// run with bound arguments on a connection of the page's own origin; an authorizer keeps page
// SQL from attaching other files, changing pragmas or ending the transaction the script runs.
#include "page_database.h"

#include <JavaScriptCore/JSTypedArray.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

namespace pagedb {
namespace {

// Stores a page's SQL databases as SQLite files and runs its statements through a JavaScript
// object that holds numbered connections. An open call turns an origin and a name or URL path into
// a file path, opens the file and hands back a handle; the other calls look that handle up first.
// Statements run between begin and commit or rollback, and an install swaps a whole new file in
// under an existing handle. This string is the root of those paths and is shared by all bindings
// of the process, so it must be set before a database is opened.
std::string g_directory;

// The codes of the page's SQLError.
enum ErrorCode {
  kUnknownErr = 0,
  kDatabaseErr = 1,
  kVersionErr = 2,
  kTooLargeErr = 3,
  kQuotaErr = 4,
  kSyntaxErr = 5,
  kConstraintErr = 6,
  kTimeoutErr = 7
};

// How long SQLite waits for another connection's lock before it gives up with SQLITE_BUSY, which
// errorCodeOf turns into kTimeoutErr.
constexpr int kBusyTimeoutMs = 2000;
constexpr const char kHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

// Owns one SQLite handle. It lives on the heap and must not move, because the authorizer holds its
// address. After a swapIn that could not reopen the file, db is null while the entry and its path
// remain, so callers check both the pointer and db.
struct Connection {
  sqlite3 *db = nullptr;
  std::string path;
  // The authorizer is asked while a statement is compiled, so this has to be true before the
  // prepare or exec call and false again before page SQL is compiled.
  bool internal = false;  // the binding's own statements (transactions) pass the authorizer
  ~Connection() {
    if (db) sqlite3_close_v2(db);
  }
};

// The private data of one binding object. Destroying it closes its connections. Handles start at 1
// and count up, so a closed handle is not given to a later database and a stale one finds nothing.
struct Binding {
  std::string origin;
  bool trusted = false;  // the box gave the frame its objects
  std::map<int, std::unique_ptr<Connection>> connections;
  int next = 1;
};

// Page SQL: no other files, no pragmas, no transaction control, no extensions.
int authorize(void *user, int action, const char *a, const char *, const char *, const char *) {
  auto *c = static_cast<Connection *>(user);
  if (c->internal) return SQLITE_OK;
  switch (action) {
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
    case SQLITE_PRAGMA:
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
      return SQLITE_DENY;
    case SQLITE_FUNCTION:
      return a && sqlite3_stricmp(a, "load_extension") == 0 ? SQLITE_DENY : SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

bool makeDirectories(const std::string &path) {
  // Each prefix that ends before a slash is made in turn, then the whole path. Starting at 1 skips
  // a leading slash: "/a/b" makes "/a" at i = 2 and "/a/b" at i = 4.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    const std::string part = path.substr(0, i);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // EEXIST is also the answer when a plain file has the name, so the finished path is checked to
  // be a directory.
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool fileExists(const std::string &path) {
  struct stat st {};
  // lstat, so a symbolic link counts as existing even when its target is missing.
  return lstat(path.c_str(), &st) == 0;
}

std::string parentOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Opens the file and reads its schema, so a damaged file or one that is no database is found
// now. The connection (null on failure) and SQLite's message.
std::unique_ptr<Connection> openFile(const std::string &path, bool create, std::string &error) {
  auto c = std::make_unique<Connection>();
  c->path = path;
  // NOFOLLOW makes SQLite refuse a path that is a symbolic link.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX;
  if (create) flags |= SQLITE_OPEN_CREATE;
  int rc = sqlite3_open_v2(path.c_str(), &c->db, flags, nullptr);
  if (rc == SQLITE_OK) {
    // Primary codes only, because errorCodeOf compares with them: a UNIQUE violation arrives as
    // SQLITE_CONSTRAINT, not as its extended code.
    sqlite3_extended_result_codes(c->db, 0);
    sqlite3_busy_timeout(c->db, kBusyTimeoutMs);
    // With no attached databases allowed, ATTACH fails by this limit as well as by the authorizer.
    sqlite3_limit(c->db, SQLITE_LIMIT_ATTACHED, 0);
    // Defensive mode refuses SQL that could damage the file itself, such as direct writes to the
    // schema table.
    sqlite3_db_config(c->db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    // The schema may come from a downloaded file, so its views and triggers may not call functions
    // that SQLite does not count as harmless.
    sqlite3_db_config(c->db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(c->db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    // SQLite opens files lazily, so without this read a damaged file would be noticed only at the
    // page's first statement. An empty file passes as an empty database.
    rc = sqlite3_exec(c->db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) {
    // The message is copied here because returning null destroys the connection that owns it. The
    // handle itself is null only when SQLite could not allocate one.
    error = c->db ? sqlite3_errmsg(c->db) : sqlite3_errstr(rc);
    return nullptr;
  }
  // The raw pointer stays valid when the unique_ptr is moved into the binding's map, since the
  // object itself stays where it is.
  sqlite3_set_authorizer(c->db, authorize, c.get());
  return c;
}

// ---- JavaScript helpers ----

std::string toUtf8(JSContextRef ctx, JSValueRef value) {
  JSStringRef s = value ? JSValueToStringCopy(ctx, value, nullptr) : nullptr;
  if (!s) return {};
  // The maximum size counts the closing zero byte, and so does the length that JavaScriptCore
  // returns, hence the minus one below. A value whose conversion to text throws gives an empty
  // string.
  std::string out(JSStringGetMaximumUTF8CStringSize(s), '\0');
  out.resize(JSStringGetUTF8CString(s, out.data(), out.size()) - 1);
  JSStringRelease(s);
  return out;
}

JSValueRef makeString(JSContextRef ctx, const std::string &text) {
  JSStringRef s = JSStringCreateWithUTF8CString(text.c_str());
  JSValueRef v = JSValueMakeString(ctx, s);
  JSStringRelease(s);
  return v;
}

void set(JSContextRef ctx, JSObjectRef o, const char *name, JSValueRef v) {
  JSStringRef n = JSStringCreateWithUTF8CString(name);
  JSObjectSetProperty(ctx, o, n, v, kJSPropertyAttributeNone, nullptr);
  JSStringRelease(n);
}

// The code can be 0 (kUnknownErr), so a caller must test whether "error" is present, not whether
// it is true.
JSObjectRef failure(JSContextRef ctx, int code, const std::string &message) {
  JSObjectRef o = JSObjectMake(ctx, nullptr, nullptr);
  set(ctx, o, "error", JSValueMakeNumber(ctx, code));
  set(ctx, o, "message", makeString(ctx, message));
  return o;
}

Binding *bindingOf(JSObjectRef thisObject) { return static_cast<Binding *>(JSObjectGetPrivate(thisObject)); }

// Reads the handle from the first argument, as the handle calls of the binding share that layout.
// Null for a missing, non-numeric or closed handle; a connection that is found may still have a
// null db.
Connection *connectionOf(JSContextRef ctx, JSObjectRef thisObject, size_t argc, const JSValueRef argv[]) {
  Binding *b = bindingOf(thisObject);
  if (!b || argc < 1) return nullptr;
  const double id = JSValueToNumber(ctx, argv[0], nullptr);
  if (!std::isfinite(id)) return nullptr;
  auto it = b->connections.find(static_cast<int>(id));
  return it == b->connections.end() ? nullptr : it->second.get();
}

int keep(Binding *b, std::unique_ptr<Connection> c) {
  const int id = b->next++;
  b->connections[id] = std::move(c);
  return id;
}

std::string originDirectory(const Binding &b) { return g_directory + "/" + fileComponent(b.origin); }

JSObjectRef opened(JSContextRef ctx, int handle, bool created) {
  JSObjectRef o = JSObjectMake(ctx, nullptr, nullptr);
  set(ctx, o, "handle", JSValueMakeNumber(ctx, handle));
  set(ctx, o, "created", JSValueMakeBoolean(ctx, created));
  return o;
}

// open(name): the origin's database of that name, made when missing.
// -> {handle, created} or {error, message}
JSValueRef openNamed(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t argc, const JSValueRef argv[],
                     JSValueRef *) {
  Binding *b = bindingOf(self);
  if (!b || argc < 1) return failure(ctx, kUnknownErr, "no database name");
  // "null" is how an opaque origin is written. Such pages would all share one directory, so they
  // get none.
  if (b->origin.empty() || b->origin == "null" || g_directory.empty())
    return failure(ctx, kDatabaseErr, "this page cannot keep databases");
  const std::string dir = originDirectory(*b);
  if (!makeDirectories(dir)) return failure(ctx, kDatabaseErr, "the database directory cannot be made");
  const std::string path = dir + "/" + fileComponent(toUtf8(ctx, argv[0])) + ".db";
  // This has to be asked before openFile, which creates the file and would make every database
  // look old.
  const bool created = !fileExists(path);
  std::string error;
  auto c = openFile(path, true, error);
  if (!c) return failure(ctx, kDatabaseErr, error);
  return opened(ctx, keep(b, std::move(c)), created);
}

// The folder a frame's file: databases live in: "<directory>/files/" for trusted frames (two
// trusted pages naming one file share it), "<directory>/<origin>/files/" for any other frame,
// so that a page of another origin never opens or changes a trusted page's file. Empty when
// the frame can keep none (an untrusted frame of an opaque origin).
std::string fileRoot(const Binding &b) {
  if (b.trusted) return g_directory + "/files";
  if (b.origin.empty() || b.origin == "null") return {};
  // Named databases in the same directory end in ".db", so none of them can take the name "files".
  return originDirectory(b) + "/files";
}

// openFile(urlPath): a file database inside the frame's file folder, made when missing.
// -> {handle, created} or {error, message, existed}
JSValueRef openConfined(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t argc, const JSValueRef argv[],
                        JSValueRef *) {
  Binding *b = bindingOf(self);
  if (!b || argc < 1 || g_directory.empty()) return failure(ctx, kDatabaseErr, "no file databases");
  const std::string root = fileRoot(*b);
  if (root.empty()) return failure(ctx, kDatabaseErr, "this page cannot keep databases");
  // The page's path is reduced to components below root first; only then are directories made for
  // it.
  const std::string path = confinedPath(root, toUtf8(ctx, argv[0]));
  if (path.empty() || !makeDirectories(parentOf(path))) {
    JSObjectRef f = failure(ctx, kDatabaseErr, "bad file path");
    set(ctx, f, "existed", JSValueMakeBoolean(ctx, false));
    return f;
  }
  // Taken before the open, as in openNamed. It is reported on failure too, so the script can tell
  // a damaged old file from one that could not be created.
  const bool existed = fileExists(path);
  std::string error;
  auto c = openFile(path, true, error);
  if (!c) {
    JSObjectRef f = failure(ctx, kDatabaseErr, error);
    set(ctx, f, "existed", JSValueMakeBoolean(ctx, existed));
    return f;
  }
  return opened(ctx, keep(b, std::move(c)), !existed);
}

bool writeAll(int fd, const unsigned char *p, size_t n) {
  // write may take only part of the data, so the rest is offered again. An interrupted call is
  // retried, and a result of 0 counts as failure, which keeps the loop from running forever.
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Makes the checked file `temp` (beside the database or in the same file system) the database's
// file: only a file with the SQLite header that opens as a database replaces the old one, so a
// bad download loses nothing; `temp` is gone afterwards. 0 installed, 3 not a database (or it
// does not open), 4 the file cannot be put in place.
int swapIn(Connection *c, const std::string &temp) {
  unsigned char head[16] = {};
  const int fd = open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  // A file shorter than 16 bytes fails the length comparison and is refused like one with a wrong
  // header.
  const bool headed = fd >= 0 && read(fd, head, sizeof head) == static_cast<ssize_t>(sizeof head) &&
                      hasSqliteHeader(head, sizeof head);
  if (fd >= 0) close(fd);
  std::string error;
  std::unique_ptr<Connection> fresh = headed ? openFile(temp, false, error) : nullptr;
  if (!fresh) {
    unlink(temp.c_str());
    return 3;
  }
  // The test connection is closed before the rename, so that no connection still works under the
  // temporary name.
  fresh.reset();
  // The old connection must go before the file changes, or it would go on using the replaced file.
  // Closing rolls back a transaction that is still open; on an already null db the call does
  // nothing.
  sqlite3_close_v2(c->db);
  c->db = nullptr;
  // rename replaces the old file in one step, but only inside one file system, so the temporary
  // file must be on the database's own.
  const bool renamed = rename(temp.c_str(), c->path.c_str()) == 0;
  if (!renamed) unlink(temp.c_str());
  // A leftover rollback journal belongs to the old content; SQLite would play it back into the new
  // file and damage it.
  unlink((c->path + "-journal").c_str());
  // Reopened even when the rename failed, so the handle then works on the old file again. If this
  // fails, db stays null and later statements report that the database is not open.
  auto reopened = openFile(c->path, false, error);
  if (!reopened) return 3;
  c->db = reopened->db;
  // Ownership of the SQLite handle has passed to c; without this the temporary Connection would
  // close it on return.
  reopened->db = nullptr;
  // openFile registered the temporary Connection as the authorizer's user data, and that object
  // dies on return, so c is registered in its place.
  sqlite3_set_authorizer(c->db, authorize, c);
  return renamed ? 0 : 4;
}

// install(handle, bytes): the downloaded bytes become the database's file, through a temporary
// file beside it. -> 0 installed, 1 too large, 3 not a database, 4 the file cannot be written.
JSValueRef install(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t argc, const JSValueRef argv[],
                   JSValueRef *) {
  Connection *c = connectionOf(ctx, self, argc, argv);
  if (!c || argc < 2 || !JSValueIsObject(ctx, argv[1])) return JSValueMakeNumber(ctx, 3);
  JSObjectRef data = JSValueToObject(ctx, argv[1], nullptr);
  const unsigned char *bytes = nullptr;
  size_t size = 0;
  const JSTypedArrayType type = JSValueGetTypedArrayType(ctx, data, nullptr);
  if (type == kJSTypedArrayTypeArrayBuffer) {
    bytes = static_cast<const unsigned char *>(JSObjectGetArrayBufferBytesPtr(ctx, data, nullptr));
    size = JSObjectGetArrayBufferByteLength(ctx, data, nullptr);
  } else if (type == kJSTypedArrayTypeUint8Array) {
    bytes = static_cast<const unsigned char *>(JSObjectGetTypedArrayBytesPtr(ctx, data, nullptr));
    // The bytes pointer is that of the backing buffer, not of the view. For a Uint8Array that
    // starts at byte 512 of its buffer, the data begins 512 bytes further on.
    bytes += JSObjectGetTypedArrayByteOffset(ctx, data, nullptr);
    size = JSObjectGetTypedArrayByteLength(ctx, data, nullptr);
  } else {
    return JSValueMakeNumber(ctx, 3);
  }
  // Exactly 64 MiB (67108864 bytes) is still accepted.
  if (size > kMaxDownloadBytes) return JSValueMakeNumber(ctx, 1);
  // A cheap test before anything is written to disk; swapIn later tests the file itself.
  if (!bytes || !hasSqliteHeader(bytes, size)) return JSValueMakeNumber(ctx, 3);
  // mkstemp replaces the six X's in this string with the name it made. Being beside the database
  // puts the file on the same file system, which the rename needs.
  std::string temp = c->path + ".download-XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return JSValueMakeNumber(ctx, 4);
  // The data is forced to disk before the rename, so that a power loss cannot leave the database's
  // name on a file with missing content.
  const bool written = writeAll(fd, bytes, size) && fsync(fd) == 0;
  close(fd);
  if (!written) {
    unlink(temp.c_str());
    return JSValueMakeNumber(ctx, 4);
  }
  return JSValueMakeNumber(ctx, swapIn(c, temp));
}

// installDownload(handle, name): the file the box downloaded for this frame, named by the box
// ("dl-" and six letters or digits) in "<directory>/downloads/", becomes the database's file.
// -> as install; 1 for a name that is not such a file or is too large.
JSValueRef installDownload(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t argc, const JSValueRef argv[],
                           JSValueRef *) {
  Connection *c = connectionOf(ctx, self, argc, argv);
  const std::string name = argc > 1 ? toUtf8(ctx, argv[1]) : std::string();
  // Three characters of prefix and six more make 9, as in "dl-aB3x9Z". With only letters and
  // digits after the prefix, the name can hold no slash or dot and stays inside the downloads
  // folder.
  bool named = c && name.size() == 9 && name.compare(0, 3, "dl-") == 0;
  for (size_t i = 3; named && i < name.size(); ++i) named = std::isalnum(static_cast<unsigned char>(name[i])) != 0;
  if (!named || g_directory.empty()) return JSValueMakeNumber(ctx, 1);
  const std::string path = g_directory + "/downloads/" + name;
  struct stat st {};
  // lstat does not follow links, so a symbolic link fails the regular-file test.
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return JSValueMakeNumber(ctx, 1);
  // An oversized download is deleted here, since it will not reach swapIn, which otherwise
  // consumes the file.
  if (static_cast<size_t>(st.st_size) > kMaxDownloadBytes) {
    unlink(path.c_str());
    return JSValueMakeNumber(ctx, 1);
  }
  return JSValueMakeNumber(ctx, swapIn(c, path));
}

// Expects primary result codes, as openFile sets them up. A statement the authorizer denied looks
// like a syntax error to the page, and a lock that outlasts the busy timeout looks like a timeout.
int errorCodeOf(int rc) {
  switch (rc) {
    case SQLITE_CONSTRAINT:
      return kConstraintErr;
    case SQLITE_FULL:
      return kQuotaErr;
    case SQLITE_TOOBIG:
      return kTooLargeErr;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return kTimeoutErr;
    case SQLITE_AUTH:
    case SQLITE_ERROR:
      return kSyntaxErr;
    default:
      return kDatabaseErr;
  }
}

void bind(JSContextRef ctx, sqlite3_stmt *st, int index, JSValueRef v) {
  if (JSValueIsUndefined(ctx, v) || JSValueIsNull(ctx, v)) {
    sqlite3_bind_null(st, index);
  } else if (JSValueIsNumber(ctx, v)) {
    const double d = JSValueToNumber(ctx, v, nullptr);
    // Whole numbers are stored as integers, so 5 does not become 5.0 in a column without a type.
    // The bound lies just under 2^53, where doubles still hold whole numbers exactly. 5.5 and
    // infinity go to the double branch, and so does NaN, which SQLite stores as NULL.
    if (std::nearbyint(d) == d && std::fabs(d) < 9.0e15)
      sqlite3_bind_int64(st, index, static_cast<sqlite3_int64>(d));
    else
      sqlite3_bind_double(st, index, d);
  } else {
    // Strings, and every other type as its text.
    const std::string text = toUtf8(ctx, v);
    // SQLITE_TRANSIENT makes SQLite copy the text, which is gone when this block ends, before the
    // statement runs.
    sqlite3_bind_text(st, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
}

JSValueRef column(JSContextRef ctx, sqlite3_stmt *st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
      // JavaScript numbers are doubles, so integers beyond 2^53 arrive rounded.
      return JSValueMakeNumber(ctx, static_cast<double>(sqlite3_column_int64(st, i)));
    case SQLITE_FLOAT:
      return JSValueMakeNumber(ctx, sqlite3_column_double(st, i));
    case SQLITE_NULL:
      return JSValueMakeNull(ctx);
    default: {
      // Text and blobs both come here. The text must be fetched before its length, because the
      // fetch may convert the value and change the byte count.
      const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(st, i));
      const int n = sqlite3_column_bytes(st, i);
      return makeString(ctx, text ? std::string(text, static_cast<size_t>(n)) : std::string());
    }
  }
}

// exec(handle, sql, args, readOnly): one statement with its arguments bound.
// -> {rows: [ {column: value} ], insertId, rowsAffected} or {error, message}
JSValueRef exec(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t argc, const JSValueRef argv[], JSValueRef *) {
  Connection *c = connectionOf(ctx, self, argc, argv);
  if (!c || !c->db) return failure(ctx, kDatabaseErr, "the database is not open");
  const std::string sql = argc > 1 ? toUtf8(ctx, argv[1]) : std::string();
  const bool readOnly = argc > 3 && JSValueToBoolean(ctx, argv[3]);
  sqlite3_stmt *st = nullptr;
  const char *tail = nullptr;
  // SQLite compiles only the first statement and leaves tail pointing at what follows it.
  int rc = sqlite3_prepare_v2(c->db, sql.c_str(), static_cast<int>(sql.size()), &st, &tail);
  if (rc != SQLITE_OK) return failure(ctx, errorCodeOf(rc), std::string("could not prepare statement: ") + sqlite3_errmsg(c->db));
  // Finalizes the statement on every return below; the error messages are copied before that
  // happens.
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> guard(st, sqlite3_finalize);
  // Empty SQL, or SQL with only a comment, compiles without error but gives no statement.
  if (!st) return failure(ctx, kSyntaxErr, "no statement");
  while (tail && *tail && std::strchr(" \t\r\n;", *tail)) ++tail;
  // Spaces and semicolons may follow the statement. Other text is refused, even a comment: "SELECT
  // 1; -- x" fails.
  if (tail && *tail) return failure(ctx, kSyntaxErr, "one statement at a time");
  // A plain BEGIN does not stop writes, so the compiled statement itself is asked whether it
  // writes.
  if (readOnly && !sqlite3_stmt_readonly(st)) return failure(ctx, kSyntaxErr, "a read transaction cannot write");
  const int params = sqlite3_bind_parameter_count(st);
  JSObjectRef args = argc > 2 && JSValueIsObject(ctx, argv[2]) ? JSValueToObject(ctx, argv[2], nullptr) : nullptr;
  size_t given = 0;
  if (args) {
    JSStringRef length = JSStringCreateWithUTF8CString("length");
    const double n = JSValueToNumber(ctx, JSObjectGetProperty(ctx, args, length, nullptr), nullptr);
    JSStringRelease(length);
    // A missing argument list, or a length that is not a positive finite number, counts as no
    // arguments.
    given = std::isfinite(n) && n > 0 ? static_cast<size_t>(n) : 0;
  }
  if (given != static_cast<size_t>(params))
    return failure(ctx, kSyntaxErr, "number of '?'s in statement string does not match argument count");
  // SQLite counts parameters from 1, the array from 0. When params is above zero the count check
  // has passed, so args is not null.
  for (int i = 0; i < params; ++i) bind(ctx, st, i + 1, JSObjectGetPropertyAtIndex(ctx, args, static_cast<unsigned>(i), nullptr));
  // Compared after the run to learn whether this statement changed any row.
  const int changesBefore = sqlite3_total_changes(c->db);
  JSObjectRef rows = JSObjectMakeArray(ctx, 0, nullptr, nullptr);
  unsigned count = 0;
  const int columns = sqlite3_column_count(st);
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    JSObjectRef row = JSObjectMake(ctx, nullptr, nullptr);
    // Values are stored by column name, so of two columns with one name the later wins: "SELECT 1
    // AS a, 2 AS a" gives {a: 2}.
    for (int i = 0; i < columns; ++i) set(ctx, row, sqlite3_column_name(st, i), column(ctx, st, i));
    JSObjectSetPropertyAtIndex(ctx, rows, count++, row, nullptr);
  }
  // A failure in the middle of the rows drops those already gathered; the page gets the error
  // alone.
  if (rc != SQLITE_DONE) return failure(ctx, errorCodeOf(rc), std::string("could not execute statement: ") + sqlite3_errmsg(c->db));
  JSObjectRef result = JSObjectMake(ctx, nullptr, nullptr);
  set(ctx, result, "rows", rows);
  const bool wrote = !sqlite3_stmt_readonly(st);
  set(ctx, result, "rowsAffected", JSValueMakeNumber(ctx, wrote ? sqlite3_changes(c->db) : 0));
  // SQLite remembers the last inserted rowid from earlier statements, so it is reported only when
  // rows changed. An INSERT OR IGNORE that meets a duplicate gets no insertId.
  if (wrote && sqlite3_total_changes(c->db) != changesBefore)
    set(ctx, result, "insertId", JSValueMakeNumber(ctx, static_cast<double>(sqlite3_last_insert_rowid(c->db))));
  return result;
}

// The binding's own statements: begin(handle, readOnly), commit(handle), rollback(handle).
// -> true, or {error, message}
JSValueRef internal(JSContextRef ctx, JSObjectRef self, size_t argc, const JSValueRef argv[], const char *sql) {
  Connection *c = connectionOf(ctx, self, argc, argv);
  if (!c || !c->db) return failure(ctx, kDatabaseErr, "the database is not open");
  // The flag is up only around this one call with the binding's own fixed text, and no page code
  // runs in between.
  c->internal = true;
  const int rc = sqlite3_exec(c->db, sql, nullptr, nullptr, nullptr);
  c->internal = false;
  if (rc != SQLITE_OK) return failure(ctx, errorCodeOf(rc), sqlite3_errmsg(c->db));
  return JSValueMakeBoolean(ctx, true);
}
JSValueRef begin(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t argc, const JSValueRef argv[], JSValueRef *) {
  const bool readOnly = argc > 1 && JSValueToBoolean(ctx, argv[1]);
  // IMMEDIATE takes the write lock at once, so two writers meet here, where waiting is possible,
  // and not halfway through their statements. A reader takes no lock until its first read.
  return internal(ctx, self, argc, argv, readOnly ? "BEGIN" : "BEGIN IMMEDIATE");
}
JSValueRef commit(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t argc, const JSValueRef argv[], JSValueRef *) {
  return internal(ctx, self, argc, argv, "COMMIT");
}
JSValueRef rollback(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t argc, const JSValueRef argv[],
                    JSValueRef *) {
  Connection *c = connectionOf(ctx, self, argc, argv);
  // SQLite ends the transaction itself after some errors, such as a full disk. ROLLBACK would then
  // fail for lack of a transaction, so having none open counts as success.
  if (c && c->db && sqlite3_get_autocommit(c->db)) return JSValueMakeBoolean(ctx, true);
  return internal(ctx, self, argc, argv, "ROLLBACK");
}

// The version the page gave, kept in the database itself: getVersion(handle) -> string,
// setVersion(handle, text) -> true or {error, message}.
JSValueRef getVersion(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t argc, const JSValueRef argv[],
                      JSValueRef *) {
  Connection *c = connectionOf(ctx, self, argc, argv);
  std::string version;
  sqlite3_stmt *st = nullptr;
  if (c && c->db) {
    c->internal = true;
    // In a database that was never given a version the table is missing and the prepare fails; the
    // answer is then the empty string, as for an unknown handle.
    if (sqlite3_prepare_v2(c->db, "SELECT value FROM __box_database_info__ WHERE key = 'version'", -1, &st, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
      version = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
    // Finalizing a null statement does nothing, so the failed prepare needs no branch of its own.
    sqlite3_finalize(st);
    c->internal = false;
  }
  return makeString(ctx, version);
}
JSValueRef setVersion(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t argc, const JSValueRef argv[],
                      JSValueRef *) {
  Connection *c = connectionOf(ctx, self, argc, argv);
  if (!c || !c->db || argc < 2) return failure(ctx, kDatabaseErr, "the database is not open");
  const std::string version = toUtf8(ctx, argv[1]);
  c->internal = true;
  // Inside an open transaction, both this and the insert belong to it, so a rollback takes the new
  // version back too. The primary key with OR REPLACE keeps a single version row.
  int rc = sqlite3_exec(c->db, "CREATE TABLE IF NOT EXISTS __box_database_info__ (key TEXT PRIMARY KEY, value TEXT)",
                        nullptr, nullptr, nullptr);
  sqlite3_stmt *st = nullptr;
  if (rc == SQLITE_OK)
    rc = sqlite3_prepare_v2(c->db, "INSERT OR REPLACE INTO __box_database_info__ VALUES ('version', ?)", -1, &st,
                            nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(st, 1, version.data(), static_cast<int>(version.size()), SQLITE_TRANSIENT);
    rc = sqlite3_step(st) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
  }
  sqlite3_finalize(st);
  c->internal = false;
  if (rc != SQLITE_OK) return failure(ctx, kDatabaseErr, sqlite3_errmsg(c->db));
  return JSValueMakeBoolean(ctx, true);
}

JSValueRef closeHandle(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t argc, const JSValueRef argv[],
                       JSValueRef *) {
  Binding *b = bindingOf(self);
  // Erasing the entry destroys the Connection, which closes the database and rolls back an open
  // transaction. A handle that is not in the map changes nothing.
  if (b && argc > 0) b->connections.erase(static_cast<int>(JSValueToNumber(ctx, argv[0], nullptr)));
  return JSValueMakeUndefined(ctx);
}

// Runs when the garbage collector frees the binding object; databases the script left open are
// closed here.
void finalize(JSObjectRef object) { delete static_cast<Binding *>(JSObjectGetPrivate(object)); }

JSClassRef bindingClass() {
  static const JSStaticFunction functions[] = {
      {"open", openNamed, kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontDelete},
      {"openFile", openConfined, kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontDelete},
      {"install", install, kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontDelete},
      {"installDownload", installDownload, kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontDelete},
      {"exec", exec, kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontDelete},
      {"begin", begin, kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontDelete},
      {"commit", commit, kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontDelete},
      {"rollback", rollback, kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontDelete},
      {"getVersion", getVersion, kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontDelete},
      {"setVersion", setVersion, kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontDelete},
      {"close", closeHandle, kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontDelete},
      {nullptr, nullptr, 0}};
  // Made on first use and then shared by all bindings of the process; it is not released.
  static JSClassRef cls = [] {
    JSClassDefinition def = kJSClassDefinitionEmpty;
    def.className = "BoxDatabases";
    def.staticFunctions = functions;
    def.finalize = finalize;
    return JSClassCreate(&def);
  }();
  return cls;
}

}  // namespace

// Trailing slashes are cut because the paths are joined with "/"; a lone "/" is kept.
void setDirectory(const std::string &dir) {
  g_directory = dir;
  while (g_directory.size() > 1 && g_directory.back() == '/') g_directory.pop_back();
}
const std::string &directory() { return g_directory; }

std::string fileComponent(const std::string &text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // Bytes are taken as unsigned so that the shift gives 0 to 15: a space (0x20) becomes "%20", and
  // a two-byte UTF-8 letter becomes two escapes.
  for (unsigned char ch : text) {
    if (std::isalnum(ch) || ch == '-' || ch == '_') {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  constexpr size_t kLongest = 180;
  if (out.size() > kLongest) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a of the whole text
    for (unsigned char ch : text) h = (h ^ ch) * 1099511628211ull;
    char tag[24];
    std::snprintf(tag, sizeof tag, "~%016llx", static_cast<unsigned long long>(h));
    // 163 characters are kept and the tag adds 17, a "~" and 16 hex digits, which makes 180. An
    // unshortened name has no "~", since that character is escaped, so the two kinds cannot meet.
    out = out.substr(0, kLongest - 17) + tag;
  }
  // Other names have two hex digits after each "%", so a lone "%" stands for the empty text only.
  if (out.empty()) out = "%";
  return out;
}

std::string confinedPath(const std::string &root, const std::string &urlPath) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The "<=" also lets an empty path, or the empty part after a final slash, pass through once;
  // start then moves past the end.
  while (start <= urlPath.size()) {
    size_t end = urlPath.find_first_of("/\\", start);
    if (end == std::string::npos) end = urlPath.size();
    const std::string part = urlPath.substr(start, end - start);
    if (part == "..") {
      // ".." at the top removes nothing: "/a/b/../c.db" gives root + "/a/c.db", and "../../x"
      // gives root + "/x".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != "." && part.find('\0') == std::string::npos) {
      parts.push_back(part);
    }
    start = end + 1;
  }
  if (parts.empty()) return {};
  std::string out = root;
  for (const std::string &p : parts) out += "/" + p;
  return out;
}

bool hasSqliteHeader(const unsigned char *bytes, size_t size) {
  // The size is compared first, so fewer than 16 bytes are never read past their end.
  return bytes && size >= sizeof kHeader && std::memcmp(bytes, kHeader, sizeof kHeader) == 0;
}

JSObjectRef makeBinding(JSContextRef ctx, const std::string &origin, bool trusted) {
  // The JavaScript object owns this from here on; finalize deletes it.
  auto *b = new Binding;
  b->origin = origin;
  b->trusted = trusted;
  return JSObjectMake(ctx, bindingClass(), b);
}

}  // namespace pagedb
