// The front end's test fixture: the real VOD bridge and VOD module (whose neighbours are the
// front end, as in the box, with the module's own tick left quiet so that the tests tick the
// front end themselves), a recording "control" table, a recording "avmgr" table, and recording
// doubles of the sub-players and of the local media and HLS players; the players' doubles call
// their notifications from threads of their own, as the real players do.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../lib_common/tests/vod_test_env.h"
#include "avmgr.h"
#include "m_player.h"
#include "m_player_entries.h"
#include "osi_ipc.h"
#include "vod_bridge.h"
#include "vod_module.h"

namespace mptest {

// One log of calls for every double, in order, with answers by the call's first two words
// or, without such an answer, its first word.
class Recorder {
 public:
  int note(const std::string &line) {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(line);
    const size_t one = line.find(' ');
    const size_t two = one == std::string::npos ? one : line.find(' ', one + 1);
    for (const std::string &key : {line.substr(0, two), line.substr(0, one)}) {
      const auto it = answers_.find(key);
      if (it != answers_.end()) return it->second;
    }
    return 0;
  }
  void answer(const std::string &word, int value) {
    std::lock_guard<std::mutex> hold(lock_);
    answers_[word] = value;
  }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }
  // The calls whose text begins with `prefix`.
  std::vector<std::string> calls(const std::string &prefix) {
    std::vector<std::string> out;
    for (const std::string &c : calls())
      if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.clear();
  }
  void reset() {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.clear();
    answers_.clear();
  }

 private:
  std::mutex lock_;
  std::vector<std::string> calls_;
  std::map<std::string, int> answers_;
};
inline Recorder g_rec;

inline std::string s(const char *text) { return text ? text : "(null)"; }
inline std::string n(long value) { return std::to_string(value); }

// The sub-players of other modules, recording.
inline int g_rtspMgr = 0;
inline const MPlayerSubPlayers kSubPlayers = {
    [](MPlayerInstance *, const char *u, int t) { return g_rec.note("vodOpen " + s(u) + " " + n(t)); },
    [](MPlayerInstance *) { return g_rec.note("vodClose"); },
    [](MPlayerInstance *, int v) { return g_rec.note("vodPlay " + n(v)); },
    [](MPlayerInstance *) { return g_rec.note("vodPause"); },
    [](MPlayerInstance *, const char *p, int v) { return g_rec.note("vodSeek " + s(p) + " " + n(v)); },
    [](MPlayerInstance *, int k) { return g_rec.note("vodStop " + n(k)); },
    [](MPlayerInstance *, const char *p) { return g_rec.note("vodPlayVod " + s(p)); },
    [](MPlayerInstance *, int p, void *) { return g_rec.note("vodGet " + n(p)); },
    [](MPlayerInstance *, int p, uintptr_t v) { return g_rec.note("vodSet " + n(p) + " " + n(long(v))); },
    [](MPlayerInstance *, const char *u, int t) { return g_rec.note("portingOpen " + s(u) + " " + n(t)); },
    [](MPlayerInstance *) { return g_rec.note("portingClose"); },
    [](MPlayerInstance *, int v) { return g_rec.note("portingPlay " + n(v)); },
    [](MPlayerInstance *) { return g_rec.note("portingPause"); },
    [](MPlayerInstance *, const char *p, int v) { return g_rec.note("portingSeek " + s(p) + " " + n(v)); },
    [](MPlayerInstance *, int p, void *) { return g_rec.note("portingGet " + n(p)); },
    [](MPlayerInstance *, int p, uintptr_t v) { return g_rec.note("portingSet " + n(p) + " " + n(long(v))); },
    [](MPlayerInstance *, const char *u, int t) { return g_rec.note("igmpOpen " + s(u) + " " + n(t)); },
    [](MPlayerInstance *) { return g_rec.note("igmpClose"); },
    [](MPlayerInstance *, int k) { return g_rec.note("igmpStop " + n(k)); },
    [](MPlayerInstance *, int p, void *) { return g_rec.note("igmpGet " + n(p)); },
    [](MPlayerInstance *, int p, uintptr_t v) { return g_rec.note("igmpSet " + n(p) + " " + n(long(v))); },
    [](MPlayerInstance *, OsiMsg *m) { return g_rec.note("igmpMsg " + n(m ? m->msgtype : -1)); },
    [](MPlayerInstance *, const char *u) { return g_rec.note("cloudRequest " + s(u)); },
    [](MPlayerInstance *) -> void * {
      g_rec.note("rtspMgrNew");
      return &g_rtspMgr;
    },
    [](void *) { g_rec.note("rtspMgrDelete"); },
    [](void *, int e, uintptr_t, uintptr_t) { return g_rec.note("rtspMgrProc " + n(e)); },
    [](VodProjectHooks *project, void *rtsp) {
      // The session client's hooks: the module hands it the properties it does not know.
      project->context = rtsp;
      project->getProperty = [](void *, int property, void *) { return g_rec.note("clientGet " + n(property)); };
      return g_rec.note(std::string("sessionClientNew") + (rtsp == &g_rtspMgr ? " rtsp" : " none"));
    },
    [](VodProjectHooks *) { return g_rec.note("sessionClientDelete"); },
    nullptr,
    // The manager's queued events, its session information and seek text, the injection player.
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

// The local media player and the HLS player: reading codes answer the values the test sets;
// notifications come from a thread of the double's own.
class PlayerDouble {
 public:
  explicit PlayerDouble(const char *tag) : tag_(tag) {}
  int handle = 0;
  std::map<int, int32_t> values;  // reading code -> value
  bool failOpen = false;
  int tellOnSeek = 0;  // a notification the player sends during a seek call, as the real one does
  void *user = nullptr;
  LocalAvNotify notify = nullptr;

  void *open(const std::string &line, void *u, LocalAvNotify fn) {
    g_rec.note(tag_ + "open " + line);
    user = u;
    notify = fn;
    return failOpen ? nullptr : &handle;
  }
  int read(int code, void *out, uintptr_t extra) {
    g_rec.note(tag_ + "read " + n(code));
    if (code == 49) {
      const std::string language = "lang" + n(long(extra));
      std::memcpy(static_cast<char *>(out) + 52, language.c_str(), language.size() + 1);
      return 0;
    }
    if (code == 107) return g_rec.note(tag_ + "supported " + n(long(reinterpret_cast<uintptr_t>(out))));
    const auto it = values.find(code);
    if (it == values.end()) return -1;
    std::memcpy(out, &it->second, sizeof it->second);
    return 0;
  }
  // Calls the notification as the player would, from a thread of its own.
  void tell(int code, int p2 = 0) {
    std::thread([this, code, p2] { notify(user, code, 0, p2); }).join();
  }

 private:
  std::string tag_;
};
inline PlayerDouble g_local("local ");
inline PlayerDouble g_m3u("m3u ");

inline bool isWriteCode(int code) {
  for (int c : {80, 44, 42, 131, 51, 56, 57})
    if (c == code) return true;
  return false;
}

inline const LocalAvPlayerEntries kLocalPlayer = {
    [](const char *source, void *user, uintptr_t notify) {
      const bool info = notify == LOCAL_AV_OPEN_INFO_ONLY;
      return g_local.open(s(source) + (info ? " info" : " notify"), user,
                          info ? nullptr : reinterpret_cast<LocalAvNotify>(notify));
    },
    [](void *) { return g_rec.note("local close"); },
    [](void *, const char *source, int) { return g_rec.note("local play " + s(source)); },
    [](void *) { return g_rec.note("local pause"); },
    [](void *) { return g_rec.note("local resume"); },
    [](void *, int v) { return g_rec.note("local forward " + n(v)); },
    [](void *, int v) { return g_rec.note("local rewind " + n(v)); },
    [](void *, const char *p, int) {
      if (g_local.tellOnSeek) g_local.tell(g_local.tellOnSeek);
      return g_rec.note("local seek " + s(p));
    },
    [](void *, int k) { return g_rec.note("local stop " + n(k)); },
    [](void *, int code, uintptr_t value, uintptr_t extra) {
      if (isWriteCode(code)) return g_rec.note("local write " + n(code) + " " + n(long(value)));
      return g_local.read(code, reinterpret_cast<void *>(value), extra);
    },
    [] { return 61; },
    [] { return 1; },
};

inline const M3uPlayerEntries kHlsPlayer = {
    [](const char *url, void *user, LocalAvNotify notify) { return g_m3u.open(s(url), user, notify); },
    [](void *) { return g_rec.note("m3u play"); },
    [](void *) { return g_rec.note("m3u pause"); },
    [](void *) { return g_rec.note("m3u resume"); },
    [](void *, const char *p) { return g_rec.note("m3u seek " + s(p)); },
    [](void *, int k) { return g_rec.note("m3u stop " + n(k)); },
    [](void *) { return g_rec.note("m3u close"); },
    [](int code, void *out, uintptr_t extra) { return g_m3u.read(code, out, extra); },
    [] { return 77; },
};

// The "avmgr" table: the window-type-5 sample is 505.
inline int g_avManager = 0;
inline const AvmgrInterface kAvmgr = [] {
  AvmgrInterface t{};
  t.getHandle = [] { return reinterpret_cast<AVManager *>(&g_avManager); };
  t.getSample = [](AVManager *, int type) { return 500 + type; };
  t.ioctl = [](int sample, int code, uintptr_t value) {
    return g_rec.note("avm ioctl " + n(sample) + " " + n(code) + " " + n(long(value)));
  };
  t.windowCtl = [](int sample, int code, uintptr_t value) {
    const auto *r = reinterpret_cast<const int32_t *>(value);
    return g_rec.note("avm window " + n(sample) + " " + n(code) + " " + n(r[0]) + " " + n(r[1]) + " " + n(r[2]) + " " +
                      n(r[3]));
  };
  return t;
}();

// The opener's callback.
inline int callback(void *handle, int event, int p1, int p2) {
  return g_rec.note("callback " + n(long(reinterpret_cast<intptr_t>(handle))) + " " + n(event) + " " + n(p1) + " " +
                    n(p2));
}
inline void *const kHandle = reinterpret_cast<void *>(7);

// Control's post, as TavrixEventQueue_post reaches it.
inline int controlPost(int code, uintptr_t p1, uintptr_t p2) {
  return g_rec.note("post " + n(code) + " " + n(long(p1)) + " " + n(long(p2)));
}

inline int quietTick(void *, int, uintptr_t, uintptr_t) { return 0; }
inline int moduleNew(int, VodObject *object) {
  const int result = ModuleVOD_new(0, &object->module);
  object->module.procEvent = quietTick;  // the tests tick the front end themselves
  return result;
}
inline void moduleDelete(VodObject *object) {
  if (object->module.instance) ModuleVOD_delete(&object->module);
}
inline const VodModuleEntries kModuleEntries = {moduleNew, moduleDelete, nullptr};

class MPlayerTest : public vodtest::PageEventTest {
 protected:
  void SetUp() override {
    PageEventTest::SetUp();
    control_[1] = reinterpret_cast<void *>(&controlPost);
    g_rec.reset();
    g_local = PlayerDouble("local ");
    g_m3u = PlayerDouble("m3u ");
    avmgrRecord_.table = const_cast<AvmgrInterface *>(&kAvmgr);
    ASSERT_EQ(sdk_registerModule("avmgr", &avmgrRecord_), 1);
    m_player_set_sub_players(&kSubPlayers);
    localav_player_set_entries(&kLocalPlayer);
    hls_player_set_entries(&kHlsPlayer);
    VodModuleNeighbours next{};
    m_player_fill_module_neighbours(&next);
    ModuleVOD_setNeighbours(&next);
    brellian_vod_set_module_entries(&kModuleEntries);
    object_ = brellian_vod_new();
    ASSERT_NE(object_, nullptr);
    mgr_ = m_player_mgr_get();
    ASSERT_NE(mgr_, nullptr);
    g_rec.clear();
  }
  void TearDown() override {
    if (object_) brellian_vod_delete(object_);
    EXPECT_EQ(m_player_mgr_get(), nullptr);
    brellian_vod_set_module_entries(nullptr);
    ModuleVOD_setNeighbours(nullptr);
    m_player_set_sub_players(nullptr);
    localav_player_set_entries(nullptr);
    hls_player_set_entries(nullptr);
    PageEventTest::TearDown();
  }
  // The VOD module's current type through its project name (property 1534).
  void useProject(const char *name) {
    const std::string text = std::string("vod_name=") + name;
    ModuleVOD_setProperty(object_->module.instance, 1534, reinterpret_cast<uintptr_t>(text.c_str()));
  }
  void tick(int times = 1) {
    for (int i = 0; i < times; ++i) m_player_mgr_proc(mgr_, 0);
  }
  int takenCount() {
    int taken = 0;
    for (int id = M_PLAYER_ID_BASE; id < M_PLAYER_ID_BASE + M_PLAYER_INSTANCES; ++id)
      taken += m_player_mgr_get_player(nullptr, id) != nullptr;
    return taken;
  }
  int32_t getInt(MPlayerInstance *p, int prop, int *result = nullptr) {
    int32_t v = -12345;
    const int r = m_player_get_property(p, prop, &v);
    if (result) *result = r;
    return v;
  }
  // A local AV (or HLS) instance whose player has said it is prepared.
  MPlayerInstance *openPrepared(bool hls, int sourceType = 10) {
    MPlayerInstance *p = m_player_open(hls ? "http://127.0.0.1/a.m3u8" : "http://127.0.0.1/a.ts", 0,
                                       hls ? 15 : sourceType, callback, kHandle);
    (hls ? g_m3u : g_local).tell(5202);
    return p;
  }

  VodObject *object_ = nullptr;
  MPlayerManager *mgr_ = nullptr;
  SdkModule avmgrRecord_{};
};

}  // namespace mptest
