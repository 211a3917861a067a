// Counters of what the machine saw during a run.
#include "platform/stats.h"

RunStats runStats = {};
