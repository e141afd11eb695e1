// Steps of the LAN upgrade protocol that the tests and the fuzz target drive directly.
#ifndef LOCAL_UPGRADE_INTERNAL_H
#define LOCAL_UPGRADE_INTERNAL_H

#include <stdint.h>

#include <optional>
#include <string_view>

// The item table: index, name, value size with the terminator, and whether "0.0.0.0" counts
// as empty.
struct LocalUpgrdItem {
  int index;
  const char *name;
  uint32_t size;
  bool zeroIsEmpty;
};
inline constexpr int kLocalUpgrdItemCount = 17;
extern const LocalUpgrdItem kLocalUpgrdItems[kLocalUpgrdItemCount];

// The item of that name (case-blind), or null.
const LocalUpgrdItem *LocalUpgrd_findItem(const char *name);
// The value of `name` in a payload: after the first occurrence of the name (case-sensitive),
// up to the next CR LF, after the first ':'. Absent without CR LF or ':', or when that line
// is longer than 255 characters.
std::optional<std::string_view> LocalUpgrd_FindItemData(std::string_view payload, const char *name);

// One received message handled as the session task does (the record must exist): replies are
// only marked pending, events are posted. With loggedIn set, the session counts as logged in
// first. 0, or -1 without a record.
int LocalUpgrd_testMessage(const char *message, int length, bool loggedIn);
// Session rounds run so far, for tests waiting on the task.
uint64_t LocalUpgrd_testRounds();
// The queued GET data's length (-1 without a record).
int LocalUpgrd_testQueued();

#endif
