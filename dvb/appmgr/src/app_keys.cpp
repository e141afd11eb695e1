// The key map of the register manager: a key's binding chosen among the applications that
// claim it (an application with the key-app bit first, else the last plain one listed), the
// history path of MENU and EXIT over the running application's pages, exit prompts, expired
// applications; the names of the system key codes and the event-page path.
#include "app_keys.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <iterator>

#include "app_engine.h"
#include "app_engine_internal.h"
#include "app_psisi.h"
#include "app_registry_file.h"
#include "app_text.h"
#include "dvbcore_interface.h"

namespace appmgr {
namespace {

struct KeyName {
  uint16_t code;
  const char *name;
};

// Every system key code with its name, in code order.
constexpr KeyName kKeyNames[] = {
    {0x100, "UVO_IRKEY_NULL"},
    {0x101, "UVO_IRKEY_POWER"},
    {0x110, "UVO_IRKEY_NUM0"},
    {0x111, "UVO_IRKEY_NUM1"},
    {0x112, "UVO_IRKEY_NUM2"},
    {0x113, "UVO_IRKEY_NUM3"},
    {0x114, "UVO_IRKEY_NUM4"},
    {0x115, "UVO_IRKEY_NUM5"},
    {0x116, "UVO_IRKEY_NUM6"},
    {0x117, "UVO_IRKEY_NUM7"},
    {0x118, "UVO_IRKEY_NUM8"},
    {0x119, "UVO_IRKEY_NUM9"},
    {0x11A, "UVO_IRKEY_UP"},
    {0x11B, "UVO_IRKEY_DOWN"},
    {0x11C, "UVO_IRKEY_LEFT"},
    {0x11D, "UVO_IRKEY_RIGHT"},
    {0x11E, "UVO_IRKEY_SELECT"},
    {0x130, "UVO_IRKEY_INSERT"},
    {0x131, "UVO_IRKEY_DELETE"},
    {0x132, "UVO_IRKEY_HOME"},
    {0x133, "UVO_IRKEY_END"},
    {0x134, "UVO_IRKEY_ESC"},
    {0x135, "UVO_IRKEY_CAPS"},
    {0x150, "UVO_IRKEY_PREVLINK"},
    {0x151, "UVO_IRKEY_NEXTLINK"},
    {0x152, "UVO_IRKEY_REFRESH"},
    {0x153, "UVO_IRKEY_EXIT"},
    {0x154, "UVO_IRKEY_BACK"},
    {0x155, "UVO_IRKEY_CANCEL"},
    {0x170, "UVO_IRKEY_SCROLL_UP"},
    {0x171, "UVO_IRKEY_SCROLL_DOWN"},
    {0x172, "UVO_IRKEY_SCROLL_LEFT"},
    {0x173, "UVO_IRKEY_SCROLL_RIGHT"},
    {0x174, "UVO_IRKEY_PAGE_UP"},
    {0x175, "UVO_IRKEY_PAGE_DOWN"},
    {0x176, "UVO_IRKEY_HISTORY_FORWARD"},
    {0x177, "UVO_IRKEY_HISTORY_BACKWARD"},
    {0x178, "UVO_IRKEY_SHOW_URL"},
    {0x200, "UVO_IRKEY_HOMEPAGE"},
    {0x201, "UVO_IRKEY_MENU"},
    {0x202, "UVO_IRKEY_EPG"},
    {0x203, "UVO_IRKEY_HELP"},
    {0x204, "UVO_IRKEY_MOSAIC"},
    {0x205, "UVO_IRKEY_VOD"},
    {0x206, "UVO_IRKEY_NVOD"},
    {0x207, "UVO_IRKEY_SETTING"},
    {0x208, "UVO_IRKEY_STOCK"},
    {0x230, "UVO_IRKEY_SOFT_KEYBOARD"},
    {0x231, "UVO_IRKEY_IME"},
    {0x232, "UVO_IRKEY_DATA_BROADCAST"},
    {0x233, "UVO_IRKEY_VIDEO"},
    {0x234, "UVO_IRKEY_AUDIO"},
    {0x235, "UVO_IRKEY_LANGUAGE"},
    {0x236, "UVO_IRKEY_SUBTITLE"},
    {0x237, "UVO_IRKEY_INFO"},
    {0x238, "UVO_IRKEY_RECOMMEND"},
    {0x239, "UVO_IRKEY_FORETELL"},
    {0x23A, "UVO_IRKEY_FAVORITE"},
    {0x250, "UVO_IRKEY_LAST_CHANNEL"},
    {0x251, "UVO_IRKEY_CHANNEL_UP"},
    {0x252, "UVO_IRKEY_CHANNEL_DOWN"},
    {0x253, "UVO_IRKEY_VOLUME_UP"},
    {0x254, "UVO_IRKEY_VOLUME_DOWN"},
    {0x255, "UVO_IRKEY_VOLUME_MUTE"},
    {0x256, "UVO_IRKEY_AUDIO_MODE"},
    {0x300, "UVO_IRKEY_VK_F1"},
    {0x301, "UVO_IRKEY_VK_F2"},
    {0x302, "UVO_IRKEY_VK_F3"},
    {0x303, "UVO_IRKEY_VK_F4"},
    {0x304, "UVO_IRKEY_VK_F5"},
    {0x305, "UVO_IRKEY_VK_F6"},
    {0x306, "UVO_IRKEY_VK_F7"},
    {0x307, "UVO_IRKEY_VK_F8"},
    {0x308, "UVO_IRKEY_VK_F9"},
    {0x309, "UVO_IRKEY_VK_F10"},
    {0x30A, "UVO_IRKEY_VK_F11"},
    {0x30B, "UVO_IRKEY_VK_F12"},
    {0x320, "UVO_IRKEY_FUNCTION_A"},
    {0x321, "UVO_IRKEY_FUNCTION_B"},
    {0x322, "UVO_IRKEY_FUNCTION_C"},
    {0x323, "UVO_IRKEY_FUNCTION_D"},
    {0x324, "UVO_IRKEY_FUNCTION_E"},
    {0x325, "UVO_IRKEY_FUNCTION_F"},
    {0x340, "UVO_IRKEY_RED"},
    {0x341, "UVO_IRKEY_GREEN"},
    {0x342, "UVO_IRKEY_YELLOW"},
    {0x343, "UVO_IRKEY_BLUE"},
    {0x400, "UVO_IRKEY_PLAY"},
    {0x401, "UVO_IRKEY_STOP"},
    {0x402, "UVO_IRKEY_PAUSE"},
    {0x403, "UVO_IRKEY_RECORD"},
    {0x404, "UVO_IRKEY_FASTFORWARD"},
    {0x405, "UVO_IRKEY_REWIND"},
    {0x406, "UVO_IRKEY_STEPFORWARD"},
    {0x407, "UVO_IRKEY_STEPBACKWARD"},
    {0x408, "UVO_IRKEY_DVD_AB"},
    {0x409, "UVO_IRKEY_DVD_MENU"},
    {0x40A, "UVO_IRKEY_DVD_TITILE"},
    {0x40B, "UVO_IRKEY_DVD_ANGLE"},
    {0x40C, "UVO_IRKEY_DVD_ZOOM"},
    {0x40D, "UVO_IRKEY_DVD_SLOW"},
    {0x40E, "UVO_IRKEY_TV_SYSTEM"},
    {0x40F, "UVO_IRKEY_DVD_EJECT"},
};

constexpr bool inCodeOrder() {
  for (size_t i = 1; i < std::size(kKeyNames); ++i)
    if (kKeyNames[i - 1].code >= kKeyNames[i].code) return false;
  return true;
}
static_assert(inCodeOrder(), "the key names are looked up by code order");

AppMgrEngine *engineOf(const AppRegisterManager *rm) { return rm ? rm->engine : nullptr; }

// The binding of a key: the first whose owner has the key-app bit, else the last plain one.
AppIrKey *chooseEntry(const AppRegisterManager *rm, uint16_t key) {
  AppIrKey *plain = nullptr;
  for (uint16_t i = 0; i < rm->numIrKeys; ++i) {
    AppIrKey *e = rm->irkeys[i];
    if (e == nullptr || e->keycode != key || e->owner == nullptr) continue;
    if (e->key_app) return e;
    plain = e;
  }
  return plain;
}

bool hasPage(const AppIrKey *e) { return e->url.text != nullptr && e->url.text[0] != '\0'; }

// Announces an application found expired: 1 when it was (now) found so, 0 while it is live.
bool announceExpired(AppRegisterManager *rm, AppRegItem *x) {
  if (checkExpired(x) != -1) return false;
  rm->expiredItem = x;
  x->flags |= APP_FLAG_EXPIRED;
  pageEvent(APP_EVENT_APP_EXPIRED, x->id);
  return true;
}

void openUrl(const char *url) { dvbcore_control_openUrl(url); }

// What a chosen binding does; `line` is logged before its page opens.
int openEntry(AppRegisterManager *rm, AppIrKey *e, const char *line, const char *tag) {
  AppRegItem *owner = e->owner;
  if (owner->flags & APP_FLAG_EXPIRED) return 2;
  if (announceExpired(rm, owner)) return 1;
  if (owner == rm->pCurrentApp) {
    pageEvent(e->eventcode, 0);
    return 1;
  }
  if (!hasPage(e)) return 0;
  char url[320];
  std::snprintf(url, sizeof url, "app://%s%d/%s", "SLD_", owner->drvid, e->url.text);
  DVBC_LOG(line, tag, url);
  openUrl(url);
  return 1;
}

// The history path of MENU and EXIT: -1 when it does not decide, else the key's result.
int historyPath(AppRegisterManager *rm, uint16_t key, int kind) {
  AppMgrEngine *me = engineOf(rm);
  const AppHistory *h = me ? me->history : nullptr;
  const bool exit = key == UVO_IRKEY_EXIT;
  const char *target = h ? (exit ? AppHistory_getExitUrl(h) : AppHistory_getMainUrl(h)) : nullptr;
  const char *current = h ? AppHistory_getCurrentUrl(h) : nullptr;
  const char *importUrl = AppRegisterManager_getImportUrl(rm);
  if (target == nullptr || !*target || current == nullptr || !*current || importUrl == nullptr) return -1;
  if (strcasecmp(target, importUrl) == 0) return -1;
  if (kind != APP_KEY_FORCE_HISTORY && std::strcmp(target, current) == 0) return -1;
  if (strncasecmp(target, "app://", 6) == 0) {
    AppRegItem *found = AppRegisterManager_findByPath(rm, target + 6);
    AppRegItem *cur = rm->pCurrentApp;
    bool givenUp = true;
    if (cur != nullptr && (found == cur || kind == APP_KEY_FORCE_HISTORY)) {
      if (cur->flags & APP_FLAG_EXPIRED) return 2;
      if (announceExpired(rm, cur)) return 1;
      givenUp = false;
    }
    if (exit && cur != nullptr && found != cur) {
      if ((cur->flags & APP_FLAG_EXITPROMPT) && !(cur->flags & APP_FLAG_EXIT_PROMPTED)) {
        pageEvent(APP_EVENT_EXIT_PROMPT, cur->id);
        cur->flags |= APP_FLAG_EXIT_PROMPTED;
        return 1;
      }
      cur->flags &= ~APP_FLAG_EXIT_PROMPTED;
      givenUp = false;
    }
    if (givenUp) return -1;
  }
  APPMGR_LOG("APPMANAGER.irkey_%s[1]:%s\n", exit ? "exit" : "menu", target);
  openUrl(target);
  return 1;
}

// The map path of MENU and EXIT.
int menuOrExit(AppRegisterManager *rm, uint16_t key, int kind) {
  const bool exit = key == UVO_IRKEY_EXIT;
  const char *tag = exit ? "exit" : "menu";
  AppIrKey *e = chooseEntry(rm, exit ? UVO_IRKEY_HOMEPAGE : UVO_IRKEY_MENU);
  if (e == nullptr) e = chooseEntry(rm, exit ? UVO_IRKEY_MENU : UVO_IRKEY_HOMEPAGE);
  AppRegItem *cur = rm->pCurrentApp;
  if (exit && e != nullptr && cur != nullptr && cur != e->owner && (cur->flags & APP_FLAG_EXITPROMPT)) {
    if (!(cur->flags & APP_FLAG_EXIT_PROMPTED)) {
      pageEvent(APP_EVENT_EXIT_PROMPT, cur->id);
      cur->flags |= APP_FLAG_EXIT_PROMPTED;
      return 1;
    }
    if (kind != APP_KEY_EXIT_CONFIRMED) return 0;
    cur->flags &= ~APP_FLAG_EXIT_PROMPTED;
  }
  if (e != nullptr && hasPage(e))
    return openEntry(rm, e, "[DVBCORE][APPMANAGER]APPMANAGER.irkey_%s[2]:%s\n", tag);
  APPMGR_LOG("APPMANAGER.irkey_%s[3]: goto homepage\n", tag);
  return 1;
}

}  // namespace
}  // namespace appmgr

using namespace appmgr;

extern "C" {

const char *AppMgr_sysKeyName(int code) {
  const KeyName *first = std::begin(kKeyNames), *last = std::end(kKeyNames);
  while (first < last) {
    const KeyName *mid = first + (last - first) / 2;
    if (mid->code == code) return mid->name;
    if (mid->code < code) first = mid + 1;
    else last = mid;
  }
  return nullptr;
}

void printSysIrKey(int code) {
  const char *name = AppMgr_sysKeyName(code);
  APPMGR_LOG("APPMANAGER.printSysIrKey SYS IRKEY(%d) = %s\n", code, name ? name : "unknown irkey type!");
}

void printIrKey(int code) {
  const char *name = "undefined";
  switch (code) {
    case 0x200: name = "HOMEPAGE"; break;
    case 0x201: name = "MENU"; break;
    case 0x202: name = "EPG"; break;
    case 0x204: name = "MOSAIC"; break;
    case 0x205: name = "VOD"; break;
    case 0x206: name = "NVOD"; break;
    default: break;
  }
  APPMGR_LOG("APPMANAGER.printIrKey IRKEY_%s(%d)\n", name, code);
}

int AppRegisterManager_procIrKey(AppRegisterManager *rm, uint16_t key, int kind) {
  if (rm == nullptr) return 0;
  printSysIrKey(key);
  if (key == UVO_IRKEY_HOMEPAGE) {
    AppIrKey *e = chooseEntry(rm, key);
    if (e == nullptr) return 0;
    return openEntry(rm, e, "[DVBCORE][APPMANAGER]APPMANAGER.irkey_%s: %s\n", "homepage");
  }
  if (key == UVO_IRKEY_MENU || key == UVO_IRKEY_EXIT) {
    const int result = historyPath(rm, key, kind);
    return result >= 0 ? result : menuOrExit(rm, key, kind);
  }
  AppIrKey *e = chooseEntry(rm, key);
  if (e == nullptr) return 0;
  char code[8];
  std::snprintf(code, sizeof code, "%d", key);
  return openEntry(rm, e, "[DVBCORE][APPMANAGER]APPMANAGER.irkey_%s[3]: %s\n", code);
}

char *AppMgrEngine_makeEventPath(char *out, size_t size, const char *path) {
  if (out == nullptr || size == 0) return nullptr;
  out[0] = '\0';
  if (path == nullptr) return nullptr;
  if (AppMgr_urlKind(path) != APP_URL_OTHER) {
    if (std::strlen(path) >= size) return nullptr;
    std::memcpy(out, path, std::strlen(path) + 1);
    return out;
  }
  AppMgrEngine *me = AppMgrEngine_getHandle();
  const AppRegisterManager *rm = me ? me->pRegisterManager : nullptr;
  const char *eit = rm ? rm->eitDataPath : nullptr;
  if (eit == nullptr || *eit == '\0') return nullptr;
  const char *separator = std::strpbrk(eit, "/\\");
  const int folder = separator ? int(separator - eit + 1) : int(std::strlen(eit));
  const char *rest = path;
  if (rest[0] == '.' && (rest[1] == '/' || rest[1] == '\\')) rest += 2;
  if (*rest == '.') APPMGR_LOG("[AppMgrEngine_makeEventPath] *ptr == '.' !!!\n");
  const int n = std::snprintf(out, size, "app://%.*s%s%s", folder, eit, separator ? "" : "/", rest);
  if (n < 0 || size_t(n) >= size) {
    out[0] = '\0';
    return nullptr;
  }
  return out;
}

}  // extern "C"
