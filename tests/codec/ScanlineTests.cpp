// The scanline routines on the codec's line layout: for every stride, component count,
// sample width and alphabet they code exactly what the line loops code when called on the
// line's first sample, and their decoders give the lines back.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "klJLSBaseCodec.h"

using namespace jls_internal;

namespace {

// Codes small generated rows through the codec's line routines and compares the results with those
// of the lower-level loops or tables. Coder opens the base codec to the tests: its constructor
// derives the tables once, and StartWriting or StartReading then resets the adaptive statistics,
// so both directions begin from the same state. Encode runs rows through a Lines pair, swapping
// current and previous after each row, and must flush before the bytes are taken; the scanline
// test then decodes those bytes with a second Coder. The last two tests work below the line level,
// on context codes and on single context updates.
class Coder : public TklJLSBaseCodec {
public:
    // Thresholds of 0 take their defaults.
    Coder(int32_t alpha, int32_t near, int32_t components, int32_t T1 = 0, int32_t T2 = 0, int32_t T3 = 0)
    {
        // NEAR and the component count are set before the values derived from them, and the
        // thresholds before the context tables, whose gradient regions they bound.
        SetNEAR(near);
        SetComponents(components);
        derive_coding_values(alpha);
        compute_default_thresholds(alpha, near, T1, T2, T3);
        // EXPECT and not ASSERT, because a failed ASSERT returns from its function, which a
        // constructor does not allow.
        EXPECT_EQ(build_context_tables(), 0);
        if (near != 0) {
            EXPECT_EQ(build_quant_tables(alpha, near), 0);
        }
    }
    void Start()
    {
        // Near-lossless coding works on quantised errors, so its statistics start from the smaller
        // range. Alphabet 256 with NEAR 2 has steps of 5, and JPEG-LS gives a range of (255 + 4) /
        // 5 + 1 = 52 in place of 256.
        reset_context_stats(lossy ? FImageInfo.qbeta : FImageInfo.alpha);
        // Run state adapts from line to line like the statistics, so a decoder starting from any
        // other state would lose step with the encoder.
        FMelcode->init_process_run();
    }
    void StartWriting(TMemoryStream& out)
    {
        Start();
        // The coder keeps just the address, so the stream has to outlive the coding and the flush.
        FBitIO->FOutputStream = &out;
        FBitIO->bitoinit();
    }
    void StartReading(TMemoryStream& in)
    {
        Start();
        FBitIO->FInputStream = &in;
        FBitIO->bufiinit();
        FBitIO->bitiinit();
    }
    // Writes out the bits still held back, padded to whole bytes; a stream read before this call
    // can lack its last codes.
    void Flush() { FBitIO->bitoflush(); }

    using TklJLSBaseCodec::FImageInfo;
    using TklJLSBaseCodec::FLossless;
    using TklJLSBaseCodec::FLossy;
};

// Filled by position in kScanlineCases, so a new field belongs at the end; the threshold defaults
// let most entries stop after bySample.
struct ScanlineCase {
    const char* name;
    int32_t alpha, near;
    // Components of the line, and whether they are interleaved by sample (one pixel line)
    // or by line (each component a line of its own, `components` samples apart).
    int32_t components;
    bool bySample;
    // Gradient thresholds; 0 takes the default.
    int32_t T1 = 0, T2 = 0, T3 = 0;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ScanlineCase; otherwise a failure prints the struct's raw bytes.
void PrintTo(const ScanlineCase& c, std::ostream* os) { *os << c.name; }

class Scanline : public testing::TestWithParam<ScanlineCase> {};

// Two blocks of the encoders' sixteen-sample context pass and a remainder.
constexpr int32_t WIDTH = 37;
// Rows 0, 2 and 4 begin with four equal pixels, row 3 is flat from x 5 to its end, and row 1
// changes throughout.
constexpr int32_t ROWS = 5;

// Rows of flat stretches (runs, some to the line's end) and of changing samples.
std::vector<std::vector<Pixel>> MakeRows(int32_t alpha, int32_t components)
{
    // Samples are stored pixel by pixel whatever the interleaving, since line-interleaved
    // components also lie `components` apart.
    std::vector<std::vector<Pixel>> rows(ROWS, std::vector<Pixel>(static_cast<size_t>(WIDTH * components)));
    uint32_t seed = 12345;
    for (int32_t r = 0; r < ROWS; ++r)
        for (int32_t x = 0; x < WIDTH; ++x)
            for (int32_t j = 0; j < components; ++j) {
                // Unsigned arithmetic wraps at 2^32 by definition, and with the fixed seed
                // repeated calls give the same rows. The shift by 8 below drops the low bits,
                // which repeat after short periods in such a generator.
                seed = seed * 1103515245u + 12345u;
                const bool flat = (r % 2 == 0 && x < 4) || (r == 3 && x >= 5);
                // Flat samples differ between components but not along the line: alphabet 256 with
                // three components gives 85, 86 and 87.
                const int32_t value = flat ? alpha / 3 + j : static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(alpha));
                rows[static_cast<size_t>(r)][static_cast<size_t>(x * components + j)] = static_cast<Pixel>(value);
            }
    return rows;
}

// A line buffer as the drivers lay it out: sample j of pixel x at 4 + c + c * x + j, the
// borders zero.
struct Lines {
    // For c = 1 there are 44 places: samples at 5 to 41, with room on both sides. For any c the
    // first pixel has a left neighbour from index 4, and 6c - 4 places follow the last pixel,
    // enough for its right neighbour.
    explicit Lines(int32_t c) : previous(static_cast<size_t>(c * (WIDTH + 7))), current(previous.size()) {}
    void Load(const std::vector<Pixel>& row, int32_t c)
    {
        // Overwrites the samples alone; the border places keep what the coding of an earlier line
        // left there.
        std::copy(row.begin(), row.end(), current.begin() + 4 + c);
    }
    std::vector<Pixel> Row(int32_t c) const
    {
        return {current.begin() + 4 + c, current.begin() + 4 + c + WIDTH * c};
    }
    // Members are initialised in this order, and current takes its size from previous, so previous
    // has to be declared first.
    std::vector<Pixel> previous, current;
};

// Codes the rows through the scanline routines (Entry) or the line loops on first samples;
// returns the bytes and the rows as the encoder left them (its reconstruction).
template <bool Entry>
std::pair<std::vector<uint8_t>, std::vector<std::vector<Pixel>>> Encode(const ScanlineCase& c,
                                                                        const std::vector<std::vector<Pixel>>& rows)
{
    // A coder of its own for each call, so that both variants start from the same statistics and
    // their bytes can be compared.
    Coder coder(c.alpha, c.near, c.components, c.T1, c.T2, c.T3);
    TMemoryStream out;
    coder.StartWriting(out);
    const int32_t n = c.components;
    const bool wide = coder.FImageInfo.bpp16;
    Lines lines(n);
    std::vector<std::vector<Pixel>> coded;
    for (const std::vector<Pixel>& row : rows) {
        lines.Load(row, n);
        // Taken again for each row, because the swap at the end of the loop exchanges the two
        // vectors' storage.
        Pixel* above = lines.previous.data();
        Pixel* current = lines.current.data();
        // The scanline routines take the start of the line buffer, moved by j for a component, and
        // find the first sample themselves. By sample they count samples (WIDTH * n), where the
        // line loops below count pixels (WIDTH).
        if constexpr (Entry) {
            if (c.bySample)
                c.near == 0 ? coder.FLossless->lossless_doscanline_pixel(above, current, WIDTH * n)
                            : coder.FLossy->lossy_doscanline_pixel(above, current, WIDTH * n);
            else
                for (int32_t j = 0; j < n; ++j)
                    c.near == 0 ? coder.FLossless->lossless_doscanline(above + j, current + j, WIDTH, j, n)
                                : coder.FLossy->lossy_doscanline(above + j, current + j, WIDTH, j, n);
        } else {
            // The line loops want the first sample itself: with three components that is index 7,
            // and component 2 starts at index 9.
            Pixel* a = above + 4 + n;
            Pixel* s = current + 4 + n;
            if (c.bySample) {
                if (c.near == 0)
                    wide ? coder.FLossless->encode_pixel_line<true, 0>(a, s, WIDTH, n)
                         : coder.FLossless->encode_pixel_line<false, 0>(a, s, WIDTH, n);
                else
                    wide ? coder.FLossy->encode_pixel_line<true, 0>(a, s, WIDTH, n)
                         : coder.FLossy->encode_pixel_line<false, 0>(a, s, WIDTH, n);
            } else {
                // Component lines of one row are coded in the order of j before the next row
                // begins, which is the order the decoding loop has to repeat.
                for (int32_t j = 0; j < n; ++j)
                    if (c.near == 0)
                        wide ? coder.FLossless->encode_line<true, 0>(a + j, s + j, WIDTH, j, n)
                             : coder.FLossless->encode_line<false, 0>(a + j, s + j, WIDTH, j, n);
                    else
                        wide ? coder.FLossy->encode_line<true, 0>(a + j, s + j, WIDTH, j, n)
                             : coder.FLossy->encode_line<false, 0>(a + j, s + j, WIDTH, j, n);
            }
        }
        // Copied after coding, when a near-lossless encoder has replaced the samples by what a
        // decoder will get.
        coded.push_back(lines.Row(n));
        // The coded row becomes the row above. It has to be the reconstruction and not the input,
        // since a decoder predicts from nothing else.
        std::swap(lines.previous, lines.current);
    }
    coder.Flush();
    return {out.Bytes(), coded};
}

// Two encodings must agree in bytes and in the rows they leave; decoding the first must then give
// those rows.
TEST_P(Scanline, CodesAsTheLineLoopsAndDecodesBack)
{
    const ScanlineCase& c = GetParam();
    const int32_t n = c.components;
    const std::vector<std::vector<Pixel>> rows = MakeRows(c.alpha, n);
    const auto [bytes, coded] = Encode<true>(c, rows);
    const auto [direct, directCoded] = Encode<false>(c, rows);
    EXPECT_EQ(bytes, direct) << "the routines and the line loops on first samples code alike";
    EXPECT_EQ(coded, directCoded);
    if (c.near == 0)
        EXPECT_EQ(coded, rows) << "the lossless encoder leaves its input as it was";
    else
        EXPECT_NE(coded, rows) << "the near-lossless encoder leaves its reconstruction";

    // A new coder, so nothing learned while encoding can help the decoder.
    Coder coder(c.alpha, c.near, c.components, c.T1, c.T2, c.T3);
    if (c.near == 0) {
        EXPECT_TRUE(coder.FImageInfo.thresholds.comparable) << "regions by comparison are the tables' regions";
    }
    TMemoryStream in(bytes);
    coder.StartReading(in);
    // Starts from zeros again, because the encoder saw a zero row above its first one.
    Lines lines(n);
    for (size_t r = 0; r < rows.size(); ++r) {
        Pixel* above = lines.previous.data();
        Pixel* current = lines.current.data();
        if (c.bySample)
            c.near == 0 ? coder.FLossless->lossless_undoscanline_pixel(above, current, WIDTH * n)
                        : coder.FLossy->lossy_undoscanline_pixel(above, current, WIDTH * n);
        else
            for (int32_t j = 0; j < n; ++j)
                c.near == 0 ? coder.FLossless->lossless_undoscanline(above + j, current + j, WIDTH, j, n)
                            : coder.FLossy->lossy_undoscanline(above + j, current + j, WIDTH, j, n);
        // Compared with the encoder's reconstruction and not with the input, so one check serves
        // both modes exactly. A wrong row becomes the next row's context, so the first row
        // reported is the one to look at.
        EXPECT_EQ(lines.Row(n), coded[r]) << "row " << r;
        std::swap(lines.previous, lines.current);
    }
}

// Equal thresholds leave gradient regions empty: at 20, 20, 20 the gradients 1 to 19 fall in
// region 1 and 20 or more in region 4, with nothing in 2 or 3. At 4095 in alphabet 4096 just the
// largest possible gradient reaches region 4.
const ScanlineCase kScanlineCases[] = {
    {"OneComponent8Bit", 256, 0, 1, false},
    {"OneComponent16Bit", 65536, 0, 1, false},
    {"OneComponentAlphabetNotPowerOfTwo", 1000, 0, 1, false},
    {"LineInterleavedStride3", 256, 0, 3, false},
    {"LineInterleavedStride4Wide", 4096, 0, 4, false},
    {"LineInterleavedStride2NotPowerOfTwo", 200, 0, 2, false},
    {"NearLosslessOneComponent", 256, 2, 1, false},
    {"NearLosslessStride3Wide", 4096, 1, 3, false},
    {"SampleInterleavedThree", 256, 0, 3, true},
    {"SampleInterleavedFourWideNotPowerOfTwo", 1000, 0, 4, true},
    {"NearLosslessSampleInterleavedThree", 256, 3, 3, true},
    {"NearLosslessSampleInterleavedTwoWide", 65536, 2, 2, true},
    {"ThresholdsAllOne", 256, 0, 1, false, 1, 1, 1},
    {"ThresholdsEqual", 256, 0, 1, false, 20, 20, 20},
    {"ThresholdsAtTheTopWide", 4096, 0, 1, false, 4095, 4095, 4095},
    {"ThresholdsUnevenWide", 32768, 0, 1, false, 2, 900, 30000},
    {"ThresholdsUnevenNotPowerOfTwo", 1000, 0, 1, false, 3, 4, 999},
};

// The case name becomes part of the test's name, so it must be unique and hold letters, digits and
// underscores alone.
INSTANTIATE_TEST_SUITE_P(Cases, Scanline, testing::ValuesIn(kScanlineCases),
                         [](const testing::TestParamInfo<ScanlineCase>& param) { return param.param.name; });

// The whole-line context passes in vector lanes find each sample's context code and
// prediction (and a decoder's part of it) as the tables do, over samples from 0 to the
// alphabet's top (an encoder's 16-bit samples of 2^15 and more take 32-bit lanes).
TEST(LineCodes, ByComparisonAreTheTablesCodes)
{
    for (const int32_t alpha : {256, 4096, 32768, 65536}) {
        SCOPED_TRACE(alpha);
        Coder coder(alpha, 0, 1);
        const TImageInfo& info = coder.FImageInfo;
        ASSERT_TRUE(info.thresholds.comparable);
        // 53 is 3 * 16 + 5 and 6 * 8 + 5, so lanes of 4, 8 or 16 samples leave a remainder to
        // handle.
        constexpr int32_t no = 53;
        // One border sample each side, as the line buffers have them.
        std::vector<Pixel> above(no + 2), line(no + 2);
        uint32_t seed = 99;
        // 0 beside alpha - 1 makes the largest gradients of either sign. In alphabet 65536 the
        // middle pair is 32768 and 32767, on either side of the signed 16-bit limit.
        const int32_t extremes[] = {0, alpha - 1, alpha / 2, alpha / 2 - 1, 1, alpha - 2};
        for (size_t i = 0; i < above.size(); ++i) {
            seed = seed * 1103515245u + 12345u;
            const bool extreme = (seed >> 16) % 3 != 0;
            const auto any = static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(alpha));
            above[i] = static_cast<Pixel>(extreme ? extremes[(seed >> 8) % 6] : any);
            seed = seed * 1103515245u + 12345u;
            // When not extreme, this is the sample above with its lowest bit flipped, so the
            // gradient between them is 1 or -1, next to the zero region. The alphabets are even,
            // so the flip cannot leave the range.
            line[i] = static_cast<Pixel>(extreme ? extremes[(seed >> 9) % 6] : any ^ 1);
        }
        // Stepping over the border sample makes psl[-1] and psl[no] valid, which the first and
        // last x need as Rc and Rd.
        const Pixel* psl = above.data() + 1;
        Pixel* sl = line.data() + 1;
        std::vector<TSampleCode> samples(no);
        if (alpha <= 32768)
            line_codes_by_comparison<true>(info.thresholds, psl, sl, no, samples.data());
        else
            line_codes_by_comparison<false>(info.thresholds, psl, sl, no, samples.data());
        std::vector<uint16_t> partials(no);
        if (alpha <= 32768)
            line_partial_codes_by_comparison(info.thresholds, psl, no, partials.data());
        for (int32_t x = 0; x < no; ++x) {
            // Left, above, above left and above right, in signed types because their differences
            // may be negative.
            const ptrdiff_t Ra = sl[x - 1], Rb = psl[x], Rc = psl[x - 1], Rd = psl[x + 1];
            const uint32_t code = info.bpp16 ? sample_context_code<true>(info, Rd, Rb, Rc, Ra)
                                             : sample_context_code<false>(info, Rd, Rb, Rc, Ra);
            // Leaves out Ra, the one neighbour a decoder does not have until it has decoded the
            // sample before.
            const uint32_t partial = info.bpp16 ? partial_context_code<true>(info, Rd, Rb, Rc)
                                                : partial_context_code<false>(info, Rd, Rb, Rc);
            EXPECT_EQ(samples[static_cast<size_t>(x)].code, code) << "x " << x;
            EXPECT_EQ(samples[static_cast<size_t>(x)].prediction,
                      med_predict(static_cast<int32_t>(Ra), static_cast<int32_t>(Rb), static_cast<int32_t>(Rc)))
                << "x " << x;
            EXPECT_EQ(samples[static_cast<size_t>(x)].value, sl[x]);
            // Alphabet 65536 never filled partials, so there is nothing to compare.
            if (alpha <= 32768) {
                EXPECT_EQ(partials[static_cast<size_t>(x)], partial) << "x " << x;
            }
        }
    }
}

// The bias update without branches leaves every statistic, and a decoder's K and C of the
// code and of its mirror, as the one with branches, and says when the bias crossed its
// bounds: at N's halving, at the bias's bounds and at C's limits. The special mapping a
// decoder keeps with K is the one the encoder finds from the context.
TEST(ContextUpdate, WithoutBranchesAsWithBranches)
{
    Coder coder(65536, 0, 1);
    coder.Start();
    // A reference to the coder's own state: the updates below change it in place, which is why run
    // reloads the context first.
    TImageInfo& info = coder.FImageInfo;
    const int32_t Q = 17;
    for (const bool byCode : {false, true})
        for (const int32_t negative : {0, -1}) {
            const uint32_t positive = info.positive_code[Q];
            // A context serves a gradient triple and its negation, each with its own code; the
            // negative sign starts from the mirror, whose mirror is the positive code again.
            const uint32_t code = negative ? info.code_state[positive].mirror : positive;
            const uint32_t mirror = info.code_state[code].mirror;
            for (const int32_t N : {1, 2, 3, 31, 63, 64})
                for (int32_t B = -N + 1; B <= 0; B += N > 8 ? 7 : 1)
                    for (const int32_t C : {-128, -127, -1, 0, 1, 126, 127})
                        for (const int32_t bias : {-40000, -130, -65, -64, -3, -1, 0, 1, 2, 63, 64, 65, 40000})
                            for (const int32_t A : {1, 1000}) {
                                // A 1 with a small error gives k 0, where the special mapping can
                                // apply; A 1000 keeps k above 0. With N 1 and error 0, N becomes 2
                                // and k is 9, as 2 * 512 is the first to reach 1000.
                                const int32_t size = bias < 0 ? -bias : bias;
                                auto run = [&](bool flat) {
                                    info.N[Q] = N;
                                    info.A[Q] = A;
                                    info.B[Q] = B;
                                    info.C[Q] = C;
                                    // A decoder's codes hold C as the context does.
                                    set_code_c(info, code, negative, C);
                                    // K starts from 0 in both runs, so neither begins with what
                                    // the other stored for this code.
                                    set_code_k(info, code, 0);
                                    int32_t crossings = 0;
                                    if (flat && byCode)
                                        crossings =
                                            update_regular_context_flat<true>(info, Q, bias, size, 64, code, negative);
                                    else if (flat)
                                        crossings = update_regular_context_flat(info, Q, bias, size, 64);
                                    else if (byCode)
                                        update_regular_context<true, false, true>(info, code, Q, negative, bias, size,
                                                                                  64, &crossings);
                                    else
                                        update_regular_context<false>(info, code, Q, negative, bias, size, 64,
                                                                      &crossings);
                                    if (byCode && !flat) {
                                        const int32_t k = golomb_k_of_count(info.N[Q], info.A[Q]);
                                        // For example N 1, A 1, B 0 and bias -1 update to N 2, A
                                        // 2, B -1: k is 0 and -2 <= -2 holds, so the mapping is 1.
                                        const int32_t mapped = k == 0 && 2 * info.B[Q] <= -info.N[Q] ? 1 : 0;
                                        EXPECT_EQ(code_mapped(info.code_state[code].golomb), mapped)
                                            << "N " << N << " B " << B << " bias " << bias << " A " << A;
                                        EXPECT_EQ(code_mapped(info.code_state[mirror].golomb), mapped);
                                    }
                                    // One vector lets a single comparison cover context, code,
                                    // mirror and crossings, and prints both sides on failure.
                                    return std::vector<int32_t>{info.N[Q],
                                                                info.A[Q],
                                                                info.B[Q],
                                                                info.C[Q],
                                                                code_k(info.code_state[code].golomb),
                                                                info.code_state[code].c,
                                                                code_k(info.code_state[mirror].golomb),
                                                                info.code_state[mirror].c,
                                                                crossings};
                                };
                                const std::vector<int32_t> branches = run(false);
                                EXPECT_EQ(run(true), branches)
                                    << "N " << N << " B " << B << " C " << C << " bias " << bias << " sign " << negative
                                    << " by code " << byCode << " A " << A;
                            }
        }
}

}  // namespace
