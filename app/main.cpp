// The program's entry: start-up, the main loop of one display mode at a time, shut-down.
#include "app/control.h"
#include "palette/palette_map.h"
#include "platform/dos/conio.h"
#include "platform/dos/graphics.h"
#include "platform/dos/startup.h"
#include "screen/graphics.h"
#include "tables/tables.h"

int main(int argc, char** argv) {
    bootMachine(argc, argv); // the command line configures only the machine the program runs on
    checkSoundCard();
    buildTables();
    loadPaletteMaps();
    initGraphics();
    while (currentMode != MODE_QUIT) {
        prepareMode(currentMode);
        cleardevice();
        runMode(currentMode);
        handleKey(getch());
    }
    closegraph();
    return shutdownMachine();
}
