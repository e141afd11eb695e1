// "media.AV": the page's handle on IP video. Every method is one call of the player front end
// on one process-wide instance; every notification of the front end becomes a page event.
// The registry entry "media_av2" also hangs "media.audio" and "media.subtitle" (media_audio.cpp)
// under "media".
//
// Threads: the methods and properties run on the middleware thread, the only one that reads
// or writes the current instance; media_av_notify comes on the front end's threads and only
// posts.
#include "media_av.h"
#include "commonjsi.h"

#include "js_tables.h"
#include "sdk_ini.h"
#include "vod_internal.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Runs the page's video object on the single player instance in g_current. AV_call_open closes the
// old instance, picks a play type from the page's word, the URL and the configuration, and opens
// the new one. The other playback methods act on that instance and answer undefined while there is
// none; property reads then give null. Notifications travel the other way, from the front end
// through media_av_notify to the page, without touching g_current. vji_register_media_av2 attaches
// the script objects to the page's media object, and vji_unregister_media_av2 releases the classes
// behind them.
MPlayerInstance *g_current = nullptr;
JSClassRef g_avClass = nullptr;

// Lengths of the texts read from pages.
constexpr size_t kUrlMax = 5101;
// Limit for short texts: the type word, a seek position and a speed.
constexpr size_t kWordMax = 63;

// A missing key counts as no; "yes" matches in any letter case.
bool configYes(const char *key) {
  const char *value = sdk_ini_getString(key);
  return value && strcasecmp(value, "yes") == 0;
}

bool startsWithNoCase(const std::string &text, const char *prefix) {
  return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

// The play type of a non-empty type word (the chain of `open`); `type` is the type before it.
int playTypeOf(const std::string &word, std::string *url, int type) {
  // The order of the tests matters, because the first match wins. VOD, TSTV and LiveTV are settled
  // before the URL's extension is looked at, so "LiveTV" with a .m3u8 address stays live TV and
  // does not become HLS.
  if (vodjs::sameWord(word, "VOD")) return startsWithNoCase(*url, "ipsp") ? MEDIA_AV_PLAY_IPSP_VOD : MEDIA_AV_PLAY_VOD;
  if (vodjs::sameWord(word, "TSTV")) return MEDIA_AV_PLAY_TSTV;
  const bool liveTv = vodjs::sameWord(word, "LiveTV");
  if (liveTv && startsWithNoCase(*url, "ipsp://")) {
    VODJS_LOG(7, "[VODJS] ipsp LiveTV\n");
    return MEDIA_AV_PLAY_IPSP_LIVE_TV;
  }
  if (liveTv) return MEDIA_AV_PLAY_LIVE_TV;
  const size_t dot = url->rfind('.');
  const std::string extension = dot == std::string::npos ? std::string() : url->substr(dot);
  if (extension.compare(0, 4, ".m3u") == 0 || vodjs::sameWord(word, "M3U8")) return MEDIA_AV_PLAY_HLS;
  if (vodjs::sameWord(word, "LocalFile") || vodjs::sameWord(word, "HTTP")) return MEDIA_AV_PLAY_LOCAL;
  if (vodjs::sameWord(word, "PVR")) {
    if (configYes("use-third-pvr")) return MEDIA_AV_PLAY_PORTING;
    *url = ("PVR://file://" + *url).substr(0, kUrlMax);
    VODJS_LOG(7, "[VODJS] brellian_av_open pvr use localplayer!\n");
    return MEDIA_AV_PLAY_LOCAL;
  }
  // A word that matches nothing keeps the type the caller had already chosen.
  return type;
}

// Needs an open instance; AV_getProperty checks that before calling.
int readInt(int property) {
  int32_t value = 0;
  vodfe_get_property(g_current, property, &value);
  return value;
}

JSValueRef readText(JSContextRef ctx, int property) {
  // The front end writes a pointer to its text here, not the text itself, so `&value` is a pointer
  // to a pointer.
  const char *value = nullptr;
  vodfe_get_property(g_current, property, &value);
  return vodjs::text(ctx, value);
}

// Turns the type number into the word a page would pass to open. Types other than these three read
// as an empty text.
const char *typeWord(int type) {
  switch (type) {
    case 8: return "VOD";
    case 9: return "TSTV";
    case 10: return "LiveTV";
    default: return "";
  }
}

// One row ties a page property to a front end property and says whether it is read as text or as a
// number.
struct AvProperty {
  const char *name;
  int property;  // 0: "visible", read as null
  bool isText;
};
// This table decides which names the object claims in AV_hasProperty, AV_getProperty and
// AV_setProperty; a new property needs a row here.
constexpr AvProperty kProperties[] = {
    {"duration", M_PLAYER_PROP_DURATION, false},
    {"speed", M_PLAYER_PROP_CURRENT_SPEED, false},
    {"status", M_PLAYER_PROP_STATUS, true},
    {"elapsed", M_PLAYER_PROP_ELAPSE, false},
    {"TSTVStartTime", M_PLAYER_PROP_TSTV_START_TIME, true},
    {"TSTVPresentTime", M_PLAYER_PROP_TSTV_PRESENT_TIME, true},
    {"TSTVEndTime", M_PLAYER_PROP_TSTV_END_TIME, true},
    {"progress", M_PLAYER_PROP_PROGRESS, false},
    {"type", M_PLAYER_PROP_TYPE, false},
    {"URL", M_PLAYER_PROP_URL, true},
    {"keepAVLastFrame", M_PLAYER_PROP_KEEP_LAST_FRAME, false},
    {"visible", 0, false},
};

const AvProperty *propertyOf(JSStringRef name) {
  for (const AvProperty &p : kProperties)
    if (JSStringIsEqualToUTF8CString(name, p.name)) return &p;
  return nullptr;
}

JSObjectRef makeChild(JSContextRef ctx, JSObjectRef media, JSClassRef cls, const char *name, JSValueRef *exception) {
  JSObjectRef child = cls ? jscore_object_make(ctx, cls, nullptr) : nullptr;
  // The class may be null when its creation failed, which ends here as a failed child too.
  if (!child) return nullptr;
  JSStringRef key = jscore_string_create_utf8(name);
  jscore_object_set_property(ctx, media, key, child, kJSPropertyAttributeNone, exception);
  // The name string was needed just for the call above and is released here, while the child stays
  // reachable through the media object.
  jscore_string_release(key);
  return child;
}

// Returns from the method that uses it, so it needs a variable ctx in scope and must come before
// the first use of g_current. The do-while makes it a single statement that takes a semicolon.
#define AV_NEEDS_INSTANCE()                     \
  do {                                          \
    if (!g_current) {                           \
      VODJS_FAILED_RETURN();                    \
      return jscore_value_make_undefined(ctx);  \
    }                                           \
  } while (0)

}  // namespace

namespace vodjs {
// Lets the audio and subtitle properties reach the same instance; null while nothing is open. The
// pointer is good until the next open or close, so it should be fetched anew each time.
MPlayerInstance *current() { return g_current; }
}  // namespace vodjs

extern "C" {

int media_av_post_page_event(int event, int p1, int p2) {
  (void)event;  // the page sees p1 and p2 only
  return vodjs::postPageEvent(p1, p2);
}

int media_av_notify(void *user, int event, int p1, int p2) {
  (void)user;
  // The log line is where the event number is kept; the page receives p1 and p2.
  VODJS_LOG(7, "[VOD] send to page %d %d %d!\n", event, p1, p2);
  media_av_post_page_event(event, p1, p2);
  return 0;
}

int vji_register_media_av2(JSContextRef ctx, JSObjectRef object, JSValueRef *exception) {
  JSObjectRef media = CommonJSI_mediaObject(ctx, object);
  if (!media) {
    VODJS_LOG(7, "vji_register_media_av end failed*********\n");
    return -1;
  }
  // The class outlives a single registration, so registering again makes new objects from the same
  // class.
  if (!g_avClass) g_avClass = jscore_class_create(&kAVDefinition);
  // The tests stop at the first child that cannot be made; children attached before it stay on the
  // media object.
  if (!makeChild(ctx, media, g_avClass, "AV", exception) ||
      !makeChild(ctx, media, vodjs::audioClass(), "audio", exception) ||
      !makeChild(ctx, media, vodjs::subtitleClass(), "subtitle", exception)) {
    VODJS_LOG(7, "vji_register_media_av end failed*********\n");
    return -1;
  }
  return 0;
}

int vji_unregister_media_av2(JSContextRef, int) {
  if (g_avClass) jscore_class_release(g_avClass);
  // Cleared so that the next registration creates the class again.
  g_avClass = nullptr;
  vodjs::releaseAudioClasses();
  return 0;
}

}  // extern "C"

// ---- The AV class ----

bool AV_hasProperty(JSContextRef, JSObjectRef, JSStringRef name) { return propertyOf(name) != nullptr; }

JSValueRef AV_getProperty(JSContextRef ctx, JSObjectRef, JSStringRef name, JSValueRef *) {
  const AvProperty *p = propertyOf(name);
  // A null result, unlike a JavaScript null, tells the engine that this callback does not know the
  // name, so the lookup goes on to the class's functions and the prototype.
  if (!p) return nullptr;
  // These rows exist but have no value to give, so the page sees null and not undefined.
  if (!g_current || p->property == 0) return jscore_value_make_null(ctx);
  // The type is held as a number by the front end but shown as a word, so it is handled before the
  // general number case.
  if (p->property == M_PLAYER_PROP_TYPE) return jscore_value_make_string_utf8(ctx, typeWord(readInt(p->property)));
  if (p->isText) return readText(ctx, p->property);
  return jscore_value_make_number(ctx, readInt(p->property));
}

bool AV_setProperty(JSContextRef ctx, JSObjectRef, JSStringRef name, JSValueRef value, JSValueRef *) {
  const AvProperty *p = propertyOf(name);
  // False reports the write as not handled, for unknown names and while nothing is open.
  if (!p || !g_current) return false;
  // keepAVLastFrame is the one property passed on. Writes to the other known names are swallowed:
  // true is returned and nothing changes.
  if (p->property == M_PLAYER_PROP_KEEP_LAST_FRAME)
    vodfe_set_property(g_current, M_PLAYER_PROP_KEEP_LAST_FRAME, static_cast<uintptr_t>(vodjs::intOf(ctx, value)));
  return true;
}

JSObjectRef AV_callAsConstructor(JSContextRef, JSObjectRef constructor, size_t, const JSValueRef[], JSValueRef *) {
  // `new` on the object gives back the object itself, because there is one player for the whole
  // process and nothing separate to construct.
  return constructor;
}

JSValueRef AV_call_open(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argumentCount, const JSValueRef arguments[],
                        JSValueRef *) {
  if (argumentCount < 2) {
    VODJS_LOG(7, "[VOD] brellian_av_open end failed!\n");
    return jscore_value_make_undefined(ctx);
  }
  vodfe_change_vod("ip", nullptr);
  std::string url = vodjs::gbkText(ctx, arguments[0], kUrlMax);
  // The argument checks come before the old instance is closed, so a call with an empty URL leaves
  // the current player running.
  if (url.empty()) {
    VODJS_LOG(7, "[VOD] brellian_av_open url is null\n");
    return jscore_value_make_undefined(ctx);
  }
  const std::string word = vodjs::utf8Text(ctx, arguments[1], kWordMax);
  int porting = 0;
  int type = MEDIA_AV_PLAY_VOD;
  // With two arguments the configuration decides on porting; with more, the third argument does.
  // open(url, "TSTV", 0) starts at the porting type, but porting is 0, so the word still turns it
  // into TSTV. With a third argument of 1 the word is ignored and the porting type stays.
  if (argumentCount == 2) {
    if (configYes("use-third-avplayer")) {
      porting = 1;
      type = MEDIA_AV_PLAY_PORTING;
    }
  } else {
    porting = vodjs::intOf(ctx, arguments[2]);
    type = MEDIA_AV_PLAY_PORTING;
  }
  // The process has one instance, so the old one is closed before the new one is opened.
  if (g_current) {
    vodfe_close(g_current);
    g_current = nullptr;
  }
  // An empty word keeps the type chosen above. The call may also rewrite url for a recording, so
  // it has to run before vodfe_open.
  if (!word.empty() && porting == 0) type = playTypeOf(word, &url, type);
  VODJS_LOG(7, "[VOD] brellian_av_open %s %s type %d\n", url.c_str(), word.c_str(), type);
  g_current = vodfe_open(url.c_str(), 0, type, media_av_notify, &g_current);
  if (!g_current) {
    // No source opened: the page is told so, as an opened source tells a connect failure,
    // and the DVB side keeps its play mode.
    VODJS_LOG(3, "[VOD] brellian_av_open no player instance\n");
    media_av_post_page_event(0, UVO_VOD_CONNECT_FAILED, 0);
    return jscore_value_make_undefined(ctx);
  }
  // Set just after a successful open; AV_call_close sets it back to 0.
  vodjs::setLastPlayMode(3);
  return jscore_value_make_number(ctx, 0);
}

JSValueRef AV_call_play(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argumentCount, const JSValueRef arguments[],
                        JSValueRef *) {
  AV_NEEDS_INSTANCE();
  // Without arguments playback runs at speed 1; otherwise the first argument is handed to the
  // front end as text.
  if (argumentCount == 0) {
    vodfe_play(g_current, 1);
  } else {
    const std::string parameter = vodjs::gbkText(ctx, arguments[0], kUrlMax);
    vodfe_play_vod(g_current, parameter.c_str());
  }
  return jscore_value_make_number(ctx, 0);
}

JSValueRef AV_call_pause(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  AV_NEEDS_INSTANCE();
  vodfe_pause(g_current);
  return jscore_value_make_number(ctx, 0);
}

JSValueRef AV_call_seek(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argumentCount, const JSValueRef arguments[],
                        JSValueRef *) {
  AV_NEEDS_INSTANCE();
  if (argumentCount != 1) return jscore_value_make_undefined(ctx);
  std::string position;
  // The front end takes the position as text, so a string is passed on as written and the number
  // 90 becomes "90".
  if (jscore_value_is_string(ctx, arguments[0])) {
    position = vodjs::utf8Text(ctx, arguments[0], kWordMax);
  } else if (jscore_value_is_number(ctx, arguments[0])) {
    position = std::to_string(vodjs::intOf(ctx, arguments[0]));
  }
  vodfe_seek(g_current, position.c_str(), 1);
  return jscore_value_make_number(ctx, 0);
}

namespace {

// forward and backward: with one argument, play at the absolute value of its decimal text
// (negated for backward); without, let the front end wind the speed.
JSValueRef trickPlay(JSContextRef ctx, size_t argumentCount, const JSValueRef arguments[], bool forward) {
  if (argumentCount == 1) {
    // The sign in the page's text is dropped first, so the method alone decides the direction:
    // "-4" gives 4 for forward, and both "4" and "-4" give -4 for backward.
    const long speed = std::labs(vodjs::decimalOf(vodjs::utf8Text(ctx, arguments[0], kWordMax)));
    vodfe_play(g_current, static_cast<int>(forward ? speed : -speed));
  } else if (forward) {
    vodfe_forward(g_current);
  } else {
    vodfe_backward(g_current);
  }
  return jscore_value_make_number(ctx, 0);
}

}  // namespace

JSValueRef AV_call_forward(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argumentCount,
                           const JSValueRef arguments[], JSValueRef *) {
  AV_NEEDS_INSTANCE();
  return trickPlay(ctx, argumentCount, arguments, true);
}

JSValueRef AV_call_backward(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argumentCount,
                            const JSValueRef arguments[], JSValueRef *) {
  AV_NEEDS_INSTANCE();
  return trickPlay(ctx, argumentCount, arguments, false);
}

JSValueRef AV_call_stop(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argumentCount, const JSValueRef arguments[],
                        JSValueRef *) {
  AV_NEEDS_INSTANCE();
  int keep = 0;
  // The argument is used if it is the single one and a number; otherwise 0 is passed.
  if (argumentCount == 1 && jscore_value_is_number(ctx, arguments[0])) keep = vodjs::intOf(ctx, arguments[0]);
  vodfe_stop(g_current, keep);
  // stop and close answer 1 on success, where the other methods answer 0.
  return jscore_value_make_number(ctx, 1);
}

JSValueRef AV_call_close(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  AV_NEEDS_INSTANCE();
  vodfe_close(g_current);
  // Cleared at once, so later methods meet the no-instance check and do not use a closed player.
  g_current = nullptr;
  vodjs::setLastPlayMode(0);
  return jscore_value_make_number(ctx, 1);
}
