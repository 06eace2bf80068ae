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

void BenchFile(const std::string& input, const TCommandLine& line)
{
    TReadOptions options;
    options.MaxPixels = line.MaxPixels;
    options.DropAlpha = line.DropAlpha;
    const TRawImage image = ReadImageFile(input, options);
    // In the codec's order, so that only the codec is timed, not a rearranging copy.
    const TSampleBuffer buffer = InCodecOrder(PrepareForEncoder(image, line.Encode));
    double encodeSeconds = std::numeric_limits<double>::infinity();
    double decodeSeconds = encodeSeconds;
    std::vector<uint8_t> stream;
    TDecodedStream decoded;
    // In memory, as a caller coding many images would: the output buffers are reused.
    TMemoryStream encoded;
    TMemoryStream samples;
    for (int32_t r = 0; r < line.Repeat; ++r) {
        TCodecRun run;
        run.EnableLog = line.Verbose && r == 0;
        run.Output = &encoded;
        stream = EncodeSamples(buffer, line.Encode, run);
        if (run.EnableLog)
            PrintLog(run.Log, "");
        encodeSeconds = std::min(encodeSeconds, run.Seconds);
    }
    for (int32_t r = 0; r < line.Repeat; ++r) {
        TCodecRun run;
        run.EnableLog = line.Verbose && r == 0;
        run.Output = &samples;
        decoded = DecodeStream(stream, run);
        if (run.EnableLog)
            PrintLog(run.Log, "");
        decodeSeconds = std::min(decodeSeconds, run.Seconds);
    }
    if (!SameWithinNEAR(buffer, decoded, line.Encode.NEAR))
        throw EDataError(line.Encode.NEAR == 0 ? "decoding did not reproduce the image"
                                               : "decoding differs from the image by more than NEAR");
    const double rawBytes = static_cast<double>(buffer.Samples.size());
    const auto speed = [rawBytes](double seconds) { return rawBytes / 1e6 / std::max(seconds, 1e-9); };
    std::printf("%s raw=%zu jls=%zu bps=%.2f enc=%.1fMB/s dec=%.1fMB/s\n", input.c_str(), buffer.Samples.size(),
                stream.size(), 8.0 * static_cast<double>(stream.size()) / static_cast<double>(image.SampleCount()),
                speed(encodeSeconds), speed(decodeSeconds));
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
