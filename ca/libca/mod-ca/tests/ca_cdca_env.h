// A CA module over the real simulated CDCA kernel with a card file of the test's own folder,
// for the adapter's and the accessors' tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ca_test_env.h"
#include "cdca_host.h"
#include "cdca_kernel.h"
#include "configure.h"

namespace ca_test {

class CdcaCardEnv : public CaEnv {
 protected:
  void SetUp() override {
    CaEnv::SetUp();
    char tmpl[] = "/tmp/cdca-card-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::ofstream(dir_ / "smartcard.json") << "{\"inserted\": true}";
    CdcaKernel_setCardFile((dir_ / "smartcard.json").c_str());
    Configure_initialize();
    ASSERT_EQ(CAModule_initialize(nullptr), 1);
    m = CAManager_getInstance();
    ASSERT_EQ(m->currentCaType.load(), CA_TYPE_CDCA);
  }
  void TearDown() override {
    CaEnv::TearDown();
    Configure_finalize();
    CdcaKernel_setCardFile(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // The card in the slot (as the smart-card task records it) and taken by the kernel.
  void cardIn() {
    constexpr uint8_t kGoodAtr[16] = {0x3B, 0x6C, 0x00, 0x00, 0x4E, 0x54, 0x49, 0x43, 0, 0, 0, 0, 0, 0, 0, 1};
    m->cardStatus.store(0);
    ASSERT_EQ(CAManager_cdca_sc_transfer_try(0, 0, 16, kGoodAtr, 0), 0);
  }
  // The DVB configuration's operator code (item 2), as dvb-conf.xml would give it.
  static void setOperator(int code) {
    ConfigureApi *api = Configure_getApi();
    ASSERT_TRUE(api && api->data && api->data->system);
    api->data->system->operatorId = code;
  }
  std::string cardFile() const {
    std::ifstream in(dir_ / "smartcard.json");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::filesystem::path dir_;
  CAManager *m = nullptr;
};

}  // namespace ca_test
