// The keys' list as lines of "owner<TAB>keys<TAB>summary<TAB>description",
// for the check of the documents that describe the keys.
#include <cstdio>

#include "platform/keys/key_help.h"

int main() {
    for (size_t i = 0; i < KEY_HELP_COUNT; ++i) {
        const KeyHelp& row = KEY_HELP[i];
        std::printf("%s\t%s\t%s\t%s\n", row.owner == KeyOwner::Program ? "program" : "window", row.keys, row.summary,
                    row.description);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
