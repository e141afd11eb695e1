// The entry points without the machine: key maps, the descriptor's class name, device
// colours, and the event queue driven through midp_procEvent, midp_stop and the event wait.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "kvm_native.h"
#include "kvm_start.h"
#include "mc_thread.h"
#include "midp_entry.h"
#include "midp_menu.h"

namespace {

using Pairs = std::vector<std::pair<int, int>>;

Pairs pairsOf(int index) {
  int count = 0;
  const MidpKeyMapEntry *entries = midp_keyMap(index, &count, nullptr);
  Pairs pairs;
  for (int i = 0; entries && i < count; ++i) pairs.emplace_back(entries[i].from, entries[i].to);
  return pairs;
}

TEST(MidpKeyMap, PairsAreReadWithinTheirBounds) {
  const std::string huge = std::string(10 * 1024 * 1024, '7');
  const std::string hugePair = "(" + huge + ",1)(3,4)";
  struct Case {
    std::string text;
    Pairs pairs;
  } cases[] = {
      {"(49,-6)(50,-7)", {{49, -6}, {50, -7}}},
      {"(49,x)", {}},
      {"(49,-6", {}},
      {"(0,5)", {{5, 0}}},
      {"(99999999999,1)", {}},
      {"(2147483647,-2147483648)", {{2147483647, -2147483648}}},
      {"(1,2,3)(4,5)", {{4, 5}}},
      {hugePair, {{3, 4}}},
  };
  for (const Case &c : cases) {
    midp_initializeKeyMap(c.text.c_str(), 0);
    EXPECT_EQ(pairsOf(0), c.pairs) << c.text.substr(0, 40);
  }
  midp_freeKeyMaps();
}

TEST(MidpKeyMap, LookupsAndGrowth) {
  std::string text;
  for (int i = 1; i <= 17; ++i) text += "(" + std::to_string(100 + i) + "," + std::to_string(-i) + ")";
  midp_initializeKeyMap(text.c_str(), 1);
  midp_initializeKeyMap("(49,-6)(49,-7)", 0);
  int count = 0, capacity = 0;
  midp_keyMap(1, &count, &capacity);
  EXPECT_EQ(count, 17);
  EXPECT_EQ(capacity, 32);
  midp_keyMap(0, &count, &capacity);
  EXPECT_EQ(capacity, 16);

  int code = 117;
  EXPECT_EQ(midp_findProjectKeyMapConfig(&code), 1);
  EXPECT_EQ(code, -17);
  code = 49;
  EXPECT_EQ(midp_findAppKeyMapConfig(&code), 1);
  EXPECT_EQ(code, -6) << "the first matching pair wins";
  code = 50;
  EXPECT_EQ(midp_findAppKeyMapConfig(&code), 0);
  EXPECT_EQ(code, 50);
  EXPECT_EQ(midp_initializeKeyMap(nullptr, 2), -1);
  midp_freeKeyMaps();
  code = 49;
  EXPECT_EQ(midp_findAppKeyMapConfig(&code), 0) << "no map";
}

TEST(MidpJad, ClassNameOfTheFirstMidlet) {
  const std::string name256(256, 'a');
  struct Case {
    std::string jad;
    int result;
    std::string name;
  } cases[] = {
      {"MIDlet-1: Game, /icon.png, com.example.Game\nMIDlet-Name: Game\n", 0, "com.example.Game"},
      {"MIDlet-Name: G\r\nMIDlet-1: Game,,  Main \r\n", 0, "Main"},
      {"MIDlet-Name: Game\n", -1, ""},
      {"MIDlet-1: Game, com.example.Game\n", -1, ""},
      {"MIDlet-1: Game, /icon.png, \nX: a, b\n", -1, ""},
      {"MIDlet-1: Game, /icon.png, " + name256 + "\n", -1, ""},
      {"MIDlet-1: Game, /icon.png, " + name256.substr(1) + "\n", 0, name256.substr(1)},
  };
  for (const Case &c : cases) {
    char buffer[256] = "unchanged";
    EXPECT_EQ(midp_getMidletClassName(c.jad.c_str(), static_cast<int32_t>(c.jad.size() + 1), buffer, 256), c.result)
        << c.jad;
    if (c.result == 0) {
      EXPECT_EQ(std::string(buffer), c.name);
    }
  }
  // No terminator in the image: the scan stops at its length.
  const std::string cut = "MIDlet-1: Game, /icon.png, com.example.GameXYZ";
  std::vector<char> image(cut.begin(), cut.end() - 3);
  char buffer[256];
  ASSERT_EQ(midp_getMidletClassName(image.data(), static_cast<int32_t>(image.size()), buffer, 256), 0);
  EXPECT_STREQ(buffer, "com.example.Game");
}

TEST(MidpScreenGlue, DeviceColours) {
  EXPECT_EQ(lcdui_deviceColor(0x000000, 0), 0xFF000000u);
  EXPECT_EQ(lcdui_deviceColor(0xFFFFFF, 255), 0xFFFFFFFFu);
  EXPECT_EQ(lcdui_deviceColor(0xAFAFAF, 175), 0xFFAAB6B6u);
  EXPECT_EQ(lcdui_deviceColor(0xFF0000, 0), 0xFF0000FFu) << "red lands in the low byte";
}

std::vector<std::array<int, 4>> gRefreshes;

TEST(MidpScreenGlue, CapsAndRefreshBounds) {
  const MidpScreen screen{nullptr, 0, 0, 1280, 720, nullptr,
                          [](void *, int x, int y, int w, int h) { gRefreshes.push_back({x, y, w, h}); }, 0, 0, {}};
  midp_screen_initialize(&screen);
  MidpDeviceCaps caps{};
  midp_screen_getCaps(&caps);
  EXPECT_EQ(caps.width, 1280);
  EXPECT_EQ(caps.height, 720);
  EXPECT_EQ(caps.adornedHeight, 700);
  EXPECT_EQ(caps.eraseColor, 0xFFFFFF);
  EXPECT_EQ(caps.displayDepth, 24);
  EXPECT_EQ(caps.alphaLevels, 255);
  EXPECT_EQ(caps.capabilities, 0x11);
  gRefreshes.clear();
  midp_screen_refresh(1281, 0, 10, 10);
  midp_screen_refresh(0, 721, 10, 10);
  midp_screen_refresh(1280, 720, 5, 5);
  EXPECT_EQ(gRefreshes, (std::vector<std::array<int, 4>>{{1280, 720, 5, 5}}));
  midp_screen_finalize();
  EXPECT_EQ(midp_screen_getGraphics(), 0);
}

std::string jadText() { return "MIDlet-1: Game, /icon.png, com.example.Game\n"; }

MidpStartRecord recordFor(const std::string &jad) {
  MidpStartRecord record{};
  record.jad = jad.c_str();
  record.jadLength = static_cast<int32_t>(jad.size() + 1);
  record.fontPixel = MidpFontPixel{1, 24, 20, 16, 20};
  record.width = 320;
  record.height = 240;
  return record;
}

// Drains the kit's event store without a run (the store is not empty while words remain).
std::vector<int32_t> drain(int expected) {
  std::vector<int32_t> words;
  for (int i = 0; i < expected; ++i) {
    int32_t word = 0;
    if (kvm_readEventWord(nullptr, &word) != 0) break;
    words.push_back(word);
  }
  return words;
}

TEST(MidpEntry, BadDescriptorsFailAndFinalizeStillReleases) {
  for (const std::string &jad : {std::string("MIDlet-Name: x\n"), std::string("MIDlet-1: Game, G\n"),
                                std::string("MIDlet-1: a, b, ") + std::string(256, 'c') + "\n"}) {
    const MidpStartRecord record = recordFor(jad);
    EXPECT_EQ(midp_initalize(&record), -1);
    EXPECT_EQ(midp_procEvent(0, 49, 0), 0);
    EXPECT_EQ(midp_finalize(), 0);
    EXPECT_EQ(midp_state(), MIDP_STATE_FINALIZED);
  }
}

TEST(MidpEntry, EventWaitTurnsQueuedKeysIntoMachineEvents) {
  kvm_clearEvents();
  EXPECT_EQ(midp_procEvent(0, 49, 0), 0) << "before initialisation nothing is posted";
  const std::string jad = jadText();
  const MidpStartRecord record = recordFor(jad);
  ASSERT_EQ(midp_initalize(&record), 0);
  EXPECT_EQ(midp_state(), MIDP_STATE_INITIALIZED);
  EXPECT_EQ(midp_getEvent(0, 0, 0), 0) << "an empty queue times out";

  midp_procEvent(2, 10, 0);  // dropped
  midp_procEvent(0, 49, 0);
  midp_procEvent(1, 49, 5);
  midp_procEvent(1, 50, -2);  // a release from Java goes first
  for (int i = 0; i < 3; ++i) EXPECT_EQ(midp_getEvent(0, 0, 0), 0);
  EXPECT_EQ(drain(9), (std::vector<int32_t>{1, 2, 50, 1, 1, 49, 1, 2, 49}));

  // The left soft key with the menu button command: the menu opens and Java gets -1, then -2.
  const uint16_t ok[] = {'O', 'K'};
  const midp::CommandSource sources[] = {{1, 4, 7, ok, 2, nullptr, 0}, {1, 1, 8, ok, 2, nullptr, 0}};
  midp::MidpCommand *list = midp::buildCommands(sources, 2, 2);
  {
    std::lock_guard hold(midp::menuMutex());
    midp::menu().commands = list;
    midp::menu().count = 2;
    midp::menu().buttonCommands[0] = midp::kOpenMenu;
  }
  midp_procEvent(0, -6, 0);
  midp_getEvent(0, 0, 0);
  EXPECT_TRUE(midp::menu().open);
  midp_procEvent(0, -6, 0);
  midp_getEvent(0, 0, 0);
  EXPECT_FALSE(midp::menu().open);
  EXPECT_EQ(drain(4), (std::vector<int32_t>{3, -1, 3, -2}));

  // Stop twice: one stop message, state 4; the wait reports the stop.
  EXPECT_EQ(midp_stop(), 0);
  EXPECT_EQ(midp_stop(), 0);
  EXPECT_EQ(midp_state(), MIDP_STATE_STOPPED);
  EXPECT_EQ(midp_getEvent(0, 0, 0), 1);
  EXPECT_EQ(midp_getEvent(0, 0, 0), 0) << "only one stop message";
  EXPECT_EQ(midp_finalize(), 0);
  EXPECT_EQ(midp_state(), MIDP_STATE_FINALIZED);
}

TEST(MidpMenuKeys, DigitsSelectOnlyInShortMenus) {
  std::lock_guard hold(midp::menuMutex());
  struct Case {
    int commands;
    int key;
    int taken;
    int out;
  } cases[] = {
      {3, '3', 1, 102}, {2, '3', 0, 0}, {3, '0', 0, 0}, {10, '1', 0, 0}, {9, '9', 1, 108},
      {3, -5, 1, 100},  {3, -2, 1, midp::kConsumed}, {3, -3, 0, 0},
  };
  for (const Case &c : cases) {
    midp::freeCommands();
    midp::MenuState &m = midp::menu();
    m = midp::MenuState{};
    std::vector<midp::CommandSource> sources;
    const uint16_t label[] = {'C'};
    for (int i = 0; i < c.commands; ++i) sources.push_back({0, 1, 100 + i, label, 1, nullptr, 0});
    midp::setCommands(midp::buildCommands(sources.data(), c.commands, 0), c.commands);
    m.open = true;
    int out = 0;
    EXPECT_EQ(midp_handleMenuKey(c.key, &out), c.taken) << c.commands << " " << c.key;
    if (c.taken) {
      EXPECT_EQ(out, c.out) << c.commands << " " << c.key;
    }
  }
  midp::freeCommands();
  midp::menu() = midp::MenuState{};
}

// midp_procEvent and midp_stop from two threads against a running event wait.
TEST(MidpEntryThreads, PostsAndStopRaceTheEventWait) {
  kvm_clearEvents();
  const std::string jad = jadText();
  const MidpStartRecord record = recordFor(jad);
  ASSERT_EQ(midp_initalize(&record), 0);
  struct Shared {
    std::atomic<bool> posting{true};
  } shared;
  auto poster = [](void *arg) {
    auto *s = static_cast<Shared *>(arg);
    for (int i = 0; i < 2000 && s->posting.load(); ++i) {
      midp_procEvent(0, '1' + i % 9, 0);
      midp_procEvent(1, '1' + i % 9, 0);
    }
  };
  auto stopper = [](void *) {
    for (int i = 0; i < 50; ++i) std::this_thread::yield();
    midp_stop();
    midp_stop();
  };
  McThread posterThread = McThread_create("midp-post", 0, 0, poster, &shared);
  McThread stopperThread = McThread_create("midp-stop", 0, 0, stopper, nullptr);
  ASSERT_NE(posterThread, nullptr);
  ASSERT_NE(stopperThread, nullptr);
  int stops = 0;
  for (int round = 0; round < 100000 && stops == 0; ++round) {
    stops += midp_getEvent(0, 5, 0);
    kvm_clearEvents();
  }
  shared.posting.store(false);
  McThread_join(posterThread, -1);
  McThread_join(stopperThread, -1);
  McThread_destroy(posterThread);
  McThread_destroy(stopperThread);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(midp_state(), MIDP_STATE_STOPPED);
  EXPECT_EQ(midp_finalize(), 0);
  kvm_clearEvents();
}

}  // namespace

namespace {

std::vector<uint16_t> units(const std::string &text) { return {text.begin(), text.end()}; }
std::string text(const midp::SystemLabel &label) { return {label.units, label.units + label.length}; }

// The soft-key choice, the menu order and the command bar's texts for sets of commands.
TEST(MidpCommands, SoftKeysAndMenuOrder) {
  struct Command {
    int type, priority;
    std::string shortLabel, longLabel;  // no long label when empty
  };
  struct Case {
    std::string name;
    std::vector<Command> commands;
    int left, right;                 // button commands: index into commands, or -1/-3
    std::vector<int> menu;           // indexes of the commands listed in the menu
    std::string leftText, rightText;
  };
  const Case cases[] = {
      {"ok back help", {{4, 1, "OK", ""}, {2, 1, "BACK", ""}, {5, 1, "HELP", ""}}, 1, -1, {0, 2}, "BACK", "Menu"},
      {"back alone", {{2, 1, "BACK", ""}}, 0, -3, {}, "BACK", ""},
      {"ok alone", {{4, 1, "OK", ""}}, -3, 0, {0}, "", "OK"},
      {"ok screen unsorted", {{4, 1, "OK", ""}, {1, 1, "SCR", ""}}, -3, -1, {0, 1}, "", "Menu"},
      {"two backs", {{2, 2, "B2", ""}, {2, 1, "B1", ""}}, 1, 0, {0}, "B1", "B2"},
      {"long label", {{2, 1, "Go", "Go back home!"}, {4, 1, "OK", "Accept"}}, 0, 1, {1}, "Go", "Accept"},
      {"sorted", {{8, 1, "I", ""}, {7, 1, "X", ""}, {1, 2, "S2", ""}, {1, 1, "S1", ""}, {4, 1, "O", ""}},
       1, -1, {0, 3, 2, 4}, "X", "Menu"},
  };
  const std::vector<uint16_t> menuLabel = units("Menu");
  for (const Case &c : cases) {
    std::vector<std::vector<uint16_t>> shorts, longs;
    for (const Command &command : c.commands) {
      shorts.push_back(units(command.shortLabel));
      longs.push_back(units(command.longLabel));
    }
    std::vector<midp::CommandSource> sources;
    for (size_t i = 0; i < c.commands.size(); ++i) {
      const Command &command = c.commands[i];
      sources.push_back({command.priority, command.type, static_cast<int>(i), shorts[i].data(),
                         static_cast<int>(shorts[i].size()), command.longLabel.empty() ? nullptr : longs[i].data(),
                         static_cast<int>(longs[i].size())});
    }
    std::lock_guard hold(midp::menuMutex());
    midp::freeCommands();
    midp::menu() = midp::MenuState{};
    midp::setSystemLabel(1, menuLabel.data(), static_cast<int>(menuLabel.size()));
    const int n = static_cast<int>(sources.size());
    midp::setCommands(midp::buildCommands(sources.data(), n, n), n);
    const midp::MenuState &m = midp::menu();
    EXPECT_EQ(m.buttonCommands[0], c.left) << c.name;
    EXPECT_EQ(m.buttonCommands[1], c.right) << c.name;
    std::vector<int> menu;
    for (int i = m.firstMenuIndex; i < m.count; ++i) menu.push_back(m.commands[i].id());
    if (c.right == midp::kOpenMenu) {
      EXPECT_EQ(menu, c.menu) << c.name;
    }
    EXPECT_EQ(text(m.bar[0]), c.leftText) << c.name;
    EXPECT_EQ(text(m.bar[1]), c.rightText) << c.name;
  }
  midp::freeCommands();
}

TEST(MidpCommands, LabelsAreCutAndEveryCommandKept) {
  const std::vector<uint16_t> label(500, 'a');
  std::vector<midp::CommandSource> sources(200, midp::CommandSource{1, 1, 0, label.data(), 500, label.data(), 500});
  for (int i = 0; i < 200; ++i) sources[i].id = i;
  std::lock_guard hold(midp::menuMutex());
  midp::MidpCommand *list = midp::buildCommands(sources.data(), 200, 200);
  ASSERT_NE(list, nullptr);
  midp::setCommands(list, 200);
  std::vector<bool> seen(200);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(list[i].shortLength(), 127);
    EXPECT_EQ(list[i].longLength(), 127);
    seen[list[i].id()] = true;
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 200);
  const uint16_t marks[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0', 'a', 'b', 'c', 'd'};
  midp::setSystemLabel(0, marks, 14);
  EXPECT_EQ(midp::menu().labels[0].length, 12);
  midp::freeCommands();
}

TEST(MidpKeys, TableLookups) {
  EXPECT_STREQ(midp::keyName(-6), "SOFT1");
  EXPECT_STREQ(midp::keyName('#'), "#");
  EXPECT_EQ(midp::keyName(100), nullptr);
  struct Case {
    int code, action, system;
  } cases[] = {{-1, 1, 0}, {-2, 6, 0}, {-5, 8, 0}, {'0', 0, 0}, {'1', 9, 0}, {'9', 12, 0}, {-11, 0, 1}, {-8, 0, 4}, {3, 0, 0}};
  for (const Case &c : cases) {
    EXPECT_EQ(midp::gameAction(c.code), c.action) << c.code;
    EXPECT_EQ(midp::systemKey(c.code), c.system) << c.code;
  }
  // Every game action maps back to a key with that action; others to 0.
  for (int action : {1, 2, 5, 6, 8, 9, 10, 11, 12}) EXPECT_EQ(midp::gameAction(midp::keyCodeOf(action)), action);
  EXPECT_EQ(midp::keyCodeOf(3), 0);
  EXPECT_EQ(midp::keyCodeOf(0), 0);
}

}  // namespace

namespace {

std::vector<midp::PopupItem> popupItems(int count) {
  std::vector<midp::PopupItem> items(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) items[i].position = i;
  return items;
}

// Layout of the native list (no screen: nothing is drawn) and its keys.
TEST(MidpPopup, LayoutScrollAndChoice) {
  std::lock_guard hold(midp::menuMutex());
  midp::PopupState &p = midp::popup();
  midp::popupInitMetrics();
  ASSERT_EQ(p.rowHeight, 14) << "no default font: the icon's height and its margin";

  struct WidthCase {
    int viewport, hint, width;
  } widths[] = {{200, 300, 160}, {400, 100, 115}};
  for (const WidthCase &c : widths) {
    midp::popupLayout(popupItems(3), 0, 0, 0, c.viewport, 200, c.hint, false, false);
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, 3 * 14) << "all rows fit";
    EXPECT_FALSE(p.arrows);
  }
  for (const auto &[h1, h2, top] : {std::tuple{false, false, 0}, {true, false, 17}, {false, true, 17}, {true, true, 32}}) {
    midp::popupLayout(popupItems(3), 0, 0, 0, 200, 200, 10, h1, h2);
    EXPECT_EQ(p.topOffset, top);
  }

  // Twenty rows in room for five: four visible, the tenth selected shows from the seventh.
  midp::popupLayout(popupItems(20), 10, 0, 0, 200, 5 * 14 + 6, 50, false, false);
  EXPECT_TRUE(p.open);
  EXPECT_EQ(p.height, 5 * 14);
  EXPECT_EQ(p.visibleHeight, 4 * 14);
  EXPECT_EQ(p.firstVisible, 7);
  EXPECT_EQ(p.scrollOffset, 7 * 14);
  EXPECT_TRUE(p.arrows);
  EXPECT_TRUE(p.upActive);
  EXPECT_TRUE(p.downActive);

  int out = 0;
  EXPECT_EQ(midp_handlePopupKey(-2, &out), 1);
  EXPECT_EQ(out, midp::kConsumed);
  EXPECT_EQ(p.highlighted, 11);
  EXPECT_EQ(p.firstVisible, 8);
  EXPECT_EQ(midp_handlePopupKey(-1, &out), 1);
  EXPECT_EQ(p.highlighted, 10);
  EXPECT_EQ(p.firstVisible, 8) << "still visible";
  EXPECT_EQ(midp_handlePopupKey('5', &out), 0) << "only navigation keys are taken";
  EXPECT_EQ(midp_handlePopupKey(-5, &out), 1);
  EXPECT_EQ(out, -5) << "Java receives a select";
  EXPECT_FALSE(p.open);
  EXPECT_EQ(p.choice, 10);
  EXPECT_EQ(midp_handlePopupKey(-2, &out), 0) << "closed";

  // Left, right and the soft keys close it as a select without a choice.
  midp::popupInitMetrics();
  midp::popupLayout(popupItems(3), 1, 0, 0, 200, 200, 10, false, false);
  EXPECT_EQ(midp_handlePopupKey(-6, &out), 1);
  EXPECT_EQ(out, -5);
  EXPECT_EQ(p.choice, -1);
  midp::popupInitMetrics();
}

}  // namespace
