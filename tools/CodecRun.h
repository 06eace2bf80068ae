#pragma once
// The tool's one path into the codec: an image and the encode options in, a JPEG-LS stream
// out, and back. Each call makes its own encoder or decoder, so calls may run in parallel.
#include <cstdint>
#include <string>
#include <vector>

#include "SampleLayout.h"
#include "Options.h"

class TMemoryStream;

// Per call: whether the codec logs its informational lines, and what it said; the time
// spent in the codec's Execute, in seconds. A caller that codes again and again may lend
// the stream the codec writes to, so that its memory is allocated once; it is emptied first.
struct TCodecRun {
    bool EnableLog = false;
    std::vector<std::string> Log;
    double Seconds = 0;
    TMemoryStream* Output = nullptr;
};

// The samples in the order the codec reads and writes them for the given interleave mode.
struct TSampleBuffer {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Components = 0;
    int32_t MAXVAL = 0;
    int32_t InterleavedMode = 0;
    // Samples pixel-interleaved although coded plane by plane: the encoder reads them through
    // a view in plane order instead of a rearranged copy.
    bool PixelInterleaved = false;
    std::vector<uint8_t> Samples;

    int BytesPerSample() const { return MAXVAL > 255 ? 2 : 1; }
    // Sample i in the order the codec reads it.
    uint16_t CodedSample(size_t i) const;
};

// Every decoded sample within NEAR of the one coded, whatever the layouts.
bool SameWithinNEAR(const TSampleBuffer& coded, const TSampleBuffer& decoded, int32_t NEAR);

// The image's samples laid out for the encoder as options ask (MAXVAL, interleave mode).
// Raises EDataError when a sample lies above the MAXVAL asked for. Images and buffers are
// taken by value so that a caller done with them can move them in instead of copying.
TSampleBuffer PrepareForEncoder(TRawImage image, const TEncodeOptions& options);

// Codec errors (ECodecError) pass through.
std::vector<uint8_t> EncodeSamples(TSampleBuffer buffer, const TEncodeOptions& options, TCodecRun& run);
// The same, with the samples lent to the codec and given back, also when it fails.
std::vector<uint8_t> EncodeSamplesKeeping(TSampleBuffer& buffer, const TEncodeOptions& options, TCodecRun& run);

struct TDecodedStream {
    TSampleBuffer Buffer;
    int32_t BitsPerSample = 0;
    int32_t NEAR = 0;
    int32_t T1 = 0;
    int32_t T2 = 0;
    int32_t T3 = 0;
    int32_t RESET = 0;
    int32_t RestartInterval = 0;
    int32_t Scans = 0;
};

// Raises EDataError with the decoder's reason when it refuses the stream; codec errors
// pass through.
TDecodedStream DecodeStream(std::vector<uint8_t> stream, TCodecRun& run);
