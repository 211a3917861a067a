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
