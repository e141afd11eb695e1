/*
 * Takes blocks through allocating, growing, shrinking, zeroed allocation, string copying and
 * freeing with no initialize call made, checking contents, alignment and the null results.
 */
#include "mc_mem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

// Before McMem_initialize the calls fall back to the C runtime's allocator.
TEST(McMemFallback, WorksBeforeInitialize) {
  ASSERT_EQ(McMem_malloc(0, __FILE__, __LINE__), nullptr) << "size 0 gives null";
  auto *p = static_cast<unsigned char *>(MC_MALLOC(100));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  std::memset(p, 0xab, 100);
  // Growing to 5000 may move the block, so the result replaces p; the 100 old bytes must come
  // along.
  p = static_cast<unsigned char *>(MC_REALLOC(p, 5000));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0xab);
  p = static_cast<unsigned char *>(MC_REALLOC(p, 10));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[9], 0xab);
  EXPECT_EQ(MC_REALLOC(p, 0), nullptr) << "size 0 frees";

  auto *z = static_cast<int *>(MC_CALLOC(64, sizeof(int)));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(z[i], 0);
  MC_FREE(z);
  // The true product is just under twice SIZE_MAX, so no size_t can hold it.
  EXPECT_EQ(MC_CALLOC(SIZE_MAX / 2, 4), nullptr) << "count x size overflow";

  char *s = MC_STRDUP("middleware");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "middleware");
  MC_FREE(s);
  EXPECT_EQ(MC_STRDUP(nullptr), nullptr);
  MC_FREE(nullptr);
  void *q = MC_REALLOC(nullptr, 32);
  EXPECT_NE(q, nullptr);
  MC_FREE(q);
}
