// The pages' console: a script at the start of every frame hands each console call (and each
// uncaught error) with its caller's URL and line to the box's "boxConsole" message handler,
// which writes one line a message to the stream config.ini's "page-console" names. The engine
// gives the embedder no console messages of its own; the frame's script does the counting
// first, so that a page that floods its console costs the box little.
#include "page_console.h"

#include "sdk_ini.h"
#include "view_internal.h"

#include <strings.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace webview {

namespace {

// Runs in the page's own world before its scripts. It cuts long texts and drops what passes
// 1000 messages a second of the frame (the count goes with the next message it sends).
constexpr char kConsoleScript[] = R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.boxConsole;
  if (!handler || typeof console !== 'object') return;
  var post = handler.postMessage.bind(handler);
  var frame = window === window.top ? 'top' : 'frame';
  var LIMIT = 4096, PER_SECOND = 1000, second = 0, count = 0, dropped = 0;
  function text(args) {
    var parts = [], total = 0;
    for (var i = 0; i < args.length; i++) {
      var a = args[i], p;
      try {
        p = typeof a === 'string' ? a
            : a && typeof a === 'object' && !(a instanceof Error) ? JSON.stringify(a) : String(a);
      } catch (e) { p = Object.prototype.toString.call(a); }
      p = String(p);
      total += p.length + (i ? 1 : 0);
      parts.push(p.length > LIMIT ? p.slice(0, LIMIT) : p);
    }
    var t = parts.join(' ');
    return total > LIMIT ? t.slice(0, LIMIT) + ' ... (cut, ' + total + ' characters)' : t;
  }
  function send(level, message, url, line) {
    var now = Math.floor(Date.now() / 1000);
    if (now !== second) { second = now; count = 0; }
    if (++count > PER_SECOND) { dropped++; return; }
    try {
      post({level: level, frame: frame, url: String(url || location.href), line: Number(line) || 0,
            text: message, dropped: dropped});
      dropped = 0;
    } catch (e) {}
  }
  // The first place of the stack outside this script (whose own frames have no address).
  function caller() {
    var stack = String(new Error().stack || '').split('\n');
    for (var i = 1; i < stack.length; i++) {
      var m = /@(.+):(\d+):\d+$/.exec(stack[i]);
      if (m && m[1].indexOf('user-script:') !== 0) return [m[1], m[2]];
    }
    // The engine leaves a frame's global code out of some stacks: the script being run
    // still names the address (its line is then unknown, 0).
    var script = document.currentScript;
    return [script && script.src ? script.src : location.href, 0];
  }
  ['log', 'info', 'warn', 'error', 'debug'].forEach(function (level) {
    var original = console[level];
    console[level] = function () {
      var at = caller();
      send(level, text(arguments), at[0], at[1]);
      if (typeof original === 'function') return original.apply(console, arguments);
    };
  });
  window.addEventListener('error', function (e) {
    send('error', 'uncaught ' + String(e.message), e.filename, e.lineno);
  });
  window.addEventListener('unhandledrejection', function (e) {
    send('error', 'unhandled rejection ' + text([e.reason]), location.href, 0);
  });
})();)JS";

// The frame's words are its own: a line break in any of them would forge a line.
std::string oneLine(const std::string &s) {
  std::string out = s;
  for (char &c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out;
}

std::string property(JSCValue *object, const char *name) {
  JSCValue *v = jsc_value_object_get_property(object, name);
  std::string out;
  if (v && !jsc_value_is_undefined(v) && !jsc_value_is_null(v)) {
    char *s = jsc_value_to_string(v);
    if (s) out = s;
    g_free(s);
  }
  if (v) g_object_unref(v);
  return out;
}

PageConsoleSink *g_sink = nullptr;

void messageReceived(WebKitUserContentManager *, WebKitJavascriptResult *result, gpointer) {
  JSCValue *value = webkit_javascript_result_get_js_value(result);
  if (!g_sink || !value || !jsc_value_is_object(value)) return;
  const auto second = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  const std::string dropped = property(value, "dropped");
  if (!dropped.empty() && dropped != "0") {
    const std::string frame = property(value, "frame");
    g_sink->write("info", frame, property(value, "url"), 0, "(" + dropped + " messages of this frame dropped)", second);
  }
  g_sink->write(property(value, "level"), property(value, "frame"), property(value, "url"),
                std::strtol(property(value, "line").c_str(), nullptr, 10), property(value, "text"), second);
}

}  // namespace

void PageConsoleSink::write(const std::string &level, const std::string &frame, const std::string &url, long line,
                            const std::string &text, int64_t second) {
  if (second != second_) {
    flushDropped();
    second_ = second;
    inSecond_ = 0;
  }
  if (++inSecond_ > kPerSecond) {
    ++dropped_;
    return;
  }
  std::string body = oneLine(text);
  if (body.size() > kTextLimit) {
    const size_t full = body.size();
    body.resize(kTextLimit);
    body += " ... (cut, " + std::to_string(full) + " bytes)";
  }
  std::fprintf(out_, "[%s] %s %s:%ld %s\n", oneLine(level).c_str(), oneLine(frame).c_str(), oneLine(url).c_str(), line,
               body.c_str());
  std::fflush(out_);
}

void PageConsoleSink::flushDropped() {
  if (!dropped_) return;
  std::fprintf(out_, "[info] box - (%llu console messages dropped: more than %u in one second)\n",
               static_cast<unsigned long long>(dropped_), kPerSecond);
  std::fflush(out_);
  dropped_ = 0;
}

void installPageConsole(WebKitUserContentManager *manager) {
  static bool done = false;
  if (done || !manager) return;
  done = true;
  const char *where = sdk_ini_getString("page-console");
  if (!where || !*where) return;
  FILE *out = nullptr;
  if (strcasecmp(where, "stdout") == 0) {
    out = stdout;
  } else if (strcasecmp(where, "file") == 0) {
    // In the box's folder (its working directory), made anew at every start like debug.log.
    out = std::fopen("console.log", "w");
    if (!out) {
      WEBCLIENT_LOG(1, "[WebClient] page-console: console.log cannot be written: %s\n", std::strerror(errno));
      return;
    }
  } else {
    WEBCLIENT_LOG(1, "[WebClient] page-console = %s is neither file nor stdout: the page console is off\n", where);
    return;
  }
  g_sink = new PageConsoleSink(out);  // lives as long as the process
  g_signal_connect(manager, "script-message-received::boxConsole", G_CALLBACK(messageReceived), nullptr);
  webkit_user_content_manager_register_script_message_handler(manager, "boxConsole");
  WebKitUserScript *s = webkit_user_script_new(kConsoleScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, s);
  webkit_user_script_unref(s);
}

}  // namespace webview
