// The program's own main loop, unchanged, under the name a host calls.
#include "platform/gst/program_main.h"

#define main runProgramMain
#include "app/main.cpp"
