// The one line that says how a headless render ended: what a script or a
// person needs to tell a render that was cut short from a whole one.
#pragma once
#include <cstdint>
#include <string>

struct RenderSummary {
    uint64_t framesShown = 0; // frames taken; a recording holds as many (at least one)
    uint64_t inputFrames = 0; // frames the whole render would take; 0 when unknown
};

// Frames as time, 60 to the second, rounded down: "M:SS", or "H:MM:SS" from an hour on.
std::string clockText(uint64_t frames);

// "interrupted at 0:12 of 3:05: out.mp4 holds the first 0:12" (no " of ..."
// while the input's length is unknown; no ": FILE holds ..." without a file).
std::string interruptedLine(const RenderSummary& summary, const std::string& file);

// "wrote out.mp4: 3:05, 12.4 MB" for a regular file; "wrote frames%05d.png:
// 3:05, 11100 frames" for a picture sequence; empty for a pipe or a device.
std::string writtenLine(const RenderSummary& summary, const std::string& file);
