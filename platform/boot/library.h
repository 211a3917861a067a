// Several inputs on one headless command line, one video each.
#pragma once

// With several inputs (or a --record name holding {name}), renders each
// input in a child process as a single run would, keeps a video that is
// already there unless --overwrite, prints one line per input and exits:
// 0 when every video is there, 1 when one failed, 128 + N after signal N.
// Returns only in a child, whose options then name its one input and video.
void renderEachInput();
