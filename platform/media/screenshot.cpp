// Screenshots (see the header).
#include "platform/media/screenshot.h"

#include <sys/stat.h>

#include "platform/media/png_file.h"

namespace {

// Saves the screen as a PNG named after the local time. takeScreenshot hands the chosen path back
// to its caller, even if writing fails. The lstat here counts a dangling symbolic link as a name
// in use.
bool exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

} // namespace

std::string screenshotPath(const std::string& folder, std::time_t when) {
    std::tm local = {};
    localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = (folder.empty() ? std::string() : folder + "/") + "kaleidoscope-" + stamp;
    std::string path = base + ".png";
    // A second shot within the same second gets "-2" before the extension, the next "-3".
    for (int n = 2; exists(path) && n < 100; ++n) path = base + "-" + std::to_string(n) + ".png";
    return path;
}

bool takeScreenshot(const std::string& folder, const uint8_t* pixels, const uint8_t* dacRegisters, std::string& path,
                    std::string& error) {
    path = screenshotPath(folder, std::time(nullptr));
    return writeScreenPng(path, pixels, dacRegisters, error);
}
