// bench: coding speed of images in memory, checked by decoding.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CodecRun.h"
#include "Commands.h"
#include "Console.h"
#include "ImageFile.h"
#include "ToolErrors.h"
#include "platform/Streams.h"

namespace {

// Processor seconds of each thread of a run (the library's figures), best of the repeats: the
// figures of the run whose busiest thread took least, and the least total of any run.
struct TThreadTimes {
    std::vector<double> Seconds;
    double Largest = std::numeric_limits<double>::infinity();
    double Total = std::numeric_limits<double>::infinity();

    void Keep(std::vector<double> figures)
    {
        if (figures.empty())
            return;
        const double largest = *std::max_element(figures.begin(), figures.end());
        Total = std::min(Total, std::accumulate(figures.begin(), figures.end(), 0.0));
        if (largest < Largest) {
            Largest = largest;
            Seconds = std::move(figures);
        }
    }
};

// The objects, output buffers and best times of one thread count, kept over the repeats as a
// caller coding many images would keep them: memory is allocated and threads start once.
struct TBenchRuns {
    int32_t Threads = 1;
    jls::encoder Encoder;
    jls::decoder Decoder;
    TMemoryStream Encoded;
    TSampleMemory Samples;
    double EncodeSeconds = std::numeric_limits<double>::infinity();
    double DecodeSeconds = std::numeric_limits<double>::infinity();
    TThreadTimes EncodeThreads, DecodeThreads;

    explicit TBenchRuns(int32_t threads) : Threads(threads) {}

    // The stream is left in Encoded.
    void Encode(const TSampleBuffer& buffer, const TEncodeOptions& options, bool log)
    {
        TCodecRun run;
        run.EnableLog = log;
        run.Threads = Threads;
        run.Output = &Encoded;
        run.Encoder = &Encoder;
        EncodeSamples(buffer, options, run);
        if (run.EnableLog)
            PrintLog(run.Log, "");
        EncodeSeconds = std::min(EncodeSeconds, run.Seconds);
        EncodeThreads.Keep(Encoder.thread_seconds());
    }

    // Raises EDataError when the samples decoded are not the image's.
    void Decode(const TMemoryStream& stream, const TSampleBuffer& buffer, int32_t NEAR, bool log)
    {
        TCodecRun run;
        run.EnableLog = log;
        run.Threads = Threads;
        run.Samples = &Samples;
        run.Decoder = &Decoder;
        const TDecodedStream decoded = DecodeStream(stream.Memory(), static_cast<size_t>(stream.Size()), run);
        if (run.EnableLog)
            PrintLog(run.Log, "");
        DecodeSeconds = std::min(DecodeSeconds, run.Seconds);
        DecodeThreads.Keep(Decoder.thread_seconds());
        if (!SameWithinNEAR(buffer, decoded, NEAR))
            throw EDataError(NEAR == 0 ? "decoding did not reproduce the image"
                                       : "decoding differs from the image by more than NEAR");
    }
};

// How N threads shared the processor time of one: each thread's, the speed-up their busiest
// allows over one thread, and the time they add to one thread's.
void PrintThreadTimes(const char* direction, const TThreadTimes& one, const TThreadTimes& many)
{
    if (one.Seconds.empty() || many.Seconds.empty())
        return;
    std::string figures;
    for (const double seconds : many.Seconds)
        figures += (figures.empty() ? "" : ",") + std::to_string(static_cast<int>(seconds * 1e3 + 0.5));
    const double base = std::max(one.Total, 1e-9);
    std::printf("  %s cpu one=%.0fms threads=%sms bound=x%.2f extra=%+.1f%%\n", direction, one.Total * 1e3,
                figures.c_str(), base / std::max(many.Largest, 1e-9), 100.0 * (many.Total / base - 1));
}

void BenchFile(const std::string& input, const TCommandLine& line)
{
    TReadOptions options;
    options.MaxPixels = line.MaxPixels;
    options.DropAlpha = line.DropAlpha;
    TRawImage image = ReadImageFile(input, options);
    const size_t sampleCount = image.SampleCount();
    // In the codec's order, so that only the codec is timed, not a rearranging copy.
    const TSampleBuffer buffer = InCodecOrder(PrepareForEncoder(std::move(image), line.Encode));
    const int32_t NEAR = line.Encode.NEAR;
    // Without --threads, the library's defaults; with more than one, that count against one
    // thread, the runs of both alternating so that a busy machine slows them alike. One
    // thread encodes its own stream, and decodes the stripes of the many.
    TBenchRuns runs(line.Threads);
    std::optional<TBenchRuns> one;
    if (line.Threads > 1)
        one.emplace(1);
    for (int32_t r = 0; r < line.Repeat; ++r) {
        runs.Encode(buffer, line.Encode, line.Verbose && r == 0);
        if (one)
            one->Encode(buffer, line.Encode, false);
    }
    const TMemoryStream& stream = runs.Encoded;
    for (int32_t r = 0; r < line.Repeat; ++r) {
        runs.Decode(stream, buffer, NEAR, line.Verbose && r == 0);
        if (one)
            one->Decode(stream, buffer, NEAR, false);
    }

    const double rawBytes = static_cast<double>(buffer.Samples.size());
    const auto speed = [rawBytes](double seconds) { return rawBytes / 1e6 / std::max(seconds, 1e-9); };
    const auto streamBytes = static_cast<size_t>(stream.Size());
    std::printf("%s raw=%zu jls=%zu bps=%.2f enc=%.1fMB/s dec=%.1fMB/s", input.c_str(), buffer.Samples.size(),
                streamBytes, 8.0 * static_cast<double>(streamBytes) / static_cast<double>(sampleCount),
                speed(runs.EncodeSeconds), speed(runs.DecodeSeconds));
    if (line.Threads > 0) {
        const TBenchRuns& base = one ? *one : runs;
        const auto oneBytes = static_cast<size_t>((one ? one->Encoded : stream).Size());
        std::printf(" threads=%d enc x%.2f dec x%.2f jls %+.2f%%", line.Threads,
                    base.EncodeSeconds / std::max(runs.EncodeSeconds, 1e-9),
                    base.DecodeSeconds / std::max(runs.DecodeSeconds, 1e-9),
                    100.0 * (static_cast<double>(streamBytes) / static_cast<double>(oneBytes) - 1));
    }
    std::printf("\n");
    if (one) {
        PrintThreadTimes("enc", one->EncodeThreads, runs.EncodeThreads);
        PrintThreadTimes("dec", one->DecodeThreads, runs.DecodeThreads);
    }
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
