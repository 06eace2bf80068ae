#include "Convert.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "CodecRun.h"
#include "Console.h"
#include "FileIO.h"
#include "ImageFile.h"
#include "ToolErrors.h"
#include "platform/Errors.h"
#include "platform/SafeFile.h"

namespace {

// Prints the codec's log when the run ends, also when an error passes through, so that
// --verbose shows what the codec said before it gave up.
class TLogPrinter {
public:
    TLogPrinter(const TCodecRun& run, const TCommandLine& line, const std::string& fileName)
        : FRun(run), FVerbose(line.Verbose), FPrefix(line.Batch() ? fileName + ": " : "")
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

std::optional<struct stat> StatusOf(const std::string& input)
{
    struct stat status{};
    if (input == "-" || stat(input.c_str(), &status) != 0)
        return std::nullopt;
    return status;
}

// Writes through write(stream) to the output, all or nothing; returns the bytes written.
template <typename Writer>
uint64_t WriteOutput(const std::string& input, const std::string& output, const TCommandLine& line, Writer write)
{
    if (output == "-") {
        TStandardOutputStream stream;
        write(stream);
        return static_cast<uint64_t>(stream.Size());
    }
    const std::optional<struct stat> source = line.KeepAttributes ? StatusOf(input) : std::nullopt;
    try {
        TSafeFileStream stream(output);
        write(stream);
        const int64_t size = stream.Size();
        stream.Commit();
        if (source)
            CopyAttributes(*source, output);
        return static_cast<uint64_t>(size);
    } catch (const EStreamError& e) {
        throw EDataError(output, e.SystemError() == 0 ? std::string("cannot write file")
                                                      : std::string("cannot write file: ") +
                                                            std::strerror(e.SystemError()));
    }
}

std::string PixelLimitReason(const std::string& reason) { return reason + " (see --max-pixels)"; }

// Every sample of the stream decoded in memory against the samples coded.
void Verify(const std::vector<uint8_t>& stream, const TSampleBuffer& coded, int32_t NEAR, int32_t threads)
{
    TCodecRun run;
    run.Threads = threads;
    TDecodedStream decoded;
    try {
        decoded = DecodeStream(stream, run);
    } catch (const std::exception& e) {
        throw EDataError(std::string("verification failed: the stream does not decode: ") + e.what());
    }
    if (!SameWithinNEAR(coded, decoded, NEAR))
        throw EDataError(NEAR == 0 ? "verification failed: the decoded stream differs from the image"
                                   : "verification failed: the decoded stream differs from the image by more than NEAR");
}

}  // namespace

TConversion EncodeFile(const std::string& input, const std::string& output, const TCommandLine& line)
{
    TConversion result;
    if (CheckOutput(input, output, line.Force, line.SkipExisting) == TOutputCheck::Skip) {
        result.Skipped = true;
        return result;
    }
    TReadOptions options;
    options.MaxPixels = line.MaxPixels;
    options.DropAlpha = line.DropAlpha;
    TRawImage image;
    try {
        image = ReadImageFile(input, options);
    } catch (const EImageFileError& e) {
        if (e.Kind() != EImageFileError::TKind::OverPixelLimit)
            throw;
        throw EDataError(DisplayName(input, false), PixelLimitReason(e.Reason()));
    }
    result.InputBytes = image.Samples.size();
    if (const auto status = StatusOf(input))
        result.InputBytes = static_cast<uint64_t>(status->st_size);
    TSampleBuffer buffer = PrepareForEncoder(std::move(image), line.Encode);
    TCodecRun run;
    run.EnableLog = line.Verbose;
    run.Threads = line.Threads;
    std::vector<uint8_t> stream;
    {
        TLogPrinter printer(run, line, input);
        stream = EncodeSamplesKeeping(buffer, line.Encode, run);
    }
    if (line.Verify) {
        // Test seam: a stream damaged after coding must fail the check.
        if (std::getenv("JLS_TEST_DAMAGE_STREAM") && stream.size() > 40)
            stream[stream.size() / 2] ^= 0x5A;
        Verify(stream, buffer, line.Encode.NEAR, line.Threads);
    }
    buffer = {};
    result.OutputBytes = WriteOutput(input, output, line, [&](TStream& out) {
        out.Write(stream.data(), static_cast<int64_t>(stream.size()));
    });
    return result;
}

TConversion DecodeFile(const std::string& input, std::string output, const TCommandLine& line)
{
    TConversion result;
    const bool extensionByImage = line.Batch() && line.OutputFormat == "pgm";
    std::vector<uint8_t> stream = ReadWholeFile(input);
    result.InputBytes = stream.size();
    const jls_info header = ReadStreamHeader(stream.data(), stream.size());
    const uint64_t pixels = static_cast<uint64_t>(header.width) * static_cast<uint64_t>(header.height);
    if (pixels > line.MaxPixels)
        throw EDataError(PixelLimitReason("image of " + std::to_string(header.width) + " x " +
                                          std::to_string(header.height) + " pixels exceeds the limit of " +
                                          std::to_string(line.MaxPixels) + " pixels"));
    if (extensionByImage)
        output += header.components == 1 ? ".pgm" : ".ppm";
    if (CheckOutput(input, output, line.Force, line.SkipExisting) == TOutputCheck::Skip)
        return {true, 0, 0};
    TCodecRun run;
    run.EnableLog = line.Verbose;
    run.Threads = line.Threads;
    TDecodedStream decoded;
    {
        TLogPrinter printer(run, line, input);
        decoded = DecodeStream(stream, run);
    }
    stream = {};
    // Subsampled components are written at full size, each sample repeated.
    TRawImage fullSize;
    TImageView view;
    if (decoded.Subsampled()) {
        fullSize = FullSizeImage(decoded);
        decoded = {};
        view = TImageView(fullSize);
    } else {
        view.Width = decoded.Info.width;
        view.Height = decoded.Info.height;
        view.Components = decoded.Info.components;
        view.MAXVAL = decoded.Info.maxval;
        view.Samples = decoded.Samples;
        view.Planar = decoded.Planar;
    }
    const bool png = line.Batch() ? line.OutputFormat == "png" : ImageFormatFromName(output) == TImageFormat::Png;
    result.OutputBytes = WriteOutput(input, output, line, [&](TStream& out) {
        WriteImage(view, png ? TImageFormat::Png : TImageFormat::Pnm, out);
    });
    return result;
}
