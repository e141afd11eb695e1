// The native list, the growable array, the plug-in registry and the loose entry points.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "datastream.h"
#include "libsdk_test_env.h"
#include "sdk_builtin.h"
#include "sdk_containers.h"
#include "sdk_module.h"

namespace {

using libsdktest::LogCapture;

TEST(NativeList, AppendReturnsTheHeadFirstThenNewNodesInOrder) {
  NativeList *list = native_list_create();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->data, list);
  EXPECT_EQ(list->next, nullptr);
  EXPECT_EQ(native_list_is_empty(list), 1);

  char first[] = "10.0.0.1", second[] = "10.0.0.2", third[] = "10.0.0.3";
  EXPECT_EQ(native_list_append(list, first), list);
  NativeList *node2 = native_list_append(list, second);
  ASSERT_NE(node2, nullptr);
  EXPECT_NE(node2, list);
  EXPECT_NE(native_list_append(list, third), node2);

  std::string walked;
  for (NativeList *n = list; n; n = n->next) walked += static_cast<const char *>(n->data) + std::string(";");
  EXPECT_EQ(walked, "10.0.0.1;10.0.0.2;10.0.0.3;");

  LogCapture::install();
  native_list_dump(list);
  EXPECT_EQ(LogCapture::all(), "list->pdata=0x10.0.0.1\nlist->pdata=0x10.0.0.2\nlist->pdata=0x10.0.0.3\n");
  native_list_free(list);  // the data is the caller's: the arrays above stay untouched
  EXPECT_STREQ(first, "10.0.0.1");

  // The dump of an empty list shows nothing (its head's data is the node itself).
  LogCapture::clear();
  NativeList *empty = native_list_new();
  native_list_dump(empty);
  EXPECT_EQ(LogCapture::all(), "");
  native_list_free(empty);
  EXPECT_EQ(native_list_append(nullptr, first), nullptr);
  tavrix_porting_resetOps();
}

TEST(VArray, SizesAndItemsPerBlock) {
  const struct {
    int itemSize, perBlock, wantSize, wantPerBlock;
  } cases[] = {
      {10, 0, 12, 170},   // 2048 / 12
      {4, 0, 4, 512},
      {200, 0, 200, 16},  // 2048 / 200 is 10: raised to 16
      {3, 16, 4, 16},
      {8, -1, 8, 256},
  };
  for (const auto &c : cases) {
    VArray *a = varr_new(c.itemSize, c.perBlock);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(varr_item_size(a), c.wantSize) << c.itemSize;
    EXPECT_EQ(varr_items_per_block(a), c.wantPerBlock) << c.itemSize;
    varr_delete(a);
  }
  EXPECT_EQ(varr_new(0, 16), nullptr);
  EXPECT_EQ(varr_new(-4, 16), nullptr);
}

TEST(VArray, SegmentBlockAndSlotOfAnItem) {
  VArray *a = varr_new(8, 16);
  ASSERT_NE(a, nullptr);
  for (int i = 0; i <= 600; ++i) {
    const int64_t value = i * 3;
    ASSERT_EQ(varr_append(a, &value, 0), 0);
  }
  EXPECT_EQ(varr_count(a), 601);
  int segment = -1, block = -1, slot = -1;
  ASSERT_EQ(varr_position(a, 600, &segment, &block, &slot), 0);
  EXPECT_EQ(segment, 1);
  EXPECT_EQ(block, 5);
  EXPECT_EQ(slot, 8);
  ASSERT_EQ(varr_position(a, 511, &segment, &block, &slot), 0);
  EXPECT_EQ(segment, 0);
  EXPECT_EQ(block, 31);
  EXPECT_EQ(slot, 15);

  void *item600 = varr_get(a, 600);
  ASSERT_NE(item600, nullptr);
  int64_t got;
  std::memcpy(&got, item600, sizeof got);
  EXPECT_EQ(got, 1800);
  EXPECT_EQ(varr_index_of(a, item600), 600);
  EXPECT_EQ(varr_index_of(a, static_cast<char *>(item600) + 5), 600);  // inside the item
  EXPECT_EQ(varr_last(a), item600);
  int64_t outside = 0;
  EXPECT_EQ(varr_index_of(a, &outside), -1);
  // Every item reads back its own value across blocks and segments.
  for (int i = 0; i <= 600; i += 37) {
    std::memcpy(&got, varr_get(a, i), sizeof got);
    EXPECT_EQ(got, i * 3);
  }
  varr_delete(a);
}

TEST(VArray, CountGetPopClearAndSparseSet) {
  VArray *a = varr_new(4, 16);
  ASSERT_NE(a, nullptr);
  LogCapture::install();
  EXPECT_EQ(varr_get(a, 0), nullptr);
  EXPECT_NE(LogCapture::all().find("[varr_get] varry index=0 exceeds array size=0! item_size=4\n"),
            std::string::npos);

  const int32_t seven = 7;
  EXPECT_EQ(varr_set(a, 1000, &seven, 0), 0);  // far beyond: segments and blocks made
  EXPECT_EQ(varr_count(a), 1001);
  int32_t zero = -1;
  std::memcpy(&zero, varr_get(a, 999), sizeof zero);
  EXPECT_EQ(zero, 0);  // blocks start zero-filled
  const void *item = varr_get(a, 1000);
  EXPECT_EQ(varr_index_of(a, item), 1000);

  // A length beyond the item size copies one item only.
  const char wide[16] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(varr_set(a, 999, wide, sizeof wide), 0);
  int32_t after;
  std::memcpy(&after, varr_get(a, 1000), sizeof after);
  EXPECT_EQ(after, 7);
  EXPECT_EQ(varr_set(a, -1, &seven, 0), -1);

  varr_pop(a);
  EXPECT_EQ(varr_count(a), 1000);
  EXPECT_EQ(varr_index_of(a, item), -1);  // beyond the count now
  varr_clear(a);
  EXPECT_EQ(varr_count(a), 0);
  varr_pop(a);
  EXPECT_EQ(varr_count(a), 0);
  EXPECT_EQ(varr_last(a), nullptr);
  varr_delete(a);
  tavrix_porting_resetOps();
}

const char *mimeA() { return "application/x-tavrix-app-download-plugin:*:Tavrix App Download File"; }
const char *mimeB() { return "application/x-tavrix-photo-plugin:*:Photo"; }
int initA(void *, void *) { return 0; }
int initB(void *, void *) { return 0; }
int shutdownA() { return 0; }

TEST(NpPluginRegistry, DeduplicatesGrowsAndRemoves) {
  ASSERT_EQ(sdk_npplugin_init(), 0);
  const SdkNpPluginEntry a{mimeA, initA, shutdownA};
  const SdkNpPluginEntry b{mimeB, initB, shutdownA};
  const SdkNpPluginEntry aOtherInit{mimeA, initB, shutdownA};  // differs in one pointer

  EXPECT_EQ(sdk_npplugin_register(&a), 1);
  EXPECT_EQ(sdk_npplugin_register(&a), 0);
  EXPECT_EQ(sdk_npplugin_count(), 1);
  EXPECT_EQ(sdk_npplugin_register(&b), 1);
  EXPECT_EQ(sdk_npplugin_register(&aOtherInit), 1);  // grows past the first two entries
  EXPECT_EQ(sdk_npplugin_getCount(), 3);

  const SdkNpPluginEntry *entries = nullptr;
  EXPECT_EQ(sdk_npplugin_getEntries(&entries), 1);
  ASSERT_NE(entries, nullptr);
  EXPECT_STREQ(entries[1].NP_GetMIMEDescription(), mimeB());

  EXPECT_EQ(sdk_npplugin_unregister(&a), 1);
  EXPECT_EQ(sdk_npplugin_unregister(&a), 0);
  EXPECT_EQ(sdk_npplugin_list(&entries), 1);
  EXPECT_EQ(entries[0].NP_Initialize, initB);  // later entries moved down
  EXPECT_EQ(entries[1].NP_Initialize, initB);
  EXPECT_EQ(sdk_npplugin_unregister(&b), 1);
  EXPECT_EQ(sdk_npplugin_unregister(&aOtherInit), 1);
  EXPECT_EQ(sdk_npplugin_count(), 0);
  sdk_npplugin_exit();

  // Without a registry nothing is kept and nothing crashes.
  EXPECT_EQ(sdk_npplugin_register(&a), 0);
  EXPECT_EQ(sdk_npplugin_count(), 0);
  EXPECT_EQ(sdk_npplugin_list(&entries), 0);
  EXPECT_EQ(entries, nullptr);
}

TEST(BuiltinResources, NoneAreCompiledIn) {
  DataStream *stream = DataStream_new(0);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(sdk_builtin_resource_load("defaultKeySound.mp3", stream), -1);
  DataStream_delete(stream);
}

uintptr_t postedP1 = 0, postedP2 = 0;
int recordPost(uintptr_t, uintptr_t p1, uintptr_t p2) {
  postedP1 = p1;
  postedP2 = p2;
  return 1;
}

TEST(ControlPostEventWrap, ForwardsToTheControlModuleAndReturnsNull) {
  ASSERT_EQ(sdk_modBridge_initialize(), 1);
  void *table[21] = {};
  table[1] = reinterpret_cast<void *>(&recordPost);
  SdkModule record{};
  record.table = table;
  ASSERT_EQ(sdk_registerModule("control", &record), 1);
  EXPECT_EQ(sdk_control_post_event_wrap(0x8006, 6100, 3), nullptr);
  EXPECT_EQ(postedP1, 6100u);
  EXPECT_EQ(postedP2, 3u);
  ASSERT_EQ(sdk_unregisterModule("control"), 1);
}

}  // namespace
