#pragma once
// A JPEG-LS stream's parameters from its marker segments alone, without decoding: the shape
// of the library's future header call.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TJlsComponentInfo {
    int32_t Id = 0;
    int32_t H = 1;
    int32_t V = 1;
    // ceil(X * H / Hmax) x ceil(Y * V / Vmax)
    int32_t Width = 0;
    int32_t Height = 0;
};

struct TJlsHeaderInfo {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t BitsPerSample = 0;
    std::vector<TJlsComponentInfo> Components;
    // As the decoder uses them: a 0 or absent field of the preset parameters is the default.
    int32_t MAXVAL = 0;
    int32_t T1 = 0;
    int32_t T2 = 0;
    int32_t T3 = 0;
    int32_t RESET = 64;
    int32_t NEAR = 0;
    int32_t InterleaveMode = 0;
    int32_t RestartInterval = 0;
    // The reason when the header is refused.
    std::string Error;

    uint64_t Pixels() const { return static_cast<uint64_t>(Width) * static_cast<uint64_t>(Height); }
    // Samples of all components, subsampled ones at their own size.
    uint64_t Samples() const;
};

// Walks the marker segments up to the first scan header. Returns false, with info->Error set,
// when the stream is not JPEG-LS or a segment is malformed or cut short.
bool ReadJlsHeader(const uint8_t* data, size_t size, TJlsHeaderInfo* info);
