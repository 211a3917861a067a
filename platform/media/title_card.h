// The title card: the input's title and artist over the first seconds of a
// recording (--title-card), in the recording only.
//
// It is drawn into the screen just before the recorder takes a frame and
// taken out again at once, so the program, the screen at exit (--dump-frame)
// and every later frame never see it. Its colours are the palette's own: the
// text in the brightest entry the DAC shows that frame, on a box in the
// darkest, so every kind of recording (indexed PNG frames too) carries it.
#pragma once
#include <cstdint>
#include <string>

// How long the card stays: the first TITLE_CARD_FRAMES frames recorded.
constexpr uint64_t TITLE_CARD_FRAMES = 4 * 60;

// The card's lines, made one plain line each (nothing to draw when both are empty).
void setTitleCard(const std::string& title, const std::string& artist);
bool titleCardSet();

// Draws the card into the screen, keeping what it covers.
void coverWithTitleCard();
// Puts back what the card covered.
void uncoverTitleCard();
