#pragma once
// Lossless coding of samples and lines: regular mode with context modelling and bias
// correction, run mode, and the run-interruption sample. The line loops are the shared
// ones of klJLSScanline.h over the arithmetic below.
#include <cstdlib>
#include <vector>

#include "klJLSScanline.h"

namespace jls_internal {

class TklJLSLossless {
public:
    TklJLSLossless(TklJLSBitIO* ABitIO, TklJLSMelcode* AMelcode, PImageInfo AImageInfo)
        : FBitIO(ABitIO), FMelcode(AMelcode), FImageInfo(AImageInfo)
    {
    }

    void lossless_regular_mode_e(int32_t Q, int32_t SIGN, int32_t Px, const Pixel* xp)
    {
        const uint32_t code = refreshed_code<false>(*FImageInfo, Q, SIGN >> 31);
        TBitWriter writer(*FBitIO);
        regular_e(writer, TCodingValues(*FImageInfo), code, Px, *xp);
    }
    int32_t lossless_regular_mode_d(int32_t Q, int32_t SIGN, int32_t Px)
    {
        const uint32_t code = refreshed_code<true>(*FImageInfo, Q, SIGN >> 31);
        TBitReader reader(*FBitIO);
        const TCodingValues values(*FImageInfo);
        const auto k = static_cast<int32_t>(FImageInfo->code_state[code].golomb);
        return power_of_two(values.alpha) ? regular_d<true>(reader, values, code, k, Px)
                                          : regular_d<false>(reader, values, code, k, Px);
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
        return static_cast<Pixel>(power_of_two(values.alpha) ? end_of_run_d<true>(reader, values, Ra, Rb, RItype)
                                                             : end_of_run_d<false>(reader, values, Ra, Rb, RItype));
    }

    // One line of one component: `no` samples at sl[4 + stride + stride * x]; `color` picks
    // the run state. A line-interleaved component j of a c-component line is `line + j` with
    // stride c.
    void lossless_doscanline(PPixelArray psl, PPixelArray sl, int32_t no, int32_t color, int32_t stride = 1);
    int32_t lossless_undoscanline(PPixelArray psl, PPixelArray sl, int32_t no, int32_t color, int32_t stride = 1);
    // One sample-interleaved line of `no` samples (width x components).
    void lossless_doscanline_pixel(PPixelArray psl, PPixelArray sl, int32_t no);
    int32_t lossless_undoscanline_pixel(PPixelArray psl, PPixelArray sl, int32_t no);

    // The line loops on pointers at the line's first sample, its samples `stride` apart
    // (Stride 0 takes the argument; other values fix it at compile time). The decoders reduce
    // samples modulo the alphabet with a mask when it is a power of two (PowerOfTwo).
    template <bool Wide, int32_t Stride, int32_t Bits = 0>
    KL_LINE_CLONES void encode_line(const Pixel* psl, const Pixel* sl, int32_t no, int32_t color, int32_t stride)
    {
        // Contexts first, for the whole line, where that pays: wide alphabets' context tables
        // outgrow the first-level cache and their reads overlap there, and lines of samples
        // one after the other find them in vector code. Other narrow lines take the shared
        // loop, which runs fewer instructions.
        if (Wide || (Stride == 1 && lanes_apply(*FImageInfo))) {
            if (FSamples.size() < static_cast<size_t>(no))
                FSamples.resize(static_cast<size_t>(no));
            if constexpr (Wide) {
                // The bias update of each line as the line before showed its crossings: without
                // branches where they came in over a quarter of its samples.
                const int32_t crossings =
                    FImageInfo->flat_bias
                        ? encode_from_input<TBiasUpdate::Flat, Wide, Stride, Bits>(psl, sl, no, color, stride)
                        : encode_from_input<TBiasUpdate::CountedBranches, Wide, Stride, Bits>(psl, sl, no, color,
                                                                                              stride);
                FImageInfo->flat_bias = crossings > no / 4;
            } else {
                encode_scanline_from_input<TklJLSLossless, Wide, Stride, Bits>(
                    *this, *FBitIO, *FMelcode, *FImageInfo, psl, sl, no, color, stride, FSamples.data());
            }
        } else {
            encode_scanline<TklJLSLossless, Wide, Stride, Bits>(*this, *FBitIO, *FMelcode, *FImageInfo, psl,
                                                                const_cast<Pixel*>(sl), no, color, stride);
        }
    }
    template <bool Wide, int32_t Stride, bool PowerOfTwo = true, int32_t Bits = 0>
    KL_LINE_CLONES void decode_line(const Pixel* psl, Pixel* sl, int32_t no, int32_t color, int32_t stride)
    {
        if constexpr (Wide) {
            // The bias update chosen as the encoder chooses it (see encode_line).
            const int32_t crossings =
                FImageInfo->flat_bias
                    ? decode_with<TBiasUpdate::Flat, Wide, Stride, PowerOfTwo, Bits>(psl, sl, no, color, stride)
                    : decode_with<TBiasUpdate::CountedBranches, Wide, Stride, PowerOfTwo, Bits>(psl, sl, no, color,
                                                                                                stride);
            FImageInfo->flat_bias = crossings > no / 4;
        } else {
            decode_scanline<TklJLSLossless, Wide, Stride, PowerOfTwo, Bits>(*this, *FBitIO, *FMelcode, *FImageInfo, psl,
                                                                            sl, no, color, stride);
        }
    }
    // Components 0 takes the `c` argument; other values fix it at compile time.
    template <bool Wide, int32_t Components, int32_t Bits = 0>
    KL_LINE_CLONES void encode_pixel_line(const Pixel* psl, const Pixel* sl, int32_t width, int32_t c)
    {
        encode_pixel_scanline<TklJLSLossless, Wide, Components, Bits>(*this, *FBitIO, *FMelcode, *FImageInfo, psl,
                                                                      const_cast<Pixel*>(sl), width, c);
    }
    template <bool Wide, int32_t Components, bool PowerOfTwo = true, int32_t Bits = 0>
    KL_LINE_CLONES void decode_pixel_line(const Pixel* psl, Pixel* sl, int32_t width, int32_t c)
    {
        decode_pixel_scanline<TklJLSLossless, Wide, Components, PowerOfTwo, Bits>(*this, *FBitIO, *FMelcode,
                                                                                  *FImageInfo, psl, sl, width, c);
    }

    // The code length limit of the last run-interruption sample.
    int32_t eor_limit = 0;

    // The per-sample arithmetic of the shared line loops, over the scan's coding values `V` (see
    // CodingValues). The encoder leaves its input as it is.
    static constexpr bool Reconstructs = false;
    template <class V>
    static KL_INLINE bool run_continues(const V&, int32_t Ix, int32_t Ra) { return Ix == Ra; }
    template <class V>
    static KL_INLINE int32_t run_type(const V&, int32_t Ra, int32_t Rb) { return Ra == Rb ? 1 : 0; }
    // `code` is the sample's context code (not 0), and a decoder's `k` its TCodeState word (K,
    // with the special mapping where Update is Branches). Where Update (see TBiasUpdate) counts
    // the bias's crossings, it adds them to `crossings`.
    template <TBiasUpdate Update = TBiasUpdate::Branches, class V>
    KL_INLINE int32_t regular_e(TBitWriter& writer, const V& v, uint32_t code, int32_t Px, int32_t Ix,
                                int32_t* crossings = nullptr);
    template <bool PowerOfTwo, TBiasUpdate Update = TBiasUpdate::Branches, class V, class R>
    KL_INLINE int32_t regular_d(R& reader, const V& v, uint32_t code, int32_t k, int32_t Px,
                                int32_t* crossings = nullptr);
    template <class V>
    KL_INLINE int32_t end_of_run_e(TBitWriter& writer, const V& v, int32_t Ra, int32_t Rb, int32_t Ix,
                                   int32_t RItype);
    template <bool PowerOfTwo, class V>
    KL_INLINE int32_t end_of_run_d(TBitReader& reader, const V& v, int32_t Ra, int32_t Rb,
                                   int32_t RItype);

private:
    // The lossless coder with its regular samples' bias updated as Update says, for the shared
    // line loops.
    template <TBiasUpdate Update>
    struct TWithBiasUpdate {
        TklJLSLossless& coder;
        // The line's crossings, where Update counts them: a local of the line loops, kept in
        // a register.
        int32_t crossings = 0;
        static constexpr bool Reconstructs = false;
        template <class V>
        static KL_INLINE bool run_continues(const V& v, int32_t Ix, int32_t Ra)
        {
            return TklJLSLossless::run_continues(v, Ix, Ra);
        }
        template <class V>
        static KL_INLINE int32_t run_type(const V& v, int32_t Ra, int32_t Rb)
        {
            return TklJLSLossless::run_type(v, Ra, Rb);
        }
        template <class V>
        KL_INLINE int32_t regular_e(TBitWriter& writer, const V& v, uint32_t code, int32_t Px, int32_t Ix)
        {
            return coder.regular_e<Update>(writer, v, code, Px, Ix, &crossings);
        }
        template <class V>
        KL_INLINE int32_t end_of_run_e(TBitWriter& writer, const V& v, int32_t Ra, int32_t Rb, int32_t Ix,
                                       int32_t RItype)
        {
            return coder.end_of_run_e(writer, v, Ra, Rb, Ix, RItype);
        }
        template <bool PowerOfTwo, class V, class R>
        KL_INLINE int32_t regular_d(R& reader, const V& v, uint32_t code, int32_t k, int32_t Px)
        {
            return coder.regular_d<PowerOfTwo, Update>(reader, v, code, k, Px, &crossings);
        }
        template <bool PowerOfTwo, class V>
        KL_INLINE int32_t end_of_run_d(TBitReader& reader, const V& v, int32_t Ra, int32_t Rb, int32_t RItype)
        {
            return coder.end_of_run_d<PowerOfTwo>(reader, v, Ra, Rb, RItype);
        }
    };
    // The line loops with the bias update Update; return the bias's crossings.
    template <TBiasUpdate Update, bool Wide, int32_t Stride, int32_t Bits>
    KL_INLINE int32_t encode_from_input(const Pixel* psl, const Pixel* sl, int32_t no, int32_t color, int32_t stride)
    {
        TWithBiasUpdate<Update> coder{*this};
        encode_scanline_from_input<TWithBiasUpdate<Update>, Wide, Stride, Bits>(
            coder, *FBitIO, *FMelcode, *FImageInfo, psl, sl, no, color, stride, FSamples.data());
        return coder.crossings;
    }

    template <TBiasUpdate Update, bool Wide, int32_t Stride, bool PowerOfTwo, int32_t Bits>
    KL_INLINE int32_t decode_with(const Pixel* psl, Pixel* sl, int32_t no, int32_t color, int32_t stride)
    {
        TWithBiasUpdate<Update> coder{*this};
        decode_scanline<TWithBiasUpdate<Update>, Wide, Stride, PowerOfTwo, Bits>(coder, *FBitIO, *FMelcode, *FImageInfo,
                                                                                 psl, sl, no, color, stride);
        return coder.crossings;
    }

    TklJLSBitIO* FBitIO;
    TklJLSMelcode* FMelcode;
    PImageInfo FImageInfo;
    // The contexts-first encoder's per-line scratch, grown to the longest line once.
    std::vector<TSampleCode> FSamples;
};

template <TBiasUpdate Update, class V>
KL_INLINE int32_t TklJLSLossless::regular_e(TBitWriter& writer, const V& v, uint32_t code, int32_t Px, int32_t Ix,
                                            int32_t* crossings)
{
    TImageInfo& info = *v.state;
    int32_t Q, negative;
    context_of(info, code, Q, negative);
    const int32_t n = info.N[Q];
    const int32_t k = golomb_k_of_count(n, info.A[Q]);
    Px = clamp_to_alphabet(Px + apply_sign(info.C[Q], negative), v.alpha);
    const int32_t Errval = reduce_modulo_alphabet(v, apply_sign(Ix - Px, negative));
    // Without a branch on K, which costs the wide lines' loops (the other updates) more than it
    // saves them.
    const int32_t map = Update == TBiasUpdate::Branches ? special_mapping(k, n, info.B[Q])
                                                        : static_cast<int32_t>(k == 0 && 2 * info.B[Q] <= -n);
    // 2E + map for E >= 0, -2E - 1 - map below.
    const int32_t MErrval = ((2 * Errval) ^ (Errval >> 31)) ^ map;
    if constexpr (Update == TBiasUpdate::Flat)
        *crossings += update_regular_context_flat(info, Q, Errval, std::abs(Errval), v.RESET);
    else if constexpr (Update == TBiasUpdate::CountedBranches)
        update_regular_context<false>(info, code, Q, negative, Errval, std::abs(Errval), v.RESET, crossings);
    else
        update_regular_context<false>(info, code, Q, negative, Errval, std::abs(Errval), v.RESET);
    golomb_write<fits_32_bits<V>()>(writer, MErrval, k, v.limit, v.qbpp);
    return Ix;
}

template <bool PowerOfTwo, TBiasUpdate Update, class V, class R>
KL_INLINE int32_t TklJLSLossless::regular_d(R& reader, const V& v, uint32_t code, int32_t k, int32_t Px,
                                            int32_t* crossings)
{
    TImageInfo& info = *v.state;
    // Read by position, the code comes as the value in the high half of a word (see
    // golomb_read_high): its lowest bit and the rest come with one shift each.
    constexpr bool byPosition = std::is_same_v<R, TPlainBitReader>;
    static_assert(!byPosition || !std::is_same_v<V, TCodingValues>);
    constexpr bool stored = Update == TBiasUpdate::Branches;
    constexpr bool highStored = stored && !std::is_same_v<V, TCodingValues>;
    uint64_t high = 0;
    int32_t MErrval = 0;
    if constexpr (byPosition || highStored)
        high = golomb_read_high(reader, k, v.limit, v.qbpp);
    else
        MErrval = golomb_read(reader, k, v.limit, v.qbpp);
    int32_t Q, negative;
    context_of(info, code, Q, negative);
    // A valid stream's mapped errors lie below alpha. The defaults' alphabets take a damaged
    // stream's modulo alpha, which keeps its errors within the alphabet's half; other scans
    // bound K instead. (The statistics are read after the code: fewer values held through
    // the read.)
    if constexpr (!std::is_same_v<V, TCodingValues>)
        MErrval &= v.alpha - 1;
    // The special mapping of k = 0 swaps each even value with the odd one after it. Whether it
    // applies is kept with K, so that it is known before the code; the wide lines' loops (the
    // other updates) find it from the context and branch on K, which costs them less than
    // keeping it (a 12-bit decode ran 7% slower).
    const int32_t mapped =
        stored ? code_mapped(static_cast<uint32_t>(k)) : static_cast<int32_t>(k == 0 && 2 * info.B[Q] <= -info.N[Q]);
    // Odd values are the negative errors, and (M + 1) / 2 the magnitude of either: found from
    // the code and not from the error, it is two steps sooner on the chain from K through A
    // to the next K. The mapping flips the lowest bit, that is the sign of the error of the
    // value as read (`plain`).
    // Px plus the error with the context's sign, written so that Px - negative can be ready
    // before the code is read. Where the mapping is known before the code too, it joins the
    // sign there, two steps off the chain from one sample to the next; the wide lines' loops,
    // short of registers rather than time, take the plain form.
    Px = clamp_to_alphabet(Px + info.code_state[code].c, v.alpha);
    int32_t Errval, size, error;
    if constexpr (byPosition || highStored) {
        // The value reduced modulo alpha, halved; and -1 where it is odd (its lowest bit is the
        // high half's lowest): three steps from K instead of six. The wide loop's mapping, rare
        // and known late, flips that bit by a branch.
        if constexpr (byPosition)
            if (mapped)
                high ^= 1ull << 32;
        const int32_t half = static_cast<int32_t>(high >> 33) & (v.alpha / 2 - 1);
        const int32_t odd = static_cast<int32_t>(static_cast<int64_t>(high << 31) >> 63);
        const int32_t plain = half ^ odd;
        if constexpr (byPosition) {
            Errval = plain;
            size = half - odd;
            error = Errval ^ negative;
        } else {
            Errval = plain ^ -mapped;
            size = half - (odd ^ -mapped);
            error = plain ^ opaque(negative ^ -mapped);
        }
    } else if constexpr (stored) {
        const int32_t plain = (MErrval >> 1) ^ -(MErrval & 1);
        Errval = plain ^ -mapped;
        size = ((MErrval ^ mapped) + 1) >> 1;
        error = plain ^ opaque(negative ^ -mapped);
    } else {
        MErrval ^= mapped;
        Errval = (MErrval >> 1) ^ -(MErrval & 1);
        size = (MErrval + 1) >> 1;
        error = Errval ^ negative;
    }
    const int32_t result = modulo_alphabet<PowerOfTwo>((Px - negative) + error, v.alpha);
    constexpr bool bound = std::is_same_v<V, TCodingValues>;
    if constexpr (Update == TBiasUpdate::Flat)
        *crossings += update_regular_context_flat<true, bound>(info, Q, Errval, size, v.RESET, code, negative);
    else if constexpr (Update == TBiasUpdate::CountedBranches)
        update_regular_context<true, bound>(info, code, Q, negative, Errval, size, v.RESET, crossings);
    else
        update_regular_context<true, bound, stored>(info, code, Q, negative, Errval, size, v.RESET);
    return result;
}

template <class V>
KL_INLINE int32_t TklJLSLossless::end_of_run_e(TBitWriter& writer, const V& v, int32_t Ra, int32_t Rb,
                                               int32_t Ix, int32_t RItype)
{
    TImageInfo& info = *v.state;
    const int32_t Q = RUN_CONTEXT_0 + RItype;
    const int32_t n = info.N[Q];
    const int32_t TEMP = info.A[Q] + (RItype ? n >> 1 : 0);
    int32_t Errval = Ix - Rb;
    if (RItype == 0 && Rb < Ra)
        Errval = -Errval;
    const int32_t k = golomb_k(n, TEMP);
    Errval = reduce_modulo_alphabet(v, Errval);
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
    return Ix;
}

template <bool PowerOfTwo, class V>
KL_INLINE int32_t TklJLSLossless::end_of_run_d(TBitReader& reader, const V& v, int32_t Ra, int32_t Rb,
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
    return result;
}

}  // namespace jls_internal
