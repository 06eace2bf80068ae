#pragma once
// Lossless coding of samples and lines: regular mode with context modelling and bias
// correction, run mode, and the run-interruption sample.
#include <cstdlib>
#include <vector>

#include "klJLSBitIO.h"
#include "klJLSGlobal.h"
#include "klJLSMelcode.h"

// The scan's coding values, copied into the line loops so that they stay in registers.
struct TCodingValues {
    explicit TCodingValues(const TImageInfo& info)
        : alpha(info.alpha), ceil_half_alpha(info.ceil_half_alpha), limit(info.limit), qbpp(info.qbpp),
          RESET(info.RESET), NEAR(info.NEAR), negNEAR(info.negNEAR), qbeta(info.qbeta),
          ceil_half_qbeta(info.ceil_half_qbeta),
          beta(info.beta), alpha1eps(info.alpha1eps), qdiv(info.qdiv), qmul(info.qmul),
          state(const_cast<TImageInfo*>(&info))
    {
    }
    int32_t alpha, ceil_half_alpha, limit, qbpp, RESET;
    int32_t NEAR, negNEAR, qbeta, ceil_half_qbeta, beta, alpha1eps;
    const int32_t* qdiv;
    const int32_t* qmul;
    // The statistics and tables, reached through a pointer held in a register.
    TImageInfo* state;
};

// Limited-length Golomb code of value v with parameter k and unary limit L.
KL_INLINE void golomb_write(TBitWriter& writer, int32_t v, int32_t k, int32_t L, int32_t qbpp)
{
    const int32_t unary = v >> k;
    if (unary < L)
        writer.put_zeros_then_bits(unary, (1 << k) + (v & ((1 << k) - 1)), k + 1);
    else
        writer.put_zeros_then_bits(L, static_cast<uint32_t>((1 << qbpp) + v - 1), qbpp + 1);
}

// k <= MAX_GOLOMB_K, so that no read asks for more bits than the register holds.
KL_INLINE int32_t golomb_read(TBitReader& reader, int32_t k, int32_t L, int32_t qbpp)
{
    int32_t value;
    if (reader.try_read_code(k, L, value)) [[likely]]
        return value;
    const int32_t count = reader.read_zeros_and_one();
    if (count >= L) {
        const int32_t v = static_cast<int32_t>(reader.peek() >> (32 - qbpp));
        reader.fillbuffer(qbpp);
        return v + 1;
    }
    // The k bits after the unary part, without a branch for k = 0.
    const int32_t v = (count << k) | static_cast<int32_t>((static_cast<uint64_t>(reader.peek()) << k) >> 32);
    reader.fillbuffer(k);
    return v;
}

// Statistics update of a regular context, with B grown by `bias` (the error, or the
// dequantised error in near-lossless scans) and A by |magnitude|. The bias correction is
// written as selects: its branches would follow the data.
KL_INLINE void update_regular_context(TImageInfo& info, int32_t Q, int32_t bias, int32_t magnitude, int32_t reset)
{
    int32_t N = info.N[Q];
    int32_t A = info.A[Q] + (magnitude < 0 ? -magnitude : magnitude);
    int32_t B = info.B[Q] + bias;
    int32_t C = info.C[Q];
    if (N == reset) {
        N >>= 1;
        A >>= 1;
        B >>= 1;
    }
    ++N;
    if (B <= -N) {
        B += N;
        if (B <= -N)
            B = -N + 1;
        if (C > -128)
            info.C[Q] = C - 1;
    } else if (B > 0) {
        B -= N;
        if (B > 0)
            B = 0;
        if (C < 127)
            info.C[Q] = C + 1;
    }
    info.N[Q] = N;
    info.A[Q] = A;
    info.B[Q] = B;
    info.K[Q] = bounded_golomb_k(N, A);
}

// Statistics update of a run-interruption context.
KL_INLINE void update_run_context(TImageInfo& info, int32_t Q, int32_t increment)
{
    info.A[Q] += increment;
    if (info.N[Q] == info.RESET) {
        info.N[Q] >>= 1;
        info.A[Q] >>= 1;
        info.B[Q] >>= 1;
    }
    ++info.N[Q];
}

// Context code of the gradients D1, D2, D3, each within +-(alpha - 1): alphabets of at most
// 256 values from the vLUT rows, wider ones from the byte table of regions.
template <bool Wide>
KL_INLINE int32_t context_code(const TImageInfo& info, int32_t D1, int32_t D2, int32_t D3)
{
    if constexpr (!Wide) {
        // Indices as unsigned: they are never negative, and no sign extension is then needed.
        return info.vLUT[0][static_cast<uint32_t>(D1 + 256)] + info.vLUT[1][static_cast<uint32_t>(D2 + 256)] +
               info.vLUT[2][static_cast<uint32_t>(D3 + 256)];
    } else {
        return 81 * info.region[D1] + 9 * info.region[D2] + info.region[D3];
    }
}

// Context codes of every component of a pixel, each from its own neighbours; false when all
// are 0, that is when the pixel starts a run.
template <bool Wide>
KL_INLINE bool pixel_context_codes(const TImageInfo& info, const Pixel* current, const Pixel* above, int32_t c,
                                   int32_t* codes)
{
    bool any = false;
    for (int32_t j = 0; j < c; ++j) {
        codes[j] = context_code<Wide>(info, above[c + j] - above[j], above[j] - above[j - c],
                                      above[j - c] - current[j - c]);
        any = any || codes[j] != 0;
    }
    return any;
}

// A decoded run of n pixels, each a copy of the pixel left of the run.
KL_INLINE void fill_run(Pixel* start, const Pixel* left, int32_t n, int32_t c)
{
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < c; ++j)
            start[i * c + j] = left[j];
}

// Context number and sign of a context code, for either coder: the sign as a mask, -1 where
// it is negative and 0 where it is positive.
KL_INLINE void context_of(const TCodingValues& v, int32_t code, int32_t& Q, int32_t& negative)
{
    const uint32_t entry = v.state->signed_context[static_cast<uint32_t>(code)];
    Q = static_cast<int32_t>(entry & 0x7FFFFFFFu);
    negative = static_cast<int32_t>(entry) >> 31;
}

// x, or -x where `negative` is -1.
KL_INLINE int32_t apply_sign(int32_t x, int32_t negative) { return (x ^ negative) - negative; }

// The public per-sample routines take statistics as the caller left them; the line loops keep
// K up to date themselves.
KL_INLINE void refresh_k(TImageInfo& info, int32_t Q) { info.K[Q] = bounded_golomb_k(info.N[Q], info.A[Q]); }

class TklJLSLossless {
public:
    TklJLSLossless(TklJLSBitIO* ABitIO, TklJLSMelcode* AMelcode, PImageInfo AImageInfo)
        : FBitIO(ABitIO), FMelcode(AMelcode), FImageInfo(AImageInfo)
    {
    }

    void lossless_regular_mode_e(int32_t Q, int32_t SIGN, int32_t Px, const Pixel* xp)
    {
        refresh_k(*FImageInfo, Q);
        TBitWriter writer(*FBitIO);
        regular_e(writer, TCodingValues(*FImageInfo), Q, SIGN >> 31, Px, *xp);
    }
    int32_t lossless_regular_mode_d(int32_t Q, int32_t SIGN, int32_t Px)
    {
        refresh_k(*FImageInfo, Q);
        TBitReader reader(*FBitIO);
        const TCodingValues values(*FImageInfo);
        return power_of_two(values.alpha) ? regular_d<true>(reader, values, Q, SIGN >> 31, Px)
                                          : regular_d<false>(reader, values, Q, SIGN >> 31, Px);
    }
    void lossless_end_of_run_e(Pixel Ra, Pixel Rb, Pixel Ix, int32_t RItype)
    {
        TBitWriter writer(*FBitIO);
        end_of_run_e(writer, TCodingValues(*FImageInfo), Ra, Rb, Ix, RItype);
    }
    Pixel lossless_end_of_run_d(Pixel Ra, Pixel Rb, int32_t RItype)
    {
        TBitReader reader(*FBitIO);
        const TCodingValues values(*FImageInfo);
        return power_of_two(values.alpha) ? end_of_run_d<true>(reader, values, Ra, Rb, RItype)
                                          : end_of_run_d<false>(reader, values, Ra, Rb, RItype);
    }

    // One line of one component: `no` samples at sl[5..4+no]; `color` picks the run state.
    void lossless_doscanline(PPixelArray psl, PPixelArray sl, int32_t no, int32_t color);
    int32_t lossless_undoscanline(PPixelArray psl, PPixelArray sl, int32_t no, int32_t color);
    // One sample-interleaved line of `no` samples (width x components).
    void lossless_doscanline_pixel(PPixelArray psl, PPixelArray sl, int32_t no);
    int32_t lossless_undoscanline_pixel(PPixelArray psl, PPixelArray sl, int32_t no);

    // The same on a pixel-interleaved line whose components are `stride` samples apart:
    // `psl` and `sl` point at the component's sample of the line's first pixel.
    // Stride 0 takes the `stride` argument; other values fix it at compile time. The decoders
    // reduce samples modulo the alphabet with a mask when it is a power of two (PowerOfTwo).
    template <bool Wide, int32_t Stride>
    KL_LINE_CLONES void encode_line(const Pixel* psl, const Pixel* sl, int32_t no, int32_t color, int32_t stride);
    template <bool Wide, int32_t Stride, bool PowerOfTwo = true>
    KL_LINE_CLONES void decode_line(const Pixel* psl, Pixel* sl, int32_t no, int32_t color, int32_t stride);
    // Components 0 takes the `c` argument; other values fix it at compile time.
    template <bool Wide, int32_t Components>
    KL_LINE_CLONES void encode_pixel_line(const Pixel* psl, const Pixel* sl, int32_t width, int32_t c);
    template <bool Wide, int32_t Components, bool PowerOfTwo = true>
    KL_LINE_CLONES void decode_pixel_line(const Pixel* psl, Pixel* sl, int32_t width, int32_t c);

    int32_t eor_limit = 0;

private:
    // A true clamp to the alphabet, so that alphabets that are not powers of two code correctly.
    static KL_INLINE void lossless_clip(int32_t& x, int32_t alpha)
    {
        if (x < 0)
            x = 0;
        else if (x >= alpha)
            x = alpha - 1;
    }

    static bool power_of_two(int32_t alpha) { return (alpha & (alpha - 1)) == 0; }
    // A decoded sample reduced modulo the alphabet: one mask for powers of two; other alphabets
    // wrap once and are then held inside it, which only a damaged stream needs.
    template <bool PowerOfTwo>
    static KL_INLINE int32_t modulo_alphabet(int32_t x, int32_t alpha)
    {
        if constexpr (PowerOfTwo) {
            return x & (alpha - 1);
        } else {
            x = x < 0 ? x + alpha : x;
            x = x >= alpha ? x - alpha : x;
            return x < 0 ? 0 : x >= alpha ? alpha - 1 : x;
        }
    }

    // `negative` is the context's sign as a mask (see context_of).
    KL_INLINE void regular_e(TBitWriter& writer, const TCodingValues& v, int32_t Q, int32_t negative, int32_t Px,
                             int32_t Ix);
    template <bool PowerOfTwo>
    KL_INLINE int32_t regular_d(TBitReader& reader, const TCodingValues& v, int32_t Q, int32_t negative,
                                int32_t Px);
    KL_INLINE void end_of_run_e(TBitWriter& writer, const TCodingValues& v, Pixel Ra, Pixel Rb, Pixel Ix,
                                int32_t RItype);
    template <bool PowerOfTwo>
    KL_INLINE Pixel end_of_run_d(TBitReader& reader, const TCodingValues& v, Pixel Ra, Pixel Rb, int32_t RItype);

    TklJLSBitIO* FBitIO;
    TklJLSMelcode* FMelcode;
    PImageInfo FImageInfo;
    // The encoder's per-line scratch: each sample's signed context and prediction. Grown to
    // the longest line once, not per line.
    std::vector<uint32_t> FContexts;
    std::vector<int32_t> FPredictions;
};

KL_INLINE void TklJLSLossless::regular_e(TBitWriter& writer, const TCodingValues& v, int32_t Q, int32_t negative,
                                         int32_t Px, int32_t Ix)
{
    TImageInfo& info = *v.state;
    const int32_t n = info.N[Q];
    const int32_t k = info.K[Q];
    Px += apply_sign(info.C[Q], negative);
    lossless_clip(Px, v.alpha);
    // Reduced modulo the alphabet into -alpha/2 .. alpha/2 - 1, as selects.
    int32_t Errval = apply_sign(Ix - Px, negative);
    Errval = Errval < 0 ? Errval + v.alpha : Errval;
    Errval = Errval >= v.ceil_half_alpha ? Errval - v.alpha : Errval;
    const int32_t map = static_cast<int32_t>(k == 0 && 2 * info.B[Q] <= -n);
    // 2E + map for E >= 0, -2E - 1 - map below.
    const int32_t MErrval = ((2 * Errval) ^ (Errval >> 31)) ^ map;
    update_regular_context(info, Q, Errval, Errval, v.RESET);
    golomb_write(writer, MErrval, k, v.limit, v.qbpp);
}

template <bool PowerOfTwo>
KL_INLINE int32_t TklJLSLossless::regular_d(TBitReader& reader, const TCodingValues& v, int32_t Q,
                                            int32_t negative, int32_t Px)
{
    TImageInfo& info = *v.state;
    const int32_t n = info.N[Q];
    const int32_t k = info.K[Q];
    const int32_t MErrval = golomb_read(reader, k, v.limit, v.qbpp);
    // Odd values are the negative errors; the special mapping of k = 0 inverts the sign.
    int32_t Errval = (MErrval >> 1) ^ -(MErrval & 1);
    Errval ^= -static_cast<int32_t>(k == 0 && 2 * info.B[Q] <= -n);
    Px += apply_sign(info.C[Q], negative);
    lossless_clip(Px, v.alpha);
    const int32_t result = modulo_alphabet<PowerOfTwo>(Px + apply_sign(Errval, negative), v.alpha);
    update_regular_context(info, Q, Errval, Errval, v.RESET);
    return result;
}

KL_INLINE void TklJLSLossless::end_of_run_e(TBitWriter& writer, const TCodingValues& v, Pixel Ra, Pixel Rb, Pixel Ix,
                                            int32_t RItype)
{
    TImageInfo& info = *v.state;
    const int32_t Q = RUN_CONTEXT_0 + RItype;
    const int32_t n = info.N[Q];
    const int32_t TEMP = info.A[Q] + (RItype ? n >> 1 : 0);
    int32_t Errval = static_cast<int32_t>(Ix) - static_cast<int32_t>(Rb);
    if (RItype == 0 && Rb < Ra)
        Errval = -Errval;
    const int32_t k = golomb_k(n, TEMP);
    if (Errval < 0)
        Errval += v.alpha;
    if (Errval >= v.ceil_half_alpha)
        Errval -= v.alpha;
    const int32_t map = k == 0 && Errval != 0 && 2 * info.B[Q] < n ? 1 : 0;
    int32_t EMErrval;
    if (Errval < 0) {
        EMErrval = -2 * Errval - 1 - RItype + map;
        ++info.B[Q];
    } else {
        EMErrval = 2 * Errval - RItype - map;
    }
    update_run_context(info, Q, (EMErrval + 1 - RItype) >> 1);
    eor_limit = v.limit - info.limit_reduce;
    golomb_write(writer, EMErrval, k, eor_limit, v.qbpp);
}

template <bool PowerOfTwo>
KL_INLINE Pixel TklJLSLossless::end_of_run_d(TBitReader& reader, const TCodingValues& v, Pixel Ra, Pixel Rb,
                                             int32_t RItype)
{
    TImageInfo& info = *v.state;
    const int32_t Q = RUN_CONTEXT_0 + RItype;
    const int32_t n = info.N[Q];
    const int32_t TEMP = info.A[Q] + (RItype ? n >> 1 : 0);
    const int32_t k = bounded_golomb_k(n, TEMP);
    eor_limit = v.limit - info.limit_reduce;
    const int32_t EMErrval = golomb_read(reader, k, eor_limit, v.qbpp);
    const int32_t map = k == 0 && (RItype || EMErrval) && 2 * info.B[Q] < n ? 1 : 0;
    const int32_t t = EMErrval + RItype + map;
    int32_t Errval;
    if (t & 1) {
        ++info.B[Q];
        Errval = map - ((t + 1) >> 1);
    } else {
        Errval = t >> 1;
    }
    const int32_t result = modulo_alphabet<PowerOfTwo>(Rb < Ra ? Rb - Errval : Rb + Errval, v.alpha);
    update_run_context(info, Q, (Errval < 0 ? -Errval : Errval) - RItype);
    return static_cast<Pixel>(result);
}

template <bool Wide, int32_t Stride>
void TklJLSLossless::encode_line(const Pixel* psl, const Pixel* sl, int32_t no, int32_t color, int32_t stride)
{
    if constexpr (Stride != 0)
        stride = Stride;
    const TCodingValues values(*FImageInfo);
    const TImageInfo& info = *values.state;
    if (FContexts.size() < static_cast<size_t>(no)) {
        FContexts.resize(static_cast<size_t>(no));
        FPredictions.resize(static_cast<size_t>(no));
    }
    uint32_t* const contexts = FContexts.data();
    int32_t* const predictions = FPredictions.data();
    // Lossless contexts and predictions come from the original samples alone, so they are
    // found for the whole line first, in a loop without dependencies from sample to sample;
    // the coding loop after it then has few values to keep at hand. A context of 0 starts a run.
    {
        int32_t Ra = sl[-stride];
        int32_t Rc = psl[-stride];
        int32_t Rb = psl[0];
        for (int32_t x = 0; x < no; ++x) {
            const int32_t Rd = psl[(x + 1) * stride];
            const int32_t code = context_code<Wide>(info, Rd - Rb, Rb - Rc, Rc - Ra);
            contexts[x] = info.signed_context[static_cast<uint32_t>(code)];
            predictions[x] = med_predict(Ra, Rb, Rc);
            Ra = sl[x * stride];
            Rc = Rb;
            Rb = Rd;
        }
    }
    TBitWriter writer(*FBitIO);
    for (int32_t x = 0; x < no;) {
        const uint32_t entry = contexts[x];
        if (entry != 0) {
            regular_e(writer, values, static_cast<int32_t>(entry & 0x7FFFFFFFu), static_cast<int32_t>(entry) >> 31,
                      predictions[x], sl[x * stride]);
            ++x;
            continue;
        }
        const int32_t Ra = sl[(x - 1) * stride];
        int32_t Ix = sl[x * stride];
        int32_t runlen = 0;
        while (Ix == Ra) {
            ++runlen;
            if (++x >= no) {
                FMelcode->process_run_enc(writer, runlen, 1, color);
                return;
            }
            Ix = sl[x * stride];
        }
        FMelcode->process_run_enc(writer, runlen, 0, color);
        const int32_t Rb = psl[x * stride];
        end_of_run_e(writer, values, static_cast<Pixel>(Ra), static_cast<Pixel>(Rb), static_cast<Pixel>(Ix),
                     Ra == Rb ? 1 : 0);
        ++x;
    }
}

template <bool Wide, int32_t Stride, bool PowerOfTwo>
void TklJLSLossless::decode_line(const Pixel* psl, Pixel* sl, int32_t no, int32_t color, int32_t stride)
{
    if constexpr (Stride != 0)
        stride = Stride;
    const TCodingValues values(*FImageInfo);
    const TImageInfo& info = *values.state;
    TBitReader reader(*FBitIO);
    int32_t Ra = sl[-stride];
    int32_t Rc = psl[-stride];
    int32_t Rb = psl[0];
    Pixel* const end = sl + no * stride;
    const Pixel* above = psl;
    for (Pixel* current = sl; current < end;) {
        const int32_t Rd = above[stride];
        const int32_t code = context_code<Wide>(info, Rd - Rb, Rb - Rc, Rc - Ra);
        if (code != 0) {
            int32_t Q, negative;
            context_of(values, code, Q, negative);
            const int32_t Rx = regular_d<PowerOfTwo>(reader, values, Q, negative, med_predict(Ra, Rb, Rc));
            *current = static_cast<Pixel>(Rx);
            Ra = Rx;
            Rc = Rb;
            Rb = Rd;
            current += stride;
            above += stride;
            continue;
        }
        const int32_t left = static_cast<int32_t>((end - current) / stride);
        const int32_t n = FMelcode->process_run_dec(reader, left, color);
        for (int32_t i = 0; i < n; ++i, current += stride)
            *current = static_cast<Pixel>(Ra);
        if (n == left)
            return;
        above = psl + (current - sl);
        Rb = *above;
        const Pixel Rx =
            end_of_run_d<PowerOfTwo>(reader, values, static_cast<Pixel>(Ra), static_cast<Pixel>(Rb), Ra == Rb ? 1 : 0);
        *current = Rx;
        Ra = Rx;
        Rc = Rb;
        Rb = above[stride];
        current += stride;
        above += stride;
    }
}

template <bool Wide, int32_t Components>
void TklJLSLossless::encode_pixel_line(const Pixel* psl, const Pixel* sl, int32_t width, int32_t c)
{
    if constexpr (Components != 0)
        c = Components;
    const TImageInfo& info = *FImageInfo;
    const TCodingValues values(info);
    TBitWriter writer(*FBitIO);
    int32_t codes[MAX_COMPONENTS];
    int32_t x = 0;
    while (x < width) {
        const Pixel* cur = sl + x * c;
        const Pixel* above = psl + x * c;
        if (pixel_context_codes<Wide>(info, cur, above, c, codes)) {
            for (int32_t j = 0; j < c; ++j) {
                const int32_t Px = med_predict(cur[j - c], above[j], above[j - c]);
                int32_t Q, negative;
                context_of(values, codes[j], Q, negative);
                regular_e(writer, values, Q, negative, Px, cur[j]);
            }
            ++x;
            continue;
        }
        const Pixel* Ra = cur - c;
        int32_t runlen = 0;
        for (;;) {
            const Pixel* p = sl + x * c;
            bool same = true;
            for (int32_t j = 0; j < c; ++j)
                same = same && p[j] == Ra[j];
            if (!same)
                break;
            ++runlen;
            if (++x >= width) {
                FMelcode->process_run_enc(writer, runlen, 1, 0);
                return;
            }
        }
        FMelcode->process_run_enc(writer, runlen, 0, 0);
        const Pixel* p = sl + x * c;
        const Pixel* Rb = psl + x * c;
        for (int32_t j = 0; j < c; ++j)
            end_of_run_e(writer, values, Ra[j], Rb[j], p[j], 0);
        ++x;
    }
}

template <bool Wide, int32_t Components, bool PowerOfTwo>
void TklJLSLossless::decode_pixel_line(const Pixel* psl, Pixel* sl, int32_t width, int32_t c)
{
    if constexpr (Components != 0)
        c = Components;
    const TImageInfo& info = *FImageInfo;
    const TCodingValues values(info);
    TBitReader reader(*FBitIO);
    int32_t codes[MAX_COMPONENTS];
    int32_t x = 0;
    while (x < width) {
        Pixel* cur = sl + x * c;
        const Pixel* above = psl + x * c;
        if (pixel_context_codes<Wide>(info, cur, above, c, codes)) {
            for (int32_t j = 0; j < c; ++j) {
                const int32_t Px = med_predict(cur[j - c], above[j], above[j - c]);
                int32_t Q, negative;
                context_of(values, codes[j], Q, negative);
                cur[j] = static_cast<Pixel>(regular_d<PowerOfTwo>(reader, values, Q, negative, Px));
            }
            ++x;
            continue;
        }
        const Pixel* Ra = cur - c;
        const int32_t n = FMelcode->process_run_dec(reader, width - x, 0);
        fill_run(sl + x * c, Ra, n, c);
        x += n;
        if (x >= width)
            return;
        Pixel* p = sl + x * c;
        const Pixel* Rb = psl + x * c;
        for (int32_t j = 0; j < c; ++j)
            p[j] = end_of_run_d<PowerOfTwo>(reader, values, Ra[j], Rb[j], 0);
        ++x;
    }
}
