#pragma once
// One file converted: checked, read, coded, written all or nothing. Shared by the single-file
// commands and every job of a batch.
#include <cstdint>
#include <string>

#include "CodecRun.h"
#include "ImageFile.h"
#include "Options.h"

struct TConversion {
    bool Skipped = false;
    // -n: what would be converted.
    bool DryRun = false;
    uint64_t InputBytes = 0;
    uint64_t OutputBytes = 0;
    double Seconds = 0;
    std::string Input;
    std::string Output;
    // Encode with --manifest: the SHA-256 of the samples coded (pixel-interleaved, one byte
    // each up to MAXVAL 255, else two, least significant first) and of the output.
    std::string SamplesSha256;
    std::string OutputSha256;
    int32_t NEAR = 0;
};

// output: the file to write ("-": standard output). For a batch decode whose format is "pgm",
// output has no extension yet: .pgm or .ppm is added as the image needs. In a batch the
// output records its input (SourceRecord.h). Raises the tool's errors, the library's and the
// codec's.
TConversion EncodeFile(const std::string& input, const std::string& output, const TCommandLine& line);
TConversion DecodeFile(const std::string& input, std::string output, const TCommandLine& line);

// See TConversion::SamplesSha256.
std::string SamplesSha256(const TImageView& image);

// The decoded image as a view; subsampled components repeated to full size into fullSize
// (decoded is then emptied).
TImageView ViewOfDecoded(TDecodedStream& decoded, TRawImage& fullSize);
