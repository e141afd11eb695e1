// The page object "MP3": one audio file or stream at a time over the player front end, its
// address resolved against the current page, playing as soon as the source is prepared.
//
// Threads: members run on the middleware thread. The front end's callback only posts its
// notice to the middleware loop; starting playback and passing the event on to the page
// happen there, so the instance is never used from the front end's threads.
#include "portal_objects.h"

#include "control_interface.h"
#include "js_tables.h"
#include "portal/portal_internal.h"
#include "sdk_module.h"
#include "vod/vod_internal.h"

#include <strings.h>

#include <cstring>
#include <string>

namespace {

constexpr size_t kSourceMax = 511, kCountMax = 31, kPageUrlSize = 512;
constexpr int kPropPlayCount = 50;

JSClassRef g_mp3Class = nullptr;
MPlayerInstance *g_instance = nullptr;
uint32_t g_generation = 0, g_generations = 0;
bool g_stopped = false;
std::string g_source;

void noticeArrived(uint32_t generation, int code, int detail);
portal::NoticeChannel g_channel{noticeArrived};

const ControlInterface *control() { return static_cast<const ControlInterface *>(sdk_getModuleOps("control")); }

int mp3Notify(void *user, int, int code, int detail) {
  if (!portal::postNotice(g_channel, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(user)), code, detail))
    VODJS_LOG(3, "[MP3][APP][OMP3] event %d not delivered: no middleware loop\n", code);
  return 0;
}

int pageCode(int code) {
  switch (code) {
    case UVO_VOD_CONNECT_FAILED: return 5403;
    case UVO_VOD_PLAY_SUCCESS: return 5400;
    case UVO_VOD_PROGRAM_END: return 5404;
    default: return code;
  }
}

void noticeArrived(uint32_t generation, int code, int detail) {
  if (!g_instance || generation != g_generation) return;  // of a source closed meanwhile
  if (code == UVO_VOD_PREPAREPLAY_SUCCESS) vodfe_play(g_instance, 1);
  vodjs::postPageEvent(pageCode(code), detail);
}

void closeInstance() {
  if (g_instance) vodfe_close(g_instance);
  g_instance = nullptr;
  g_generation = 0;
}

bool hasPrefix(const std::string &text, const char *prefix) {
  return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

// The source as given when it names its own scheme; otherwise beside the current page.
std::string resolve(const std::string &source) {
  for (const char *scheme : {"ui:/", "file", "usb:", "http", "dvb:"})
    if (hasPrefix(source, scheme)) return source;
  const ControlInterface *ops = control();
  char page[kPageUrlSize] = {};
  if (!ops || !ops->ControlMainframe_getURL || ops->ControlMainframe_getURL(page, sizeof page) <= 0 || !page[0]) {
    VODJS_LOG(4, "[MP3][APP][OMP3] no page address: %s used as it is\n", source.c_str());
    return source;
  }
  page[sizeof page - 1] = '\0';
  std::string base(page);
  base = base.substr(0, base.rfind('/') == std::string::npos ? 0 : base.rfind('/'));
  std::string rest = source;
  while (rest.compare(0, 3, "../") == 0) {
    rest.erase(0, 3);
    const size_t slash = base.rfind('/');
    base = slash == std::string::npos ? std::string() : base.substr(0, slash);
  }
  return base + "/" + rest;
}

// Only a scheme, such as "http://", with nothing after it.
bool bareScheme(const std::string &url) {
  const size_t at = url.find("://");
  return at != std::string::npos && at + 3 == url.size();
}

JSValueRef zero(JSContextRef ctx) { return jscore_value_make_number(ctx, 0); }

int seconds(int property) {
  int32_t value = 0;
  if (g_instance) vodfe_get_property(g_instance, property, &value);
  return value;
}

}  // namespace

extern "C" {

int vji_register_mp3(JSContextRef ctx, JSObjectRef object, JSValueRef *exception) {
  if (!portal::installObject(ctx, object, "MP3", g_mp3Class, kMP3Definition, exception)) {
    VODJS_LOG(3, "vji_register_mp3 failed*********\n");
    return -1;
  }
  if (!portal::openChannel(g_channel))
    VODJS_LOG(3, "[MP3][APP][OMP3] no loop on this thread: MP3 events are not delivered\n");
  return 0;
}

int vji_unregister_mp3(JSContextRef, int) {
  closeInstance();
  g_source.clear();
  g_stopped = false;
  portal::closeChannel(g_channel);
  portal::releaseClass(g_mp3Class);
  return 0;
}

}  // extern "C"

JSValueRef MP3_get_duration(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return jscore_value_make_number(ctx, 1000.0 * seconds(M_PLAYER_PROP_DURATION));
}

JSValueRef MP3_get_playedTime(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return jscore_value_make_number(ctx, 1000.0 * seconds(M_PLAYER_PROP_ELAPSE));
}

#define MP3_CALL(name) \
  JSValueRef MP3_call_##name(JSContextRef ctx, JSObjectRef, JSObjectRef, [[maybe_unused]] size_t argc, [[maybe_unused]] const JSValueRef argv[], JSValueRef *)

MP3_CALL(open) {
  if (argc >= 1 && !jscore_value_is_string(ctx, argv[0])) return jscore_value_make_undefined(ctx);
  closeInstance();
  g_stopped = false;
  int count = 1;
  if (argc >= 1) {
    g_source = vodjs::gbkText(ctx, argv[0], kSourceMax);
    if (argc >= 2 && !jscore_value_is_undefined(ctx, argv[1]))
      count = static_cast<int>(vodjs::decimalOf(vodjs::gbkText(ctx, argv[1], kCountMax)));
  }
  if (g_source.empty()) return jscore_value_make_undefined(ctx);
  const std::string url = resolve(g_source);
  VODJS_LOG(7, "[MP3][APP][OMP3] MP3.open() real url = %s!\n", url.c_str());
  int playType = MEDIA_AV_PLAY_LOCAL;
  if (bareScheme(url)) {
    VODJS_LOG(4, "[MP3][APP][OMP3] MP3.open() %s has no more than its scheme\n", url.c_str());
    playType = 0;
  }
  const uint32_t generation = portal::nextGeneration(g_generations);
  g_generation = generation;
  g_instance = vodfe_open(url.c_str(), 0, playType, mp3Notify, reinterpret_cast<void *>(uintptr_t{generation}));
  if (g_instance)
    vodfe_set_property(g_instance, kPropPlayCount, static_cast<uintptr_t>(static_cast<intptr_t>(count)));
  else {
    // No instance will ever call back, so the page is told here, as of a connect failure.
    VODJS_LOG(3, "[MP3][APP][OMP3] MP3.open() m_player_open failed\n");
    vodjs::postPageEvent(pageCode(UVO_VOD_CONNECT_FAILED), 0);
  }
  return jscore_value_make_undefined(ctx);
}

MP3_CALL(play) {
  if (g_stopped && g_instance) {
    vodfe_play(g_instance, 1);
    g_stopped = false;
  }
  return zero(ctx);
}

MP3_CALL(pause) {
  if (!g_instance) {
    VODJS_FAILED_RETURN();
    return jscore_value_make_undefined(ctx);
  }
  vodfe_pause(g_instance);
  return zero(ctx);
}

MP3_CALL(resume) {
  if (g_instance) vodfe_play(g_instance, 1);
  return zero(ctx);
}

MP3_CALL(stop) {
  if (g_instance) vodfe_stop(g_instance, 0);
  g_stopped = true;
  return zero(ctx);
}

MP3_CALL(close) {
  closeInstance();
  g_source.clear();
  return zero(ctx);
}

MP3_CALL(seek) {
  if (!g_instance || argc != 1) {
    VODJS_LOG(7, "[MP3][APP][OMP3] MP3.seek the error\n");
  } else if (jscore_value_is_number(ctx, argv[0])) {
    vodfe_seek(g_instance, std::to_string(vodjs::intOf(ctx, argv[0]) / 1000).c_str(), 1);
  }
  return jscore_value_make_null(ctx);
}

MP3_CALL(setProperty) {
  VODJS_LOG(7, "[MP3][APP][OMP3] MP3.setProperty actually do nothing.\n");
  return jscore_value_make_number(ctx, 1);
}
