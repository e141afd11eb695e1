// The CA flash store killed at any moment: a child process runs the store on the porting's real
// NVRAM files, rewriting the kernel's two blocks with versioned contents and the public block's
// check list and forced CA type, ticking the write-back; the parent kills it at moments of a
// fixed pseudo-random sequence and keeps a copy of the region's file after each kill. A reader
// written here in python3 then checks every copy: each block is its previous or a later version
// whole, and the public block's CRC (computed by the script) matches and its check list is of
// one version. (The forced type changes too, but each start forces 16 again.)
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "ca_flash.h"
#include "ca_nvram_env.h"
#include "ca_test_env.h"
#include "mc_file.h"
#include "sdk_test_clock.h"
#include "wbx_nvram.h"
#include "wbx_windevice.h"

namespace {

using ca_test::CaEnv;
namespace fs = std::filesystem;
constexpr int kBlock = 0x10000;
constexpr int kKills = 120;

// Checks the copies named on its command line in order; prints "ok" or the first fault.
const char kReader[] = R"PY(
import struct, sys
BLOCK = 0x10000
PUBLIC = 33976

TABLE = []
for i in range(256):
    c = i << 24
    for _ in range(8):
        c = ((c << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if c & 0x80000000 else (c << 1) & 0xFFFFFFFF
    TABLE.append(c)

def crc_mpeg2(data):
    crc = 0xFFFFFFFF
    for b in data:
        crc = ((crc << 8) & 0xFFFFFFFF) ^ TABLE[((crc >> 24) ^ b) & 0xFF]
    return crc

def kernel_version(block, index):
    if block == b'\xff' * BLOCK:
        return None
    version = struct.unpack_from('<I', block, 0)[0]
    fill = bytes([(version * 7 + index) & 0xFF]) * (BLOCK - 4)
    if block[4:] != fill:
        raise ValueError('block %d is not one version whole (version word %d)' % (index, version))
    return version

def public_version(block):
    if block == b'\xff' * BLOCK:
        return None
    stored = struct.unpack_from('<I', block, 0)[0]
    if stored != crc_mpeg2(block[8:PUBLIC]):
        raise ValueError('public block CRC 0x%08x does not match' % stored)
    users = struct.unpack_from('<3i', block, 16)
    if users != (16, 16, 99):
        raise ValueError('owners %s' % (users,))
    first, second = struct.unpack_from('<i', block, 276)[0], struct.unpack_from('<i', block, 284)[0]
    if first != second:
        raise ValueError('check list entries %d and %d of two versions' % (first, second))
    return first

last = [None, None, None]
for n, path in enumerate(sys.argv[1:]):
    data = open(path, 'rb').read()
    if len(data) != 3 * BLOCK:
        print('copy %d: %d bytes' % (n, len(data))); sys.exit(1)
    try:
        now = [kernel_version(data[0:BLOCK], 0), kernel_version(data[BLOCK:2 * BLOCK], 1),
               public_version(data[2 * BLOCK:3 * BLOCK])]
    except ValueError as e:
        print('copy %d: %s' % (n, e)); sys.exit(1)
    for i in range(3):
        if last[i] is not None and (now[i] is None or now[i] < last[i]):
            print('copy %d: block %d went from version %s to %s' % (n, i, last[i], now[i])); sys.exit(1)
    last = now
print('ok', last)
)PY";

class CaFlashKill : public CaEnv {
 protected:
  void TearDown() override {
    ca_test::closeNvram();
    CaEnv::TearDown();
  }
};

// The child: the module over the files as they are, versions counting up from what it finds.
[[noreturn]] void runStore(const fs::path &root) {
  WbxNvram_close();
  WbxNvram_instanceAt(root.c_str());
  CAModule_initialize(nullptr);
  CAManager *m = CAManager_getInstance();
  uint8_t *blocks[2] = {};
  uint32_t size = 0;
  CAManager_thirdflash_allocate(m, 16, 0, &blocks[0], &size);
  CAManager_thirdflash_allocate(m, 16, 1, &blocks[1], &size);
  if (!blocks[0] || !blocks[1] || size != kBlock) _exit(2);
  uint32_t version = 0;
  for (uint8_t *b : blocks) {
    uint32_t v = 0;
    std::memcpy(&v, b, 4);
    if (v != 0xFFFFFFFFu && v > version) version = v;
  }
  for (;;) {
    ++version;
    for (int i = 0; i < 2; ++i) {
      std::memcpy(blocks[i], &version, 4);
      std::memset(blocks[i] + 4, static_cast<int>((version * 7 + static_cast<uint32_t>(i)) & 0xFF), kBlock - 4);
      CAManager_thirdflash_flush(m, 16, i);
    }
    m->publicBlock.forcedCaType = static_cast<int32_t>(version);
    m->publicBlock.smcChecks[0].caType = static_cast<int32_t>(version);
    m->publicBlock.smcChecks[1].caType = static_cast<int32_t>(version);
    CAManager_thirdflash_flush(m, 99, 0);
    sdk_testClock_advance(6000);
    CAManager_thirdflash_ontimer(m, 0, 0, 0);
  }
}

TEST_F(CaFlashKill, EveryBlockIsOldOrNewWholeAfterAKillAtAnyMoment) {
  loadConfig("debug-ca-level=0\n");
  ASSERT_EQ(McFileSys_setRoot(dir_.c_str()), 1);
  const fs::path ini = dir_ / "windevice.ini";
  std::ofstream(ini) << "system.nvram.third-part.sections = 3\n";
  WbxInifile_initDevice();
  ASSERT_TRUE(WbxInifile_load(nullptr, ini.c_str()));
  WbxNvram_close();
  WbxNvram_install();
  fs::create_directories(dir_ / "copies");
  std::mt19937 random(20261231);
  std::uniform_int_distribution<int> delayUs(200, 30000);
  std::string copies;
  int completed = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) runStore(dir_);
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with " << WEXITSTATUS(status);
    const fs::path file = dir_ / "NVRAM" / "third-part.dat";
    if (!fs::exists(file)) continue;
    const fs::path copy = dir_ / "copies" / (std::to_string(kill) + ".dat");
    fs::copy_file(file, copy);
    copies += " '" + copy.string() + "'";
    ++completed;
  }
  ASSERT_GT(completed, kKills / 2);
  const fs::path script = dir_ / "reader.py";
  std::ofstream(script) << kReader;
  std::string out;
  if (FILE *p = popen((std::string(CA_PYTHON) + " '" + script.string() + "'" + copies).c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, p)) out += line;
    pclose(p);
  }
  EXPECT_EQ(out.rfind("ok", 0), 0u) << out;
  std::printf("%d kills: %s", kKills, out.c_str());
}

}  // namespace
