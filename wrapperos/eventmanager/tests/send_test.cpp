// Sends between loops: a thread waiting in a send serves the sends that arrive for its own
// loop, so loops that send to each other never wait for each other.
#include <latch>
#include <vector>

#include "em_test_util.h"
#include "mc_thread.h"

using namespace emtest;

namespace {

class SendTest : public ManagerTest {};

// A handler made of a function, added to a loop from any thread.
struct Handler {
  std::function<int(int code, uintptr_t p1)> body;
  int id = 0;
  Handler(LoopThread &loop, std::function<int(int, uintptr_t)> f) : body(std::move(f)) {
    McEventHandler h{reinterpret_cast<uintptr_t>(this), &Handler::proc};
    id = McEventLoop_addHandlerToLoop(&h, loop.id, __FILE__, __LINE__);
  }
  static int proc(uintptr_t user, int code, uintptr_t p1, uintptr_t) {
    return reinterpret_cast<Handler *>(user)->body(code, p1);
  }
};

// Sends from a thread of its own, so that a hang shows as a time-out, not a stuck test.
std::future<int> sendAsync(int loop, int handler, int code, uintptr_t p1) {
  return std::async(std::launch::async, [=] {
    int result = 0;
    return McEvent_send(loop, handler, code, p1, 0, &result) ? result : -1;
  });
}

int sendOrFail(int loop, int handler, int code, uintptr_t p1) {
  int result = 0;
  return McEvent_send(loop, handler, code, p1, 0, &result) ? result : -1;
}

bool ready(std::future<int> &f) {
  return f.wait_for(std::chrono::milliseconds(kWaitMs)) == std::future_status::ready;
}

// A and B each send to the other at the same moment, from inside a handler: both sends
// complete, each served by the other's waiting thread.
TEST_F(SendTest, TwoLoopsSendingToEachOtherAtOnceBothComplete) {
  LoopThread a, b;
  Handler echoA(a, [](int, uintptr_t p1) { return int(p1) + 1; });
  Handler echoB(b, [](int, uintptr_t p1) { return int(p1) + 1; });
  std::latch bothInside(2);
  Handler goA(a, [&](int, uintptr_t p1) {
    bothInside.arrive_and_wait();
    return sendOrFail(b.id, echoB.id, 2, p1);
  });
  Handler goB(b, [&](int, uintptr_t p1) {
    bothInside.arrive_and_wait();
    return sendOrFail(a.id, echoA.id, 2, p1);
  });
  auto fromA = sendAsync(a.id, goA.id, 1, 10);
  auto fromB = sendAsync(b.id, goB.id, 1, 20);
  ASSERT_TRUE(ready(fromA) && ready(fromB)) << "the two loops wait for each other";
  EXPECT_EQ(11, fromA.get());
  EXPECT_EQ(21, fromB.get());
}

// A ring A -> B -> C -> A that goes round twice: every loop is entered again while its own
// send waits, each handler runs on its own loop's thread, and the results come back in order.
TEST_F(SendTest, ThreeLoopRingGoesRoundAndComesBack) {
  LoopThread loops[3];
  std::vector<std::unique_ptr<Handler>> ring(3);
  std::mutex m;
  std::vector<int> visits;  // loop ids in the order the handlers ran
  bool wrongThread = false;
  for (int i = 0; i < 3; ++i) {
    ring[i] = std::make_unique<Handler>(loops[i], [&, i](int, uintptr_t left) {
      {
        std::lock_guard<std::mutex> g(m);
        visits.push_back(loops[i].id);
        wrongThread |= McEventLoop_getCurrentId() != loops[i].id;
      }
      if (left == 0) return 0;
      const int next = (i + 1) % 3;
      const int r = sendOrFail(loops[next].id, ring[next]->id, 1, left - 1);
      return r < 0 ? -1000 : r + 1;
    });
  }
  auto result = sendAsync(loops[0].id, ring[0]->id, 1, 6);
  ASSERT_TRUE(ready(result)) << "the ring does not come back";
  EXPECT_EQ(6, result.get());
  EXPECT_FALSE(wrongThread);
  const std::vector<int> want = {loops[0].id, loops[1].id, loops[2].id, loops[0].id,
                                 loops[1].id, loops[2].id, loops[0].id};
  EXPECT_EQ(want, visits);
}

// A's handler adds an item and sends to B; B's handler posts to A and sends to A, which
// enters A's handler again while the first send waits. Written by the header's rule (the
// change is complete before the send, the item is found again by its id afterwards), the
// handler ends with a consistent list; the post waits until the send has returned.
TEST_F(SendTest, AHandlerEnteredAgainDuringItsSendEndsConsistent) {
  LoopThread a, b;
  struct Item {
    int id;
    bool done;
  };
  std::vector<Item> items;  // A's state, touched on A's thread only
  std::vector<std::string> order;
  bool sawFirstPending = false;
  int toB = 0;
  Handler onA(a, [&](int code, uintptr_t p1) {
    const int id = int(p1);
    if (code == 1) {
      items.push_back({id, false});
      order.push_back("add " + std::to_string(id));
      sendOrFail(b.id, toB, 1, p1);
      for (Item &item : items)  // found again: the list may have grown meanwhile
        if (item.id == id) item.done = true;
      order.push_back("added " + std::to_string(id));
    } else if (code == 2) {
      sawFirstPending = !items.empty() && items[0].id == id - 100 && !items[0].done;
      items.push_back({id, true});
      order.push_back("note " + std::to_string(id));
    } else {
      order.push_back("post " + std::to_string(id));
    }
    return 0;
  });
  Handler onB(b, [&](int, uintptr_t p1) {
    McEvent_post(a.id, onA.id, 3, p1 + 200, 0);
    return sendOrFail(a.id, onA.id, 2, p1 + 100);
  });
  toB = onB.id;
  auto done = sendAsync(a.id, onA.id, 1, 1);
  ASSERT_TRUE(ready(done));
  a.sync();
  EXPECT_TRUE(sawFirstPending) << "entered again while the first change waited for its send";
  ASSERT_EQ(2u, items.size());
  EXPECT_TRUE(items[0].done && items[0].id == 1);
  EXPECT_TRUE(items[1].done && items[1].id == 101);
  EXPECT_EQ((std::vector<std::string>{"add 1", "note 101", "added 1", "post 201"}), order);
}

// Two handlers that answer every send with a send back would recurse for ever: the send
// that makes the chain longer than 64 is refused with error 289, and everything unwinds.
TEST_F(SendTest, AnEndlessCycleOfSendsIsRefused) {
  LoopThread a, b;
  std::atomic<int> refusedAt{0}, error{0};
  int toB = 0;
  auto bounce = [&](int &other, int otherLoop) {
    return [&, otherLoop](int, uintptr_t depth) {
      int result = 0;
      if (!McEvent_send(otherLoop, other, 1, depth + 1, 0, &result)) {
        refusedAt = int(depth);
        error = McOs_getLastError();
        return 0;
      }
      return result + 1;
    };
  };
  Handler onA(a, bounce(toB, b.id));
  int toA = onA.id;
  Handler onB(b, bounce(toA, a.id));
  toB = onB.id;
  auto result = sendAsync(a.id, onA.id, 1, 1);
  ASSERT_TRUE(ready(result)) << "the cycle hangs";
  EXPECT_EQ(64, refusedAt.load()) << "the 64th send's handler cannot send a 65th";
  EXPECT_EQ(MC_ERR_BAD_STATE, error.load());
  EXPECT_EQ(63, result.get());
  // Both loops still serve.
  Recorder after;
  int h = b.addHandler(after);
  int r = 0;
  EXPECT_EQ(1, McEvent_send(b.id, h, 5, 0, 0, &r));
}

}  // namespace
