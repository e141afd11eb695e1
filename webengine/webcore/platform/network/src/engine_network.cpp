// The network settings applied to the engine's data manager, and the box's cookie file
// kept in step with the engine's cookie jar.
#include "web_network.h"

#include "mc_file.h"
#include "sdk_ini.h"
#include "sdk_print.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <ctime>
#include <map>
#include <memory>
#include <utility>

namespace webnet {
namespace {

// A load or save that has not come back by then is given up (the network process is gone).
constexpr gint64 kWaitUs = 10 * G_USEC_PER_SEC;

// A cookie as the limits know it: equal when name, domain and path are.
struct CookieKey {
  std::string name, domain, path;
  bool operator==(const CookieKey &o) const { return name == o.name && domain == o.domain && path == o.path; }
};

struct State {
  WebKitWebContext *context = nullptr;
  int pendingAdds = 0;
  int savesInFlight = 0;
  // The order in which hosts and their cookies came into the jar, which the engine does not
  // keep: the limits remove the last cookie of a full host and the oldest host.
  std::vector<std::pair<std::string, std::vector<CookieKey>>> order;
  bool limitsRunning = false;
  bool limitsAgain = false;
  // The proxy in use (empty: none) and the hosts that go direct.
  std::string proxy;
  std::vector<std::string> direct;
};

State g_state;

WebKitWebsiteDataManager *dataManager() {
  return g_state.context ? webkit_web_context_get_website_data_manager(g_state.context) : nullptr;
}

WebKitCookieManager *cookieManager() {
  WebKitWebsiteDataManager *manager = dataManager();
  return manager ? webkit_website_data_manager_get_cookie_manager(manager) : nullptr;
}

// Iterates the default GLib context until done() holds or the wait runs out.
template <typename Done>
void iterateUntil(Done done) {
  const gint64 until = g_get_monotonic_time() + kWaitUs;
  while (!done() && g_get_monotonic_time() < until)
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
}

void applyProxy(const std::string &uri, const std::vector<std::string> &ignore) {
  WebKitWebsiteDataManager *manager = dataManager();
  if (!manager) return;
  g_state.proxy = uri;
  g_state.direct = ignore;
  if (uri.empty()) {
    webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
    return;
  }
  std::vector<const char *> hosts;
  for (const std::string &h : ignore) hosts.push_back(h.c_str());
  hosts.push_back(nullptr);
  WebKitNetworkProxySettings *settings = webkit_network_proxy_settings_new(uri.c_str(), hosts.data());
  webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  webkit_network_proxy_settings_free(settings);
  SDK_LOG("debug-webcore-level", 7, "[WEB] proxy %s\n", redactUri(uri).c_str());
}

void onCookieAdded(GObject *source, GAsyncResult *result, gpointer) {
  GError *error = nullptr;
  if (!webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error)) {
    SDK_LOG("debug-webcore-level", 3, "[WEB] a stored cookie was not taken: %s\n", error ? error->message : "");
    g_clear_error(&error);
  }
  --g_state.pendingAdds;
}

void loadCookieFile(WebKitCookieManager *cookies) {
  const char *path = sdk_ini_getString("cookie");
  std::vector<HostCookies> hosts;
  if (!path || !readCookieFile(path, hosts)) return;
  const double now = static_cast<double>(std::time(nullptr));
  int count = 0;
  for (const HostCookies &h : hosts) {
    for (const StoredCookie &c : h.cookies) {
      if (c.name.empty() && c.value.empty()) continue;
      if (!c.session && c.expires < now) continue;  // the jar would drop it at once
      const std::string domain = c.domain.empty() ? h.host : c.domain;
      SoupCookie *cookie = soup_cookie_new(c.name.c_str(), c.value.c_str(), domain.c_str(),
                                           c.path.empty() ? "/" : c.path.c_str(), -1);
      if (!c.session) {
        GDateTime *expires = g_date_time_new_from_unix_utc(static_cast<gint64>(std::floor(c.expires)));
        if (expires) {
          soup_cookie_set_expires(cookie, expires);
          g_date_time_unref(expires);
        }
      }
      soup_cookie_set_secure(cookie, c.secure);
      soup_cookie_set_http_only(cookie, c.httpOnly);
      ++g_state.pendingAdds;
      webkit_cookie_manager_add_cookie(cookies, cookie, nullptr, onCookieAdded, nullptr);
      soup_cookie_free(cookie);
      ++count;
    }
  }
  // The file's order is the jar's order for the limits.
  for (const HostCookies &h : hosts) {
    std::vector<CookieKey> keys;
    for (const StoredCookie &c : h.cookies) keys.push_back(CookieKey{c.name, c.domain.empty() ? h.host : c.domain, c.path.empty() ? "/" : c.path});
    g_state.order.emplace_back(h.host, std::move(keys));
  }
  // The first page must see them: wait until every add has come back.
  iterateUntil([] { return g_state.pendingAdds <= 0; });
  SDK_LOG("debug-webcore-level", 7, "[WEB] %d cookies read from %s\n", count, path);
}

std::vector<HostCookies> groupByHost(GList *list) {
  std::vector<HostCookies> hosts;
  std::map<std::string, size_t> index;
  for (GList *l = list; l; l = l->next) {
    auto *cookie = static_cast<SoupCookie *>(l->data);
    StoredCookie c;
    c.name = soup_cookie_get_name(cookie) ? soup_cookie_get_name(cookie) : "";
    c.value = soup_cookie_get_value(cookie) ? soup_cookie_get_value(cookie) : "";
    c.domain = soup_cookie_get_domain(cookie) ? soup_cookie_get_domain(cookie) : "";
    c.path = soup_cookie_get_path(cookie) ? soup_cookie_get_path(cookie) : "/";
    c.secure = soup_cookie_get_secure(cookie);
    c.httpOnly = soup_cookie_get_http_only(cookie);
    GDateTime *expires = soup_cookie_get_expires(cookie);
    c.session = expires == nullptr;
    c.expires = expires ? static_cast<double>(g_date_time_to_unix(expires)) : 0;
    std::string host = c.domain[0] == '.' ? c.domain.substr(1) : c.domain;
    for (char &ch : host) ch = static_cast<char>(g_ascii_tolower(ch));
    if (host.empty()) continue;
    auto found = index.find(host);
    if (found == index.end()) {
      found = index.emplace(host, hosts.size()).first;
      hosts.push_back(HostCookies{host, {}});
    }
    hosts[found->second].cookies.push_back(std::move(c));
  }
  return hosts;
}

void applyLimits();

void onCookiesForLimits(GObject *source, GAsyncResult *result, gpointer) {
  GList *list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
  const std::vector<HostCookies> hosts = groupByHost(list);
  const int perHost = sdk_ini_getInt("cookie-recore-cnt-per-domain");
  const int maxHosts = sdk_ini_getInt("cookie-max-record-cnt");
  // Bring the recorded order up to date: gone cookies and hosts leave it, new ones go last.
  auto &order = g_state.order;
  std::vector<std::pair<std::string, std::vector<CookieKey>>> next;
  std::vector<size_t> oldCount;
  for (auto &[host, keys] : order) {
    const HostCookies *now = nullptr;
    for (const HostCookies &h : hosts)
      if (h.host == host) now = &h;
    if (!now) continue;
    std::vector<CookieKey> kept;
    for (const CookieKey &k : keys)
      for (const StoredCookie &c : now->cookies)
        if (CookieKey{c.name, c.domain, c.path} == k) {
          kept.push_back(k);
          break;
        }
    next.emplace_back(host, std::move(kept));
  }
  for (const HostCookies &h : hosts) {
    size_t at = next.size();
    for (size_t i = 0; i < next.size(); ++i)
      if (next[i].first == h.host) at = i;
    if (at == next.size()) next.emplace_back(h.host, std::vector<CookieKey>{});
    oldCount.resize(next.size(), 0);
    oldCount[at] = next[at].second.size();
    for (const StoredCookie &c : h.cookies) {
      const CookieKey key{c.name, c.domain, c.path};
      bool known = false;
      for (const CookieKey &k : next[at].second) known = known || k == key;
      if (!known) next[at].second.push_back(key);
    }
  }
  oldCount.resize(next.size(), 0);
  // Cookies to delete: the last cookie that was there before the new ones of a full host, and
  // every cookie of the oldest hosts beyond the jar's limit.
  std::vector<CookieKey> drop;
  for (size_t i = 0; i < next.size(); ++i) {
    auto &keys = next[i].second;
    size_t old = oldCount[i];
    while (perHost > 0 && keys.size() > static_cast<size_t>(perHost)) {
      const size_t victim = old > 0 ? old - 1 : keys.size() - 1;
      drop.push_back(keys[victim]);
      keys.erase(keys.begin() + static_cast<long>(victim));
      if (old > 0) --old;
    }
  }
  while (maxHosts > 0 && next.size() > static_cast<size_t>(maxHosts)) {
    for (const CookieKey &k : next.front().second) drop.push_back(k);
    next.erase(next.begin());
  }
  order = std::move(next);
  WebKitCookieManager *cookies = WEBKIT_COOKIE_MANAGER(source);
  for (GList *l = list; l; l = l->next) {
    auto *cookie = static_cast<SoupCookie *>(l->data);
    const CookieKey key{soup_cookie_get_name(cookie) ? soup_cookie_get_name(cookie) : "",
                        soup_cookie_get_domain(cookie) ? soup_cookie_get_domain(cookie) : "",
                        soup_cookie_get_path(cookie) ? soup_cookie_get_path(cookie) : "/"};
    for (const CookieKey &k : drop)
      if (k == key) webkit_cookie_manager_delete_cookie(cookies, cookie, nullptr, nullptr, nullptr);
  }
  g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
  g_state.limitsRunning = false;
  if (std::exchange(g_state.limitsAgain, false)) applyLimits();
}

// Runs on every change of the jar; one look at the jar at a time.
void applyLimits() {
  if (sdk_ini_getInt("cookie-recore-cnt-per-domain") <= 0 && sdk_ini_getInt("cookie-max-record-cnt") <= 0) return;
  WebKitCookieManager *cookies = cookieManager();
  if (!cookies) return;
  if (g_state.limitsRunning) {
    g_state.limitsAgain = true;
    return;
  }
  g_state.limitsRunning = true;
  webkit_cookie_manager_get_all_cookies(cookies, nullptr, onCookiesForLimits, nullptr);
}

struct SaveJob {
  std::string path;
};

void onAllCookies(GObject *source, GAsyncResult *result, gpointer data) {
  std::unique_ptr<SaveJob> job(static_cast<SaveJob *>(data));
  GError *error = nullptr;
  GList *list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
  --g_state.savesInFlight;
  if (error) {
    SDK_LOG("debug-webcore-level", 3, "[WEB] the cookie jar could not be read: %s\n", error->message);
    g_error_free(error);
    return;
  }
  const std::vector<HostCookies> hosts = groupByHost(list);
  g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
  if (!writeCookieFile(job->path.c_str(), hosts))
    SDK_LOG("debug-webcore-level", 3, "[WEB] the cookie file %s could not be written\n", job->path.c_str());
}

}  // namespace

void configureContext(WebKitWebContext *context) {
  g_state.context = context;
  WebKitWebsiteDataManager *manager = dataManager();
  if (!manager) return;
  if (sdk_ini_getBool("webkit-ignore-ssl-errors")) {
    webkit_website_data_manager_set_tls_errors_policy(manager, WEBKIT_TLS_ERRORS_POLICY_IGNORE);
    SDK_LOG("debug-webcore-level", 1,
            "[WEB] warning: webkit-ignore-ssl-errors is set: certificates of HTTPS sites are not checked\n");
  } else {
    webkit_website_data_manager_set_tls_errors_policy(manager, WEBKIT_TLS_ERRORS_POLICY_FAIL);
  }
  // A SOCKS proxy takes its account from the URI. An HTTP proxy's account is given when the
  // proxy asks for it (407, authentication.cpp), which also loads the page again: with the
  // account in the URI the engine would answer by itself and resend the request astray.
  std::string uri = proxyUri(sdk_ini_getString("proxy-type"), sdk_ini_getString("proxy-server-ip"),
                             sdk_ini_getString("proxy-server-port"), sdk_ini_getString("proxy-user"),
                             sdk_ini_getString("proxy-passwd"));
  if (uri.rfind("http://", 0) == 0)
    uri = proxyUri(sdk_ini_getString("proxy-type"), sdk_ini_getString("proxy-server-ip"),
                   sdk_ini_getString("proxy-server-port"), nullptr, nullptr);
  applyProxy(uri, proxyIgnoreHosts(sdk_ini_getString("proxy_exclusive")));
  WebKitCookieManager *cookies = cookieManager();
  if (!cookies) return;
  webkit_cookie_manager_set_accept_policy(cookies, WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS);
  if (const char *curl = sdk_ini_getString("cookie-curl")) {
    char host[4096];
    if (*curl && McFileSys_mapPath(curl, host, sizeof host) == 1)
      webkit_cookie_manager_set_persistent_storage(cookies, host, WEBKIT_COOKIE_PERSISTENT_STORAGE_TEXT);
    else
      SDK_LOG("debug-webcore-level", 3, "[WEB] cookie-curl %s is not a usable path\n", curl);
  }
  loadCookieFile(cookies);
  g_signal_connect(cookies, "changed", G_CALLBACK(+[](WebKitCookieManager *, gpointer) { applyLimits(); }), nullptr);
}

void saveCookies(bool wait) {
  const char *path = sdk_ini_getString("cookie");
  WebKitCookieManager *cookies = cookieManager();
  if (!path || !*path || !cookies) return;
  auto *job = new SaveJob{path};
  ++g_state.savesInFlight;
  webkit_cookie_manager_get_all_cookies(cookies, nullptr, onAllCookies, job);
  if (wait) iterateUntil([] { return g_state.savesInFlight <= 0; });
}

int setProxyInfo(const char *text) {
  std::string uri;
  if (!parseProxyInfo(text, uri)) return -1;
  applyProxy(uri, proxyIgnoreHosts(sdk_ini_getString("proxy_exclusive")));
  return 0;
}

bool proxyUsedFor(const char *url) {
  if (g_state.proxy.empty() || !url) return false;
  GUri *parsed = g_uri_parse(url, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  std::string host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  g_uri_unref(parsed);
  for (char &ch : host) ch = static_cast<char>(g_ascii_tolower(ch));
  if (host.empty()) return false;
  for (const std::string &d : g_state.direct)
    if (g_ascii_strcasecmp(d.c_str(), host.c_str()) == 0) return false;
  return true;
}

void releaseContext() {
  forgetCredentials();
  iterateUntil([] { return g_state.savesInFlight <= 0 && g_state.pendingAdds <= 0; });
  g_state.context = nullptr;
  g_state.proxy.clear();
  g_state.direct.clear();
}

}  // namespace webnet
