#pragma once
// What every part of the codec shares: the parameter records, the header record, the
// working state (TImageInfo), the fault record every error travels in, and a few small
// routines (the default thresholds among them).
#include <bit>
#include <climits>
#include <cstdint>
#include <string>

#include "../platform/Errors.h"
#include "../platform/StringList.h"
#include "klJLSSpeed.h"

namespace jls_internal {

using Pixel = uint16_t;
using PPixel = Pixel*;
using PixelArray = Pixel[];
using PPixelArray = Pixel*;
using pint = int32_t*;

// A frame holds at most 255 components (its count is one byte); so does a scan, and a
// plane-by-plane image has as many scans.
constexpr int MAX_COMPONENTS = 255;
// A sample-interleaved scan that an encoder writes holds at most this many components, as
// every decoder reads them; decoders take up to MAX_COMPONENTS in any scan.
constexpr int MAX_SAMPLE_INTERLEAVED = 4;
// Mapping tables are selected by a one-byte identifier, 1 to 255.
constexpr int MAX_TABLES = 256;
// Widths and heights are held in 32 bits: an oversize-dimensions segment gives up to 2^31 - 1.
constexpr int32_t MAX_DIMENSION = INT32_MAX;
// Contexts: 365 regular ones, then the two run-interruption contexts.
constexpr int CONTEXTS = 367;
constexpr int RUN_CONTEXT_0 = 365;
constexpr int LUT_ROW = 9002;
constexpr int CLASSMAP_SIZE = 729;

// Mapping tables by identifier; entries keep all 24 bits a segment can give them.
using TABLE_ARRAY = uint32_t* [MAX_TABLES];
using PTABLE = TABLE_ARRAY*;

struct Tjpeg_ls_header {
    int32_t columns;
    int32_t rows;
    int32_t alp;
    int32_t comp;
    int32_t NEAR;
    int32_t color_mode;
    int32_t need_lse;
    int32_t need_table;
    int32_t need_restart;
    int32_t restart_interval;
    int32_t shift;
    int32_t T1, T2, T3;
    int32_t RES;
    int32_t samplingx[MAX_COMPONENTS];
    int32_t samplingy[MAX_COMPONENTS];
    int32_t comp_ids[MAX_COMPONENTS];
    // A scan's mapping table selector of each component; 0 selects none.
    int32_t table_ids[MAX_COMPONENTS];
    int32_t acc_size;
    int32_t adds[MAX_COMPONENTS];
    uint32_t TID;
    uint32_t MAXTAB;
    uint32_t Wt;
    PTABLE TABLE;
    // An oversize-dimensions segment's byte count per dimension (0: none read).
    int32_t Wxy;
    // A colour transform announced by an application segment (0: none).
    int32_t color_transform;
};
using Pjpeg_ls_header = Tjpeg_ls_header*;

// The thresholds of the gradient regions: 0 for |d| <= zeroTop, then up to T1, T2, T3.
struct TRegionThresholds {
    int32_t zeroTop;
    int32_t T1;
    int32_t T2;
    int32_t T3;
    // False where comparisons would not give the context tables' regions (thresholds out of
    // order): the tables are then read.
    bool comparable;
};

// The region (0 to 8, odd below zero, as the context tables hold it) of a gradient d: a count
// of the thresholds d passes on each side, without branches.
KL_INLINE int32_t region_by_comparison(const TRegionThresholds& t, int32_t d)
{
    const int32_t below = d < -t.zeroTop;
    const int32_t up = (d > t.zeroTop) + (d >= t.T1) + (d >= t.T2) + (d >= t.T3);
    const int32_t down = below + (d <= -t.T1) + (d <= -t.T2) + (d <= -t.T3);
    return 2 * (up + down) - below;
}

// What a decoder reads of a context before a sample's code, per context code: the context's
// Golomb parameter, its C with the code's sign, and the code's mirror (the code of the same
// context with the other sign). Together, so that one index reaches all three; eight bytes, so
// that the index needs no arithmetic of its own. `golomb` holds K in its low six bits and, in
// its top bit, whether a lossless error takes the special mapping of k = 0 (see
// special_mapping), so that it is known before the code is read. The lossless coder's narrow
// and pixel line loops keep the mapping there, and the public per-sample routines; its wide
// line loops never set the bit and take the word as K, which a scan never mixes with the
// others. The Golomb reads take the word as it is (see golomb_read). A whole 32-bit word: a
// sample of the same code often follows, and a store reaches the next load of the same place
// soonest when both are whole words (a byte store and a widening load cost this machine 8
// cycles; a half-word load of the word's K made the 12-bit decoder 2.5% slower).
struct TCodeState {
    uint32_t golomb;
    int16_t c;
    uint16_t mirror;
};
static_assert(sizeof(TCodeState) == 8);

// Everything starts at zero but the narrow context rows, vLUT: the scan's tables fill what the
// alphabet reads of them, and zeroing 108 KB would be most of a codec object's construction.
// (A TImageInfo initialised with {} zeroes them too.)
struct TImageInfo {
    bool bpp16{};
    // Whether a wide scan's next line updates its bias without branches (see
    // TklJLSLossless::encode_line): a worker's choice, in the byte beside bpp16.
    bool flat_bias{};
    int32_t width{};
    int32_t height{};
    int32_t components{};
    int32_t limit_reduce{};
    int32_t qbpp{};
    int32_t alpha{};
    int32_t limit{};
    int32_t RESET{};
    int32_t highmask{};
    int32_t ceil_half_alpha{};
    int32_t NEAR{};
    int32_t negNEAR{};
    int32_t* qdiv0{};
    int32_t* qdiv{};
    int32_t* qmul0{};
    int32_t* qmul{};
    int32_t quant{};
    int32_t beta{};
    int32_t qbeta{};
    int32_t ceil_half_qbeta{};
    int32_t alpha1eps{};
    int32_t N[CONTEXTS]{};
    int32_t A[CONTEXTS]{};
    int32_t B[CONTEXTS]{};
    int32_t C[CONTEXTS]{};
    int32_t vLUT[3][LUT_ROW];
    int32_t classmap[CLASSMAP_SIZE]{};
    // classmap as the line loops use it: the context number, with the top bit set where the
    // code's sign is negative.
    uint32_t signed_context[CLASSMAP_SIZE]{};
    // The decoders keep K and C per context code too (see TCodeState): one load from the
    // code, not two, on the chain from each decoded sample to the next. Their statistics
    // update keeps them for a code and for its mirror alike.
    TCodeState code_state[CLASSMAP_SIZE]{};
    // A context code of each regular context, of positive sign.
    uint16_t positive_code[CONTEXTS]{};
    // Alphabets over 256 values: the region index (0 to 8) of each difference d, as vLUT row 2
    // holds it, at region_of_negated[-d] for every d the alphabet allows. Negated, so that a
    // decoder finds the third gradient's region, Rc - Ra, at (table - Rc) + Ra: the sample
    // before, Ra, then reaches the table with no subtraction on the way.
    const uint8_t* region_of_negated{};
    // The same regions found by comparing d with the thresholds (see region_by_comparison),
    // where that gives the tables' regions for every d: loops over whole lines then find them
    // without table reads, in vector code.
    TRegionThresholds thresholds{};
};
using PImageInfo = TImageInfo*;

// Raises the codec's error: a fault of `kind`, described by `message`.
[[noreturn]] void codec_error(TCodecFault kind, const std::string& message);

// Why a run failed and where, recorded where the fault is found (see TklJLSBaseCodec::Fault).
// The message is the one the run logged last, or the codec error's.
struct TklJLSFault {
    TCodecFault kind = TCodecFault::None;
    std::string message;
    // The marker found where the stream needed another (0: none).
    int32_t marker = 0;
    // The frame header's marker was reached.
    bool frame = false;
    // The scan (from 1) being read; 0 before the first scan header.
    int32_t scan = 0;
    // Coded data that ended early: the row of that scan decoding stopped at (from 1), of `rows`.
    int32_t row = 0;
    int32_t rows = 0;

    bool Failed() const { return kind != TCodecFault::None; }
};

// The context of each of the 729 context codes (classmap, signed_context): a code and its
// mirror, every gradient's region negated, share a context, positive where the first region
// that is not flat is. Also each code's mirror and each context's positive code.
void number_contexts(TImageInfo& info);

// Zero-filled blocks, released with std::free.
void* safealloc(int32_t size);
void* safecalloc(int32_t count, int32_t size);

// The median edge detector. Written as selects: which case applies follows the image.
KL_INLINE int32_t med_predict(int32_t a, int32_t b, int32_t c)
{
    const int32_t mn = a < b ? a : b;
    const int32_t mx = a < b ? b : a;
    int32_t prediction = a + b - c;
    prediction = c >= mx ? mn : prediction;
    prediction = c <= mn ? mx : prediction;
    return prediction;
}

// A valid stream never needs a Golomb parameter above 16 (A/N stays below half the
// alphabet); a damaged one is held to it so that no read asks for more bits than the
// register holds.
constexpr int32_t MAX_GOLOMB_K = 16;

// The statistics halve when a context has seen this many samples, unless a stream says otherwise.
constexpr int32_t DEFAULT_RESET = 64;

// Golomb parameter: the least k with n * 2^k >= a.
KL_INLINE int32_t golomb_k(int32_t n, int32_t a)
{
    // n << k first reaches a's bit length at k = length(a) - length(n), or 0 where a is no
    // longer than n (n | a is then as long as n); one more doubling may be needed. Without
    // branches: which case applies follows the data. (n >= 1; a may be 0 after a halving.)
    // n << k has a's bit length, so it fits in 32 bits unsigned.
    const auto un = static_cast<uint32_t>(n);
    const int32_t k = std::countl_zero(un) - std::countl_zero(un | static_cast<uint32_t>(a));
    return k + static_cast<int32_t>((un << k) < static_cast<uint32_t>(a));
}

// golomb_k where n is a context's count, which the statistics keep at 1 or more: the counts
// then need no case for 0, which the encoders' line loops would pay for on every sample.
KL_INLINE int32_t golomb_k_of_count(int32_t n, int32_t a)
{
    const auto un = static_cast<uint32_t>(n);
    const int32_t k = __builtin_clz(un) - __builtin_clz(un | static_cast<uint32_t>(a));
    return k + static_cast<int32_t>((un << k) < static_cast<uint32_t>(a));
}

// A Golomb parameter held to MAX_GOLOMB_K where Bounded, as the decoders read it.
template <bool Bounded = true>
KL_INLINE int32_t bounded_if(int32_t k)
{
    return Bounded && k > MAX_GOLOMB_K ? MAX_GOLOMB_K : k;
}

KL_INLINE int32_t bounded_golomb_k(int32_t n, int32_t a) { return bounded_if(golomb_k(n, a)); }

// The thresholds a stream uses where it gives 0 (or none): each of T1, T2, T3 that is 0 or
// less becomes its default for an alphabet of `alpha` values and NEAR.
void default_thresholds(int32_t alpha, int32_t NEAR, int32_t& T1, int32_t& T2, int32_t& T3);

int32_t check_header_support(const Tjpeg_ls_header* frame, const Tjpeg_ls_header* scan, int32_t index,
                             TStringList& log);

}  // namespace jls_internal
