// The figure tables as this machine's build computes them, as 9 x 256
// little-endian 16-bit values on standard output, for the web edition's
// comparison.
#include <cstdio>

#include "tables/tables.h"

int main() {
    buildTables();
    return std::fwrite(&figureTables, sizeof figureTables, 1, stdout) == 1 ? 0 : 1;
}
