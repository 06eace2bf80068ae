#pragma once
// Turns a raw sample buffer into a JPEG-LS stream: checks the caller's parameters, writes the
// segments through the marker module, and codes each scan row by row (or in stripes side by
// side, separated by restart markers).
#include <string>

#include "klJLSBaseCodec.h"

namespace jls_internal {

class TklJLSEncoder : public TklJLSBaseCodec {
public:
    TklJLSEncoder();
    ~TklJLSEncoder() override = default;

    // Encodes the sample buffer read from InputStream into OutputStream. Returns true when
    // the image is written; refusals raise ECodecError.
    bool Execute() override;
    // Writes the whole OutputStream to a new (or replaced) file.
    void SaveToFile(const std::string& AFileName);

    // Codes a three-component image through colour transform 1, 2 or 3 (0: none), announced in
    // an APP8 segment that not every decoder reads. Lossless only.
    int32_t ColorTransform() const { return FColorTransform; }
    void SetColorTransform(int32_t value) { FColorTransform = value; }

    // Memory for the coded stripes of runs on more than one thread, lent by a caller that
    // encodes image after image with new encoder objects: pages the system maps afresh at
    // every run cost as much as a tenth of the coding. Null: this object's own.
    void SetStripeMemory(std::vector<TMemoryStream>* value) { FLentStripes = value; }

private:
    bool run();
    void set_encoder_defaults();
    void prepare_encoding();
    void read_sample_line(PPixel line, int32_t n, TStream* stream);
    // n samples of a row from `source` (the sample buffer's bytes), or from the input stream
    // when it is null; checked against MAXVAL.
    void load_row(PPixel line, int32_t n, const uint8_t* source);
    int64_t close_encoding();
    void write_scan_headers(int32_t s, bool restarts);
    void encode_scans(bool restarts);
    // Codes the stripes (restart intervals) of every scan side by side, then writes them in order.
    void encode_in_parallel(int32_t threads, bool restarts);
    void encode_stripe(TklJLSLane& lane, int32_t scan, int32_t interval, bool restarts, const uint8_t* samples,
                       int64_t available, TMemoryStream& coded);
    void encode_row(TklJLSLane& lane, int32_t scan, const uint8_t* source);
    // Line-interleaved subsampled components: a group of Vi lines of each component i in turn.
    void encode_group();
    void check_row_values(const Pixel* line, int32_t n) const;
    // The input's samples through the colour transform, in a copy; its reader.
    std::unique_ptr<TSpanReader> transform_input();

    int32_t all_header = 0;
    int32_t shift = 0;
    std::vector<uint8_t> FRowBytes;
    // Where the sample buffer starts, and where each component's plane starts in it (subsampled).
    int64_t FInputStart = 0;
    int64_t FPlaneOffset[MAX_COMPONENTS + 1] = {};
    // The coded stripes of a run on several threads, kept for the next run.
    std::vector<TMemoryStream> FStripes;
    std::vector<TMemoryStream>* FLentStripes = nullptr;
    int32_t FColorTransform = 0;
    std::vector<uint8_t> FTransformed;
};

}  // namespace jls_internal
