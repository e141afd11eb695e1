// Inside the browser side of page sound effects (sound_effects.cpp).
#pragma once

#include "jsbridge.h"
#include "web_soundeffect.h"

#include <cstdint>
#include <string>

struct WebBrowserView;

namespace webview {

// What a lookup finds: the action, the source (a URL or a path under the sound base path), the
// volume rate (below 1 silent), the play control keyword id (0 none given: starts) and the
// number of plays.
struct SoundDescription {
  int action = 0;
  std::string src;
  int volume = 0;
  int playControl = 0;
  int times = 0;
};

// The sound file path of a source: a source with "://" unchanged; otherwise the document's base
// (else the module's default path) and the source joined with one "/". Empty when there is no
// base, or when the source climbs out of the base with "..".
std::string composeSoundFilePath(const std::string &src, const std::string &documentBase);

// The process-wide switch (control code 3 of the browser's table).
bool soundEffectsEnabled();
// Lookups made so far (element and document lookups, asked of the page or of the module).
unsigned soundLookupCount();

// How the browser names an element of a frame in the module's register and records.
uintptr_t soundElement(uint64_t frame, uint32_t id);

// Plays or stops the sound of the description for (element, action, key): 1 when the module
// acted, else 0.
int playSoundDescription(const SoundDescription &d, uintptr_t element, int key, const std::string &base);

// The focus sound hook after a key (0x1801 up, 0x1802 down) or a system event (0x8006, `key`
// its code), with the descriptions the page gave with its answer.
void soundFocusHook(int message, int key, const JsBridgeSounds &sounds);

// The page request "soundeffect" (engine-side actions and form-control notifications) and
// "soundeffect-page" (the page's body and base path, for the load notification).
void installSoundRequests();
// The end of a page load: the "onload" notification of the view's page.
void soundPageLoaded(WebBrowserView *view);
// The view goes: its page's record is forgotten.
void soundForgetView(WebBrowserView *view);

}  // namespace webview
