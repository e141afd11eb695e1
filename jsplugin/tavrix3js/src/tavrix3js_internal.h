// Shared pieces of the hardware classes: the member-id tables, the instance block, the class
// definition steps every class takes, and the value and platform helpers of the callbacks.
#ifndef TAVRIX3JS_INTERNAL_H
#define TAVRIX3JS_INTERNAL_H

#include "jsbridge_value.h"
#include "sdk_print.h"
#include "tavrix_porting.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#define T3JS_LOG(level, ...) SDK_LOG("debug-commonjsi-level", (level), __VA_ARGS__)

namespace tavrix3js {

// ---- Member ids ----

struct Member {
  const char *name;
  int id;
  bool method;
};

// One class's members as the page sees them (the same ids as the static member tables).
struct ClassMembers {
  const char *className;
  int slot;  // 0: a class with no slot of its own
  std::span<const Member> members;
};

// Every class defined here, for the definition functions and the tests.
std::span<const ClassMembers> classTables();
// The members of a class of classTables() by name; empty when unknown.
std::span<const Member> membersOf(const char *className);

// ---- The hardware instance block ----

constexpr int kRuleCount = 30;
constexpr size_t kPowerTimeSize = 32;

struct StbRecord {
  char powerOnTime[kPowerTimeSize];
  char powerOffTime[kPowerTimeSize];
  FrontPanelLight rules[kRuleCount];
  uint8_t spare[4];
};
static_assert(sizeof(StbRecord) == 1028);

struct HardwareBlock {
  uint8_t smartCard[36];  // byte 0: the pairing mode
  uint32_t icCard;
  uint32_t usb;
  int32_t irDA;  // the mouse state
  uint32_t soc;
  uint32_t dram;
  uint32_t flash;
  uint32_t cpu;
  StbRecord stb;
  uint32_t pcb;
  uint32_t spare;
  uint32_t manufacturer;
  uint32_t ird;
  uint32_t cm;
  uint32_t tv;
  uint32_t nic;
};
static_assert(sizeof(HardwareBlock) == 1120);

HardwareBlock &hardwareBlock();

// ---- The software instance block ----

// The state of software.upgrade, shared by every page for the whole run. Page calls, the SDK
// timer thread and the SI manager's thread (the acquisition callback) all write it: the
// counters and flags are atomics, the descriptor fields are written under the upgrade lock of
// o_software_upgrade.cpp (and by the page's start, which decodes them before any acquisition).
struct SoftwareUpgradeState {
  char userName[128];
  char password[256];
  std::atomic<uint32_t> mainFrequency;
  std::atomic<uint32_t> symbolRate;
  std::atomic<uint32_t> redundantFrequency;
  std::atomic<uint8_t> modulation;
  std::atomic<uint16_t> pid;
  std::atomic<int32_t> retryCount;
  std::atomic<uint32_t> pendingId;
  std::atomic<uint64_t> acquisitionStart;
  std::atomic<uint32_t> flags;  // bit 0: an acquired upgrade went to the platform loader
};

struct SoftwareBlock {
  uint32_t ca;
  uint32_t driver;
  uint32_t loader;
  uint32_t os;
  uint32_t middleware;
  SoftwareUpgradeState upgrade;
  uint32_t ipt;
};

SoftwareBlock &softwareBlock();
// Clears the block as at a start of the process (for tests).
void resetHardwareBlock();

// ---- Class definition ----

struct ClassCallbacks {
  JS3GetCallback get;
  JS3PutCallback put;
  JS3InvokeCallback invoke;
  JS3ConstructCallback construct;
  JS3FinalizeCallback finalize;
};

// The steps of every definition function: fills the class's descriptor from a zeroed one,
// lists the members of its table, binds it to its slot by name and sets `out` to kind 7. 0.
// The member count is the table's unless the class declares more (members pages cannot reach).
int defineClass(JSBridgeValue *ctx, const char *className, JS3ClassDescriptor &descriptor,
                const ClassCallbacks &callbacks, JSBridgeValue *out, int memberCount = -1);
// A member-object function's body: an object reference of the class over `record`. 0.
int memberObject(JSBridgeValue *ctx, const char *className, void *record, JSBridgeValue *out);

// The construct callback of a class whose instance record has `Size` bytes, and the finalize
// callback of every class. The class table calls neither; they are kept with the descriptor.
template <size_t Size>
int constructRecord(JSBridgeValue *ctx, int, JSBridgeValue *, uintptr_t *instance, JS3ClassDescriptor *descriptor,
                    JSBridgeValue *result) {
  static uint8_t records[Size];  // never handed out twice: the construct is not reached
  JSBridgeValue handle{};
  handle.number = reinterpret_cast<intptr_t>(records);
  if (instance) *instance = reinterpret_cast<uintptr_t>(records);
  JS3_Util_Set_Instance_Value(ctx, descriptor, 0, &handle, result);
  return 0;
}
int markRecord(JSBridgeValue *ctx, uintptr_t instance);

// ---- Values ----

void setText(JSBridgeValue *result, const std::string &text);
void setNumber(JSBridgeValue *result, int32_t number);
bool isString(const JSBridgeValue &value);
bool isInteger(const JSBridgeValue &value);

// ---- Platform reads ----

// Item n of the platform's system information into a zeroed buffer of `size` bytes, as text.
std::string item(int n, size_t size);
// The same, keeping the first returned-length characters; "" when the length is not positive.
std::string itemByLength(int n, size_t size);
// The named system-information text.
std::string systemText(const char *key);
// Base-16 reading of a text: leading blanks and a sign accepted, stopping at the first
// character that is no hex digit; an empty text gives 0.
int32_t hexNumber(const std::string &text);
// DVB configuration item 2, the operator code.
int32_t operatorCode();

}  // namespace tavrix3js

#endif
