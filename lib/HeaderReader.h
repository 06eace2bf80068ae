#pragma once
// Reads a stream's headers up to its first scan with the codec's own reader of the stream's
// layout, without decoding anything.
#include <cstddef>
#include <cstdint>

#include "codec/klJLSJpegmark.h"
#include "jls/jls.h"

namespace jls_internal {

// Fills `info`. False, with the fault (its kind, message, and whether the frame header was
// reached) in `fault`, when the stream ends or holds the wrong markers before its first scan,
// or a segment is malformed.
bool ReadHeader(const void* data, size_t size, jls_info& info, TklJLSFault& fault);

}  // namespace jls_internal
