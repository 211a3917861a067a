// The graphics kernel stand-in: a 640 x 480 frame buffer of palette indices.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/devices/frame_buffer.h"
#include "platform/dos/graphics.h"
#include "platform/machine/machine.h"
#include "platform/machine/stats.h"

uint8_t framePixels[FRAME_PIXELS] = {};
uint8_t frameGroupsWritten[FRAME_GROUPS] = {};

namespace {

constexpr int MAX_USER_DRIVERS = 10;
constexpr int16_t FIRST_USER_DRIVER = 11; // after the kernel's own driver numbers
constexpr int16_t SVGA_MODE_640X480X256 = 2;

// Eight characters and the terminator fit in name; installuserdriver cuts a longer one to that
// length.
struct UserDriver {
    char name[9];
    DetectCallback detect;
};

struct KernelState {
    UserDriver drivers[MAX_USER_DRIVERS];
    int driverCount;
    bool open;
    int16_t result;
    char reason[200];
    bool noDisplay; // the last initgraph found no display to open
};

KernelState kernel = {};
// One buffer shared by the formatted messages of grapherrormsg: the next formatted message
// overwrites the text a caller still points to.
char messageText[260];

// The kernel's own stop. When the machine had no display to open, the
// start-up's "Error: " line has already said so in words a user can act
// on, and the kernel's advice to call initgraph would only mislead: the
// stop is then silent.
[[noreturn]] void notInitialized() {
    if (!kernel.noDisplay) {
        std::fputs("\nBGI Error: Graphics not initialized (use 'initgraph')\n\n", stdout);
        std::fflush(stdout);
    }
    std::exit(255);
}

// Ignores ASCII case. The loop stops at the first terminator, and the last comparison holds only
// if both names ended there, so "Svga" does not match "SVGA256".
bool sameName(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        char ca = (*a >= 'a' && *a <= 'z') ? static_cast<char>(*a - 'a' + 'A') : *a;
        char cb = (*b >= 'a' && *b <= 'z') ? static_cast<char>(*b - 'a' + 'A') : *b;
        if (ca != cb) return false;
    }
    return *a == *b;
}

// Every pixel to the background, every group written.
void clearFrame() {
    std::memset(framePixels, 0, sizeof framePixels);
    // Marking every group makes the next present convert the whole screen, including pixels that
    // were already 0.
    std::memset(frameGroupsWritten, 1, sizeof frameGroupsWritten);
}

} // namespace

bool graphicsOpen() { return kernel.open; }

void resetGraphics() {
    // Forgets the drivers and the open flag only; the machine's display is not closed here.
    kernel = KernelState{};
    clearFrame();
}

int16_t installuserdriver(const char* name, DetectCallback detect) {
    // Installing a known name again gives its existing number and keeps the first callback.
    for (int i = 0; i < kernel.driverCount; ++i) {
        if (sameName(kernel.drivers[i].name, name)) return static_cast<int16_t>(FIRST_USER_DRIVER + i);
    }
    if (kernel.driverCount == MAX_USER_DRIVERS) {
        kernel.result = GRAPHICS_NO_DRIVER;
        return GRAPHICS_NO_DRIVER;
    }
    UserDriver& driver = kernel.drivers[kernel.driverCount];
    std::snprintf(driver.name, sizeof driver.name, "%s", name);
    driver.detect = detect;
    // The slot gives the number: the first driver gets 11, the tenth 20. initgraph subtracts 11 to
    // find the slot again.
    return static_cast<int16_t>(FIRST_USER_DRIVER + kernel.driverCount++);
}

void initgraph(int16_t* driver, int16_t* mode, const char*) {
    int chosen = -1;
    if (*driver == DETECT) {
        for (int i = 0; i < kernel.driverCount && chosen < 0; ++i) {
            int16_t detected = kernel.drivers[i].detect != nullptr ? kernel.drivers[i].detect() : -1;
            if (detected >= 0) {
                chosen = i;
                *mode = detected;
            }
        }
    } else if (*driver >= FIRST_USER_DRIVER && *driver < FIRST_USER_DRIVER + kernel.driverCount) {
        chosen = *driver - FIRST_USER_DRIVER;
    }
    // The only driver this machine has is the 640 x 480 x 256 one.
    if (chosen < 0 || !sameName(kernel.drivers[chosen].name, "Svga256")) {
        kernel.result = GRAPHICS_NO_DRIVER;
        *driver = GRAPHICS_NO_DRIVER;
        return;
    }
    if (*mode != SVGA_MODE_640X480X256) {
        kernel.result = GRAPHICS_INVALID_MODE;
        *driver = GRAPHICS_INVALID_MODE;
        return;
    }
    kernel.reason[0] = '\0';
    kernel.noDisplay = false;
    if (!machine->openDisplay(kernel.reason, sizeof kernel.reason)) {
        kernel.noDisplay = true;
        kernel.result = GRAPHICS_NO_DISPLAY;
        *driver = GRAPHICS_NO_DISPLAY;
        return;
    }
    *driver = static_cast<int16_t>(FIRST_USER_DRIVER + chosen);
    kernel.open = true;
    kernel.result = GRAPHICS_OK;
    clearFrame();
}

int16_t graphresult() {
    // Copied before the reset, so a second call in a row returns 0.
    int16_t result = kernel.result;
    kernel.result = GRAPHICS_OK;
    return result;
}

const char* grapherrormsg(int16_t code) {
    switch (code) {
    case GRAPHICS_OK: return "No error";
    case GRAPHICS_NOT_INITIALIZED: return "Graphics not initialized (use 'initgraph')";
    case GRAPHICS_NO_DISPLAY:
        std::snprintf(messageText, sizeof messageText, "Cannot open the display (%s)", kernel.reason);
        return messageText;
    case GRAPHICS_NO_DRIVER: return "No driver for this graphics mode";
    case GRAPHICS_INVALID_MODE: return "Invalid graphics mode for selected driver";
    default: std::snprintf(messageText, sizeof messageText, "Graphics error #%d", code); return messageText;
    }
}

void cleardevice() {
    if (!kernel.open) notInitialized();
    ++runStats.cycles;
    clearFrame();
}

void putpixel(int16_t x, int16_t y, int16_t colour) {
    if (!kernel.open) notInitialized();
    // One unsigned compare per axis clips both sides.
    if (static_cast<uint16_t>(x) < FRAME_WIDTH && static_cast<uint16_t>(y) < FRAME_HEIGHT) {
        // The sum is made in int, as it outgrows 16 bits: pixel 639, 479 is 479 * 640 + 639 =
        // 307199, the last one, in group 38399.
        const int at = y * FRAME_WIDTH + x;
        framePixels[at] = static_cast<uint8_t>(colour);
        frameGroupsWritten[at / FRAME_GROUP] = 1;
    }
}

void closegraph() {
    if (!kernel.open) {
        // Closing twice records an error for graphresult instead of ending the process, as drawing
        // would.
        kernel.result = GRAPHICS_NOT_INITIALIZED;
        return;
    }
    machine->closeDisplay();
    kernel.open = false;
}
