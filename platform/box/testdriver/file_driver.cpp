// A library the box tests preload into the box: once the file named by BOX_FILE_TRIGGER appears,
// it works with files on drive E the way the pages' file objects do, on the middleware's loop 1:
// copies E:/music to E:/backup as a folder copy, then searches the copy for "mp3" extensions,
// then reads the first line of E:/backup/list.txt through a text stream. The copy's and the
// finder's callbacks come on the device manager's thread and only post to loop 1, as the page
// objects' callbacks post page events. Everything is found by name in the running box.
#include "loop_trigger.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using boxdriver::entry;

using CopyCallback = void (*)(uintptr_t user, int status, int taskId);
using FinderCallback = void (*)(uintptr_t user, int event, int finderId);
struct FindParams {
  char searchText[256];
  int32_t maxDepth, findMode, findScope;
  uintptr_t userData;
  FinderCallback callback;
};
using Post = int (*)(int loopId, int handlerId, int code, uintptr_t p1, uintptr_t p2);
using Print = int (*)(const char *format, ...);
using Copy = int (*)(const char *, const char *, int, int, int, int, int, uintptr_t, CopyCallback);
using CreateFinder = int (*)(const char *);
using DoFind = int (*)(int, FindParams *);
using NextBatch = int (*)(int);
using ObtainReader = void *(*)(int, int, int, void *, void *);
using GiveBack = void (*)(int, int, int, void *);
using ReaderResult = const char *(*)(void *);
using DestroyFinder = void (*)(int);
using StreamOpen = int (*)(const char *, const char *);
using StreamReadLine = int (*)(int, char *, int);
using StreamClose = int (*)(int);

constexpr int kMiddlewareLoop = 1;
constexpr int kStart = 1, kCopied = 2, kFound = 3;
int g_handler = 0;

void post(int code, uintptr_t p1, uintptr_t p2) {
  if (Post p = entry<Post>("McEvent_post")) p(kMiddlewareLoop, g_handler, code, p1, p2);
}

void copied(uintptr_t, int status, int taskId) { post(kCopied, static_cast<uintptr_t>(status), static_cast<uintptr_t>(taskId)); }
void found(uintptr_t, int event, int finderId) {
  if (event == 2) post(kFound, static_cast<uintptr_t>(finderId), 0);
}

// Runs on loop 1.
int onLoop(uintptr_t, int code, uintptr_t p1, uintptr_t p2) {
  auto print = entry<Print>("sdk_printf");
  if (!print) return 0;
  if (code == kStart) {
    auto copy = entry<Copy>("FileManager_copy");
    if (!copy) {
      print("[FILEDRIVER] the copy tasks are not in the box\n");
      return 0;
    }
    print("[FILEDRIVER] copy queued: %d\n", copy("E:/music", "E:/backup", 1, 1, 0, 0, 1, 0, copied));
  } else if (code == kCopied) {
    print("[FILEDRIVER] copy status %d task %d\n", static_cast<int>(p1), static_cast<int>(p2));
    auto create = entry<CreateFinder>("FileManager_create_finder");
    auto doFind = entry<DoFind>("FileManager_finder_doFind");
    if (!create || !doFind) {
      print("[FILEDRIVER] the finder is not in the box\n");
      return 0;
    }
    const int id = create("E:/backup");
    FindParams params{};
    std::snprintf(params.searchText, sizeof params.searchText, "mp3");
    params.maxDepth = -1;
    params.findMode = 2;
    params.findScope = 0;
    params.callback = found;
    print("[FILEDRIVER] finder %d searching: %d\n", id, doFind(id, &params));
  } else if (code == kFound) {
    const int id = static_cast<int>(p1);
    auto next = entry<NextBatch>("FileManager_finder_nextSubResult");
    auto obtain = entry<ObtainReader>("FileManager_finder_obtainSubResultReader");
    auto giveBack = entry<GiveBack>("FileManager_finder_giveBackSubResultReader");
    auto first = entry<ReaderResult>("FileManager_reader_firstResult");
    auto following = entry<ReaderResult>("FileManager_reader_nextResult");
    auto destroy = entry<DestroyFinder>("FileManager_destroy_finder");
    auto open = entry<StreamOpen>("FileStream_open");
    auto readLine = entry<StreamReadLine>("FileStream_readLine");
    auto close = entry<StreamClose>("FileStream_close");
    if (!next || !obtain || !giveBack || !first || !following || !destroy || !open || !readLine || !close) {
      print("[FILEDRIVER] the finder's readers or the streams are not in the box\n");
      return 0;
    }
    for (int batch = next(id); batch; batch = next(id)) {
      void *reader = obtain(id, batch, 0, nullptr, nullptr);
      if (!reader) continue;
      for (const char *path = first(reader); path; path = following(reader)) print("[FILEDRIVER] found %s\n", path);
      giveBack(id, batch, 0, reader);
    }
    destroy(id);
    const int stream = open("E:/backup/list.txt", "r");
    char line[128] = {};
    const int n = stream > 0 ? readLine(stream, line, sizeof line - 1) : 0;
    if (n > 0 && line[n - 1] == '\n') line[n - 1] = '\0';
    print("[FILEDRIVER] stream %d line '%s'\n", stream, line);
    if (stream > 0) close(stream);
    print("[FILEDRIVER] done\n");
  }
  (void)p2;
  return 0;
}

__attribute__((constructor)) void start() {
  const char *trigger = std::getenv("BOX_FILE_TRIGGER");
  if (!trigger) return;
  boxdriver::onLoopOneWhen(trigger, onLoop, kStart, &g_handler);
}

}  // namespace
