#pragma once
// The tool's one path into the codec, through the library's public API: an image and the
// encode options in, a JPEG-LS stream out, and back. Each call makes its own encoder or
// decoder unless one is lent, so calls may run in parallel.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <jls/jls.hpp>

#include "Options.h"
#include "SampleLayout.h"

class TMemoryStream;

// Memory for decoded samples kept over runs: it grows when a run needs more, and is never
// zero-filled, since a decode that succeeds writes every byte it returns.
struct TSampleMemory {
    std::unique_ptr<uint8_t[]> Bytes;
    size_t Capacity = 0;
};

// Per call: whether to describe the run in Log (parameters and marker-segment bytes, for
// --verbose); the threads that code the image (0: the library's default); the time spent in
// the library's coding call, in seconds; the marker-segment bytes of the stream. A caller that
// codes again and again may lend the stream the stream is written to (it is emptied first) or
// the memory the samples are decoded into, so that it is allocated once, and the encoder or
// decoder object, so that its threads start once.
struct TCodecRun {
    bool EnableLog = false;
    int32_t Threads = 0;
    std::vector<std::string> Log;
    double Seconds = 0;
    size_t MarkerBytes = 0;
    TMemoryStream* Output = nullptr;
    TSampleMemory* Samples = nullptr;
    jls::encoder* Encoder = nullptr;
    jls::decoder* Decoder = nullptr;
};

// Samples of a full-size image to encode, 8 bits or 16 bits in host byte order.
struct TSampleBuffer {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Components = 0;
    int32_t MAXVAL = 0;
    int32_t InterleavedMode = 0;
    // One whole plane per component in turn; otherwise pixel-interleaved.
    bool Planar = false;
    std::vector<uint8_t> Samples;

    int BytesPerSample() const { return MAXVAL > 255 ? 2 : 1; }
    uint16_t Sample(int32_t component, size_t pixel) const;
};

// The image's samples laid out for the encoder as options ask (MAXVAL, interleave mode),
// pixel-interleaved as read. Raises EDataError when a sample lies above the MAXVAL asked for.
// Images are taken by value so that a caller done with them can move them in.
TSampleBuffer PrepareForEncoder(TRawImage image, const TEncodeOptions& options);

// The same samples in the order the codec reads them for the buffer's interleave mode (planes
// when coded plane by plane), so that encoding them copies nothing.
TSampleBuffer InCodecOrder(TSampleBuffer buffer);

// Raises EDataError with the library's reason when it refuses the image or the options. With a
// stream lent, the stream holds the result and the vector returned is empty.
std::vector<uint8_t> EncodeSamples(const TSampleBuffer& buffer, const TEncodeOptions& options, TCodecRun& run);
// Kept for callers that lend the samples; they are not changed.
inline std::vector<uint8_t> EncodeSamplesKeeping(TSampleBuffer& buffer, const TEncodeOptions& options,
                                                 TCodecRun& run)
{
    return EncodeSamples(buffer, options, run);
}

// A decoded stream: its headers and each component's plane at its own size, one after the
// other (planar), or the pixels interleaved when the components share one size and the
// stream interleaves them.
struct TDecodedStream {
    jls_info Info{};
    bool Planar = false;
    const uint8_t* Samples = nullptr;
    size_t SampleBytes = 0;
    std::unique_ptr<uint8_t[]> Owned;

    int BytesPerSample() const { return Info.maxval > 255 ? 2 : 1; }
    bool Subsampled() const { return Info.subsampled != 0 && Info.components > 1; }
};

// The stream's headers, read without decoding; EDataError with the library's reason when it
// refuses them.
jls_info ReadStreamHeader(const uint8_t* data, size_t size);

// Raises EDataError with the library's reason when it refuses the stream. The samples are
// written as the stream's data arrives, so a stream that claims more than it holds costs no
// more memory than it fills.
TDecodedStream DecodeStream(const uint8_t* data, size_t size, TCodecRun& run);
inline TDecodedStream DecodeStream(const std::vector<uint8_t>& stream, TCodecRun& run)
{
    return DecodeStream(stream.data(), stream.size(), run);
}

// The full-size image of a decoded stream, pixel-interleaved; subsampled components repeated.
TRawImage FullSizeImage(const TDecodedStream& decoded);

// Every decoded sample within NEAR of the one coded, whatever the layouts.
bool SameWithinNEAR(const TSampleBuffer& coded, const TDecodedStream& decoded, int32_t NEAR);

// The parameters a stream's headers give, one line each, for --verbose.
std::vector<std::string> DescribeStream(const jls_info& info, size_t markerBytes);
