// The watchdog command line, clipboard addresses and the key map.
#include "wbx_input.h"
#include "wbx_shell.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ShellCommandLine, AcceptsExactlyTheWatchdogForm) {
  struct Case {
    const char *line;
    int result;
    int pid;
    const char *className;
  } cases[] = {
      {"", 0, 0, ""},
      {"parentpid=1234,wndclass=TavrixBrellian,end", 1, 1234, "TavrixBrellian"},
      {"parentpid=7,wndclass=x,end", 1, 7, "x"},
      {"parentpid=0,wndclass=TavrixBrellian,end", -1, 0, ""},      // pid 0
      {"parentpid=,wndclass=TavrixBrellian,end", -1, 0, ""},       // no number
      {"parentpid=12,wndclass=,end", -1, 0, ""},                   // empty class
      {"parentpid=12,wndclass=TavrixBrellian,end ", -1, 0, ""},    // a character after "end"
      {"parentpid=12,wndclass=TavrixBrellian,endx", -1, 0, ""},
      {"parentpid=12,wndclass=TavrixBrellian,en", -1, 0, ""},
      {"parentpid=12,wndclass=TavrixBrellian", -1, 0, ""},         // no "end"
      {" parentpid=12,wndclass=TavrixBrellian,end", -1, 0, ""},    // not at the very start
      {"PARENTPID=12,wndclass=TavrixBrellian,end", -1, 0, ""},
      {"parentpid=-3,wndclass=TavrixBrellian,end", -1, 0, ""},
      {"parentpid=12x,wndclass=TavrixBrellian,end", -1, 0, ""},
      {"parentpid=12;wndclass=TavrixBrellian,end", -1, 0, ""},
      {"parentpid=99999999999,wndclass=TavrixBrellian,end", -1, 0, ""},  // out of range
      {"parentpid=12,wndclass=a,b,end", -1, 0, ""},                // the class ends at the next ','
      {"--help", -1, 0, ""},
  };
  for (const Case &c : cases) {
    int pid = 0;
    char cls[64] = "";
    EXPECT_EQ(c.result, WbxShell_parseCommandLine(c.line, &pid, cls, sizeof cls)) << c.line;
    if (c.result == 1) {
      EXPECT_EQ(c.pid, pid) << c.line;
      EXPECT_STREQ(c.className, cls) << c.line;
    }
  }
}

TEST(ShellClipboard, FindsTheAddressAfterThePrefix) {
  struct Case {
    const char *text;
    const char *address;  // null: nothing opens
  } cases[] = {
      {" \r\n\t TAVRIX-Generator \t:  http://a/b?c#d ", "http://a/b?c#d "},
      {"tavrix-generator:ui://home", "ui://home"},
      {"tavrix-generator http://a", nullptr},  // no colon
      {"tavrix-generator:   \t", nullptr},      // nothing after the colon
      {"x tavrix-generator:http://a", nullptr},
      {"tavrix-generato:http://a", nullptr},
      {"", nullptr},
  };
  for (const Case &c : cases) {
    const char *address = WbxShell_clipboardAddress(c.text);
    if (!c.address) {
      EXPECT_EQ(nullptr, address) << c.text;
    } else {
      ASSERT_NE(nullptr, address) << c.text;
      EXPECT_STREQ(c.address, address);
    }
  }
  EXPECT_EQ(nullptr, WbxShell_clipboardAddress(nullptr));
}

TEST(ShellClipboard, OpensOnlyWebAndUiAddresses) {
  for (const char *yes : {"http://x", "HTTPS://x", "ui:home"}) EXPECT_TRUE(WbxShell_clipboardAllowed(yes)) << yes;
  for (const char *no : {"file:///etc/passwd", "javascript:alert(1)", "httpx://a", "", "ftp://a"})
    EXPECT_FALSE(WbxShell_clipboardAllowed(no)) << no;
}

TEST(ShellKeys, SdlKeysMapToVirtualKeys) {
  struct Case {
    SDL_Scancode scancode;
    SDL_Keycode keycode;
    unsigned mod;
    int vk;
  } cases[] = {
      {SDL_SCANCODE_A, SDLK_a, 0, 0x41},         {SDL_SCANCODE_Z, SDLK_z, 0, 0x5A},
      {SDL_SCANCODE_0, SDLK_0, 0, 0x30},         {SDL_SCANCODE_9, SDLK_9, 0, 0x39},
      {SDL_SCANCODE_F1, SDLK_F1, 0, 0x70},       {SDL_SCANCODE_F12, SDLK_F12, 0, 0x7B},
      {SDL_SCANCODE_RETURN, SDLK_RETURN, 0, 0x0D}, {SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0, 0x1B},
      {SDL_SCANCODE_LEFT, SDLK_LEFT, 0, 0x25},   {SDL_SCANCODE_UP, SDLK_UP, 0, 0x26},
      {SDL_SCANCODE_RIGHT, SDLK_RIGHT, 0, 0x27}, {SDL_SCANCODE_DOWN, SDLK_DOWN, 0, 0x28},
      {SDL_SCANCODE_PAGEUP, SDLK_PAGEUP, 0, 0x21}, {SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, 0, 0x08},
      {SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, 0, 0x10}, {SDL_SCANCODE_RSHIFT, SDLK_RSHIFT, 0, 0x10},
      {SDL_SCANCODE_LCTRL, SDLK_LCTRL, 0, 0x11}, {SDL_SCANCODE_RCTRL, SDLK_RCTRL, 0, 0x11},
      {SDL_SCANCODE_LALT, SDLK_LALT, 0, 0x12},   {SDL_SCANCODE_RALT, SDLK_RALT, 0, 0x12},
      {SDL_SCANCODE_LGUI, SDLK_LGUI, 0, 0x5B},   {SDL_SCANCODE_PRINTSCREEN, SDLK_PRINTSCREEN, 0, 0x2C},
      {SDL_SCANCODE_KP_7, SDLK_KP_7, KMOD_NUM, 0x67}, {SDL_SCANCODE_KP_7, SDLK_KP_7, 0, 0x24},
      {SDL_SCANCODE_SEMICOLON, SDLK_SEMICOLON, 0, 0xBA}, {SDL_SCANCODE_CAPSLOCK, SDLK_CAPSLOCK, 0, 0x14},
      {SDL_SCANCODE_UNKNOWN, SDLK_UNKNOWN, 0, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.vk, WbxShell_virtualKey(c.scancode, c.keycode, c.mod)) << SDL_GetScancodeName(c.scancode);

  EXPECT_EQ(0u, WbxShell_modifierBits(KMOD_NUM | KMOD_CAPS));
  const struct {
    unsigned mod;
    uint32_t bits;
  } mods[] = {{KMOD_LALT, 1u << 24}, {KMOD_RALT, 1u << 25}, {KMOD_LCTRL, 1u << 26}, {KMOD_RCTRL, 1u << 27},
              {KMOD_LSHIFT, 1u << 28}, {KMOD_RSHIFT, 1u << 29}, {KMOD_LGUI, 1u << 30}, {KMOD_RGUI, 1u << 31}};
  for (auto m : mods) EXPECT_EQ(m.bits, WbxShell_modifierBits(m.mod | KMOD_NUM));
}

}  // namespace
