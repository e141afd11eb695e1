// libFuzzer target over the index-list parser: the input is split at its first NUL byte into
// two list texts parsed one after the other into one playlist (a first list and its refresh),
// followed by every query the player makes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "bmedia_fuzz_stubs.h"
#include "m3u_list_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);
  const size_t cut = input.find('\0');
  const std::string first = input.substr(0, cut);
  const std::string second = cut == std::string::npos ? std::string() : input.substr(cut + 1);
  M3uPlaylist playlist{};
  char url[M3U_URL_SIZE];
  for (const std::string *text : {&first, &second}) {
    m3u_list_parser_init(&playlist);
    m3u_list_parser_parse(&playlist, text->data(), static_cast<int>(text->size()), "http://host:8080/a/b/list.m3u8?x=1");
    std::memset(url, 0, sizeof url);
    m3u_list_parser_get_url(&playlist, 0, url);
    m3u_list_parser_get_url(&playlist, playlist.segment_count - 1, url);
    const char *found = nullptr;
    int index = 0, start = 0, bandwidth = 0;
    m3u_list_parser_seek(&playlist, 7, &found, &index, &start);
    m3u_list_parser_default_url(&playlist, url, &bandwidth);
    m3u_list_parser_url_for_bandwidth(&playlist, url, 128000);
    m3u_list_parser_is_disc_start(&playlist, 2);
    m3u_list_parser_disc_start_time(&playlist, 5000);
    m3u_list_parser_dump(&playlist);
  }
  m3u_list_parser_clear_queue(&playlist);
  m3u_list_parser_free(&playlist);
  return 0;
}
