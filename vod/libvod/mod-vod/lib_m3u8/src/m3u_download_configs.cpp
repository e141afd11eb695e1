// The two configurations of the local player's HTTP access that fetch HLS: the lists' and the
// segments', each with its own instance numbers.
#include "m3u_http_mgr.h"
#include "m3u_list_download.h"

namespace {

constexpr const char *const kListMarks[] = {".m3u8", ".m3u", nullptr};
constexpr const char *const kSegmentMarks[] = {".ts", nullptr};

LocalHttpInstancePool g_pools[2] = {{M3U_LIST_DOWNLOAD_INSTANCES, 0, {}}, {M3U_HTTP_MGR_INSTANCES, 0, {}}};

constexpr uint32_t kRing = 2621440, kWork = 65536;
constexpr uint32_t kShortRequest = LOCAL_HTTP_REQUEST_SHORT | LOCAL_HTTP_REQUEST_HOST_PORT_GIVEN;

const LocalHttpConfig kDownloads[2] = {
    // The lists: only the failure reaches the player, which waits for a whole list; nothing
    // is fetched before the player has set its handle and callback.
    {"[M3U][LIST][DOWNLOAD]", "tLIST%d", "dLIST%d", "mLIST%d", 15, 0x8000, 12, 0x8000, &g_pools[0], kRing, kWork,
     131072, "vlc/1.1.4 LibVLC/1.1.4", "\r\nIcy-MetaData: 1", LOCAL_HTTP_CALLBACK_PLAIN, LOCAL_HTTP_COMPLETE_QUIET,
     kShortRequest | LOCAL_HTTP_REQUEST_NO_RANGE, kListMarks, M3U_DOWNLOAD_IDLE_MS, 0, 1, M3U_DOWNLOAD_HEADER_WAIT_MS, 0},
    // The segments: every event with its value; one host's address kept from segment to
    // segment; a Range only to go on inside a segment, as after a connection that closed
    // part-way.
    {"[M3U][SLICE][DOWNLOAD]", "tSLICE%d", "dSLICE%d", "mSLICE%d", 15, 0x4000, 12, 0x8000, &g_pools[1], kRing, kWork,
     65536, "vlc/1.1.10", "\r\nIcy-MetaData: 1", LOCAL_HTTP_CALLBACK_VALUES, LOCAL_HTTP_COMPLETE_TIMED,
     kShortRequest | LOCAL_HTTP_REQUEST_ACCEPT | LOCAL_HTTP_REQUEST_RANGE_ABOVE_0, kSegmentMarks, M3U_DOWNLOAD_IDLE_MS,
     1, 0, M3U_DOWNLOAD_HEADER_WAIT_MS, 1},
};

}  // namespace

extern "C" {

const LocalHttpConfig *m3u_list_download_config(void) { return &kDownloads[0]; }
const LocalHttpConfig *m3u_http_mgr_config(void) { return &kDownloads[1]; }

}  // extern "C"
