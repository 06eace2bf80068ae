#include "CodecRun.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "ToolErrors.h"
#include "platform/Errors.h"
#include "klJLSDecoder.h"
#include "klJLSEncoder.h"

namespace {

// JPEG-LS compresses a plain image far beyond this only in long runs; larger declarations
// are not taken as a hint for the output's size.
constexpr int64_t MAX_OUTPUT_HINT_PER_BYTE = 1024;

// Keeps the codec's log, also when Execute ends in an error.
class TLogCopy {
public:
    TLogCopy(const TklJLSBaseCodec& codec, TCodecRun& run) : FCodec(codec), FRun(run) {}
    ~TLogCopy() { FRun.Log = FCodec.Log().Lines(); }
    TLogCopy(const TLogCopy&) = delete;
    TLogCopy& operator=(const TLogCopy&) = delete;

private:
    const TklJLSBaseCodec& FCodec;
    TCodecRun& FRun;
};

template <typename Codec>
bool TimedExecute(Codec& codec, TCodecRun& run)
{
    const auto start = std::chrono::steady_clock::now();
    const bool ok = codec.Execute();
    run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok;
}

// The run's own output stream, emptied, or `local`.
TMemoryStream& OutputOf(TCodecRun& run, TMemoryStream& local)
{
    if (!run.Output)
        return local;
    run.Output->SetSize(0);
    run.Output->SetPosition(0);
    return *run.Output;
}

// The sample bytes a stream's frame header declares (width x height x components x bytes
// per sample), or 0 when no frame header is found among its leading marker segments.
int64_t DeclaredSampleBytes(const std::vector<uint8_t>& stream)
{
    constexpr uint8_t SOF55 = 0xF7;
    size_t i = 2;  // past SOI
    while (i + 4 <= stream.size() && stream[i] == 0xFF) {
        const uint8_t marker = stream[i + 1];
        const size_t length = static_cast<size_t>(stream[i + 2]) << 8 | stream[i + 3];
        if (marker == SOF55) {
            if (i + 10 > stream.size())
                return 0;
            const int64_t bits = stream[i + 4];
            const int64_t rows = stream[i + 5] << 8 | stream[i + 6];
            const int64_t columns = stream[i + 7] << 8 | stream[i + 8];
            const int64_t components = stream[i + 9];
            return rows * columns * components * (bits > 8 ? 2 : 1);
        }
        i += 2 + length;
    }
    return 0;
}

// Pixel-interleaved samples read in plane order, as plane-by-plane coding reads them.
class TPlaneView : public TStream {
public:
    TPlaneView(const uint8_t* samples, size_t pixels, int32_t components, int bytesPerSample)
        : FSamples(samples), FPixels(pixels), FComponents(components), FBytes(bytesPerSample)
    {
    }
    int64_t Read(void* buffer, int64_t count) override
    {
        const int64_t n = std::max<int64_t>(0, std::min(count, Size() - FPosition));
        auto* out = static_cast<uint8_t*>(buffer);
        for (int64_t i = 0; i < n; ++i) {
            const size_t at = static_cast<size_t>(FPosition + i);
            const size_t byte = at % FBytes;
            const size_t sample = at / FBytes;
            const size_t component = sample / FPixels;
            const size_t pixel = sample % FPixels;
            out[i] = FSamples[(pixel * FComponents + component) * FBytes + byte];
        }
        FPosition += n;
        return n;
    }
    void Write(const void*, int64_t) override { throw ECodecError("samples are read only"); }
    int64_t Position() const override { return FPosition; }
    void SetPosition(int64_t position) override { FPosition = std::max<int64_t>(0, position); }
    int64_t Size() const override { return static_cast<int64_t>(FPixels * FComponents * FBytes); }

private:
    const uint8_t* FSamples;
    size_t FPixels;
    size_t FComponents;
    size_t FBytes;
    int64_t FPosition = 0;
};

}  // namespace

uint16_t TSampleBuffer::CodedSample(size_t i) const
{
    size_t index = i;
    if (PixelInterleaved) {
        const size_t pixels = static_cast<size_t>(Width) * Height;
        index = (i % pixels) * Components + i / pixels;
    }
    if (BytesPerSample() == 1)
        return Samples[index];
    uint16_t value;
    std::memcpy(&value, &Samples[2 * index], 2);
    return value;
}

bool SameWithinNEAR(const TSampleBuffer& coded, const TSampleBuffer& decoded, int32_t NEAR)
{
    if (coded.Samples.size() != decoded.Samples.size() || coded.MAXVAL != decoded.MAXVAL)
        return false;
    if (NEAR == 0 && coded.PixelInterleaved == decoded.PixelInterleaved)
        return coded.Samples == decoded.Samples;
    const size_t count = coded.Samples.size() / coded.BytesPerSample();
    for (size_t i = 0; i < count; ++i)
        if (std::abs(coded.CodedSample(i) - decoded.CodedSample(i)) > NEAR)
            return false;
    return true;
}

TSampleBuffer PrepareForEncoder(TRawImage image, const TEncodeOptions& options)
{
    TSampleBuffer buffer;
    buffer.Width = image.Width;
    buffer.Height = image.Height;
    buffer.Components = image.Components;
    buffer.MAXVAL = options.MAXVAL != 0 ? options.MAXVAL : image.MAXVAL;
    // A single component is always coded plane by plane; asking for it keeps the codec from
    // logging that it changed the mode we gave it by default.
    TklJLSEncoder defaults;
    buffer.InterleavedMode =
        options.InterleavedMode.value_or(image.Components == 1 ? 0 : defaults.InterleavedMode());
    if (buffer.MAXVAL != image.MAXVAL)
        image = WithMAXVAL(image, buffer.MAXVAL);
    buffer.PixelInterleaved = buffer.InterleavedMode == 0 && image.Components > 1;
    buffer.Samples = std::move(image.Samples);
    return buffer;
}

std::vector<uint8_t> EncodeSamples(TSampleBuffer buffer, const TEncodeOptions& options, TCodecRun& run)
{
    return EncodeSamplesKeeping(buffer, options, run);
}

std::vector<uint8_t> EncodeSamplesKeeping(TSampleBuffer& buffer, const TEncodeOptions& options, TCodecRun& run)
{
    TMemoryStream interleaved(std::move(buffer.Samples));
    struct TGiveBack {
        TMemoryStream& Raw;
        TSampleBuffer& Buffer;
        ~TGiveBack() { Buffer.Samples = Raw.TakeBytes(); }
    } giveBack{interleaved, buffer};
    TPlaneView planes(interleaved.Memory(), static_cast<size_t>(buffer.Width) * buffer.Height, buffer.Components,
                      buffer.BytesPerSample());
    TStream& raw = buffer.PixelInterleaved ? static_cast<TStream&>(planes) : interleaved;
    TMemoryStream local;
    TMemoryStream& output = OutputOf(run, local);
    TklJLSEncoder encoder;
    TLogCopy logCopy(encoder, run);
    encoder.SetEnableLog(run.EnableLog);
    encoder.SetInputStream(&raw);
    encoder.SetOutputStream(&output);
    encoder.SetWidth(buffer.Width);
    encoder.SetHeight(buffer.Height);
    encoder.SetComponents(buffer.Components);
    encoder.SetInterleavedMode(buffer.InterleavedMode);
    encoder.SetNEAR(options.NEAR);
    encoder.SetMAXVAL(buffer.MAXVAL);
    encoder.SetT1(options.T1);
    encoder.SetT2(options.T2);
    encoder.SetT3(options.T3);
    if (options.RESET)
        encoder.SetRESET(*options.RESET);
    // Setting the property at all asks for restart markers, so 0 must not reach it.
    if (options.RestartInterval > 0)
        encoder.SetRestartInterval(options.RestartInterval);
    if (!TimedExecute(encoder, run))
        throw EDataError(encoder.Log().Last().empty() ? "the encoder refused the image" : encoder.Log().Last());
    // Not a conditional expression: its type would be const and force a copy.
    if (run.Output)
        return output.Bytes();
    return output.TakeBytes();
}

TDecodedStream DecodeStream(std::vector<uint8_t> stream, TCodecRun& run)
{
    const int64_t declared = DeclaredSampleBytes(stream);
    TMemoryStream input(std::move(stream));
    TMemoryStream local;
    TMemoryStream& output = OutputOf(run, local);
    // Room for the samples the header declares, so that the output does not grow by copies;
    // only as a hint, and bounded, since the header may claim far more than the data holds.
    if (output.Capacity() < declared && declared <= MAX_OUTPUT_HINT_PER_BYTE * input.Size()) {
        try {
            output.SetCapacity(declared);
        } catch (const std::bad_alloc&) {
            // Then it grows as it is written.
        }
    }
    TklJLSDecoder decoder;
    TDecodedStream decoded;
    {
        TLogCopy logCopy(decoder, run);
        decoder.SetEnableLog(run.EnableLog);
        decoder.SetInputStream(&input);
        decoder.SetOutputStream(&output);
        if (!TimedExecute(decoder, run))
            throw EDataError(decoder.Log().Last().empty() ? "the decoder refused the stream" : decoder.Log().Last());
    }
    TSampleBuffer& buffer = decoded.Buffer;
    buffer.Width = decoder.Width();
    buffer.Height = decoder.Height();
    buffer.Components = decoder.Components();
    // The MAXVAL property reads 0 after a decode; the field holds the stream's.
    buffer.MAXVAL = decoder.maxval;
    buffer.InterleavedMode = decoder.InterleavedMode();
    if (run.Output)
        buffer.Samples = output.Bytes();
    else
        buffer.Samples = output.TakeBytes();
    const size_t expected = static_cast<size_t>(buffer.Width) * buffer.Height * buffer.Components *
                            (buffer.MAXVAL > 255 ? 2 : 1);
    if (buffer.Samples.size() != expected)
        throw EDataError("the decoder wrote " + std::to_string(buffer.Samples.size()) + " bytes of samples, " +
                         std::to_string(expected) + " expected (mapping tables are not supported)");
    decoded.BitsPerSample = decoder.bpp;
    decoded.NEAR = decoder.NEAR();
    decoded.T1 = decoder.T1();
    decoded.T2 = decoder.T2();
    decoded.T3 = decoder.T3();
    decoded.RESET = decoder.RESET();
    decoded.RestartInterval = decoder.RestartInterval();
    decoded.Scans = buffer.InterleavedMode == 0 ? buffer.Components : 1;
    return decoded;
}
