// bench: coding speed of images in memory, checked by decoding.
#include <algorithm>
#include <cstdio>
#include <limits>

#include "CodecRun.h"
#include "Commands.h"
#include "Console.h"
#include "ImageFile.h"
#include "ToolErrors.h"
#include "platform/Streams.h"

namespace {

// The objects, output buffers and best times of one thread count, kept over the repeats as a
// caller coding many images would keep them: memory is allocated and threads start once.
struct TBenchRuns {
    int32_t Threads = 1;
    TEncoderObject Encoder{jls_encoder_create()};
    TDecoderObject Decoder{jls_decoder_create()};
    TMemoryStream Encoded;
    TMemoryStream Samples;
    double EncodeSeconds = std::numeric_limits<double>::infinity();
    double DecodeSeconds = std::numeric_limits<double>::infinity();

    explicit TBenchRuns(int32_t threads) : Threads(threads)
    {
        if (!Encoder || !Decoder)
            throw EDataError("out of memory");
    }

    std::vector<uint8_t> Encode(const TSampleBuffer& buffer, const TCommandLine& line, bool log)
    {
        std::vector<uint8_t> stream;
        for (int32_t r = 0; r < line.Repeat; ++r) {
            TCodecRun run;
            run.EnableLog = log && r == 0;
            run.Threads = Threads;
            run.Output = &Encoded;
            run.Encoder = Encoder.get();
            stream = EncodeSamples(buffer, line.Encode, run);
            if (run.EnableLog)
                PrintLog(run.Log, "");
            EncodeSeconds = std::min(EncodeSeconds, run.Seconds);
        }
        return stream;
    }

    // Raises EDataError when the samples decoded are not the image's.
    void Decode(const std::vector<uint8_t>& stream, const TSampleBuffer& buffer, const TCommandLine& line, bool log)
    {
        TDecodedStream decoded;
        for (int32_t r = 0; r < line.Repeat; ++r) {
            TCodecRun run;
            run.EnableLog = log && r == 0;
            run.Threads = Threads;
            run.Output = &Samples;
            run.Decoder = Decoder.get();
            decoded = DecodeStream(stream, run);
            if (run.EnableLog)
                PrintLog(run.Log, "");
            DecodeSeconds = std::min(DecodeSeconds, run.Seconds);
        }
        if (!SameWithinNEAR(buffer, decoded, line.Encode.NEAR))
            throw EDataError(line.Encode.NEAR == 0 ? "decoding did not reproduce the image"
                                                   : "decoding differs from the image by more than NEAR");
    }
};

void BenchFile(const std::string& input, const TCommandLine& line)
{
    TReadOptions options;
    options.MaxPixels = line.MaxPixels;
    options.DropAlpha = line.DropAlpha;
    const TRawImage image = ReadImageFile(input, options);
    // In the codec's order, so that only the codec is timed, not a rearranging copy.
    const TSampleBuffer buffer = InCodecOrder(PrepareForEncoder(image, line.Encode));
    // Without --threads, the library's defaults; with it, that count against one thread.
    TBenchRuns runs(line.Threads);
    const std::vector<uint8_t> stream = runs.Encode(buffer, line, line.Verbose);
    runs.Decode(stream, buffer, line, line.Verbose);

    const double rawBytes = static_cast<double>(buffer.Samples.size());
    const auto speed = [rawBytes](double seconds) { return rawBytes / 1e6 / std::max(seconds, 1e-9); };
    std::printf("%s raw=%zu jls=%zu bps=%.2f enc=%.1fMB/s dec=%.1fMB/s", input.c_str(), buffer.Samples.size(),
                stream.size(), 8.0 * static_cast<double>(stream.size()) / static_cast<double>(image.SampleCount()),
                speed(runs.EncodeSeconds), speed(runs.DecodeSeconds));
    if (line.Threads > 0) {
        // One thread encodes its own stream, and decodes the stripes of the many.
        double oneEncode = runs.EncodeSeconds;
        double oneDecode = runs.DecodeSeconds;
        size_t oneSize = stream.size();
        if (line.Threads > 1) {
            TBenchRuns one(1);
            oneSize = one.Encode(buffer, line, false).size();
            one.Decode(stream, buffer, line, false);
            oneEncode = one.EncodeSeconds;
            oneDecode = one.DecodeSeconds;
        }
        const double sizeCost = 100.0 * (static_cast<double>(stream.size()) / static_cast<double>(oneSize) - 1);
        std::printf(" threads=%d enc x%.2f dec x%.2f jls %+.2f%%", line.Threads,
                    oneEncode / std::max(runs.EncodeSeconds, 1e-9), oneDecode / std::max(runs.DecodeSeconds, 1e-9),
                    sizeCost);
    }
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

int RunBench(const TCommandLine& line)
{
    int result = 0;
    for (const auto& input : line.Files)
        if (!RunReportingErrors(input, [&] { BenchFile(input, line); }))
            result = 1;
    return std::max(result, FlushStandardOutput());
}
