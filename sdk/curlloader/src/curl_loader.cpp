// The libcurl functions of the middleware, forwarded to the library mapped on first use.
// Defining them here (hidden, so the box's exported table does not offer them to the library
// itself or to modules loaded at run time) replaces the link against libcurl.
#define CURL_DISABLE_TYPECHECK 1
#include "curl_loader.h"

#include "mc_file.h"
#include "sdk_print.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdarg>
#include <mutex>

#define CURL_LOADER_FUNCTIONS(X)                                                                   \
    X(curl_global_init) X(curl_global_cleanup) X(curl_free) X(curl_slist_append)                   \
    X(curl_slist_free_all) X(curl_easy_init) X(curl_easy_cleanup) X(curl_easy_setopt)              \
    X(curl_easy_getinfo) X(curl_easy_perform) X(curl_easy_pause) X(curl_easy_escape) X(curl_easy_unescape)             \
    X(curl_multi_init) X(curl_multi_cleanup) X(curl_multi_add_handle) X(curl_multi_remove_handle)  \
    X(curl_multi_perform) X(curl_multi_info_read) X(curl_share_init) X(curl_share_cleanup)         \
    X(curl_share_setopt) X(curl_url) X(curl_url_cleanup) X(curl_url_get) X(curl_url_set)

namespace {

struct Table {
#define CURL_LOADER_MEMBER(name) decltype(&::name) name = nullptr;
    CURL_LOADER_FUNCTIONS(CURL_LOADER_MEMBER)
#undef CURL_LOADER_MEMBER
};

Table g_table;
std::atomic<bool> g_loaded{false};
std::once_flag g_once;

bool fill(Table &table, McModule module, const char *library) {
#define CURL_LOADER_RESOLVE(name)                                                                  \
    table.name = reinterpret_cast<decltype(table.name)>(McModule_findSymbol(module, #name));       \
    if (!table.name) {                                                                             \
        sdk_printf("[CURL] %s has no %s: network transfers are off\n", library, #name); \
        return false;                                                                              \
    }
    CURL_LOADER_FUNCTIONS(CURL_LOADER_RESOLVE)
#undef CURL_LOADER_RESOLVE
    return true;
}

void loadOnce(const char *library) {
    McModule module = McModule_load(library);
    if (!module) {
        sdk_printf("[CURL] cannot load %s: network transfers are off\n", library);
        return;
    }
    Table table;
    if (!fill(table, module, library)) {
        McModule_unload(module);
        return;
    }
    // Kept mapped for the life of the process: handles may live until its end.
    g_table = table;
    g_loaded.store(true, std::memory_order_release);
}

// The table for a call that may start the library; null when it cannot be loaded. The first
// load decides, whatever its outcome.
const Table *use(const char *library = CURL_LOADER_LIBRARY) {
    if (!g_loaded.load(std::memory_order_acquire)) std::call_once(g_once, loadOnce, library);
    return g_loaded.load(std::memory_order_acquire) ? &g_table : nullptr;
}

// The table for a releasing call: only what the library handed out is released, so a library
// that was never loaded has nothing to release.
const Table *loaded() { return g_loaded.load(std::memory_order_acquire) ? &g_table : nullptr; }

// A call forwarded to the library (loaded first when needed), or `failed` without it.
template <auto Member, typename R, typename... Args>
R forward(R failed, Args... args) {
    const Table *t = use();
    return t ? (t->*Member)(args...) : failed;
}

// A releasing call forwarded to a loaded library, or `failed` when none is.
template <auto Member, typename R, typename... Args>
R release(R failed, Args... args) {
    const Table *t = loaded();
    return t ? (t->*Member)(args...) : failed;
}

template <auto Member, typename... Args>
void releaseVoid(Args... args) {
    if (const Table *t = loaded()) (t->*Member)(args...);
}

// The one argument after a variadic call's option, read as the type the option gives.
enum class Argument { Int, Long, OffT, Pointer };

// A variadic call forwarded with its one argument (loaded first when needed), or `failed`
// without the library. `args` is read here; the caller ends it.
template <auto Member, typename R, typename Handle, typename Option>
R forwardOne(R failed, Handle handle, Option option, Argument kind, va_list args) {
    const Table *t = use();
    if (!t) return failed;
    switch (kind) {
    case Argument::Int: return (t->*Member)(handle, option, va_arg(args, int));
    case Argument::Long: return (t->*Member)(handle, option, va_arg(args, long));
    case Argument::OffT: return (t->*Member)(handle, option, va_arg(args, curl_off_t));
    case Argument::Pointer: break;
    }
    return (t->*Member)(handle, option, va_arg(args, void *));  // data and function pointers
}

}  // namespace

#define CURL_LOADER_API extern "C" __attribute__((visibility("hidden")))

CURL_LOADER_API int CurlLoader_load(void) { return use() ? 1 : 0; }
CURL_LOADER_API int CurlLoader_loadLibrary(const char *library) { return library && use(library) ? 1 : 0; }
CURL_LOADER_API int CurlLoader_isLoaded(void) { return loaded() ? 1 : 0; }

CURL_LOADER_API CURLcode curl_global_init(long flags) {
    return forward<&Table::curl_global_init>(CURLE_FAILED_INIT, flags);
}
CURL_LOADER_API void curl_global_cleanup(void) { releaseVoid<&Table::curl_global_cleanup>(); }
CURL_LOADER_API void curl_free(void *p) { releaseVoid<&Table::curl_free>(p); }
CURL_LOADER_API struct curl_slist *curl_slist_append(struct curl_slist *list, const char *text) {
    return forward<&Table::curl_slist_append>(static_cast<struct curl_slist *>(nullptr), list, text);
}
CURL_LOADER_API void curl_slist_free_all(struct curl_slist *list) { releaseVoid<&Table::curl_slist_free_all>(list); }
CURL_LOADER_API CURL *curl_easy_init(void) {
    return forward<&Table::curl_easy_init>(static_cast<CURL *>(nullptr));
}
CURL_LOADER_API void curl_easy_cleanup(CURL *handle) { releaseVoid<&Table::curl_easy_cleanup>(handle); }
// The option's number says the type of its one argument (libcurl reads it the same way).
CURL_LOADER_API CURLcode curl_easy_setopt(CURL *handle, CURLoption option, ...) {
    const Argument kind = option < CURLOPTTYPE_OBJECTPOINT ? Argument::Long
                          : option < CURLOPTTYPE_OFF_T     ? Argument::Pointer
                          : option < CURLOPTTYPE_BLOB      ? Argument::OffT
                                                           : Argument::Pointer;
    va_list args;
    va_start(args, option);
    const CURLcode rc = forwardOne<&Table::curl_easy_setopt>(CURLE_FAILED_INIT, handle, option, kind, args);
    va_end(args);
    return rc;
}
// Every information item is written through one pointer.
CURL_LOADER_API CURLcode curl_easy_getinfo(CURL *handle, CURLINFO info, ...) {
    va_list args;
    va_start(args, info);
    const CURLcode rc = forwardOne<&Table::curl_easy_getinfo>(CURLE_FAILED_INIT, handle, info, Argument::Pointer, args);
    va_end(args);
    return rc;
}
CURL_LOADER_API CURLcode curl_easy_perform(CURL *handle) {
    return forward<&Table::curl_easy_perform>(CURLE_FAILED_INIT, handle);
}
CURL_LOADER_API CURLcode curl_easy_pause(CURL *handle, int bitmask) {
    return forward<&Table::curl_easy_pause>(CURLE_FAILED_INIT, handle, bitmask);
}
CURL_LOADER_API char *curl_easy_escape(CURL *handle, const char *text, int length) {
    return forward<&Table::curl_easy_escape>(static_cast<char *>(nullptr), handle, text, length);
}
CURL_LOADER_API char *curl_easy_unescape(CURL *handle, const char *text, int length, int *outlength) {
    return forward<&Table::curl_easy_unescape>(static_cast<char *>(nullptr), handle, text, length, outlength);
}
CURL_LOADER_API CURLM *curl_multi_init(void) {
    return forward<&Table::curl_multi_init>(static_cast<CURLM *>(nullptr));
}
CURL_LOADER_API CURLMcode curl_multi_cleanup(CURLM *multi) {
    return release<&Table::curl_multi_cleanup>(CURLM_BAD_HANDLE, multi);
}
CURL_LOADER_API CURLMcode curl_multi_add_handle(CURLM *multi, CURL *easy) {
    return forward<&Table::curl_multi_add_handle>(CURLM_BAD_HANDLE, multi, easy);
}
CURL_LOADER_API CURLMcode curl_multi_remove_handle(CURLM *multi, CURL *easy) {
    return release<&Table::curl_multi_remove_handle>(CURLM_BAD_HANDLE, multi, easy);
}
CURL_LOADER_API CURLMcode curl_multi_perform(CURLM *multi, int *running) {
    return forward<&Table::curl_multi_perform>(CURLM_BAD_HANDLE, multi, running);
}
CURL_LOADER_API CURLMsg *curl_multi_info_read(CURLM *multi, int *queued) {
    return forward<&Table::curl_multi_info_read>(static_cast<CURLMsg *>(nullptr), multi, queued);
}
CURL_LOADER_API CURLSH *curl_share_init(void) {
    return forward<&Table::curl_share_init>(static_cast<CURLSH *>(nullptr));
}
CURL_LOADER_API CURLSHcode curl_share_cleanup(CURLSH *share) {
    return release<&Table::curl_share_cleanup>(CURLSHE_INVALID, share);
}
// The share options' arguments: an int for what is (un)shared, pointers otherwise.
CURL_LOADER_API CURLSHcode curl_share_setopt(CURLSH *share, CURLSHoption option, ...) {
    const Argument kind =
        option == CURLSHOPT_SHARE || option == CURLSHOPT_UNSHARE ? Argument::Int : Argument::Pointer;
    va_list args;
    va_start(args, option);
    const CURLSHcode rc = forwardOne<&Table::curl_share_setopt>(CURLSHE_INVALID, share, option, kind, args);
    va_end(args);
    return rc;
}
CURL_LOADER_API CURLU *curl_url(void) {
    return forward<&Table::curl_url>(static_cast<CURLU *>(nullptr));
}
CURL_LOADER_API void curl_url_cleanup(CURLU *handle) { releaseVoid<&Table::curl_url_cleanup>(handle); }
CURL_LOADER_API CURLUcode curl_url_get(CURLU *handle, CURLUPart what, char **part, unsigned int flags) {
    return forward<&Table::curl_url_get>(CURLUE_BAD_HANDLE, handle, what, part, flags);
}
CURL_LOADER_API CURLUcode curl_url_set(CURLU *handle, CURLUPart what, const char *part, unsigned int flags) {
    return forward<&Table::curl_url_set>(CURLUE_BAD_HANDLE, handle, what, part, flags);
}
