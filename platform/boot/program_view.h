// The program's state for the window's display (see program_view.cpp).
#pragma once
#include "platform/osd/osd.h"

ProgramView readProgramView();
