/*
 * Codes samples with a bounded error, for single samples and for whole lines. The sample methods
 * refresh a context code and call the same arithmetic templates that the line loops use. In each
 * template the encoder quantises the error, reconstructs the sample, reduces the error modulo the
 * quantised alphabet and writes it, and the decoder undoes this with the same statistics. Both
 * sides share the contexts in the image information, so they must handle samples in the same order
 * and update each context with equal values, or all later codes drift apart.
 */
#pragma once
// Near-lossless coding of samples and lines: the prediction error is quantised with step
// 2*NEAR+1, and both sides predict from the reconstructed samples. The line loops are the
// shared ones of klJLSScanline.h over the arithmetic below.
#include "klJLSScanline.h"

namespace jls_internal {

class TklJLSLossy {
public:
    TklJLSLossy(TklJLSBitIO* ABitIO, TklJLSMelcode* AMelcode, PImageInfo AImageInfo)
        : FBitIO(ABitIO), FMelcode(AMelcode), FImageInfo(AImageInfo)
    {
    }

    // The sample at xp is overwritten with its reconstruction, so that later predictions from it
    // start from the value the decoder will have.
    void lossy_regular_mode_e(int32_t Q, int32_t SIGN, int32_t Px, Pixel* xp)
    {
        // The shift makes a mask of the sign: -1 for a negative SIGN, 0 otherwise.
        const uint32_t code = refreshed_code<false>(*FImageInfo, Q, SIGN >> 31);
        TBitWriter writer(*FBitIO);
        *xp = static_cast<Pixel>(regular_e(writer, TCodingValues(*FImageInfo), code, Px, *xp));
    }
    int32_t lossy_regular_mode_d(int32_t Q, int32_t SIGN, int32_t Px)
    {
        const uint32_t code = refreshed_code<true>(*FImageInfo, Q, SIGN >> 31);
        TBitReader reader(*FBitIO);
        // K comes from the code's entry in code_state, as does the bias regular_d adds, so the
        // entry must be refreshed before this call.
        return regular_d<true>(reader, TCodingValues(*FImageInfo), code,
                               static_cast<int32_t>(FImageInfo->code_state[code].golomb), Px);
    }
    Pixel lossy_end_of_run_e(Pixel Ra, Pixel Rb, Pixel Ix, int32_t RItype)
    {
        TBitWriter writer(*FBitIO);
        return static_cast<Pixel>(end_of_run_e(writer, TCodingValues(*FImageInfo), Ra, Rb, Ix, RItype));
    }
    Pixel lossy_end_of_run_d(Pixel Ra, Pixel Rb, int32_t RItype)
    {
        TBitReader reader(*FBitIO);
        return static_cast<Pixel>(end_of_run_d<true>(reader, TCodingValues(*FImageInfo), Ra, Rb, RItype));
    }

    // See TklJLSLossless.
    void lossy_doscanline(PPixelArray psl, PPixelArray sl, int32_t no, int32_t color, int32_t stride = 1);
    int32_t lossy_undoscanline(PPixelArray psl, PPixelArray sl, int32_t no, int32_t color, int32_t stride = 1);
    void lossy_doscanline_pixel(PPixelArray psl, PPixelArray sl, int32_t no);
    int32_t lossy_undoscanline_pixel(PPixelArray psl, PPixelArray sl, int32_t no);

    // See TklJLSLossless. The encoders replace every sample by its reconstruction. The
    // decoders' last parameter is there for the drivers' sake: the reconstruction wraps by
    // beta whatever the alphabet.
    template <bool Wide, int32_t Stride, int32_t Bits = 0>
    KL_LINE_CLONES void encode_line(const Pixel* psl, Pixel* sl, int32_t no, int32_t color, int32_t stride)
    {
        encode_scanline<TklJLSLossy, Wide, Stride>(*this, *FBitIO, *FMelcode, *FImageInfo, psl, sl, no, color,
                                                   stride);
    }
    template <bool Wide, int32_t Stride, bool = true, int32_t = 0>
    KL_LINE_CLONES void decode_line(const Pixel* psl, Pixel* sl, int32_t no, int32_t color, int32_t stride)
    {
        decode_scanline<TklJLSLossy, Wide, Stride, true>(*this, *FBitIO, *FMelcode, *FImageInfo, psl, sl, no, color,
                                                         stride);
    }
    template <bool Wide, int32_t Components, int32_t Bits = 0>
    KL_LINE_CLONES void encode_pixel_line(const Pixel* psl, Pixel* sl, int32_t width, int32_t c)
    {
        encode_pixel_scanline<TklJLSLossy, Wide, Components>(*this, *FBitIO, *FMelcode, *FImageInfo, psl, sl, width,
                                                             c);
    }
    template <bool Wide, int32_t Components, bool = true, int32_t = 0>
    KL_LINE_CLONES void decode_pixel_line(const Pixel* psl, Pixel* sl, int32_t width, int32_t c)
    {
        decode_pixel_scanline<TklJLSLossy, Wide, Components, true>(*this, *FBitIO, *FMelcode, *FImageInfo, psl, sl,
                                                                   width, c);
    }

    // The code length limit of the last run-interruption sample.
    int32_t eor_limit = 0;

    // The per-sample arithmetic of the shared line loops: a run goes on while samples stay
    // within NEAR of the run's value, and the encoder writes reconstructions over its input.
    static constexpr bool Reconstructs = true;
    template <class V>
    static KL_INLINE bool run_continues(const V& v, int32_t Ix, int32_t Ra)
    {
        // With NEAR = 2 and Ra = 100, samples from 98 to 102 continue the run.
        const int32_t d = Ix - Ra;
        return d >= v.negNEAR && d <= v.NEAR;
    }
    // Type 1 means that Rb lies within NEAR of Ra, not that they are equal; the sample is then
    // predicted from Ra, otherwise from Rb.
    template <class V>
    static KL_INLINE int32_t run_type(const V& v, int32_t Ra, int32_t Rb)
    {
        return run_continues(v, Rb, Ra) ? 1 : 0;
    }
    // `code` is the sample's context code (not 0). All return the reconstructed sample.
    template <class V>
    KL_INLINE int32_t regular_e(TBitWriter& writer, const V& v, uint32_t code, int32_t Px, int32_t Ix);
    template <bool PowerOfTwo, class V>
    KL_INLINE int32_t regular_d(TBitReader& reader, const V& v, uint32_t code, int32_t k, int32_t Px);
    template <class V>
    KL_INLINE int32_t end_of_run_e(TBitWriter& writer, const V& v, int32_t Ra, int32_t Rb, int32_t Ix,
                                   int32_t RItype);
    template <bool PowerOfTwo, class V>
    KL_INLINE int32_t end_of_run_d(TBitReader& reader, const V& v, int32_t Ra, int32_t Rb,
                                   int32_t RItype);

private:
    // A damaged stream can decode an error beyond the dequantisation table; hold it inside.
    static KL_INLINE int32_t bounded(const TCodingValues& v, int32_t q)
    {
        const int32_t bound = v.alpha - 1;
        return q > bound ? bound : q < -bound ? -bound : q;
    }
    // Undoes the encoder's modulo reduction, then clips. With NEAR = 2 and alpha = 256, beta is
    // 260 and alpha1eps 257: a prediction of 250 plus a dequantised error of 15 gives 265, which
    // wraps to 5. Sums up to NEAR outside the alphabet are not wrapped, since quantisation alone
    // can cause them, and the clamp brings them back.
    static KL_INLINE int32_t wrap_and_clamp(const TCodingValues& v, int32_t Rx)
    {
        if (Rx < v.negNEAR)
            Rx += v.beta;
        else if (Rx > v.alpha1eps)
            Rx -= v.beta;
        return clamp_to_alphabet(Rx, v.alpha);
    }
    // The quantised error reduced modulo the quantised alphabet.
    static KL_INLINE int32_t reduce(const TCodingValues& v, int32_t q)
    {
        // With qbeta = 52 and a half of 26, -49 becomes 3, 30 becomes -22, and -3 goes to 49 and
        // back to -3. One step each way is enough only while q lies between -qbeta and qbeta.
        if (q < 0)
            q += v.qbeta;
        if (q >= v.ceil_half_qbeta)
            q -= v.qbeta;
        return q;
    }

    // The coder never frees these three objects, so they must outlive it.
    TklJLSBitIO* FBitIO;
    TklJLSMelcode* FMelcode;
    PImageInfo FImageInfo;
};

template <class V>
KL_INLINE int32_t TklJLSLossy::regular_e(TBitWriter& writer, const V& v, uint32_t code, int32_t Px, int32_t Ix)
{
    TImageInfo& info = *v.state;
    int32_t Q, negative;
    context_of(info, code, Q, negative);
    // K and the bias are taken before this sample updates its context, because the decoder has
    // only the earlier samples when it reads the code.
    const int32_t k = golomb_k_of_count(info.N[Q], info.A[Q]);
    Px = clamp_to_alphabet(Px + apply_sign(info.C[Q], negative), v.alpha);
    // The index is negative for negative errors, so qdiv must point into the middle of its table.
    // With NEAR = 2, errors from -2 to 2 give 0 and those from 3 to 7 give 1.
    int32_t q = v.qdiv[apply_sign(Ix - Px, negative)];
    // This uses q before its reduction, so no wrap is needed here; the decoder, which sees only
    // the reduced q, gets the same value by wrapping.
    const int32_t Rx = clamp_to_alphabet(Px + apply_sign(v.qmul[q], negative), v.alpha);
    q = reduce(v, q);
    // Interleaves the signs: 3 becomes 6 and -3 becomes 5.
    const int32_t MErrval = (2 * q) ^ (q >> 31);
    // The statistics must take the reduced q, the only one the decoder can know.
    update_regular_context<false>(info, code, Q, negative, v.qmul[q], q < 0 ? -q : q, v.RESET);
    golomb_write(writer, MErrval, k, v.limit, v.qbpp);
    return Rx;
}

template <bool, class V>
KL_INLINE int32_t TklJLSLossy::regular_d(TBitReader& reader, const V& v, uint32_t code, int32_t k, int32_t Px)
{
    TImageInfo& info = *v.state;
    const int32_t MErrval = golomb_read(reader, k, v.limit, v.qbpp);
    int32_t Q, negative;
    context_of(info, code, Q, negative);
    // Odd values are the negative errors.
    const int32_t q = bounded(v, (MErrval >> 1) ^ -(MErrval & 1));
    // No apply_sign here, unlike in the encoder: the entry's c has to carry the context's sign
    // already.
    Px = clamp_to_alphabet(Px + info.code_state[code].c, v.alpha);
    const int32_t Rx = wrap_and_clamp(v, Px + apply_sign(v.qmul[q], negative));
    update_regular_context<true>(info, code, Q, negative, v.qmul[q], q < 0 ? -q : q, v.RESET);
    return Rx;
}

template <class V>
KL_INLINE int32_t TklJLSLossy::end_of_run_e(TBitWriter& writer, const V& v, int32_t Ra, int32_t Rb,
                                            int32_t Ix, int32_t RItype)
{
    TImageInfo& info = *v.state;
    const int32_t Q = RUN_CONTEXT_0 + RItype;
    const int32_t n = info.N[Q];
    const int32_t TEMP = info.A[Q] + (RItype ? n >> 1 : 0);
    const int32_t Px = RItype ? Ra : Rb;
    int32_t e = Ix - Px;
    // Turning the error round when Rb is below Ra lets both directions share one context. Type 1
    // has no such direction and keeps its sign.
    const bool negate = RItype == 0 && Rb < Ra;
    if (negate)
        e = -e;
    int32_t q = v.qdiv[e];
    const int32_t Rx = clamp_to_alphabet(negate ? Px - v.qmul[q] : Px + v.qmul[q], v.alpha);
    const int32_t k = golomb_k(n, TEMP);
    q = reduce(v, q);
    // The map swaps neighbouring codes while negative errors are the minority: for type 0, q = 2
    // gives 3 instead of 4, and q = -2 gives 4 instead of 3. Without the test for 0, a zero error
    // would be coded as -1. B must be read before the increment below, as the decoder reads it.
    const int32_t map = k == 0 && q != 0 && 2 * info.B[Q] < n ? 1 : 0;
    int32_t EMErrval;
    if (q < 0) {
        EMErrval = -2 * q - 1 - RItype + map;
        ++info.B[Q];
    } else {
        EMErrval = 2 * q - RItype - map;
    }
    // This equals the magnitude of q less RItype, with or without the map: for type 1, q = -2
    // gives a code of 2 or 3, and both yield 1.
    update_run_context(info, Q, (EMErrval + 1 - RItype) >> 1);
    // The limit shrinks by limit_reduce, which must hold the same value in the decoder or long
    // codes would be misread.
    eor_limit = v.limit - info.limit_reduce;
    golomb_write(writer, EMErrval, k, eor_limit, v.qbpp);
    return Rx;
}

template <bool, class V>
KL_INLINE int32_t TklJLSLossy::end_of_run_d(TBitReader& reader, const V& v, int32_t Ra, int32_t Rb,
                                            int32_t RItype)
{
    TImageInfo& info = *v.state;
    const int32_t Q = RUN_CONTEXT_0 + RItype;
    const int32_t n = info.N[Q];
    const int32_t TEMP = info.A[Q] + (RItype ? n >> 1 : 0);
    const int32_t k = bounded_golomb_k(n, TEMP);
    eor_limit = v.limit - info.limit_reduce;
    const int32_t EMErrval = golomb_read(reader, k, eor_limit, v.qbpp);
    // The decoder does not know q yet, but for type 0 a code of 0 occurs only for q = 0, and type
    // 1 has no zero error because its run ended outside NEAR of Ra.
    const int32_t map = k == 0 && (RItype || EMErrval) && 2 * info.B[Q] < n ? 1 : 0;
    const int32_t t = EMErrval + RItype + map;
    int32_t q;
    int32_t increment;
    if (t & 1) {
        // For type 0, q = -2 arrives as 3 without the map (t = 3, 0 - 2) or as 4 with it (t = 5, 1
        // - 3).
        q = map - ((t + 1) >> 1);
        ++info.B[Q];
        increment = -q - RItype;
    } else {
        q = t >> 1;
        increment = q - RItype;
    }
    // RItype is tested first below, because a type 1 sample adds its error to Ra even when Rb is
    // smaller.
    const int32_t dq = v.qmul[bounded(v, q)];
    int32_t Rx;
    if (RItype)
        Rx = Ra + dq;
    else if (Rb < Ra)
        Rx = Rb - dq;
    else
        Rx = Rb + dq;
    Rx = wrap_and_clamp(v, Rx);
    update_run_context(info, Q, increment);
    return Rx;
}

}  // namespace jls_internal
