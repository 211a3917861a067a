// Outside text in a message: the machine layer's helpers, for the command line too.
#pragma once
#include "platform/machine/quoted_text.h"
