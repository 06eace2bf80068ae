/*
 * Turns run lengths into bits and back. A run is cut into blocks whose size follows a
 * per-component state: each full block raises it, an interrupted run lowers it by one. Encoder and
 * decoder repeat the same state steps, so calls must match in order and colour, with
 * init_process_run before the first run.
 */
#pragma once
// Run-length coding of run mode: the adaptive run index of each run context, block lengths
// 2^J, and the J + 1 the run-interruption coders subtract from their code length limit.
#include "klJLSBitIO.h"
#include "klJLSGlobal.h"

namespace jls_internal {

extern const int32_t J[32];

class TklJLSMelcode {
public:
    TklJLSMelcode(TklJLSBitIO* ABitIO, PImageInfo AImageInfo) : FBitIO(ABitIO), FImageInfo(AImageInfo) {}

    void init_process_run()
    {
        // Bounded by the array size, so a larger component count cannot write past the state
        // arrays.
        const int32_t count = FImageInfo->components < MAX_COMPONENTS ? FImageInfo->components : MAX_COMPONENTS;
        for (int32_t i = 0; i < count; ++i) {
            melcstate[i] = 0;
            melclen[i] = J[0];
            melcorder[i] = 1;
        }
    }
    void process_run_enc(int32_t runlen, int32_t an_eoline, int32_t color)
    {
        TBitWriter writer(*FBitIO);
        process_run_enc(writer, runlen, an_eoline, color);
    }
    int32_t process_run_dec(int32_t lineleft, int32_t color)
    {
        TBitReader reader(*FBitIO);
        return process_run_dec(reader, lineleft, color);
    }
    // The same through a line loop's writer or reader.
    KL_INLINE void process_run_enc(TBitWriter& writer, int32_t runlen, int32_t an_eoline, int32_t color);
    KL_INLINE int32_t process_run_dec(TBitReader& reader, int32_t lineleft, int32_t color);
    void close_process_run() {}

    int32_t state(int32_t color) const { return melcstate[color]; }

private:
    void advance(int32_t color)
    {
        // State stops at 31, where blocks hold 1 << 15 = 32768 samples.
        if (melcstate[color] < 31) {
            melclen[color] = J[++melcstate[color]];
            melcorder[color] = 1 << melclen[color];
        }
    }
    void step_back(int32_t color)
    {
        if (melcstate[color] > 0) {
            melclen[color] = J[--melcstate[color]];
            melcorder[color] = 1 << melclen[color];
        }
    }

    TklJLSBitIO* FBitIO;
    PImageInfo FImageInfo;
    int32_t melcstate[MAX_COMPONENTS] = {};
    int32_t melclen[MAX_COMPONENTS] = {};
    int32_t melcorder[MAX_COMPONENTS] = {};
};

KL_INLINE void TklJLSMelcode::process_run_enc(TBitWriter& writer, int32_t runlen, int32_t an_eoline, int32_t color)
{
    int32_t count = 0;
    // From a fresh state, runlen 6 takes blocks 1, 1, 1, 1, 2: count is 5, the remainder 0, the
    // state 5.
    while (runlen >= melcorder[color]) {
        runlen -= melcorder[color];
        ++count;
        advance(color);
    }
    writer.put_ones(count);
    if (an_eoline == 1) {
        // One more 1 stands for a partial last block; the decoder sees it overshoot the line, and
        // neither side advances.
        if (runlen != 0)
            writer.put_ones(1);
        return;
    }
    FImageInfo->limit_reduce = melclen[color] + 1;
    // The remainder is below 2^J, so the extra top bit is the 0 that ends the ones.
    writer.putbits(static_cast<uint32_t>(runlen), melclen[color] + 1);
    step_back(color);
}

KL_INLINE int32_t TklJLSMelcode::process_run_dec(TBitReader& reader, int32_t lineleft, int32_t color)
{
    int32_t sum = 0;
    reader.make_room();
    for (;;) {
        // Leading 1 bits among the next 8.
        const uint32_t top = ~reader.peek() >> 24;
        // __builtin_clz is undefined for 0, hence the separate case of eight ones. Next bits
        // 11101000 give top 00010111, clz 27, so 3 ones.
        const int32_t ones = top == 0 ? 8 : __builtin_clz(top) - 24;
        for (int32_t no = 1; no <= ones; ++no) {
            sum += melcorder[color];
            if (sum >= lineleft) {
                // Only a block that fits exactly advances the state, as in the encoder.
                if (sum == lineleft)
                    advance(color);
                // Takes just the ones used so far; those after them belong to the next code.
                reader.fillbuffer(no);
                return lineleft;
            }
            advance(color);
        }
        if (ones < 8) {
            reader.fillbuffer(ones + 1);
            break;
        }
        reader.fillbuffer(8);
    }
    // With J = 0 there is no remainder, and a shift by 32 would be undefined.
    if (melclen[color] != 0) {
        sum += static_cast<int32_t>(reader.peek() >> (32 - melclen[color]));
        reader.fillbuffer(melclen[color]);
    }
    // Only a damaged stream gets here with a remainder reaching the line's end; keep the
    // interruption sample inside the line.
    if (sum >= lineleft)
        sum = lineleft - 1;
    // Taken before step_back, which may change J.
    FImageInfo->limit_reduce = melclen[color] + 1;
    step_back(color);
    return sum;
}

}  // namespace jls_internal
