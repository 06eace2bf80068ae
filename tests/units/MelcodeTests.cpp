// RunStep lengths: the bits written for them, the run index each side keeps, and the limit
// reduction handed to the run-interruption coders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Bytes.h"
#include "klJLSMelcode.h"

using namespace jls_internal;

namespace {

// One run as both directions see it: the encoder is given the length and the end-of-line flag,
// while the decoder gets only `lineleft` and must arrive at the same length, state and limit
// reduction.
struct RunStep {
    int32_t length;
    bool endsLine;
    int32_t lineleft;  // samples from the run's start to the end of the line
    int32_t color;
    int32_t state;        // run index of `color` afterwards
    // One stop bit plus the remainder bits: 2 for a 1-bit remainder, 16 for a 15-bit one.
    int32_t limitReduce;  // after an interrupted run
};

// `lineleft` equals the length here, which is how the decoder can tell that the line ended. The 0
// for `limitReduce` is never compared.
RunStep EndsLine(int32_t length, int32_t state, int32_t color = 0) { return {length, true, length, color, state, 0}; }
RunStep Interrupted(int32_t length, int32_t lineleft, int32_t state, int32_t limitReduce, int32_t color = 0)
{
    return {length, false, lineleft, color, state, limitReduce};
}

struct RunCase {
    const char* what;
    int32_t components;
    std::vector<RunStep> runs;
    std::string bits;
};

constexpr int32_t SENTINEL = 0xA5;

TEST(RunLengthCoder, BitPatternsAndStatesAgreeBothWays)
{
    // Runs in a case share coder state, so their order matters. Each full block writes a 1 and
    // raises the index; an interruption writes a 0 and the remainder, then lowers the index unless
    // it is 0. A run of 20 from index 0 takes 4 blocks of 1, 4 of 2 and 2 of 4: ten ones, index
    // 10, then 9 after the stop. A run of 1000000 takes 31 blocks to reach index 31 (33052
    // samples), 29 more of 32768, and a final 1 for the partial block: 61 ones.
    const RunCase cases[] = {
        {"a run of 4 ends the line", 1, {EndsLine(4, 4)}, "1111"},
        {"at index 4, a run of 5 interrupted: two blocks of 2, then 0 and the remainder 1",
         1,
         {EndsLine(4, 4), Interrupted(5, 10, 5, 2)},
         "1111" "11" "01"},
        {"an empty run interrupted at index 0", 1, {Interrupted(0, 3, 0, 1)}, "0"},
        {"a partial block ends the line: one more 1, no state change", 1, {EndsLine(4, 4), EndsLine(3, 5)},
         "1111" "11"},
        {"full blocks end the line: no extra bit", 1, {EndsLine(4, 4), EndsLine(4, 6)}, "1111" "11"},
        {"more than 8 ones at a look, then a 2-bit remainder", 1, {Interrupted(20, 30, 9, 3)},
         "1111111111" "000"},
        {"remainder just below the block", 1, {EndsLine(4, 4), Interrupted(7, 9, 6, 2)}, "1111" "111" "01"},
        {"the index stops at 31", 1, {EndsLine(1000000, 31)}, std::string(61, '1')},
        {"at index 31 the remainder takes 15 bits", 1, {EndsLine(1000000, 31), Interrupted(32767, 40000, 30, 16)},
         std::string(61, '1') + "0" + std::string(15, '1')},
        {"each component keeps its own run index", 3,
         {EndsLine(4, 4, 1), Interrupted(1, 5, 0, 1, 0), Interrupted(2, 5, 4, 2, 1), EndsLine(1, 1, 2)},
         "1111" "10" "100" "1"},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.what);
        TImageInfo info{};
        info.components = c.components;

        TMemoryStream out;
        TklJLSBitIO writer(nullptr, &out);
        writer.bitoinit();
        TklJLSMelcode encoder(&writer, &info);
        encoder.init_process_run();
        for (size_t i = 0; i < c.runs.size(); ++i) {
            const RunStep& run = c.runs[i];
            SCOPED_TRACE(testing::Message() << "encoding run " << i);
            // No real reduction is negative, so a surviving -1 shows that a run ending the line
            // left the field alone.
            info.limit_reduce = -1;
            encoder.process_run_enc(run.length, run.endsLine ? 1 : 0, run.color);
            EXPECT_EQ(encoder.state(run.color), run.state);
            EXPECT_EQ(info.limit_reduce, run.endsLine ? -1 : run.limitReduce);
        }
        // Marks where the run bits stop, so a bit too many or too few shifts this byte and shows
        // up in both reading passes.
        writer.putbits(SENTINEL, 8);
        writer.bitoflush();

        TMemoryStream in(out.Bytes());
        TklJLSBitIO reader(&in, nullptr);
        reader.bufiinit();
        reader.createzeroLUT();
        reader.bitiinit();
        std::string bits;
        for (size_t i = 0; i < c.bits.size(); ++i) {
            // The next unread bit sits at the top of `reg`; `fillbuffer(1)` then moves past it.
            bits += reader.reg >> 31 ? '1' : '0';
            reader.fillbuffer(1);
        }
        EXPECT_EQ(bits, c.bits);
        EXPECT_EQ(reader.reg >> 24, static_cast<uint32_t>(SENTINEL));

        // The bit check consumed the stream, so position, buffer and bit register all start over
        // before decoding.
        in.SetPosition(0);
        reader.bufiinit();
        reader.bitiinit();
        TklJLSMelcode decoder(&reader, &info);
        decoder.init_process_run();
        for (size_t i = 0; i < c.runs.size(); ++i) {
            const RunStep& run = c.runs[i];
            SCOPED_TRACE(testing::Message() << "decoding run " << i);
            info.limit_reduce = -1;
            EXPECT_EQ(decoder.process_run_dec(run.lineleft, run.color), run.length);
            EXPECT_EQ(decoder.state(run.color), run.state);
            EXPECT_EQ(info.limit_reduce, run.endsLine ? -1 : run.limitReduce);
        }
        EXPECT_EQ(reader.reg >> 24, static_cast<uint32_t>(SENTINEL)) << "bits consumed differ from bits written";
    }
}

TEST(RunLengthCoder, InitResetsEveryComponent)
{
    TImageInfo info{};
    info.components = 3;
    TMemoryStream out;
    TklJLSBitIO writer(nullptr, &out);
    writer.bitoinit();
    TklJLSMelcode coder(&writer, &info);
    coder.init_process_run();
    for (int32_t color = 0; color < 3; ++color)
        coder.process_run_enc(100, 1, color);
    // The runs of 100 left each index at 18, where a block is 32 samples.
    coder.init_process_run();
    for (int32_t color = 0; color < 3; ++color)
        EXPECT_EQ(coder.state(color), 0) << color;
    // Back at index 0 a block is one sample again.
    coder.process_run_enc(1, 1, 0);
    // Without the reset, this single sample would be a partial block and the index would stay at
    // 18.
    EXPECT_EQ(coder.state(0), 1);
}

}  // namespace
