#pragma once
// Turns a raw sample buffer into a JPEG-LS stream.
#include <string>

#include "klJLSBaseCodec.h"

class TklJLSEncoder : public TklJLSBaseCodec {
public:
    TklJLSEncoder();
    ~TklJLSEncoder() override = default;

    // Encodes the sample buffer read from InputStream into OutputStream. Returns true when
    // the image is written; refusals raise ECodecError.
    bool Execute() override;
    // Writes the whole OutputStream to a new (or replaced) file.
    void SaveToFile(const std::string& AFileName);

private:
    bool run();
    void set_encoder_defaults();
    void prepare_encoding();
    void read_sample_line(PPixel line, int32_t n, TStream* stream);
    int64_t close_encoding();
    void encode_row(int32_t scan);
    template <bool Wide, class Coder>
    void encode_row_with(Coder& coder, int32_t scan);
    template <bool Wide, class Coder>
    void encode_group_with(Coder& coder);
    void check_row_values(const Pixel* line, int32_t n) const;

    int32_t all_header = 0;
    int32_t shift = 0;
    std::vector<uint8_t> FRowBytes;
    // Where the sample buffer starts, and where each component's plane starts in it (subsampled).
    int64_t FInputStart = 0;
    int64_t FPlaneOffset[MAX_COMPONENTS + 1] = {};
};
