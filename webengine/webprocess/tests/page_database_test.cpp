// The native half of the pages' web databases on real SQLite files, driven from a plain script
// context as the database page script drives it.
#include "../src/page_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Dots, slashes, colons and zero bytes become a percent sign and two hex digits while letters
// stay, so ".." turns into "%2E%2E" and can't climb. The empty name gives a lone "%", so it still
// has a usable file name.
TEST(PageDatabaseNames, FileComponentsNeverLeaveTheirDirectory) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"notes", "notes"},
      {"..", "%2E%2E"},
      {"../../etc/passwd", "%2E%2E%2F%2E%2E%2Fetc%2Fpasswd"},
      {"http://a.example:8080", "http%3A%2F%2Fa%2Eexample%3A8080"},
      {std::string("a\0b", 3), "a%00b"},
      {"", "%"},
  };
  for (const Case &c : cases) EXPECT_EQ(pagedb::fileComponent(c.in), c.out) << c.in;
  // The two names differ only in character 300. Cutting them to 180 characters would make them
  // equal, so the shortened form has to depend on the whole name.
  const std::string longA(300, 'a'), longB = std::string(299, 'a') + "b";
  const std::string a = pagedb::fileComponent(longA), b = pagedb::fileComponent(longB);
  EXPECT_LE(a.size(), 180u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find('/'), std::string::npos);
}

// In "/a/../../b/./c.db" the first ".." cancels "a", the second has nothing left to climb and is
// dropped, and "." vanishes, leaving "b/c.db" under the root. Backslashes separate like slashes. A
// path with no component left gives an empty string, not the root itself.
TEST(PageDatabaseNames, FilePathsAreConfined) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/db/a.db", "/root/db/a.db"},
      {"/../../outside.db", "/root/outside.db"},
      {"/a/../../b/./c.db", "/root/b/c.db"},
      {"\\..\\..\\x.db", "/root/x.db"},
      {"//a//b", "/root/a/b"},
      {"/..", ""},
      {"", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(pagedb::confinedPath("/root", c.in), c.out) << c.in;
}

TEST(PageDatabaseNames, TheHeaderIsTheFirstSixteenBytes) {
  const unsigned char good[] = "SQLite format 3";  // with its zero byte: 16 bytes
  EXPECT_TRUE(pagedb::hasSqliteHeader(good, 16));
  // The length decides, even though the sixteenth byte could be read here.
  EXPECT_FALSE(pagedb::hasSqliteHeader(good, 15));
  // Differs from the good header in the last byte only: 'X' where the zero belongs.
  EXPECT_FALSE(pagedb::hasSqliteHeader(reinterpret_cast<const unsigned char *>("SQLite format 3X"), 16));
  EXPECT_FALSE(pagedb::hasSqliteHeader(nullptr, 0));
}

// Gives each test its own temporary directory and script context, with three untrusted bindings as
// globals. The context lasts for the whole test, so a handle stored in one eval call serves the
// next.
class PageDatabaseBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pagedb-unit-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern names the real directory only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // One level below dir_, so a test can keep other files beside the store and notice anything
    // written outside it.
    pagedb::setDirectory((dir_ / "databases").string());
    ctx_ = JSGlobalContextCreate(nullptr);
    bind("db", "http://a.example");
    bind("other", "http://b.example");
    bind("opaque", "null");
  }
  void TearDown() override {
    // Released first, so no script can use a binding once the directory setting is cleared and the
    // files are gone.
    JSGlobalContextRelease(ctx_);
    pagedb::setDirectory("");
    fs::remove_all(dir_);
  }
  void bind(const char *name, const char *origin, bool trusted = false) {
    JSStringRef n = JSStringCreateWithUTF8CString(name);
    JSObjectSetProperty(ctx_, JSContextGetGlobalObject(ctx_), n, pagedb::makeBinding(ctx_, origin, trusted),
                        kJSPropertyAttributeNone, nullptr);
    JSStringRelease(n);
  }
  // Runs script: its result as JSON (or the exception's text).
  std::string eval(const std::string &script) {
    // The wrapper makes "var" names local to one call, while a bare assignment such as "h = ..."
    // creates a global that later calls see. A script that returns undefined yields the text
    // "undefined", because JSON.stringify gives undefined for it.
    JSStringRef s = JSStringCreateWithUTF8CString(("JSON.stringify((function() {" + script + "})())").c_str());
    JSValueRef exception = nullptr;
    JSValueRef v = JSEvaluateScript(ctx_, s, nullptr, nullptr, 1, &exception);
    JSStringRelease(s);
    JSStringRef text = JSValueToStringCopy(ctx_, exception ? exception : v, nullptr);
    std::string out(JSStringGetMaximumUTF8CStringSize(text), '\0');
    // The written count includes the terminating zero: the result 5 reports two bytes and is cut
    // to one.
    out.resize(JSStringGetUTF8CString(text, out.data(), out.size()) - 1);
    JSStringRelease(text);
    return out;
  }
  static std::string readAll(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
  JSGlobalContextRef ctx_ = nullptr;
};

TEST_F(PageDatabaseBinding, StatementsBindValuesAndPageSqlCannotReachOtherFiles) {
  // The quote and DROP in the first value are stored as plain text because values are bound, not
  // pasted into the SQL. typeof shows that 7 arrives as an integer, not a real.
  EXPECT_EQ(eval("h = db.open('http://a.example/notes').handle;"
                 "db.exec(h, 'CREATE TABLE n (a, b, c, d)', [], false);"
                 "var r = db.exec(h, 'INSERT INTO n VALUES (?, ?, ?, ?)', [\"x'); DROP TABLE n;--\", 7, 1.5, null], false);"
                 "var s = db.exec(h, 'SELECT a, b, c, d, typeof(b) AS t FROM n', [], true);"
                 "return [r.insertId, r.rowsAffected, s.rows];"),
            "[1,1,[{\"a\":\"x'); DROP TABLE n;--\",\"b\":7,\"c\":1.5,\"d\":null,\"t\":\"integer\"}]]");
  struct Case {
    const char *sql;
    const char *args;
    bool readOnly;
  } refused[] = {
      {"ATTACH DATABASE '/tmp/x.db' AS x", "[]", false},
      {"VACUUM INTO '/tmp/pagedb-vacuum.db'", "[]", false},
      {"PRAGMA writable_schema = 1", "[]", false},
      {"COMMIT", "[]", false},
      {"SELECT load_extension('/tmp/x')", "[]", false},
      {"INSERT INTO n VALUES (1, 2, 3, 4)", "[]", true},
      {"SELECT 1; DROP TABLE n", "[]", false},
      {"SELECT ?", "[]", false},
      {"SELECT nope FROM nothing", "[]", false},
  };
  // Each case must answer 5, including a write with the read-only flag set, a second statement
  // after the first, and a placeholder without a value.
  for (const Case &c : refused) {
    const std::string out = eval(std::string("var e = db.exec(h, \"") + c.sql + "\", " + c.args + ", " +
                                 (c.readOnly ? "true" : "false") + "); return e.error;");
    EXPECT_EQ(out, "5") << c.sql;
  }
  EXPECT_FALSE(fs::exists("/tmp/pagedb-vacuum.db"));
  // Still one row: neither the read-only INSERT nor the trailing DROP took effect.
  EXPECT_EQ(eval("return db.exec(h, 'SELECT count(*) AS n FROM n', [], true).rows[0].n;"), "1");
  // Objects, arrays and booleans are stored as their script string, so true becomes "true" and not
  // 1, and undefined becomes NULL. Success leaves error unset, hence "undefined".
  EXPECT_EQ(eval("return db.exec(h, 'INSERT INTO n VALUES (?, ?, ?, ?)', [{}, [1, 2], true, undefined], false).error;"),
            "undefined");
  EXPECT_EQ(eval("return db.exec(h, 'SELECT a, b, c, d FROM n WHERE rowid = 2', [], true).rows[0];"),
            "{\"a\":\"[object Object]\",\"b\":\"1,2\",\"c\":\"true\",\"d\":null}");
}

TEST_F(PageDatabaseBinding, OriginsAndNamesKeepTheirOwnFiles) {
  eval("h = db.open('same').handle; db.exec(h, 'CREATE TABLE mine (v)', [], false); return 0;");
  EXPECT_EQ(eval("var o = other.open('same'); return [o.created, other.exec(o.handle, 'SELECT * FROM mine', [], true).error];"),
            "[true,5]");
  EXPECT_EQ(eval("return opaque.open('same').error;"), "1");
  EXPECT_EQ(eval("return db.open('../../escape').created;"), "true");
  size_t files = 0;
  for (const auto &entry : fs::recursive_directory_iterator(dir_)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // Exactly two levels, origin then file. The walk starts at dir_, so a file that climbed out of
    // the store would fail here.
    EXPECT_EQ(entry.path().parent_path().parent_path(), dir_ / "databases") << entry.path();
  }
  // "same" for each of two origins, plus the escaped name. The opaque origin leaves nothing
  // behind.
  EXPECT_EQ(files, 3u);
}

// file: databases: trusted frames share the box's file folder, whatever their origin; an
// untrusted frame opening the same name gets an empty database of its own origin, and the
// trusted file keeps its rows.
TEST_F(PageDatabaseBinding, FileDatabasesAreSharedByTrustedFramesOnly) {
  bind("trustedFile", "file://", true);
  bind("trustedHttp", "http://a.example", true);
  ASSERT_EQ(eval("t = trustedFile.openFile('/dir/shared.db'); trustedFile.exec(t.handle, 'CREATE TABLE s (v)', [], false);"
                 "trustedFile.exec(t.handle, 'INSERT INTO s VALUES (?)', ['trusted'], false); return t.created;"),
            "true");
  // The order matters: the first "db" row creates that origin's file, so the last one finds it and
  // answers false.
  struct Row {
    const char *binding;
    const char *answer;  // [created, rows of s or the error of reading it]
  } rows[] = {
      {"trustedHttp", "[false,[{\"v\":\"trusted\"}]]"},
      {"db", "[true,5]"},
      {"other", "[true,5]"},
      {"db", "[false,5]"},  // the untrusted origin's own file, kept
  };
  for (const Row &row : rows) {
    const std::string b = row.binding;
    // "r.error || r.rows" relies on error being unset after a successful read.
    EXPECT_EQ(eval("var o = " + b + ".openFile('/dir/shared.db'); var r = " + b +
                   ".exec(o.handle, 'SELECT v FROM s', [], true); return [o.created, r.error || r.rows];"),
              row.answer)
        << b;
  }
  // An untrusted page's writes land in its own file.
  eval("var o = db.openFile('/dir/shared.db'); db.exec(o.handle, 'CREATE TABLE s (v)', [], false);"
       "db.exec(o.handle, 'INSERT INTO s VALUES (?)', ['untrusted'], false); return 0;");
  EXPECT_EQ(eval("return trustedFile.exec(t.handle, 'SELECT v FROM s', [], true).rows;"), "[{\"v\":\"trusted\"}]");
  EXPECT_EQ(eval("return opaque.openFile('/dir/shared.db').error;"), "1");
  const fs::path databases = dir_ / "databases";
  // Trusted frames use "files" directly under the store; untrusted ones get a "files" folder
  // inside their encoded origin.
  EXPECT_TRUE(fs::exists(databases / "files" / "dir" / "shared.db"));
  EXPECT_TRUE(fs::exists(databases / pagedb::fileComponent("http://a.example") / "files" / "dir" / "shared.db"));
  EXPECT_TRUE(fs::exists(databases / pagedb::fileComponent("http://b.example") / "files" / "dir" / "shared.db"));
}

TEST_F(PageDatabaseBinding, InstallKeepsTheOldFileUnlessTheNewOneOpens) {
  eval("h = db.open('dl').handle; db.exec(h, 'CREATE TABLE old (v)', [], false);"
       "db.exec(h, 'INSERT INTO old VALUES (1)', [], false); return 0;");
  // A real database made elsewhere, as a download would bring it.
  const fs::path made = dir_ / "made.db";
  sqlite3 *m = nullptr;
  ASSERT_EQ(sqlite3_open(made.c_str(), &m), SQLITE_OK);
  sqlite3_exec(m, "CREATE TABLE fresh (v); INSERT INTO fresh VALUES ('new');", nullptr, nullptr, nullptr);
  // Closed before reading, so the file holds the complete database.
  sqlite3_close(m);
  const std::string good = readAll(made);
  // Keeps the valid 16-byte header and the size but ruins the rest, so a header check alone would
  // accept it.
  std::string damaged = good.substr(0, 16) + std::string(good.size() - 16, '\x33');
  auto bytesOf = [](const std::string &s) {
    std::string list = "new Uint8Array([";
    for (unsigned char ch : s) list += std::to_string(ch) + ",";
    return list + "])";
  };
  struct Case {
    std::string bytes;
    int status;
    const char *table;
  } cases[] = {
      {bytesOf("SQLite for"), 3, "old"},
      {bytesOf(damaged), 3, "old"},
      {"'not bytes'", 3, "old"},
      {bytesOf(good), 0, "fresh"},
  };
  // The failing installs come first, and each must leave the old table readable through the same
  // handle. The good one runs last because it replaces that table.
  for (const Case &c : cases) {
    EXPECT_EQ(eval("return db.install(h, " + c.bytes + ");"), std::to_string(c.status));
    EXPECT_EQ(eval(std::string("return db.exec(h, 'SELECT count(*) AS n FROM ") + c.table + "', [], true).rows[0].n;"),
              "1")
        << c.table;
  }
  // No temporary file stays behind.
  size_t files = 0;
  for (const auto &entry : fs::recursive_directory_iterator(dir_ / "databases"))
    if (entry.is_regular_file()) ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(PageDatabaseBinding, ADamagedStoredFileGivesAnErrorAndStaysAsItWas) {
  eval("db.open('broken'); return 0;");
  fs::path file;
  for (const auto &entry : fs::recursive_directory_iterator(dir_ / "databases"))
    if (entry.is_regular_file()) file = entry.path();
  ASSERT_FALSE(file.empty());
  // The explicit length 16 takes in the literal's zero byte; with 4080 more the file is 4096
  // bytes.
  const std::string damaged = std::string("SQLite format 3", 16) + std::string(4080, '\x44');
  std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged;
  const std::string out = eval("return db.open('broken');");
  EXPECT_NE(out.find("\"error\":1"), std::string::npos) << out;
  // A failed open must not recreate or repair the file.
  EXPECT_EQ(readAll(file), damaged);
}

TEST_F(PageDatabaseBinding, VersionsAndTransactions) {
  // The version is set before begin, so the rollback keeps "2.0" but drops table t, whose read
  // then answers 5.
  EXPECT_EQ(eval("h = db.open('v').handle; var a = db.getVersion(h); db.setVersion(h, '2.0');"
                 "db.begin(h, false); db.exec(h, 'CREATE TABLE t (v)', [], false); db.rollback(h);"
                 "return [a, db.getVersion(h), db.exec(h, 'SELECT * FROM t', [], true).error,"
                 "        db.exec(h, 'SELECT * FROM __box_database_info__', [], true).rows.length];"),
            "[\"\",\"2.0\",5,1]");
}

}  // namespace
