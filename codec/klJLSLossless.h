#pragma once
// Lossless coding of samples and lines: regular mode with context modelling and bias
// correction, run mode, and the run-interruption sample.
#include <cstdlib>

#include "klJLSBitIO.h"
#include "klJLSGlobal.h"
#include "klJLSMelcode.h"

// A valid stream never needs a Golomb parameter above 16 (A/N stays below half the
// alphabet); a damaged one is held to it so that no read asks for more bits than the
// register holds.
constexpr int32_t MAX_GOLOMB_K = 16;

// Golomb parameter: the least k with n * 2^k >= a.
inline int32_t golomb_k(int32_t n, int32_t a)
{
    int32_t k = 0;
    for (int32_t nst = n; nst < a && k < 30; nst <<= 1)
        ++k;
    return k;
}

// Limited-length Golomb code of value v with parameter k and unary limit L.
inline void golomb_write(TklJLSBitIO& bitio, int32_t v, int32_t k, int32_t L, int32_t qbpp)
{
    const int32_t unary = v >> k;
    if (unary < L) {
        bitio.put_zeros(unary);
        bitio.putbits((1 << k) + (v & ((1 << k) - 1)), k + 1);
    } else {
        bitio.put_zeros(L);
        bitio.putbits((1 << qbpp) + v - 1, qbpp + 1);
    }
}

inline int32_t golomb_read(TklJLSBitIO& bitio, int32_t k, int32_t L, int32_t qbpp)
{
    int32_t count = 0;
    for (;;) {
        const int32_t zeros = bitio.zeroLUT[bitio.reg >> 24];
        count += zeros;
        if (zeros < 8) {
            bitio.fillbuffer(zeros + 1);
            break;
        }
        bitio.fillbuffer(8);
        // Only a damaged stream runs this long; the count is taken as an escape.
        if (count > (1 << 20))
            count = 1 << 20;
    }
    if (count >= L) {
        const int32_t v = static_cast<int32_t>(bitio.reg >> (32 - qbpp));
        bitio.fillbuffer(qbpp);
        return v + 1;
    }
    if (k == 0)
        return count;
    if (k > MAX_GOLOMB_K)
        k = MAX_GOLOMB_K;
    const int32_t v = (count << k) + static_cast<int32_t>(bitio.reg >> (32 - k));
    bitio.fillbuffer(k);
    return v;
}

// Statistics update of a regular context, with B grown by `bias` (the error, or the
// dequantised error in near-lossless scans) and A by |magnitude|.
inline void update_regular_context(TImageInfo& info, int32_t Q, int32_t bias, int32_t magnitude)
{
    int32_t& N = info.N[Q];
    int32_t& A = info.A[Q];
    int32_t& B = info.B[Q];
    int32_t& C = info.C[Q];
    B += bias;
    A += magnitude < 0 ? -magnitude : magnitude;
    if (N == info.RESET) {
        N >>= 1;
        A >>= 1;
        B >>= 1;
    }
    ++N;
    if (B <= -N) {
        if (C > -128)
            --C;
        B += N;
        if (B <= -N)
            B = -N + 1;
    } else if (B > 0) {
        if (C < 127)
            ++C;
        B -= N;
        if (B > 0)
            B = 0;
    }
}

// Statistics update of a run-interruption context.
inline void update_run_context(TImageInfo& info, int32_t Q, int32_t increment)
{
    info.A[Q] += increment;
    if (info.N[Q] == info.RESET) {
        info.N[Q] >>= 1;
        info.A[Q] >>= 1;
        info.B[Q] >>= 1;
    }
    ++info.N[Q];
}

// Context code of the gradients D1, D2, D3. Alphabets of at most 256 values keep every
// difference inside the table; wider ones clamp beyond the table's reach, which is exact
// because no threshold lies there.
template <bool Wide>
inline int32_t context_code(const TImageInfo& info, int32_t D1, int32_t D2, int32_t D3)
{
    if constexpr (!Wide) {
        return info.vLUT[0][D1 + 256] + info.vLUT[1][D2 + 256] + info.vLUT[2][D3 + 256];
    } else {
        auto lookup = [&info](int row, int32_t d, int32_t below, int32_t above) {
            if (d < -4500)
                return below;
            if (d > 4500)
                return above;
            return info.vLUT[row][d + 4501];
        };
        return lookup(0, D1, 567, 648) + lookup(1, D2, 63, 72) + lookup(2, D3, 7, 8);
    }
}

class TklJLSLossless {
public:
    TklJLSLossless(TklJLSBitIO* ABitIO, TklJLSMelcode* AMelcode, PImageInfo AImageInfo)
        : FBitIO(ABitIO), FMelcode(AMelcode), FImageInfo(AImageInfo)
    {
    }

    inline void lossless_regular_mode_e(int32_t Q, int32_t SIGN, int32_t Px, const Pixel* xp);
    inline int32_t lossless_regular_mode_d(int32_t Q, int32_t SIGN, int32_t Px);
    inline void lossless_end_of_run_e(Pixel Ra, Pixel Rb, Pixel Ix, int32_t RItype);
    inline Pixel lossless_end_of_run_d(Pixel Ra, Pixel Rb, int32_t RItype);

    // One line of one component: `no` samples at sl[5..4+no]; `color` picks the run state.
    void lossless_doscanline(PPixelArray psl, PPixelArray sl, int32_t no, int32_t color);
    int32_t lossless_undoscanline(PPixelArray psl, PPixelArray sl, int32_t no, int32_t color);
    // One sample-interleaved line of `no` samples (width x components).
    void lossless_doscanline_pixel(PPixelArray psl, PPixelArray sl, int32_t no);
    int32_t lossless_undoscanline_pixel(PPixelArray psl, PPixelArray sl, int32_t no);

    // The same on a pixel-interleaved line whose components are `stride` samples apart:
    // `psl` and `sl` point at the component's sample of the line's first pixel.
    template <bool Wide>
    void encode_line(const Pixel* psl, const Pixel* sl, int32_t no, int32_t color, int32_t stride);
    template <bool Wide>
    void decode_line(const Pixel* psl, Pixel* sl, int32_t no, int32_t color, int32_t stride);
    template <bool Wide>
    void encode_pixel_line(const Pixel* psl, const Pixel* sl, int32_t width, int32_t c);
    template <bool Wide>
    void decode_pixel_line(const Pixel* psl, Pixel* sl, int32_t width, int32_t c);

    int32_t eor_limit = 0;

private:
    // A true clamp to the alphabet, so that alphabets that are not powers of two code correctly.
    static void lossless_clip(int32_t& x, int32_t alpha)
    {
        if (x < 0)
            x = 0;
        else if (x >= alpha)
            x = alpha - 1;
    }

    TklJLSBitIO* FBitIO;
    TklJLSMelcode* FMelcode;
    PImageInfo FImageInfo;
};

inline void TklJLSLossless::lossless_regular_mode_e(int32_t Q, int32_t SIGN, int32_t Px, const Pixel* xp)
{
    TImageInfo& info = *FImageInfo;
    const int32_t Ix = *xp;
    const int32_t n = info.N[Q];
    Px += SIGN * info.C[Q];
    lossless_clip(Px, info.alpha);
    int32_t Errval = SIGN * (Ix - Px);
    if (Errval < 0)
        Errval += info.alpha;
    const int32_t k = golomb_k(n, info.A[Q]);
    const int32_t map = k == 0 && 2 * info.B[Q] <= -n ? 1 : 0;
    int32_t MErrval;
    if (Errval >= info.ceil_half_alpha) {
        Errval -= info.alpha;
        MErrval = -2 * Errval - 1 - map;
    } else {
        MErrval = 2 * Errval + map;
    }
    update_regular_context(info, Q, Errval, Errval);
    golomb_write(*FBitIO, MErrval, k, info.limit, info.qbpp);
}

inline int32_t TklJLSLossless::lossless_regular_mode_d(int32_t Q, int32_t SIGN, int32_t Px)
{
    TImageInfo& info = *FImageInfo;
    const int32_t n = info.N[Q];
    const int32_t k = golomb_k(n, info.A[Q]);
    const int32_t MErrval = golomb_read(*FBitIO, k, info.limit, info.qbpp);
    int32_t Errval = MErrval & 1 ? -((MErrval + 1) >> 1) : MErrval >> 1;
    if (k == 0 && 2 * info.B[Q] <= -n)
        Errval = -(Errval + 1);
    int32_t result;
    if (SIGN < 0) {
        Px -= info.C[Q];
        lossless_clip(Px, info.alpha);
        result = (Px - Errval) & (info.alpha - 1);
    } else {
        Px += info.C[Q];
        lossless_clip(Px, info.alpha);
        result = (Px + Errval) & (info.alpha - 1);
    }
    update_regular_context(info, Q, Errval, Errval);
    return result;
}

inline void TklJLSLossless::lossless_end_of_run_e(Pixel Ra, Pixel Rb, Pixel Ix, int32_t RItype)
{
    TImageInfo& info = *FImageInfo;
    const int32_t Q = RUN_CONTEXT_0 + RItype;
    const int32_t n = info.N[Q];
    const int32_t TEMP = info.A[Q] + (RItype ? n >> 1 : 0);
    int32_t Errval = static_cast<int32_t>(Ix) - static_cast<int32_t>(Rb);
    if (RItype == 0 && Rb < Ra)
        Errval = -Errval;
    const int32_t k = golomb_k(n, TEMP);
    if (Errval < 0)
        Errval += info.alpha;
    if (Errval >= info.ceil_half_alpha)
        Errval -= info.alpha;
    const int32_t map = k == 0 && Errval != 0 && 2 * info.B[Q] < n ? 1 : 0;
    int32_t EMErrval;
    if (Errval < 0) {
        EMErrval = -2 * Errval - 1 - RItype + map;
        ++info.B[Q];
    } else {
        EMErrval = 2 * Errval - RItype - map;
    }
    update_run_context(info, Q, (EMErrval + 1 - RItype) >> 1);
    eor_limit = info.limit - info.limit_reduce;
    golomb_write(*FBitIO, EMErrval, k, eor_limit, info.qbpp);
}

inline Pixel TklJLSLossless::lossless_end_of_run_d(Pixel Ra, Pixel Rb, int32_t RItype)
{
    TImageInfo& info = *FImageInfo;
    const int32_t Q = RUN_CONTEXT_0 + RItype;
    const int32_t n = info.N[Q];
    const int32_t TEMP = info.A[Q] + (RItype ? n >> 1 : 0);
    const int32_t k = golomb_k(n, TEMP);
    eor_limit = info.limit - info.limit_reduce;
    const int32_t EMErrval = golomb_read(*FBitIO, k, eor_limit, info.qbpp);
    const int32_t map = k == 0 && (RItype || EMErrval) && 2 * info.B[Q] < n ? 1 : 0;
    const int32_t t = EMErrval + RItype + map;
    int32_t Errval;
    if (t & 1) {
        ++info.B[Q];
        Errval = map - ((t + 1) >> 1);
    } else {
        Errval = t >> 1;
    }
    const int32_t result = (Rb < Ra ? Rb - Errval : Rb + Errval) & (info.alpha - 1);
    update_run_context(info, Q, (Errval < 0 ? -Errval : Errval) - RItype);
    return static_cast<Pixel>(result);
}

template <bool Wide>
void TklJLSLossless::encode_line(const Pixel* psl, const Pixel* sl, int32_t no, int32_t color, int32_t stride)
{
    const TImageInfo& info = *FImageInfo;
    int32_t Ra = sl[-stride];
    int32_t Rc = psl[-stride];
    int32_t Rb = psl[0];
    int32_t x = 0;
    while (x < no) {
        int32_t Ix = sl[x * stride];
        const int32_t Rd = psl[(x + 1) * stride];
        const int32_t code = context_code<Wide>(info, Rd - Rb, Rb - Rc, Rc - Ra);
        if (code != 0) {
            const int32_t cls = info.classmap[code];
            const Pixel sample = static_cast<Pixel>(Ix);
            lossless_regular_mode_e(cls < 0 ? -cls : cls, cls < 0 ? -1 : 1,
                                    med_predict(static_cast<Pixel>(Ra), static_cast<Pixel>(Rb),
                                                static_cast<Pixel>(Rc)),
                                    &sample);
            Ra = Ix;
            Rc = Rb;
            Rb = Rd;
            ++x;
            continue;
        }
        int32_t runlen = 0;
        while (Ix == Ra) {
            ++runlen;
            if (++x >= no) {
                FMelcode->process_run_enc(runlen, 1, color);
                return;
            }
            Ix = sl[x * stride];
        }
        FMelcode->process_run_enc(runlen, 0, color);
        Rb = psl[x * stride];
        lossless_end_of_run_e(static_cast<Pixel>(Ra), static_cast<Pixel>(Rb), static_cast<Pixel>(Ix),
                              Ra == Rb ? 1 : 0);
        Ra = Ix;
        Rc = Rb;
        Rb = psl[(x + 1) * stride];
        ++x;
    }
}

template <bool Wide>
void TklJLSLossless::decode_line(const Pixel* psl, Pixel* sl, int32_t no, int32_t color, int32_t stride)
{
    const TImageInfo& info = *FImageInfo;
    int32_t Ra = sl[-stride];
    int32_t Rc = psl[-stride];
    int32_t Rb = psl[0];
    int32_t x = 0;
    while (x < no) {
        const int32_t Rd = psl[(x + 1) * stride];
        const int32_t code = context_code<Wide>(info, Rd - Rb, Rb - Rc, Rc - Ra);
        if (code != 0) {
            const int32_t cls = info.classmap[code];
            const int32_t Rx = lossless_regular_mode_d(
                cls < 0 ? -cls : cls, cls < 0 ? -1 : 1,
                med_predict(static_cast<Pixel>(Ra), static_cast<Pixel>(Rb), static_cast<Pixel>(Rc)));
            sl[x * stride] = static_cast<Pixel>(Rx);
            Ra = Rx;
            Rc = Rb;
            Rb = Rd;
            ++x;
            continue;
        }
        const int32_t n = FMelcode->process_run_dec(no - x, color);
        for (int32_t end = x + n; x < end; ++x)
            sl[x * stride] = static_cast<Pixel>(Ra);
        if (x >= no)
            return;
        Rb = psl[x * stride];
        const Pixel Rx =
            lossless_end_of_run_d(static_cast<Pixel>(Ra), static_cast<Pixel>(Rb), Ra == Rb ? 1 : 0);
        sl[x * stride] = Rx;
        Ra = Rx;
        Rc = Rb;
        Rb = psl[(x + 1) * stride];
        ++x;
    }
}

template <bool Wide>
void TklJLSLossless::encode_pixel_line(const Pixel* psl, const Pixel* sl, int32_t width, int32_t c)
{
    const TImageInfo& info = *FImageInfo;
    int32_t codes[MAX_COMPONENTS];
    int32_t x = 0;
    while (x < width) {
        const Pixel* cur = sl + x * c;
        const Pixel* above = psl + x * c;
        bool allZero = true;
        for (int32_t j = 0; j < c; ++j) {
            codes[j] = context_code<Wide>(info, above[c + j] - above[j], above[j] - above[j - c],
                                          above[j - c] - cur[j - c]);
            allZero = allZero && codes[j] == 0;
        }
        if (!allZero) {
            for (int32_t j = 0; j < c; ++j) {
                const int32_t cls = info.classmap[codes[j]];
                lossless_regular_mode_e(cls < 0 ? -cls : cls, cls < 0 ? -1 : 1,
                                        med_predict(cur[j - c], above[j], above[j - c]), &cur[j]);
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
                FMelcode->process_run_enc(runlen, 1, 0);
                return;
            }
        }
        FMelcode->process_run_enc(runlen, 0, 0);
        const Pixel* p = sl + x * c;
        const Pixel* Rb = psl + x * c;
        for (int32_t j = 0; j < c; ++j)
            lossless_end_of_run_e(Ra[j], Rb[j], p[j], 0);
        ++x;
    }
}

template <bool Wide>
void TklJLSLossless::decode_pixel_line(const Pixel* psl, Pixel* sl, int32_t width, int32_t c)
{
    const TImageInfo& info = *FImageInfo;
    int32_t codes[MAX_COMPONENTS];
    int32_t x = 0;
    while (x < width) {
        Pixel* cur = sl + x * c;
        const Pixel* above = psl + x * c;
        bool allZero = true;
        for (int32_t j = 0; j < c; ++j) {
            codes[j] = context_code<Wide>(info, above[c + j] - above[j], above[j] - above[j - c],
                                          above[j - c] - cur[j - c]);
            allZero = allZero && codes[j] == 0;
        }
        if (!allZero) {
            for (int32_t j = 0; j < c; ++j) {
                const int32_t cls = info.classmap[codes[j]];
                cur[j] = static_cast<Pixel>(lossless_regular_mode_d(cls < 0 ? -cls : cls, cls < 0 ? -1 : 1,
                                                                    med_predict(cur[j - c], above[j], above[j - c])));
            }
            ++x;
            continue;
        }
        const Pixel* Ra = cur - c;
        const int32_t n = FMelcode->process_run_dec(width - x, 0);
        for (int32_t end = x + n; x < end; ++x)
            for (int32_t j = 0; j < c; ++j)
                sl[x * c + j] = Ra[j];
        if (x >= width)
            return;
        Pixel* p = sl + x * c;
        const Pixel* Rb = psl + x * c;
        for (int32_t j = 0; j < c; ++j)
            p[j] = lossless_end_of_run_d(Ra[j], Rb[j], 0);
        ++x;
    }
}
