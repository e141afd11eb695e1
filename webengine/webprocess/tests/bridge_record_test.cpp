// Records of the page-script channel: the box side's limits and readers.
#include "jsbridge.h"

#include <gtest/gtest.h>

#include <cmath>

#include <string>

namespace {

// One record goes through every step, so later checks rely on the fields set earlier: "n" stays a
// text until the last lines turn it back into a number.
TEST(BridgeRecord, FieldsAreReplacedTypedAndBounded) {
  JsBridgeRecord *r = jsbridge_record_new();
  EXPECT_EQ(jsbridge_record_set_number(r, "n", 1), 0);
  EXPECT_EQ(jsbridge_record_set_text(r, "n", "text"), 0) << "a name set again is replaced";
  EXPECT_EQ(jsbridge_record_count(r), 1);
  double v = 0;
  EXPECT_EQ(jsbridge_record_number(r, "n", &v), 0) << "no longer a number";
  EXPECT_STREQ(jsbridge_record_text(r, "n"), "text");
  // Any non-zero value is stored as true, so 7 reads back as 1.
  EXPECT_EQ(jsbridge_record_set_boolean(r, "on", 7), 0);
  EXPECT_EQ(jsbridge_record_boolean(r, "on"), 1);
  // The setter accepts NaN and the refusal comes only on reading, so a return of 0 from the setter
  // does not mean the number can be read back.
  EXPECT_EQ(jsbridge_record_set_number(r, "nan", std::nan("")), 0);
  EXPECT_EQ(jsbridge_record_number(r, "nan", &v), 0) << "only finite numbers read as numbers";
  EXPECT_EQ(jsbridge_record_set_text(r, "none", nullptr), 0);
  EXPECT_EQ(jsbridge_record_text(r, "none"), nullptr);
  EXPECT_EQ(jsbridge_record_text(r, "absent"), nullptr);
  // Bad arguments.
  EXPECT_EQ(jsbridge_record_set_text(nullptr, "a", "b"), -1);
  EXPECT_EQ(jsbridge_record_set_number(r, nullptr, 1), -1);
  // Readers have no error code of their own: a null record gives 0, the same answer as a field of
  // another type.
  EXPECT_EQ(jsbridge_record_number(nullptr, "n", &v), 0);
  EXPECT_EQ(jsbridge_record_count(nullptr), 0);
  // At most JSBRIDGE_MAX_RECORD_FIELDS names; a present name may still change.
  for (int i = jsbridge_record_count(r); i < JSBRIDGE_MAX_RECORD_FIELDS; ++i)
    EXPECT_EQ(jsbridge_record_set_number(r, ("f" + std::to_string(i)).c_str(), i), 0);
  // The loop began at the current count, so the record is now exactly full and only a new name can
  // fail.
  EXPECT_EQ(jsbridge_record_set_number(r, "one-too-many", 1), -1);
  EXPECT_EQ(jsbridge_record_set_number(r, "n", 2), 0);
  jsbridge_record_free(r);
}

TEST(BridgeRecord, LongTextsAreCutWithoutSplittingACharacter) {
  JsBridgeRecord *r = jsbridge_record_new();
  struct Case {
    std::string text;
    size_t kept;
  } cases[] = {
      {std::string(JSBRIDGE_MAX_RECORD_TEXT, 'a'), JSBRIDGE_MAX_RECORD_TEXT},
      {std::string(JSBRIDGE_MAX_RECORD_TEXT + 5, 'a'), JSBRIDGE_MAX_RECORD_TEXT},
      // A two-byte character across the limit goes whole.
      {std::string(JSBRIDGE_MAX_RECORD_TEXT - 1, 'a') + "\xC3\xA9" + "b", JSBRIDGE_MAX_RECORD_TEXT - 1},
      // A three-byte character that ends at the limit stays.
      {std::string(JSBRIDGE_MAX_RECORD_TEXT - 3, 'a') + "\xE4\xB8\xAD" + "b", JSBRIDGE_MAX_RECORD_TEXT},
  };
  // Limits count bytes, not characters. With a limit of L, the third text is L + 2 bytes, and a
  // plain cut at L would leave the lone lead byte C3, so L - 1 bytes stay. In the fourth, L - 3 +
  // 3 fills the limit exactly and only "b" is dropped.
  for (const Case &c : cases) {
    ASSERT_EQ(jsbridge_record_set_text(r, "t", c.text.c_str()), 0);
    EXPECT_EQ(std::string(jsbridge_record_text(r, "t")), c.text.substr(0, c.kept)) << c.text.size();
  }
  jsbridge_record_free(r);
}

// A name must have 1 to 63 bytes; 64 is already refused.
TEST(BridgeRecord, RequestHandlerNamesAreChecked) {
  auto handler = [](void *, const JsBridgeRequester *, const JsBridgeRecord *) {};
  EXPECT_EQ(jsbridge_set_request_handler(nullptr, handler, nullptr), -1);
  EXPECT_EQ(jsbridge_set_request_handler("", handler, nullptr), -1);
  EXPECT_EQ(jsbridge_set_request_handler(std::string(64, 'x').c_str(), handler, nullptr), -1);
  EXPECT_EQ(jsbridge_set_request_handler(std::string(63, 'x').c_str(), handler, nullptr), 0);
  // A null handler is accepted where a null name is not.
  EXPECT_EQ(jsbridge_set_request_handler(std::string(63, 'x').c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(jsbridge_page_notice(1, nullptr, nullptr), 0);
  EXPECT_EQ(jsbridge_page_notice(12345, "probe", nullptr), 0) << "no frames of an unknown page";
}

}  // namespace
