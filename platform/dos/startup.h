// What the C runtime does around main on this machine: start the machine the
// command line names before the program runs, and shut it down after.
#pragma once

// Parses the command line and starts the machine it names. Prints usage and
// exits 2 on misuse; handles --help, --version and --list-devices itself.
void bootMachine(int argc, char** argv);

// After the program has left graphics: writes --dump-frame, finishes a
// recording, prints --stats. Returns the process's exit status.
int shutdownMachine();
