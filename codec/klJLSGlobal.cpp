/*
 * Gives the codec its error exit, zero-filled allocation, the numbering of gradient contexts, the
 * test of a scan against its frame, and default thresholds. A failed allocation leaves by a thrown
 * ECodecError, while a refused header is logged and reported by the return value, which the caller
 * has to test. The context numbering is built once and copied into a TImageInfo on request. The
 * header test takes T1, T2 and T3 as they stand, so thresholds left at 0 must go through
 * default_thresholds first.
 */
#include "klJLSGlobal.h"

#include <algorithm>
#include <cstdlib>

#include "../platform/Format.h"

namespace jls_internal {

void codec_error(TCodecFault kind, const std::string& message)
{
    throw ECodecError(kind, message);
}

void* safealloc(int32_t size)
{
    // A size of 0 or less skips calloc and ends in the same error as exhausted memory, so a
    // returned block is never null.
    void* block = size > 0 ? std::calloc(static_cast<size_t>(size), 1) : nullptr;
    if (!block)
        codec_error(TCodecFault::OutOfMemory, "safealloc: Out of memory. Aborting...");
    return block;
}

void* safecalloc(int32_t count, int32_t size)
{
    // The product is checked: a wrapped 32-bit size would hand out a block too small for its use.
    const int64_t bytes = static_cast<int64_t>(count) * size;
    void* block = count > 0 && size > 0 && bytes <= INT32_MAX ? std::calloc(static_cast<size_t>(count), static_cast<size_t>(size)) : nullptr;
    if (!block)
        codec_error(TCodecFault::OutOfMemory, "safecalloc: Out of memory. Aborting...");
    return block;
}

namespace {

// The numbering is the same for every scan: found once per process, copied after.
struct TContextNumbering {
    int32_t classmap[CLASSMAP_SIZE] = {};
    uint32_t signed_context[CLASSMAP_SIZE] = {};
    uint16_t mirror[CLASSMAP_SIZE] = {};
    uint16_t positive_code[CONTEXTS] = {};

    // A code is 81 * q1 + 9 * q2 + q3. For j = 1 the regions are 0, 0, 1: the first that is not
    // flat is odd, so classmap[1] = -1, its mirror 2 gets +1, and positive_code[1] = 2.
    TContextNumbering()
    {
        // Region indices: 0 flat, odd negative, even positive; a region's mirror is its neighbour.
        auto mirrored = [](int32_t q) { return q == 0 ? 0 : (q & 1) ? q + 1 : q - 1; };
        int32_t counter = 0;
        for (int32_t j = 1; j < CLASSMAP_SIZE; ++j) {
            // Already numbered as the mirror of a smaller code.
            if (classmap[j] != 0)
                continue;
            const int32_t q1 = j / 81, q2 = (j / 9) % 9, q3 = j % 9;
            const int32_t first = q1 != 0 ? q1 : q2 != 0 ? q2 : q3;
            const int32_t sign = (first & 1) ? -1 : 1;
            const int32_t other = 81 * mirrored(q1) + 9 * mirrored(q2) + mirrored(q3);
            // Counting before use keeps 0 for the all-flat code, its own mirror; the other 728
            // codes pair up as 1 to 364.
            ++counter;
            classmap[j] = sign * counter;
            classmap[other] = -sign * counter;
            mirror[j] = static_cast<uint16_t>(other);
            mirror[other] = static_cast<uint16_t>(j);
            positive_code[counter] = static_cast<uint16_t>(sign > 0 ? j : other);
        }
        for (int32_t j = 0; j < CLASSMAP_SIZE; ++j) {
            const int32_t cls = classmap[j];
            signed_context[j] = static_cast<uint32_t>(cls < 0 ? -cls : cls) | (cls < 0 ? 0x80000000u : 0u);
        }
    }
};

}  // namespace

void number_contexts(TImageInfo& info)
{
    // Built on the first call; threads that arrive meanwhile wait for it to finish.
    static const TContextNumbering numbering;
    std::copy(std::begin(numbering.classmap), std::end(numbering.classmap), info.classmap);
    std::copy(std::begin(numbering.signed_context), std::end(numbering.signed_context), info.signed_context);
    std::copy(std::begin(numbering.positive_code), std::end(numbering.positive_code), info.positive_code);
    // Only the mirror is set here; golomb and c keep what they held.
    for (int32_t j = 0; j < CLASSMAP_SIZE; ++j)
        info.code_state[j].mirror = numbering.mirror[j];
}

// Stops at the first refusal, logs it and returns 10; 0 means accepted. `index` counts scans from
// 0 and matters only when color_mode is 0.
int32_t check_header_support(const Tjpeg_ls_header* frame, const Tjpeg_ls_header* scan, int32_t index,
                             TStringList& log)
{
    auto fail = [&log](const std::string& message) {
        log.Add(message);
        return 10;
    };
    const bool oneScan = scan->color_mode != 0;
    if (scan->color_mode > 2)
        return fail(Format("Color mode %d not supported.", scan->color_mode));
    if (frame->columns <= 0 || frame->rows <= 0)
        return fail("Image size must be positive for this implementation.");
    if (frame->alp < 4)
        return fail(Format("Alphabet size must be >= 4, got %d.", frame->alp));
    if (!(scan->NEAR + 1 <= scan->T1 && scan->T1 <= scan->T2 && scan->T2 <= scan->T3 && scan->T3 < scan->alp))
        return fail(Format("Bad thresholds: must be %d <= Ta <= Tb <= Tc <= %d.", scan->NEAR + 1, scan->alp - 1));
    if (frame->comp > 255)
        return fail("Too many components (must be less than 255).");
    if (scan->NEAR >= scan->alp)
        return fail(Format("Error for near-lossless must be smaller than alphabet (%d), got %d.", scan->alp,
                           scan->NEAR));
    // The upper bound never drops below 255: an alphabet of 16 may still use 64, and one of 4096
    // goes up to 4095.
    if (scan->RES < 3 || scan->RES > std::max(255, scan->alp - 1))
        return fail(Format("Reset parameter must be between %d and %d.", 3, scan->alp - 1));
    // The frame names its components by any identifiers; scans select them by those, in frame order.
    const int32_t stored = std::min(frame->comp, MAX_COMPONENTS);
    if (oneScan) {
        if (frame->comp != scan->comp)
            return fail("In this implementation, when single scan, all components must be in the scan.");
        for (int32_t i = 0; i < stored; ++i)
            if (scan->comp_ids[i] != frame->comp_ids[i])
                return fail("Components id in single scan not compatible with this implementation.");
    } else {
        if (scan->comp != 1)
            return fail("Only 1 component per scan for plane interleaved mode.");
        // The bound on index comes first because index then subscripts comp_ids.
        if (index >= stored || scan->comp_ids[0] != frame->comp_ids[index])
            return fail("Components id in multiple scan not compatible with this implementation.");
    }
    return 0;
}

void default_thresholds(int32_t alpha, int32_t NEAR, int32_t& T1, int32_t& T2, int32_t& T3)
{
    // Zero above 256 values, but it divides only where factor is 0 (alpha up to 128), and there it
    // is at least 2.
    const int32_t ratio = 256 / alpha;
    // With NEAR 0, alpha 256 gives factor 1 and thresholds 3, 7, 21; alpha 4096 gives 16 and 18,
    // 67, 276.
    const int32_t factor = alpha < 4096 ? (alpha + 127) / 256 : 16;
    // Small alphabets take the minimum of the whole sum, NEAR term included, as every
    // other codec does; otherwise near-lossless streams decode elsewhere with other thresholds.
    if (T1 <= 0) {
        T1 = factor != 0 ? factor + 2 + 3 * NEAR : std::max(2, 3 / ratio + 3 * NEAR);
        if (T1 < NEAR + 1 || T1 > alpha - 1)
            T1 = NEAR + 1;
    }
    if (T2 <= 0) {
        T2 = factor != 0 ? 4 * factor + 3 + 5 * NEAR : std::max(3, 7 / ratio + 5 * NEAR);
        // Falling back to T1 keeps the order, so T1 must be settled first. With alpha 4 and NEAR
        // 1, T1 is 3, T2 computes to 5, above 3, and becomes 3; T3 follows likewise.
        if (T2 < T1 || T2 > alpha - 1)
            T2 = T1;
    }
    if (T3 <= 0) {
        T3 = factor != 0 ? 17 * factor + 4 + 7 * NEAR : std::max(4, 21 / ratio + 7 * NEAR);
        if (T3 < T2 || T3 > alpha - 1)
            T3 = T2;
    }
}

}  // namespace jls_internal
