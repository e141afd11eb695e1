// The key = value settings store behind windevice.ini.
#include "ts_fixture.h"
#include "wbx_windevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// Lets a unique_ptr release a store through WbxInifile_destroy, so the helper below can hand one
// over by return value.
struct StoreDeleter {
    void operator()(WbxInifile* s) const { WbxInifile_destroy(s); }
};
using Store = std::unique_ptr<WbxInifile, StoreDeleter>;

// Writes the text to "store.ini" in the caller's folder and returns a store loaded from it. The
// file stays there, and a later test loads it again.
Store loaded(const TempDir& dir, const std::string& text)
{
    writeText(dir / "store.ini", text);
    Store s(WbxInifile_create());
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_TRUE(WbxInifile_load(s.get(), (dir / "store.ini").c_str()));
    return s;
}

TEST(Windevice, LinesParseAsDocumented)
{
    TempDir dir;
    // "key" appears twice and the first value wins. "two" is split at its first equals sign only,
    // so its value is "a = b", and the last line counts even without a line feed.
    Store s = loaded(dir, "  key = first\r\n"
                          "key = second\n"
                          "# comment = yes\n"
                          "\t   # also = comment\n"
                          "no equals sign here\n"
                          "two = a = b\n"
                          "empty =\n"
                          "\tindexed[3].x\t=  spaced value  \r\n"
                          " = keyless\n"
                          "last = no newline");
    struct {
        const char* key;
        const char* value;
    } cases[] = {{"key", "first"},           {"# comment", nullptr}, {"two", "a = b"},
                 {"empty", ""},              {"indexed[3].x", "spaced value"},
                 {"last", "no newline"},     {"missing", nullptr},  {"", nullptr}};
    for (auto c : cases) {
        const char* v = WbxInifile_getString(s.get(), "%s", c.key);
        // A null value in the table means the key must be absent, which differs from "empty",
        // where an empty string is expected.
        if (c.value)
            EXPECT_STREQ(v, c.value) << c.key;
        else
            EXPECT_EQ(v, nullptr) << c.key;
    }
    // The format takes several arguments of mixed types: 3L and "x" build "indexed[3].x".
    EXPECT_STREQ(WbxInifile_getString(s.get(), "indexed[%ld].%s", 3L, "x"), "spaced value");
    EXPECT_EQ(WbxInifile_getString(s.get(), "KEY"), nullptr) << "keys are case-sensitive";
}

TEST(Windevice, IntegersAndBooleans)
{
    TempDir dir;
    Store s = loaded(dir, "n = 42\nletters = abc\nneg = -7\n"
                          "b1 = YES\nb2 = 2\nb3 = -1\nb4 = False\nb5 = 1\nb6 = maybe\n");
    EXPECT_EQ(WbxInifile_getInt(s.get(), "n"), 42);
    // Letters give 0 and an absent key gives -1, so the two cases stay apart.
    EXPECT_EQ(WbxInifile_getInt(s.get(), "letters"), 0);
    EXPECT_EQ(WbxInifile_getInt(s.get(), "neg"), -7);
    EXPECT_EQ(WbxInifile_getInt(s.get(), "absent"), -1);
    // b2 and b3 show that a number counts as true by being above zero, not by merely differing
    // from it.
    const std::pair<const char*, bool> bools[] = {{"b1", true},  {"b2", true},  {"b3", false},
                                                  {"b4", false}, {"b5", true},  {"b6", false},
                                                  {"absent", false}};
    for (auto [key, expected] : bools)
        EXPECT_EQ(WbxInifile_getBool(s.get(), "%s", key), expected) << key;
}

TEST(Windevice, SettersAnswerOnlyAfterSaveAndLoad)
{
    TempDir dir;
    Store s(WbxInifile_create());
    // The value comes before the arguments of the key format, so 0L belongs to %ld and the key is
    // "winuri.url[0]".
    EXPECT_TRUE(WbxInifile_setString(s.get(), "winuri.url[%ld]", "http://a/", 0L));
    EXPECT_TRUE(WbxInifile_setInt(s.get(), "winuri.count", 1));
    EXPECT_TRUE(WbxInifile_setBool(s.get(), "flag", 0x100)); // the low byte decides
    EXPECT_FALSE(WbxInifile_setString(s.get(), "%s", "x", ""));
    // The setters have succeeded, but a store that was never loaded answers no lookups, even for
    // its own entries.
    EXPECT_EQ(WbxInifile_getString(s.get(), "winuri.count"), nullptr) << "never loaded";
    ASSERT_TRUE(WbxInifile_save(s.get(), (dir / "out.ini").c_str()));
    const tsw::Bytes text = readFile(dir / "out.ini");
    // Entries are written in the order they were set, with "\r\n" endings and a closing blank
    // line. The refused empty key has left no trace.
    EXPECT_EQ(std::string(text.begin(), text.end()),
              "winuri.url[0] = http://a/\r\nwinuri.count = 1\r\nflag = false\r\n\r\n");
    Store back(WbxInifile_create());
    ASSERT_TRUE(WbxInifile_load(back.get(), (dir / "out.ini").c_str()));
    EXPECT_EQ(WbxInifile_getInt(back.get(), "winuri.count"), 1);
    EXPECT_STREQ(WbxInifile_getString(back.get(), "winuri.url[%ld]", 0L), "http://a/");

    // A set on a known key replaces its value in place; clear empties the store.
    EXPECT_TRUE(WbxInifile_setString(back.get(), "winuri.url[%ld]", "http://b/", 0L));
    // This store has been loaded, so the new value is visible at once, without another save.
    EXPECT_STREQ(WbxInifile_getString(back.get(), "winuri.url[0]"), "http://b/");
    WbxInifile_clear(back.get());
    EXPECT_EQ(WbxInifile_state(back.get()), WBX_INIFILE_EMPTY);
    EXPECT_EQ(WbxInifile_getString(back.get(), "winuri.count"), nullptr);
}

TEST(Windevice, MissingOrEmptyFileChangesNothingAndLongKeysAreRefused)
{
    TempDir dir;
    Store s = loaded(dir, "a = 1\n");
    writeText(dir / "empty.ini", "");
    EXPECT_FALSE(WbxInifile_load(s.get(), (dir / "empty.ini").c_str()));
    EXPECT_FALSE(WbxInifile_load(s.get(), (dir / "missing.ini").c_str()));
    // Neither failed load has emptied the store: "a" still has the value from the first file.
    EXPECT_EQ(WbxInifile_getInt(s.get(), "a"), 1);
    const std::string longKey(600, 'k');
    EXPECT_EQ(WbxInifile_getString(s.get(), "%s", longKey.c_str()), nullptr);
    // The setter refuses a key of 600 characters outright, so no shortened key is stored in its
    // place.
    EXPECT_FALSE(WbxInifile_setString(s.get(), "%s", "v", longKey.c_str()));

    // The device store (null) is empty after init and dead after finalise.
    WbxInifile_initDevice();
    EXPECT_EQ(WbxInifile_state(nullptr), WBX_INIFILE_EMPTY);
    // Loads the file that loaded() wrote at the top of the test, this time into the device store.
    ASSERT_TRUE(WbxInifile_load(nullptr, (dir / "store.ini").c_str()));
    EXPECT_EQ(WbxInifile_getInt(nullptr, "a"), 1);
    WbxInifile_finalizeDevice();
    EXPECT_EQ(WbxInifile_state(nullptr), 0);
    // -1 is also the answer for an absent key, so an integer lookup alone cannot show that the
    // store has been finalised.
    EXPECT_EQ(WbxInifile_getInt(nullptr, "a"), -1);
}

// A line break in a value (or key) would make extra lines, read back as keys of their own, in
// the saved file: such a set is refused and the stored value stays as it was.
TEST(Windevice, LineBreaksCannotMakeNewKeys)
{
    TempDir dir;
    Store s = loaded(dir, "winuri.count = 1\nwinuri.url[0] = http://kept/\n");
    // Written out as it stands, the first value would add a second "winuri.count" line. The others
    // try a lone carriage return and a value that is nothing but a line feed.
    const char* const values[] = {"http://a/\nwinuri.count = 2147483647", "http://a/\rwinuri.last = x", "\n"};
    for (const char* value : values)
        EXPECT_FALSE(WbxInifile_setString(s.get(), "winuri.url[%ld]", value, 0L)) << value;
    EXPECT_FALSE(WbxInifile_setString(s.get(), "%s", "v", "a\nb = c")) << "a key with a line break";
    // Saved with the value "v", this key would give the line "a = b = v", which reads back as key
    // "a" with the value "b = v".
    EXPECT_FALSE(WbxInifile_setString(s.get(), "%s", "v", "a = b")) << "a key with an equals sign";
    // The round trip through a file is the real check, because a stray line would become a key
    // only on loading.
    ASSERT_TRUE(WbxInifile_save(s.get(), (dir / "out.ini").c_str()));
    Store back(WbxInifile_create());
    ASSERT_TRUE(WbxInifile_load(back.get(), (dir / "out.ini").c_str()));
    EXPECT_STREQ(WbxInifile_getString(back.get(), "winuri.url[0]"), "http://kept/");
    // Still 1, not the 2147483647 that the refused value carried.
    EXPECT_EQ(WbxInifile_getInt(back.get(), "winuri.count"), 1);
    EXPECT_EQ(WbxInifile_getString(back.get(), "winuri.last"), nullptr);
    EXPECT_EQ(WbxInifile_getString(back.get(), "a"), nullptr);
}

} // namespace
