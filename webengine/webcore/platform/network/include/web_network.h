// The engine's network settings as the box configures them: the "cookie" file (binary,
// host records of UTF-16LE strings), the proxy, the TLS-errors policy and "cookie-curl".
#ifndef WEB_NETWORK_H
#define WEB_NETWORK_H

#include <string>
#include <vector>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace webnet {

struct StoredCookie {
  std::string name, value, domain, path;  // UTF-8
  double expires = 0;                     // seconds since 1970
  bool httpOnly = false;
  bool secure = false;
  bool session = false;
};

struct HostCookies {
  std::string host;
  std::vector<StoredCookie> cookies;
};

// Strings of the file are at most this many bytes; longer ones are refused.
constexpr int kMaxStringBytes = 2048;

// Reads the file's bytes: records up to the first empty host key. A record holding a
// refused string (odd or over-long length) is dropped; a length or count beyond the bytes
// left ends the reading, dropping that record.
std::vector<HostCookies> decodeCookieFile(const std::string &bytes);
std::string encodeCookieFile(const std::vector<HostCookies> &hosts);

// Box paths. Reading a missing file gives no records. Writing goes to a temporary file
// renamed over the old one. False on failure.
bool readCookieFile(const char *path, std::vector<HostCookies> &out);
bool writeCookieFile(const char *path, const std::vector<HostCookies> &hosts);

// The proxy URI for a type name, server, port text and credentials (percent-escaped);
// empty when there is no server or the port is 0.
std::string proxyUri(const char *type, const char *server, const char *port, const char *user,
                     const char *password);
// localhost, 127.0.0.1 and the names listed (commas, semicolons or blanks).
std::vector<std::string> proxyIgnoreHosts(const char *exclusive);
// "http://host:port" -> the URI to use; false for any other text.
bool parseProxyInfo(const char *text, std::string &uri);
// The URI without its user information, for log lines.
std::string redactUri(const std::string &uri);

// Engine side, on the engine thread.
// Applies TLS policy, proxy and "cookie-curl" to the context's data manager and loads the
// "cookie" file into the jar, returning once every cookie is added.
void configureContext(WebKitWebContext *context);
// Writes the jar to the "cookie" file. With wait, returns only when the file is written.
void saveCookies(bool wait);
// Run-time proxy ("proxy-info"): 0, or -1 for a text that is not "http://host:port".
int setProxyInfo(const char *text);
// True when a proxy is set and the URL's host does not go direct.
bool proxyUsedFor(const char *url);
// Drops the context (at engine shutdown).
void releaseContext();

// HTTP authentication of a view: 401 and 407 challenges ask the user in the "webPrompt" page
// widget of the "browserapp" table (title "Input", text slots 0 and 1 labelled "User:" and
// "PassWord:"), without blocking; hiding the widget answers with its result slot and texts.
// Answers are kept per address (memory only); a first proxy challenge takes "proxy-user" and
// "proxy-passwd".
void connectAuthentication(WebKitWebView *web);
// Called before the widget is shown (the box starts the dialog views' pages there).
void setPromptStarter(void (*start)());
// Settles every open challenge without credentials and forgets the kept answers.
void forgetCredentials();

}  // namespace webnet

#endif
