// SDL keys to Windows virtual keys and input modifier bits. Keys are taken by their
// physical position (scancode), as on a US keyboard; the keypad follows Num Lock.
#include "wbx_input.h"
#include "wbx_shell.h"

#include <SDL.h>

namespace {

struct KeyRow {
  SDL_Scancode scancode;
  int vk;
};

constexpr KeyRow kKeys[] = {
    {SDL_SCANCODE_RETURN, 0x0D},      {SDL_SCANCODE_ESCAPE, 0x1B},     {SDL_SCANCODE_BACKSPACE, 0x08},
    {SDL_SCANCODE_TAB, 0x09},         {SDL_SCANCODE_SPACE, 0x20},      {SDL_SCANCODE_MINUS, 0xBD},
    {SDL_SCANCODE_EQUALS, 0xBB},      {SDL_SCANCODE_LEFTBRACKET, 0xDB}, {SDL_SCANCODE_RIGHTBRACKET, 0xDD},
    {SDL_SCANCODE_BACKSLASH, 0xDC},   {SDL_SCANCODE_NONUSHASH, 0xDC},  {SDL_SCANCODE_SEMICOLON, 0xBA},
    {SDL_SCANCODE_APOSTROPHE, 0xDE},  {SDL_SCANCODE_GRAVE, 0xC0},      {SDL_SCANCODE_COMMA, 0xBC},
    {SDL_SCANCODE_PERIOD, 0xBE},      {SDL_SCANCODE_SLASH, 0xBF},      {SDL_SCANCODE_NONUSBACKSLASH, 0xE2},
    {SDL_SCANCODE_CAPSLOCK, 0x14},    {SDL_SCANCODE_PRINTSCREEN, 0x2C}, {SDL_SCANCODE_SCROLLLOCK, 0x91},
    {SDL_SCANCODE_PAUSE, 0x13},       {SDL_SCANCODE_INSERT, 0x2D},     {SDL_SCANCODE_HOME, 0x24},
    {SDL_SCANCODE_PAGEUP, 0x21},      {SDL_SCANCODE_DELETE, 0x2E},     {SDL_SCANCODE_END, 0x23},
    {SDL_SCANCODE_PAGEDOWN, 0x22},    {SDL_SCANCODE_RIGHT, 0x27},      {SDL_SCANCODE_LEFT, 0x25},
    {SDL_SCANCODE_DOWN, 0x28},        {SDL_SCANCODE_UP, 0x26},         {SDL_SCANCODE_NUMLOCKCLEAR, 0x90},
    {SDL_SCANCODE_KP_DIVIDE, 0x6F},   {SDL_SCANCODE_KP_MULTIPLY, 0x6A}, {SDL_SCANCODE_KP_MINUS, 0x6D},
    {SDL_SCANCODE_KP_PLUS, 0x6B},     {SDL_SCANCODE_KP_ENTER, 0x0D},   {SDL_SCANCODE_APPLICATION, 0x5D},
    {SDL_SCANCODE_LCTRL, 0x11},       {SDL_SCANCODE_RCTRL, 0x11},      {SDL_SCANCODE_LSHIFT, 0x10},
    {SDL_SCANCODE_RSHIFT, 0x10},      {SDL_SCANCODE_LALT, 0x12},       {SDL_SCANCODE_RALT, 0x12},
    {SDL_SCANCODE_LGUI, 0x5B},        {SDL_SCANCODE_RGUI, 0x5C},       {SDL_SCANCODE_MUTE, 0xAD},
    {SDL_SCANCODE_VOLUMEDOWN, 0xAE},  {SDL_SCANCODE_VOLUMEUP, 0xAF},   {SDL_SCANCODE_AUDIONEXT, 0xB0},
    {SDL_SCANCODE_AUDIOPREV, 0xB1},   {SDL_SCANCODE_AUDIOSTOP, 0xB2},  {SDL_SCANCODE_AUDIOPLAY, 0xB3},
    {SDL_SCANCODE_SLEEP, 0x5F},       {SDL_SCANCODE_HELP, 0x2F},       {SDL_SCANCODE_SELECT, 0x29},
    {SDL_SCANCODE_EXECUTE, 0x2B},
};

// Keypad digits: with Num Lock the digit keys, without it the navigation keys.
struct PadRow {
  SDL_Scancode scancode;
  int withNumLock;
  int without;
};
constexpr PadRow kPad[] = {
    {SDL_SCANCODE_KP_0, 0x60, 0x2D}, {SDL_SCANCODE_KP_1, 0x61, 0x23}, {SDL_SCANCODE_KP_2, 0x62, 0x28},
    {SDL_SCANCODE_KP_3, 0x63, 0x22}, {SDL_SCANCODE_KP_4, 0x64, 0x25}, {SDL_SCANCODE_KP_5, 0x65, 0x0C},
    {SDL_SCANCODE_KP_6, 0x66, 0x27}, {SDL_SCANCODE_KP_7, 0x67, 0x24}, {SDL_SCANCODE_KP_8, 0x68, 0x26},
    {SDL_SCANCODE_KP_9, 0x69, 0x21}, {SDL_SCANCODE_KP_PERIOD, 0x6E, 0x2E},
};

}  // namespace

extern "C" {

int WbxShell_virtualKey(int scancode, int keycode, unsigned sdlMod) {
  if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) return 0x41 + (scancode - SDL_SCANCODE_A);
  if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9) return 0x31 + (scancode - SDL_SCANCODE_1);
  if (scancode == SDL_SCANCODE_0) return 0x30;
  if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12) return 0x70 + (scancode - SDL_SCANCODE_F1);
  if (scancode >= SDL_SCANCODE_F13 && scancode <= SDL_SCANCODE_F24) return 0x7C + (scancode - SDL_SCANCODE_F13);
  for (const PadRow &row : kPad) {
    if (row.scancode == scancode) return (sdlMod & KMOD_NUM) ? row.withNumLock : row.without;
  }
  for (const KeyRow &row : kKeys) {
    if (row.scancode == scancode) return row.vk;
  }
  // A key without a scancode we know: letters and digits by their character.
  if (keycode >= 'a' && keycode <= 'z') return keycode - 'a' + 0x41;
  if (keycode >= '0' && keycode <= '9') return keycode;
  return 0;
}

uint32_t WbxShell_modifierBits(unsigned sdlMod) {
  uint32_t bits = 0;
  if (sdlMod & KMOD_LALT) bits |= WBX_MOD_LALT;
  if (sdlMod & KMOD_RALT) bits |= WBX_MOD_RALT;
  if (sdlMod & KMOD_LCTRL) bits |= WBX_MOD_LCTRL;
  if (sdlMod & KMOD_RCTRL) bits |= WBX_MOD_RCTRL;
  if (sdlMod & KMOD_LSHIFT) bits |= WBX_MOD_LSHIFT;
  if (sdlMod & KMOD_RSHIFT) bits |= WBX_MOD_RSHIFT;
  if (sdlMod & KMOD_LGUI) bits |= WBX_MOD_LWIN;
  if (sdlMod & KMOD_RGUI) bits |= WBX_MOD_RWIN;
  return bits;
}

}  // extern "C"
