#pragma once
// Near-lossless coding of samples and lines: the prediction error is quantised with step
// 2*NEAR+1, and both sides predict from the reconstructed samples.
#include "klJLSLossless.h"

class TklJLSLossy {
public:
    TklJLSLossy(TklJLSBitIO* ABitIO, TklJLSMelcode* AMelcode, PImageInfo AImageInfo)
        : FBitIO(ABitIO), FMelcode(AMelcode), FImageInfo(AImageInfo)
    {
    }

    // A true clamp to the alphabet (alphabets that are not powers of two code correctly).
    static void clip(int32_t& x, int32_t alpha)
    {
        if (x < 0)
            x = 0;
        else if (x >= alpha)
            x = alpha - 1;
    }

    inline void lossy_regular_mode_e(int32_t Q, int32_t SIGN, int32_t Px, Pixel* xp);
    inline int32_t lossy_regular_mode_d(int32_t Q, int32_t SIGN, int32_t Px);
    inline Pixel lossy_end_of_run_e(Pixel Ra, Pixel Rb, Pixel Ix, int32_t RItype);
    inline Pixel lossy_end_of_run_d(Pixel Ra, Pixel Rb, int32_t RItype);

    void lossy_doscanline(PPixelArray psl, PPixelArray sl, int32_t no, int32_t color);
    int32_t lossy_undoscanline(PPixelArray psl, PPixelArray sl, int32_t no, int32_t color);
    void lossy_doscanline_pixel(PPixelArray psl, PPixelArray sl, int32_t no);
    int32_t lossy_undoscanline_pixel(PPixelArray psl, PPixelArray sl, int32_t no);

    template <bool Wide>
    void encode_line(const Pixel* psl, Pixel* sl, int32_t no, int32_t color, int32_t stride);
    template <bool Wide>
    void decode_line(const Pixel* psl, Pixel* sl, int32_t no, int32_t color, int32_t stride);
    template <bool Wide>
    void encode_pixel_line(const Pixel* psl, Pixel* sl, int32_t width, int32_t c);
    template <bool Wide>
    void decode_pixel_line(const Pixel* psl, Pixel* sl, int32_t width, int32_t c);

    int32_t eor_limit = 0;

private:
    bool within_near(int32_t a, int32_t b) const
    {
        const int32_t d = a - b;
        return d >= FImageInfo->negNEAR && d <= FImageInfo->NEAR;
    }
    int32_t dequantise(int32_t q) const
    {
        const int32_t bound = FImageInfo->alpha - 1;
        if (q > bound)
            q = bound;
        else if (q < -bound)
            q = -bound;
        return FImageInfo->qmul[q];
    }
    int32_t wrap_and_clip(int32_t Rx) const
    {
        const TImageInfo& info = *FImageInfo;
        if (Rx < info.negNEAR)
            Rx += info.beta;
        else if (Rx > info.alpha1eps)
            Rx -= info.beta;
        clip(Rx, info.alpha);
        return Rx;
    }
    int32_t reduce(int32_t q) const
    {
        if (q < 0)
            q += FImageInfo->qbeta;
        if (q >= FImageInfo->ceil_half_qbeta)
            q -= FImageInfo->qbeta;
        return q;
    }

    TklJLSBitIO* FBitIO;
    TklJLSMelcode* FMelcode;
    PImageInfo FImageInfo;
};

inline void TklJLSLossy::lossy_regular_mode_e(int32_t Q, int32_t SIGN, int32_t Px, Pixel* xp)
{
    TImageInfo& info = *FImageInfo;
    const int32_t k = golomb_k(info.N[Q], info.A[Q]);
    Px += SIGN * info.C[Q];
    clip(Px, info.alpha);
    int32_t q = info.qdiv[SIGN * (static_cast<int32_t>(*xp) - Px)];
    int32_t Rx = Px + SIGN * info.qmul[q];
    clip(Rx, info.alpha);
    *xp = static_cast<Pixel>(Rx);
    q = reduce(q);
    const int32_t MErrval = q >= 0 ? 2 * q : -2 * q - 1;
    update_regular_context(info, Q, info.qmul[q], q);
    golomb_write(*FBitIO, MErrval, k, info.limit, info.qbpp);
}

inline int32_t TklJLSLossy::lossy_regular_mode_d(int32_t Q, int32_t SIGN, int32_t Px)
{
    TImageInfo& info = *FImageInfo;
    const int32_t k = golomb_k(info.N[Q], info.A[Q]);
    const int32_t MErrval = golomb_read(*FBitIO, k, info.limit, info.qbpp);
    int32_t q = MErrval & 1 ? -((MErrval + 1) >> 1) : MErrval >> 1;
    // A damaged stream can decode an error beyond the dequantisation table; hold it inside.
    const int32_t bound = info.alpha - 1;
    q = q > bound ? bound : q < -bound ? -bound : q;
    Px += SIGN * info.C[Q];
    clip(Px, info.alpha);
    const int32_t Rx = wrap_and_clip(Px + SIGN * info.qmul[q]);
    update_regular_context(info, Q, info.qmul[q], q);
    return Rx;
}

inline Pixel TklJLSLossy::lossy_end_of_run_e(Pixel Ra, Pixel Rb, Pixel Ix, int32_t RItype)
{
    TImageInfo& info = *FImageInfo;
    const int32_t Q = RUN_CONTEXT_0 + RItype;
    const int32_t n = info.N[Q];
    const int32_t TEMP = info.A[Q] + (RItype ? n >> 1 : 0);
    const int32_t Px = RItype ? Ra : Rb;
    int32_t e = static_cast<int32_t>(Ix) - Px;
    const bool negate = RItype == 0 && Rb < Ra;
    if (negate)
        e = -e;
    int32_t q = info.qdiv[e];
    int32_t Rx = negate ? Px - info.qmul[q] : Px + info.qmul[q];
    clip(Rx, info.alpha);
    const int32_t k = golomb_k(n, TEMP);
    q = reduce(q);
    const int32_t map = k == 0 && q != 0 && 2 * info.B[Q] < n ? 1 : 0;
    int32_t EMErrval;
    if (q < 0) {
        EMErrval = -2 * q - 1 - RItype + map;
        ++info.B[Q];
    } else {
        EMErrval = 2 * q - RItype - map;
    }
    update_run_context(info, Q, (EMErrval + 1 - RItype) >> 1);
    eor_limit = info.limit - info.limit_reduce;
    golomb_write(*FBitIO, EMErrval, k, eor_limit, info.qbpp);
    return static_cast<Pixel>(Rx);
}

inline Pixel TklJLSLossy::lossy_end_of_run_d(Pixel Ra, Pixel Rb, int32_t RItype)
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
    int32_t q;
    int32_t increment;
    if (t & 1) {
        q = map - ((t + 1) >> 1);
        ++info.B[Q];
        increment = -q - RItype;
    } else {
        q = t >> 1;
        increment = q - RItype;
    }
    const int32_t dq = dequantise(q);
    int32_t Rx;
    if (RItype)
        Rx = Ra + dq;
    else if (Rb < Ra)
        Rx = Rb - dq;
    else
        Rx = Rb + dq;
    Rx = wrap_and_clip(Rx);
    update_run_context(info, Q, increment);
    return static_cast<Pixel>(Rx);
}

template <bool Wide>
void TklJLSLossy::encode_line(const Pixel* psl, Pixel* sl, int32_t no, int32_t color, int32_t stride)
{
    const TImageInfo& info = *FImageInfo;
    int32_t Ra = sl[-stride];
    int32_t Rc = psl[-stride];
    int32_t Rb = psl[0];
    int32_t x = 0;
    while (x < no) {
        int32_t Ix = sl[x * stride];
        int32_t Rd = psl[(x + 1) * stride];
        const int32_t code = context_code<Wide>(info, Rd - Rb, Rb - Rc, Rc - Ra);
        int32_t Rx;
        if (code != 0) {
            const int32_t cls = info.classmap[code];
            Pixel sample = static_cast<Pixel>(Ix);
            lossy_regular_mode_e(cls < 0 ? -cls : cls, cls < 0 ? -1 : 1,
                                 med_predict(static_cast<Pixel>(Rb), static_cast<Pixel>(Ra),
                                             static_cast<Pixel>(Rc)),
                                 &sample);
            Rx = sample;
        } else {
            int32_t runlen = 0;
            const int32_t start = x;
            while (within_near(Ix, Ra)) {
                ++runlen;
                sl[x * stride] = static_cast<Pixel>(Ra);
                if (++x >= no) {
                    FMelcode->process_run_enc(runlen, 1, color);
                    return;
                }
                Ix = sl[x * stride];
            }
            if (x != start) {
                Rb = psl[x * stride];
                Rd = psl[(x + 1) * stride];
            }
            FMelcode->process_run_enc(runlen, 0, color);
            Rx = lossy_end_of_run_e(static_cast<Pixel>(Ra), static_cast<Pixel>(Rb), static_cast<Pixel>(Ix),
                                    within_near(Rb, Ra) ? 1 : 0);
        }
        sl[x * stride] = static_cast<Pixel>(Rx);
        Ra = Rx;
        Rc = Rb;
        Rb = Rd;
        ++x;
    }
}

template <bool Wide>
void TklJLSLossy::decode_line(const Pixel* psl, Pixel* sl, int32_t no, int32_t color, int32_t stride)
{
    const TImageInfo& info = *FImageInfo;
    int32_t Ra = sl[-stride];
    int32_t Rc = psl[-stride];
    int32_t Rb = psl[0];
    int32_t x = 0;
    while (x < no) {
        int32_t Rd = psl[(x + 1) * stride];
        const int32_t code = context_code<Wide>(info, Rd - Rb, Rb - Rc, Rc - Ra);
        int32_t Rx;
        if (code != 0) {
            const int32_t cls = info.classmap[code];
            Rx = lossy_regular_mode_d(
                cls < 0 ? -cls : cls, cls < 0 ? -1 : 1,
                med_predict(static_cast<Pixel>(Rb), static_cast<Pixel>(Ra), static_cast<Pixel>(Rc)));
        } else {
            const int32_t n = FMelcode->process_run_dec(no - x, color);
            if (n > 0) {
                for (int32_t end = x + n; x < end; ++x)
                    sl[x * stride] = static_cast<Pixel>(Ra);
                if (x >= no)
                    return;
                Rb = psl[x * stride];
                Rd = psl[(x + 1) * stride];
            }
            Rx = lossy_end_of_run_d(static_cast<Pixel>(Ra), static_cast<Pixel>(Rb), within_near(Rb, Ra) ? 1 : 0);
        }
        sl[x * stride] = static_cast<Pixel>(Rx);
        Ra = Rx;
        Rc = Rb;
        Rb = Rd;
        ++x;
    }
}

template <bool Wide>
void TklJLSLossy::encode_pixel_line(const Pixel* psl, Pixel* sl, int32_t width, int32_t c)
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
                lossy_regular_mode_e(cls < 0 ? -cls : cls, cls < 0 ? -1 : 1,
                                     med_predict(above[j], cur[j - c], above[j - c]), &cur[j]);
            }
            ++x;
            continue;
        }
        const Pixel* Ra = cur - c;
        int32_t runlen = 0;
        for (;;) {
            Pixel* p = sl + x * c;
            bool near = true;
            for (int32_t j = 0; j < c; ++j)
                near = near && within_near(p[j], Ra[j]);
            if (!near)
                break;
            for (int32_t j = 0; j < c; ++j)
                p[j] = Ra[j];
            ++runlen;
            if (++x >= width) {
                FMelcode->process_run_enc(runlen, 1, 0);
                return;
            }
        }
        FMelcode->process_run_enc(runlen, 0, 0);
        Pixel* p = sl + x * c;
        const Pixel* Rb = psl + x * c;
        for (int32_t j = 0; j < c; ++j)
            p[j] = lossy_end_of_run_e(Ra[j], Rb[j], p[j], 0);
        ++x;
    }
}

template <bool Wide>
void TklJLSLossy::decode_pixel_line(const Pixel* psl, Pixel* sl, int32_t width, int32_t c)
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
                cur[j] = static_cast<Pixel>(lossy_regular_mode_d(cls < 0 ? -cls : cls, cls < 0 ? -1 : 1,
                                                                 med_predict(above[j], cur[j - c], above[j - c])));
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
            p[j] = lossy_end_of_run_d(Ra[j], Rb[j], 0);
        ++x;
    }
}
