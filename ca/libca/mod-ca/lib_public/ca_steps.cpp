// The steps that the other parts of the CA module give the manager's start, stop and timer
// dispatch. Each part puts its functions into its entries here; an empty entry is skipped.
#include "ca_internal.h"

CaManagerSteps g_caManagerSteps = {};
