// Table builder: every reference value, the edge cases that pin the rounding, ranges and shapes.
#include <gtest/gtest.h>

#include "tables/stored_tables.h"
#include "tables/tables.h"
#include "tables/wrap16.h"

namespace {

class TablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetTables();
        buildTables();
    }
};

// One row holds the nine table entries for a single k, in the column order that column() and
// COLUMN_NAMES share.
struct ReferenceRow {
    int k;
    // armCos[0..2], armSin[0..2], angleCurve, sigmoidCurve, rootCurve
    int16_t values[9];
};

// The rows gather where something changes: 102 is the zero of rootCurve, 127 to 129 is where
// armCos[1] turns negative, 204 is where rootCurve is back at 127, and 254 and 255 are the end of
// the tables.
const ReferenceRow REFERENCE[] = {
    {0, {300, 150, 150, 0, 259, 259, 0, 0, 127}},         {1, {299, 148, 151, 1, 260, 259, 1, 1, 126}},
    {2, {299, 147, 152, 2, 261, 258, 2, 2, 125}},         {3, {299, 146, 153, 3, 261, 257, 2, 2, 124}},
    {32, {297, 114, 182, 39, 277, 237, 24, 24, 96}},      {64, {289, 77, 212, 77, 289, 211, 54, 54, 60}},
    {102, {274, 31, 242, 122, 298, 176, 93, 93, 0}},      {127, {260, 0, 259, 149, 299, 150, 121, 121, 42}},
    {128, {259, 0, 260, 150, 299, 149, 122, 122, 44}},    {129, {258, -1, 260, 151, 299, 148, 124, 124, 45}},
    {192, {211, -78, 290, 212, 289, 76, 191, 191, 116}},  {204, {200, -92, 293, 222, 285, 62, 203, 203, 127}},
    {236, {169, -129, 299, 247, 270, 23, 230, 230, 154}}, {254, {151, -148, 299, 259, 260, 1, 243, 243, 168}},
    {255, {150, -149, 299, 259, 259, 0, 243, 243, 169}},
};

const char* const COLUMN_NAMES[9] = {"armCos[0]", "armCos[1]",  "armCos[2]",    "armSin[0]", "armSin[1]",
                                     "armSin[2]", "angleCurve", "sigmoidCurve", "rootCurve"};

// Maps a column number to its table: 0 to 2 are the cosine arms, 3 to 5 the sine arms, then the
// three curves. Column 4 is armSin[1]. Any change of order must be made in COLUMN_NAMES and both
// sets of stored values too.
int16_t column(int c, int k) {
    if (c < 3) return armCos[c][k];
    if (c < 6) return armSin[c - 3][k];
    if (c == 6) return angleCurve[k];
    if (c == 7) return sigmoidCurve[k];
    return rootCurve[k];
}

// The 16-bit wrap shared by the drawing, the map loader and the tables.
TEST(Wrap16, KeepsTheLowSixteenBitsAsASignedValue) {
    const struct {
        long long value;
        int16_t wrapped;
    } cases[] = {
        {0, 0},
        {1, 1},
        {32767, 32767},
        {32768, -32768},
        {65535, -1},
        {65536, 0},
        {65536 + 300, 300},
        {-1, -1},
        {-32768, -32768},
        {-32769, 32767},
        {-65536, 0},
        {320 + 32767, -32449},
        {0x7FFFFFFFLL, -1},
        {-0x80000000LL, 0},
        {0x123456789ALL, 0x789A},
        {-0x123456789ALL, -0x789A},
    };
    // The expected value is the low 16 bits read as signed: 320 + 32767 is 33087, and less 65536
    // that is -32449. 0x7FFFFFFF ends in 0xFFFF and gives -1.
    for (const auto& c : cases) EXPECT_EQ(wrap16(c.value), c.wrapped) << c.value;
}

// A plain TEST, because the TablesTest fixture would have built the tables already.
TEST(TablesStart, AllZeroBeforeBuild) {
    resetTables();
    for (int c = 0; c < 9; ++c) {
        for (int k = 0; k < TABLE_SIZE; ++k) ASSERT_EQ(column(c, k), 0) << COLUMN_NAMES[c] << "[" << k << "]";
    }
}

TEST_F(TablesTest, EveryReferenceValue) {
    for (const ReferenceRow& row : REFERENCE) {
        for (int c = 0; c < 9; ++c) {
            EXPECT_EQ(column(c, row.k), row.values[c]) << COLUMN_NAMES[c] << "[" << row.k << "]";
        }
    }
}

// All 9 x 256 entries against the stored copy (tests/tables/stored_tables.h).
// The copy changes only on purpose, with the reason in the commit.
TEST_F(TablesTest, EveryEntryEqualsTheStoredCopy) {
    int differing = 0;
    for (int k = 0; k < TABLE_SIZE; ++k) {
        for (int c = 0; c < 9; ++c) {
            if (column(c, k) != STORED_FIGURE_TABLES[k][c]) {
                // ADD_FAILURE does not end the test, so one run lists each entry that differs.
                ++differing;
                ADD_FAILURE() << COLUMN_NAMES[c] << "[" << k << "] is " << column(c, k) << ", stored "
                              << STORED_FIGURE_TABLES[k][c];
            }
        }
    }
    EXPECT_EQ(differing, 0);
}

// The stored copy agrees with the reference rows worked out by hand.
TEST(StoredTables, AgreeWithTheReferenceRows) {
    // Builds nothing, so a failure here points at the stored copy or the reference rows and not at
    // the table builder.
    for (const ReferenceRow& row : REFERENCE) {
        for (int c = 0; c < 9; ++c) EXPECT_EQ(STORED_FIGURE_TABLES[row.k][c], row.values[c]) << row.k << " " << c;
    }
}

TEST_F(TablesTest, PhaseOffsetIsTheQuotientRoundedToFloat) {
    // The literal is a float's exact value and widening to double loses nothing, so the comparison
    // can be exact. Neighbouring floats here are about 0.00000012 apart.
    EXPECT_EQ(static_cast<double>(phaseOffsetValue()), 1.04719746112823486328125);
}

TEST_F(TablesTest, EdgeCases) {
    EXPECT_EQ(armCos[0][0], 300);
    EXPECT_EQ(armSin[0][0], 0);
    // phaseOffset is a float and theta is not: the angle is just below zero.
    EXPECT_EQ(armCos[2][255], 299);
    EXPECT_EQ(armSin[2][255], 0); // -0.0000119 truncates toward zero
    // Truncation toward zero takes both sides of the crossing to 0, so the first negative entry is
    // at 129, one step later than the sign change.
    EXPECT_EQ(armCos[1][127], 0); // +0.62
    EXPECT_EQ(armCos[1][128], 0); // -0.62
    EXPECT_EQ(armCos[1][255], -149);
    // ANGLE_SPAN below 2 pi keeps these just above one half.
    EXPECT_EQ(armCos[1][0], 150);
    EXPECT_EQ(armCos[2][0], 150);
    EXPECT_EQ(armCos[0][255], 150);
    // The curve touches zero at 102 and stands at 127 at equal distances of 102 on both sides, k =
    // 0 and k = 204.
    EXPECT_EQ(rootCurve[102], 0);
    EXPECT_EQ(rootCurve[0], 127);
    EXPECT_EQ(rootCurve[204], 127);
    EXPECT_EQ(angleCurve[2], 2);
    // The same value as at k = 2: the curve is cut to whole numbers, so neighbouring entries may
    // repeat.
    EXPECT_EQ(angleCurve[3], 2);
}

TEST_F(TablesTest, AngleCurveEqualsSigmoidCurveButTheTablesAreDistinct) {
    for (int k = 0; k < TABLE_SIZE; ++k) ASSERT_EQ(angleCurve[k], sigmoidCurve[k]) << k;
    // The casts compare addresses, not contents. Equal values must still live in separate arrays,
    // or a change to one table would alter the other.
    EXPECT_NE(static_cast<const int16_t*>(sigmoidCurve), static_cast<const int16_t*>(rootCurve));
    EXPECT_NE(static_cast<const int16_t*>(sigmoidCurve), static_cast<const int16_t*>(angleCurve));
}

TEST_F(TablesTest, RangesAndShapes) {
    // Starts at 1 because each entry is compared with the one before it. Equality is allowed,
    // since truncation repeats values: armCos[0] is 299 for k = 1, 2 and 3. armSin[1] is left out
    // because it rises and then falls.
    for (int k = 1; k < TABLE_SIZE; ++k) {
        SCOPED_TRACE(k);
        EXPECT_LE(armCos[0][k], armCos[0][k - 1]);
        EXPECT_LE(armCos[1][k], armCos[1][k - 1]);
        EXPECT_GE(armCos[2][k], armCos[2][k - 1]);
        EXPECT_GE(armSin[0][k], armSin[0][k - 1]);
        EXPECT_LE(armSin[2][k], armSin[2][k - 1]);
        EXPECT_GE(angleCurve[k], angleCurve[k - 1]);
        // rootCurve turns at 102, so it is checked as falling up to there and rising after.
        if (k <= 102) {
            EXPECT_LE(rootCurve[k], rootCurve[k - 1]);
        }
        if (k > 102) {
            EXPECT_GE(rootCurve[k], rootCurve[k - 1]);
        }
    }
    for (int k = 0; k < TABLE_SIZE; ++k) {
        SCOPED_TRACE(k);
        // Comparing two conditions checks both directions: entries from 129 on are negative and no
        // earlier one is. The other comparisons of this form below work the same way.
        EXPECT_EQ(armCos[1][k] < 0, k >= 129);
        for (int arm = 0; arm < ARM_COUNT; ++arm) {
            // Arm 1 is the one that swings through zero, down to -149; the other two stay at 150
            // or more.
            if (arm != 1) {
                EXPECT_GE(armCos[arm][k], 150);
            }
            EXPECT_GE(armSin[arm][k], 0);
        }
        EXPECT_LT(armCos[2][k], 300);
        EXPECT_EQ(armCos[2][k] == 299, k >= 236);
        // The top of armSin[1] is a plateau of 40 entries, k = 108 to 147, centred between the two
        // ends, where the table is 259.
        EXPECT_EQ(armSin[1][k] == 299, k >= 108 && k <= 147);
        EXPECT_GE(armSin[1][k], 259);
        EXPECT_LE(angleCurve[k], 243);
        EXPECT_EQ(angleCurve[k] == 243, k >= 254);
        EXPECT_GE(rootCurve[k], 0);
        EXPECT_LE(rootCurve[k], 169);
        // Exactly one zero: a second one would mean that the curve had been flattened around its
        // turning point.
        EXPECT_EQ(rootCurve[k] == 0, k == 102);
    }
}

} // namespace
