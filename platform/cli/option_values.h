// The command line's values as text: whole numbers, gains, video sizes and
// times, each read strictly (digits only, no sign, no spaces).
#pragma once
#include <cstdint>
#include <string>

// The largest side of a video, in pixels.
constexpr int64_t LONGEST_VIDEO_SIDE = 16384;

// A positive decimal integer that fits in int64_t: digits only; `tooLarge`
// (when given) says whether it was only too large.
bool parsePositive(const std::string& text, int64_t& value, bool* tooLarge = nullptr);

// Whether a file name ends in .png, in any case.
bool endsWithPng(const std::string& path);

// A gain: a decimal number from 0.25 to 16, in 1/256 steps rounded to the nearest.
bool parseGain(const std::string& text, uint16_t& gain);

// WxH, each a positive whole number of at most LONGEST_VIDEO_SIDE;
// `tooLarge` when both are whole numbers and one is beyond it.
bool parseVideoSize(const std::string& text, int& width, int& height, bool& tooLarge);

// An X window's id as xscreensaver and xwininfo write it: decimal, or hex
// after 0x; not 0, at most 32 bits.
bool parseWindowId(const std::string& text, uint32_t& id);

// A time as S[.s], M:SS[.s] or H:MM:SS[.s], to the nearest frame (60 a second).
bool parseTime(const std::string& text, int64_t& frame);
