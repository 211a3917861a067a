// What the desktop's media player is playing, read over MPRIS from the
// session bus: every org.mpris.MediaPlayer2.* name, its Metadata (artist,
// title) and PlaybackStatus, followed through PropertiesChanged and as
// players come and go. Of several players, the one playing (the last to
// start, if more than one); else the last one paused; a stopped player
// shows nothing.
//
// Nothing here waits: the bus is spoken to in the background by GLib's
// D-Bus worker, and what has come is taken on the caller's thread when it
// polls. With no session bus there is simply nothing playing. Free of any
// library type.
#pragma once

// Starts following the players. False when there is no session bus to ask
// (then nothing is ever playing); the answers come later, to pollNowPlaying.
bool startNowPlaying();

// Takes what has come from the bus, never waiting. True when the track
// shown by nowPlaying() changed since the last poll.
bool pollNowPlaying();

// "ARTIST - TITLE" (or the one of them the player gives) as one line of
// plain, well-formed UTF-8, cut to NOW_PLAYING_CHARS characters; "" when
// nothing is playing.
constexpr unsigned NOW_PLAYING_CHARS = 120;
const char* nowPlaying();

void stopNowPlaying();
