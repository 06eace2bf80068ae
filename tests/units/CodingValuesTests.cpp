// The values derived from the alphabet and NEAR, the default thresholds, and the tables a
// scan is prepared with.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "klJLSBaseCodec.h"

using namespace jls_internal;

namespace {

// The using-declarations republish inherited names in a public section, so a test can run one
// preparation step by itself and preset or read its fields. A step run this way does not bring the
// steps before it, so the test keeps the order: NEAR, derived values, thresholds, tables.
class Codec : public TklJLSBaseCodec {
public:
    using TklJLSBaseCodec::build_context_tables;
    using TklJLSBaseCodec::build_quant_tables;
    using TklJLSBaseCodec::compute_default_thresholds;
    using TklJLSBaseCodec::derive_coding_values;
    using TklJLSBaseCodec::FImageInfo;
    using TklJLSBaseCodec::FT1;
    using TklJLSBaseCodec::FT2;
    using TklJLSBaseCodec::FT3;
    using TklJLSBaseCodec::reset_context_stats;

    // Ready for the table builders: derived values and thresholds in place.
    Codec(int32_t alpha, int32_t near, int32_t t1, int32_t t2, int32_t t3)
    {
        // NEAR goes in first because derive_coding_values takes the alphabet alone and finds NEAR
        // in the object. With the two calls swapped, alphabet 256 and NEAR 1 would not give the 86
        // quantised values expected below.
        SetNEAR(near);
        derive_coding_values(alpha);
        // Stored as given, neither defaulted nor checked, so a test that builds context tables
        // must pass thresholds that suit its alphabet and NEAR.
        FT1 = t1;
        FT2 = t2;
        FT3 = t3;
    }
    Codec() = default;

    std::string LastLog() const { return Log().Last(); }
};

// One row of inputs and expected results. The last four fields default to 0 so that lossless rows
// can leave them out; the test compares them just when near is not 0.
struct DerivedCase {
    int32_t alpha, near;
    bool powerOfTwo;
    // bpp is at least 2, even for the two-value alphabet, while qbpp may be 1. The limit is 2 *
    // (bpp + max(8, bpp)) - qbpp - 1: alphabet 256 with NEAR 1 gives 2 * 16 - 7 - 1 = 24.
    int32_t bpp, qbpp, limit, lutmax;
    bool bpp16;
    // For alphabet 256 and NEAR 1, quant is 2 * 1 + 1 = 3, qbeta is (255 + 2) / 3 + 1 = 86, beta
    // is 3 * 86 = 258 and half of qbeta, rounded up, is 43.
    int32_t quant = 0, qbeta = 0, beta = 0, ceilHalfQbeta = 0;  // near-lossless only
};

TEST(CodingValues, DerivedFromAlphabetAndNear)
{
    // The rows at 256 and 257 pin the switch to the wide form: one value more turns bpp16 on and
    // moves lutmax from 256 to 4501.
    const DerivedCase cases[] = {
        {256, 0, true, 8, 8, 23, 256, false},
        {256, 1, true, 8, 7, 24, 256, false, 3, 86, 258, 43},
        {256, 3, true, 8, 6, 25, 256, false, 7, 38, 266, 19},
        {65536, 0, true, 16, 16, 47, 4501, true},
        {65536, 2, true, 16, 14, 49, 4501, true, 5, 13108, 65540, 6554},
        {2, 0, true, 2, 1, 18, 256, false},
        {4, 0, true, 2, 2, 17, 256, false},
        {16, 1, true, 4, 3, 20, 256, false, 3, 6, 18, 3},
        {1000, 0, false, 10, 10, 29, 4501, true},
        {257, 0, false, 9, 9, 26, 4501, true},
        {4096, 0, true, 12, 12, 35, 4501, true},
    };
    for (const DerivedCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "alpha " << c.alpha << ", NEAR " << c.near);
        Codec codec;
        codec.SetNEAR(c.near);
        // MAXVAL is set by hand before the derivation, and the check further down shows that it
        // still reads alpha - 1 afterwards.
        codec.SetMAXVAL(c.alpha - 1);
        EXPECT_EQ(codec.derive_coding_values(c.alpha), c.powerOfTwo);
        const TImageInfo& info = codec.FImageInfo;
        EXPECT_EQ(codec.lossy, c.near != 0);
        EXPECT_EQ(info.alpha, c.alpha);
        // Rounds up, which matters for odd alphabets: 257 gives 129, not 128.
        EXPECT_EQ(info.ceil_half_alpha, (c.alpha + 1) / 2);
        // For a power of two, the negated alphabet is a mask of the bits above the sample: -256 is
        // FFFFFF00 in hex. Other alphabets store the negated number as well.
        EXPECT_EQ(info.highmask, -c.alpha);
        EXPECT_EQ(codec.bpp, c.bpp);
        EXPECT_EQ(info.qbpp, c.qbpp);
        EXPECT_EQ(info.limit, c.limit);
        EXPECT_EQ(codec.lutmax, c.lutmax);
        EXPECT_EQ(info.bpp16, c.bpp16);
        EXPECT_EQ(codec.MAXVAL(), c.alpha - 1);
        if (c.near != 0) {
            EXPECT_EQ(codec.quant, c.quant);
            EXPECT_EQ(info.qbeta, c.qbeta);
            EXPECT_EQ(info.beta, c.beta);
            EXPECT_EQ(info.ceil_half_qbeta, c.ceilHalfQbeta);
            // The codec and its FImageInfo each hold this value, so both copies are compared; a
            // change that updates one must update the other.
            EXPECT_EQ(codec.ceil_half_qbeta, c.ceilHalfQbeta);
            EXPECT_EQ(info.negNEAR, -c.near);
            EXPECT_EQ(info.alpha1eps, c.alpha - 1 + c.near);
        }
    }
}

struct ThresholdCase {
    int32_t alpha, near;
    int32_t t1, t2, t3;  // given
    int32_t e1, e2, e3;  // in use
};

// Zero or negative thresholds count as not given and are replaced. For alphabet 4096 the factor is
// (4095 + 128) / 256 = 16, so the defaults are 16 + 2 = 18, 4 * 16 + 3 = 67 and 17 * 16 + 4 = 276.
// Alphabet 65536 gives the same, as the factor stops growing at 4095.
TEST(CodingValues, DefaultThresholds)
{
    const ThresholdCase cases[] = {
        {256, 0, 0, 0, 0, 3, 7, 21},
        {256, 2, 0, 0, 0, 9, 17, 35},
        {4096, 0, 0, 0, 0, 18, 67, 276},
        {65536, 0, 0, 0, 0, 18, 67, 276},
        {1024, 0, 0, 0, 0, 6, 19, 72},
        {129, 0, 0, 0, 0, 3, 7, 21},
        {128, 0, 0, 0, 0, 2, 3, 10},
        {16, 0, 0, 0, 0, 2, 3, 4},
        // Small alphabets take the minimum of the sum with NEAR, as other codecs do.
        {16, 1, 0, 0, 0, 3, 5, 8},
        {32, 2, 0, 0, 0, 6, 10, 16},
        {64, 1, 0, 0, 0, 3, 6, 12},
        {4, 1, 0, 0, 0, 3, 3, 3},
        // Too large for the alphabet: T1 falls to NEAR + 1, the others to the one before.
        {256, 100, 0, 0, 0, 101, 101, 101},
        {4, 0, 0, 0, 0, 2, 3, 3},
        // Given thresholds stay, and are neither clamped nor compared.
        {256, 0, 5, 0, 0, 5, 7, 21},
        {256, 0, 300, 0, 0, 300, 300, 300},
        {256, 0, 0, 30, 0, 3, 30, 30},
        {256, 0, 0, 0, 10, 3, 7, 10},
        {256, 0, 9, 4, 2, 9, 4, 2},
        {256, 0, -5, 0, 0, 3, 7, 21},
    };
    for (const ThresholdCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "alpha " << c.alpha << ", NEAR " << c.near << ", given " << c.t1 << " "
                                        << c.t2 << " " << c.t3);
        Codec codec;
        int32_t t1 = c.t1, t2 = c.t2, t3 = c.t3;
        // The thresholds are passed by reference: they go in as given and come out as used. The
        // codec must keep the same numbers in its own fields, hence the second set of checks.
        codec.compute_default_thresholds(c.alpha, c.near, t1, t2, t3);
        EXPECT_EQ(t1, c.e1);
        EXPECT_EQ(t2, c.e2);
        EXPECT_EQ(t3, c.e3);
        EXPECT_EQ(codec.T1(), c.e1);
        EXPECT_EQ(codec.T2(), c.e2);
        EXPECT_EQ(codec.T3(), c.e3);
    }
}

// Region index of a difference as the vLUT rows hold it: 0, then 2q for positive region q and
// 2|q| - 1 for negative region q.
struct RegionCase {
    int32_t d, q;
};

// The rows are indexed by d + lutmax, so that negative differences land inside the array. For
// alphabet 256, d = -21 is entry 235 and holds 567, 63 and 7 in the three rows. The weights 81, 9
// and 1 let the three gradients' entries be added into one base-9 code.
void ExpectRegions(const Codec& codec, const std::vector<RegionCase>& cases)
{
    const TImageInfo& info = codec.FImageInfo;
    for (const RegionCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "d = " << c.d);
        EXPECT_EQ(info.vLUT[0][c.d + codec.lutmax], 81 * c.q);
        EXPECT_EQ(info.vLUT[1][c.d + codec.lutmax], 9 * c.q);
        EXPECT_EQ(info.vLUT[2][c.d + codec.lutmax], c.q);
    }
}

// Each threshold belongs to the region further out: 2 is still in region 1 (index 2), and 3 starts
// region 2 (index 4). The cases sit on both sides of each threshold, for both signs.
TEST(ContextTables, LosslessRegions)
{
    Codec codec(256, 0, 3, 7, 21);
    ASSERT_EQ(codec.build_context_tables(), 0);
    ExpectRegions(codec, {{-255, 7}, {-21, 7}, {-20, 5}, {-7, 5}, {-6, 3}, {-3, 3}, {-2, 1}, {-1, 1}, {0, 0},
                          {1, 2}, {2, 2}, {3, 4}, {6, 4}, {7, 6}, {20, 6}, {21, 8}, {255, 8}});
}

TEST(ContextTables, NearLosslessRegions)
{
    // Differences within NEAR count as no difference.
    Codec codec(256, 2, 9, 17, 35);
    ASSERT_EQ(codec.build_context_tables(), 0);
    ExpectRegions(codec, {{-35, 7}, {-34, 5}, {-17, 5}, {-16, 3}, {-9, 3}, {-8, 1}, {-3, 1}, {-2, 0}, {0, 0},
                          {2, 0}, {3, 2}, {8, 2}, {9, 4}, {16, 4}, {17, 6}, {34, 6}, {35, 8}});

    // An error bound that covers the whole alphabet leaves one region.
    Codec flat(4, 3, 1, 1, 1);
    // The largest difference in an alphabet of 4 is 3, which NEAR 3 already covers, so index 0 is
    // expected throughout, even though the thresholds are 1.
    ASSERT_EQ(flat.build_context_tables(), 0);
    ExpectRegions(flat, {{-3, 0}, {-1, 0}, {0, 0}, {1, 0}, {3, 0}});
}

TEST(ContextTables, WideAlphabetsHaveRegionsForEveryDifference)
{
    // T3 beyond 4500, where the rows of the narrow alphabets end.
    Codec codec(65536, 0, 18, 67, 5000);
    ASSERT_EQ(codec.build_context_tables(), 0);
    const RegionCase cases[] = {{-65535, 7}, {-5000, 7}, {-4999, 5}, {-67, 5}, {-66, 3}, {-18, 3}, {-17, 1},
                                {0, 0},      {17, 2},    {18, 4},    {66, 4},  {67, 6},  {4999, 6}, {5000, 8},
                                {65535, 8}};
    for (const RegionCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "d = " << c.d);
        // The table is read with the negated difference and yields the region of the difference
        // itself: d = 5000 reads entry -5000 and expects 8. The pointer therefore stands inside
        // its array, with valid entries on both sides.
        EXPECT_EQ(codec.FImageInfo.region_of_negated[-c.d], c.q);
    }
}

// The reach is alpha - 1, capped at 4500 for the wide alphabet. Entries just outside it must keep
// their old content, which shows how far the builder writes.
TEST(ContextTables, FillOnlyTheDifferencesTheAlphabetCanProduce)
{
    struct {
        int32_t alpha, t1, t2, t3, reach;
    } const cases[] = {
        {16, 2, 3, 4, 15},
        {256, 3, 7, 21, 255},
        {65536, 18, 67, 276, 4500},  // the rows' last entry, 9001
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "alpha " << c.alpha);
        Codec codec(c.alpha, 0, c.t1, c.t2, c.t3);
        // No region index is negative, so a -1 that survives the build marks an entry that was not
        // written.
        for (auto& row : codec.FImageInfo.vLUT)
            std::fill(std::begin(row), std::end(row), -1);
        ASSERT_EQ(codec.build_context_tables(), 0);
        for (int32_t r = 0; r < 3; ++r) {
            const int32_t* row = codec.FImageInfo.vLUT[r];
            EXPECT_EQ(row[codec.lutmax - c.reach], (r == 0 ? 81 : r == 1 ? 9 : 1) * 7);
            EXPECT_EQ(row[codec.lutmax + c.reach], (r == 0 ? 81 : r == 1 ? 9 : 1) * 8);
            EXPECT_EQ(row[codec.lutmax - c.reach - 1], -1);
            // In the wide case the reach ends on the row's last entry, 4501 + 4500 = 9001, so
            // there is no neighbour above it to read. The lower neighbour, entry 0, still exists.
            if (codec.lutmax + c.reach + 1 < LUT_ROW) {
                EXPECT_EQ(row[codec.lutmax + c.reach + 1], -1);
            }
        }
    }
}

TEST(ContextTables, RefuseT3BeyondTheAlphabet)
{
    struct {
        int32_t alpha, t3;
        const char* message;  // nullptr: accepted
    } const cases[] = {
        {256, 256, "ERROR : Sorry, current implementation does not support threshold T3 > 255, got 256"},
        {256, 255, nullptr},
        {1024, 1024, "ERROR : Sorry, current implementation does not support threshold T3 > 1023, got 1024"},
        {65536, 65536, "ERROR : Sorry, current implementation does not support threshold T3 > 65535, got 65536"},
        {65536, 65535, nullptr},  // beyond the narrow rows' 4500: the wide table holds it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "alpha " << c.alpha << ", T3 " << c.t3);
        Codec codec(c.alpha, 0, 3, 7, c.t3);
        // Marks one entry of each table before the build. A refusal must come before the first
        // write, so both marks have to survive it.
        codec.FImageInfo.vLUT[2][codec.lutmax + 1] = -1;
        codec.FImageInfo.classmap[1] = 99;
        const int32_t result = codec.build_context_tables();
        if (c.message) {
            EXPECT_EQ(result, 10);
            EXPECT_EQ(codec.LastLog(), c.message);
            EXPECT_EQ(codec.FImageInfo.vLUT[2][codec.lutmax + 1], -1);
            EXPECT_EQ(codec.FImageInfo.classmap[1], 99);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(codec.Log().Count(), 0);
        }
    }
}

// The signed region (-4..4) of a region index, and back.
int32_t SignedRegion(int32_t q) { return q == 0 ? 0 : (q & 1) ? -(q + 1) / 2 : q / 2; }
// The inverse of SignedRegion: region -4 is index 7 and region 4 is index 8, while index 7 leads
// back to -(7 + 1) / 2 = -4. The mirror check below needs both directions.
int32_t RegionIndex(int32_t region) { return region == 0 ? 0 : region > 0 ? 2 * region : -2 * region - 1; }

TEST(ContextTables, ClassmapPairsEachCodeWithItsMirror)
{
    Codec codec(256, 0, 3, 7, 21);
    ASSERT_EQ(codec.build_context_tables(), 0);
    const int32_t* classmap = codec.FImageInfo.classmap;
    // Code 0 has no gradient outside region 0 and is its own mirror, so it has no sign to carry
    // and gets no context number.
    EXPECT_EQ(classmap[0], 0);
    EXPECT_EQ(classmap[1], -1);  // third gradient in region -1
    EXPECT_EQ(classmap[2], 1);   // its mirror, region +1

    std::map<int32_t, int> uses;
    for (int32_t j = 1; j < CLASSMAP_SIZE; ++j) {
        SCOPED_TRACE(testing::Message() << "code " << j);
        // Splits the code into its base-9 digits. Code 100 is 1, 2, 1, which stands for regions
        // -1, +1, -1; its mirror has digits 2, 1, 2, which is code 173.
        const int32_t r1 = SignedRegion(j / 81), r2 = SignedRegion(j / 9 % 9), r3 = SignedRegion(j % 9);
        const int32_t mirror = 81 * RegionIndex(-r1) + 9 * RegionIndex(-r2) + RegionIndex(-r3);
        // The first gradient outside region 0 decides the sign. Code 100 starts with -1, so its
        // class is negative, and that of its mirror 173 is positive.
        const int32_t first = r1 != 0 ? r1 : r2 != 0 ? r2 : r3;
        ASSERT_NE(classmap[j], 0);
        EXPECT_EQ(classmap[mirror], -classmap[j]);
        EXPECT_EQ(codec.FImageInfo.code_state[j].mirror, mirror);
        if (classmap[j] > 0) {
            EXPECT_EQ(codec.FImageInfo.positive_code[classmap[j]], j);
        }
        EXPECT_EQ(classmap[j] > 0, first > 0);
        ++uses[std::abs(classmap[j])];
    }
    // The 728 codes other than 0 fall into mirrored pairs, which leaves 364 contexts. With 1 as
    // the lowest key and 364 as the highest, the numbering has no gaps.
    EXPECT_EQ(uses.size(), 364u);
    EXPECT_EQ(uses.begin()->first, 1);
    EXPECT_EQ(uses.rbegin()->first, 364);
    for (const auto& [context, count] : uses)
        EXPECT_EQ(count, 2) << "context " << context;

    // Built again, for other thresholds and NEAR, the context numbers stay.
    const std::vector<int32_t> before(classmap, classmap + CLASSMAP_SIZE);
    // The same object under another name, so classmap still points into the tables being rebuilt.
    // The earlier numbers had to be copied out first, because the rebuild works on that same
    // array.
    Codec& again = codec;
    again.SetNEAR(1);
    again.derive_coding_values(16);
    again.FT1 = 3, again.FT2 = 5, again.FT3 = 8;
    ASSERT_EQ(again.build_context_tables(), 0);
    EXPECT_EQ(std::vector<int32_t>(classmap, classmap + CLASSMAP_SIZE), before);
}

TEST(QuantTables, QuantiseWithinNearAndDequantise)
{
    Codec codec(256, 1, 0, 0, 0);
    ASSERT_EQ(codec.build_quant_tables(256, 1), 0);
    const int32_t* qdiv = codec.FImageInfo.qdiv;
    const int32_t* qmul = codec.FImageInfo.qmul;
    // The pointer stands on the entry for 0, which is alpha - 1 = 255 places into the array, so
    // indexes from -255 to 255 are valid.
    EXPECT_EQ(qdiv, codec.FImageInfo.qdiv0 + 255);
    EXPECT_EQ(qmul, codec.FImageInfo.qmul0 + 255);
    const struct {
        // Division by 3 rounds to the nearest multiple: 4 becomes (4 + 1) / 3 = 1 and 5 becomes (5
        // + 1) / 3 = 2. Negative errors give the same result with the sign turned.
        int32_t e, q;
    } divisions[] = {{0, 0}, {-1, 0}, {1, 0}, {2, 1}, {-2, -1}, {4, 1}, {5, 2}, {-5, -2}, {255, 85}, {-255, -85}};
    for (const auto& d : divisions)
        EXPECT_EQ(qdiv[d.e], d.q) << "qdiv[" << d.e << "]";
    EXPECT_EQ(qmul[-85], -255);
    EXPECT_EQ(qmul[85], 255);
    EXPECT_EQ(qmul[255], 765);

    // Every error comes back within NEAR, for several NEAR values and alphabets; rebuilding
    // replaces the tables of the scan before.
    const struct {
        int32_t alpha, near;
    } builds[] = {{256, 1}, {256, 2}, {16, 3}, {4096, 7}, {256, 255}};
    for (const auto& b : builds) {
        SCOPED_TRACE(testing::Message() << "alpha " << b.alpha << ", NEAR " << b.near);
        codec.SetNEAR(b.near);
        codec.derive_coding_values(b.alpha);
        ASSERT_EQ(codec.build_quant_tables(b.alpha, b.near), 0);
        const int32_t* div = codec.FImageInfo.qdiv;
        const int32_t* mul = codec.FImageInfo.qmul;
        // Covers each difference that two samples of the alphabet can have. With NEAR 2, e = 7 is
        // quantised to 1 and comes back as 5, which is 2 away and just allowed.
        for (int32_t e = -(b.alpha - 1); e <= b.alpha - 1; ++e) {
            ASSERT_LE(std::abs(e - div[e] * (2 * b.near + 1)), b.near) << "e = " << e;
            ASSERT_EQ(mul[e], e * (2 * b.near + 1)) << "q = " << e;
        }
    }
}

TEST(QuantTables, ReportAnEmptyAlphabet)
{
    Codec codec;
    // An alphabet without values is refused by the return code 10 and a log line, not by an
    // exception. The two spaces in the message are part of the compared text.
    EXPECT_EQ(codec.build_quant_tables(0, 1), 10);
    EXPECT_EQ(codec.LastLog(), "ERROR : qdiv  table");
}

// A starts at (range + 32) / 64 but never below 2: range 256 gives 4, while 86, the quantised
// range of alphabet 256 with NEAR 1, gives 1 and is raised to 2.
TEST(ContextStats, ResetToTheStartValues)
{
    const struct {
        int32_t range, a;
    } cases[] = {{256, 4}, {86, 2}, {65536, 1024}, {16, 2}, {4096, 64}, {6, 2}, {4, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "range " << c.range);
        Codec codec;
        TImageInfo& info = codec.FImageInfo;
        // 7 is not an expected start value in any row, so a counter that the reset leaves out
        // shows up.
        std::fill(std::begin(info.N), std::end(info.N), 7);
        std::fill(std::begin(info.A), std::end(info.A), 7);
        std::fill(std::begin(info.B), std::end(info.B), 7);
        std::fill(std::begin(info.C), std::end(info.C), 7);
        codec.reset_context_stats(c.range);
        for (int32_t q = 0; q < CONTEXTS; ++q) {
            ASSERT_EQ(info.N[q], 1) << q;
            ASSERT_EQ(info.A[q], c.a) << q;
            ASSERT_EQ(info.B[q], 0) << q;
            ASSERT_EQ(info.C[q], 0) << q;
        }
    }
}

}  // namespace
