#include "wbx_windevice.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <strings.h>
#include <unordered_map>

namespace {

constexpr size_t kKeyBuffer = 512;

struct Entry {
    std::string key;
    std::string value;
};

} // namespace

struct WbxInifile {
    std::mutex lock;
    int state = 0;
    std::deque<Entry> order; // file order; references stay valid while entries are added
    std::unordered_map<std::string, Entry*> index;
};

namespace {

WbxInifile g_device;

WbxInifile* resolve(WbxInifile* store)
{
    return store ? store : &g_device;
}

// Formats a key into buf. False when it is empty or does not fit the 512-byte buffer.
bool formatKey(char (&buf)[kKeyBuffer], const char* format, va_list ap)
{
    if (!format)
        return false;
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    return n > 0 && static_cast<size_t>(n) < sizeof buf;
}

void clearLocked(WbxInifile* s)
{
    s->order.clear();
    s->index.clear();
    s->state = WBX_INIFILE_EMPTY;
}

void storeLocked(WbxInifile* s, const std::string& key, const std::string& value, bool replace)
{
    auto it = s->index.find(key);
    if (it != s->index.end()) {
        if (replace)
            it->second->value = value;
        return;
    }
    s->order.push_back(Entry{key, value});
    s->index.emplace(key, &s->order.back());
}

bool isTrim(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

std::string trimmed(const char* begin, const char* end)
{
    while (begin < end && isTrim(*begin))
        ++begin;
    while (end > begin && isTrim(end[-1]))
        --end;
    return std::string(begin, end);
}

const char* lookup(WbxInifile* store, const char* format, va_list ap)
{
    char key[kKeyBuffer];
    if (!formatKey(key, format, ap))
        return nullptr;
    WbxInifile* s = resolve(store);
    std::lock_guard<std::mutex> lock(s->lock);
    if (s->state != WBX_INIFILE_LOADED)
        return nullptr;
    auto it = s->index.find(key);
    return it == s->index.end() ? nullptr : it->second->value.c_str();
}

// A line break in a key or value would end its line in the saved file, and the text after it
// would be read back as further keys; an equals sign in a key would move the split.
bool breaksLine(const std::string& text)
{
    return text.find_first_of("\r\n") != std::string::npos;
}

bool setValue(WbxInifile* store, const char* format, const std::string& value, va_list ap)
{
    char key[kKeyBuffer];
    if (!formatKey(key, format, ap))
        return false;
    const std::string name(key);
    if (breaksLine(name) || breaksLine(value) || name.find('=') != std::string::npos)
        return false;
    WbxInifile* s = resolve(store);
    std::lock_guard<std::mutex> lock(s->lock);
    storeLocked(s, key, value, true);
    return true;
}

} // namespace

extern "C" {

WbxInifile* WbxInifile_create(void)
{
    auto* s = new (std::nothrow) WbxInifile;
    if (s)
        s->state = WBX_INIFILE_EMPTY;
    return s;
}

void WbxInifile_destroy(WbxInifile* store)
{
    if (store && store != &g_device)
        delete store;
}

void WbxInifile_clear(WbxInifile* store)
{
    WbxInifile* s = resolve(store);
    std::lock_guard<std::mutex> lock(s->lock);
    clearLocked(s);
}

int WbxInifile_state(WbxInifile* store)
{
    WbxInifile* s = resolve(store);
    std::lock_guard<std::mutex> lock(s->lock);
    return s->state;
}

bool WbxInifile_load(WbxInifile* store, const char* path)
{
    if (!path)
        return false;
    FILE* fp = std::fopen(path, "rb");
    if (!fp)
        return false;
    std::string image;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, fp)) > 0)
        image.append(chunk, got);
    const bool failed = std::ferror(fp) != 0;
    std::fclose(fp);
    if (failed || image.empty())
        return false;

    WbxInifile* s = resolve(store);
    std::lock_guard<std::mutex> lock(s->lock);
    clearLocked(s);
    size_t pos = 0;
    while (pos < image.size()) {
        size_t eol = image.find('\n', pos);
        if (eol == std::string::npos)
            eol = image.size();
        const char* line = image.data() + pos;
        const char* end = image.data() + eol;
        pos = eol + 1;
        while (line < end && (*line == ' ' || *line == '\t'))
            ++line;
        if (line == end || *line == '#')
            continue;
        const char* eq = static_cast<const char*>(std::memchr(line, '=', end - line));
        if (!eq)
            continue;
        // The first definition of a key wins.
        storeLocked(s, trimmed(line, eq), trimmed(eq + 1, end), false);
    }
    s->state = WBX_INIFILE_LOADED;
    return true;
}

bool WbxInifile_save(WbxInifile* store, const char* path)
{
    if (!path)
        return false;
    FILE* fp = std::fopen(path, "wb");
    if (!fp)
        return false;
    WbxInifile* s = resolve(store);
    bool ok = true;
    {
        std::lock_guard<std::mutex> lock(s->lock);
        for (const Entry& e : s->order)
            ok = ok && std::fprintf(fp, "%s = %s\r\n", e.key.c_str(), e.value.c_str()) >= 0;
        ok = ok && std::fputs("\r\n", fp) >= 0;
    }
    return std::fclose(fp) == 0 && ok;
}

const char* WbxInifile_getString(WbxInifile* store, const char* keyFormat, ...)
{
    va_list ap;
    va_start(ap, keyFormat);
    const char* v = lookup(store, keyFormat, ap);
    va_end(ap);
    return v;
}

int WbxInifile_getInt(WbxInifile* store, const char* keyFormat, ...)
{
    va_list ap;
    va_start(ap, keyFormat);
    const char* v = lookup(store, keyFormat, ap);
    va_end(ap);
    return v ? std::atoi(v) : -1;
}

bool WbxInifile_getBool(WbxInifile* store, const char* keyFormat, ...)
{
    va_list ap;
    va_start(ap, keyFormat);
    const char* v = lookup(store, keyFormat, ap);
    va_end(ap);
    if (!v)
        return false;
    if (!strcasecmp(v, "yes") || !strcasecmp(v, "true") || !strcmp(v, "1"))
        return true;
    if (!strcasecmp(v, "no") || !strcasecmp(v, "false") || !strcmp(v, "0"))
        return false;
    return std::atoi(v) > 0;
}

bool WbxInifile_setString(WbxInifile* store, const char* keyFormat, const char* value, ...)
{
    va_list ap;
    va_start(ap, value);
    bool ok = setValue(store, keyFormat, value ? value : "", ap);
    va_end(ap);
    return ok;
}

bool WbxInifile_setInt(WbxInifile* store, const char* keyFormat, int value, ...)
{
    va_list ap;
    va_start(ap, value);
    bool ok = setValue(store, keyFormat, std::to_string(value), ap);
    va_end(ap);
    return ok;
}

bool WbxInifile_setBool(WbxInifile* store, const char* keyFormat, int value, ...)
{
    va_list ap;
    va_start(ap, value);
    bool ok = setValue(store, keyFormat, (value & 0xFF) ? "true" : "false", ap);
    va_end(ap);
    return ok;
}

void WbxInifile_initDevice(void)
{
    WbxInifile_clear(nullptr);
}

void WbxInifile_finalizeDevice(void)
{
    std::lock_guard<std::mutex> lock(g_device.lock);
    clearLocked(&g_device);
    g_device.state = 0;
}

} // extern "C"
