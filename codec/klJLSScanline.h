#pragma once
// What the lossless and near-lossless coders share: the per-sample steps (prediction,
// context, clamps, Golomb codes, statistics) and the line loops over them. Each coder adds
// only its own regular-mode and run-interruption arithmetic and its run test, so a fix or
// a speed-up of a loop lands in both.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "klJLSBitIO.h"
#include "klJLSGlobal.h"
#include "klJLSMelcode.h"

namespace jls_internal {

// The scan's coding values, copied into the line loops so that they stay in registers.
struct TCodingValues {
    explicit TCodingValues(const TImageInfo& info)
        : alpha(info.alpha), ceil_half_alpha(info.ceil_half_alpha), limit(info.limit), qbpp(info.qbpp),
          RESET(info.RESET), NEAR(info.NEAR), negNEAR(info.negNEAR), qbeta(info.qbeta),
          ceil_half_qbeta(info.ceil_half_qbeta), beta(info.beta), alpha1eps(info.alpha1eps), qdiv(info.qdiv),
          qmul(info.qmul), state(const_cast<TImageInfo*>(&info))
    {
    }
    int32_t alpha, ceil_half_alpha, limit, qbpp, RESET;
    int32_t NEAR, negNEAR, qbeta, ceil_half_qbeta, beta, alpha1eps;
    const int32_t* qdiv;
    const int32_t* qmul;
    // The statistics and tables, reached through a pointer held in a register.
    TImageInfo* state;
};

// A lossless scan with the defaults of Bits-bit samples (alphabet 2^Bits, RESET 64), by far
// the most common kind: the same values as constants, which leaves the line loops the
// registers they would take.
template <int32_t Bits>
struct TDefaultCodingValues {
    explicit TDefaultCodingValues(const TImageInfo& info) : state(const_cast<TImageInfo*>(&info)) {}
    static constexpr int32_t alpha = 1 << Bits;
    static constexpr int32_t ceil_half_alpha = alpha / 2;
    static constexpr int32_t qbpp = Bits;
    static constexpr int32_t limit = 4 * Bits - qbpp - 1;
    static constexpr int32_t RESET = 64;
    TImageInfo* state;
};

// Bits 0: the scan's own values.
template <int32_t Bits>
using CodingValues = std::conditional_t<Bits == 0, TCodingValues, TDefaultCodingValues<Bits>>;

// The depth whose defaults a lossless scan keeps (8, 12 or 16), or 0.
KL_INLINE int32_t default_bits(const TImageInfo& info)
{
    if (info.NEAR != 0 || info.RESET != 64)
        return 0;
    for (const int32_t bits : {8, 12, 16})
        if (info.alpha == 1 << bits && info.qbpp == bits && info.limit == 4 * bits - bits - 1)
            return bits;
    return 0;
}

KL_INLINE bool power_of_two(int32_t alpha) { return (alpha & (alpha - 1)) == 0; }

// A true clamp to the alphabet, so that alphabets that are not powers of two code correctly.
// A branch: predictions and reconstructions seldom leave the alphabet.
KL_INLINE int32_t clamp_to_alphabet(int32_t x, int32_t alpha)
{
    if (static_cast<uint32_t>(x) >= static_cast<uint32_t>(alpha)) [[unlikely]]
        x = x < 0 ? 0 : alpha - 1;
    return x;
}

// A prediction error reduced modulo the alphabet into -alpha/2 .. alpha/2 - 1 (ceil_half_alpha
// is (alpha + 1) / 2). The defaults' alphabets are powers of two: their low Bits bits, signed.
template <class V>
KL_INLINE int32_t reduce_modulo_alphabet(const V& v, int32_t e)
{
    if constexpr (std::is_same_v<V, TCodingValues>) {
        e = e < 0 ? e + v.alpha : e;
        return e >= v.ceil_half_alpha ? e - v.alpha : e;
    } else {
        constexpr int32_t unused = 32 - V::qbpp;
        return static_cast<int32_t>(static_cast<uint32_t>(e) << unused) >> unused;
    }
}

// A decoded sample reduced modulo the alphabet: one mask for powers of two; other alphabets
// wrap once and are then held inside it, which only a damaged stream needs.
template <bool PowerOfTwo>
KL_INLINE int32_t modulo_alphabet(int32_t x, int32_t alpha)
{
    if constexpr (PowerOfTwo) {
        return x & (alpha - 1);
    } else {
        x = x < 0 ? x + alpha : x;
        x = x >= alpha ? x - alpha : x;
        return x < 0 ? 0 : x >= alpha ? alpha - 1 : x;
    }
}

// x, or -x where `negative` is -1.
KL_INLINE int32_t apply_sign(int32_t x, int32_t negative) { return (x ^ negative) - negative; }

// The top bit set where a regular sample's error takes the special mapping of k = 0 (a context
// whose bias leans negative, 2B <= -N), else 0, with no branch: k is 0 for about one sample in
// four, in no order a predictor finds. B lies within -N .. 0 and k is never negative.
KL_INLINE uint32_t special_mapping_bit(int32_t k, int32_t N, int32_t B)
{
    return static_cast<uint32_t>((2 * B + N - 1) & (k - 1)) & 0x80000000u;
}

// The same as 1 or 0.
KL_INLINE int32_t special_mapping(int32_t k, int32_t N, int32_t B)
{
    return static_cast<int32_t>(special_mapping_bit(k, N, B) >> 31);
}

// Limited-length Golomb code of value v with parameter k and unary limit L. Fits32: every code
// takes at most 32 bits (see fits_32_bits), so that it goes into the register in one step.
template <bool Fits32 = false>
KL_INLINE void golomb_write(TBitWriter& writer, int32_t v, int32_t k, int32_t L, int32_t qbpp)
{
    const int32_t unary = v >> k;
    if (unary < L) {
        // The 1 bit and the k low bits of v: v with its unary part replaced by 1.
        const auto bits = static_cast<uint32_t>(v) - (static_cast<uint32_t>(unary - 1) << k);
        if constexpr (Fits32)
            writer.putbits(bits, unary + k + 1);
        else
            writer.put_zeros_then_bits(unary, bits, k + 1);
    } else {
        writer.put_zeros_then_bits(L, static_cast<uint32_t>((1 << qbpp) + v - 1), qbpp + 1);
    }
}

// Whether an encoder's regular-mode codes with coding values V all fit in 32 bits: its errors
// lie within the alphabet's half, which keeps K below qbpp, so a code takes at most L - 1 + qbpp
// bits, or L + qbpp + 1 when it escapes. Known for the defaults' constants only.
template <class V>
constexpr bool fits_32_bits()
{
    if constexpr (std::is_same_v<V, TCodingValues>)
        return false;
    else
        return V::limit + V::qbpp + 1 <= 32;
}

// k <= MAX_GOLOMB_K in its low six bits, so that no read asks for more bits than the register
// holds; bits above them are ignored (a TCodeState's word passes as it is).
KL_INLINE int32_t golomb_read(TBitReader& reader, int32_t k, int32_t L, int32_t qbpp)
{
    int32_t value;
    if (reader.try_read_code(k, L, value)) [[likely]]
        return value;
    reader.make_room();
    if (reader.try_read_code(k, L, value))
        return value;
    k &= 63;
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

// A line's regular codes read by their bit position in the buffer where its bytes hold no
// 0xFF, and so no stuffed bit: one load per code, with no register to keep full and no
// refill, a branch the processor cannot foresee. Codes that would reach the next 0xFF or the
// buffer's last word, and escapes, are read by the TBitReader, after which the position is
// taken up again. For codes of at most 57 bits (the 57 bits a load at any bit holds): the
// defaults of 8 and 12 bits, whose unary parts are shorter than 35 bits and K at most 15.
class TPlainBitReader {
public:
    explicit TPlainBitReader(TBitReader& reader, TklJLSBitIO& io)
        : FReader(reader), FIO(io), pos(reader.plain_position())
    {
    }
    KL_INLINE ~TPlainBitReader() { reader(); }
    TPlainBitReader(const TPlainBitReader&) = delete;
    TPlainBitReader& operator=(const TPlainBitReader&) = delete;

    // The TBitReader brought up to date, for reads of other kinds; resume() after them.
    KL_INLINE TBitReader& reader()
    {
        if (FIO.line_read.plain_limit != 0)
            FReader.take_plain_position(pos);
        return FReader;
    }
    KL_INLINE void resume() { pos = FReader.plain_position(); }

    // As TBitReader::try_read_code, with the value in the high half of `high` and the bits
    // that follow the code below it, shifted by K in one step: the value's lowest bit and the
    // rest then take one more step each, where from the value itself they take two or three.
    // Where the position is not taken up, pos is 0 and the limit 0: the load then reads the
    // zeroed look-back, and the code does not fit.
    KL_INLINE bool try_read_code_high(int32_t k, int32_t L, uint64_t& high)
    {
        const uint64_t word = load_big_endian64(FIO.negbuff + (pos >> 3)) << (pos & 7);
        // The low bit set: no branch for a word of zeros, which the unary limit refuses.
        const auto zeros = static_cast<int32_t>(std::countl_zero(word | 1));
        // A word with the mapping's bit (the loops that read so keep none) would pass the limit
        // and leave the code to the TBitReader.
        const auto bits = static_cast<uint32_t>(k);
        const uint32_t next = pos + static_cast<uint32_t>(zeros) + 1 + bits;
        if (zeros >= L || next > FIO.line_read.plain_limit)
            return false;
        // The unary count, then the bits after its 1 as a fraction.
        const uint64_t fixed = static_cast<uint64_t>(zeros) << 32 | (word << (zeros + 1)) >> 32;
        high = fixed << (bits & 63);
        pos = next;
        return true;
    }
    // A code that try_read_code_high leaves.
    KL_INLINE int32_t read_code(int32_t k, int32_t L, int32_t qbpp)
    {
        const TRead read = read_by_reader(FReader, pos, k, L, qbpp);
        pos = read.pos;
        return read.value;
    }

private:
    struct TRead {
        uint32_t pos;
        int32_t value;
    };
    // Out of line, with the position passed in and out by value: the line loops keep it in a
    // register.
    __attribute__((noinline)) static TRead read_by_reader(TBitReader& reader, uint32_t pos, int32_t k, int32_t L,
                                                          int32_t qbpp)
    {
        if (reader.plain_limit() != 0)
            reader.take_plain_position(pos);
        const int32_t value = golomb_read(reader, k, L, qbpp);
        return {reader.plain_position(), value};
    }

    TBitReader& FReader;
    TklJLSBitIO& FIO;
    uint32_t pos;
};

// The value of a code in the high half of the result, with the bits after the code below it
// (see TPlainBitReader::try_read_code_high).
KL_INLINE uint64_t golomb_read_high(TBitReader& reader, int32_t k, int32_t L, int32_t qbpp)
{
    uint64_t high;
    if (reader.try_read_code_high(k, L, high)) [[likely]]
        return high;
    return static_cast<uint64_t>(golomb_read(reader, k, L, qbpp)) << 32;
}

// The value of a code read by position in the high half of the result.
KL_INLINE uint64_t golomb_read_high(TPlainBitReader& reader, int32_t k, int32_t L, int32_t qbpp)
{
    uint64_t high;
    if (reader.try_read_code_high(k, L, high)) [[likely]]
        return high;
    return static_cast<uint64_t>(reader.read_code(k, L, qbpp)) << 32;
}

// The reader of a line's regular codes: by position (Plain), or the line's reader itself.
template <bool Plain>
KL_INLINE decltype(auto) code_reader(TBitReader& reader, TklJLSBitIO& io)
{
    if constexpr (Plain)
        return TPlainBitReader(reader, io);
    else
        return (reader);
}

// Context number and sign of a context code: the sign as a mask, -1 where it is negative
// and 0 where it is positive.
KL_INLINE void context_of(const TImageInfo& info, uint32_t code, int32_t& Q, int32_t& negative)
{
    const uint32_t entry = info.signed_context[code];
    Q = static_cast<int32_t>(entry & 0x7FFFFFFFu);
    negative = static_cast<int32_t>(entry) >> 31;
}

// Stores a context's C as its code `code` of sign `negative` reads it, and negated for the
// mirror. Code 0 (a sample-interleaved pixel's component with flat gradients) is its own
// mirror: it is written last.
KL_INLINE void set_code_c(TImageInfo& info, uint32_t code, int32_t negative, int32_t C)
{
    const auto signed_c = static_cast<int16_t>(apply_sign(C, negative));
    info.code_state[info.code_state[code].mirror].c = static_cast<int16_t>(-signed_c);
    info.code_state[code].c = signed_c;
}

// Stores a context's K, and whether its errors take the special mapping, for its code `code`
// and for the mirror (`mapped_bit` as special_mapping_bit gives it).
KL_INLINE void set_code_k(TImageInfo& info, uint32_t code, int32_t k, uint32_t mapped_bit = 0)
{
    const uint32_t golomb = static_cast<uint32_t>(k) | mapped_bit;
    info.code_state[code].golomb = golomb;
    info.code_state[info.code_state[code].mirror].golomb = golomb;
}

// K and the special mapping (1 or 0) of a TCodeState's `golomb`.
KL_INLINE int32_t code_k(uint32_t golomb) { return static_cast<int32_t>(golomb & 63); }
KL_INLINE int32_t code_mapped(uint32_t golomb) { return static_cast<int32_t>(golomb >> 31); }

// Statistics update of the regular context of code `code` (context Q, sign `negative`), with
// B grown by `bias` (the error, or the dequantised error in near-lossless scans) and A by
// `size` (the magnitude of the error, or of the quantised error). The decoders also keep K
// and C per context code (ByCode), and the lossless ones whether the next error takes the
// special mapping (Mapped); the encoders derive K where they code, from N and A.
// Errors within the alphabet's half (all but a damaged stream's lossless errors, which the
// decoders reduce or bound) keep K at most 15 without a bound (BoundK).
// Where `crossings` is given, it counts the updates whose bias crossed its bounds.
template <bool ByCode, bool BoundK = false, bool Mapped = false>
KL_INLINE void update_regular_context(TImageInfo& info, uint32_t code, int32_t Q, int32_t negative, int32_t bias,
                                      int32_t size, int32_t reset, int32_t* crossings = nullptr)
{
    int32_t N = info.N[Q];
    int32_t A = info.A[Q] + size;
    int32_t B = info.B[Q] + bias;
    if (N == reset) {
        N >>= 1;
        A >>= 1;
        B >>= 1;
    }
    ++N;
    // C is read where it changes only: held through the update, it takes a register the line
    // loops need.
    if (B <= -N) {
        if (crossings != nullptr)
            ++*crossings;
        B += N;
        if (B <= -N)
            B = -N + 1;
        const int32_t C = info.C[Q];
        if (C > -128) {
            info.C[Q] = C - 1;
            if constexpr (ByCode)
                set_code_c(info, code, negative, C - 1);
        }
    } else if (B > 0) {
        if (crossings != nullptr)
            ++*crossings;
        B -= N;
        if (B > 0)
            B = 0;
        const int32_t C = info.C[Q];
        if (C < 127) {
            info.C[Q] = C + 1;
            if constexpr (ByCode)
                set_code_c(info, code, negative, C + 1);
        }
    }
    info.N[Q] = N;
    info.A[Q] = A;
    info.B[Q] = B;
    if constexpr (ByCode) {
        const int32_t k = bounded_if<BoundK>(golomb_k_of_count(N, A));
        set_code_k(info, code, k, Mapped ? special_mapping_bit(k, N, B) : 0);
    }
}

// How a coder updates a regular sample's bias: with branches, which cost least where the
// bias seldom crosses its bounds (most images); with branches and the crossings counted; or
// with none, where it crosses every other sample or so and C rests at its limits, in no
// order a predictor finds (noisy images of many bits). See TklJLSLossless::encode_line.
enum class TBiasUpdate { Branches, CountedBranches, Flat };

// update_regular_context with no branch on the bias, for the wide lines' lossless coders (the
// context code and its sign are read only where ByCode; no mapping is kept); returns 1 where
// the bias crossed its bounds. A decoder stores C at every sample then, which puts the store
// on the way to the next sample's prediction: dearer than a branch where it seldom changes.
template <bool ByCode = false, bool BoundK = false>
KL_INLINE int32_t update_regular_context_flat(TImageInfo& info, int32_t Q, int32_t bias, int32_t size, int32_t reset,
                                              uint32_t code = 0, int32_t negative = 0)
{
    int32_t N = info.N[Q];
    int32_t A = info.A[Q] + size;
    int32_t B = info.B[Q] + bias;
    int32_t C = info.C[Q];
    const int32_t halve = N == reset;
    N >>= halve;
    A >>= halve;
    B >>= halve;
    ++N;
    const bool down = B <= -N;
    const bool up = B > 0;
    const int32_t lowered = B + N > -N + 1 ? B + N : -N + 1;
    const int32_t raised = B - N < 0 ? B - N : 0;
    B = choose_without_branch(down, lowered, choose_without_branch(up, raised, B));
    C += static_cast<int32_t>(up) - static_cast<int32_t>(down);
    C = C > 127 ? 127 : C < -128 ? -128 : C;
    info.C[Q] = C;
    info.N[Q] = N;
    info.A[Q] = A;
    info.B[Q] = B;
    if constexpr (ByCode) {
        set_code_c(info, code, negative, C);
        set_code_k(info, code, bounded_if<BoundK>(golomb_k_of_count(N, A)));
    }
    return static_cast<int32_t>(down || up);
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

// The public per-sample routines take a context number and sign, and statistics as the caller
// left them: the context code they stand for, with the decoders' K and C brought up to date
// as update_regular_context<true> keeps them. The line loops keep these themselves.
template <bool ByCode>
KL_INLINE uint32_t refreshed_code(TImageInfo& info, int32_t Q, int32_t negative)
{
    const uint32_t positive = info.positive_code[Q];
    const uint32_t code = negative ? info.code_state[positive].mirror : positive;
    if constexpr (ByCode) {
        const int32_t k = bounded_golomb_k(info.N[Q], info.A[Q]);
        set_code_k(info, code, k, special_mapping_bit(k, info.N[Q], info.B[Q]));
        set_code_c(info, code, negative, info.C[Q]);
    }
    return code;
}

// A value the compiler may not see through, so that it keeps the arithmetic as written.
template <class T>
KL_INLINE T opaque(T x)
{
    __asm__("" : "+r"(x));
    return x;
}

// The part of a sample's context code that the line above gives: the regions of D1 = Rd - Rb
// and D2 = Rb - Rc, from the neighbours above it and right of that (Rd, Rb) and above left
// (Rc). The gradients lie within +-(alpha - 1): alphabets of at most 256 values find their
// regions in the vLUT rows, wider ones in the byte table of regions. The neighbours come as
// pointer-sized zero-extended samples, so that their differences index the tables with no
// extension of their own.
template <bool Wide>
KL_INLINE uint32_t partial_context_code(const TImageInfo& info, ptrdiff_t Rd, ptrdiff_t Rb, ptrdiff_t Rc)
{
    if constexpr (!Wide) {
        return static_cast<uint32_t>(info.vLUT[0][256 + Rd - Rb] + info.vLUT[1][256 + Rb - Rc]);
    } else {
        const uint8_t* negated = info.region_of_negated;
        return 81u * negated[Rb - Rd] + 9u * negated[Rc - Rb];
    }
}

// Context code of a sample: the partial code plus the region of D3 = Rc - Ra, Ra the sample
// left of it.
template <bool Wide>
KL_INLINE uint32_t sample_context_code(const TImageInfo& info, ptrdiff_t Rd, ptrdiff_t Rb, ptrdiff_t Rc, ptrdiff_t Ra)
{
    const uint32_t partial = partial_context_code<Wide>(info, Rd, Rb, Rc);
    if constexpr (!Wide)
        return partial + static_cast<uint32_t>(info.vLUT[2][256 + Rc - Ra]);
    else
        return partial + info.region_of_negated[Ra - Rc];
}

// D3's part of a decoder's context code: the region of Rc - Ra, which waits for the sample
// before, Ra. Wide alphabets' table is negated, so that Ra reaches it with no subtraction on
// that chain. (Narrow alphabets would gain that step too, but the table's allocation in their
// scans moved where the web module's heap blocks fall, which its heap check counts.)
template <bool Wide>
KL_INLINE uint32_t third_context_code(const TImageInfo& info, ptrdiff_t Rc, size_t Ra)
{
    if constexpr (!Wide)
        return static_cast<uint32_t>(info.vLUT[2][256 + Rc - static_cast<ptrdiff_t>(Ra)]);
    else
        return opaque(info.region_of_negated - Rc)[Ra];
}

template <class Step, int32_t... J>
KL_INLINE void step_components(Step& step, std::integer_sequence<int32_t, J...>)
{
    (step(J), ...);
}

// step(j) for each component j of a pixel of c components (Components 0) or of Components: a
// fixed count is unrolled, so that the loop's own test and counter leave the chain from one
// sample to the next and the components' work overlaps.
template <int32_t Components, class Step>
KL_INLINE void for_each_component(int32_t c, Step&& step)
{
    if constexpr (Components != 0) {
        step_components(step, std::make_integer_sequence<int32_t, Components>{});
    } else {
        for (int32_t j = 0; j < c; ++j)
            step(j);
    }
}

// Context codes of every component of a pixel, each from its own neighbours; false when all
// are 0, that is when the pixel starts a run.
template <bool Wide, int32_t Components>
KL_INLINE bool pixel_context_codes(const TImageInfo& info, const Pixel* current, const Pixel* above, int32_t c,
                                   uint32_t* codes)
{
    bool any = false;
    for_each_component<Components>(c, [&](int32_t j) KL_INLINE_LAMBDA {
        codes[j] = sample_context_code<Wide>(info, above[c + j], above[j], above[j - c], current[j - c]);
        any = any || codes[j] != 0;
    });
    return any;
}

// The line loops. `Coder` supplies the per-sample arithmetic: regular_e/regular_d and
// end_of_run_e/end_of_run_d returning the reconstructed sample, run_continues (may a run
// take sample Ix after Ra) and run_type (RItype of a run interrupted above Rb), and the
// flag Reconstructs when the encoder must store reconstructions over the input.

// One line of one component, its samples `stride` apart (Stride 0 takes the argument):
// psl and sl point at the line's first sample; the neighbours left of it and right of the
// line above are in place.
template <class Coder, bool Wide, int32_t Stride, int32_t Bits = 0>
KL_INLINE void encode_scanline(Coder& coder, TklJLSBitIO& io, TklJLSMelcode& melcode, const TImageInfo& info,
                               const Pixel* psl, Pixel* sl, int32_t no, int32_t color, int32_t stride)
{
    if constexpr (Stride != 0)
        stride = Stride;
    const CodingValues<Bits> v(info);
    TBitWriter writer(io);
    // Walked with two pointers, the line above read afresh for every sample: fewer values to
    // keep at hand than bases, an index and the whole neighbourhood.
    const Pixel* above = psl;
    Pixel* current = sl;
    Pixel* const end = sl + no * stride;
    int32_t Ra = current[-stride];
    while (current < end) {
        // A lossless encoder's left neighbour is its input: read again, not carried from the
        // sample before, so that one value fewer is held through the loop.
        if constexpr (!Coder::Reconstructs)
            Ra = current[-stride];
        int32_t Ix = *current;
        int32_t Rb = above[0];
        const int32_t Rc = above[-stride];
        const uint32_t code = sample_context_code<Wide>(info, above[stride], Rb, Rc, Ra);
        int32_t Rx;
        if (code != 0) [[likely]] {
            Rx = coder.regular_e(writer, v, code, med_predict(Ra, Rb, Rc), Ix);
        } else {
            int32_t runlen = 0;
            while (Coder::run_continues(v, Ix, Ra)) {
                if constexpr (Coder::Reconstructs)
                    *current = static_cast<Pixel>(Ra);
                ++runlen;
                current += stride;
                above += stride;
                if (current >= end) {
                    melcode.process_run_enc(writer, runlen, 1, color);
                    return;
                }
                Ix = *current;
            }
            melcode.process_run_enc(writer, runlen, 0, color);
            Rb = above[0];
            Rx = coder.end_of_run_e(writer, v, Ra, Rb, Ix, Coder::run_type(v, Ra, Rb));
        }
        if constexpr (Coder::Reconstructs)
            *current = static_cast<Pixel>(Rx);
        Ra = Rx;
        current += stride;
        above += stride;
    }
}

// Whether line_codes_by_comparison can find a scan's contexts in 16-bit lanes. (Kept apart
// from the 32-bit lanes' test: one more condition here moved the 8-bit encoder's loop
// variables onto the stack.)
KL_INLINE bool lanes_apply(const TImageInfo& info)
{
    return info.thresholds.comparable && info.alpha <= 32768;
}

// Sixteen samples of a line at once (GCC and Clang vector types: the compiler picks the
// instructions the target has): in 16-bit lanes where samples lie below 2^15, so that lanes
// compare as signed, else as two halves in 32-bit lanes.
using TLanes = int16_t __attribute__((vector_size(32)));
using TUnsignedLanes = uint16_t __attribute__((vector_size(32)));
using TWideLanes = int32_t __attribute__((vector_size(32)));
using THalfLanes = int16_t __attribute__((vector_size(16)));
using TUnsignedHalfLanes = uint16_t __attribute__((vector_size(16)));
constexpr int32_t LANES = 16;

// Lanes go by reference: passed by value they would need AVX for the same calling convention.
KL_INLINE void load_lanes(TLanes& lanes, const Pixel* p) { std::memcpy(&lanes, p, sizeof lanes); }
KL_INLINE void load_lanes(TWideLanes& lanes, const Pixel* p)
{
    TUnsignedHalfLanes samples;
    std::memcpy(&samples, p, sizeof samples);
    lanes = __builtin_convertvector(samples, TWideLanes);
}
// Two halves' 32-bit lanes as sixteen 16-bit ones.
KL_INLINE void join_lanes(TLanes& joined, const TWideLanes& low, const TWideLanes& high)
{
    const auto l = __builtin_convertvector(low, THalfLanes);
    const auto h = __builtin_convertvector(high, THalfLanes);
    joined = __builtin_shufflevector(l, h, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

// What a lossless encoder knows of a sample before coding it, found for a whole line first:
// the coding loop then walks one array and keeps few values at hand. A context code of 0
// starts a run.
struct TSampleCode {
    uint16_t code;
    Pixel prediction;
    Pixel value;
    uint16_t unused;
};
static_assert(sizeof(TSampleCode) == 8);

// Sixteen samples' codes, predictions and values, interleaved into their TSampleCode entries.
KL_INLINE void store_sample_codes(TSampleCode* out, const TLanes& code, const TLanes& prediction,
                                  const TLanes& value)
{
    using TPairs = int32_t __attribute__((vector_size(32)));
    const TLanes zero{};
    const auto low = reinterpret_cast<TPairs>(
        __builtin_shufflevector(code, prediction, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23));
    const auto high = reinterpret_cast<TPairs>(
        __builtin_shufflevector(code, prediction, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31));
    const auto lowValues = reinterpret_cast<TPairs>(
        __builtin_shufflevector(value, zero, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23));
    const auto highValues = reinterpret_cast<TPairs>(
        __builtin_shufflevector(value, zero, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31));
    const TPairs first = __builtin_shufflevector(low, lowValues, 0, 8, 1, 9, 2, 10, 3, 11);
    const TPairs second = __builtin_shufflevector(low, lowValues, 4, 12, 5, 13, 6, 14, 7, 15);
    const TPairs third = __builtin_shufflevector(high, highValues, 0, 8, 1, 9, 2, 10, 3, 11);
    const TPairs fourth = __builtin_shufflevector(high, highValues, 4, 12, 5, 13, 6, 14, 7, 15);
    std::memcpy(out, &first, sizeof first);
    std::memcpy(out + 4, &second, sizeof second);
    std::memcpy(out + 8, &third, sizeof third);
    std::memcpy(out + 12, &fourth, sizeof fourth);
}

// The thresholds in every lane.
template <class L>
struct TLaneThresholds {
    using E = std::remove_reference_t<decltype(L{}[0])>;
    explicit TLaneThresholds(const TRegionThresholds& t)
        : zeroTop(L{} + static_cast<E>(t.zeroTop)),
          T1(L{} + static_cast<E>(t.T1)),
          T2(L{} + static_cast<E>(t.T2)),
          T3(L{} + static_cast<E>(t.T3))
    {
    }
    L zeroTop, T1, T2, T3;
};

// region_by_comparison of sixteen gradients, added `weight` times to `code`: a comparison is
// -1 where it holds, so the count of thresholds passed is minus the sum of the comparisons. The
// thresholds lie alike on both sides of 0: a gradient's magnitude passes as many.
template <class L>
KL_INLINE void add_lane_regions(L& code, const L& d, const TLaneThresholds<L>& t, int16_t weight)
{
    const L below = d < -t.zeroTop;
    const L magnitude = d < 0 ? -d : d;
    const L passed = (magnitude > t.zeroTop) + (magnitude >= t.T1) + (magnitude >= t.T2) + (magnitude >= t.T3);
    code += weight * (below - 2 * passed);
}

// Context codes and predictions of the samples one vector of L holds (sixteen in 16-bit lanes,
// eight in 32-bit ones).
template <class L>
KL_INLINE void lane_codes(const TLaneThresholds<L>& t, const Pixel* psl, const Pixel* sl, L& code, L& prediction)
{
    L Ra, Rb, Rc, Rd;
    load_lanes(Rb, psl);
    load_lanes(Rc, psl - 1);
    load_lanes(Rd, psl + 1);
    load_lanes(Ra, sl - 1);
    code = L{};
    add_lane_regions(code, Rd - Rb, t, 81);
    add_lane_regions(code, Rb - Rc, t, 9);
    add_lane_regions(code, Rc - Ra, t, 1);
    // The median predictor. In 16-bit lanes Ra + Rb - Rc is taken in unsigned lanes, which
    // wrap: it is only taken where it lies between Ra and Rb.
    const L mn = Ra < Rb ? Ra : Rb;
    const L mx = Ra < Rb ? Rb : Ra;
    L gradient;
    if constexpr (std::is_same_v<L, TLanes>)
        gradient =
            reinterpret_cast<TLanes>(reinterpret_cast<TUnsignedLanes>(Ra) + reinterpret_cast<TUnsignedLanes>(Rb) -
                                     reinterpret_cast<TUnsignedLanes>(Rc));
    else
        gradient = Ra + Rb - Rc;
    prediction = Rc >= mx ? mn : Rc <= mn ? mx : gradient;
}

// Context codes and predictions of a whole line of samples one after the other, with regions
// found by comparison: no table reads and no dependency from sample to sample. A lossless
// encoder's neighbours are all input.
template <class L>
KL_INLINE void line_codes_in_lanes(const TRegionThresholds& thresholds, const Pixel* psl, const Pixel* sl, int32_t no,
                                   TSampleCode* samples)
{
    const TLaneThresholds<L> t(thresholds);
    int32_t x = 0;
    for (; x + LANES <= no; x += LANES) {
        TLanes code, prediction;
        if constexpr (std::is_same_v<L, TLanes>) {
            lane_codes(t, psl + x, sl + x, code, prediction);
        } else {
            L lowCode, lowPrediction, highCode, highPrediction;
            lane_codes(t, psl + x, sl + x, lowCode, lowPrediction);
            lane_codes(t, psl + x + LANES / 2, sl + x + LANES / 2, highCode, highPrediction);
            join_lanes(code, lowCode, highCode);
            join_lanes(prediction, lowPrediction, highPrediction);
        }
        TLanes value;
        load_lanes(value, sl + x);
        store_sample_codes(samples + x, code, prediction, value);
    }
    for (; x < no; ++x) {
        const int32_t Rb = psl[x];
        const int32_t Rc = psl[x - 1];
        const int32_t Ra = sl[x - 1];
        samples[x].code = static_cast<uint16_t>(81 * region_by_comparison(thresholds, psl[x + 1] - Rb) +
                                                9 * region_by_comparison(thresholds, Rb - Rc) +
                                                region_by_comparison(thresholds, Rc - Ra));
        samples[x].prediction = static_cast<Pixel>(med_predict(Ra, Rb, Rc));
        samples[x].value = sl[x];
    }
}

// Samples below 2^15 (Narrow) in 16-bit lanes, others in 32-bit ones.
template <bool Narrow>
KL_LINE_CLONES void line_codes_by_comparison(const TRegionThresholds& thresholds, const Pixel* psl, const Pixel* sl,
                                             int32_t no, TSampleCode* samples)
{
    line_codes_in_lanes<std::conditional_t<Narrow, TLanes, TWideLanes>>(thresholds, psl, sl, no, samples);
}

// The part of each context code that the line above gives (D1's and D2's regions, see
// partial_context_code) for a whole line, by comparison as line_codes_by_comparison finds
// whole codes: a decoder then finds only D3's region per sample, from the sample before.
KL_LINE_CLONES inline void line_partial_codes_by_comparison(const TRegionThresholds& thresholds, const Pixel* psl,
                                                            int32_t no, uint16_t* partials)
{
    const TLaneThresholds<TLanes> t(thresholds);
    int32_t x = 0;
    for (; x + LANES <= no; x += LANES) {
        TLanes Rb, Rc, Rd;
        load_lanes(Rb, psl + x);
        load_lanes(Rc, psl + x - 1);
        load_lanes(Rd, psl + x + 1);
        TLanes code{};
        add_lane_regions(code, Rd - Rb, t, 81);
        add_lane_regions(code, Rb - Rc, t, 9);
        std::memcpy(partials + x, &code, sizeof code);
    }
    for (; x < no; ++x)
        partials[x] = static_cast<uint16_t>(81 * region_by_comparison(thresholds, psl[x + 1] - psl[x]) +
                                            9 * region_by_comparison(thresholds, psl[x] - psl[x - 1]));
}

// A lossless encoder's line: contexts and predictions come from the input alone, so they
// can be found for the whole line first, in a loop without dependencies from sample to
// sample: by comparisons in vector code where the thresholds allow it and samples follow one
// another, otherwise from the tables (the reads of many samples then overlap, which the wide
// alphabets' larger tables need). `samples` holds `no` entries.
template <class Coder, bool Wide, int32_t Stride, int32_t Bits = 0>
KL_INLINE void encode_scanline_from_input(Coder& coder, TklJLSBitIO& io, TklJLSMelcode& melcode,
                                          const TImageInfo& info, const Pixel* psl, const Pixel* sl, int32_t no,
                                          int32_t color, int32_t stride, TSampleCode* samples)
{
    if constexpr (Stride != 0)
        stride = Stride;
    if (Stride == 1 && lanes_apply(info)) {
        line_codes_by_comparison<true>(info.thresholds, psl, sl, no, samples);
    } else if (Wide && Stride == 1 && info.thresholds.comparable) {
        line_codes_by_comparison<false>(info.thresholds, psl, sl, no, samples);
    } else {
        const Pixel* above = psl;
        const Pixel* current = sl;
        int32_t Ra = current[-stride];
        for (int32_t x = 0; x < no; ++x, above += stride, current += stride) {
            const int32_t Rb = above[0];
            const int32_t Rc = above[-stride];
            samples[x].code = static_cast<uint16_t>(sample_context_code<Wide>(info, above[stride], Rb, Rc, Ra));
            samples[x].prediction = static_cast<Pixel>(med_predict(Ra, Rb, Rc));
            Ra = samples[x].value = *current;
        }
    }
    const CodingValues<Bits> v(info);
    TBitWriter writer(io);
    const TSampleCode* s = samples;
    const TSampleCode* const end = samples + no;
    while (s < end) {
        const uint32_t code = s->code;
        if (code != 0) [[likely]] {
            coder.regular_e(writer, v, code, s->prediction, s->value);
            ++s;
            continue;
        }
        // The left neighbour: the sample before, or the line's left border.
        const int32_t Ra = sl[(s - samples - 1) * stride];
        int32_t Ix = s->value;
        int32_t runlen = 0;
        while (Coder::run_continues(v, Ix, Ra)) {
            ++runlen;
            if (++s >= end) {
                melcode.process_run_enc(writer, runlen, 1, color);
                return;
            }
            Ix = s->value;
        }
        melcode.process_run_enc(writer, runlen, 0, color);
        const int32_t Rb = psl[(s - samples) * stride];
        coder.end_of_run_e(writer, v, Ra, Rb, Ix, Coder::run_type(v, Ra, Rb));
        ++s;
    }
}

template <class Coder, bool Wide, int32_t Stride, bool PowerOfTwo, int32_t Bits, bool FromPartials>
KL_INLINE void decode_scanline_from(Coder& coder, TklJLSBitIO& io, TklJLSMelcode& melcode, const TImageInfo& info,
                                    const Pixel* psl, Pixel* sl, int32_t no, int32_t color, int32_t stride)
{
    if constexpr (Stride != 0)
        stride = Stride;
    const CodingValues<Bits> v(info);
    TBitReader reader(io);
    // Regular codes by their position where all fit the load's 57 bits (see TPlainBitReader),
    // in place of the top-up. Not for narrow alphabets, which have no top-up: their short codes
    // ran as fast from the register, with fewer instructions.
    constexpr bool Plain = Bits == 12;
    decltype(auto) codes = code_reader<Plain>(reader, io);
    const Pixel* above = psl;
    Pixel* current = sl;
    Pixel* const end = sl + no * stride;
    // Unsigned, so that it widens to an index for free: it lies on the chain from each sample
    // to the next.
    uint32_t Ra = current[-stride];
    while (current < end) {
        int32_t Rb = above[0];
        const int32_t Rc = above[-stride];
        const uint32_t part = FromPartials ? *current : partial_context_code<Wide>(info, above[stride], Rb, Rc);
        const uint32_t third = third_context_code<Wide>(info, Rc, Ra);
        const uint32_t code = part + third;
        uint32_t Rx;
        if (code != 0) [[likely]] {
            // K, on the chain from one sample to the next, from a row the compiler may not add
            // to the code first: two table reads with no arithmetic between them.
            // The word as it is: the reads ignore the mapping's bit.
            const auto k = static_cast<int32_t>((opaque(info.code_state + part) + third)->golomb);
            // Wide alphabets only: their long codes need a refill every few samples. Narrow
            // alphabets' short codes need one every dozen or so, and there the top-up's dozen
            // and more instructions a sample would outnumber what the refills cost.
            if constexpr (Wide && !Plain)
                reader.top_up();
            Rx = static_cast<uint32_t>(
                coder.template regular_d<PowerOfTwo>(codes, v, code, k, med_predict(static_cast<int32_t>(Ra), Rb, Rc)));
        } else {
            if constexpr (Plain)
                codes.reader();
            const int32_t n =
                melcode.process_run_dec(reader, static_cast<int32_t>((end - current) / stride), color);
            for (int32_t i = 0; i < n; ++i, current += stride)
                *current = static_cast<Pixel>(Ra);
            if (current >= end)
                return;
            above += n * stride;
            Rb = above[0];
            const auto a = static_cast<int32_t>(Ra);
            Rx = static_cast<uint32_t>(
                coder.template end_of_run_d<PowerOfTwo>(reader, v, a, Rb, Coder::run_type(v, a, Rb)));
            if constexpr (Plain)
                codes.resume();
        }
        *current = static_cast<Pixel>(Rx);
        Ra = Rx;
        current += stride;
        above += stride;
    }
}

// A decoder's line. Where the lanes apply to a line of wide samples one after the other, the
// part of each context code that the line above gives is found for the whole line first, in
// place of the samples still to come (FromPartials): fewer instructions per sample, and no
// pointer more to carry through the loop. (Narrow alphabets read that part from two small
// rows as fast as from the line.)
template <class Coder, bool Wide, int32_t Stride, bool PowerOfTwo, int32_t Bits = 0>
KL_INLINE void decode_scanline(Coder& coder, TklJLSBitIO& io, TklJLSMelcode& melcode, const TImageInfo& info,
                               const Pixel* psl, Pixel* sl, int32_t no, int32_t color, int32_t stride)
{
    if constexpr (Wide && Stride == 1) {
        // In 16-bit lanes only: 32-bit ones (samples of 2^15 and more) were no faster than the
        // tables here.
        if (lanes_apply(info)) {
            line_partial_codes_by_comparison(info.thresholds, psl, no, sl);
            return decode_scanline_from<Coder, Wide, Stride, PowerOfTwo, Bits, true>(coder, io, melcode, info, psl,
                                                                                    sl, no, color, stride);
        }
    }
    decode_scanline_from<Coder, Wide, Stride, PowerOfTwo, Bits, false>(coder, io, melcode, info, psl, sl, no, color,
                                                                      stride);
}

// One sample-interleaved line of `width` pixels of c components (Components 0 takes the
// argument): psl and sl point at the first pixel's first sample.
template <class Coder, bool Wide, int32_t Components, int32_t Bits = 0>
KL_INLINE void encode_pixel_scanline(Coder& coder, TklJLSBitIO& io, TklJLSMelcode& melcode, const TImageInfo& info,
                                     const Pixel* psl, Pixel* sl, int32_t width, int32_t c)
{
    if constexpr (Components != 0)
        c = Components;
    const CodingValues<Bits> v(info);
    TBitWriter writer(io);
    uint32_t codes[MAX_COMPONENTS];
    int32_t x = 0;
    while (x < width) {
        Pixel* cur = sl + x * c;
        const Pixel* above = psl + x * c;
        if (pixel_context_codes<Wide, Components>(info, cur, above, c, codes)) {
            for_each_component<Components>(c, [&](int32_t j) KL_INLINE_LAMBDA {
                const int32_t Px = med_predict(cur[j - c], above[j], above[j - c]);
                const int32_t Rx = coder.regular_e(writer, v, codes[j], Px, cur[j]);
                if constexpr (Coder::Reconstructs)
                    cur[j] = static_cast<Pixel>(Rx);
            });
            ++x;
            continue;
        }
        const Pixel* Ra = cur - c;
        int32_t runlen = 0;
        for (;;) {
            Pixel* p = sl + x * c;
            bool continues = true;
            for (int32_t j = 0; j < c; ++j)
                continues = continues && Coder::run_continues(v, p[j], Ra[j]);
            if (!continues)
                break;
            if constexpr (Coder::Reconstructs)
                for (int32_t j = 0; j < c; ++j)
                    p[j] = Ra[j];
            ++runlen;
            if (++x >= width) {
                melcode.process_run_enc(writer, runlen, 1, 0);
                return;
            }
        }
        melcode.process_run_enc(writer, runlen, 0, 0);
        Pixel* p = sl + x * c;
        const Pixel* Rb = psl + x * c;
        for (int32_t j = 0; j < c; ++j) {
            const int32_t Rx = coder.end_of_run_e(writer, v, Ra[j], Rb[j], p[j], 0);
            if constexpr (Coder::Reconstructs)
                p[j] = static_cast<Pixel>(Rx);
        }
        ++x;
    }
}

template <class Coder, bool Wide, int32_t Components, bool PowerOfTwo, int32_t Bits = 0>
KL_INLINE void decode_pixel_scanline(Coder& coder, TklJLSBitIO& io, TklJLSMelcode& melcode, const TImageInfo& info,
                                     const Pixel* psl, Pixel* sl, int32_t width, int32_t c)
{
    if constexpr (Components != 0)
        c = Components;
    const CodingValues<Bits> v(info);
    TBitReader reader(io);
    uint32_t codes[MAX_COMPONENTS];
    int32_t x = 0;
    while (x < width) {
        Pixel* cur = sl + x * c;
        const Pixel* above = psl + x * c;
        if (pixel_context_codes<Wide, Components>(info, cur, above, c, codes)) {
            for_each_component<Components>(c, [&](int32_t j) KL_INLINE_LAMBDA {
                const int32_t Px = med_predict(cur[j - c], above[j], above[j - c]);
                const auto k = static_cast<int32_t>(info.code_state[codes[j]].golomb);
                cur[j] = static_cast<Pixel>(coder.template regular_d<PowerOfTwo>(reader, v, codes[j], k, Px));
            });
            ++x;
            continue;
        }
        const Pixel* Ra = cur - c;
        const int32_t n = melcode.process_run_dec(reader, width - x, 0);
        // A decoded run: n pixels, each a copy of the pixel left of the run.
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < c; ++j)
                cur[i * c + j] = Ra[j];
        x += n;
        if (x >= width)
            return;
        Pixel* p = sl + x * c;
        const Pixel* Rb = psl + x * c;
        for (int32_t j = 0; j < c; ++j)
            p[j] = static_cast<Pixel>(coder.template end_of_run_d<PowerOfTwo>(reader, v, Ra[j], Rb[j], 0));
        ++x;
    }
}

// The scanline routines' dispatch, once per line, on the codec's line layout: sample x of a
// line at sl[4 + stride + stride * x] (a pixel-interleaved line's sample j of pixel x at
// sl[4 + c + c * x + j]). Strides (or components) 1 and 3 have loops of their own, and so
// have lossless scans with the defaults of 8, 12 and 16 bits (Defaults). `line` is called as
// line.operator()<Wide, Stride, Bits>().
template <bool Defaults, int32_t Stride, class Line>
KL_INLINE void choose_line_bits(bool wide, int32_t bits, Line&& line)
{
    if (wide) {
        if constexpr (Defaults && Stride != 0) {
            if (bits == 16)
                return line.template operator()<true, Stride, 16>();
            if (bits == 12)
                return line.template operator()<true, Stride, 12>();
        }
        line.template operator()<true, Stride, 0>();
    } else {
        if constexpr (Defaults && Stride != 0) {
            if (bits == 8)
                return line.template operator()<false, Stride, 8>();
        }
        line.template operator()<false, Stride, 0>();
    }
}

template <bool Defaults, class Line>
KL_INLINE void choose_line(const TImageInfo& info, int32_t stride, Line&& line)
{
    const int32_t bits = Defaults ? default_bits(info) : 0;
    if (stride == 1)
        choose_line_bits<Defaults, 1>(info.bpp16, bits, line);
    else if (stride == 3)
        choose_line_bits<Defaults, 3>(info.bpp16, bits, line);
    else
        choose_line_bits<Defaults, 0>(info.bpp16, bits, line);
}

template <class Coder>
void encode_scanline_with(Coder& coder, const TImageInfo& info, Pixel* psl, Pixel* sl, int32_t no, int32_t color,
                          int32_t stride)
{
    const Pixel* above = psl + 4 + stride;
    Pixel* current = sl + 4 + stride;
    choose_line<!Coder::Reconstructs>(info, stride, [&]<bool Wide, int32_t Stride, int32_t Bits>() {
        coder.template encode_line<Wide, Stride, Bits>(above, current, no, color, stride);
    });
}

// The near-lossless reconstruction wraps by beta whatever the alphabet: its decoders have
// one variant only.
template <class Coder>
void decode_scanline_with(Coder& coder, const TImageInfo& info, Pixel* psl, Pixel* sl, int32_t no, int32_t color,
                          int32_t stride)
{
    const Pixel* above = psl + 4 + stride;
    Pixel* current = sl + 4 + stride;
    if (Coder::Reconstructs || power_of_two(info.alpha)) {
        choose_line<!Coder::Reconstructs>(info, stride, [&]<bool Wide, int32_t Stride, int32_t Bits>() {
            coder.template decode_line<Wide, Stride, true, Bits>(above, current, no, color, stride);
        });
    } else if constexpr (!Coder::Reconstructs) {
        choose_line<false>(info, stride, [&]<bool Wide, int32_t Stride, int32_t>() {
            coder.template decode_line<Wide, Stride, false>(above, current, no, color, stride);
        });
    }
}

template <class Coder>
void encode_pixel_scanline_with(Coder& coder, const TImageInfo& info, Pixel* psl, Pixel* sl, int32_t no)
{
    const int32_t c = info.components;
    const Pixel* above = psl + 4 + c;
    Pixel* current = sl + 4 + c;
    choose_line<!Coder::Reconstructs>(info, c == 3 ? 3 : 0, [&]<bool Wide, int32_t Components, int32_t Bits>() {
        coder.template encode_pixel_line<Wide, Components, Bits>(above, current, no / c, c);
    });
}

template <class Coder>
void decode_pixel_scanline_with(Coder& coder, const TImageInfo& info, Pixel* psl, Pixel* sl, int32_t no)
{
    const int32_t c = info.components;
    const Pixel* above = psl + 4 + c;
    Pixel* current = sl + 4 + c;
    if (Coder::Reconstructs || power_of_two(info.alpha)) {
        choose_line<!Coder::Reconstructs>(info, c == 3 ? 3 : 0, [&]<bool Wide, int32_t Components, int32_t Bits>() {
            coder.template decode_pixel_line<Wide, Components, true, Bits>(above, current, no / c, c);
        });
    } else if constexpr (!Coder::Reconstructs) {
        choose_line<false>(info, c == 3 ? 3 : 0, [&]<bool Wide, int32_t Components, int32_t>() {
            coder.template decode_pixel_line<Wide, Components, false>(above, current, no / c, c);
        });
    }
}

}  // namespace jls_internal
