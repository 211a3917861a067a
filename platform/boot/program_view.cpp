// The program's state as the window's display and title read it: the one
// place of the machine that looks at the program's own globals, only to read them.
#include "platform/boot/program_view.h"

#include "app/control.h"
#include "modes/mode_settings.h"
#include "tables/tables.h"

ProgramView readProgramView() {
    ProgramView view = {currentMode, 0, 0, false, nullptr, 0};
    if (currentMode >= 0 && currentMode < DRAWING_MODE_COUNT) {
        const ModeSettings& settings = modeSettings[currentMode];
        view.pointCount = settings.pointCount;
        view.adjustTarget = settings.adjustTarget;
        view.rootCurve = settings.amplitudeCurve == rootCurve;
        view.modeName = DISPLAY_MODES[currentMode].name;
        view.modeKey = static_cast<char>(DISPLAY_MODES[currentMode].key);
    }
    return view;
}
