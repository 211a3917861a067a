// Compiled with what linking the live machine's library gives a target: SDL's
// headers must not be found, so the program's code can never include them.
// The build of this file is expected to fail (tests/CMakeLists.txt).
#include <SDL.h>

#include "app/control.h"

int sdlProbe() { return SDL_INIT_VIDEO + MODE_QUIT; }
