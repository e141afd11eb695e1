// The key = value settings store behind windevice.ini and winuri.ini.
#include "wbx_windevice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {

// Lets a unique_ptr own a store, so it is also destroyed when a failed ASSERT leaves the test
// early.
struct StoreDeleter {
  void operator()(WbxInifile *s) const { WbxInifile_destroy(s); }
};
using Store = std::unique_ptr<WbxInifile, StoreDeleter>;

class WbxInifileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, hence the writable copy. dir_ takes the name
    // only once the folder exists.
    std::string pattern = (fs::temp_directory_path() / "wbxini-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string &name, const std::string &text) {
    const fs::path path = dir_ / name;
    // Binary mode keeps "\r\n" and "\n" exactly as the test spells them, which the line rules
    // depend on.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  fs::path dir_;
};

TEST_F(WbxInifileTest, LoadingFollowsTheLineRules) {
  // Each line tries one rule: comments may be indented, blanks around key and value are cut, and
  // the first equals sign splits the line, so "url" keeps "b=c" in its value. An empty value is
  // kept, while a line with an empty key is not.
  const std::string path = write("windevice.ini",
                                 "# comment = not a key\r\n"
                                 "  \t# indented comment=x\n"
                                 "\n"
                                 "no equals sign here\n"
                                 "transport.interface = 2\r\n"
                                 "transport.interface[0].device\t=  FILELIST \r\n"
                                 "transport.interface[1].device=TCPIP\n"
                                 "transport.interface = 7\n"  // the first definition wins
                                 "url = http://host/a?b=c\n"
                                 "empty =\n"
                                 " = empty key\n"
                                 "Case.Key = upper\n"
                                 "last.line = no line feed");
  Store store(WbxInifile_create());
  ASSERT_TRUE(store);
  EXPECT_EQ(WbxInifile_state(store.get()), WBX_INIFILE_EMPTY);
  ASSERT_TRUE(WbxInifile_load(store.get(), path.c_str()));
  EXPECT_EQ(WbxInifile_state(store.get()), WBX_INIFILE_LOADED);

  struct Case {
    const char *key;
    const char *value;  // null: absent
  } cases[] = {
      {"transport.interface", "2"},
      {"url", "http://host/a?b=c"},
      {"empty", ""},
      {"Case.Key", "upper"},
      {"case.key", nullptr},  // keys are case-sensitive
      {"last.line", "no line feed"},
      {"# comment", nullptr},
      {"no equals sign here", nullptr},
      {"missing", nullptr},
  };
  for (const auto &c : cases) {
    // The key argument is a printf format, so a key held in a variable goes in through "%s" and
    // any percent sign in it stays plain text.
    const char *v = WbxInifile_getString(store.get(), "%s", c.key);
    if (c.value) {
      // Fatal, because the text comparison after it needs a string. An absent key gives null,
      // whereas "empty" gives a string of length 0.
      ASSERT_NE(v, nullptr) << c.key;
      EXPECT_STREQ(v, c.value) << c.key;
    } else {
      EXPECT_EQ(v, nullptr) << c.key;
    }
  }
  // printf-style keys read indexed families in one call.
  for (long i = 0; i < 2; ++i) {
    // With i = 1 the format yields "transport.interface[1].device". The index is a long to match
    // %ld.
    EXPECT_STREQ(WbxInifile_getString(store.get(), "transport.interface[%ld].device", i),
                 i == 0 ? "FILELIST" : "TCPIP");
  }
  EXPECT_EQ(WbxInifile_getString(store.get(), "%s", ""), nullptr) << "an empty key is never found";
  const std::string longKey(600, 'k');
  // A key of 600 characters must simply give null, like one that is absent.
  EXPECT_EQ(WbxInifile_getString(store.get(), "%s", longKey.c_str()), nullptr);
}

TEST_F(WbxInifileTest, IntAndBoolConversions) {
  const std::string path = write("values.ini",
                                 "n = 42\nwords = abc\nneg = -1\n"
                                 "b.yes = YES\nb.true = True\nb.one = 1\nb.two = 2\nb.no = no\n"
                                 "b.false = FALSE\nb.zero = 0\nb.minus = -1\nb.text = maybe\n");
  Store store(WbxInifile_create());
  ASSERT_TRUE(WbxInifile_load(store.get(), path.c_str()));
  EXPECT_EQ(WbxInifile_getInt(store.get(), "n"), 42);
  // Text that is no number reads as 0, while an absent key reads as -1. A stored -1 therefore
  // looks the same as a missing key.
  EXPECT_EQ(WbxInifile_getInt(store.get(), "words"), 0);
  EXPECT_EQ(WbxInifile_getInt(store.get(), "neg"), -1);
  EXPECT_EQ(WbxInifile_getInt(store.get(), "absent"), -1);
  struct Case {
    const char *key;
    // The words yes and true count in either case, and so do numbers above zero. 0, -1, other text
    // and an absent key all read as false.
    bool value;
  } cases[] = {{"b.yes", true},    {"b.true", true},   {"b.one", true},   {"b.two", true},
               {"b.no", false},    {"b.false", false}, {"b.zero", false}, {"b.minus", false},
               {"b.text", false},  {"b.absent", false}};
  for (const auto &c : cases) EXPECT_EQ(WbxInifile_getBool(store.get(), "%s", c.key), c.value) << c.key;
}

TEST_F(WbxInifileTest, SettersNeedASaveAndLoadBeforeReading) {
  Store store(WbxInifile_create());
  // The arguments of the key format follow the value, so 0L fills %ld and the key becomes
  // "winuri.url[0]".
  EXPECT_TRUE(WbxInifile_setString(store.get(), "winuri.url[%ld]", "http://a/", 0L));
  EXPECT_TRUE(WbxInifile_setInt(store.get(), "winuri.count", 1));
  // 0x100 has a low byte of 0, so it is stored as false although the int itself is not zero.
  EXPECT_TRUE(WbxInifile_setBool(store.get(), "flag", 0x100));  // the low byte decides
  EXPECT_TRUE(WbxInifile_setString(store.get(), "winuri.url[%ld]", "http://b/", 0L));  // replaced in place
  // The format yields an empty key, which is refused. Nothing of it appears in the saved text
  // below.
  EXPECT_FALSE(WbxInifile_setString(store.get(), "%s", "value", ""));
  EXPECT_EQ(WbxInifile_getString(store.get(), "winuri.count"), nullptr) << "not loaded: getters answer nothing";

  const std::string path = (dir_ / "winuri.ini").string();
  ASSERT_TRUE(WbxInifile_save(store.get(), path.c_str()));
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The entries keep the order in which their keys were first set, so the replaced address still
  // comes first. Each line ends in "\r\n", and one blank line closes the file.
  EXPECT_EQ(text, "winuri.url[0] = http://b/\r\nwinuri.count = 1\r\nflag = false\r\n\r\n");

  Store loaded(WbxInifile_create());
  ASSERT_TRUE(WbxInifile_load(loaded.get(), path.c_str()));
  EXPECT_STREQ(WbxInifile_getString(loaded.get(), "winuri.url[%d]", 0), "http://b/");
  EXPECT_EQ(WbxInifile_getInt(loaded.get(), "winuri.count"), 1);
  EXPECT_FALSE(WbxInifile_getBool(loaded.get(), "flag"));

  // Clearing also undoes the loaded state, so the getters answer null again.
  WbxInifile_clear(loaded.get());
  EXPECT_EQ(WbxInifile_state(loaded.get()), WBX_INIFILE_EMPTY);
  EXPECT_EQ(WbxInifile_getString(loaded.get(), "winuri.count"), nullptr);
}

TEST_F(WbxInifileTest, FailedLoadsChangeNothing) {
  const std::string good = write("good.ini", "key = value\n");
  const std::string empty = write("empty.ini", "");
  Store store(WbxInifile_create());
  ASSERT_TRUE(WbxInifile_load(store.get(), good.c_str()));
  EXPECT_FALSE(WbxInifile_load(store.get(), empty.c_str()));
  EXPECT_FALSE(WbxInifile_load(store.get(), (dir_ / "missing.ini").c_str()));
  EXPECT_FALSE(WbxInifile_load(store.get(), nullptr));
  // Three loads have failed by now, on an empty file, a missing one and a null path. The entry of
  // the first load must have survived all of them.
  EXPECT_STREQ(WbxInifile_getString(store.get(), "key"), "value");
  // Saving does not create missing folders; it reports the failure.
  EXPECT_FALSE(WbxInifile_save(store.get(), (dir_ / "no" / "such" / "dir.ini").c_str()));
  WbxInifile_destroy(nullptr);  // ignored
}

// A null handle stands for the one device store, which initDevice sets up and finalizeDevice ends.
// The calls must come in that order.
TEST_F(WbxInifileTest, DeviceStoreLifeCycle) {
  const std::string path = write("windevice.ini", "system.window.caption = Box\n");
  WbxInifile_initDevice();
  EXPECT_EQ(WbxInifile_state(nullptr), WBX_INIFILE_EMPTY);
  ASSERT_TRUE(WbxInifile_load(nullptr, path.c_str()));
  EXPECT_STREQ(WbxInifile_getString(nullptr, "system.window.caption"), "Box");
  WbxInifile_finalizeDevice();
  // The store may still be asked after finalise: the state is then 0 and a lookup gives null,
  // though "Box" was loaded before.
  EXPECT_EQ(WbxInifile_state(nullptr), 0);
  EXPECT_EQ(WbxInifile_getString(nullptr, "system.window.caption"), nullptr);
}

}  // namespace
