// Between the configuration and the print path of basesdk.
#ifndef SDK_PRINT_INTERNAL_H
#define SDK_PRINT_INTERNAL_H

// Reads the print settings from config.ini: "debug-level", "print-tm", "print-file-line",
// "print_thread", "debug-log-position" (and opens that log file).
void sdk_print_loadSettings();
// Every module's cache word (sdk_debug_enabled) reads its level from config.ini again.
void sdk_print_newCacheGeneration();
// Closes the print log file, if one is open.
void sdk_print_closeLog();

#endif
