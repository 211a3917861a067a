// What the page gives the browser machine: the functions the page's module
// passes in when it starts the program. The waits (marked so) suspend the
// program and return to the browser's event loop; the page resumes it when
// the wait is over, so nothing spins and the page stays responsive.
#pragma once
#include <cstdint>

#define KALEIDO_PAGE(name) __attribute__((import_module("page"), import_name(name)))

extern "C" {
// Milliseconds since the run started (the page's monotonic clock).
KALEIDO_PAGE("now_ms") double pageNowMs();
// Wait: until the page's clock reaches `ms`.
KALEIDO_PAGE("sleep_until") void pageSleepUntil(double ms);
// Wait: until a key has been typed (kaleido_key_down / kaleido_text ran).
KALEIDO_PAGE("wait_key") void pageWaitKey();
// Wait: until input samples came (kaleido_audio_write ran) or the clock reaches `ms`.
KALEIDO_PAGE("wait_audio") void pageWaitAudio(double ms);
// Wait: one turn of the event loop, so a long deterministic run shows progress.
KALEIDO_PAGE("yield") void pageYield();
// Draws the screen now (kaleido_frame_rgba); the page also draws once per
// animation frame by itself while the program waits.
KALEIDO_PAGE("present") void pagePresent();
}

// The C library's start of a command: the command line and environment, then
// main (the program's own); returns main's status.
extern "C" int __main_void(void);
