#pragma once
// Reads a stream's headers up to its first scan through the codec's own marker-segment
// readers, without decoding anything.
#include <cstddef>
#include <cstdint>

#include "codec/klJLSBaseCodec.h"
#include "jls/jls.h"

namespace jls_internal {

class THeaderReader : public TklJLSBaseCodec {
public:
    // Fills `info`. A malformed segment raises ECodecError; a stream that ends or holds the
    // wrong markers before its first scan returns false with `message` set.
    bool Read(const void* data, size_t size, jls_info& info, std::string& message);
};

}  // namespace jls_internal
