// The implementation and system property lists: singly linked, keys unique per list, new
// keys at the front; rebuilt at every start of the machine and freed at its clean-up.

#include <cctype>
#include <cstring>

#include "mc_mem.h"
#include "midp_properties.h"
#include "pcsl_util.h"
#include "sdk_ini.h"

namespace {

// Keeps two string tables, one for implementation settings and one for system properties, that
// live for one run. Initialisation fills them from the constant lists and then adds values from
// the configuration; finalisation frees both and leaves them empty for the next start. Writes go
// through midp_putProperty, which stores its own copies, and lookups return pointers into the
// entries. There is no lock here.
MidpProperty *gImpl = nullptr;
MidpProperty *gSystem = nullptr;

struct Pair {
  const char *key;
  const char *value;
};

constexpr Pair kImplList[] = {
    {"com.sun.midp,midlet.platformRequestCommand", "explore.exe"},  // spelled with a comma
    {"com.sun.midp.io.http.max_persistent_connections", "4"},
    {"com.sun.midp.lcdui.inputHandler", "com.sun.midp.lcdui.DefaultInputMethodHandler"},
    {"com.sun.midp.lcdui.eventHandler", "com.sun.midp.lcdui.DefaultEventHandler"},
    {"com.sun.midp.midlet.scheduler", "com.sun.midp.midlet.Scheduler"},
    {"system.display.screen_depth", "8"},
    {"system.display.double_buffered", "true"},
    {"system.jam_space", "1000000"},
};

constexpr Pair kSystemList[] = {
    {"microedition.configuration", "CLDC-1.1"},
    {"microedition.profiles", "MIDP-2.0"},
    {"microedition.locale", "en-US"},
    {"microedition.platform", "j2me"},
    {"microedition.encoding", "GB2312"},
    {"microedition.commports", "0,1"},
    {"javax.microedition.io.Connector.protocolpath", "com.sun.midp.io"},
    {"com.sun.cldc.util.j2me.TimeZoneImpl.timezone", "GMT+08:00"},
};

constexpr const char *kDefaultUserAgent = "Mozilla/4.0 (compatiable; MSIE 6.0; UVO Tavrix 3.0; unknown)";

void freeList(MidpProperty **list) {
  while (*list) {
    // The link is read before the entry holding it is freed. The head ends up null, so a second
    // call does nothing.
    MidpProperty *next = (*list)->next;
    McMem_free((*list)->key, "properties", __LINE__);
    McMem_free((*list)->value, "properties", __LINE__);
    McMem_free(*list, "properties", __LINE__);
    *list = next;
  }
}

// The console's level from config.ini: "debug-level" starting with '0' wins; else
// "kvm-debug-level", else "debug-level", else "7"; anything but one digit 0..7 is "0".
const char *outputLevel(char *buffer) {
  const char *debug = sdk_ini_getString("debug-level");
  // Only the first character counts here: "03" silences the console even when "kvm-debug-level" is
  // "7".
  if (debug && debug[0] == '0') return "0";
  const char *value = sdk_ini_getString("kvm-debug-level");
  if (!value) value = debug;
  if (!value) return "7";
  // "5" passes through, while "10", "9" and an empty text all become "0".
  if (std::strlen(value) != 1 || value[0] < '0' || value[0] > '7') return "0";
  // The buffer needs two bytes. The result may point into it or at a literal, so it must not be
  // freed.
  buffer[0] = value[0];
  buffer[1] = 0;
  return buffer;
}

}  // namespace

extern "C" {

MidpProperty **midp_implProperties(void) { return &gImpl; }
MidpProperty **midp_systemProperties(void) { return &gSystem; }

// The returned text belongs to the entry and stays valid only until the key is set again or the
// lists are freed.
const char *midp_findProperty(MidpProperty *list, const char *key) {
  if (!key) return nullptr;
  for (; list; list = list->next)
    if (std::strcmp(list->key, key) == 0) return list->value;
  return nullptr;
}

int midp_putProperty(MidpProperty **list, const char *key, const char *value) {
  if (!list || !key || !value) return -1;
  // Copied before anything is changed: a failed allocation keeps the old value, and passing an
  // entry's own value back in works although the old text is freed below.
  char *copy = pcsl_util_strdup(value);
  if (!copy) return -1;
  for (MidpProperty *p = *list; p; p = p->next) {
    if (std::strcmp(p->key, key) == 0) {
      McMem_free(p->value, "properties", __LINE__);
      p->value = copy;
      return 0;
    }
  }
  auto *entry = static_cast<MidpProperty *>(McMem_malloc(sizeof(MidpProperty), "properties", __LINE__));
  char *keyCopy = pcsl_util_strdup(key);
  if (!entry || !keyCopy) {
    McMem_free(entry, "properties", __LINE__);
    McMem_free(keyCopy, "properties", __LINE__);
    McMem_free(copy, "properties", __LINE__);
    return -1;
  }
  entry->key = keyCopy;
  entry->value = copy;
  entry->next = *list;
  *list = entry;
  return 0;
}

const char *midp_getSystemProperty(const char *key) { return midp_findProperty(gSystem, key); }

// An implementation property hides a system property of the same key.
const char *midp_getConfigProperty(const char *key) {
  const char *value = midp_findProperty(gImpl, key);
  return value ? value : midp_findProperty(gSystem, key);
}

int midp_setSystemProperty(const char *key, const char *value) { return midp_putProperty(&gSystem, key, value); }
int midp_setImplProperty(const char *key, const char *value) { return midp_putProperty(&gImpl, key, value); }

// Setting a key twice replaces its value, so repeating this without a finalisation adds no
// duplicates.
void midp_properties_initialize(void) {
  for (const Pair &p : kImplList) midp_setImplProperty(p.key, p.value);
  for (const Pair &p : kSystemList) midp_setSystemProperty(p.key, p.value);
  if (const char *repaint = sdk_ini_getString("kvm-reduce-repaint")) midp_setSystemProperty("kvm-reduce-repaint", repaint);
  const char *agent = sdk_ini_getString("user-agent");
  midp_setSystemProperty("http-user-agent", agent ? agent : kDefaultUserAgent);
  char level[2];
  // The local buffer may be handed over because the list keeps a copy.
  midp_setSystemProperty("System.out.level", outputLevel(level));
}

void midp_properties_finalize(void) {
  freeList(&gImpl);
  freeList(&gSystem);
}

// Keeps the low byte of each character, so 0x4E2D becomes 0x2D, a '-'. A count of 0 gives an empty
// string. The caller owns the result, which comes from McMem_malloc.
char *midp_narrowChars(const uint16_t *chars, int count) {
  if (!chars || count < 0) return nullptr;
  auto *out = static_cast<char *>(McMem_malloc(static_cast<size_t>(count) + 1, "properties", __LINE__));
  if (!out) return nullptr;
  for (int i = 0; i < count; ++i) out[i] = static_cast<char>(chars[i] & 0xFF);
  out[count] = 0;
  return out;
}

}  // extern "C"
