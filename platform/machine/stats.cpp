// Counters of what the machine saw during a run.
#include "platform/machine/stats.h"

RunStats runStats = {};
