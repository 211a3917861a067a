// The program's entry: start-up, the main loop of one display mode at a time, shut-down.
#include "app/control.h"
#include "palette/palette_map.h"
#include "platform/conio.h"
#include "platform/graphics.h"
#include "platform/machine.h"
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
