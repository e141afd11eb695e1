// Natives of the key mapping and the native command bar and menu (DefaultEventHandler), the
// system labels, the event reader (Events) and the small device natives.

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "midp_entry.h"
#include "../midp_menu.h"
#include "midp_natives.h"

namespace midpnatives {

namespace {

// Carries key, command, menu and event calls from Java to the native menu code. Command labels and
// system labels are first copied out of Java strings by unitsOf, then handed over as pointer and
// length. Functions that touch the menu take menuMutex, as the pop-up natives do. Events are read
// one word at a time.
constexpr const char *kStringSig = "Ljava/lang/String;";

// The Java strings' units; an empty vector for null.
std::vector<uint16_t> unitsOf(KvmCall *call, KvmHandle string) {
  const int length = kvm_stringLength(call, string);
  std::vector<uint16_t> units(length > 0 ? static_cast<size_t>(length) : 0);
  if (length > 0) kvm_getStringRegion(call, string, 0, length, units.data());
  return units;
}

// Owns the label units that a CommandSource merely points to. hasLong tells a null long label from
// an empty one.
struct CommandText {
  std::vector<uint16_t> shortLabel;
  std::vector<uint16_t> longLabel;
  bool hasLong = false;
};

// Reads `count` commands of an array (cut to its length; null elements skipped).
void readCommands(KvmCall *call, KvmHandle array, int count, std::vector<midp::CommandSource> *sources,
                  std::vector<CommandText> *texts) {
  const int length = kvm_arrayLength(call, array);
  count = std::clamp(count, 0, std::max(length, 0));
  for (int i = 0; i < count && !kvm_raised(call); ++i) {
    KvmHandle command = kvm_objectArrayElement(call, array, i);
    if (command == nullptr) continue;
    midp::CommandSource source;
    source.id = kvm_getIntField(call, command, "id");
    source.priority = kvm_getIntField(call, command, "priority");
    source.type = kvm_getIntField(call, command, "commandType");
    CommandText text;
    text.shortLabel = unitsOf(call, kvm_getObjectField(call, command, "shortLabel", kStringSig));
    KvmHandle longLabel = kvm_getObjectField(call, command, "longLabel", kStringSig);
    text.hasLong = longLabel != nullptr;
    if (text.hasLong) text.longLabel = unitsOf(call, longLabel);
    // Both vectors grow together, so the same index names one command in each; a skipped null adds
    // to neither.
    sources->push_back(source);
    texts->push_back(std::move(text));
  }
}

}  // namespace

void eventIncomingCall(KvmCall *) {}

void eventSendKeyUp(KvmCall *call) {
  const int code = kvm_argInt(call, 1);
  KVM_LOG("[j2me][sendKeyUp] code[%d]\n", code);
  midp_procEvent(1, code, -2);
  kvm_returnInt(call, 0);
}

void eventGetKeyCode(KvmCall *call) { kvm_returnInt(call, midp::keyCodeOf(kvm_argInt(call, 1))); }
void eventGetSystemKey(KvmCall *call) { kvm_returnInt(call, midp::systemKey(kvm_argInt(call, 1))); }
void eventGetGameAction(KvmCall *call) { kvm_returnInt(call, midp::gameAction(kvm_argInt(call, 1))); }

void eventGetKeyName(KvmCall *call) {
  const char *name = midp::keyName(kvm_argInt(call, 1));
  // A key without a name gives Java a null string.
  kvm_returnObject(call, name ? kvm_newString8(call, name) : nullptr);
}

void eventUpdateCommandSet(KvmCall *call) {
  std::vector<midp::CommandSource> sources;
  std::vector<CommandText> texts;
  readCommands(call, kvm_argObject(call, 1), kvm_argInt(call, 2), &sources, &texts);
  // Counted from what was read, not from the argument, because null elements are skipped. Three
  // item slots with one null and two screen commands give itemCount 2, screenCount 2 and n 4.
  const int itemCount = static_cast<int>(sources.size());
  readCommands(call, kvm_argObject(call, 3), kvm_argInt(call, 4), &sources, &texts);
  // Leaves before the lock, so the present command set stays in place when reading has raised an
  // exception.
  if (kvm_raised(call)) return;
  const int screenCount = static_cast<int>(sources.size()) - itemCount;
  for (size_t i = 0; i < sources.size(); ++i) {
    // These pointers borrow from texts and are valid until this function returns.
    sources[i].shortLabel = texts[i].shortLabel.data();
    sources[i].shortLength = static_cast<int>(texts[i].shortLabel.size());
    if (texts[i].hasLong) {
      static constexpr uint16_t kEmpty = 0;
      // An empty vector may give a null pointer, which would look like a missing long label;
      // pointing at kEmpty with length 0 keeps the two apart.
      sources[i].longLabel = texts[i].longLabel.empty() ? &kEmpty : texts[i].longLabel.data();
      sources[i].longLength = static_cast<int>(texts[i].longLabel.size());
    }
  }
  std::lock_guard hold(midp::menuMutex());
  const int n = static_cast<int>(sources.size());
  if (n == 0) return midp::setCommands(nullptr, 0);
  midp::MidpCommand *list = midp::buildCommands(sources.data(), n, screenCount);
  if (list == nullptr) {
    // When the list cannot be built, the old commands are removed before OutOfMemory is raised.
    midp::setCommands(nullptr, 0);
    return kvm_raise(call, kOutOfMemory, "");
  }
  midp::setCommands(list, n);
}

void eventMenuPointerEvent(KvmCall *call) {
  std::lock_guard hold(midp::menuMutex());
  // The answer is whether the menu is open; the event itself is not examined. eventMenuKeyEvent
  // does the same.
  kvm_returnBoolean(call, midp::menu().open);
}

void eventMenuKeyEvent(KvmCall *call) {
  std::lock_guard hold(midp::menuMutex());
  kvm_returnBoolean(call, midp::menu().open);
}

void eventDismissMenu(KvmCall *) {
  std::lock_guard hold(midp::menuMutex());
  midp::dismissMenu();
}

void eventPaintMenu(KvmCall *) {
  std::lock_guard hold(midp::menuMutex());
  // Tested under the lock, so the menu cannot be closed by another holder between test and
  // painting.
  if (midp::menu().open) midp::paintMenu();
}

void mainInitSystemLabels(KvmCall *call) {
  KvmHandle array = kvm_argObject(call, 1);
  // At most four labels are taken; with a negative length the loop does not run. popupLayout uses
  // the one at index 3 for its soft key.
  const int length = std::min(kvm_arrayLength(call, array), 4);
  std::lock_guard hold(midp::menuMutex());
  for (int i = 0; i < length; ++i) {
    const std::vector<uint16_t> units = unitsOf(call, kvm_objectArrayElement(call, array, i));
    midp::setSystemLabel(i, units.data(), static_cast<int>(units.size()));
  }
}

void deviceShowBacklight(KvmCall *call) { kvm_returnBoolean(call, 0); }

void eventsOpen(KvmCall *) {}

void eventsReadInt(KvmCall *call) {
  int32_t word = 0;
  // No result is set when the read gives nonzero; eventsReadUTF leaves in the same way.
  if (kvm_readEventWord(call, &word) == 0) kvm_returnInt(call, word);
}

void eventsReadUTF(KvmCall *call) {
  int32_t word = 0;
  if (kvm_readEventWord(call, &word) != 0) return;
  // The store holds words only: the word comes back as its decimal text.
  kvm_returnObject(call, kvm_newString8(call, std::to_string(word).c_str()));
}

// A 32-bit FNV-1a digest of the screen image's pixels (0 without a screen).
void screenGetDigest(KvmCall *call) {
  // The cast keeps the bits, so a digest with its top bit set appears negative in Java: 0xFFFFFFFF
  // becomes -1.
  kvm_returnInt(call, static_cast<int32_t>(midp_screen_digest()));
}

}  // namespace midpnatives
