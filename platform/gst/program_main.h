// The program's main function, built under another name for a host that
// runs the program on a thread of its own.
#pragma once

int runProgramMain(int argc, char** argv);
