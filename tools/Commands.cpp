#include "Commands.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <thread>

#include "CodecRun.h"
#include "Console.h"
#include "FileIO.h"
#include "ImageFile.h"
#include "ToolErrors.h"
#include "platform/Streams.h"

namespace {

// Prints the codec's log when the run ends, also when an error passes through, so that
// --verbose shows what the codec said before it gave up.
class TLogPrinter {
public:
    TLogPrinter(const TCodecRun& run, const TCommandLine& line, const std::string& fileName)
        : FRun(run), FVerbose(line.Verbose), FPrefix(line.OutputDirectory.empty() ? "" : fileName + ": ")
    {
    }
    ~TLogPrinter()
    {
        if (FVerbose)
            PrintLog(FRun.Log, FPrefix);
    }
    TLogPrinter(const TLogPrinter&) = delete;
    TLogPrinter& operator=(const TLogPrinter&) = delete;

private:
    const TCodecRun& FRun;
    bool FVerbose;
    std::string FPrefix;
};

void EncodeFile(const std::string& input, const std::string& output, const TCommandLine& line)
{
    TRawImage image = ReadImageFile(input);
    TSampleBuffer buffer = PrepareForEncoder(std::move(image), line.Encode);
    TCodecRun run;
    run.EnableLog = line.Verbose;
    std::vector<uint8_t> stream;
    {
        TLogPrinter printer(run, line, input);
        stream = EncodeSamples(std::move(buffer), line.Encode, run);
    }
    WriteFileAtomically(output, stream);
}

TRawImage DecodeFile(const std::string& input, const TCommandLine& line)
{
    TCodecRun run;
    run.EnableLog = line.Verbose;
    TLogPrinter printer(run, line, input);
    return ToImage(DecodeStream(ReadWholeFile(input), run).Buffer);
}

// Runs convert(i) for i = 0 .. count - 1 on the given number of threads; returns 0 when
// every call returned true, else 1.
int RunInParallel(size_t count, int32_t jobs, const std::function<bool(size_t)>& convert)
{
    size_t threads = jobs > 0 ? static_cast<size_t>(jobs) : std::max(1u, std::thread::hardware_concurrency());
    threads = std::min(threads, count);
    TProgress progress(count);
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto worker = [&] {
        for (size_t i = next++; i < count; i = next++) {
            if (!convert(i))
                failed = true;
            progress.FileDone();
        }
    };
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t)
        pool.emplace_back(worker);
    worker();
    for (auto& thread : pool)
        thread.join();
    return failed ? 1 : 0;
}

// The output for each input in the batch directory, without extension; empty for an input
// whose name another input already took (it fails rather than overwrite that output).
std::vector<std::string> BatchTargets(const TCommandLine& line)
{
    std::vector<std::string> targets;
    std::map<std::string, std::string> owners;
    for (const auto& input : line.Files) {
        const std::filesystem::path stem = std::filesystem::path(input).stem();
        const std::string target = (std::filesystem::path(line.OutputDirectory) / stem).string();
        const auto [owner, fresh] = owners.emplace(target, input);
        targets.push_back(fresh ? target : "");
    }
    return targets;
}

int RunBatch(const TCommandLine& line, const std::function<void(const std::string&, const std::string&)>& convert)
{
    std::error_code error;
    std::filesystem::create_directories(line.OutputDirectory, error);
    if (error) {
        PrintError(line.OutputDirectory + ": cannot create directory: " + error.message());
        return 1;
    }
    const std::vector<std::string> targets = BatchTargets(line);
    return RunInParallel(line.Files.size(), line.Jobs, [&](size_t i) {
        const std::string& input = line.Files[i];
        return RunReportingErrors(input, [&] {
            if (targets[i].empty())
                throw EDataError("another input has the same base name; its output would be overwritten");
            convert(input, targets[i]);
        });
    });
}

// Every decoded sample within NEAR of the one encoded.
bool WithinNEAR(const TSampleBuffer& original, const TSampleBuffer& decoded, int32_t NEAR)
{
    if (original.Samples.size() != decoded.Samples.size())
        return false;
    if (NEAR == 0)
        return original.Samples == decoded.Samples;
    const int bytes = original.MAXVAL > 255 ? 2 : 1;
    const auto sample = [bytes](const std::vector<uint8_t>& samples, size_t i) {
        return bytes == 1 ? samples[i] : samples[2 * i] | samples[2 * i + 1] << 8;
    };
    for (size_t i = 0; i < original.Samples.size() / bytes; ++i)
        if (std::abs(sample(original.Samples, i) - sample(decoded.Samples, i)) > NEAR)
            return false;
    return true;
}

void BenchFile(const std::string& input, const TCommandLine& line)
{
    const TRawImage image = ReadImageFile(input);
    const TSampleBuffer buffer = PrepareForEncoder(image, line.Encode);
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
        TLogPrinter printer(run, line, input);
        stream = EncodeSamples(buffer, line.Encode, run);
        encodeSeconds = std::min(encodeSeconds, run.Seconds);
    }
    for (int32_t r = 0; r < line.Repeat; ++r) {
        TCodecRun run;
        run.EnableLog = line.Verbose && r == 0;
        run.Output = &samples;
        TLogPrinter printer(run, line, input);
        decoded = DecodeStream(stream, run);
        decodeSeconds = std::min(decodeSeconds, run.Seconds);
    }
    if (!WithinNEAR(buffer, decoded.Buffer, line.Encode.NEAR))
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

int RunEncode(const TCommandLine& line)
{
    if (line.OutputDirectory.empty())
        return RunReportingErrors(line.Files[0], [&] { EncodeFile(line.Files[0], line.Files[1], line); }) ? 0 : 1;
    return RunBatch(line, [&](const std::string& input, const std::string& target) {
        EncodeFile(input, target + ".jls", line);
    });
}

int RunDecode(const TCommandLine& line)
{
    if (line.OutputDirectory.empty()) {
        const std::string& output = line.Files[1];
        return RunReportingErrors(line.Files[0], [&] {
            const TRawImage image = DecodeFile(line.Files[0], line);
            WriteFileAtomically(output, *ImageFormatFromName(output) == TImageFormat::Png ? WritePng(image) : WritePnm(image));
        }) ? 0 : 1;
    }
    return RunBatch(line, [&](const std::string& input, const std::string& target) {
        const TRawImage image = DecodeFile(input, line);
        const TImageFormat format = line.OutputFormat == "png" ? TImageFormat::Png : TImageFormat::Pnm;
        const std::string extension = line.OutputFormat == "png"   ? ".png"
                                      : line.OutputFormat == "pnm" ? ".pnm"
                                      : image.Components == 1      ? ".pgm"
                                                                   : ".ppm";
        WriteFileAtomically(target + extension, format == TImageFormat::Png ? WritePng(image) : WritePnm(image));
    });
}

int RunInfo(const TCommandLine& line)
{
    const std::string& input = line.Files[0];
    return RunReportingErrors(input, [&] {
        const std::vector<uint8_t> stream = ReadWholeFile(input);
        TCodecRun run;
        // The byte count of the marker segments comes with the codec's log.
        run.EnableLog = true;
        TLogPrinter printer(run, line, input);
        const TDecodedStream decoded = DecodeStream(stream, run);
        const TSampleBuffer& buffer = decoded.Buffer;
        std::printf("width: %d\n", buffer.Width);
        std::printf("height: %d\n", buffer.Height);
        std::printf("components: %d\n", buffer.Components);
        std::printf("bits per sample: %d\n", decoded.BitsPerSample);
        std::printf("MAXVAL: %d\n", buffer.MAXVAL);
        std::printf("NEAR: %d\n", decoded.NEAR);
        std::printf("interleave mode: %d\n", buffer.InterleavedMode);
        std::printf("T1: %d\n", decoded.T1);
        std::printf("T2: %d\n", decoded.T2);
        std::printf("T3: %d\n", decoded.T3);
        std::printf("RESET: %d\n", decoded.RESET);
        std::printf("restart interval: %d\n", decoded.RestartInterval);
        std::printf("scans: %d\n", decoded.Scans);
        if (decoded.MarkerSegmentBytes >= 0) {
            std::printf("marker segment bytes: %" PRId64 "\n", decoded.MarkerSegmentBytes);
            std::printf("coded data bytes: %" PRId64 "\n",
                        static_cast<int64_t>(stream.size()) - decoded.MarkerSegmentBytes);
        }
        std::fflush(stdout);
    }) ? 0 : 1;
}

int RunBench(const TCommandLine& line)
{
    int result = 0;
    for (const auto& input : line.Files)
        if (!RunReportingErrors(input, [&] { BenchFile(input, line); }))
            result = 1;
    return result;
}
