// Choosing a capture device by name (see the header).
#include "platform/capture/device_match.h"

#include <algorithm>
#include <cctype>

namespace {
std::string lower(const std::string& s) {
    std::string out = s;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Devices listed twice under one name count as one candidate, so a repeated name alone never makes
// a match ambiguous.
void addOnce(std::vector<std::string>& names, const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}
} // namespace

DeviceMatch matchDevice(const std::vector<std::string>& devices, const std::string& wanted) {
    // The exact spelling wins first: "Mic" is found even when "mic" is listed too.
    for (const std::string& d : devices) {
        if (d == wanted) return {DeviceMatch::Found, d, {}};
    }
    std::string key = lower(wanted);
    std::vector<std::string> exact;
    std::vector<std::string> partial;
    for (const std::string& d : devices) {
        std::string l = lower(d);
        if (l == key) addOnce(exact, d);
        // An empty key would be found at position 0 of every name, so it is kept out of the
        // partial matches.
        if (!key.empty() && l.find(key) != std::string::npos) addOnce(partial, d);
    }
    // A whole name beats a part: "usb" takes "USB" although "USB Mic" contains it too.
    if (exact.size() == 1) return {DeviceMatch::Found, exact[0], {}};
    if (exact.size() > 1) return {DeviceMatch::Ambiguous, "", exact};
    if (partial.size() == 1) return {DeviceMatch::Found, partial[0], {}};
    if (partial.size() > 1) return {DeviceMatch::Ambiguous, "", partial};
    return {DeviceMatch::Unknown, "", {}};
}

DeviceMatch matchCaptureDevice(const std::vector<CaptureDevice>& devices, const std::string& wanted) {
    std::vector<std::string> names;
    for (const CaptureDevice& d : devices) names.push_back(d.name);
    DeviceMatch m = matchDevice(names, wanted);
    // An ambiguous name returns here as well; aliases count only when no name matches.
    if (m.kind != DeviceMatch::Unknown) return m;
    std::vector<std::string> found;
    for (const CaptureDevice& d : devices) {
        std::vector<std::string> aliases;
        for (const std::string& a : d.aliases) {
            if (!a.empty()) aliases.push_back(a);
        }
        // Several matching aliases of one device still mean that one device, and its listed name
        // is the answer, not the alias.
        if (matchDevice(aliases, wanted).kind != DeviceMatch::Unknown) addOnce(found, d.name);
    }
    if (found.size() == 1) return {DeviceMatch::Found, found[0], {}};
    if (found.size() > 1) return {DeviceMatch::Ambiguous, "", found};
    return m;
}
