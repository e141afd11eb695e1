// The exported queue, driven through a module loaded at run time whose os_queue_*
// references resolve to this executable's exports.
#include "os_queue.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Opens the module when constructed and closes it when destroyed, with its entry points as typed
// pointers in between. A test must keep this object alive while it calls through them. When the
// load fails every pointer stays null, so each test asserts the handle before anything else.
struct QueueModule {
  QueueModule() {
    // RTLD_NOW binds the module's os_queue references during the load, so a function this
    // executable does not export makes dlopen fail here and not at a later call.
    handle = dlopen(COMMONJSI_QUEUE_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    // dlsym gives an untyped address, so the signatures are restated by hand in these casts. A
    // changed signature in the module has to be changed here too, as the compiler cannot notice.
    create = reinterpret_cast<OsQueue *(*)(int)>(dlsym(handle, "queue_module_create"));
    destroy = reinterpret_cast<int (*)(OsQueue *)>(dlsym(handle, "queue_module_destroy"));
    count = reinterpret_cast<int (*)(OsQueue *)>(dlsym(handle, "queue_module_count"));
    clear = reinterpret_cast<void (*)(OsQueue *)>(dlsym(handle, "queue_module_clear"));
    produce = reinterpret_cast<long (*)(OsQueue *, int, int)>(dlsym(handle, "queue_module_produce"));
    read = reinterpret_cast<int (*)(OsQueue *, int *, void **, int *)>(dlsym(handle, "queue_module_read"));
    createAddress = reinterpret_cast<void *(*)()>(dlsym(handle, "queue_module_create_address"));
  }
  ~QueueModule() {
    if (handle) dlclose(handle);
  }
  void *handle = nullptr;
  OsQueue *(*create)(int) = nullptr;
  int (*destroy)(OsQueue *) = nullptr;
  int (*count)(OsQueue *) = nullptr;
  void (*clear)(OsQueue *) = nullptr;
  long (*produce)(OsQueue *, int, int) = nullptr;
  int (*read)(OsQueue *, int *, void **, int *) = nullptr;
  void *(*createAddress)() = nullptr;
};

TEST(OsQueue, ModuleResolvesTheExportedQueue) {
  QueueModule module;
  ASSERT_NE(module.handle, nullptr) << dlerror();
  // Equal addresses prove that the module runs this executable's queue and not a copy linked into
  // itself.
  EXPECT_EQ(module.createAddress(), reinterpret_cast<void *>(&os_queue_create));
}

TEST(OsQueue, HoldsCapacityMinusOneInOrder) {
  QueueModule module;
  ASSERT_NE(module.handle, nullptr) << dlerror();
  OsQueue *queue = module.create(16);
  ASSERT_NE(queue, nullptr);
  // The three fields get different values, so a mix-up between message, pointer and parameter
  // shows in the reads below.
  for (int i = 0; i < 15; ++i) ASSERT_EQ(os_queue_post(queue, i, &module, -i), 0) << i;
  EXPECT_EQ(os_queue_post(queue, 99, nullptr, 0), -1);
  EXPECT_EQ(module.count(queue), 15);

  // The first message carries 0 and 0, so the variables start at -1 and 1: a read that wrote
  // nothing would be noticed.
  int message = -1, parameter = 1;
  void *pointer = nullptr;
  ASSERT_EQ(module.read(queue, &message, &pointer, &parameter), 0);
  EXPECT_EQ(message, 0);
  EXPECT_EQ(pointer, &module);
  EXPECT_EQ(parameter, 0);
  EXPECT_EQ(os_queue_post(queue, 15, nullptr, -15), 0);  // room for one more after a read
  EXPECT_EQ(os_queue_post(queue, 16, nullptr, 0), -1);
  // The indexes wrap; messages keep their order.
  for (int expected = 1; expected <= 15; ++expected) {
    ASSERT_EQ(os_queue_read(queue, &message, nullptr, &parameter), 0);
    EXPECT_EQ(message, expected);
    EXPECT_EQ(parameter, -expected);
  }
  // Empty: -1 and the out-parameters untouched.
  message = 1234;
  // Recognisable values go in first, so that any write by the failing read would show.
  pointer = &message;
  EXPECT_EQ(os_queue_read(queue, &message, &pointer, nullptr), -1);
  EXPECT_EQ(message, 1234);
  EXPECT_EQ(pointer, &message);

  for (int i = 0; i < 5; ++i) os_queue_post(queue, i, nullptr, 0);
  module.clear(queue);
  EXPECT_EQ(os_queue_get_num(queue), 0);
  EXPECT_EQ(os_queue_read(queue, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(module.destroy(queue), 0);
}

// One slot stays free, so a capacity of 1 could hold nothing and is refused, while 2 is the
// smallest that works and holds one message.
TEST(OsQueue, RefusesUnusableCapacitiesAndNullQueues) {
  for (int capacity : {-1, 0, 1}) EXPECT_EQ(os_queue_create(capacity), nullptr) << capacity;
  OsQueue *two = os_queue_create(2);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(os_queue_post(two, 1, nullptr, 0), 0);
  EXPECT_EQ(os_queue_post(two, 2, nullptr, 0), -1);
  EXPECT_EQ(os_queue_destroy(two), 0);

  // A null queue takes a post with 0, the success answer, yet a read from it gives -1 as an empty
  // one does.
  EXPECT_EQ(os_queue_post(nullptr, 1, nullptr, 0), 0);
  EXPECT_EQ(os_queue_read(nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(os_queue_get_num(nullptr), 0);
  os_queue_clear(nullptr);
  EXPECT_EQ(os_queue_destroy(nullptr), 0);
}

TEST(OsQueue, ConcurrentProducersLoseNothing) {
  QueueModule module;
  ASSERT_NE(module.handle, nullptr) << dlerror();
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 20000;
  OsQueue *queue = module.create(16);
  ASSERT_NE(queue, nullptr);

  std::vector<std::thread> producers;
  // The producer number is copied because the loop changes it while the threads start. The queue
  // and module are shared by reference and must outlive the join.
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&, p] { module.produce(queue, p, kPerProducer); });

  // One reader: every producer's messages arrive complete and in that producer's order.
  std::vector<int> next(kProducers, 0);
  int received = 0;
  // The total of 80000 ends the loop, not an empty queue, which just means that the producers are
  // behind for a moment.
  while (received < kProducers * kPerProducer) {
    int producer = -1, parameter = -1;
    void *pointer = nullptr;
    if (os_queue_read(queue, &producer, &pointer, &parameter) != 0) {
      std::this_thread::yield();
      continue;
    }
    // The range is checked first because the value is an index into the next line's vector.
    ASSERT_TRUE(producer >= 0 && producer < kProducers);
    // Each producer numbers its messages from 0, so a lost, repeated or swapped one breaks the
    // count here.
    ASSERT_EQ(parameter, next[static_cast<size_t>(producer)]);
    ASSERT_EQ(reinterpret_cast<size_t>(pointer), static_cast<size_t>(parameter));
    ++next[static_cast<size_t>(producer)];
    ++received;
  }
  for (auto &t : producers) t.join();
  EXPECT_EQ(os_queue_get_num(queue), 0);
  for (int n : next) EXPECT_EQ(n, kPerProducer);
  os_queue_destroy(queue);
}

}  // namespace
