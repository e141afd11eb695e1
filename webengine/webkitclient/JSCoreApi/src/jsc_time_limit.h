// The execution time limit of a context group. The JavaScriptCore library of the platform
// exports these two calls but its public headers leave them out, so they are declared here.
#ifndef JSC_TIME_LIMIT_H
#define JSC_TIME_LIMIT_H

#include <JavaScriptCore/JavaScript.h>

extern "C" {

// Called on the thread that runs the script once `limit` seconds have passed since the
// script was entered; true ends the script with an uncatchable termination, false gives it
// another `limit` seconds.
typedef bool (*JSShouldTerminateCallback)(JSContextRef ctx, void *context);

JS_EXPORT void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
                                                   JSShouldTerminateCallback callback, void *context);
JS_EXPORT void JSContextGroupClearExecutionTimeLimit(JSContextGroupRef group);
}

#endif
