// Single samples through the regular-mode and run-interruption coders: the exact bits written,
// and the decoder reading them back to the same sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "klJLSLossless.h"
#include "klJLSLossy.h"

using namespace jls_internal;

namespace {

// A coder pair on fresh statistics: 8-bit samples unless a test says otherwise.
struct SampleCoding {
    TImageInfo info{};
    TklJLSBitIO bitio;
    TklJLSMelcode melcode{&bitio, &info};
    TklJLSLossless lossless{&bitio, &melcode, &info};
    TklJLSLossy lossy{&bitio, &melcode, &info};
    TMemoryStream out;
    std::vector<int32_t> qdiv, qmul;

    explicit SampleCoding(int32_t near = 0)
    {
        info.alpha = 256;
        info.ceil_half_alpha = 128;
        info.RESET = 64;
        info.components = 1;
        info.NEAR = near;
        if (near == 0) {
            info.qbpp = 8;
            info.limit = 23;
        } else {
            const int32_t quant = 2 * near + 1;
            info.qbeta = (256 + 2 * near + quant - 1) / quant;
            info.ceil_half_qbeta = (info.qbeta + 1) / 2;
            info.beta = quant * info.qbeta;
            info.negNEAR = -near;
            info.alpha1eps = 255 + near;
            info.qbpp = 7;
            info.limit = 24;
            qdiv.resize(511);
            qmul.resize(511);
            info.qdiv = qdiv.data() + 255;
            info.qmul = qmul.data() + 255;
            for (int32_t e = -255; e <= 255; ++e) {
                info.qdiv[e] = e >= 0 ? (near + e) / quant : -((near - e) / quant);
                info.qmul[e] = e * quant;
            }
        }
        number_contexts(info);
        for (int32_t Q = 0; Q < CONTEXTS; ++Q) {
            info.N[Q] = 1;
            info.A[Q] = 4;
        }
        bitio.FOutputStream = &out;
        bitio.bitoinit();
    }
    // The bits written so far, padded to whole bytes.
    std::vector<uint8_t> Written()
    {
        bitio.bitoflush();
        return out.Bytes();
    }
    // A reader over `bytes` with the statistics reset to what the encoder started from.
    void StartReading(const std::vector<uint8_t>& bytes, const TImageInfo& start)
    {
        info = start;
        in = TMemoryStream(bytes);
        bitio.FInputStream = &in;
        bitio.bufiinit();
        bitio.createzeroLUT();
        bitio.bitiinit();
    }
    TMemoryStream in;
};

struct RegularCase {
    const char* name;
    int32_t near, Ix, Px, A, B, C;
    std::vector<uint8_t> bytes;  // what the encoder writes, padded
    int32_t decoded;             // what the decoder returns
};

class RegularMode : public testing::TestWithParam<RegularCase> {};

void PrintTo(const RegularCase& c, std::ostream* os) { *os << c.name; }

TEST_P(RegularMode, WritesTheCodeAndReadsItBack)
{
    const RegularCase& c = GetParam();
    SampleCoding coding(c.near);
    const int32_t Q = 5;
    coding.info.A[Q] = c.A;
    coding.info.B[Q] = c.B;
    coding.info.C[Q] = c.C;
    const TImageInfo start = coding.info;
    Pixel sample = static_cast<Pixel>(c.Ix);
    if (c.near == 0)
        coding.lossless.lossless_regular_mode_e(Q, 1, c.Px, &sample);
    else
        coding.lossy.lossy_regular_mode_e(Q, 1, c.Px, &sample);
    const std::vector<uint8_t> written = coding.Written();
    EXPECT_EQ(written, c.bytes);
    EXPECT_EQ(sample, c.near == 0 ? c.Ix : c.decoded) << "the encoder's reconstruction";
    coding.StartReading(written, start);
    const int32_t decoded = c.near == 0 ? coding.lossless.lossless_regular_mode_d(Q, 1, c.Px)
                                        : coding.lossy.lossy_regular_mode_d(Q, 1, c.Px);
    EXPECT_EQ(decoded, c.decoded);
}

const RegularCase kRegularCases[] = {
    // k = 2: MErrval 200 has a unary part of 50, beyond limit 23: 23 zeros, a 1, then 199 in 8 bits.
    {"EscapeAboveTheLimit", 0, 150, 50, 4, 0, 0, {0x00, 0x00, 0x01, 0xC7}, 150},
    // k = 2: MErrval 91 (Errval -46) is 22 zeros, a 1 and the bits 11.
    {"UnaryJustBelowTheLimit", 0, 4, 50, 4, 0, 0, {0x00, 0x00, 0x03, 0x80}, 4},
    // k = 0 with 2B <= -N: the special mapping writes Errval 0 as 01 and -1 as 1.
    {"SpecialMappingOfZero", 0, 50, 50, 1, -1, 0, {0x40}, 50},
    {"SpecialMappingOfMinusOne", 0, 49, 50, 1, -1, 0, {0x80}, 49},
    // A reconstruction past the alphabet wraps: prediction 250 and Errval 10 come back as 4.
    // (k 6: MErrval 20 is a 1 and 010100.)
    {"ReconstructionWraps", 0, 4, 250, 64, 0, 0, {0xA8}, 4},
    // Bias correction moves the prediction before the error is taken.
    {"BiasCorrectedPrediction", 0, 55, 50, 1, 0, 5, {0x80}, 55},
    // NEAR 1, corrected prediction 100: 104 -> q 1, reconstruction 103, MErrval 2 (k 2: 1 10).
    {"NearQuantisedUp", 1, 104, 100, 4, 0, 0, {0xC0}, 103},
    {"NearQuantisedDown", 1, 98, 100, 4, 0, 0, {0xA0}, 97},
    {"NearWithinNearIsThePrediction", 1, 101, 100, 4, 0, 0, {0x80}, 100},
    // Prediction 250 and Ix 1: q -83 reduces to 3 (MErrval 6); the decoder wraps 259 to 1.
    {"NearModularReductionAndWrap", 1, 1, 250, 4, 0, 0, {0x60}, 1},
};

INSTANTIATE_TEST_SUITE_P(Samples, RegularMode, testing::ValuesIn(kRegularCases),
                         [](const testing::TestParamInfo<RegularCase>& test) { return std::string(test.param.name); });

// Run interruption: RItype 1 (Ra = Rb) codes in context 366, RItype 0 in 365; an interruption
// sample equal to Rb with RItype 0 is EMErrval 0, a 1 and k zeros, and counts no negative error.
TEST(RunInterruption, TypesContextsAndTheZeroError)
{
    struct Case {
        Pixel Ra, Rb, Ix;
        int32_t RItype;
        std::vector<uint8_t> bytes;
        int32_t negatives;  // Nn of the context afterwards
    };
    const Case cases[] = {
        {20, 30, 30, 0, {0x80}, 0},  // k 2 (A 4, N 1): 1 00
        {20, 30, 28, 0, {0xE0}, 1},  // Errval -2: EMErrval 3 -> 1 11, Nn + 1
        {30, 20, 22, 0, {0xE0}, 1},  // Rb < Ra negates: Errval -2 again
        {30, 30, 33, 1, {0x50}, 0},  // RItype 1: Errval 3 -> EMErrval 5, k 2 -> 0 1 01
        // Errval 44: EMErrval 88 has 22 in its unary part, which escapes under the limit less
        // limit_reduce (22, not 23): 22 zeros, then 1 and 87 in 8 bits.
        {20, 30, 74, 0, {0x00, 0x00, 0x02, 0xAE}, 0},
    };
    for (const Case& c : cases) {
        SampleCoding coding;
        coding.info.limit_reduce = 1;
        const TImageInfo start = coding.info;
        coding.lossless.lossless_end_of_run_e(c.Ra, c.Rb, c.Ix, c.RItype);
        const int32_t Q = RUN_CONTEXT_0 + c.RItype;
        EXPECT_EQ(coding.info.B[Q], c.negatives);
        EXPECT_EQ(coding.info.N[Q], 2);
        const std::vector<uint8_t> written = coding.Written();
        EXPECT_EQ(written, c.bytes) << "Ix " << c.Ix << " RItype " << c.RItype;
        coding.StartReading(written, start);
        EXPECT_EQ(coding.lossless.lossless_end_of_run_d(c.Ra, c.Rb, c.RItype), c.Ix);
        EXPECT_EQ(coding.info.B[Q], c.negatives);
    }
}

// Golomb codes of every length the coders write, back to back, so that codes meet the
// reader with every number of bits left in its register, some ending exactly on its last
// bit, and runs of 1 bits make stuffed 0xFF bytes.
TEST(GolombCodes, ReadBackWhateverTheRegisterHolds)
{
    struct Code {
        int32_t v, k, L, qbpp;
    };
    std::vector<Code> codes;
    const int32_t limits[][2] = {{23, 8}, {35, 12}, {47, 16}, {62, 1}};  // unary limit, qbpp
    for (const auto& [L, qbpp] : limits) {
        for (const int32_t k : {0, 1, 5, 15, 16}) {
            const int32_t ones = (1 << k) - 1;
            // Short codes, the longest unary part under the limit, and escapes.
            for (const int64_t v : {int64_t{0}, int64_t{ones}, (int64_t{L - 1} << k) + ones, int64_t{L} << k,
                                    (int64_t{L} << k) + 1, int64_t{1} << qbpp})
                // An escape carries v - 1 in qbpp bits.
                if (v <= (int64_t{1} << qbpp) && (v >> k < L || v >= 1))
                    codes.push_back({static_cast<int32_t>(v), k, L, qbpp});
        }
    }
    // First more than a buffer's worth of bytes without an 0xFF ("10" codes), so that where a
    // reader last found one lies past the first buffer; then every code after every other, so
    // that each starts at many positions in the register.
    std::vector<Code> sequence(static_cast<size_t>(4 * BIT_BUFFER_SIZE + 100), Code{0, 1, 23, 8});
    for (const Code& a : codes)
        for (const Code& b : codes) {
            sequence.push_back(a);
            sequence.push_back(b);
        }
    SampleCoding coding;
    {
        TBitWriter writer(coding.bitio);
        for (const Code& c : sequence)
            golomb_write(writer, c.v, c.k, c.L, c.qbpp);
    }
    const std::vector<uint8_t> written = coding.Written();
    ASSERT_NE(std::find(written.begin(), written.end(), 0xFF), written.end()) << "no stuffed byte was tested";
    // Through one reader, and through readers that each take a few codes and then hand what
    // they read ahead back (as each line's reader does), wherever in its refills that falls;
    // with and without the top-up that the line loops give the register before each code; and
    // by position, the reader taking over every few codes (as for a run) and for the codes
    // longer than a position's load holds.
    enum Mode { Plain, TopUp, ByPosition };
    for (const Mode mode : {Plain, TopUp, ByPosition}) {
        for (const size_t span : {sequence.size(), size_t{1}, size_t{2}, size_t{3}, size_t{7}}) {
            SCOPED_TRACE(testing::Message() << span << " codes per reader, mode " << mode);
            const TImageInfo start = coding.info;
            coding.StartReading(written, start);
            for (size_t first = 0; first < sequence.size(); first += span) {
                TBitReader reader(coding.bitio);
                std::optional<TPlainBitReader> byPosition;
                if (mode == ByPosition)
                    byPosition.emplace(reader, coding.bitio);
                for (size_t index = first; index < std::min(first + span, sequence.size()); ++index) {
                    const Code& c = sequence[index];
                    int32_t read;
                    if (byPosition && c.L + c.k <= 57 && index % 5 != 0) {
                        read = static_cast<int32_t>(golomb_read_high(*byPosition, c.k, c.L, c.qbpp) >> 32);
                    } else {
                        if (byPosition)
                            byPosition->reader();
                        if (mode == TopUp)
                            reader.top_up();
                        read = golomb_read(reader, c.k, c.L, c.qbpp);
                        if (byPosition)
                            byPosition->resume();
                    }
                    ASSERT_EQ(read, c.v) << "code " << index << ": k " << c.k << " L " << c.L;
                }
            }
        }
    }
}

}  // namespace
