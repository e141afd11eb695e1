/* The registry of the boot-time tasks the start-up run creates by name: "NIT", "BAT", "TDT",
 * "TOT", "EIT", "AD", "SHIFT", "PDT" and "LOADER" (case ignored). Each name but "PDT" has an
 * initialiser slot, which the module holding that task fills; a known name whose slot is empty
 * creates nothing. "PDT" is known and never creates anything.
 *
 * DvbStartUpTasks_install puts the registry into the DVB core's start-up task seam (read by
 * DvbStartUpMgr_initTaskByName); DvbStartUpTasks_uninstall takes it out. Everything runs on
 * the thread that starts the DVB core or on the "dvb-si" loop. No lock. */
#ifndef DVB_STARTUP_TASKS_H
#define DVB_STARTUP_TASKS_H

#ifdef __cplusplus
extern "C" {
#endif

/* A task's initialiser, called with the SI manager; its result is not used. */
typedef int (*DvbStartUpTaskInitFn)(void *siManager);

/* Fills (or with null empties) the slot of a name (case ignored): 0, or -1 for a null name,
 * "PDT" or a name outside the registry. */
int DvbStartUpTasks_setInit(const char *name, DvbStartUpTaskInitFn init);
/* Creates the task of that name through its slot: 1 for any of the nine names (whether or not
 * a task was made), 0 for null or another name. "PDT" only logs that it has no task. */
int DvbStartUpTasks_initByName(const char *name, void *siManager);

int DvbStartUpTasks_install(void);
int DvbStartUpTasks_uninstall(void);

#ifdef __cplusplus
}
#endif

#endif
