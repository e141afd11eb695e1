// "media.audio" and "media.subtitle": the audio tracks and pictures of the source open in
// "media.AV", the box's audio outputs (kept in the settings store, which re-applies them at
// start-up) and the subtitle languages. Middleware thread only.
#include "js_tables.h"
#include "storage_manager.h"
#include "vod_internal.h"

#include <cstring>
#include <vector>

namespace {

// Answers the page's reads, writes and calls on two script objects, one for audio and one for
// subtitles. Track, picture and subtitle list requests go to the player front end through
// vodjs::current(), so they follow whatever source is open and fall back to a fixed answer when
// there is none. Output settings take another path: a setter turns words into a code, sends it to
// the main video window's sample if there is one, and writes the settings store, from which the
// getters read. Both class references are created on first use and dropped together by
// releaseAudioClasses().
JSClassRef g_audioClass = nullptr;
JSClassRef g_subtitleClass = nullptr;

constexpr size_t kWordMax = 63;
// AV manager commands on the main video window's sample.
constexpr int kIoctlPassThrough = 35, kIoctlOutputDevice = 41, kIoctlSpdifOutput = 71;

// `absent` is the answer for "no source open" alone. With a source, the result is what the front
// end wrote, or 0 if it wrote nothing.
int readInt(int property, int absent) {
  if (!vodjs::current()) return absent;
  int32_t value = 0;
  vodfe_get_property(vodjs::current(), property, &value);
  return value;
}

// A stored text setting, or undefined when nothing is stored.
JSValueRef storedText(JSContextRef ctx, const char *name) {
  const char *text = nullptr;
  if (StorageManager_getValue2(name, &text) != 1 || !text) return jscore_value_make_undefined(ctx);
  return jscore_value_make_string_utf8(ctx, text);  // copied at once: the store owns its text
}

// The store takes its value as an integer, so the text travels as a pointer in an intptr_t and
// must stay alive until the call returns. A failed write is logged and not reported to the page.
void storeText(const char *name, const std::string &text) {
  if (StorageManager_setValue2(name, STORAGE_TYPE_STRING, reinterpret_cast<intptr_t>(text.c_str())) != 1)
    VODJS_LOG(4, "[APP][JS_API] setting %s not stored\n", name);
}

void sendToMainSample(int code, int value) {
  // Sample 0 means there is no window to command. The callers write the store in any case, so the
  // setting is kept even when nothing could be sent.
  const int sample = vodjs::mainSample();
  if (sample) vodjs::avIoctl(sample, code, static_cast<uintptr_t>(value));
}

JSValueRef zero(JSContextRef ctx) { return jscore_value_make_number(ctx, 0); }

}  // namespace

namespace vodjs {

JSClassRef audioClass() {
  // Created on first use and then shared, so repeated registrations reuse one class until
  // releaseAudioClasses() runs.
  if (!g_audioClass) g_audioClass = jscore_class_create(&kaudioDefinition);
  return g_audioClass;
}

JSClassRef subtitleClass() {
  if (!g_subtitleClass) g_subtitleClass = jscore_class_create(&ksubtitleDefinition);
  return g_subtitleClass;
}

void releaseAudioClasses() {
  if (g_audioClass) jscore_class_release(g_audioClass);
  if (g_subtitleClass) jscore_class_release(g_subtitleClass);
  // Cleared after the release so that a later registration creates new classes instead of using
  // released ones.
  g_audioClass = g_subtitleClass = nullptr;
}

}  // namespace vodjs

// ---- media.audio ----

void audio_initialize(JSContextRef, JSObjectRef) {}
// Nothing to free: the script objects carry no data of their own, since the state lives in the
// front end and the store.
void audio_finalize(JSObjectRef) {}

JSValueRef audio_get_currentTrackId(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  // -1 tells the page that no source is open; 0 could be a real track id.
  return jscore_value_make_number(ctx, readInt(M_PLAYER_PROP_AUDIO_CURR_TRACK, -1));
}

bool audio_set_currentTrackId(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  // With no source open the write is accepted and dropped. The cast through intptr_t extends the
  // sign, so an id of -1 reaches the front end as -1 at pointer width and not as 4294967295 on a
  // 64-bit build.
  if (vodjs::current())
    vodfe_set_property(vodjs::current(), M_PLAYER_PROP_AUDIO_SET_CURR_TRACK,
                       static_cast<uintptr_t>(static_cast<intptr_t>(vodjs::intOf(ctx, value))));
  return true;
}

JSValueRef audio_get_tracks(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *exception) {
  MPlayerAudioTracks record;
  // A zeroed record has count 0, so a closed source, or a read that fills in nothing, ends as an
  // empty array.
  std::memset(&record, 0, sizeof record);
  if (vodjs::current()) vodfe_get_property(vodjs::current(), M_PLAYER_PROP_AUDIO_TRACKS, &record);
  // The count comes from outside and indexes a fixed array, so it is held between 0 and
  // M_PLAYER_MAX_TRACKS before the loop uses it.
  const int count = record.count < 0 ? 0 : record.count > M_PLAYER_MAX_TRACKS ? M_PLAYER_MAX_TRACKS : record.count;
  std::vector<JSValueRef> values;
  for (int i = 0; i < count; ++i) {
    // Each element is JSON text, not an object, and the page has to parse it. A track with id 2
    // gives {"id":2,"type":"..."}. The type goes through jsonEscaped together with its field size,
    // so a quote in it cannot end the JSON string early.
    const std::string json = "{\"id\":" + std::to_string(record.tracks[i].id) + ",\"type\":\"" +
                             vodjs::jsonEscaped(record.tracks[i].type, M_PLAYER_TRACK_TYPE_SIZE) + "\"}";
    values.push_back(jscore_value_make_string_utf8(ctx, json.c_str()));
  }
  JSObjectRef array = jscore_object_make_array(ctx, values.size(), values.data(), exception);
  return array ? static_cast<JSValueRef>(array) : jscore_value_make_undefined(ctx);
}

JSValueRef audio_get_spdifOutputPort(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return storedText(ctx, "spdifOutputFormat");
}

bool audio_set_spdifOutputPort(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  // False reports the write as not handled; a value that is not a string is neither sent nor
  // stored.
  if (!jscore_value_is_string(ctx, value)) return false;
  const std::string word = vodjs::utf8Text(ctx, value, kWordMax);
  // RAW gives 1 and PCM gives 2, while OFF keeps the initial 0.
  int mode = 0;
  if (vodjs::sameWord(word, "RAW")) {
    mode = 1;
  } else if (vodjs::sameWord(word, "PCM")) {
    mode = 2;
  } else if (!vodjs::sameWord(word, "OFF")) {
    VODJS_LOG(7, "[APP][JS_API]MEDIA_AUDIO_PROP_spdifOutputPort Warning, input invalid param = %s!\n", word.c_str());
  }
  sendToMainSample(kIoctlSpdifOutput, mode);
  storeText("spdifOutputFormat", word);
  return true;
}

JSValueRef audio_get_outputPort(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return storedText(ctx, "AOutputPort");
}

bool audio_set_outputPort(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  if (!jscore_value_is_string(ctx, value)) return false;
  const std::string text = vodjs::utf8Text(ctx, value, kWordMax);
  uint32_t mask = 0;
  size_t at = 0;
  // Splits the text at '|' and joins the port bits. For "A|BC" (size 4) the first pass takes "A"
  // and moves to 2, the second takes "BC" and moves to 5, which ends the loop. The test is <= so
  // that an empty text, or the end after a last '|', still gives one empty word; substr accepts a
  // start equal to the size.
  while (at <= text.size()) {
    size_t end = text.find('|', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    const uint32_t bit = StorageManager_audioPortBit(word.c_str());
    if (bit == 0)
      VODJS_LOG(7, "MEDIA_AUDIO_PROP_outputPort setting property 'mode' to be invalid value %s!\n", word.c_str());
    mask |= bit;
    at = end + 1;
  }
  // One known port is enough to go on. With none, the stored setting and the current outputs stay
  // as they are, yet the write still counts as handled.
  if (mask == 0) {
    VODJS_LOG(7, "MEDIA_AUDIO_PROP_outputPort Warning, input invalid string!\n");
    return true;
  }
  // The store keeps the page's text and not the mask, so outputPort reads back as it was written.
  storeText("AOutputPort", text);
  sendToMainSample(kIoctlOutputDevice, static_cast<int>(mask));
  return true;
}

JSValueRef audio_get_outputFormat(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  int32_t stored = 0;
  // A missing setting counts as 0 and so reads as "PCM".
  if (StorageManager_getValue2("OutputFormat", &stored) != 1) stored = 0;
  return jscore_value_make_string_utf8(ctx, stored == 1 ? "AC3" : "PCM");
}

bool audio_set_outputFormat(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef value, JSValueRef *) {
  if (!jscore_value_is_string(ctx, value)) return false;
  const std::string word = vodjs::utf8Text(ctx, value, kWordMax);
  // ORIGINAL and AC3 share code 1, so a page that writes "ORIGINAL" reads back "AC3". Other words
  // give 0 and read back as "PCM".
  const int format = vodjs::sameWord(word, "ORIGINAL") || vodjs::sameWord(word, "AC3") ? 1 : 0;
  sendToMainSample(kIoctlPassThrough, format);
  if (StorageManager_setValue2("OutputFormat", STORAGE_TYPE_INT, format) != 1)
    VODJS_LOG(4, "[APP][JS_API] setting OutputFormat not stored\n");
  return true;
}

JSValueRef audio_get_picNumber(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return jscore_value_make_number(ctx, readInt(M_PLAYER_PROP_AUDIO_PIC_NUMBER, 0));
}

JSValueRef audio_call_getTrackSupporting(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argumentCount,
                                         const JSValueRef arguments[], JSValueRef *) {
  if (!vodjs::current()) return jscore_value_make_number(ctx, -1);
  const int track = argumentCount > 0 ? vodjs::intOf(ctx, arguments[0]) : 0;
  // Unlike the other property reads, the pointer argument carries the track number itself, and the
  // answer is the return value. Nothing is written through it.
  const int answer = vodfe_get_property(vodjs::current(), M_PLAYER_PROP_AUDIO_GET_TRACK_SUPPORTING,
                                        reinterpret_cast<void *>(static_cast<intptr_t>(track)));
  return jscore_value_make_number(ctx, answer);
}

JSValueRef audio_call_picSrc(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argumentCount,
                             const JSValueRef arguments[], JSValueRef *) {
  const int pictures = readInt(M_PLAYER_PROP_AUDIO_PIC_NUMBER, 0);
  const int index = argumentCount > 0 ? vodjs::intOf(ctx, arguments[0]) : 0;
  // Also covers a closed source, for which readInt answers 0.
  if (pictures <= 0) return jscore_value_make_string_utf8(ctx, "");
  if (index > pictures) {
    VODJS_LOG(7, "media.audio.picSrc Get PicSrc Error!\n");
    return jscore_value_make_string_utf8(ctx, "");
  }
  return jscore_value_make_string_utf8(ctx, ("AVRAM://audioPic/" + std::to_string(index)).c_str());
}

// ---- media.subtitle ----

void subtitle_initialize(JSContextRef, JSObjectRef) {}
void subtitle_finalize(JSObjectRef) {}

JSValueRef subtitle_get_currentLanguage(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return jscore_value_make_undefined(ctx);
}

JSValueRef subtitle_get_languages(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *exception) {
  MPlayerSubtitles record;
  std::memset(&record, 0, sizeof record);
  if (vodjs::current()) vodfe_get_property(vodjs::current(), M_PLAYER_PROP_SUBTITLES, &record);
  // Same bound as for the audio tracks: the count must not lead the loop past the entries array.
  const int count = record.count < 0 ? 0 : record.count > M_PLAYER_MAX_TRACKS ? M_PLAYER_MAX_TRACKS : record.count;
  std::vector<JSValueRef> values;
  for (int i = 0; i < count; ++i) {
    const char *language = reinterpret_cast<const char *>(record.entries[i]) + M_PLAYER_SUBTITLE_LANGUAGE_AT;
    // The length stops at the end of the entry, so a name that fills its field without a
    // terminator does not run on into the next entry.
    const std::string name(language, strnlen(language, M_PLAYER_SUBTITLE_ENTRY_SIZE - M_PLAYER_SUBTITLE_LANGUAGE_AT));
    values.push_back(jscore_value_make_string_utf8(ctx, name.c_str()));
  }
  // Reading this property also changes playback: whenever there is at least one language,
  // selection 0 is set again. A count above 0 implies an open source, because without one the
  // record stays zeroed, so current() is not null here.
  if (count >= 1) {
    vodfe_set_property(vodjs::current(), M_PLAYER_PROP_SUBTITLE_SELECT, 0);
    VODJS_LOG(7, "[brellian_MediaInstance_get_subtitle_languages]  no out lang,auto set inner lang\n");
  }
  JSObjectRef array = jscore_object_make_array(ctx, values.size(), values.data(), exception);
  return array ? static_cast<JSValueRef>(array) : jscore_value_make_undefined(ctx);
}

JSValueRef subtitle_get_offLanguage(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return jscore_value_make_string_utf8(ctx, "");
}
JSValueRef subtitle_get_state(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) { return zero(ctx); }
JSValueRef subtitle_get_URL(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return jscore_value_make_string_utf8(ctx, "");
}
// The answer is the word "undefined" as text, not the undefined value.
JSValueRef subtitle_get_lyricsMaker(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return jscore_value_make_string_utf8(ctx, "undefined");
}

// The subtitle methods keep their names and answers; this box draws no subtitles of its own.
#define SUBTITLE_ZERO(member)                                                                                  \
  JSValueRef subtitle_call_##member(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], \
                                    JSValueRef *) {                                                          \
    return zero(ctx);                                                                                        \
  }
// Each line defines a function subtitle_call_ plus the given name, so changing the argument
// changes the function's name. The arguments from the page are ignored.
SUBTITLE_ZERO(switchLanguage)
SUBTITLE_ZERO(display)
SUBTITLE_ZERO(stopDisplay)
SUBTITLE_ZERO(getTotalRow)
SUBTITLE_ZERO(setFontColor)
SUBTITLE_ZERO(setFontSize)
SUBTITLE_ZERO(setOffset)
SUBTITLE_ZERO(setPostion)
SUBTITLE_ZERO(setTimeOffset)
SUBTITLE_ZERO(setUrl)

JSValueRef subtitle_call_getLine(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  return jscore_value_make_string_utf8(ctx, "");
}
