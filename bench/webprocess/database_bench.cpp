// Web databases of a page in the real engine: 1,000 SELECTs by primary key through
// openDatabase (one transaction, each statement with its callback) beside the same 1,000
// through SQLite's own interface on the same file; and a 5 MB database fetched over loopback
// and opened (from openDatabase to the creation callback). One run each.
#include "../../webengine/webcore/events/tests/engine_page.h"

#include "sdk_print.h"

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Sets the page's loop, the direct loop and both result checks. The table made in Site::start has
// ids 1 to 1000, so a larger value would ask for rows that do not exist and fail the counts.
constexpr int kQueries = 1000;

// Owns the temporary folder and the server process. The defaults stand for "nothing to undo", so
// the destructor also copes with a start() that stopped half way.
struct Site {
  fs::path dir;
  pid_t pid = -1;
  int port = 0;
  bool start() {
    std::string pattern = (fs::temp_directory_path() / "dbbench-XXXXXX").string();
    // mkdtemp replaces the X's in the string's own buffer, so pattern holds the real folder name
    // afterwards. On failure dir stays empty and the destructor removes nothing.
    if (!mkdtemp(pattern.data())) return false;
    dir = pattern;
    fs::create_directories(dir / "site");
    std::ofstream(dir / "site" / "page.html") << "<html><body>bench</body></html>";
    // The rows read 'row 1' to 'row 1000'; the one blob of 5,000,000 bytes in pad brings the file
    // to its size without adding rows to the table that is queried.
    const std::string make =
        "sqlite3 '" + (dir / "site" / "big.db").string() +
        "' \"CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT);"
        " WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000)"
        " INSERT INTO t SELECT x, 'row ' || x FROM c; CREATE TABLE pad (b); INSERT INTO pad VALUES (randomblob(5000000));\"";
    if (std::system(make.c_str()) != 0) return false;
    int out[2];
    if (pipe(out) != 0) return false;
    // If fork fails, the parent's path below still ends well: with no writer left on the pipe,
    // fscanf meets the end of the file, port stays 0 and start() returns false.
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      // The server binds port 0, so the system picks a free port, and prints the number into the
      // pipe. The flush matters: output to a pipe is buffered and serve_forever does not return,
      // so the parent would wait for the line.
      execlp("python3", "python3", "-c",
             "import functools, http.server, sys\n"
             "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
             "h.func.log_message = lambda *a: None\n"
             "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), h)\n"
             "print(s.server_address[1], flush=True)\n"
             "s.serve_forever()\n",
             (dir / "site").c_str(), static_cast<char *>(nullptr));
      // Reached only when python3 could not be executed. _exit leaves the stdio buffers and exit
      // handlers copied from the parent alone.
      _exit(127);
    }
    // The parent's copy of the write end has to go, or a child that dies early would leave fscanf
    // waiting for good.
    close(out[1]);
    FILE *in = fdopen(out[0], "r");
    if (!in || std::fscanf(in, "%d", &port) != 1) port = 0;
    if (in) std::fclose(in);
    return port > 0;
  }
  ~Site() {
    if (pid > 0) {
      // The server is ended and reaped before the folder it serves from is deleted.
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (!dir.empty()) fs::remove_all(dir);
  }
};

// Runs script that sets window.out later: its value as text ("" on the time-out).
std::string run(enginetest::EnginePage &page, const std::string &script) {
  // Clearing window.out first keeps the answer of an earlier script from being taken for this
  // one's.
  page.js("window.out = undefined;" + script + "; 0");
  std::string out;
  enginetest::EnginePage::spinUntil([&] {
    out = page.js("String(window.out)");
    return out != "undefined";
  }, 120000);
  return out == "undefined" ? std::string() : out;
}

void BM_PageDatabase(benchmark::State &state) {
  sdk_print_setSwitch(0);
  Site site;
  // Declared after site, so it is destroyed before the folder that holds its databases.
  enginetest::EnginePage page;
  if (!site.start()) {
    state.SkipWithError("no sqlite3 or python3");
    return;
  }
  // Set before start(), and inside the temporary folder, where the direct queries later look for
  // the file.
  page.databasesDir = (site.dir / "databases").string();
  const std::string base = "http://127.0.0.1:" + std::to_string(site.port) + "/";
  if (!page.start(TAVRIX_BENCH_EXTENSION_DIR) || !page.openUri(base + "page.html")) {
    state.SkipWithError("no display or no engine");
    return;
  }
  for (auto _ : state) {
    const std::string opened = run(page, "var t0 = performance.now();"
                                         "window.db = openDatabase('big.db', '', '', 0, function(d) {"
                                         "  window.out = (performance.now() - t0) + ' ' + d.status; })");
    double openMs = 0;
    int status = 0;
    // A time-out gives an empty string, from which sscanf reads no fields, so it ends here too.
    if (std::sscanf(opened.c_str(), "%lf %d", &openMs, &status) != 2 || status != 2) {
      state.SkipWithError(("the database did not open: " + opened).c_str());
      return;
    }
    // The clock stops in the transaction's success callback, which follows the callbacks of its
    // statements, so n is final by then. An error leaves text that does not parse as a number and
    // fails the check below.
    const std::string selected =
        run(page, "var n = 0, t1 = performance.now();"
                  "db.readTransaction(function(tx) {"
                  "  for (var i = 1; i <= " + std::to_string(kQueries) + "; ++i)"
                  "    tx.executeSql('SELECT v FROM t WHERE id = ?', [i], function(tx, r) { if (r.rows.length) ++n; });"
                  "}, function(e) { window.out = 'error ' + e.message; },"
                  "function() { window.out = (performance.now() - t1) + ' ' + n; })");
    double pageMs = 0;
    int found = 0;
    if (std::sscanf(selected.c_str(), "%lf %d", &pageMs, &found) != 2 || found != kQueries) {
      state.SkipWithError(("the page's queries failed: " + selected).c_str());
      return;
    }
    // The same queries on the page's file through SQLite itself.
    fs::path file;
    // The file is found by its extension; if several match, the last one visited is used.
    for (const auto &entry : fs::recursive_directory_iterator(site.dir / "databases"))
      if (entry.is_regular_file() && entry.path().extension() == ".db") file = entry.path();
    sqlite3 *db = nullptr;
    sqlite3_stmt *st = nullptr;
    // A failed open or prepare shows in the count: without a statement no step returns a row, and
    // direct stays 0.
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_prepare_v2(db, "SELECT v FROM t WHERE id = ?", -1, &st, nullptr);
    int direct = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 1; i <= kQueries; ++i) {
      sqlite3_bind_int(st, 1, i);
      if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0)) ++direct;
      // A stepped statement must be reset before it takes the next id; binding without it is
      // refused.
      sqlite3_reset(st);
    }
    const double directMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    sqlite3_finalize(st);
    sqlite3_close(db);
    if (direct != kQueries) {
      state.SkipWithError("SQLite's own queries failed");
      return;
    }
    // Only the page's queries are the benchmark's time; the opening and SQLite's own run are
    // counters. With pageMs = 50, the time is 0.05 s and page_us_per_query is 50 * 1000 / 1000 =
    // 50.
    state.SetIterationTime(pageMs / 1000);
    state.counters["page_us_per_query"] = pageMs * 1000 / kQueries;
    state.counters["sqlite_us_per_query"] = directMs * 1000 / kQueries;
    state.counters["ratio"] = directMs > 0 ? pageMs / directMs : 0;
    state.counters["download_and_open_5MB_ms"] = openMs;
  }
  page.stop();
}
BENCHMARK(BM_PageDatabase)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
