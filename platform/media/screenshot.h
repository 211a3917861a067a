// The screenshot window key: the screen as it stands into the current directory.
#pragma once

// Writes kaleidoscope-YYYYMMDD-HHMMSS.png (an indexed PNG like --dump-frame);
// reports a failure on standard error and carries on.
void takeScreenshot();
