// Shared by the settings objects under "media" (video, threeDimensions, sound, picture) and the
// "Media" object. Middleware thread only.
#ifndef MEDIA_SETTINGS_INTERNAL_H
#define MEDIA_SETTINGS_INTERNAL_H

#include "jscore_api.h"
#include "sdk_print.h"

#include <cstddef>
#include <string>

#define MEDIA_LOG(...) SDK_LOG("debug-commonjsi-level", 7, __VA_ARGS__)

namespace mediaset {

// Settings store: an integer reads 0 and a text "" when never written.
int storedInt(const char *name);
void storeInt(const char *name, int value);
std::string storedText(const char *name);
void storeText(const char *name, const std::string &text);

int clamp(int value, int low, int high);
// A number truncated to an integer, or a string read as its leading decimal integer (of its
// first maxChars characters; 0 without digits): true. Any other kind of value: false.
bool numberOrDecimal(JSContextRef ctx, JSValueRef value, size_t maxChars, int *out);

// The volume module's commands "mute", "resume", "+" and "-" ("resume" keeps the level the
// volume had); any other word, or no "volume" module, does nothing.
void volumeControl(const char *word);
// Hands the command to the volume module's volume_control as it is; nothing without "volume".
void volumeCommand(const char *command);

// The process-wide threeDimensions object (made on first need while its class exists).
JSObjectRef threeDimensionsObject(JSContextRef ctx);

// The classes of the four settings objects, made on first use, and their release.
JSClassRef videoClass();
JSClassRef threeDimensionsClass();
JSClassRef soundClass();
JSClassRef pictureClass();
void releaseSoundClass();
void releasePictureClass();

}  // namespace mediaset

#endif
