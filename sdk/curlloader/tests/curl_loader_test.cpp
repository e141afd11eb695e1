// libcurl on first use: a transfer through the loaded library, and a library that cannot be
// loaded (each in a fresh process, as the first load decides for the process).
#include "curl_loader.h"
#include "tavrix_porting.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

size_t keep(char *data, size_t size, size_t count, void *out) {
    static_cast<std::string *>(out)->append(data, size * count);
    return size * count;
}

FILE *g_log = nullptr;

void logLine(const char *format, va_list args) {
    std::vfprintf(g_log, format, args);
    std::fflush(g_log);
}

// The debug output of the child (the SDK's print path) goes to `path`.
void captureLog(const std::string &path) {
    g_log = std::fopen(path.c_str(), "w");
    if (!g_log) _exit(90);
    TAVRIX_PORTING_SET(debug_vprintf, logLine);
}

std::string readText(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CurlLoader, ATransferGoesThroughTheLibraryLoadedByTheFirstCall) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char dir[] = "/tmp/curlloader-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/page.txt";
    { std::ofstream(file) << "0123456789"; }
    EXPECT_EXIT(
        {
            if (CurlLoader_isLoaded()) _exit(1);
            CURLU *url = curl_url();  // the first call loads the library
            if (!url || !CurlLoader_isLoaded()) _exit(2);
            if (curl_url_set(url, CURLUPART_URL, ("file://" + file).c_str(), 0) != CURLUE_OK) _exit(3);
            char *text = nullptr;
            if (curl_url_get(url, CURLUPART_PATH, &text, 0) != CURLUE_OK || file != text) _exit(4);
            curl_free(text);
            curl_url_cleanup(url);
            CURL *easy = curl_easy_init();
            std::string body;
            curl_slist *headers = curl_slist_append(nullptr, "X-Test: 1");
            // One option of each argument type: a string, a long, a function, a pointer, an offset.
            if (curl_easy_setopt(easy, CURLOPT_URL, ("file://" + file).c_str()) != CURLE_OK ||
                curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) != CURLE_OK ||
                curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep) != CURLE_OK ||
                curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body) != CURLE_OK ||
                curl_easy_setopt(easy, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(5)) != CURLE_OK ||
                curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers) != CURLE_OK)
                _exit(5);
            if (curl_easy_perform(easy) != CURLE_OK || body != "56789") _exit(6);
            curl_off_t size = 0;
            if (curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &size) != CURLE_OK || size != 5) _exit(7);
            curl_slist_free_all(headers);
            curl_easy_cleanup(easy);
            CURLSH *share = curl_share_init();
            if (curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK) _exit(8);
            if (curl_share_setopt(share, CURLSHOPT_USERDATA, &body) != CURLSHE_OK) _exit(9);
            if (curl_share_cleanup(share) != CURLSHE_OK) _exit(10);
            _exit(CurlLoader_load() == 1 ? 0 : 11);
        },
        ::testing::ExitedWithCode(0), "");
    std::remove(file.c_str());
    rmdir(dir);
}

// A library that is absent or is not libcurl: a clear line, then every call fails as libcurl
// fails a call it cannot start, and releasing calls do nothing; never a crash.
TEST(CurlLoader, ALibraryThatCannotBeLoadedFailsEveryCallAndSaysWhy) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *library;
        std::string logged;
    };
    const Case cases[] = {
        {"libcurl-absent.so.4", "[CURL] cannot load libcurl-absent.so.4: network transfers are off\n"},
        {"libz.so.1", "[CURL] libz.so.1 has no curl_global_init: network transfers are off\n"},
    };
    for (const Case &c : cases) {
        // The death test runs in a fresh start of this program, which finds the file by its name
        // in the working folder.
        const std::string log = std::string("curl_loader_") + c.library + ".log";
        std::remove(log.c_str());
        EXPECT_EXIT(
            {
                captureLog(log);
                if (CurlLoader_loadLibrary(c.library) != 0 || CurlLoader_load() != 0) _exit(1);
                if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_FAILED_INIT) _exit(2);
                if (curl_easy_init() || curl_multi_init() || curl_share_init() || curl_url()) _exit(3);
                if (curl_slist_append(nullptr, "a") != nullptr) _exit(4);
                if (curl_easy_setopt(nullptr, CURLOPT_URL, "file:///") != CURLE_FAILED_INIT) _exit(5);
                if (curl_multi_perform(nullptr, nullptr) != CURLM_BAD_HANDLE) _exit(6);
                curl_easy_cleanup(nullptr);
                curl_slist_free_all(nullptr);
                curl_url_cleanup(nullptr);
                curl_free(nullptr);
                curl_global_cleanup();
                _exit(CurlLoader_isLoaded() ? 7 : 0);
            },
            ::testing::ExitedWithCode(0), "")
            << c.library;
        // The module loader's own line (with the host loader's reason) comes first.
        const std::string text = readText(log);
        EXPECT_NE(text.find("[ktx][exec]"), std::string::npos) << text;
        EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        std::remove(log.c_str());
    }
}

}  // namespace
