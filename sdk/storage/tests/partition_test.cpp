// Partitions of a storage device through the device requests, over a scripted porting layer
// that lists a device's logical devices, records the partition requests, and lets the test
// send the partition notifications (6020-6030) as the device would.
#include "device_manager.h"
#include "device_test_env.h"
#include "mc_event.h"
#include "sdk_module.h"
#include "tavrix_porting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// ---- The scripted device ----------------------------------------------------------------------
struct Request {
  // For every recorded request but the submit, subidx is the sub-index found in the argument. For
  // the submit it is the argument itself, read as a number.
  int request, subidx;
  // Lets the tests compare whole request lists with EXPECT_EQ, so a missing, extra or reordered
  // request fails the check.
  bool operator==(const Request &o) const { return request == o.request && subidx == o.subidx; }
};

// The device's state, shared by scripted(), which answers from it, and the tests, which edit it
// while the device manager runs. A test that sends a notification changes the logical list first,
// so that a query made while the event is handled sees the new layout.
struct ScriptedDevice {
  StorageDevInfo device{};
  std::vector<StorageDevInfo> logical;
  std::vector<Request> requests;  // partition requests and removals, in order
  std::set<int> refused;          // requests answered -1
};
ScriptedDevice g_dev;

// A logical device as the porting layer lists it. Its range is start up to, but not including,
// start + size, so volume(1, 0, 1000) and volume(2, 1000, 1000) touch without overlapping.
StorageDevInfo volume(int subidx, uint32_t start, uint32_t size) {
  StorageDevInfo v{};
  v.subidx = subidx;
  v.start = start;
  v.size = size;
  v.type = 1;
  v.format_type = 2;
  v.status = 20;
  // The path letter follows the sub-index: 1 gives "E/", 2 gives "F/".
  std::snprintf(v.path, sizeof v.path, "%c/", 'E' + subidx - 1);
  return v;
}

// Answers 0 for success and -1 for a failure. The three queries at the top leave no trace in
// g_dev.requests; everything else is recorded before its answer is chosen, so refused requests
// show up in the list too.
int scripted(int request, void *argument) {
  switch (request) {
    case TAVRIX_STORAGE_GET_DEV_NUM:
      *static_cast<int *>(argument) = 1;
      return 0;
    // One cell carries the device number in and the count out. Only device 0 has logical devices.
    case TAVRIX_STORAGE_GET_LOGICDEV_NUM:
      *static_cast<int *>(argument) = *static_cast<int *>(argument) == 0 ? static_cast<int>(g_dev.logical.size()) : 0;
      return 0;
    case TAVRIX_STORAGE_GET_DEV_INFO: {
      auto *info = static_cast<StorageDevInfo *>(argument);
      // Read before the copy below, which overwrites the caller's record. Sub-index 0 asks for the
      // device itself, other values for one of its logical devices.
      const int subidx = info->subidx;
      if (subidx == 0) {
        std::memcpy(info, &g_dev.device, 200);
        return 0;
      }
      for (const StorageDevInfo &v : g_dev.logical)
        if (v.subidx == subidx) {
          std::memcpy(info, &v, 200);
          return 0;
        }
      return -1;
    }
    case TAVRIX_STORAGE_PARTITION_SUBMIT:
      // The submit passes a plain value in the pointer argument, so it must not reach the default
      // case, which would dereference it.
      g_dev.requests.push_back({request, static_cast<int>(reinterpret_cast<intptr_t>(argument))});
      return g_dev.refused.count(request) ? -1 : 0;
    case TAVRIX_STORAGE_FORMAT_PROGRESS:
      // The progress is filled in first, then the default case records the request like the
      // others.
      static_cast<StorageDevInfo *>(argument)->progress = 42;
      [[fallthrough]];
    default: {
      // Removal passes a bare int, the remaining requests a StorageDevInfo. A new request with
      // another kind of argument needs a case of its own.
      const int subidx = request == TAVRIX_STORAGE_REMOVE_DEV ? *static_cast<int *>(argument)
                                                               : static_cast<StorageDevInfo *>(argument)->subidx;
      g_dev.requests.push_back({request, subidx});
      return g_dev.refused.count(request) ? -1 : 0;
    }
  }
}

// Page events as code and value pairs, in the order they were posted.
std::vector<std::pair<uintptr_t, uintptr_t>> g_posted;
int controlPost(uintptr_t, uintptr_t code, uintptr_t value) {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  g_posted.push_back({code, value});
  return 0;
}

class PartitionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The scripted device is a global and outlives a test, so it is reset before anything can
    // query it.
    g_dev = ScriptedDevice{};
    // One less than 1024 * 1024, so the size in MB shows whether the division rounds down: 1023,
    // not 1024.
    g_dev.device.size = 1048575;
    g_dev.device.type = 1;
    std::snprintf(g_dev.device.name, sizeof g_dev.device.name, "stick");
    TAVRIX_PORTING_SET(storage_ioctl, scripted);
    devicetest::startControlAndEvents(controlPost);
  }
  void TearDown() override {
    DeviceManager_delete(DeviceManager_get());
    event_manager_finalize();
  }
  // The device mounted (as its notification does, here on the test thread); its item.
  DeviceItem *mount() {
    // EXPECT is used here because ASSERT needs a function returning void; callers assert on the
    // returned item instead.
    m_ = DeviceManager_new();
    EXPECT_EQ(DeviceManager_procEvent(m_, TAVRIX_STORAGE_DEVICE_MOUNTED, 0, 1), 0);
    // The cell holds the index going in, 0 for the first device, and the item's address coming
    // out.
    uintptr_t cell = 0;
    EXPECT_EQ(DeviceManager_ioctl(m_, DEVMGR_IOCTL_GET_AT, &cell), 0);
    item_ = reinterpret_cast<DeviceItem *>(cell);
    // Drops what the mounting itself caused, so that tests can compare complete lists from here
    // on.
    g_dev.requests.clear();
    g_posted.clear();
    return item_;
  }
  // Sends a request whose cell is both input and answer. When a request leaves the cell alone, the
  // input comes back, so pass `result` where the return code matters.
  uintptr_t ask(int request, uintptr_t in = 0, int *result = nullptr) {
    uintptr_t cell = in;
    const int r = DeviceItem_ioctl(item_, request, &cell);
    if (result) *result = r;
    return cell;
  }
  // Requests whose value argument is the partition id itself.
  int byId(int request, int id) { return DeviceItem_ioctl(item_, request, reinterpret_cast<uintptr_t *>(static_cast<intptr_t>(id))); }
  // Returns the new partition's id, which is above 0 when it was accepted. The record is filled in
  // by the item: tests read the sub-index and drive letter it was given from `out`.
  int create(int kind, uint32_t start, uint32_t size, StorageDevInfo *out = nullptr) {
    StorageDevInfo info{};
    info.start = start;
    info.size = size;
    info.status = PARTITION_STATUS_NEW;
    info.format_type = 2;
    uintptr_t cells[2] = {static_cast<uintptr_t>(kind), reinterpret_cast<uintptr_t>(&info)};
    const int id = DeviceItem_ioctl(item_, DEVICE_IOCTL_CREATE_PARTITION, cells);
    if (out) *out = info;
    return id;
  }
  const StorageDevInfo *info(int id) { return reinterpret_cast<const StorageDevInfo *>(ask(DEVICE_IOCTL_GET_PARTITION_INFO, static_cast<uintptr_t>(id))); }
  // The device item answers every partition notification with -1; what it did shows in the
  // lists and the page events.
  int notify(int event, int subidx) { return DeviceManager_procEvent(m_, event, static_cast<uintptr_t>(subidx), 0); }
  std::vector<int> order() {
    std::vector<int> ids;
    const uintptr_t n = ask(DEVICE_IOCTL_GET_PARTITION_NUM);
    // Runs one position past the last on purpose: the list ends with the 0 answered there, so it
    // holds one entry more than there are partitions.
    for (uintptr_t i = 0; i <= n; ++i) ids.push_back(static_cast<int>(ask(DEVICE_IOCTL_GET_PARTITION_AT, i)));
    return ids;
  }
  // Looks for the event anywhere in the list; neither its position nor how often it was posted is
  // checked.
  bool posted(uintptr_t code, uintptr_t value) {
    for (const auto &p : g_posted)
      if (p.first == code && p.second == value) return true;
    return false;
  }

  DeviceManager *m_ = nullptr;
  DeviceItem *item_ = nullptr;
};

TEST_F(PartitionTest, LoadingListsTheDevicesLogicalDevicesAtMost24) {
  // The ranges follow each other without a gap (100 to 200, 200 to 300 and so on), so none of the
  // 30 is dropped for overlapping.
  for (int i = 1; i <= 30; ++i) g_dev.logical.push_back(volume(i, static_cast<uint32_t>(i) * 100, 100));
  ASSERT_NE(mount(), nullptr);
  EXPECT_EQ(ask(DEVICE_IOCTL_GET_PARTITION_NUM), 24u);
  EXPECT_EQ(ask(DEVICE_IOCTL_GET_TOTAL_SIZE), 1023u) << "1,048,575 KB in whole MB";
  EXPECT_STREQ(reinterpret_cast<const char *>(ask(DEVICE_IOCTL_GET_NAME)), "stick");
  int result = 0;
  ask(DEVICE_IOCTL_GET_PARTITION_AT, 24, &result);
  // Positions run from 0 to 23, so 24 is the first one past the end and answers 0.
  EXPECT_EQ(ask(DEVICE_IOCTL_GET_PARTITION_AT, 24), 0u);
  const int first = static_cast<int>(ask(DEVICE_IOCTL_GET_PARTITION_AT, 0));
  EXPECT_EQ(static_cast<int>(ask(DEVICE_IOCTL_GET_PARTITION_BY_ID, static_cast<uintptr_t>(first))), first);
  EXPECT_EQ(static_cast<intptr_t>(ask(DEVICE_IOCTL_GET_PARTITION_BY_ID, 9999)), -1);
  EXPECT_EQ(ask(DEVICE_IOCTL_GET_PARTITION_TYPE, static_cast<uintptr_t>(first)), 0u);
  // An unknown id answers with a type of its own, 3, and not with the 0 of a main partition.
  EXPECT_EQ(ask(DEVICE_IOCTL_GET_PARTITION_TYPE, 9999), 3u);
  ASSERT_NE(info(first), nullptr);
  EXPECT_STREQ(info(first)->path, "E/");
  EXPECT_EQ(info(9999), nullptr);
  EXPECT_STREQ(DeviceManager_logic2Path('E'), "E/");
}

TEST_F(PartitionTest, AddingFollowsStartSizeKindAndSubIndexRules) {
  g_dev.logical.push_back(volume(1, 0, 1000));
  ASSERT_NE(mount(), nullptr);
  // The rows build on each other, since accepted partitions stay: the logical ones need the
  // extended row before them. The last row starts at 2400, inside the 2000 to 2500 of the logical
  // partition just added.
  struct Case {
    const char *what;
    int kind;
    uint32_t start, size;
    bool accepted;
  } cases[] = {
      {"logical without an extended partition", PARTITION_KIND_LOGICAL, 5000, 100, false},
      {"the start and size of the loaded one", PARTITION_KIND_MAIN, 0, 1000, false},
      {"overlapping the loaded one by one unit", PARTITION_KIND_MAIN, 999, 100, false},
      {"touching the loaded one", PARTITION_KIND_MAIN, 1000, 1000, true},
      {"an extended partition after it", PARTITION_KIND_EXTENDED, 2000, 1000, true},
      {"a logical one inside the extended", PARTITION_KIND_LOGICAL, 2000, 500, true},
      {"a logical one overlapping the first", PARTITION_KIND_LOGICAL, 2400, 200, false},
  };
  std::vector<int> subidx;
  for (const Case &c : cases) {
    StorageDevInfo out{};
    const int id = create(c.kind, c.start, c.size, &out);
    EXPECT_EQ(id > 0, c.accepted) << c.what;
    if (id > 0) subidx.push_back(out.subidx);
  }
  // The loaded partition has sub-index 1, and refused attempts use up no number.
  EXPECT_EQ(subidx, (std::vector<int>{2, 3, 4})) << "one more than the largest in use";
  // Positions walk an extended partition's children right after it: loaded A, main B,
  // extended X with child C.
  const std::vector<int> ids = order();
  ASSERT_EQ(ids.size(), 5u);
  EXPECT_EQ(ask(DEVICE_IOCTL_GET_PARTITION_TYPE, static_cast<uintptr_t>(ids[2])), 1u);
  EXPECT_EQ(ask(DEVICE_IOCTL_GET_PARTITION_TYPE, static_cast<uintptr_t>(ids[3])), 2u);
  EXPECT_EQ(ids[4], 0);
  // A new partition takes start, size and kind; an installed one does not.
  uintptr_t setType[2] = {static_cast<uintptr_t>(ids[1]), PARTITION_KIND_MAIN};
  EXPECT_EQ(DeviceItem_ioctl(item_, DEVICE_IOCTL_SET_PARTITION_TYPE, setType), 0);
  // The first cell carries the id in and the verdict out: 0 when the type was taken, -1 when it
  // was refused.
  EXPECT_EQ(setType[0], 0u);
  uintptr_t setLoaded[2] = {static_cast<uintptr_t>(ids[0]), PARTITION_KIND_MAIN};
  DeviceItem_ioctl(item_, DEVICE_IOCTL_SET_PARTITION_TYPE, setLoaded);
  EXPECT_EQ(static_cast<intptr_t>(setLoaded[0]), -1);
  uintptr_t nullInfo[2] = {static_cast<uintptr_t>(ids[1]), 0};
  EXPECT_EQ(DeviceItem_ioctl(item_, DEVICE_IOCTL_SET_PARTITION_INFO, nullInfo), 0) << "a null record is refused quietly";
}

TEST_F(PartitionTest, LettersOfCreatedPartitionsStayReusable) {
  g_dev.logical.push_back(volume(1, 0, 1000));
  ASSERT_NE(mount(), nullptr);
  // Takes the next free letter only to learn it, then gives it back so that the creates below
  // receive it. Letters are released by their distance from 'C', so 'F' would be 3.
  const int first = DeviceManager_allocDriveLetter(m_);
  DeviceManager_delDriveLetter(m_, first - 'C');
  // Far more rounds than there are letters, so a letter lost on each delete would make a create
  // fail.
  for (int round = 0; round < 100; ++round) {
    StorageDevInfo out{};
    const int id = create(PARTITION_KIND_MAIN, 1000, 100, &out);
    ASSERT_GT(id, 0) << round;
    EXPECT_EQ(out.logic, first - 'C') << round;
    ASSERT_EQ(byId(DEVICE_IOCTL_DELETE_PARTITION, id), 0);
  }
  EXPECT_EQ(DeviceManager_allocDriveLetter(m_), first);
  // The creates of partitions deleted before the submit are skipped; the queue still commits.
  g_dev.requests.clear();
  byId(DEVICE_IOCTL_SUBMIT, 0);
  EXPECT_EQ(g_dev.requests, (std::vector<Request>{{TAVRIX_STORAGE_PARTITION_SUBMIT, 0}}));
}

TEST_F(PartitionTest, SubmitRunsTheQueueOneNotificationAtATime) {
  g_dev.logical.push_back(volume(1, 0, 1000));
  g_dev.logical.push_back(volume(2, 1000, 1000));
  ASSERT_NE(mount(), nullptr);
  EXPECT_EQ(ask(DEVICE_IOCTL_GET_DRIVE_NUM), 2u);
  const std::vector<int> loaded = order();
  // Deleting the second loaded partition and creating one in its place: two commands.
  ASSERT_EQ(byId(DEVICE_IOCTL_DELETE_PARTITION, loaded[1]), 0);
  StorageDevInfo made{};
  const int created = create(PARTITION_KIND_MAIN, 1000, 1000, &made);
  ASSERT_GT(created, 0);
  EXPECT_EQ(byId(DEVICE_IOCTL_SUBMIT, 0), 0);
  EXPECT_EQ(ask(DEVICE_IOCTL_GET_DRIVE_NUM), 0u) << "the drives go while the commands run";
  // Only the delete has gone out; the create waits for the notification that the delete is done.
  EXPECT_EQ(g_dev.requests, (std::vector<Request>{{TAVRIX_STORAGE_PARTITION_DELETE, 2}}));
  EXPECT_EQ(byId(DEVICE_IOCTL_SUBMIT, 0), 0) << "a submit while working only logs";
  EXPECT_EQ(g_dev.requests.size(), 1u);

  // The device deletes: the create goes out.
  g_dev.logical.pop_back();
  notify(6027, 2);
  // The device reports a sub-index, but the page event carries the partition's id.
  EXPECT_TRUE(posted(6027, static_cast<uintptr_t>(loaded[1])));
  EXPECT_EQ(g_dev.requests.back(), (Request{TAVRIX_STORAGE_PARTITION_CREATE, made.subidx}));
  // The device creates: the queue ends with the submit and the drives come back.
  g_dev.logical.push_back(volume(made.subidx, 1000, 1000));
  notify(6025, made.subidx);
  EXPECT_TRUE(posted(6025, static_cast<uintptr_t>(created)));
  EXPECT_EQ(g_dev.requests.back(), (Request{TAVRIX_STORAGE_PARTITION_SUBMIT, 0}));
  EXPECT_EQ(ask(DEVICE_IOCTL_GET_DRIVE_NUM), 2u);
  EXPECT_EQ(info(created)->status, PARTITION_STATUS_CREATED);
  notify(6029, made.subidx);
  EXPECT_EQ(info(created)->status, PARTITION_STATUS_INSTALLED);
  // A notification for no partition posts nothing.
  g_posted.clear();
  // The event list was emptied just before, so anything in it afterwards came from this
  // notification.
  EXPECT_EQ(notify(6025, 9), -1);
  EXPECT_TRUE(g_posted.empty());
}

TEST_F(PartitionTest, AFormatRefusedAtOnceEndsAsItsFailureAndTheQueueGoesOn) {
  g_dev.logical.push_back(volume(1, 0, 1000));
  g_dev.logical.push_back(volume(2, 1000, 1000));
  ASSERT_NE(mount(), nullptr);
  const std::vector<int> ids = order();
  // The refusal comes back from the request itself, so the whole queue runs inside the submit
  // call, with no notification sent by the test.
  g_dev.refused = {TAVRIX_STORAGE_FORMAT};
  ASSERT_EQ(byId(DEVICE_IOCTL_FORMAT_PARTITION, ids[0]), 0);
  ASSERT_EQ(byId(DEVICE_IOCTL_FORMAT_PARTITION, ids[1]), 0);
  EXPECT_EQ(byId(DEVICE_IOCTL_FORMAT_PARTITION, 9999), -1);
  byId(DEVICE_IOCTL_SUBMIT, 0);
  // Both formats were refused: each posted its failure, and the queue finished.
  EXPECT_EQ(g_dev.requests, (std::vector<Request>{{TAVRIX_STORAGE_FORMAT, 1},
                                                  {TAVRIX_STORAGE_FORMAT, 2},
                                                  {TAVRIX_STORAGE_PARTITION_SUBMIT, 0}}));
  EXPECT_TRUE(posted(6022, static_cast<uintptr_t>(ids[0])));
  EXPECT_TRUE(posted(6022, static_cast<uintptr_t>(ids[1])));
  EXPECT_EQ(ask(DEVICE_IOCTL_GET_DRIVE_NUM), 2u);
}

TEST_F(PartitionTest, FormattingCancelAbolishAndDeleteAll) {
  g_dev.logical.push_back(volume(1, 0, 1000));
  ASSERT_NE(mount(), nullptr);
  const int a = order()[0];
  ASSERT_EQ(byId(DEVICE_IOCTL_FORMAT_PARTITION, a), 0);
  const int b = create(PARTITION_KIND_MAIN, 1000, 1000);
  ASSERT_GT(b, 0);
  // The format goes out first and the create of b stays queued behind it.
  byId(DEVICE_IOCTL_SUBMIT, 0);
  EXPECT_EQ(info(a)->status, PARTITION_STATUS_FORMATTING);
  EXPECT_EQ(ask(DEVICE_IOCTL_FORMAT_PROGRESS, static_cast<uintptr_t>(a)), 42u);
  EXPECT_EQ(byId(DEVICE_IOCTL_DELETE_ALL_PARTITIONS, 0), -1) << "not while one formats";
  EXPECT_EQ(ask(DEVICE_IOCTL_GET_PARTITION_NUM), 2u);
  // A cancel ends with 6023: the loaded partition is installed again.
  EXPECT_EQ(byId(DEVICE_IOCTL_CANCEL_FORMAT, a), 0);
  EXPECT_EQ(byId(DEVICE_IOCTL_CANCEL_FORMAT, b), -1) << "not formatting";
  // Sub-index 1 is partition a.
  notify(6023, 1);
  EXPECT_EQ(info(a)->status, PARTITION_STATUS_INSTALLED);
  // The create went out after the cancel's notification; abolish drops the edits.
  EXPECT_EQ(g_dev.requests.back().request, TAVRIX_STORAGE_PARTITION_CREATE);
  EXPECT_EQ(byId(DEVICE_IOCTL_ABOLISH, 0), -1) << "the queue is empty";
  ASSERT_EQ(byId(DEVICE_IOCTL_DELETE_PARTITION, a), 0);
  EXPECT_EQ(byId(DEVICE_IOCTL_ABOLISH, 0), 0);
  // Partition b is gone as well: its create was sent, but no 6025 ever confirmed it.
  EXPECT_EQ(order(), (std::vector<int>{a, 0})) << "the active list is the base list again";
  EXPECT_EQ(byId(DEVICE_IOCTL_DELETE_ALL_PARTITIONS, 0), 0);
  EXPECT_EQ(ask(DEVICE_IOCTL_GET_PARTITION_NUM), 0u);
  EXPECT_EQ(byId(DEVICE_IOCTL_DELETE_ALL_PARTITIONS, 0), -1) << "nothing left";
}

TEST_F(PartitionTest, RemoveTellsThePortingLayerOnceAndAnswersByPresence) {
  g_dev.logical.push_back(volume(1, 0, 1000));
  ASSERT_NE(mount(), nullptr);
  g_dev.refused = {TAVRIX_STORAGE_REMOVE_DEV};  // as the simulator answers
  // The porting layer's refusal does not stop the removal: the item still answers 0.
  EXPECT_EQ(DeviceItem_ioctl(item_, DEVICE_IOCTL_REMOVE, nullptr), 0);
  EXPECT_EQ(g_dev.requests, (std::vector<Request>{{TAVRIX_STORAGE_REMOVE_DEV, 0}}));
  EXPECT_EQ(DeviceItem_ioctl(item_, DEVICE_IOCTL_REMOVE, nullptr), -1) << "the item is gone";
  EXPECT_EQ(DeviceManager_uninstallStorageDevice(m_, 1, 0), 0);
  // The letter of the removed device no longer leads to a path.
  EXPECT_EQ(DeviceManager_logic2Path('E'), nullptr);
  // Partition notifications without an item or with a packed value of 0.
  EXPECT_EQ(DeviceManager_procEvent(m_, 6021, 0, 0), -1);
}

}  // namespace
