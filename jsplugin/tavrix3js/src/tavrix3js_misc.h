// Shared pieces of the system object ("misc", slot 20): the module tables its members reach
// by name and the small value helpers of its property and method callbacks.
#ifndef TAVRIX3JS_MISC_H
#define TAVRIX3JS_MISC_H

#include "jsbridge_value.h"

#include <cstdint>
#include <string>

struct SoundeffectApi;
struct LoaderApi;
struct BrowserappInterface;

namespace tavrix3js::misc {

// The tables looked up when the class is defined. One found empty then is looked up again at
// each use (a module may register after a page first reads Tavrix.misc); one found is kept.
const SoundeffectApi *sound();
const LoaderApi *loader();
void *remoteControl();
// Forgets the kept tables and looks them up now (the class definition).
void lookUpTables();
// The frame manager's table, looked up at every call.
const BrowserappInterface *browserapp();

// Reports a place the program should not reach; the SDK's break stops only when the
// configuration asks for it.
void breakpoint(const char *file, long line);
#define T3JS_MISC_BREAK() ::tavrix3js::misc::breakpoint(__FILE__, __LINE__)

// The 32-bit value field of an argument: a number's integer, a text's length.
inline int32_t intOf(const JSBridgeValue &v) { return static_cast<int32_t>(v.number); }
// A text argument with its text pointer.
bool isText(const JSBridgeValue &v);
// A text argument holding at least one character.
bool isNonEmptyText(const JSBridgeValue &v);
std::string textOf(const JSBridgeValue &v);
void setNull(JSBridgeValue *result);

}  // namespace tavrix3js::misc

#endif
