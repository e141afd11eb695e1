// The porting forwarders: what a box without a device answers, and forwarding to the
// platform's implementation.
#include "tavrix_porting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_lines;

void captureLine(const char *format, va_list args) {
  char text[2048];
  vsnprintf(text, sizeof text, format, args);
  g_lines.emplace_back(text);
}

class PortingForwarders : public ::testing::Test {
 protected:
  void SetUp() override {
    tavrix_porting_resetOps();
    g_lines.clear();
    TAVRIX_PORTING_SET(debug_vprintf, captureLine);
  }
  void TearDown() override { tavrix_porting_resetOps(); }

  int linesNaming(const std::string &call) const {
    int count = 0;
    for (const auto &line : g_lines)
      if (line.find(call + ":") != std::string::npos) ++count;
    return count;
  }
};

struct Expected {
  const char *call;
  long got;
  long want;
};

TEST_F(PortingForwarders, EveryCallWithoutADeviceAnswersAsABoxWithoutIt) {
  char text[16];
  std::memset(text, 'x', sizeof text);
  int three[3] = {7, 7, 7};
  void *base = &three;
  int count = 9, size = 9;
  TavrixTunerInfo tuner{};
  tuner.deliveryType = 5;
  TavrixTunerDelivery delivery{};
  TavrixDataRecord record{};
  TavrixMixerPush request{};
  TavrixFillParam fill{};
  TavrixBlitParam blit{};
  int format = 5, width = 5, height = 5, stride = 5;
  void *pixels = &three;
  uint8_t bytes[32] = {};
  int replyLength = 0;
  uint16_t status = 0;
  int surface = 0;

  const Expected cases[] = {
      // System, power, properties
      {"system_get_info", tavrix_porting_system_get_info(12, text, sizeof text), -1},
      {"system_set_info", tavrix_porting_system_set_info(210, "50", 3), -1},
      {"system_reboot", tavrix_porting_system_reboot(0), -1},
      {"system_standby", tavrix_porting_system_standby(0), -1},
      {"system_start_app", tavrix_porting_system_start_app("app"), -1},
      {"start_app", tavrix_porting_start_app("app"), -1},
      {"property_init", tavrix_porting_property_init(), -1},
      {"property_exit", tavrix_porting_property_exit(), -1},
      {"property_set", tavrix_porting_property_set("editstatus", "1", 2), -1},
      {"device_open", tavrix_porting_device_open(), -1},
      {"device_set_notify", tavrix_porting_device_set_notify(nullptr, 0), -1},
      // Input and front panel
      {"input_open", tavrix_porting_input_open(), -1},
      {"input_close", tavrix_porting_input_close(), -1},
      {"input_register", tavrix_porting_input_register(nullptr, 0), -1},
      {"front_panel_ioctl", tavrix_porting_front_panel_ioctl(1, nullptr), -1},
      // Graphics
      {"graphics_initialize", tavrix_porting_graphics_initialize(), -1},
      {"graphics_init", tavrix_porting_graphics_init(), -1},
      {"graphics_surface_create", tavrix_porting_graphics_surface_create(1, 8, 8) == nullptr, 1},
      {"graphics_surface_destroy", tavrix_porting_graphics_surface_destroy(&surface), -1},
      {"graphics_surface_get_info",
       tavrix_porting_graphics_surface_get_info(&surface, &format, &width, &height, &stride), -1},
      {"graphics_surface_lock", tavrix_porting_graphics_surface_lock(&surface, &pixels, &stride), -1},
      {"graphics_surface_unlock", tavrix_porting_graphics_surface_unlock(&surface), -1},
      {"graphics_surface_fill", tavrix_porting_graphics_surface_fill(&surface, &fill), -1},
      {"graphics_surface_blit", tavrix_porting_graphics_surface_blit(nullptr, &surface, &blit), -1},
      {"graphics_sync", tavrix_porting_graphics_sync(nullptr), -1},
      {"graphics_osd_update", tavrix_porting_graphics_osd_update(0, 0, 1280, 720), -1},
      {"graphics_ioctl", tavrix_porting_graphics_ioctl(3, &count), -1},
      // Display and video window
      {"display_init", tavrix_porting_display_init(), -1},
      {"display_exit", tavrix_porting_display_exit(), 0},
      {"display_get_num", tavrix_porting_display_get_num(), 0},
      {"display_open", tavrix_porting_display_open(0), 0},
      {"display_close", tavrix_porting_display_close(0x1234), -1},
      {"display_ioctl", tavrix_porting_display_ioctl(0x1234, 20, &count), -1},
      {"display_open_window", tavrix_porting_display_open_window(0x1234), -1},
      {"display_close_window", tavrix_porting_display_close_window(0x1234, 0), -1},
      {"video_window_ioctl", tavrix_porting_video_window_ioctl(0x1234, 0, 3, &fill), -1},
      // Decoders and audio output
      {"vdec_init", tavrix_porting_vdec_init(), -1},
      {"vdec_get_num", tavrix_porting_vdec_get_num(), 0},
      {"vdec_open", tavrix_porting_vdec_open(0), 0},
      {"vdec_close", tavrix_porting_vdec_close(2), -1},
      {"vdec_ioctl", tavrix_porting_vdec_ioctl(2, 2, nullptr), -1},
      {"vdec_push", tavrix_porting_vdec_push(2, &record), -1},
      {"adec_init", tavrix_porting_adec_init(), -1},
      {"adec_get_num", tavrix_porting_adec_get_num(), 0},
      {"adec_get_info", tavrix_porting_adec_get_info(0, bytes), 0},
      {"adec_open", tavrix_porting_adec_open(0), 0},
      {"adec_close", tavrix_porting_adec_close(1), -1},
      {"adec_ioctl", tavrix_porting_adec_ioctl(1, 11, nullptr), -1},
      {"adec_push", tavrix_porting_adec_push(1, &record), -1},
      {"aout_init", tavrix_porting_aout_init(), -1},
      {"aout_exit", tavrix_porting_aout_exit(), 0},
      {"aout_get_num", tavrix_porting_aout_get_num(), 0},
      {"aout_open", tavrix_porting_aout_open(0), -1},
      {"aout_close", tavrix_porting_aout_close(0), -1},
      {"aout_ioctl", tavrix_porting_aout_ioctl(0, 2, nullptr), -1},
      // Mixers and microphones
      {"audio_mixer_init", tavrix_porting_audio_mixer_init(), 0},
      {"audio_mixer_get_num", tavrix_porting_audio_mixer_get_num(), 0},
      {"audio_mixer_get_info", tavrix_porting_audio_mixer_get_info(0, three), -1},
      {"audio_mixer_open", tavrix_porting_audio_mixer_open(0, 0), 0},
      {"audio_mixer_close", tavrix_porting_audio_mixer_close(1), -1},
      {"audio_mixer_ioctl", tavrix_porting_audio_mixer_ioctl(1, 1, nullptr), -1},
      {"audio_mixer_push", tavrix_porting_audio_mixer_push(1, &request), -1},
      {"mic_init", tavrix_porting_mic_init(), 0},
      {"mic_get_num", tavrix_porting_mic_get_num(), 0},
      {"mic_get_info", tavrix_porting_mic_get_info(0, three), -1},
      {"mic_open", tavrix_porting_mic_open(0), 0},
      {"mic_close", tavrix_porting_mic_close(1), -1},
      {"mic_read", tavrix_porting_mic_read(1, bytes, sizeof bytes) < 0, 1},
      {"mic_ioctl", tavrix_porting_mic_ioctl(1, 1, nullptr), -1},
      // Demultiplexer
      {"demux_init", tavrix_porting_demux_init(), -1},
      {"demux_get_num", tavrix_porting_demux_get_num(), 0},
      {"demux_open", tavrix_porting_demux_open(0), 0},
      {"demux_close", tavrix_porting_demux_close(1), -1},
      {"demux_register", tavrix_porting_demux_register(nullptr, 0), -1},
      {"demux_ioctl", tavrix_porting_demux_ioctl(1, 1, reinterpret_cast<void *>(16)), -1},
      {"demux_push", tavrix_porting_demux_push(1, &record), 0},
      {"demux_channel_create", tavrix_porting_demux_channel_create(1, 4096, 2), 0},
      {"demux_channel_destroy", tavrix_porting_demux_channel_destroy(1, 1), -1},
      {"demux_channel_set_pid", tavrix_porting_demux_channel_set_pid(1, 1, 0x100), -1},
      {"demux_channel_start", tavrix_porting_demux_channel_start(1, 1), -1},
      {"demux_channel_stop", tavrix_porting_demux_channel_stop(1, 1), -1},
      {"demux_filter_create", tavrix_porting_demux_filter_create(1, 1), 0},
      {"demux_filter_destroy", tavrix_porting_demux_filter_destroy(1, 1, 1), -1},
      {"demux_filter_set", tavrix_porting_demux_filter_set(1, 1, 1, 1, bytes, bytes, bytes), -1},
      {"demux_filter_enable", tavrix_porting_demux_filter_enable(1, 1, 1), -1},
      {"demux_filter_disable", tavrix_porting_demux_filter_disable(1, 1, 1), -1},
      // Descrambler
      {"descrambler_init", uvo_descrambler_init(), -1},
      {"descrambler_exit", uvo_descrambler_exit(), 0},
      {"descrambler_allocate", uvo_descrambler_allocate(1), 0},
      {"descrambler_free", uvo_descrambler_free(1), -1},
      {"descrambler_set_pid", uvo_descrambler_set_pid(1, 0x100), -1},
      {"descrambler_set_key0", uvo_descrambler_set_key0(1, bytes, 8), -1},
      {"descrambler_set_key1", uvo_descrambler_set_key1(1, bytes, 8), -1},
      // Tuner
      {"tuner_init", tavrix_porting_tuner_init(), -1},
      {"tuner_get_num", tavrix_porting_tuner_get_num(), 0},
      {"tuner_get_info", tavrix_porting_tuner_get_info(0, &tuner), -1},
      {"tuner_open", tavrix_porting_tuner_open(0), 0},
      {"tuner_close", tavrix_porting_tuner_close(1), -1},
      {"tuner_lock", tavrix_porting_tuner_lock(1, &delivery), -1},
      {"tuner_get_status (not locked)",
       tavrix_porting_tuner_get_status(1) != 1 && tavrix_porting_tuner_get_status(1) != 2, 1},
      // NVRAM
      {"nvram_info", tavrix_porting_nvram_info(&base, &count, &size, 4), -1},
      {"nvram_read", tavrix_porting_nvram_read(bytes, bytes, 4), -1},
      {"nvram_burn", tavrix_porting_nvram_burn(bytes, bytes, 4, 1), -1},
      {"nvram_erase", tavrix_porting_nvram_erase(bytes, 4), -1},
      {"nvram_status", tavrix_porting_nvram_status(bytes, 4), -1},
      // Smart card: 1 = no card
      {"smartcard_open", tavrix_porting_smartcard_open(0), 1},
      {"smartcard_close", tavrix_porting_smartcard_close(0), -1},
      {"smartcard_reset", tavrix_porting_smartcard_reset(0, bytes) < 0, 1},
      {"smartcard_transfer",
       tavrix_porting_smartcard_transfer(0, bytes, 5, bytes, &replyLength, &status) != 0, 1},
      {"smartcard_set_notify", tavrix_porting_smartcard_set_notify(nullptr, 0), -1},
      // Storage, network, upgrade
      {"storage_ioctl", tavrix_porting_storage_ioctl(TAVRIX_STORAGE_GET_DEV_NUM, &count), -1},
      {"network_init", tavrix_porting_network_init(), -1},
      {"network_get_device_num", tavrix_porting_network_get_device_num(), 0},
      {"network_ioctl", tavrix_porting_network_ioctl(0, 0, &count), -1},
      {"network_set_notify", tavrix_porting_network_set_notify(nullptr, 0), -1},
      {"network_reserved1", tavrix_porting_network_reserved1(), -1},
      {"network_reserved2", tavrix_porting_network_reserved2(), -1},
      {"cm_get_property", tavrix_porting_cm_get_property(1, 1, &count), -1},
      {"cable_modem_ioctl", tavrix_porting_cable_modem_ioctl(0, 14, &count), -1},
      {"upgrade_check", tavrix_upgrade_check(nullptr, 0), -1},
      {"upgrade_start", tavrix_upgrade_start(bytes, 8), -1},
  };
  for (const auto &c : cases) EXPECT_EQ(c.got, c.want) << c.call;

  // Calls without a result still return, and touch nothing.
  tavrix_porting_device_close();
  tavrix_porting_graphics_finalize();
  tavrix_porting_graphics_exit();
  tavrix_porting_vdec_exit();
  tavrix_porting_adec_exit();
  tavrix_porting_audio_mixer_exit();
  tavrix_porting_mic_exit();
  tavrix_porting_demux_exit();
  tavrix_porting_tuner_exit();
  tavrix_porting_network_exit();

  // Outputs: the info buffer is cleared, out values say "nothing there".
  EXPECT_EQ(std::string(text, sizeof text), std::string(sizeof text, '\0'));
  EXPECT_EQ(base, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(tuner.deliveryType, 0);
  EXPECT_EQ(pixels, nullptr);
  EXPECT_EQ(format, 0);
}

TEST_F(PortingForwarders, PropertyGetWithoutAStoreLeavesAnEmptyText) {
  char value[8] = "stale";
  EXPECT_EQ(tavrix_porting_property_get("editstatus", value, sizeof value), -1);
  EXPECT_STREQ(value, "");
}

TEST_F(PortingForwarders, MissingCallIsLoggedOnceByName) {
  tavrix_porting_demux_open(0);
  tavrix_porting_demux_open(1);
  tavrix_porting_demux_open(2);
  uvo_descrambler_allocate(1);
  EXPECT_EQ(linesNaming("tavrix_porting_demux_open"), 1);
  EXPECT_EQ(linesNaming("uvo_descrambler_allocate"), 1);
  // Both names of one call share the entry, and each name is what gets logged.
  tavrix_porting_graphics_init();
  EXPECT_EQ(linesNaming("tavrix_porting_graphics_init"), 1);
  tavrix_porting_resetOps();
  TAVRIX_PORTING_SET(debug_vprintf, captureLine);
  tavrix_porting_demux_open(0);
  EXPECT_EQ(linesNaming("tavrix_porting_demux_open"), 2) << "a reset forgets what was logged";
}

struct Seen {
  int demux = 0;
  int op = 0;
  void *argument = nullptr;
} g_seen;

int fakeDemuxIoctl(int demux, int op, void *argument) {
  g_seen = {demux, op, argument};
  return 42;
}
int fakeMixerOpen(int index, int) { return index + 1; }
void fakeDisplayExit() { g_seen.op = -5; }

TEST_F(PortingForwarders, FilledEntryGetsTheArgumentsAndItsResultComesBack) {
  TAVRIX_PORTING_SET(demux_ioctl, fakeDemuxIoctl);
  TAVRIX_PORTING_SET(audio_mixer_open, fakeMixerOpen);
  TAVRIX_PORTING_SET(display_exit, fakeDisplayExit);
  int word = 0;
  EXPECT_EQ(tavrix_porting_demux_ioctl(3, 1, &word), 42);
  EXPECT_EQ(g_seen.demux, 3);
  EXPECT_EQ(g_seen.op, 1);
  EXPECT_EQ(g_seen.argument, &word);
  EXPECT_EQ(tavrix_porting_audio_mixer_open(2, 0), 3);
  EXPECT_EQ(tavrix_porting_display_exit(), 0);
  EXPECT_EQ(g_seen.op, -5);
  EXPECT_EQ(linesNaming("tavrix_porting_demux_ioctl"), 0) << "a filled entry is not reported";
  // Emptying an entry brings back the answer of a box without the device.
  TAVRIX_PORTING_SET(demux_ioctl, nullptr);
  EXPECT_EQ(tavrix_porting_demux_ioctl(3, 1, &word), -1);
}

TEST_F(PortingForwarders, RuntimeEntriesWorkWithoutAPlatform) {
  void *block = tavrix_porting_raw_calloc(4, 8);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(static_cast<unsigned char *>(block)[31], 0);
  EXPECT_EQ(tavrix_porting_is_readable_ptr(block), 1);
  tavrix_porting_raw_free(block);
  EXPECT_EQ(tavrix_porting_is_readable_ptr(nullptr), 0);
  EXPECT_EQ(tavrix_porting_is_readable_ptr(reinterpret_cast<void *>(16)), 0);
  EXPECT_TRUE(g_lines.empty()) << "the C-runtime entries are not devices and are not reported";
}

TEST_F(PortingForwarders, DebugPrintSkipsEmptyFormats) {
  tavrix_porting_debug_printf("%s", "");
  tavrix_porting_debug_printf(nullptr);
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0], "");
  tavrix_porting_debug_printf("[X] %d\n", 7);
  EXPECT_EQ(g_lines.back(), "[X] 7\n");
}

}  // namespace
