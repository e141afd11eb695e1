// Web databases of pages in the real engine: the tests' copy of the web-process extension with a
// databases directory, pages and SQLite files (made by the sqlite3 program) served by two
// loopback HTTP servers, so that each is another origin; paths under /cors/ answer with CORS
// headers.
#include "../../webcore/events/tests/engine_fixture.h"
#include "jsbridge.h"
#include "page_database.h"

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using enginetest::EngineTest;
namespace fs = std::filesystem;

// Lines the page side sent as "database-log" requests, in order of arrival; SetUp empties the list
// for each test.
std::vector<std::string> g_lines;

void onDatabaseLog(void *, const JsBridgeRequester *, const JsBridgeRecord *record) {
  const char *line = jsbridge_record_text(record, "line");
  if (line) g_lines.emplace_back(line);
}

// Port 0 lets the system pick a free port, which the script prints for the test to read. The flush
// is needed because output to a pipe is buffered and serve_forever does not return. Cutting five
// characters turns /cors/good.db into /good.db, so both paths serve the same file and differ only
// in the header.
const char kServer[] = R"PY(import http.server, sys
root = sys.argv[1]
class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **k):
        super().__init__(*a, directory=root, **k)
    def end_headers(self):
        if self.path.startswith('/cors/'):
            self.send_header('Access-Control-Allow-Origin', '*')
        super().end_headers()
    def translate_path(self, path):
        if path.startswith('/cors/'):
            path = path[5:]
        return super().translate_path(path)
    def log_message(self, *a):
        pass
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

// Runs the script as a child process. There is no destructor, so whoever calls start must also
// call stop, even after a failed start, to end and reap the child.
struct Server {
  pid_t pid = -1;
  int port = 0;
  bool start(const std::string &script, const std::string &root) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid = fork();
    // The child's standard output becomes the pipe. If python3 can't be run, _exit leaves without
    // running the exit handlers or flushing the buffers copied from the test process.
    if (pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      execlp("python3", "python3", script.c_str(), root.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    // With the parent's copy of the write end open, a child that died before printing would leave
    // the read below waiting forever instead of meeting the end of the file.
    close(fds[1]);
    FILE *in = fdopen(fds[0], "r");
    // Blocks until the port is printed, which the script does once its socket is listening, so
    // pages can connect as soon as start returns true. Port 0 stands for failure.
    if (!in || std::fscanf(in, "%d", &port) != 1) port = 0;
    if (in) std::fclose(in);
    return port > 0;
  }
  void stop() {
    // The guard matters: kill with pid -1 would signal every process the test may signal. It also
    // lets stop run on a server that never started, or twice.
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    pid = -1;
  }
  std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port) + "/" + path; }
};

// Both servers serve the same directory and differ only in their port, which is enough to make
// them two origins. Tests load a page from one, run scripts that leave their result in window.out,
// and compare it as text.
class PageDatabase : public EngineTest {
 protected:
  void SetUp() override {
    if (std::system("command -v sqlite3 > /dev/null && command -v python3 > /dev/null") != 0)
      GTEST_SKIP() << "sqlite3 or python3 missing";
    // The engine starts in EngineTest::SetUp: the store is a directory of its own.
    std::string pattern = (fs::temp_directory_path() / "pagedb-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs the string's own buffer, and
    // pattern is the real path only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    store_ = pattern;
    databasesDir = (store_ / "databases").string();
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    g_lines.clear();
    jsbridge_set_request_handler("database-log", onDatabaseLog, nullptr);
    site_ = dir_ / "site";
    fs::create_directories(site_);
    writeFile(site_ / "page.html", "<html><body>databases</body></html>");
    sqlite("good.db", "CREATE TABLE t(v TEXT); INSERT INTO t VALUES ('from the server');");
    // Ten bytes, shorter than the 16-byte text that opens every SQLite file.
    writeFile(site_ / "ten.db", "SQLite for");
    // The length 16 takes in the literal's closing null, which is part of the SQLite header;
    // without it the string would stop at 15. The start is therefore genuine and only what follows
    // is rubbish.
    std::string damaged("SQLite format 3", 16);
    damaged += std::string(4096, '\x5a');
    writeFile(site_ / "damaged.db", damaged);
    writeFile(dir_ / "server.py", kServer);
    ASSERT_TRUE(a_.start((dir_ / "server.py").string(), site_.string()));
    ASSERT_TRUE(b_.start((dir_ / "server.py").string(), site_.string()));
  }
  void TearDown() override {
    jsbridge_set_request_handler("database-log", nullptr, nullptr);
    a_.stop();
    b_.stop();
    if (!IsSkipped()) EngineTest::TearDown();
    // The store goes after the engine has been torn down, as its databases may be in use until
    // then. store_ is still empty when the test was skipped before the directory was made.
    if (!store_.empty()) fs::remove_all(store_);
  }

  void sqlite(const std::string &file, const std::string &sql) {
    // sqlite3 would open an existing file and add to it; removing it first lets a test create
    // table t in good.db a second time with other contents.
    fs::remove(site_ / file);
    // The SQL stands in double quotes for the shell, so it may hold single quotes but no double
    // quotes, dollar signs or backquotes.
    const std::string cmd = "sqlite3 '" + (site_ / file).string() + "' \"" + sql + "\"";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }

  // Runs script that sets window.out sometime later: its value as text.
  std::string run(const std::string &script) {
    // Clearing window.out first keeps the result of an earlier run from being taken for this one.
    // The closing 0 gives the evaluation a plain value, whatever the script itself returns.
    js("window.out = undefined;" + script + "; 0");
    std::string out;
    // Databases answer through callbacks, so the value is polled. If none comes within the limit
    // the caller gets "undefined", which then fails its comparison.
    spinUntil([&] {
      out = js("String(window.out)");
      return out != "undefined";
    }, 60000);
    return out;
  }
  // Opens `name` and reports "<status>" or "<status>:<what query returned>".
  std::string statusOf(const std::string &name, const std::string &query = "") {
    // name and query are pasted into single-quoted script strings, so neither may contain a single
    // quote, and the query must name its column v. Rows are joined by slashes: status 2 with rows
    // a and b gives "2:a/b". A failed transaction gives the status and the error code, as in
    // "1:error 5".
    return run("openDatabase('" + name + "', '', 'test', 0, function(db) {"
               "  if (!'" + query + "') { window.out = String(db.status); return; }"
               "  db.readTransaction(function(tx) { tx.executeSql('" + query + "', [], function(tx, r) {"
               "    var v = []; for (var i = 0; i < r.rows.length; ++i) v.push(r.rows.item(i).v);"
               "    window.out = db.status + ':' + v.join('/'); }); },"
               "  function(e) { window.out = db.status + ':error ' + e.code; });"
               "})");
  }
  bool logged(const std::string &text) {
    for (const std::string &line : g_lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  fs::path site_, store_;
  Server a_, b_;
};

// The transactions of one database run in the order they were queued, so the success callback of
// the last one sees the log entries of all the others. Each failing transaction logs its error
// code, and the final read shows what really stayed in the table.
TEST_F(PageDatabase, StatementsBindTheirArgumentsAndFailedTransactionsRollBack) {
  loadUri(a_.url("page.html"));
  const std::string out = run(R"JS(
    var log = [];
    var d = openDatabase('notes', '1.0', 'Notes', 1000);
    d.transaction(function(tx) {
      tx.executeSql('CREATE TABLE IF NOT EXISTS n (id INTEGER PRIMARY KEY, text TEXT, num REAL)');
      tx.executeSql('INSERT INTO n (text, num) VALUES (?, ?)', ["it's'); DROP TABLE n; --", 2.5],
                    function(tx, r) { log.push('insert ' + r.insertId + ' ' + r.rowsAffected); });
    });
    d.transaction(function(tx) {
      tx.executeSql('INSERT INTO n (text) VALUES (?)', ['rolled back']);
      tx.executeSql('SELECT nope FROM missing');
    }, function(e) { log.push('error ' + e.code); });
    d.readTransaction(function(tx) {
      tx.executeSql('INSERT INTO n (text) VALUES (?)', ['refused']);
    }, function(e) { log.push('read-only ' + e.code); });
    d.transaction(function(tx) {
      tx.executeSql('ATTACH DATABASE ? AS other', ['/tmp/other.db']);
    }, function(e) { log.push('attach ' + e.code); });
    d.transaction(function(tx) {
      tx.executeSql('SELECT 1', [], function() { throw new Error('boom'); });
    }, function(e) { log.push('callback threw ' + e.code); });
    d.readTransaction(function(tx) {
      tx.executeSql('SELECT text, num FROM n', [], function(tx, r) {
        for (var i = 0; i < r.rows.length; ++i) log.push(r.rows.item(i).text + '|' + r.rows.item(i).num);
        log.push('item ' + r.rows.item(9));
      });
    }, null, function() { window.out = log.join(',') + ' version ' + d.version; });
  )JS");
  // One row is left: 'rolled back' went with its failed transaction and 'refused' was never
  // written. The text with the quote and DROP TABLE comes back unchanged because it was bound, not
  // pasted into the SQL. Code 5 is for a statement that failed, 0 for a callback that threw, and
  // an index past the rows gives null.
  EXPECT_EQ(out,
            "insert 1 1,error 5,read-only 5,attach 5,callback threw 0,it's'); DROP TABLE n; --|2.5,item null "
            "version 1.0");
  EXPECT_FALSE(fs::exists("/tmp/other.db"));
}

TEST_F(PageDatabase, DownloadedDatabasesReportTheirStatusAndCallBack) {
  // A file a little over the limit of 64 MiB, with a real header (sparse: quick to make).
  {
    std::ofstream big(site_ / "big.db", std::ios::binary);
    big.write("SQLite format 3", 16);
  }
  // The stream's block has closed, so the header is on disk before the file grows. 70 MiB is
  // 73,400,320 bytes against a limit of 67,108,864.
  fs::resize_file(site_ / "big.db", 70u * 1024u * 1024u);
  loadUri(a_.url("page.html"));
  // The expected text is statusOf's answer. 2 is a database downloaded and opened, 1 a download
  // that failed or was not allowed, 3 a file that arrived but is no usable database. A relative
  // name and the full address of the same file must give the same result.
  struct Case {
    std::string name, query, expected;
  } cases[] = {
      {"good.db", "SELECT v FROM t", "2:from the server"},
      {a_.url("good.db"), "SELECT v FROM t", "2:from the server"},
      {"missing.db", "", "1"},
      {"ten.db", "", "3"},
      {"damaged.db", "", "3"},
      {b_.url("good.db"), "", "1"},  // another origin without CORS headers
      {b_.url("cors/good.db"), "SELECT v FROM t", "2:from the server"},
      {"big.db", "", "1"},
  };
  for (const Case &c : cases) EXPECT_EQ(statusOf(c.name, c.query), c.expected) << c.name;
  // The page asked for a relative name; the log shows it resolved against the page's address.
  EXPECT_TRUE(logged("[DATABASE] openDatabase: " + a_.url("missing.db")));
  EXPECT_TRUE(logged("[DATABASE] download fail"));
  EXPECT_TRUE(logged("[DATABASE] open fail"));
}

TEST_F(PageDatabase, AFailedDownloadKeepsTheStoredData) {
  loadUri(a_.url("page.html"));
  // The server has no kept.db yet, so the download brings nothing and the page fills a database of
  // its own under that name.
  ASSERT_EQ(run("openDatabase('kept.db', '', '', 0).transaction(function(tx) {"
                "  tx.executeSql('CREATE TABLE k (v)'); tx.executeSql('INSERT INTO k VALUES (?)', ['mine']);"
                "}, function(e) { window.out = 'error ' + e.message; }, function() { window.out = 'stored'; })"),
            "stored");
  // Now the server offers a file with a genuine header and rubbish after it. Opening must report
  // status 3 and still read the row stored before, hence "3:mine".
  writeFile(site_ / "kept.db", std::string("SQLite format 3", 16) + std::string(2048, '\x01'));
  EXPECT_EQ(run("var d = openDatabase('kept.db', '', '', 0, function() {"
                "  d.readTransaction(function(tx) { tx.executeSql('SELECT v FROM k', [], function(tx, r) {"
                "    window.out = d.status + ':' + r.rows.item(0).v; }); });"
                "})"),
            "3:mine");
}

TEST_F(PageDatabase, AttributesAnswerBadArguments) {
  loadUri(a_.url("page.html"));
  // Setting 2 is refused and leaves the 1, and delete answers false without removing the
  // attribute. status is still 0 because it is read in the same turn of the script as the open,
  // before any callback can run.
  EXPECT_EQ(js("var d = openDatabase('attrs', '', '', 0); d.autoUpdate = 1; d.autoUpdate = 2;"
               "[d.autoUpdate, d.status, d.delayTime, delete d.autoUpdate, d.autoUpdate].join()"),
            "1,0,0,false,1");
  EXPECT_TRUE(spinUntil([&] { return logged("[DATABASE] the value of autoUpdate is error!"); }));
  // Bad arguments throw at once in the calling script, so a plain js call with a catch is enough
  // and window.out isn't needed.
  EXPECT_EQ(js("try { d.update(1); 'no' } catch (e) { e.message }"), "More arguments");
  EXPECT_EQ(js("try { openDatabase('x', '1'); 'no' } catch (e) { e.name }"), "TypeError");
  EXPECT_EQ(js("try { d.transaction(); 'no' } catch (e) { e.name }"), "TypeError");
  // The page must find neither the internal BoxDatabases name nor an enumerable global that hints
  // at the native side.
  EXPECT_EQ(js("typeof BoxDatabases + ' ' + Object.keys(window).filter(function(k) { return /sqlite|binding/i.test(k); }).length"),
            "undefined 0");
}

TEST_F(PageDatabase, FileDatabasesStayInTheirDirectory) {
  loadUri(a_.url("page.html"));
  // The two leading ".." steps would climb out of the folder if they were followed; the file must
  // end up as files/outside.db below the origin's folder.
  EXPECT_EQ(run("var d = openDatabase('file:///../../outside.db', '', '', 0, function() {"
                "  d.transaction(function(tx) { tx.executeSql('CREATE TABLE o (v)'); },"
                "    function(e) { window.out = 'error ' + e.message; }, function() { window.out = String(d.status); });"
                "})"),
            "2");
  // The page is not trusted: its file databases live in its origin's folder.
  const std::string origin = "http://127.0.0.1:" + std::to_string(a_.port);
  EXPECT_TRUE(fs::exists(fs::path(databasesDir) / pagedb::fileComponent(origin) / "files" / "outside.db"));
  EXPECT_FALSE(fs::exists(fs::path(databasesDir) / "files" / "outside.db"));
  EXPECT_FALSE(fs::exists(dir_ / "outside.db"));
  EXPECT_FALSE(fs::exists(store_ / "outside.db"));
  // sub/../outside.db comes down to the same file, so the empty table o is found and the count is
  // 0.
  EXPECT_EQ(statusOf("file:///sub/../outside.db", "SELECT count(*) AS v FROM o"), "2:0");
}

TEST_F(PageDatabase, OriginsKeepTheirOwnDatabasesAcrossReloadsAndRestarts) {
  // The full address on the first server makes both pages ask for the very same name, so only the
  // page's origin can keep the databases apart.
  const std::string name = a_.url("shared");
  loadUri(a_.url("page.html"));
  ASSERT_EQ(run("openDatabase('" + name + "', '', '', 0).transaction(function(tx) {"
                "  tx.executeSql('CREATE TABLE s (v)'); tx.executeSql('INSERT INTO s VALUES (?)', ['A']);"
                "}, function(e) { window.out = 'error ' + e.message; }, function() { window.out = 'ok'; })"),
            "ok");
  loadUri(b_.url("page.html"));
  // The second origin doesn't see table s: its database of that name has no such table, so the
  // query fails with code 5.
  EXPECT_EQ(statusOf(name, "SELECT v FROM s"), "1:error 5");
  // Only the engine restarts. The servers keep running, so the first page's port, and with it its
  // origin, is the same afterwards and must lead to the stored row.
  stop();
  ASSERT_TRUE(start(TAVRIX_TEST_EXTENSION_DIR));
  loadUri(a_.url("page.html"));
  EXPECT_EQ(statusOf(name, "SELECT v FROM s"), "1:A");
}

TEST_F(PageDatabase, CarouselUpdatesReplaceTheFileOnlyWithAutoUpdate) {
  loadUri(a_.url("page.html"));
  // The object is kept in window.db because the later scripts must read through this same open
  // database, not a newly opened one.
  ASSERT_EQ(run("window.db = openDatabase('good.db', '', '', 0, function(d) { window.out = String(d.status); })"), "2");
  sqlite("good.db", "CREATE TABLE t(v TEXT); INSERT INTO t VALUES ('second version');");
  JsBridgeRecord *record = jsbridge_record_new();
  jsbridge_record_set_text(record, "path", a_.url("good.db").c_str());
  const std::string read =
      "db.readTransaction(function(tx) { tx.executeSql('SELECT v FROM t', [], function(tx, r) {"
      "  window.out = db.status + ':' + r.rows.item(0).v; }); })";
  // autoUpdate 0: only logged.
  ASSERT_GT(jsbridge_page_notice(pageId(), "database-update", record), 0);
  // Waiting for the log line shows that the notice was handled before the read; otherwise the old
  // row might only mean the notice had not arrived.
  EXPECT_TRUE(spinUntil([&] { return logged("db->m_autoUpdate:0"); }));
  EXPECT_EQ(run(read), "2:from the server");
  js("db.autoUpdate = 1");
  js("window.updated = false; var old = db; ");
  // The same record is sent again, which is why it is freed only at the end. With autoUpdate 1 the
  // status turns to 5 and the object already open reads the new file.
  ASSERT_GT(jsbridge_page_notice(pageId(), "database-update", record), 0);
  EXPECT_TRUE(spinUntil([&] { return js("String(db.status)") == "5"; }));
  EXPECT_EQ(run(read), "5:second version");
  jsbridge_record_free(record);
}

}  // namespace
