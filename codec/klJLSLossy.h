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
    static KL_INLINE void clip(int32_t& x, int32_t alpha)
    {
        if (x < 0)
            x = 0;
        else if (x >= alpha)
            x = alpha - 1;
    }

    void lossy_regular_mode_e(int32_t Q, int32_t SIGN, int32_t Px, Pixel* xp)
    {
        refresh_k(*FImageInfo, Q);
        TBitWriter writer(*FBitIO);
        *xp = static_cast<Pixel>(regular_e(writer, TCodingValues(*FImageInfo), Q, SIGN >> 31, Px, *xp));
    }
    int32_t lossy_regular_mode_d(int32_t Q, int32_t SIGN, int32_t Px)
    {
        refresh_k(*FImageInfo, Q);
        TBitReader reader(*FBitIO);
        return regular_d(reader, TCodingValues(*FImageInfo), Q, SIGN >> 31, Px);
    }
    Pixel lossy_end_of_run_e(Pixel Ra, Pixel Rb, Pixel Ix, int32_t RItype)
    {
        TBitWriter writer(*FBitIO);
        return end_of_run_e(writer, TCodingValues(*FImageInfo), Ra, Rb, Ix, RItype);
    }
    Pixel lossy_end_of_run_d(Pixel Ra, Pixel Rb, int32_t RItype)
    {
        TBitReader reader(*FBitIO);
        return end_of_run_d(reader, TCodingValues(*FImageInfo), Ra, Rb, RItype);
    }

    void lossy_doscanline(PPixelArray psl, PPixelArray sl, int32_t no, int32_t color);
    int32_t lossy_undoscanline(PPixelArray psl, PPixelArray sl, int32_t no, int32_t color);
    void lossy_doscanline_pixel(PPixelArray psl, PPixelArray sl, int32_t no);
    int32_t lossy_undoscanline_pixel(PPixelArray psl, PPixelArray sl, int32_t no);

    // See TklJLSLossless: lines whose components lie `stride` samples apart. The encoders
    // replace every sample by its reconstruction. The decoders' last parameter is there for the
    // drivers' sake: the reconstruction wraps by beta whatever the alphabet.
    template <bool Wide, int32_t Stride>
    KL_LINE_CLONES void encode_line(const Pixel* psl, Pixel* sl, int32_t no, int32_t color, int32_t stride);
    template <bool Wide, int32_t Stride, bool = true>
    KL_LINE_CLONES void decode_line(const Pixel* psl, Pixel* sl, int32_t no, int32_t color, int32_t stride);
    template <bool Wide, int32_t Components>
    KL_LINE_CLONES void encode_pixel_line(const Pixel* psl, Pixel* sl, int32_t width, int32_t c);
    template <bool Wide, int32_t Components, bool = true>
    KL_LINE_CLONES void decode_pixel_line(const Pixel* psl, Pixel* sl, int32_t width, int32_t c);

    int32_t eor_limit = 0;

private:
    static KL_INLINE bool within_near(const TCodingValues& v, int32_t a, int32_t b)
    {
        const int32_t d = a - b;
        return d >= v.negNEAR && d <= v.NEAR;
    }
    // A damaged stream can decode an error beyond the dequantisation table; hold it inside.
    static KL_INLINE int32_t bounded(const TCodingValues& v, int32_t q)
    {
        const int32_t bound = v.alpha - 1;
        return q > bound ? bound : q < -bound ? -bound : q;
    }
    static KL_INLINE int32_t wrap_and_clip(const TCodingValues& v, int32_t Rx)
    {
        if (Rx < v.negNEAR)
            Rx += v.beta;
        else if (Rx > v.alpha1eps)
            Rx -= v.beta;
        clip(Rx, v.alpha);
        return Rx;
    }
    static KL_INLINE int32_t reduce(const TCodingValues& v, int32_t q)
    {
        if (q < 0)
            q += v.qbeta;
        if (q >= v.ceil_half_qbeta)
            q -= v.qbeta;
        return q;
    }

    // `negative` is the context's sign as a mask (see context_of).
    KL_INLINE int32_t regular_e(TBitWriter& writer, const TCodingValues& v, int32_t Q, int32_t negative,
                                int32_t Px, int32_t Ix);
    KL_INLINE int32_t regular_d(TBitReader& reader, const TCodingValues& v, int32_t Q, int32_t negative,
                                int32_t Px);
    KL_INLINE Pixel end_of_run_e(TBitWriter& writer, const TCodingValues& v, Pixel Ra, Pixel Rb, Pixel Ix,
                                 int32_t RItype);
    KL_INLINE Pixel end_of_run_d(TBitReader& reader, const TCodingValues& v, Pixel Ra, Pixel Rb, int32_t RItype);

    TklJLSBitIO* FBitIO;
    TklJLSMelcode* FMelcode;
    PImageInfo FImageInfo;
};

// Returns the reconstructed sample.
KL_INLINE int32_t TklJLSLossy::regular_e(TBitWriter& writer, const TCodingValues& v, int32_t Q, int32_t negative,
                                         int32_t Px, int32_t Ix)
{
    TImageInfo& info = *v.state;
    const int32_t k = info.K[Q];
    Px += apply_sign(info.C[Q], negative);
    clip(Px, v.alpha);
    int32_t q = v.qdiv[apply_sign(Ix - Px, negative)];
    int32_t Rx = Px + apply_sign(v.qmul[q], negative);
    clip(Rx, v.alpha);
    q = reduce(v, q);
    const int32_t MErrval = (2 * q) ^ (q >> 31);
    update_regular_context(info, Q, v.qmul[q], q, v.RESET);
    golomb_write(writer, MErrval, k, v.limit, v.qbpp);
    return Rx;
}

KL_INLINE int32_t TklJLSLossy::regular_d(TBitReader& reader, const TCodingValues& v, int32_t Q, int32_t negative,
                                         int32_t Px)
{
    TImageInfo& info = *v.state;
    const int32_t k = info.K[Q];
    const int32_t MErrval = golomb_read(reader, k, v.limit, v.qbpp);
    // Odd values are the negative errors.
    const int32_t q = bounded(v, (MErrval >> 1) ^ -(MErrval & 1));
    Px += apply_sign(info.C[Q], negative);
    clip(Px, v.alpha);
    const int32_t Rx = wrap_and_clip(v, Px + apply_sign(v.qmul[q], negative));
    update_regular_context(info, Q, v.qmul[q], q, v.RESET);
    return Rx;
}

KL_INLINE Pixel TklJLSLossy::end_of_run_e(TBitWriter& writer, const TCodingValues& v, Pixel Ra, Pixel Rb, Pixel Ix,
                                          int32_t RItype)
{
    TImageInfo& info = *v.state;
    const int32_t Q = RUN_CONTEXT_0 + RItype;
    const int32_t n = info.N[Q];
    const int32_t TEMP = info.A[Q] + (RItype ? n >> 1 : 0);
    const int32_t Px = RItype ? Ra : Rb;
    int32_t e = static_cast<int32_t>(Ix) - Px;
    const bool negate = RItype == 0 && Rb < Ra;
    if (negate)
        e = -e;
    int32_t q = v.qdiv[e];
    int32_t Rx = negate ? Px - v.qmul[q] : Px + v.qmul[q];
    clip(Rx, v.alpha);
    const int32_t k = golomb_k(n, TEMP);
    q = reduce(v, q);
    const int32_t map = k == 0 && q != 0 && 2 * info.B[Q] < n ? 1 : 0;
    int32_t EMErrval;
    if (q < 0) {
        EMErrval = -2 * q - 1 - RItype + map;
        ++info.B[Q];
    } else {
        EMErrval = 2 * q - RItype - map;
    }
    update_run_context(info, Q, (EMErrval + 1 - RItype) >> 1);
    eor_limit = v.limit - info.limit_reduce;
    golomb_write(writer, EMErrval, k, eor_limit, v.qbpp);
    return static_cast<Pixel>(Rx);
}

KL_INLINE Pixel TklJLSLossy::end_of_run_d(TBitReader& reader, const TCodingValues& v, Pixel Ra, Pixel Rb,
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
    const int32_t dq = v.qmul[bounded(v, q)];
    int32_t Rx;
    if (RItype)
        Rx = Ra + dq;
    else if (Rb < Ra)
        Rx = Rb - dq;
    else
        Rx = Rb + dq;
    Rx = wrap_and_clip(v, Rx);
    update_run_context(info, Q, increment);
    return static_cast<Pixel>(Rx);
}

template <bool Wide, int32_t Stride>
void TklJLSLossy::encode_line(const Pixel* psl, Pixel* sl, int32_t no, int32_t color, int32_t stride)
{
    if constexpr (Stride != 0)
        stride = Stride;
    const TImageInfo& info = *FImageInfo;
    const TCodingValues v(info);
    TBitWriter writer(*FBitIO);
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
            int32_t Q, negative;
            context_of(v, code, Q, negative);
            const int32_t Px = med_predict(Rb, Ra, Rc);
            Rx = regular_e(writer, v, Q, negative, Px, Ix);
        } else {
            int32_t runlen = 0;
            const int32_t start = x;
            while (within_near(v, Ix, Ra)) {
                ++runlen;
                sl[x * stride] = static_cast<Pixel>(Ra);
                if (++x >= no) {
                    FMelcode->process_run_enc(writer, runlen, 1, color);
                    return;
                }
                Ix = sl[x * stride];
            }
            if (x != start) {
                Rb = psl[x * stride];
                Rd = psl[(x + 1) * stride];
            }
            FMelcode->process_run_enc(writer, runlen, 0, color);
            Rx = end_of_run_e(writer, v, static_cast<Pixel>(Ra), static_cast<Pixel>(Rb), static_cast<Pixel>(Ix),
                              within_near(v, Rb, Ra) ? 1 : 0);
        }
        sl[x * stride] = static_cast<Pixel>(Rx);
        Ra = Rx;
        Rc = Rb;
        Rb = Rd;
        ++x;
    }
}

template <bool Wide, int32_t Stride, bool PowerOfTwo>
void TklJLSLossy::decode_line(const Pixel* psl, Pixel* sl, int32_t no, int32_t color, int32_t stride)
{
    if constexpr (Stride != 0)
        stride = Stride;
    const TImageInfo& info = *FImageInfo;
    const TCodingValues v(info);
    TBitReader reader(*FBitIO);
    int32_t Ra = sl[-stride];
    int32_t Rc = psl[-stride];
    int32_t Rb = psl[0];
    int32_t x = 0;
    while (x < no) {
        int32_t Rd = psl[(x + 1) * stride];
        const int32_t code = context_code<Wide>(info, Rd - Rb, Rb - Rc, Rc - Ra);
        int32_t Rx;
        if (code != 0) {
            int32_t Q, negative;
            context_of(v, code, Q, negative);
            const int32_t Px = med_predict(Rb, Ra, Rc);
            Rx = regular_d(reader, v, Q, negative, Px);
        } else {
            const int32_t n = FMelcode->process_run_dec(reader, no - x, color);
            if (n > 0) {
                for (int32_t end = x + n; x < end; ++x)
                    sl[x * stride] = static_cast<Pixel>(Ra);
                if (x >= no)
                    return;
                Rb = psl[x * stride];
                Rd = psl[(x + 1) * stride];
            }
            Rx = end_of_run_d(reader, v, static_cast<Pixel>(Ra), static_cast<Pixel>(Rb),
                              within_near(v, Rb, Ra) ? 1 : 0);
        }
        sl[x * stride] = static_cast<Pixel>(Rx);
        Ra = Rx;
        Rc = Rb;
        Rb = Rd;
        ++x;
    }
}

template <bool Wide, int32_t Components>
void TklJLSLossy::encode_pixel_line(const Pixel* psl, Pixel* sl, int32_t width, int32_t c)
{
    if constexpr (Components != 0)
        c = Components;
    const TImageInfo& info = *FImageInfo;
    const TCodingValues v(info);
    TBitWriter writer(*FBitIO);
    int32_t codes[MAX_COMPONENTS];
    int32_t x = 0;
    while (x < width) {
        Pixel* cur = sl + x * c;
        const Pixel* above = psl + x * c;
        if (pixel_context_codes<Wide>(info, cur, above, c, codes)) {
            for (int32_t j = 0; j < c; ++j) {
                int32_t Q, negative;
                context_of(v, codes[j], Q, negative);
                const int32_t Px = med_predict(above[j], cur[j - c], above[j - c]);
                cur[j] = static_cast<Pixel>(regular_e(writer, v, Q, negative, Px, cur[j]));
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
                near = near && within_near(v, p[j], Ra[j]);
            if (!near)
                break;
            for (int32_t j = 0; j < c; ++j)
                p[j] = Ra[j];
            ++runlen;
            if (++x >= width) {
                FMelcode->process_run_enc(writer, runlen, 1, 0);
                return;
            }
        }
        FMelcode->process_run_enc(writer, runlen, 0, 0);
        Pixel* p = sl + x * c;
        const Pixel* Rb = psl + x * c;
        for (int32_t j = 0; j < c; ++j)
            p[j] = end_of_run_e(writer, v, Ra[j], Rb[j], p[j], 0);
        ++x;
    }
}

template <bool Wide, int32_t Components, bool PowerOfTwo>
void TklJLSLossy::decode_pixel_line(const Pixel* psl, Pixel* sl, int32_t width, int32_t c)
{
    if constexpr (Components != 0)
        c = Components;
    const TImageInfo& info = *FImageInfo;
    const TCodingValues v(info);
    TBitReader reader(*FBitIO);
    int32_t codes[MAX_COMPONENTS];
    int32_t x = 0;
    while (x < width) {
        Pixel* cur = sl + x * c;
        const Pixel* above = psl + x * c;
        if (pixel_context_codes<Wide>(info, cur, above, c, codes)) {
            for (int32_t j = 0; j < c; ++j) {
                int32_t Q, negative;
                context_of(v, codes[j], Q, negative);
                const int32_t Px = med_predict(above[j], cur[j - c], above[j - c]);
                cur[j] = static_cast<Pixel>(regular_d(reader, v, Q, negative, Px));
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
            p[j] = end_of_run_d(reader, v, Ra[j], Rb[j], 0);
        ++x;
    }
}
