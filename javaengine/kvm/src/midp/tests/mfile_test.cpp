// The built-in suite files: lookup by name, reads and seeks, and the contents checked by
// readers written independently in python3 (PNG over zlib, the key store's tagged form) and
// against openssl's reading of the authorities' keys.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mfile.h"

namespace {

std::string run(const std::string &command) {
  std::string out;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[1024];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  return out;
}

std::vector<unsigned char> readAll(const char *name) {
  MFile *file = mfile_open(name, "rb");
  if (file == nullptr) return {};
  std::vector<unsigned char> bytes(static_cast<size_t>(mfile_size(file)));
  mfile_read(file, bytes.data(), 1, static_cast<int32_t>(bytes.size()));
  mfile_close(file);
  return bytes;
}

// Writes a built-in file out for a reader of its own.
class Dumped {
 public:
  explicit Dumped(const char *name)
      : path_(std::filesystem::temp_directory_path() / ("mfile_" + std::to_string(getpid()) + "_" + name)) {
    const auto bytes = readAll(name);
    std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  }
  ~Dumped() { std::filesystem::remove(path_); }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

struct Listed {
  const char *name;
  int32_t size;
  int width, height;  // icons only
};

const Listed kListed[] = {
    {"suites.utf", 34, 0, 0},           {"_policy.txt", 1111, 0, 0},       {"gauge_leftarrow.png", 988, 8, 11},
    {"gauge_rightarrow.png", 976, 8, 11}, {"link_vertical.png", 960, 1, 4}, {"link_horizontal.png", 952, 4, 1},
    {"checkbox_on.png", 1028, 10, 11},  {"checkbox_off.png", 996, 10, 11}, {"radio_on.png", 1024, 11, 11},
    {"radio_off.png", 1016, 11, 11},    {"popup_arrow.png", 1016, 11, 11}, {"_main.ks", 4654, 0, 0},
};

class MFileTest : public ::testing::Test {
 protected:
  void TearDown() override { mfile_clearJad(); }
};

TEST_F(MFileTest, EveryFileOpensByNameAndInsidePathsWithItsSize) {
  const std::string jad = "MIDlet-Name: Dromquil\nMIDlet-Vendor: Karvel\n";
  ASSERT_EQ(mfile_setJad(jad.data(), static_cast<int32_t>(jad.size())), 0);
  std::vector<Listed> all(std::begin(kListed), std::end(kListed));
  all.insert(all.begin(), Listed{"suite.jad", static_cast<int32_t>(jad.size()), 0, 0});
  for (const auto &f : all) {
    const std::string name = f.name;
    for (const std::string &path : std::vector<std::string>{name, "root0/x/" + name, "j2me/" + name + ".bak"}) {
      SCOPED_TRACE(path);
      MFile *file = mfile_open(path.c_str(), "rb");
      ASSERT_NE(file, nullptr);
      EXPECT_EQ(mfile_size(file), f.size);
      EXPECT_EQ(mfile_close(file), 0);
    }
  }
  EXPECT_EQ(readAll("root0/x/suite.jad"), std::vector<unsigned char>(jad.begin(), jad.end()));
}

TEST_F(MFileTest, FirstNameOfTheTableWinsAndUnknownNamesFail) {
  const std::string jad = "MIDlet-1: Demo\n";
  mfile_setJad(jad.data(), static_cast<int32_t>(jad.size()));
  for (const char *path : {"root0/_main.ks/suite.jad", "suite.jad_main.ks", "_main.ks.suite.jad"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(readAll(path), std::vector<unsigned char>(jad.begin(), jad.end()));
  }
  EXPECT_EQ(readAll("x/radio_on.png.radio_off.png").size(), 1024u);  // radio_on comes first
  EXPECT_EQ(mfile_open(nullptr, "rb"), nullptr);
  for (const char *path : {"", "suite.ja", "main.ks", "root0/other.png", "SUITE.JAD"}) {
    EXPECT_EQ(mfile_open(path, nullptr), nullptr) << path;
  }
}

TEST_F(MFileTest, DescriptorWithoutRegistrationIsEmpty) {
  for (int round = 0; round < 2; round++) {
    MFile *file = mfile_open("suite.jad", "rb");
    ASSERT_NE(file, nullptr);
    char buffer[8] = {};
    EXPECT_EQ(mfile_size(file), 0);
    EXPECT_EQ(mfile_read(file, buffer, 1, sizeof buffer), 0);
    EXPECT_EQ(mfile_seek(file, 0, 2), 0);
    mfile_close(file);
    // A bad registration leaves no descriptor either.
    EXPECT_EQ(mfile_setJad(nullptr, 10), -1);
    EXPECT_EQ(mfile_setJad("abc", -1), -1);
  }
}

TEST_F(MFileTest, ReadsAreCutToWhatIsLeft) {
  MFile *file = mfile_open("suites.utf", "rb");
  ASSERT_NE(file, nullptr);
  unsigned char buffer[1000];
  ASSERT_EQ(mfile_read(file, buffer, 1, 1000), 34);
  const unsigned char expected[] = "\x00\x1f#Karvel%0020#Dromquil_#Ridezer_";
  EXPECT_EQ(std::memcmp(buffer, expected, 34), 0);  // the literal's own zero ends it
  EXPECT_EQ(mfile_read(file, buffer, 1, 1000), 0);

  // Item counts whose product does not fit 32 bits: 2^32 would wrap to 0, 2^31 + 2^16 to a
  // negative length.
  const std::pair<int32_t, int32_t> huge[] = {{65536, 65536}, {65536, 32769}, {INT32_MAX, INT32_MAX}};
  for (const auto &[size, count] : huge) {
    ASSERT_EQ(mfile_seek(file, 0, 0), 0);
    EXPECT_EQ(mfile_read(file, buffer, size, count), 34) << size << " x " << count;
  }
  ASSERT_EQ(mfile_seek(file, 30, 0), 30);
  EXPECT_EQ(mfile_read(file, buffer, 3, 2), 4);  // 6 asked, 4 left
  mfile_seek(file, 0, 0);
  EXPECT_EQ(mfile_read(file, buffer, -1, 5), 0);
  EXPECT_EQ(mfile_read(file, buffer, 5, -1), 0);
  EXPECT_EQ(mfile_read(nullptr, buffer, 1, 1), 0);
  EXPECT_EQ(mfile_seek(file, 0, 1), 0);  // nothing moved
  mfile_close(file);
}

TEST_F(MFileTest, PolicyTextIsExact) {
  const std::string expected =
      "alias: net_access\n"
      "  javax.microedition.io.Connector.http,\n"
      "  javax.microedition.io.Connector.socket,\n"
      "  javax.microedition.io.Connector.https,\n"
      "  javax.microedition.io.Connector.ssl,\n"
      "  javax.microedition.io.Connector.datagram,\n"
      "  javax.microedition.io.Connector.serversocket,\n"
      "  javax.microedition.io.Connector.datagramreceiver,\n"
      "  javax.microedition.io.Connector.file.read,\n"
      "  javax.microedition.io.Connector.file.write,\n"
      "  javax.microedition.pim.ContactList.read,\n"
      "  javax.microedition.pim.ContactList.write,\n"
      "  javax.microedition.pim.EventList.read,\n"
      "  javax.microedition.pim.EventList.write,\n"
      "  javax.microedition.pim.ToDoList.read,\n"
      "  javax.microedition.pim.ToDoList.write\n"
      "\n"
      "alias: application_auto_invocation\n"
      "  javax.microedition.io.PushRegistry\n"
      "\n"
      "alias: local_connectivity\n"
      "  javax.microedition.io.Connector.comm\n"
      "\n"
      "domain: minimum\n"
      "\n"
      "domain: maximum\n"
      "allow: net_access\n"
      "allow: application_auto_invocation\n"
      "allow: local_connectivity\n"
      "\n"
      "domain: trusted\n"
      "allow: net_access\n"
      "allow: application_auto_invocation\n"
      "allow: local_connectivity\n"
      "\n"
      "domain: untrusted\n"
      "allow: net_access\n"
      "allow: application_auto_invocation\n"
      "allow: local_connectivity\n";
  ASSERT_EQ(expected.size(), 1111u);
  const auto bytes = readAll("_policy.txt");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
}

TEST_F(MFileTest, SeeksMoveWithinTheFileOrFailInPlace) {
  struct Seek {
    int32_t from;  // position before the seek
    int32_t offset;
    int origin;
    int32_t result;  // -1: fails, the position stays `from`
  };
  const Seek seeks[] = {
      {0, 0, 2, 1111},    {0, 10, 2, 1101},   {0, -10, 2, 1101},  {5, 1111, 2, 0},     {5, 1112, 2, -1},
      {5, -1111, 2, 0},   {5, -1112, 2, -1},  {0, 1111, 0, 1111}, {7, 1112, 0, -1},    {7, -1, 0, -1},
      {7, 0, 0, 0},       {100, 11, 1, 111},  {100, -100, 1, 0},  {100, -101, 1, -1},  {1100, 11, 1, 1111},
      {1100, 12, 1, -1},  {7, INT32_MIN, 1, -1}, {7, INT32_MAX, 1, -1}, {7, 0, 3, -1}, {7, 0, -1, -1},
  };
  MFile *file = mfile_open("_policy.txt", "rb");
  ASSERT_NE(file, nullptr);
  for (const auto &s : seeks) {
    SCOPED_TRACE(testing::Message() << "from " << s.from << " offset " << s.offset << " origin " << s.origin);
    ASSERT_EQ(mfile_seek(file, s.from, 0), s.from);
    EXPECT_EQ(mfile_seek(file, s.offset, s.origin), s.result);
    EXPECT_EQ(mfile_seek(file, 0, 1), s.result == -1 ? s.from : s.result);
  }
  // At the end a read gives nothing; a byte before it gives the last line feed.
  char c = 0;
  ASSERT_EQ(mfile_seek(file, 1111, 0), 1111);
  EXPECT_EQ(mfile_read(file, &c, 1, 1), 0);
  ASSERT_EQ(mfile_seek(file, -1, 2), 1110);
  EXPECT_EQ(mfile_read(file, &c, 1, 1), 1);
  EXPECT_EQ(c, '\n');
  EXPECT_EQ(mfile_seek(nullptr, 0, 0), -1);
  EXPECT_EQ(mfile_size(nullptr), -1);
  mfile_close(file);
}

TEST_F(MFileTest, IconsArePalettePngsOfTheirSizes) {
  for (const auto &f : kListed) {
    if (f.width == 0) continue;
    SCOPED_TRACE(f.name);
    Dumped dumped(f.name);
    const std::string got = run("python3 " + std::string(MIDP_TEST_DIR) + "/read_png.py " + dumped.path());
    EXPECT_EQ(got, std::to_string(f.width) + " " + std::to_string(f.height) + " 8 3\n");
  }
}

TEST_F(MFileTest, KeyStoreHoldsTheAuthoritiesKeys) {
  Dumped dumped("_main.ks");
  std::istringstream lines(run("python3 " + std::string(MIDP_TEST_DIR) + "/read_keystore.py " + dumped.path()));
  std::string domain, exponent, modulus;
  int entries = 0, trusted = 0;
  while (lines >> domain >> exponent >> modulus) {
    entries++;
    SCOPED_TRACE(entries);
    trusted += domain == "trusted";
    EXPECT_TRUE(domain == "trusted" || domain == "untrusted") << domain;
    EXPECT_EQ(exponent, "010001");
    char key[32];
    std::snprintf(key, sizeof key, "/ca%02d.pem", entries);
    const std::string reference =
        run("openssl rsa -pubin -noout -modulus -in " + std::string(MIDP_KEYS_DIR) + key + " 2>/dev/null");
    EXPECT_EQ("Modulus=" + modulus + "\n", reference);
    EXPECT_TRUE(modulus.size() == 256 || modulus.size() == 512);
  }
  EXPECT_EQ(entries, 16);
  EXPECT_EQ(trusted, 5);
}

}  // namespace
