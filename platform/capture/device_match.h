// Choosing a capture device (or an application that plays) by what the user typed.
#pragma once
#include <string>
#include <vector>

// Choosing a capture device by what the user typed.
struct DeviceMatch {
    enum Kind { Found, Unknown, Ambiguous } kind;
    std::string name;                    // Found: the device's full name
    std::vector<std::string> candidates; // Ambiguous: the names that match
};
// An exact name wins, then a unique case-insensitive exact name, then a
// unique case-insensitive substring. Identical names count once.
DeviceMatch matchDevice(const std::vector<std::string>& devices, const std::string& wanted);

// A capture device (or what else a back-end can capture) as listed.
struct CaptureDevice {
    std::string name;
    bool isDefault = false;
    bool application = false; // a program that plays, not a device
    // Other names it is matched by (an application's name, process, description).
    std::vector<std::string> aliases;
};
// By the listed names first (as matchDevice); when none matches, by the
// other names, each device once: Found when they are one device's.
DeviceMatch matchCaptureDevice(const std::vector<CaptureDevice>& devices, const std::string& wanted);
