// oc-fetch over carousels on the file tuner: a whole carousel fetched through the carousel file
// server equals the reference reader's extraction of the same stream, one file goes to
// standard output, and a missing file exits 1 naming it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Result {
  int status = -1;
  std::string out;
};

// A shell command's standard output and exit status.
Result run(const std::string &command) {
  Result r;
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return r;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) r.out.append(buffer, n);
  const int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string readAll(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class OcFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/oc-fetch-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The tool takes the frequency from the file's name.
    fs::copy_file(OC_FETCH_259, dir_ / "chan_259.ts");
    stream_ = (dir_ / "chan_259.ts").string();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string tool(const std::string &args) const {
    return std::string(OC_FETCH_TOOL) + " --timeout 120 " + args + " 2>" + (dir_ / "err.txt").string();
  }
  std::string err() const { return readAll(dir_ / "err.txt"); }

  fs::path dir_;
  std::string stream_;
};

// Each carousel fetched whole equals the reference reader's extraction of its stream: the
// four-module one, and the section writer's tree carousel (compressed modules, a 600 KiB file,
// folders four deep) behind the tables a search needs.
TEST_F(OcFetch, TheWholeCarouselEqualsItsSource) {
  struct Case {
    const char *stream;
    const char *url;
    int files;
    const char *logged;  // a file of the carousel, as the tool logs it
  } cases[] = {
      {OC_FETCH_259, "dvb://1.1.2/", 13, "pics/p5.bin 5000 bytes"},
      {OC_FETCH_TREE_259, "dvb://1.2.3/", 300, "media/six_hundred.bin 614400 bytes"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.stream);
    const fs::path at = dir_ / fs::path(k.stream).stem();
    fs::create_directories(at);
    fs::copy_file(k.stream, at / "chan_259.ts");
    const std::string stream = (at / "chan_259.ts").string();
    const fs::path got = at / "got", reference = at / "reference";
    const Result r = run(tool(std::string("--all ") + k.url + " " + got.string() + " " + stream));
    EXPECT_EQ(r.status, 0) << err();
    ASSERT_EQ(run(std::string(OC_FETCH_PYTHON) + " " + OC_FETCH_REFERENCE_READER + " " + stream + " --pid 0x1F0 --extract " +
                  reference.string() + " >/dev/null")
                  .status,
              0);
    const Result diff = run("diff -r " + reference.string() + " " + got.string() + " 2>&1");
    EXPECT_EQ(diff.status, 0) << diff.out;
    int files = 0;
    for (const auto &e : fs::recursive_directory_iterator(got)) files += e.is_regular_file();
    EXPECT_EQ(files, k.files);
    EXPECT_NE(err().find(k.logged), std::string::npos) << err();
  }
}

TEST_F(OcFetch, OneFileToStandardOutputAndAMissingOneNamed) {
  const Result one = run(tool("dvb://1.1.2/pages/sub/b.txt " + stream_));
  EXPECT_EQ(one.status, 0) << err();
  EXPECT_EQ(one.out, "b\n");

  const Result missing = run(tool("dvb://1.1.2/pages/none.htm " + stream_));
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(err().find("dvb://1.1.2/pages/none.htm: no such file"), std::string::npos) << err();
}

TEST_F(OcFetch, BadInputExitsTwo) {
  std::ofstream(dir_ / "chan_263.ts") << "not a transport stream, long enough to be read as one, or not at all";
  for (const std::string &args : {"http://x/ " + stream_, "dvb://1.1.2/ " + (dir_ / "chan_260.ts").string(),
                                  "dvb://1.1.2/ " + (dir_ / "chan_263.ts").string(), std::string("dvb://1.1.2/")})
    EXPECT_EQ(run(tool(args)).status, 2) << args;
}

}  // namespace
