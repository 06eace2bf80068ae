// APPn and COM segments of a stream, read and added by their bytes alone (through the codec's
// walk over a stream's segments in memory): no codec object is involved, so that the tool and
// other callers can carry metadata around any stream.
#include <cstring>

#include "codec/klJLSJpegmark.h"
#include "jls/jls.h"

using namespace jls_internal;

extern "C" {

// Walks from just after SOI, each step starting where the last segment ended. The loop has no end
// condition of its own: it leaves at the frame header, or with an error when no marker is found or
// a segment is cut short.
jls_status jls_list_segments(const void* data, size_t size, jls_segment* segments, size_t capacity,
                              size_t* count)
{
    if (!data || !count || (!segments && capacity > 0))
        return JLS_ERROR_INVALID_ARGUMENT;
    *count = 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (size < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return JLS_ERROR_INVALID_STREAM;
    TSegmentAt segment;
    for (size_t at = 2;; at = segment.next) {
        const TSegmentRead read = segment_at(bytes, size, at, segment);
        if (read == TSegmentRead::NoMarker)
            return JLS_ERROR_INVALID_STREAM;
        // Tested before the cut-short case, so data that ends inside the frame header still lists
        // successfully.
        if (is_frame_header(segment.marker))
            return JLS_OK;
        if (read == TSegmentRead::CutShort)
            return JLS_ERROR_INVALID_STREAM;
        if (is_app_or_comment(segment.marker)) {
            // Entries point into the caller's stream and hold only as long as it does. Counting
            // goes on past capacity, so a first call with capacity 0 tells how many entries to
            // allocate.
            if (*count < capacity)
                segments[*count] = {segment.marker & 0xFF, bytes + segment.body, segment.length};
            ++*count;
        }
    }
}

jls_status jls_insert_segments(const void* stream, size_t size, const jls_segment* segments, size_t count,
                                void* output, size_t capacity, size_t* output_size)
{
    if (!stream || !output_size || (!segments && count > 0) || (!output && capacity > 0))
        return JLS_ERROR_INVALID_ARGUMENT;
    const auto* bytes = static_cast<const uint8_t*>(stream);
    if (size < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return JLS_ERROR_INVALID_STREAM;
    // Every segment is checked and the total known before a byte is written. Each adds 2 marker
    // bytes and 2 length bytes to its data: a 100-byte stream with one 10-byte comment needs 114.
    size_t needed = size;
    for (size_t i = 0; i < count; ++i) {
        if (segments[i].marker < 0 || segments[i].marker > 0xFF || !is_app_or_comment(0xFF00 | segments[i].marker) ||
            segments[i].size > JLS_MAX_SEGMENT_DATA || (!segments[i].data && segments[i].size > 0))
            return JLS_ERROR_INVALID_ARGUMENT;
        needed += 4 + segments[i].size;
    }
    *output_size = needed;
    if (capacity < needed)
        return JLS_ERROR_BUFFER_TOO_SMALL;
    auto* out = static_cast<uint8_t*>(output);
    // SOI must stay first, so its two bytes go ahead of the new segments and the remaining size -
    // 2 bytes follow them. The output must not overlap the stream, as memcpy requires.
    std::memcpy(out, bytes, 2);
    size_t at = 2;
    for (size_t i = 0; i < count; ++i)
        at += put_segment(out + at, 0xFF00 | segments[i].marker, segments[i].data, segments[i].size);
    std::memcpy(out + at, bytes + 2, size - 2);
    return JLS_OK;
}

}  // extern "C"
