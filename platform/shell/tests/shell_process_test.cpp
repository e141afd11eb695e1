// The shell as a process: a private copy of a small box (the real shell with a stand-in
// middleware) per test. The single-instance rule, the watchdog copy, the command line, and
// keys and mouse under a private X server driven with xdotool.
#include "wbx_shell.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Reads to the end of the stream and does not ask for a size, which files under /proc give as 0.
// Binary mode keeps the NUL bytes of a command line. A missing file reads as empty, and
// processState() and log() count on that.
std::string readFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The predicate is tried once before the limit is checked, then every 20 ms. The limit bounds the
// polling, not a predicate that itself blocks.
bool waitFor(const std::function<bool()> &pred, std::chrono::milliseconds limit = 30s) {
  const auto end = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The state letter of /proc/<pid>/stat ('R', 'S', 'T', 'Z' ...), or 0 when it is gone.
char processState(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  // The process name stands in parentheses and may itself hold spaces or a ')', so the last one is
  // searched for. In "42 (a) b) S 1" the state is the S two characters after it. An empty read
  // finds none and gives 0.
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}
// A killed process stays a zombie until its parent reaps it, so 'Z' counts as gone as well. A
// stopped one, 'T', does not.
bool gone(pid_t pid) {
  const char s = processState(pid);
  return s == 0 || s == 'Z' || s == 'X';
}

// Processes whose command line has this argument.
std::vector<pid_t> processesWithArgument(const std::string &arg) {
  std::vector<pid_t> out;
  for (const auto &entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only the entries of /proc made of digits alone are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = readFile(entry.path() / "cmdline");
    for (size_t at = 0; at < cmdline.size();) {
      const size_t end = cmdline.find('\0', at);
      // Arguments are separated by NUL and compared whole, so a longer argument that merely begins
      // with the text does not match. Without a final NUL, end is npos and the comparison runs to
      // the end of the string.
      if (cmdline.compare(at, end - at, arg) == 0) {
        out.push_back(std::stoi(name));
        break;
      }
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  return out;
}

// Exit status after waiting up to `limit`: the waitpid status, or -1 when still running.
int waitExit(pid_t pid, std::chrono::milliseconds limit) {
  int status = 0;
  const auto end = Clock::now() + limit;
  for (;;) {
    // Stops are not reported without WUNTRACED, so a child halted by SIGSTOP still counts as
    // running. A returned status also means that the child is reaped: its pid may be reused, and
    // the caller has to forget() it.
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 || Clock::now() > end) return -1;
    std::this_thread::sleep_for(10ms);
  }
}

class ShellProcess : public ::testing::Test {
 protected:
  // Every test gets a new directory with its own copy of the program, so its settings, its log and
  // its file system root are apart from those of other tests. mkdtemp writes the final name into
  // the pattern, which is why that is a modifiable string.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "shellproc-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = fs::canonical(pattern);
    exe_ = dir_ / "shell_host";
    fs::copy_file(SHELL_HOST, exe_);
  }
  void TearDown() override {
    // The instances go first, since a watchdog ends only after its instance. They are children of
    // this process and have to be reaped here; the watchdogs are started by the shell and can only
    // be polled. The directory is removed last, when nothing should be writing to it.
    for (pid_t pid : children_) {
      kill(pid, SIGCONT);
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    // A watchdog ends by itself once its instance is gone.
    for (pid_t pid : watchdogs_) waitFor([&] { return gone(pid); }, 10s);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Replaces the whole file. The tests call it before the launch that is meant to see the
  // settings.
  void ini(const std::string &text) { std::ofstream(dir_ / "windevice.ini") << text; }

  pid_t launch(const std::vector<std::string> &args = {}, const std::vector<std::string> &env = {}) {
    std::vector<std::string> argvText{exe_.string()};
    argvText.insert(argvText.end(), args.begin(), args.end());
    const pid_t pid = fork();
    if (pid == 0) {
      const int err = open((dir_ / "stderr.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (err >= 0) dup2(err, 2);
      // What the caller's environment says about these must not reach the shell. The defaults are
      // set before the list is applied, so a test can override them.
      unsetenv("BOX_FS_ROOT");
      unsetenv("DISPLAY");
      setenv("SDL_VIDEODRIVER", "dummy", 1);
      for (const std::string &e : env) {
        const size_t eq = e.find('=');
        // An entry with nothing after the '=' removes the variable: "SDL_VIDEODRIVER=" takes away
        // the dummy driver set above, and SDL then chooses for itself.
        if (e.compare(eq + 1, std::string::npos, "") == 0) unsetenv(e.substr(0, eq).c_str());
        else setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
      }
      std::vector<char *> argv;
      for (auto &a : argvText) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when execv failed. _exit ends the forked copy without running the test
      // program's own exit handlers.
      _exit(127);
    }
    // A failed fork must not be recorded: kill() with -1 in TearDown would signal every process
    // the user may signal.
    if (pid > 0) children_.push_back(pid);
    return pid;
  }
  // To be called once waitExit() has reaped a child; otherwise TearDown would send signals to a
  // pid that may belong to another process by then.
  void forget(pid_t pid) { std::erase(children_, pid); }

  std::string log() { return readFile(dir_ / "debug.log"); }
  bool waitForLog(const std::string &text, std::chrono::milliseconds limit = 30s) {
    return waitFor([&] { return log().find(text) != std::string::npos; }, limit);
  }
  size_t countInLog(const std::string &text) {
    const std::string l = log();
    size_t n = 0;
    // Moves on by one character after a hit, so overlapping occurrences would count as well.
    for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
    return n;
  }
  // Starts an instance and waits until its middleware runs.
  pid_t startInstance(const std::vector<std::string> &env = {}) {
    const pid_t pid = launch({}, env);
    // The line end belongs to the text: without it, pid 12 would be found in the line of pid 123.
    EXPECT_TRUE(waitForLog("[HOST] pid " + std::to_string(pid) + "\n")) << log();
    EXPECT_TRUE(waitForLog("[HOST] middleware running")) << log();
    return pid;
  }
  std::string fsRoot() { return (dir_ / "FS-ROOT").string() + "/"; }
  // The exact argument by which a watchdog is found among the running processes. It holds the pid
  // of the instance, so watchdogs of other instances do not match.
  static std::string watchdogArgument(pid_t pid) {
    return "parentpid=" + std::to_string(pid) + ",wndclass=" WBX_SHELL_CLASS ",end";
  }

  fs::path dir_;
  fs::path exe_;
  std::vector<pid_t> children_;
  std::vector<pid_t> watchdogs_;
};

TEST_F(ShellProcess, ASecondStartHandsOverToTheLiveInstanceAndEnds) {
  ini("system.window.daemon = no\n");
  const pid_t first = startInstance();
  const pid_t second = launch();
  const int status = waitExit(second, 30s);
  forget(second);
  ASSERT_NE(-1, status) << "the second start must end";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(waitForLog("another start: brought to the front")) << log();
  EXPECT_EQ(std::string::npos, log().find("[HOST] pid " + std::to_string(second))) << "it never wired the porting side";
  EXPECT_FALSE(gone(first));
  int peer = 0;
  // The file system root says which instance is asked. The answer has to carry the pid of the
  // first start, which shows that it still serves after the second one has ended.
  EXPECT_EQ(1, WbxShell_pingInstance(fsRoot().c_str(), 'P', 5000, &peer));
  EXPECT_EQ(first, peer);
}

TEST_F(ShellProcess, AHungInstanceIsKilledByTheNextStartWhichGoesOn) {
  ini("system.window.daemon = no\n");
  const pid_t first = startInstance();
  // A stopped process keeps its pid and its open sockets and files but answers nothing, which is
  // how a hang looks from outside.
  ASSERT_EQ(0, kill(first, SIGSTOP));
  const pid_t second = launch();
  const int status = waitExit(first, 30s);
  forget(first);
  ASSERT_NE(-1, status);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_TRUE(waitForLog("[HOST] pid " + std::to_string(second) + "\n")) << log();
  EXPECT_TRUE(waitForLog("[HOST] middleware running"));
  int peer = 0;
  // Repeated until it succeeds, since the second start may not be ready to answer yet.
  EXPECT_TRUE(waitFor([&] { return WbxShell_pingInstance(fsRoot().c_str(), 'P', 5000, &peer) == 1; }));
  EXPECT_EQ(second, peer);
}

TEST_F(ShellProcess, TheWatchdogKillsAStoppedInstanceAndNothingElse) {
  const pid_t instance = startInstance();
  std::vector<pid_t> dogs;
  // The lambda stores what it found in dogs, so the list checked next is the one that ended the
  // wait.
  ASSERT_TRUE(waitFor([&] { return !(dogs = processesWithArgument(watchdogArgument(instance))).empty(); }));
  ASSERT_EQ(1u, dogs.size());
  const pid_t dog = dogs[0];
  watchdogs_.push_back(dog);

  // A bystander, stopped as well: the watchdog must leave it alone.
  const pid_t bystander = fork();
  if (bystander == 0) {
    // The forked copy must never return from here, or it would run the rest of the test a second
    // time.
    for (;;) pause();
  }
  children_.push_back(bystander);
  ASSERT_EQ(0, kill(bystander, SIGSTOP));

  // Seen alive for a while first: the watchdog's pings are answered.
  std::this_thread::sleep_for(1s);
  // Still there after a second of normal running: the kill expected below is then an effect of the
  // stop and not of the watchdog's start.
  ASSERT_FALSE(gone(instance));
  ASSERT_EQ(0, kill(instance, SIGSTOP));
  const auto stoppedAt = Clock::now();
  const int status = waitExit(instance, 30s);
  const auto seconds = std::chrono::duration<double>(Clock::now() - stoppedAt).count();
  forget(instance);
  ASSERT_NE(-1, status) << "the stopped instance was not killed";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // About 5 s of ping time-out plus one period; the margin is for loaded machines.
  EXPECT_GE(seconds, 4.0);
  EXPECT_LT(seconds, 15.0);
  RecordProperty("kill_seconds", std::to_string(seconds));

  EXPECT_TRUE(waitFor([&] { return gone(dog); }, 10s)) << "the watchdog ends once it has killed";
  // Still 'T': the bystander was neither killed nor set going again.
  EXPECT_EQ('T', processState(bystander));
  EXPECT_EQ(0, kill(getpid(), 0));
}

TEST_F(ShellProcess, TheDaemonKeyDecidesWhetherTheWatchdogStarts) {
  const struct {
    const char *ini;
    bool watchdog;
  } cases[] = {{"", true}, {"system.window.daemon = no\n", false}, {"system.window.daemon = FALSE\n", false},
               {"system.window.daemon = yes\n", true}};
  for (const auto &c : cases) {
    ini(c.ini);
    // Each case needs a new log. The wait for "middleware running" in startInstance() would
    // otherwise be met by the line of the case before.
    fs::remove(dir_ / "debug.log");
    const pid_t instance = startInstance();
    if (c.watchdog) {
      std::vector<pid_t> dogs;
      EXPECT_TRUE(waitFor([&] { return !(dogs = processesWithArgument(watchdogArgument(instance))).empty(); })) << c.ini;
      watchdogs_.insert(watchdogs_.end(), dogs.begin(), dogs.end());
    } else {
      // An absence cannot be awaited, so the watchdog gets a moment in which it could have
      // appeared.
      std::this_thread::sleep_for(300ms);
      EXPECT_TRUE(processesWithArgument(watchdogArgument(instance)).empty()) << c.ini;
    }
    kill(instance, SIGKILL);
    waitExit(instance, 30s);
    forget(instance);
    // The list grows over the cases; watchdogs that ended earlier pass at once. Waiting here keeps
    // an old one from running on into the next case.
    for (pid_t dog : watchdogs_) EXPECT_TRUE(waitFor([&] { return gone(dog); }, 10s)) << "its instance has gone";
  }
}

TEST_F(ShellProcess, CommandLinesOfOtherFormsEndAtOnce) {
  for (const char *line : {"bogus", "parentpid=0,wndclass=TavrixBrellian,end", "parentpid=12,wndclass=,end",
                           "parentpid=12,wndclass=TavrixBrellian,end2"}) {
    const pid_t pid = launch({line});
    const int status = waitExit(pid, 30s);
    forget(pid);
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << line;
  }
  // Two words: the line is "parentpid=...,end extra", which is not the form.
  const pid_t pid = launch({watchdogArgument(getpid()), "extra"});
  const int status = waitExit(pid, 30s);
  forget(pid);
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // None of these starts got as far as writing the log.
  EXPECT_FALSE(fs::exists(dir_ / "debug.log"));
}

// ---- Under a private X server ----------------------------------------------------------------

bool onPath(const char *program) {
  const char *path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  // An empty entry in PATH leaves the bare program name, which access() looks up in the current
  // directory.
  for (std::string d; std::getline(dirs, d, ':');)
    if (access((fs::path(d) / program).c_str(), X_OK) == 0) return true;
  return false;
}

// Runs a program without a shell (for at most 30 s); true when it exits with 0, with its
// standard output in *output.
bool run(std::vector<std::string> args, const std::string &display, std::string *output = nullptr) {
  // The timeout program ends a command that hangs and then exits with a status other than 0, so
  // the caller sees an ordinary failure.
  args.insert(args.begin(), {"timeout", "30"});
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    setenv("DISPLAY", display.c_str(), 1);
    std::vector<char *> argv;
    for (auto a : args) argv.push_back(strdup(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // While the parent holds a write end of its own, the loop below would never see the end of the
  // output.
  close(out[1]);
  std::string text;
  char buffer[256];
  // The output is read to its end before the wait. The other way round, a program that fills the
  // pipe would block and never exit.
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Handed over even when the program failed, so a caller has to look at the result before using
  // the text.
  if (output) *output = text;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class XServer {
 public:
  XServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      const std::string fd = std::to_string(fds[1]);
      // With -displayfd the server picks a free display number and writes it to the pipe, with a
      // line end, once it can take clients. Reading that line is therefore also the wait for its
      // start.
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x900x24", "-nolisten", "tcp",
             static_cast<char *>(nullptr));
      _exit(127);
    }
    // With this end closed, a server that could not be started gives end of file and not an
    // endless read. The display name then stays empty, which the tests check for.
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  // The server is a local of the test body and so ends before TearDown. A shell that ends with its
  // display stays a zombie until it is reaped there, so its pid is still its own when the signals
  // are sent.
  ~XServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      if (waitExit(pid_, 10s) == -1) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
  }
  const std::string &display() const { return display_; }

 private:
  // Stays at -1 when the pipe or the fork fails, and the destructor then signals nothing.
  pid_t pid_ = -1;
  std::string display_;
};

TEST_F(ShellProcess, KeysMouseAndHotKeysUnderAnXServer) {
  if (!onPath("Xvfb") || !onPath("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  XServer x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  ini("system.window.daemon = no\n");
  startInstance({"DISPLAY=" + x.display(), "SDL_VIDEODRIVER=", "SHELL_HOST_SHOW=1"});
  EXPECT_TRUE(waitForLog("no remote control library: keyboard input only")) << log();
  std::string window;
  // The search fails as long as there is no such window, so it is repeated. It may print several
  // ids, one to a line, and the first is taken.
  ASSERT_TRUE(waitFor([&] { return run({"xdotool", "search", "--name", WBX_SHELL_TITLE}, x.display(), &window); }));
  window = window.substr(0, window.find('\n'));
  // xdotool sends the keys below to the window that has the focus, so the focus has to be there
  // before the first of them.
  ASSERT_TRUE(run({"xdotool", "windowfocus", "--sync", window}, x.display()));

  // Keys: Shift+A with its modifier bit; Shift alone reports nothing.
  run({"xdotool", "key", "--delay", "50", "shift+a", "Return"}, x.display());
  // Return is the last key sent. Once its release is in the log the earlier keys have been
  // reported, and the counts that follow are final, those of 0 included.
  EXPECT_TRUE(waitForLog("[HOST] input 3 1 0xd 0x0")) << log();
  EXPECT_EQ(1u, countInLog("[HOST] input 3 0 0x41 0x10000000")) << log();
  EXPECT_EQ(1u, countInLog("[HOST] input 3 1 0x41 ")) << log();  // xdotool may let Shift go first
  EXPECT_EQ(0u, countInLog("[HOST] input 3 0 0x10 ")) << log();
  EXPECT_EQ(0u, countInLog("[HOST] input 3 1 0x10 ")) << log();

  // The mouse: a left click, taken by the middleware as a mouse click, is not reported again
  // as a touch (the up and a touch up would be reported in one go).
  run({"xdotool", "mousemove", "--window", window, "40", "30", "click", "1"}, x.display());
  EXPECT_TRUE(waitForLog("[HOST] input 4 18 ")) << log();
  EXPECT_EQ(1u, countInLog("[HOST] input 4 17 ")) << log();
  EXPECT_EQ(0u, countInLog("[HOST] input 13 ")) << log();

  // Hot keys: Shift+Esc stops and Ctrl+Alt+S starts the middleware.
  run({"xdotool", "key", "shift+Escape"}, x.display());
  EXPECT_TRUE(waitForLog("[HOST] middleware stopped")) << log();
  run({"xdotool", "key", "ctrl+alt+s"}, x.display());
  // The start of the instance wrote this line once already, so the hot key's restart is the
  // second.
  EXPECT_TRUE(waitFor([&] { return countInLog("[HOST] middleware running") == 2; })) << log();
}

// In a UTF-8 locale the window's plain title is still its WM_NAME as text: clients that read
// WM_NAME as a string (XFetchName) find the window by it.
TEST_F(ShellProcess, TheWindowsTitleIsPlainTextInAUtf8Locale) {
  if (!onPath("Xvfb") || !onPath("xdotool") || !onPath("xprop")) GTEST_SKIP() << "Xvfb, xdotool or xprop is not installed";
  XServer x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  ini("system.window.daemon = no\n");
  startInstance({"DISPLAY=" + x.display(), "SDL_VIDEODRIVER=", "LC_ALL=C.UTF-8", "SHELL_HOST_LOCALE=1"});
  std::string window;
  ASSERT_TRUE(waitFor([&] { return run({"xdotool", "search", "--name", WBX_SHELL_TITLE}, x.display(), &window); }));
  window = window.substr(0, window.find('\n'));
  std::string names;
  ASSERT_TRUE(run({"xprop", "-id", window, "WM_NAME", "_NET_WM_NAME"}, x.display(), &names));
  // The type in brackets is part of the text: it tells this line from that of _NET_WM_NAME, whose
  // name ends in the same letters.
  EXPECT_NE(names.find("WM_NAME(STRING) = \"" WBX_SHELL_TITLE "\""), std::string::npos) << names;
  EXPECT_NE(names.find("_NET_WM_NAME(UTF8_STRING) = \"" WBX_SHELL_TITLE "\""), std::string::npos) << names;
}

// The X window of this name, shown or not; empty when there is none.
std::string windowNamed(const std::string &name, const std::string &display, bool onlyVisible) {
  std::string ids;
  std::vector<std::string> args{"xdotool", "search"};
  if (onlyVisible) args.push_back("--onlyvisible");
  // xdotool takes the name as a pattern, which could match part of another title. So every window
  // with a title is listed and the exact comparison is made below.
  args.insert(args.end(), {"--name", "."});
  if (!run(args, display, &ids)) return {};
  std::stringstream lines(ids);
  for (std::string id; std::getline(lines, id);) {
    std::string title;
    // getwindowname ends its output with a line end. A window that has gone since the search makes
    // the call fail and is passed over.
    if (run({"xdotool", "getwindowname", id}, display, &title) && title == name + "\n") return id;
  }
  return {};
}

TEST_F(ShellProcess, TheRemoteBesideTheExecutableSendsRemoteKeysUnderAnXServer) {
  if (!onPath("Xvfb") || !onPath("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  XServer x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  ini("system.window.daemon = no\n");
  // Has to be in place before the start, as it is looked for beside the executable.
  fs::copy_file(REMOTE_LIBRARY, dir_ / "libRemoteControl.so");
  startInstance({"DISPLAY=" + x.display(), "SDL_VIDEODRIVER=", "SHELL_HOST_SHOW=1"});
  EXPECT_TRUE(waitForLog("remote control loaded (rcVersion 1)")) << log();
  std::string tv;
  ASSERT_TRUE(waitFor([&] { return run({"xdotool", "search", "--name", WBX_SHELL_TITLE}, x.display(), &tv); }));
  tv = tv.substr(0, tv.find('\n'));
  ASSERT_TRUE(run({"xdotool", "windowfocus", "--sync", tv}, x.display()));

  // Shift+F1 shows the remote; clicks on its buttons arrive as remote keys.
  run({"xdotool", "key", "shift+F1"}, x.display());
  std::string remote;
  ASSERT_TRUE(waitFor([&] { return !(remote = windowNamed("遥控器", x.display(), true)).empty(); })) << log();
  // Loaded into the test process as well, only to ask where the buttons are; the shell works with
  // its own copy.
  void *library = dlopen(REMOTE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, library);
  const auto info = reinterpret_cast<int (*)(int, int *, int *, int *, int *, int *)>(dlsym(library, "rcButtonInfo"));
  ASSERT_NE(nullptr, info);
  char expected[64];
  for (int index : {3, 19}) {  // "1" and "OK"
    int bx, by, bw, bh, key;
    ASSERT_EQ(1, info(index, &bx, &by, &bw, &bh, &key));
    // Clicks the middle of the button: one at 10,20 that is 40 wide and 30 high is hit at 30,35.
    run({"xdotool", "mousemove", "--window", remote, std::to_string(bx + bw / 2), std::to_string(by + bh / 2), "click", "1"},
        x.display());
    // Press and release are searched for as one text, so they have to be adjacent lines in this
    // order.
    std::snprintf(expected, sizeof expected, "[HOST] input 0 0 0x%x 0x0\n[HOST] input 0 1 0x%x 0x0\n", key, key);
    EXPECT_TRUE(waitForLog(expected)) << log();
  }
  dlclose(library);

  // Shift+F1 again hides it.
  ASSERT_TRUE(run({"xdotool", "windowfocus", "--sync", tv}, x.display()));
  run({"xdotool", "key", "shift+F1"}, x.display());
  EXPECT_TRUE(waitFor([&] { return windowNamed("遥控器", x.display(), true).empty(); }));
  // Searched again with hidden windows included, which tells a window that was hidden from one
  // that was destroyed.
  EXPECT_FALSE(windowNamed("遥控器", x.display(), false).empty()) << "hidden, not destroyed";
}

}  // namespace
