// The entry of the box's core library (libbox_core.so), which the box executable loads for a
// normal start and calls with its own arguments; its result is the box's exit status.
#pragma once

#define BOX_CORE_FILE "libbox_core.so"
#define BOX_CORE_ENTRY "BoxCore_main"

extern "C" {
typedef int (*BoxCoreMainFn)(int argc, char **argv);
int BoxCore_main(int argc, char **argv);
}
