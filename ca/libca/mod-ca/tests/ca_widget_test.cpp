// The CA widget store on the real message manager: the events a show or hide posts on the next
// tick, the message items pages read by the events' ids, the queue, timeouts, texts, the
// dialog's close callback and the store's end.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ca_widget_env.h"

namespace {

using namespace ca_widget_test;

// Each step calls the store directly and lets nextEvent() run one tick, which must post exactly
// one event. All steps share one store, so what an earlier step left shown, hidden or stored as
// text decides what a later one sees, and steps cannot be reordered freely.
TEST_F(CaWidgets, ShowsAndHidesPostTheirEventsWithTheMessagesIds) {
  SCOPED_TRACE("prompt 104 without text");
  CA_prompt_show(104, nullptr, 0);
  EXPECT_TRUE(takePosts().empty()) << "nothing before the tick";
  MessageItem *prompt = nextEvent(5350);
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(intField(prompt, 1, 0, MESSAGE_FIELD_TYPE), 104);
  EXPECT_EQ(textField(prompt, 3, 0, 2), CAManager_widget_promptText(104));
  // The line above only shows that the message and the table function agree; the literal bytes pin
  // the text of the row itself.
  EXPECT_EQ(textField(prompt, 3, 0, 2), "\xbc\xd3\xc8\xc5\xbd\xda\xc4\xbf\xa3\xac\xc7\xeb\xb2\xe5\xc8\xeb\xd6\xc7\xc4\xdc\xbf\xa8");
  tick();
  EXPECT_TRUE(takePosts().empty()) << "a status is applied once";
  CA_prompt_hide();
  // nextEvent() finds the item by the id in the event, so equal pointers mean that show and hide
  // name the same message and a page can match the two.
  EXPECT_EQ(nextEvent(5351), prompt);

  SCOPED_TRACE("a code without a row keeps the previous text; a code with a row replaces it");
  CA_prompt_show(137, nullptr, 0);
  EXPECT_EQ(textField(nextEvent(5350), 3, 0, 2), CAManager_widget_promptText(104));
  CA_prompt_show(102, nullptr, 0);
  EXPECT_EQ(textField(nextEvent(5350), 3, 0, 2), "\xce\xde\xb7\xa8\xca\xb6\xb1\xf0\xbf\xa8\xa3\xac\xb2\xbb\xc4\xdc\xca\xb9\xd3\xc3");

  SCOPED_TRACE("top then bottom OSD: one event per widget on the next tick");
  CA_OSD_show(1, 0, "top", 100);
  CA_OSD_show(2, 0, "bottom", 100);
  // Two widgets changed, so this tick posts two events and nextEvent(), which demands a single
  // one, cannot be used. The checks also fix the order, top before bottom.
  tick();
  auto posts = takePosts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].first, 5355);
  EXPECT_EQ(posts[1].first, 5360);
  EXPECT_NE(posts[0].second, posts[1].second);
  EXPECT_EQ(textField(MessageManager_findMessageById(posts[0].second), 3, 0, 2), "top");
  EXPECT_EQ(textField(MessageManager_findMessageById(posts[1].second), 3, 0, 33), "CAscroll");

  SCOPED_TRACE("mail 1 then hide: the hide carries the new-mail icon's id");
  CA_mail_show(1, 0);
  MessageItem *mail = nextEvent(5370);
  CA_mail_hide(1);
  EXPECT_EQ(nextEvent(5372), mail) << "hiding widget 6 whatever the kind would post the full icon's id";
  SCOPED_TRACE("mail-box-full then hide; a hide with nothing shown hides the full icon");
  CA_mail_show(2, 0);
  MessageItem *full = nextEvent(5371);
  EXPECT_NE(full, mail);
  // The argument does not pick the icon here: 7 was never shown, yet the event carries the id of
  // the full icon, the one on screen.
  CA_mail_hide(7);
  EXPECT_EQ(nextEvent(5372), full);
  CA_mail_hide(1);
  EXPECT_EQ(nextEvent(5372), full);
  SCOPED_TRACE("both mail icons shown: each hide event carries its own id");
  CA_mail_show(3, 0);
  CA_mail_show(2, 0);
  tick();
  takePosts();
  // One hide call yields two events, the new-mail icon first and then the full icon, although only
  // kind 1 is named. The posts of the two shows were thrown away above so that they are not
  // counted here.
  CA_mail_hide(1);
  tick();
  posts = takePosts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(MessageManager_findMessageById(posts[0].second), mail);
  EXPECT_EQ(MessageManager_findMessageById(posts[1].second), full);

  SCOPED_TRACE("disentitle, its full form, and the hide of each");
  CA_disentitle_show(1, 0);
  MessageItem *notice = nextEvent(5375);
  // The same argument 3 is used for both forms. The event carries the id of whichever form was
  // shown last, first the plain notice and then the full one.
  CA_disentitle_hide(3);
  EXPECT_EQ(nextEvent(5377), notice);
  CA_disentitle_show(2, 0);
  MessageItem *noticeFull = nextEvent(5376);
  CA_disentitle_hide(3);
  EXPECT_EQ(nextEvent(5377), noticeFull);

  SCOPED_TRACE("card id, progress strip and user prompt");
  // Where the returned item is dropped, nextEvent() still checks that there is one event, that its
  // code matches and that its id leads to a message in the list.
  CA_cardid_show("123456789", 0, 24, 68);
  nextEvent(5365);
  CA_cardid_hide();
  nextEvent(5366);
  CA_progressStrip_show(30, "Hello", "below");
  nextEvent(5380);
  CA_progressStrip_hide();
  nextEvent(5381);
  CA_prompt_show_user(301, nullptr, 0);
  EXPECT_EQ(intField(nextEvent(5390), 1, 0, MESSAGE_FIELD_TYPE), 301);
  CA_prompt_hide_user();
  nextEvent(5391);
}

// Table test: a row makes one show call, runs one tick and reads one field of the resulting
// message. The lambdas capture nothing, so they convert to the plain function pointer in the row.
TEST_F(CaWidgets, EveryShowCallsFieldsReadBack) {
  struct Row {
    const char *what;
    void (*show)();
    int code;
    // Address of the field inside the message item, handed unchanged to
    // MessageManager_getMessageField().
    int kind, index, field;
    int32_t value;        // for an int field
    const char *text;     // for a text field (null: int field)
  } rows[] = {
      {"OSD type", [] { CA_OSD_show(1, 3, "t", 0); }, 5355, 1, 0, MESSAGE_FIELD_TYPE, 802, nullptr},
      {"OSD timeout in ms", [] { CA_OSD_show(1, 3, "t", 0); }, 5355, 1, 0, MESSAGE_FIELD_TIMEOUT, 3000, nullptr},
      {"OSD display count", [] { CA_OSD_show(2, 0, "t", 0); }, 5360, 3, 0, 34, 1, nullptr},
      {"OSD placement style", [] { CA_OSD_show(2, 0, "t", 0); }, 5360, 6, 0, 27, 0, "CAdownOSD"},
      {"OSD top placement style", [] { CA_OSD_show(1, 0, "t", 0); }, 5355, 6, 0, 27, 0, "CAupOSD"},
      {"card id x", [] { CA_cardid_show("12345678", 0, 24, 68); }, 5365, 6, 0, 23, 24, nullptr},
      {"card id y", [] { CA_cardid_show("12345678", 0, 24, 68); }, 5365, 6, 0, 24, 68, nullptr},
      {"card id class", [] { CA_cardid_show("12345678", 0, 24, 68); }, 5365, 3, 0, 33, 0, "CAstatic"},
      {"card id style", [] { CA_cardid_show("12345678", 0, 24, 68); }, 5365, 6, 0, 27, 0, "CAcardId"},
      {"card id text", [] { CA_cardid_show("12345678", 0, 24, 68); }, 5365, 3, 0, 2, 0, "12345678"},
      {"mail 1 style", [] { CA_mail_show(1, 0); }, 5370, 6, 0, 27, 0, "CAnewEmail"},
      {"mail 3 style", [] { CA_mail_show(3, 0); }, 5370, 6, 0, 27, 0, "CAemailBlessing"},
      {"mail 6 style", [] { CA_mail_show(6, 0); }, 5370, 6, 0, 27, 0, "CAemailGreeting"},
      {"mail 7 style is empty", [] { CA_mail_show(7, 0); }, 5370, 6, 0, 27, 0, ""},
      {"mail type", [] { CA_mail_show(2, 0); }, 5371, 1, 0, MESSAGE_FIELD_TYPE, 801, nullptr},
      {"mail full style", [] { CA_mail_show(2, 0); }, 5371, 6, 0, 27, 0, "CAemailFull"},
      {"disentitle style", [] { CA_disentitle_show(1, 0); }, 5375, 6, 0, 27, 0, "CAdisentitle"},
      {"disentitle full style", [] { CA_disentitle_show(2, 0); }, 5376, 6, 0, 27, 0, "CAdisentitleFull"},
      {"progress type", [] { CA_progressStrip_show(40, "Hello", "x"); }, 5380, 1, 0, MESSAGE_FIELD_TYPE, 803, nullptr},
      {"progress value", [] { CA_progressStrip_show(40, "Hello", "x"); }, 5380, 7, 0, 31, 40, nullptr},
      {"progress style", [] { CA_progressStrip_show(40, "Hello", "x"); }, 5380, 7, 0, 32, 0, "CAprogressbar"},
      {"progress top text", [] { CA_progressStrip_show(40, "Hello", "x"); }, 5380, 3, 0, 2, 0, "Hello"},
      {"progress class", [] { CA_progressStrip_show(40, "Hello", "x"); }, 5380, 3, 0, 33, 0, "CAstatic"},
      {"prompt given text", [] { CA_prompt_show(110, "own text", 0); }, 5350, 3, 0, 2, 0, "own text"},
      {"prompt timeout", [] { CA_prompt_show(110, "own text", 7); }, 5350, 1, 0, MESSAGE_FIELD_TIMEOUT, 7000, nullptr},
  };
  // Nothing is hidden between rows, so a show of a widget that is already up must post its event
  // again. The first two rows make the same call and both wait for 5355.
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    r.show();
    MessageItem *m = nextEvent(r.code);
    ASSERT_NE(m, nullptr);
    // The pointer decides, not the length: the mail 7 row expects "" and is still read as text.
    if (r.text)
      EXPECT_EQ(textField(m, r.kind, r.index, r.field), r.text);
    else
      EXPECT_EQ(intField(m, r.kind, r.index, r.field), r.value);
  }
}

// The fixture holds the clock, so time moves only through sdk_testClock_advance() and the limits
// can be checked to the millisecond.
TEST_F(CaWidgets, TimeoutsTheQueueAndLongTexts) {
  SCOPED_TRACE("a prompt with timeout 5 hides itself after more than 5 s");
  // The argument is in seconds. At 5000 ms the tick does nothing, and at 5001 ms it posts the
  // hide, so the comparison is strictly greater.
  CA_prompt_show(104, nullptr, 5);
  MessageItem *prompt = nextEvent(5350);
  sdk_testClock_advance(5000);
  tick();
  EXPECT_TRUE(takePosts().empty()) << "not at 5 s exactly";
  sdk_testClock_advance(1);
  EXPECT_EQ(nextEvent(5351), prompt);
  sdk_testClock_advance(10000);
  tick();
  EXPECT_TRUE(takePosts().empty()) << "the timeout is cleared";

  SCOPED_TRACE("eight shows between two ticks: seven kept, one applied per tick");
  // The first argument is merely a non-null value with no object behind it. The index lets the
  // test queue a status itself and see the result.
  const int index = CAManager_widget_getIndex(reinterpret_cast<void *>(1), CA_WIDGET_PROMPT);
  // Seven shows with codes 301 to 307 fill the queue, so the direct send below gets -1. The later
  // show with 310 loses its status too, but its fields are stored. The queue holds statuses and
  // not fields, which is why all seven ticks report 310 and 301 to 307 never appear.
  for (int i = 0; i < 7; ++i) CA_prompt_show(301 + i, nullptr, 0);
  EXPECT_EQ(CAManager_widget_sendStatus(index, CA_WIDGET_SHOWN), -1) << "the eighth is dropped";
  CA_prompt_show(310, nullptr, 0);
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(intField(nextEvent(5350), 1, 0, MESSAGE_FIELD_TYPE), 310) << "each refill reads the fields as they are now";
  }
  tick();
  EXPECT_TRUE(takePosts().empty());

  SCOPED_TRACE("a 600-byte text is cut to 511 bytes, a GBK one before its last whole character");
  clearLog();
  CA_prompt_show(110, std::string(600, 'x').c_str(), 0);
  EXPECT_EQ(textField(nextEvent(5350), 3, 0, 2), std::string(511, 'x'));
  EXPECT_TRUE(logged("[MODCA][WIDGETSRV][CA_prompt_show]Text Value Too Long.....Maybe You Need Modify Memory Limit.\n"));
  std::string gbk;
  // 300 two-byte characters make 600 bytes. A cut at 511 would split the 256th character, so 510
  // bytes remain, which is 255 whole characters. With one "a" in front, 1 + 2 * 255 = 511 fits
  // exactly and no further byte is dropped.
  for (int i = 0; i < 300; ++i) gbk += "\xd6\xd0";
  CA_prompt_show(110, gbk.c_str(), 0);
  EXPECT_EQ(textField(nextEvent(5350), 3, 0, 2), gbk.substr(0, 510));
  CA_prompt_show(110, ("a" + gbk).c_str(), 0);
  EXPECT_EQ(textField(nextEvent(5350), 3, 0, 2), ("a" + gbk).substr(0, 511));
  // 510 + 1 = 511 bytes fit without a cut, so the search for a whole character does not run and
  // the lone lead byte stays.
  const std::string broken = std::string(510, 'y') + "\xd6";  // a lead byte at the end
  CA_prompt_show(110, broken.c_str(), 0);
  EXPECT_EQ(textField(nextEvent(5350), 3, 0, 2), broken) << "stored as bytes";
}

TEST_F(CaWidgets, BadCallsAndNoStore) {
  // 0 and 3 lie just outside the OSD positions 1 and 2, and 0 and 8 just outside the mail kinds 1
  // to 7. A refused call logs an error and queues nothing, so the tick stays silent.
  CA_OSD_show(3, 0, "x", 0);
  CA_OSD_show(0, 0, "x", 0);
  CA_mail_show(0, 0);
  CA_mail_show(8, 0);
  tick();
  EXPECT_TRUE(takePosts().empty());
  EXPECT_TRUE(logged("[MODCA][WIDGETSRV][CA_OSD_show] type error!\n"));
  EXPECT_TRUE(logged("[MODCA][WIDGETSRV][CA_mail_show] type error!\n"));
  EXPECT_EQ(CAManager_widget_getIndex(reinterpret_cast<void *>(1), 11), -1);
  EXPECT_EQ(CAManager_widget_getMessageType(0, 0), 0);
  EXPECT_TRUE(logged("[MODCA][WIDGETSRV][CAManager_widget_getMessageType] error!\n"));

  SCOPED_TRACE("the store's end takes its messages out of the list");
  CA_prompt_show(104, nullptr, 0);
  MessageItem *prompt = nextEvent(5350);
  // Read while the message exists. Destroying the store frees it, so afterwards only the saved
  // number may be used and not the pointer.
  int32_t id = intField(prompt, 1, 0, MESSAGE_FIELD_ID);
  EXPECT_EQ(MessageManager_count(), 10) << "one message per widget kind";
  ASSERT_EQ(CAManager_widget_destroy(), 0);
  EXPECT_EQ(MessageManager_count(), 0);
  EXPECT_EQ(MessageManager_findMessageById(id), nullptr);
  // Cleared so that the two lines expected below can only come from the calls made without a
  // store.
  clearLog();
  CA_prompt_show(104, nullptr, 0);
  CA_mail_hide(1);
  tick();
  EXPECT_TRUE(takePosts().empty());
  EXPECT_TRUE(logged("[MODCA][WIDGETSRV][CA_prompt_show] CAManager handle NULL!\n"));
  EXPECT_TRUE(logged("[MODCA][WIDGETSRV][CA_mail_hide] CAManager handle NULL!\n"));

  SCOPED_TRACE("a message the page closed and freed is made again at the next tick");
  ASSERT_EQ(CAManager_widget_new(), 0);
  CA_prompt_show(104, nullptr, 0);
  prompt = nextEvent(5350);
  // Closing frees the item, so prompt dangles from here. The new item is not compared with it,
  // since an allocator may hand out the same address again; its type shows that the second show
  // reached it.
  MessageManager_closeMessage(prompt);
  CA_prompt_show(102, nullptr, 0);
  MessageItem *again = nextEvent(5350);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(intField(again, 1, 0, MESSAGE_FIELD_TYPE), 102);

  SCOPED_TRACE("without a message list the tick keeps no record and tries again");
  MessageManager_finalize();  // frees the widgets' messages with the list
  clearLog();
  for (int i = 0; i < 3; ++i) tick();
  EXPECT_TRUE(logged("[MODCA][WIDGETSRV][CAManager_widget_procEvent] item error!\n"));
  // Once the list is back, a single show and tick bring back the messages of all ten widget kinds,
  // not just the prompt's, as the count below shows.
  MessageManager_initialize();
  CA_prompt_show(104, nullptr, 0);
  EXPECT_EQ(intField(nextEvent(5350), 1, 0, MESSAGE_FIELD_TYPE), 104);
  EXPECT_EQ(MessageManager_count(), 10);
}

// The callback takes no user pointer, so the answers go to a global, copied for checking after the
// close. The test clears it first.
std::vector<CaDialogResult> g_results;
void dialogCallback(const CaDialogResult *result) { g_results.push_back(*result); }

TEST_F(CaWidgets, ADialogsCloseCallbackGetsThePagesAnswer) {
  g_results.clear();
  // Zeroed first, so what is not set below is 0. That is why the second button, whose graphical
  // flag is left alone, reads "standard".
  CaDialogDescription d{};
  d.textCount = 1;
  snprintf(d.texts[0].text, sizeof d.texts[0].text, "PIN?");
  d.inputCount = 2;
  d.inputs[0].isPassword = 1;
  d.inputs[1].isPassword = 0;
  d.radioCount = 2;
  d.buttonCount = 2;
  d.buttons[0].graphical = 1;
  CA_dialog_show(401, &d, dialogCallback, 0);
  MessageItem *dialog = nextEvent(5350);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(textField(dialog, 5, 0, 8), "graphical");
  EXPECT_EQ(textField(dialog, 5, 1, 8), "standard");
  // The page answers: text in the second input, the second radio and the first button.
  MessageManager_setMessageField(dialog, 4, 1, 7, reinterpret_cast<intptr_t>("1234"));
  // The second index counts from zero and comes back in the answer: radio 1 becomes selectedRadio
  // 1, and button 0 below becomes clickedButton 0.
  MessageManager_setMessageField(dialog, 2, 1, 6, 1);
  MessageManager_setMessageField(dialog, 5, 0, 9, 1);
  // The callback runs inside this call, so the answer can be checked right after it without a
  // tick.
  MessageManager_notifyClose(dialog);
  ASSERT_EQ(g_results.size(), 1u);
  const CaDialogResult &r = g_results[0];
  EXPECT_EQ(r.type, 401);
  EXPECT_EQ(r.selectedRadio, 1);
  EXPECT_EQ(r.clickedButton, 0);
  // The description asked for two inputs, yet the answer reports 4, so a callback cannot take this
  // count as the number of inputs it requested.
  EXPECT_EQ(r.inputCount, 4) << "the message's input count";
  EXPECT_EQ(r.inputs[0].isPassword, 1);
  EXPECT_STREQ(r.inputs[1].text, "1234");
  EXPECT_TRUE(logged("[CAManager_widget_CBK] done"));

  SCOPED_TRACE("a message of no widget is ignored");
  // The test made this message itself, so no widget owns it. The callback must leave g_results
  // alone, and the test has to free the message.
  MessageItem *other = MessageManager_createMessage(1, 0, 0, 0, 0, 0);
  CAManager_widget_CBK(other);
  EXPECT_EQ(g_results.size(), 1u);
  MessageManager_freeMessage(other);
}

// Four threads show and hide while the tick runs: every status applied posts its event, and
// every refill reads one whole text.
TEST_F(CaWidgets, ThreadsShowAndHideWhileTheTickRuns) {
  std::atomic<bool> stop{false};
  // Both texts are below the 511-byte limit, so they arrive uncut. Each repeats a single letter,
  // so a refill that mixed two writes would equal neither.
  const std::string a(500, 'a'), b(500, 'b');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // Adding t makes neighbouring threads write different texts in the same pass, which keeps
        // the prompt's text changing under the tick.
        CA_prompt_show(110, (i + t) % 2 ? a.c_str() : b.c_str(), 0);
        CA_OSD_show(1 + t % 2, 0, a.c_str(), 0);
        CA_mail_show(1 + i % 2, 0);
        if (i % 3 == 0) {
          CA_prompt_hide();
          CA_mail_hide(1);
          CA_OSD_hide(1 + t % 2);
        }
      }
    });
  std::thread ticker([&] {
    while (!stop.load()) {
      tick();
      // The thread that ticks also reads the message, so no later tick can refill the text between
      // the event and the comparison.
      for (auto &[code, id] : takePosts()) {
        if (code != 5350) continue;
        const std::string text = textField(MessageManager_findMessageById(id), 3, 0, 2);
        EXPECT_TRUE(text == a || text == b) << text.substr(0, 20);
      }
    }
  });
  // The writers end first while the ticker still empties the queues. Then the ticker is stopped
  // and joined, so the ticks below run alone.
  for (auto &t : threads) t.join();
  stop = true;
  ticker.join();
  // A queue keeps at most seven statuses and gives up one per tick, so ten ticks empty every
  // queue. Their events are dropped, and one more tick must post nothing.
  for (int i = 0; i < 10; ++i) tick();
  takePosts();
  tick();
  EXPECT_TRUE(takePosts().empty()) << "every queue drained";
}

}  // namespace
