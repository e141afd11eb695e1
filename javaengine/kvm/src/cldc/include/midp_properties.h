/* The two property lists behind the configuration natives, the launch state kept between
 * runs of the main class, and the helpers of the system natives. Everything here runs on the
 * virtual machine's thread. */
#ifndef MIDP_PROPERTIES_H
#define MIDP_PROPERTIES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MidpProperty {
  struct MidpProperty *next;
  char *key;
  char *value;
} MidpProperty;

/* The list heads: the implementation list and the system list. */
MidpProperty **midp_implProperties(void);
MidpProperty **midp_systemProperties(void);

void midp_properties_initialize(void);
void midp_properties_finalize(void);
const char *midp_findProperty(MidpProperty *list, const char *key);
/* Adds or replaces; 0, or -1 when a copy could not be made (nothing added). */
int midp_putProperty(MidpProperty **list, const char *key, const char *value);
const char *midp_getSystemProperty(const char *key);
const char *midp_getConfigProperty(const char *key);
int midp_setSystemProperty(const char *key, const char *value);
int midp_setImplProperty(const char *key, const char *value);

#define MIDP_COMMAND_SLOTS 17
/* Slot 1..17; the value is an integer for int and boolean slots and a char* for string
 * slots. 0, or -1 for an unknown slot, a null string or a failed copy. */
int midp_setCommandState(int slot, intptr_t value);
/* The integer of an int/boolean slot, or the char* of a string slot (0 when none). */
intptr_t midp_getCommandState(int slot);
void midp_clearCommandState(void);
int midp_commandState_initialize(void);

/* A new 8-bit string of the low bytes of count UTF-16 units (SDK memory), or null. */
char *midp_narrowChars(const uint16_t *chars, int count);
/* Hands the URL to the middleware's open-URI request (the "control" table). */
int midp_platformRequest(const char *url);

#ifdef __cplusplus
}
#endif

#endif
