// The host table and the library's log (see host.h).
#include "host.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace avp {

namespace {
// Held only while the pointer is copied or replaced. A replaced table lives on until the last
// HostPtr to it is gone.
std::mutex g_hostLock;
HostPtr g_host;
} // namespace

void Host_set(const AvHost* host)
{
    HostPtr copy;
    if (host) {
        // The caller's table may be older (shorter) than ours: entries it lacks stay null.
        auto table = std::make_shared<AvHost>();
        std::memset(table.get(), 0, sizeof(AvHost));
        std::memcpy(table.get(), host, std::min<size_t>(host->size, sizeof(AvHost)));
        table->size = sizeof(AvHost);
        copy = std::move(table);
    }
    std::lock_guard<std::mutex> lock(g_hostLock);
    g_host = std::move(copy);
}

HostPtr Host_get()
{
    std::lock_guard<std::mutex> lock(g_hostLock);
    return g_host;
}

void Host_log(const char* format, ...)
{
    // The reference keeps the table alive during the callback, which runs without g_hostLock held.
    const HostPtr host = Host_get();
    if (!host || !host->log)
        return;
    char line[512] = "avplayer: ";
    const size_t prefix = std::strlen(line);
    va_list args;
    va_start(args, format);
    // Longer lines are cut: the 10-character prefix leaves 502 bytes, so 501 characters and the
    // terminator.
    std::vsnprintf(line + prefix, sizeof line - prefix, format, args);
    va_end(args);
    host->log(host->ctx, line);
}

void DropLog::note(Drop reason)
{
    ++pending_[size_t(reason)];
    ++total_;
    const auto now = std::chrono::steady_clock::now();
    // The first drop is logged at once. Later ones within a second are only counted, and appear
    // when a further drop comes after that second; no timer flushes them.
    if (logged_ && now - last_ < std::chrono::seconds(1))
        return;
    std::string counts;
    for (size_t i = 0; i < pending_.size(); ++i) {
        if (!pending_[i])
            continue;
        if (!counts.empty())
            counts += ", ";
        counts += std::to_string(pending_[i]) + " " + dropName(Drop(i));
        pending_[i] = 0;
    }
    Host_log("%s decoder: dropped %s (%llu in all)", decoder_, counts.c_str(),
             static_cast<unsigned long long>(total_));
    last_ = now;
    logged_ = true;
}

} // namespace avp
