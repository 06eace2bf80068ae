// APPn and COM segments of a stream, read and added by their bytes alone: no codec object
// is involved, so that the tool and other callers can carry metadata around any stream.
#include <cstring>

#include "jls/jls.h"

namespace {

constexpr unsigned char MARKER = 0xFF;
constexpr unsigned char SOI = 0xD8;
constexpr unsigned char COM = 0xFE;

bool IsAppOrComment(int marker) { return (marker >= 0xE0 && marker <= 0xEF) || marker == COM; }

// Markers that stand alone, without a length field.
bool StandsAlone(unsigned char marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9); }

// Frame headers: SOF0 to SOF15 (but DHT, JPG, DAC) and JPEG-LS's SOF55.
bool IsFrameHeader(unsigned char marker)
{
    return marker == 0xF7 || (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC);
}

}  // namespace

extern "C" {

jls_status jls_list_segments(const void* data, size_t size, jls_segment* segments, size_t capacity,
                              size_t* count)
{
    if (!data || !count || (!segments && capacity > 0))
        return JLS_ERROR_INVALID_ARGUMENT;
    *count = 0;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (size < 2 || bytes[0] != MARKER || bytes[1] != SOI)
        return JLS_ERROR_INVALID_STREAM;
    size_t at = 2;
    for (;;) {
        // Fill bytes (0xFF) may come before a marker.
        while (at + 1 < size && bytes[at] == MARKER && bytes[at + 1] == MARKER)
            ++at;
        if (size - at < 2 || bytes[at] != MARKER)
            return JLS_ERROR_INVALID_STREAM;
        const unsigned char marker = bytes[at + 1];
        if (IsFrameHeader(marker))
            return JLS_OK;
        if (StandsAlone(marker)) {
            at += 2;
            continue;
        }
        if (size - at < 4)
            return JLS_ERROR_INVALID_STREAM;
        // The length (big-endian) counts itself but not the marker.
        const size_t length = size_t(bytes[at + 2]) << 8 | bytes[at + 3];
        if (length < 2 || size - at - 2 < length)
            return JLS_ERROR_INVALID_STREAM;
        if (IsAppOrComment(marker)) {
            if (*count < capacity)
                segments[*count] = {marker, bytes + at + 4, length - 2};
            ++*count;
        }
        at += 2 + length;
    }
}

jls_status jls_insert_segments(const void* stream, size_t size, const jls_segment* segments, size_t count,
                                void* output, size_t capacity, size_t* output_size)
{
    if (!stream || !output_size || (!segments && count > 0) || (!output && capacity > 0))
        return JLS_ERROR_INVALID_ARGUMENT;
    const auto* bytes = static_cast<const unsigned char*>(stream);
    if (size < 2 || bytes[0] != MARKER || bytes[1] != SOI)
        return JLS_ERROR_INVALID_STREAM;
    size_t needed = size;
    for (size_t i = 0; i < count; ++i) {
        if (!IsAppOrComment(segments[i].marker) || segments[i].size > JLS_MAX_SEGMENT_DATA ||
            (!segments[i].data && segments[i].size > 0))
            return JLS_ERROR_INVALID_ARGUMENT;
        needed += 4 + segments[i].size;
    }
    *output_size = needed;
    if (capacity < needed)
        return JLS_ERROR_BUFFER_TOO_SMALL;
    auto* out = static_cast<unsigned char*>(output);
    std::memcpy(out, bytes, 2);
    size_t at = 2;
    for (size_t i = 0; i < count; ++i) {
        const size_t length = segments[i].size + 2;
        out[at] = MARKER;
        out[at + 1] = static_cast<unsigned char>(segments[i].marker);
        out[at + 2] = static_cast<unsigned char>(length >> 8);
        out[at + 3] = static_cast<unsigned char>(length);
        if (segments[i].size > 0)
            std::memcpy(out + at + 4, segments[i].data, segments[i].size);
        at += 2 + length;
    }
    std::memcpy(out + at, bytes + 2, size - 2);
    return JLS_OK;
}

}  // extern "C"
