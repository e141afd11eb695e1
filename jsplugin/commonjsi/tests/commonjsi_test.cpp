// The common module: its registration order, the "media" object and the Event class.
#include "commonjsi.h"
#include "js_test_pages.h"
#include "mc_mem.h"
#include "os_queue.h"

#include <string>
#include <vector>

namespace {

using CommonJsi = TwoPages;

const std::vector<std::string> kExpectedOrder = {
    "media",     "media_av", "mediaplayer",   "player",    "cdn",  "logger",     "vod",
    "service_network", "globarar", "loader", "authentication", "utility", "MP3", "media_tts",
    "media_asr", "Media",    "Tavrix",        "FileSystemObject", "hardware", "software", "network",
    "IP",        "SSL",      "deviceManager", "Partition", "File", "FileObject", "media_av2",
    "VOD",       "Global_Object", "stock"};

std::vector<std::string> registryNames() {
  std::vector<std::string> names;
  for (int i = 0; i < jscore_registry_get_count(); ++i) names.emplace_back(jscore_registry_get_name(i));
  return names;
}

TEST_F(CommonJsi, RegistersInOrderOnceAndUnregistersTheSameNames) {
  const char *order[64] = {};
  ASSERT_EQ(CommonJSI_getRegistrationOrder(order, 64), static_cast<int>(kExpectedOrder.size()));
  for (size_t i = 0; i < kExpectedOrder.size(); ++i) EXPECT_EQ(order[i], kExpectedOrder[i]);

  EXPECT_EQ(CommonJSI_initialize(), 1);
  EXPECT_EQ(registryNames(), kExpectedOrder);
  // A second initialise registers nothing new: the batch is guarded, the rest refused.
  EXPECT_EQ(CommonJSI_initialize(), 1);
  EXPECT_EQ(registryNames(), kExpectedOrder);
  EXPECT_EQ(CommonJSI_start(), 1);
  CommonJSI_stop();

  jscore_real_register(pageA, globalA());
  CommonJSI_finalize();
  EXPECT_EQ(jscore_registry_get_count(), 0);
  EXPECT_EQ(jscore_registry_get_capacity(), 0);
  // The page already loaded keeps what it got.
  EXPECT_EQ(jsEvalText(pageA, "typeof media"), "object");

  // A new start registers the whole order again.
  jscore_real_release_names();
  jscore_real_unregister_all(0);
  CommonJSI_initialize();
  EXPECT_EQ(registryNames(), kExpectedOrder);
  CommonJSI_finalize();
}

TEST_F(CommonJsi, MediaRootIsSharedByEveryPage) {
  CommonJSI_initialize();
  jscore_real_register(pageA, globalA());
  jscore_real_register(pageB, globalB());
  EXPECT_EQ(jsEvalText(pageA, "media.save() + ',' + media.no_use_at_all"), "1,0");
  // Children hung under it by one page are seen by the other.
  jsEval(pageA, "media.AV = {kind: 'av'}");
  EXPECT_EQ(jsEvalText(pageB, "media.AV.kind + ',' + media.save()"), "av,1");
  EXPECT_TRUE(JSValueIsStrictEqual(pageA, jsEval(pageA, "media"), jsEval(pageB, "media")));
  // No page gets a global "Event" from this module.
  EXPECT_EQ(jsEvalText(pageB, "'Event' in this"), "false");
  jscore_real_release_names();
  jscore_real_unregister_all(0);
  CommonJSI_finalize();

  EXPECT_EQ(CommonJSI_mediaInit(nullptr, globalA(), nullptr), -1);
  EXPECT_EQ(CommonJSI_mediaInit(pageA, nullptr, nullptr), -1);
}

MediaPlayerEventRecord *record(const char *name, uintptr_t slot1, uintptr_t slot2, uintptr_t slot3) {
  MediaPlayerEventRecord *r = MediaEvent_new();
  r->name = MC_STRDUP(name);
  r->slot[0] = slot1;
  r->slot[1] = slot2;
  r->slot[2] = slot3;
  return r;
}
uintptr_t text(const char *t) { return reinterpret_cast<uintptr_t>(MC_STRDUP(t)); }

TEST_F(CommonJsi, EventObjectsWrapQueuedRecords) {
  // Before the module starts there is no Event class: the record is released.
  EXPECT_EQ(CommonJSI_getEventClass(), nullptr);
  EXPECT_TRUE(JSValueIsUndefined(pageA, CommonJSI_makeEventObject(pageA, record("EVENT_REMINDER", text("m"), 0, 0))));
  EXPECT_TRUE(JSValueIsNull(pageA, CommonJSI_makeEventObject(pageA, nullptr)));

  CommonJSI_initialize();
  ASSERT_NE(CommonJSI_getEventClass(), nullptr);
  // Records pass the exported queue and are wrapped in posting order.
  OsQueue *queue = os_queue_create(16);
  MediaPlayerEventRecord *first = record("EVENT_GO_CHANNEL", 1, text("CCTV-1"), 7);
  MediaPlayerEventRecord *second = record("EVENT_PLAYMODE_CHANGE", 2, 1, 2);
  ASSERT_EQ(os_queue_post(queue, 768, first, 0), 0);
  ASSERT_EQ(os_queue_post(queue, 768, second, 0), 0);
  for (MediaPlayerEventRecord *expected : {first, second}) {
    void *pointer = nullptr;
    ASSERT_EQ(os_queue_read(queue, nullptr, &pointer, nullptr), 0);
    JSValueRef event = CommonJSI_makeEventObject(pageB, static_cast<MediaPlayerEventRecord *>(pointer));
    ASSERT_TRUE(JSValueIsObjectOfClass(pageB, event, CommonJSI_getEventClass()));
    EXPECT_EQ(JSObjectGetPrivate(JSValueToObject(pageB, event, nullptr)), expected);
  }
  os_queue_destroy(queue);

  // Constructing from an event object makes a new, empty record.
  JSObjectRef event = JSValueToObject(pageA, CommonJSI_makeEventObject(pageA, MediaEvent_new()), nullptr);
  JSObjectRef made = JSObjectCallAsConstructor(pageA, event, 0, nullptr, nullptr);
  ASSERT_NE(made, nullptr);
  auto *fresh = static_cast<MediaPlayerEventRecord *>(JSObjectGetPrivate(made));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->name, nullptr);
  CommonJSI_finalize();
  EXPECT_EQ(CommonJSI_getEventClass(), nullptr);
  jscore_garbage_collect(pageA);
}

TEST(MediaEventRecord, FreesOnlyTheTextsItsNameOwns) {
  // Number slots hold small values that would crash if they were freed as texts.
  MediaEvent_free(record("EVENT_GO_CHANNEL", 1, text("code"), 7));
  MediaEvent_free(record("EVENT_MEDIA_BEGINING", 1, text("media"), text("entry")));
  MediaEvent_free(record("EVENT_MEDIA_END", 1, text("media"), text("entry")));
  MediaPlayerEventRecord *error = record("EVENT_MEDIA_ERROR", 1, 404, text("message"));
  error->slot[3] = text("more");
  MediaEvent_free(error);
  MediaEvent_free(record("EVENT_REMINDER", text("soon"), 5, 6));
  MediaEvent_free(record("EVENT_JVM_CLIENT", 3, 4, text("jvm")));
  MediaEvent_free(record("EVENT_PLAYMODE_CHANGE", 1, 2, 3));
  MediaEvent_free(record("SOMETHING_ELSE", 1, 2, 3));
  MediaEvent_free(MediaEvent_new());
  MediaEvent_free(nullptr);
}

}  // namespace
