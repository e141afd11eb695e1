// The reader of the layout configuration config.xml: layout and colour schemes, the
// three-level menu, the quote list's columns, command items, directories, video items, the
// advert picture, the scroll speed and the pages' captions, each bounded as the record holds.
#include "stock_log.h"
#include "stock_model.h"

#include "xml_simple_parser.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// (Interface Id, Rect Id) → the rectangle's slot: 0..6 the first seven, 7..29 the last 23.
struct RectSlot {
  int interfaceId, rectId, slot;
};
// Slots do not follow the numeric order of the ids (4082 is slot 2, 4081 slot 5), so they are
// looked up here and cannot be computed.
constexpr RectSlot kRectSlots[] = {
    {4000, 4001, 0},  {4000, 4002, 1},  {4080, 4082, 2},  {4080, 4083, 3},  {4080, 4085, 4},  {4080, 4081, 5},
    {4080, 4084, 6},  {4010, 4011, 7},  {4010, 4012, 8},  {4020, 4021, 9},  {4020, 4022, 10}, {4030, 4031, 11},
    {4030, 4032, 12}, {4030, 4033, 13}, {4030, 4034, 14}, {4030, 4035, 15}, {4030, 4036, 16}, {4040, 4041, 17},
    {4040, 4042, 18}, {4040, 4043, 19}, {4040, 4044, 20}, {4040, 4045, 21}, {4050, 4051, 22}, {4050, 4052, 23},
    {4060, 4061, 24}, {4060, 4062, 25}, {4060, 4063, 26}, {4060, 4064, 27}, {4070, 4071, 28}, {4070, 4072, 29},
};

// ColorItem Id → colour word of a scheme.
struct ColorWord {
  int id, word;
};
// Id 5054 sits at word 22, between 5047 and 5048, so the word cannot be derived from the id. Word
// 0 has no id of its own; model2_setColorItem writes it together with 5001.
constexpr ColorWord kColorWords[] = {
    {5001, 1},  {5002, 2},  {5011, 3},  {5012, 4},  {5013, 5},  {5014, 6},  {5015, 7},  {5016, 8},
    {5017, 9},  {5018, 10}, {5021, 11}, {5022, 12}, {5031, 13}, {5032, 14}, {5041, 15}, {5042, 16},
    {5043, 17}, {5044, 18}, {5045, 19}, {5046, 20}, {5047, 21}, {5054, 22}, {5048, 23}, {5049, 24},
    {5050, 25}, {5051, 26}, {5052, 27}, {5053, 28},
};

// Directory slot names; slot 4 is not set by the configuration.
constexpr const char *kDirNames[STOCK_DIRS] = {"KF", "FS", "HQ", "CJZX", nullptr, "HELP", "AD", "CODE"};

// The pages of the advert captions, 1..9.
constexpr const char *kCaptionPages[] = {"MENU", "JSHQ", "KX", "FS", "F10", "ZX", "HELP", "SETTING", "START"};

// Leading decimal digits, as atoi reads them (0 without any).
int number(const char *text) { return text ? std::atoi(text) : 0; }

// Hexadecimal digits from the start of `text` (0 without any), bounded to 32 bits.
uint32_t hexNumber(const char *text) {
  uint32_t v = 0;
  // Stops at the first character that is no hex digit: "FF80;" gives 0xFF80. With more than eight
  // digits the leading ones are shifted out, so "123456789" gives 0x23456789.
  for (const char *p = text; p && *p; ++p) {
    int d = -1;
    if (*p >= '0' && *p <= '9') d = *p - '0';
    else if (*p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
    if (d < 0) break;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  return v;
}

// The array size is deduced from the destination, so a longer text is cut to N - 1 characters and
// always terminated. Null is stored as an empty string.
template <size_t N>
void copyText(char (&to)[N], const char *from) {
  std::strncpy(to, from ? from : "", N - 1);
  to[N - 1] = '\0';
}

// The attribute array ends at an entry with a null name. Attributes that are absent leave the
// item's earlier content in place.
void menuAttributes(MenuItem &item, const XMLSimpleAttribute *attributes) {
  for (const XMLSimpleAttribute *a = attributes; a && a->name; ++a) {
    const std::string_view name(a->name);
    if (name == "Id") item.id = number(a->value);
    else if (name == "Name") copyText(item.name, a->value);
    else if (name == "CommandStr") copyText(item.command, a->value);
  }
}

// Fills the entry that the parser state's counters point at; endElement advances those counters.
// An element beyond its table's size is skipped and parsing continues, since every path returns 0.
int startElement(void *user, const char *element, const XMLSimpleAttribute *attributes) {
  auto *app = static_cast<AppStock3 *>(user);
  StockConfigParser &st = app->parser;
  const std::string_view e(element ? element : "");
  // Calls the handler for each attribute in file order, which matters where one attribute selects
  // the target of the next.
  auto each = [attributes](auto handle) {
    for (const XMLSimpleAttribute *a = attributes; a && a->name; ++a) handle(std::string_view(a->name), a->value);
  };
  if (e == "LayoutScheme") {
    // The counter has passed the last scheme. The flag makes the Interface and Rect elements that
    // follow be skipped, and it stays set for the rest of the read.
    if (st.layout >= STOCK_LAYOUT_SCHEMES) {
      st.layoutOverflow = 1;
      return 0;
    }
    each([&](std::string_view n, const char *v) {
      if (n == "Name") copyText(app->layouts[st.layout].name, v);
    });
  } else if (e == "Interface") {
    if (st.layoutOverflow) return 0;
    each([&](std::string_view n, const char *v) {
      if (n == "Id") st.interfaceId = number(v);
    });
  } else if (e == "Rect") {
    if (st.layoutOverflow) return 0;
    // Id has to come before X, Y, W and H within the element, as they are stored in the rectangle
    // looked up with the current rectId. An unknown id pair finds no rectangle and its numbers are
    // dropped.
    each([&](std::string_view n, const char *v) {
      if (n == "Id") {
        st.rectId = number(v);
        return;
      }
      StockRect *r = model2_getRect(app, st.interfaceId, st.rectId);
      if (!r) return;
      if (n == "X") r->x = number(v);
      else if (n == "Y") r->y = number(v);
      else if (n == "W") r->w = number(v);
      else if (n == "H") r->h = number(v);
    });
  } else if (e == "ColorScheme") {
    if (st.color >= STOCK_COLOR_SCHEMES) {
      st.colorOverflow = 1;
      return 0;
    }
    each([&](std::string_view n, const char *v) {
      if (n == "Name") copyText(app->colors[st.color].name, v);
    });
  } else if (e == "ColorItem") {
    if (st.colorOverflow) return 0;
    // Id has to precede Value here too.
    each([&](std::string_view n, const char *v) {
      if (n == "Id") {
        st.colorItemId = number(v);
      } else if (n == "Value" && v) {
        // The digits are read after the prefix, because the x itself would end hexNumber with 0. A
        // value without the prefix leaves the colour unchanged.
        const char *x = std::strstr(v, "0x");
        if (!x) x = std::strstr(v, "0X");
        if (x) model2_setColorItem(app, st.colorItemId, hexNumber(x + 2));
      }
    });
  } else if (e == "MainMenu") {
    if (st.mainMenu >= STOCK_MAIN_MENUS) {
      st.mainOverflow = 1;
      return 0;
    }
    menuAttributes(app->mainMenus[st.mainMenu], attributes);
  } else if (e == "SubMenu") {
    // mainMenu still is the index of the enclosing menu, as it only moves on at that menu's end
    // tag.
    if (st.mainOverflow || st.mainMenu >= STOCK_MAIN_MENUS || st.subMenu >= STOCK_SUB_MENUS) {
      st.subOverflow = 1;
      return 0;
    }
    menuAttributes(app->subMenus[st.mainMenu][st.subMenu], attributes);
  } else if (e == "TriMenu") {
    if (st.mainOverflow || st.subOverflow || st.mainMenu >= STOCK_MAIN_MENUS || st.subMenu >= STOCK_SUB_MENUS ||
        st.triMenu >= STOCK_TRI_MENUS) {
      st.triOverflow = 1;
      return 0;
    }
    // A reference to the record's own pointer, so the allocation below is stored in the table and
    // later freed by model_releaseConfig.
    MenuItem *&tri = app->triMenus[st.mainMenu][st.subMenu];
    // Allocated at the first third-level entry and zeroed, so unused entries have id 0, which ends
    // the list when the menu is drawn. Sub-menus without such entries keep a null pointer.
    if (!tri) tri = static_cast<MenuItem *>(std::calloc(STOCK_TRI_MENUS, sizeof(MenuItem)));
    if (!tri) {
      STOCK_LOG("[STOCK][STOCK30] calloc failed\n");
      return 0;
    }
    menuAttributes(tri[st.triMenu], attributes);
  } else if (e == "ListItem") {
    if (st.listItem >= STOCK_LIST_ITEMS) {
      st.listOverflow = 1;
      return 0;
    }
    StockListItem &item = app->listItems[st.listItem];
    // Width and Fix are kept in one byte each, so only 0 to 255 survive unchanged.
    each([&](std::string_view n, const char *v) {
      if (n == "Id") item.id = number(v);
      else if (n == "Name") copyText(item.name, v);
      else if (n == "Width") item.width = static_cast<uint8_t>(number(v));
      else if (n == "Fix") item.fix = static_cast<uint8_t>(number(v));
    });
  } else if (e == "CommandItem") {
    if (st.commandItem >= STOCK_COMMAND_ITEMS) {
      st.commandOverflow = 1;
      return 0;
    }
    CommandItem &item = app->commandItems[st.commandItem];
    each([&](std::string_view n, const char *v) {
      if (n == "Id") item.id = static_cast<uint16_t>(number(v));
      else if (n == "Name") copyText(item.name, v);
      else if (n == "CommandStr") copyText(item.command, v);
    });
  } else if (e == "DirItem") {
    // Name is remembered in the parser state and used by the Value after it, so their order
    // matters.
    each([&](std::string_view n, const char *v) {
      if (n == "Name") copyText(st.dirName, v);
      else if (n == "Value") model2_setDirItem(app, st.dirName, v);
    });
  } else if (e == "VideoItem") {
    // This count lives in the record and not in the parser state, so the reset in model_dealConfig
    // does not touch it.
    if (app->videoCount >= STOCK_VIDEO_ITEMS) return 0;
    const int index = app->videoCount;
    VideoItem &item = app->videoItems[index];
    // Frequency is read as hex and moved to the upper half: "0259" becomes 0x02590000. Video_Flag
    // 1 records this index as the flagged video, another value as the other one; the last item of
    // each sort wins.
    each([&](std::string_view n, const char *v) {
      if (n == "ServiceId") item.serviceId = number(v);
      else if (n == "Audio_PID") item.audioPid = number(v);
      else if (n == "Video_PID") item.videoPid = number(v);
      else if (n == "Pcr_PID") item.pcrPid = number(v);
      else if (n == "X") item.x = number(v);
      else if (n == "Y") item.y = number(v);
      else if (n == "W") item.w = number(v);
      else if (n == "H") item.h = number(v);
      else if (n == "Frequency") item.frequency = static_cast<int32_t>(hexNumber(v) << 16);
      else if (n == "Video_Flag") {
        item.videoFlag = number(v);
        (item.videoFlag == 1 ? app->videoFlagged : app->videoOther) = index;
      }
    });
    ++app->videoCount;
  } else if (e == "PicAdItem") {
    each([&](std::string_view n, const char *v) {
      if (n == "path") copyText(app->picAd.path, v);
      else if (n == "X") app->picAd.x = number(v);
      else if (n == "Y") app->picAd.y = number(v);
      else if (n == "W") app->picAd.w = number(v);
      else if (n == "H") app->picAd.h = number(v);
    });
  } else if (e == "RollSpeed") {
    each([&](std::string_view n, const char *v) {
      if (n == "speed") app->rollSpeed = number(v);
    });
  } else if (e == "AdvertItem") {
    // Page 0 takes a caption whose Name is absent, unknown or placed after it; "MENU" selects 1
    // and "START" 9.
    int page = 0;
    each([&](std::string_view n, const char *v) {
      if (n == "Name") {
        for (int i = 0; i < 9; ++i)
          if (v && std::strcmp(v, kCaptionPages[i]) == 0) page = i + 1;
      } else if (n == "Caption") {
        // The old text is released first, so reading the configuration again does not leak it. An
        // empty caption is stored as null.
        std::free(app->picAd.captions[page]);
        app->picAd.captions[page] = (v && *v) ? strdup(v) : nullptr;
      }
    });
  }
  return 0;
}

// Counters move on at the end tag, so nested elements still see their parent's index. They are not
// capped and can pass the table size, which is why startElement compares with >=. Ending a main
// menu restarts its sub-menus, and ending a sub-menu restarts the third level.
int endElement(void *user, const char *element) {
  StockConfigParser &st = static_cast<AppStock3 *>(user)->parser;
  const std::string_view e(element ? element : "");
  if (e == "MainMenu") ++st.mainMenu, st.subMenu = 0, st.subOverflow = 0;
  else if (e == "SubMenu") ++st.subMenu, st.triMenu = 0;
  else if (e == "TriMenu") ++st.triMenu;
  else if (e == "Interface") st.interfaceId = 0;
  else if (e == "LayoutScheme") ++st.layout;
  else if (e == "ColorScheme") ++st.color;
  else if (e == "ListItem") ++st.listItem;
  else if (e == "CommandItem") ++st.commandItem;
  return 0;
}

}  // namespace

// The -1 for an unknown pair can be passed straight to model_schemeRect, which answers it with
// null.
int model_rectSlot(int interfaceId, int rectId) {
  for (const RectSlot &s : kRectSlots)
    if (s.interfaceId == interfaceId && s.rectId == rectId) return s.slot;
  return -1;
}

// The two outputs are written only when the slot is found.
int model_rectOfSlot(int slot, int *interfaceId, int *rectId) {
  for (const RectSlot &s : kRectSlots)
    if (s.slot == slot) {
      *interfaceId = s.interfaceId, *rectId = s.rectId;
      return 0;
    }
  return -1;
}

// The slots run across two arrays: 6 is first[6], 7 is last[0] and 29 is last[22].
StockRect *model_schemeRect(StockLayoutScheme *scheme, int slot) {
  if (!scheme || slot < 0 || slot >= 30) return nullptr;
  return slot < 7 ? &scheme->first[slot] : &scheme->last[slot - 7];
}

// The scheme is chosen by the parser state's layout index, so during a read this is the scheme
// being filled.
StockRect *model2_getRect(AppStock3 *app, int interfaceId, int rectId) {
  if (!app || app->parser.layout >= STOCK_LAYOUT_SCHEMES || app->parser.layout < 0) return nullptr;
  return model_schemeRect(&app->layouts[app->parser.layout], model_rectSlot(interfaceId, rectId));
}

void model2_setColorItem(AppStock3 *app, int colorItemId, uint32_t value) {
  if (!app || app->parser.color >= STOCK_COLOR_SCHEMES || app->parser.color < 0) return;
  StockColorScheme &scheme = app->colors[app->parser.color];
  for (const ColorWord &c : kColorWords)
    if (c.id == colorItemId) {
      // The top byte is forced to 0xFF whatever the file gives: 0x00123456 is stored as
      // 0xFF123456.
      scheme.words[c.word] = 0xFF000000u | (value & 0xFFFFFFu);
      if (colorItemId == 5001) scheme.words[0] = 0xFF000000u;
      return;
    }
}

uint32_t model2_getColorItem(const StockColorScheme *scheme, int colorItemId) {
  if (!scheme) return 0;
  for (const ColorWord &c : kColorWords)
    if (c.id == colorItemId) return scheme->words[c.word];
  return 0;
}

// One leading slash is dropped, so "/data" is stored as "data". An unknown name changes nothing
// and still returns 0.
int model2_setDirItem(AppStock3 *app, const char *name, const char *value) {
  if (!app || !name || !value) return -1;
  if (*value == '/') ++value;
  // The null name of slot 4 must be skipped before strcmp sees it.
  for (int i = 0; i < STOCK_DIRS; ++i)
    if (kDirNames[i] && std::strcmp(name, kDirNames[i]) == 0) copyText(app->dirs[i], value);
  return 0;
}

const StockColorScheme *model_currentColorScheme(const AppStock3 *app) {
  if (!app || app->currentColor < 0 || app->currentColor >= STOCK_COLOR_SCHEMES) return nullptr;
  return &app->colors[app->currentColor];
}

// Returns 0 on every path, including a missing buffer or parser, so the result does not tell
// whether anything was read.
int model_dealConfig(AppStock3 *app, StockFile *file) {
  STOCK_LOG("[STOCK][STOCK30]: ---model_dealConfig()--- \n");
  if (!app || !file || !file->pBuffer) return 0;
  // Every counter and overflow flag must start from zero, or the entries would continue after
  // those of an earlier read.
  app->parser = StockConfigParser{};
  XMLSimpleParserConfig config{};
  config.userData = app;
  config.startElement = startElement;
  config.endElement = endElement;
  config.charset = 1;
  config.flags = 2;
  XMLSimpleParser *parser = XMLSimpleParser_new(&config);
  if (!parser) return 0;
  XMLSimpleParser_parse(parser, reinterpret_cast<const char *>(file->pBuffer), file->dataLength);
  XMLSimpleParser_delete(parser);
  return 0;
}

int model_procReadConfig(AppStock3 *app, StockFile *file) {
  if (!app || !file) return -1;
  // The scratch buffer is only borrowed for this call; both exits below clear pBuffer so that the
  // file record does not keep pointing into it.
  file->pBuffer = app->scratch;
  file->bufferSize = STOCK_SCRATCH_SIZE;
  const int got = stockFileRead(file, app->scratch, STOCK_SCRATCH_SIZE);
  // Closed before the result is tested, so a failed or empty read does not leave the file open.
  stockFileClose(file);
  if (got < 1) {
    file->pBuffer = nullptr;
    return -1;
  }
  model_dealConfig(app, file);
  file->pBuffer = nullptr;
  // Called last, when the record already holds the new configuration.
  if (app->hooks.fileUpdate) app->hooks.fileUpdate(app->hooks.context, 3, 0, 0);
  return 0;
}

// Pointers are cleared after being freed, so a second call is harmless and a later read allocates
// the third-level menus anew.
void model_releaseConfig(AppStock3 *app) {
  if (!app) return;
  for (auto &row : app->triMenus)
    for (MenuItem *&tri : row) {
      std::free(tri);
      tri = nullptr;
    }
  for (char *&caption : app->picAd.captions) {
    std::free(caption);
    caption = nullptr;
  }
}
