#include "CodecRun.h"

#include <chrono>
#include <new>

#include "ToolErrors.h"
#include "klJLSDecoder.h"
#include "klJLSEncoder.h"

namespace {

constexpr const char* MARKER_BYTES_LINE = "Marker segment bytes: ";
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

int64_t MarkerSegmentBytes(const std::vector<std::string>& log)
{
    for (auto line = log.rbegin(); line != log.rend(); ++line)
        if (line->starts_with(MARKER_BYTES_LINE))
            return std::stoll(line->substr(std::string(MARKER_BYTES_LINE).size()));
    return -1;
}

}  // namespace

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
    if (buffer.InterleavedMode == 0 && image.Components > 1)
        buffer.Samples = InterleavedToPlanes(image);
    else
        buffer.Samples = std::move(image.Samples);
    return buffer;
}

std::vector<uint8_t> EncodeSamples(TSampleBuffer buffer, const TEncodeOptions& options, TCodecRun& run)
{
    return EncodeSamplesKeeping(buffer, options, run);
}

std::vector<uint8_t> EncodeSamplesKeeping(TSampleBuffer& buffer, const TEncodeOptions& options, TCodecRun& run)
{
    TMemoryStream raw(std::move(buffer.Samples));
    struct TGiveBack {
        TMemoryStream& Raw;
        TSampleBuffer& Buffer;
        ~TGiveBack() { Buffer.Samples = Raw.TakeBytes(); }
    } giveBack{raw, buffer};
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
    return run.Output ? output.Bytes() : output.TakeBytes();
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
    buffer.Samples = run.Output ? output.Bytes() : output.TakeBytes();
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
    decoded.MarkerSegmentBytes = MarkerSegmentBytes(run.Log);
    return decoded;
}

TRawImage ToImage(TSampleBuffer buffer)
{
    TRawImage image;
    image.Width = buffer.Width;
    image.Height = buffer.Height;
    image.Components = buffer.Components;
    image.MAXVAL = buffer.MAXVAL;
    if (buffer.InterleavedMode == 0 && buffer.Components > 1)
        image.Samples = PlanesToInterleaved(buffer.Samples, buffer.Width, buffer.Height, buffer.Components,
                                            image.BytesPerSample());
    else
        image.Samples = std::move(buffer.Samples);
    return image;
}
