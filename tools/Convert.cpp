/*
 * Converts one file between an image and a JPEG-LS stream, and computes the digests that tie a
 * stream to its samples. In both directions the output is checked first, then a dry run stops, and
 * only then are samples coded, in memory, to leave in one final write. Encoding can decode its own
 * stream and compare it with the image before any output is written. Large buffers are moved along
 * or released once the next step no longer needs them, so the order of steps matters. Failures
 * travel as exceptions.
 */
#include "Convert.h"

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "CodecRun.h"
#include "Console.h"
#include "FileIO.h"
#include "ImageFile.h"
#include "Sha256.h"
#include "SourceRecord.h"
#include "StreamMetadata.h"
#include "ToolErrors.h"
#include "platform/Errors.h"
#include "platform/SafeFile.h"

namespace {

// Prints the codec's log when the run ends, also when an error passes through, so that
// --verbose shows what the codec said before it gave up.
class TLogPrinter {
public:
    // Keeps a reference to the run, whose log fills after this point, so the run must be declared
    // before the printer and outlive it.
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

std::optional<TFileStatus> StatusOf(const std::string& input)
{
    // Standard input has no file status; callers take the empty result as no record, no attributes
    // and an unknown size.
    if (input == "-")
        return std::nullopt;
    return FileStatusOf(input);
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
    const std::optional<TFileStatus> source = line.KeepAttributes ? StatusOf(input) : std::nullopt;
    RemoveAbandonedTemporaryFilesBeside(output);
    try {
        // Flushed to disk before it counts as done, so that a crash cannot leave an output
        // that a rerun would take as finished.
        TSafeFileStream stream(output, true);
        write(stream);
        const int64_t size = stream.Size();
        stream.Commit();
        NoteWrittenOutput(output);
        if (source)
            CopyAttributes(*source, output);
        return static_cast<uint64_t>(size);
    } catch (const EStreamError& e) {
        // Rethrown with the output's name: RunReportingErrors would put a bare EStreamError down
        // to the file it was given, which for a single file is the input. A system error of 0 has
        // no text to add.
        throw EDataError(output, e.SystemError() == 0 ? std::string("cannot write file")
                                                      : std::string("cannot write file: ") +
                                                            std::strerror(e.SystemError()));
    }
}

std::string PixelLimitReason(const std::string& reason) { return reason + " (see --max-pixels)"; }

TDecodedStream DecodeToVerify(const std::vector<uint8_t>& stream, int32_t threads)
{
    TCodecRun run;
    run.Threads = threads;
    try {
        return DecodeStream(stream, run);
    } catch (const std::exception& e) {
        throw EDataError(std::string("verification failed: the stream does not decode: ") + PlainReason(e.what()));
    }
}

[[noreturn]] void VerificationFailed(int32_t NEAR)
{
    throw EDataError(NEAR == 0 ? "verification failed: the decoded stream differs from the image"
                               : "verification failed: the decoded stream differs from the image by more than NEAR");
}

// The samples of a decoded stream of full-size components, pixel by pixel.
uint16_t DecodedSample(const TDecodedStream& decoded, size_t component, size_t pixel)
{
    const size_t components = static_cast<size_t>(decoded.Info.components);
    const size_t plane = static_cast<size_t>(decoded.Info.width) * static_cast<size_t>(decoded.Info.height);
    // With 10 pixels and 3 components, component 2 of pixel 3 is at 2 * 10 + 3 = 23 in planes and
    // at 3 * 3 + 2 = 11 interleaved.
    const size_t index = decoded.Planar ? component * plane + pixel : pixel * components + component;
    if (decoded.BytesPerSample() == 1)
        return decoded.Samples[index];
    uint16_t value;
    std::memcpy(&value, decoded.Samples + 2 * index, 2);
    return value;
}

// Samples narrowed by sBIT checked against the file's samples as stored: each decoded sample
// stored as the file stores it must give the file's sample back (within NEAR, at the
// narrowed depth).
void VerifyAtStoredDepth(const TDecodedStream& decoded, const TRawImage& stored, int bits, bool zeroExtended,
                         int32_t NEAR)
{
    const size_t pixels = static_cast<size_t>(stored.Width) * static_cast<size_t>(stored.Height);
    const auto components = static_cast<size_t>(stored.Components);
    // The number of bits that narrowing cut off: a stored MAXVAL of 65535 is 16 bits wide, so 12
    // kept bits give a shift of 4.
    const int shift = static_cast<int>(std::bit_width(static_cast<uint32_t>(stored.MAXVAL))) - bits;
    for (size_t p = 0; p < pixels; ++p)
        for (size_t c = 0; c < components; ++c) {
            const uint16_t value = DecodedSample(decoded, c, p);
            const uint16_t original = stored.Sample(p * components + c);
            // Without loss the stored value is rebuilt and compared in full, low bits included.
            // With NEAR only the kept bits count: an original 0x1234 shifted by 4 is 291, so at
            // NEAR 2 decoded values 289 to 293 pass.
            const bool same = NEAR == 0 ? StoredSample(value, bits, bits + shift, zeroExtended) == original
                                        : std::abs(int32_t(value) - int32_t(original >> shift)) <= NEAR;
            if (!same)
                VerificationFailed(NEAR);
        }
}

std::optional<TSourceRecord> BatchRecord(const std::string& input, const TCommandLine& line)
{
    const std::optional<TFileStatus> status = StatusOf(input);
    if (!line.Batch() || !status)
        return std::nullopt;
    return RecordOfSource(input, *status, line.Checksum);
}

void PrintWarnings(const std::string& input, const std::vector<std::string>& warnings)
{
    for (const auto& warning : warnings)
        PrintError(Printable(DisplayName(input, false)) + ": warning: " + warning);
}

std::string Joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const auto& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

// The segments the stream gets: the input's metadata, and its record in a batch. What cannot
// travel is named in one warning.
std::vector<TStreamSegment> SegmentsFor(const std::string& input, TImageMetadata metadata,
                                        const std::optional<TSourceRecord>& record)
{
    // An earlier run's record is not the input's own: a new one is made.
    std::erase_if(metadata.Text, [](const TImageText& text) { return text.Keyword == SOURCE_KEYWORD; });
    // Starts from what reading already left out and goes through MetadataSegments before the
    // warning is put together, so one message covers both.
    std::vector<std::string> notKept = metadata.NotKept;
    std::vector<TStreamSegment> segments = MetadataSegments(metadata, notKept);
    if (!notKept.empty())
        PrintWarnings(input, {"left out of the stream, which has no place for them: " + Joined(notKept)});
    if (record)
        segments.push_back(RecordSegment(*record));
    return segments;
}

}  // namespace

std::string SamplesSha256(const TImageView& image)
{
    static_assert(std::endian::native == std::endian::little, "samples are hashed in host order");
    const size_t bytes = image.MAXVAL > 255 ? 2 : 1;
    const auto width = static_cast<size_t>(image.Width);
    const auto components = static_cast<size_t>(image.Components);
    const size_t pixels = width * static_cast<size_t>(image.Height);
    TSha256 hash;
    if (!image.Planar || components == 1) {
        hash.Update(image.Samples, pixels * components * bytes);
        return hash.HexDigest();
    }
    // Planes are woven into pixel order a row at a time, so the digest does not depend on the
    // layout: TestFile compares one taken before encoding with one taken after decoding. One row
    // of extra memory is enough.
    std::vector<uint8_t> row(width * components * bytes);
    for (size_t y = 0; y < static_cast<size_t>(image.Height); ++y) {
        // In a 4 x 2 image of 3 components, x 1, y 1, c 2 goes from sample 2 * 8 + 4 + 1 = 21 to
        // place 1 * 3 + 2 = 5 of the row.
        for (size_t x = 0; x < width; ++x)
            for (size_t c = 0; c < components; ++c)
                std::memcpy(&row[(x * components + c) * bytes], image.Samples + (c * pixels + y * width + x) * bytes,
                            bytes);
        hash.Update(row.data(), row.size());
    }
    return hash.HexDigest();
}

// The view owns no samples: it points to those of decoded or, for subsampled components, into
// fullSize, so both must outlive it.
TImageView ViewOfDecoded(TDecodedStream& decoded, TRawImage& fullSize)
{
    if (decoded.Subsampled()) {
        fullSize = FullSizeImage(decoded);
        // Frees the samples decoded owns once the enlarged copy exists; callers cannot use its
        // headers after this.
        decoded = {};
        return TImageView(fullSize);
    }
    TImageView view;
    view.Width = decoded.Info.width;
    view.Height = decoded.Info.height;
    view.Components = decoded.Info.components;
    view.MAXVAL = decoded.Info.maxval;
    view.Samples = decoded.Samples;
    view.Planar = decoded.Planar;
    return view;
}

TConversion EncodeFile(const std::string& input, const std::string& output, const TCommandLine& line)
{
    TConversion result;
    result.Input = input;
    result.Output = output;
    const std::optional<TSourceRecord> record = BatchRecord(input, line);
    // Asked before the image is read, so a skipped file costs no decoding. The record goes along
    // by address, null when there is none.
    if (CheckOutput(input, output, line.Force, line.SkipExisting, record ? &*record : nullptr) ==
        TOutputCheck::Skip) {
        result.Skipped = true;
        return result;
    }
    if (const auto status = StatusOf(input))
        result.InputBytes = static_cast<uint64_t>(status->Size);
    if (line.DryRun) {
        if (!CanRead(input))
            throw EDataError(input, std::string("cannot open file: ") + std::strerror(errno));
        result.DryRun = true;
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
    PrintWarnings(input, image.Warnings);
    if (result.InputBytes == 0)
        result.InputBytes = image.Samples.size();
    // Taken now because the next steps move the metadata and then the image itself away. A MAXVAL
    // of 4095 gives 12 bits.
    const auto significantBits = static_cast<int>(std::bit_width(static_cast<uint32_t>(image.MAXVAL)));
    const int32_t storedBits = image.StoredBits;
    const bool zeroExtended = image.ZeroExtended;
    const std::vector<TStreamSegment> segments = SegmentsFor(input, std::move(image.Metadata), record);
    TSampleBuffer buffer = PrepareForEncoder(std::move(image), line.Encode);
    TCodecRun run;
    run.EnableLog = line.Verbose;
    run.Threads = line.Threads;
    std::vector<uint8_t> stream;
    {
        // The inner block ends the printer right after coding, so the log is out before
        // verification or writing can report anything.
        TLogPrinter printer(run, line, input);
        stream = EncodeSamplesKeeping(buffer, line.Encode, run);
    }
    if (line.Verify) {
        // Test seam: a stream damaged after coding must fail the check.
        if (std::getenv("JLS_TEST_DAMAGE_STREAM") && stream.size() > 40)
            stream[stream.size() / 2] ^= 0x5A;
        const TDecodedStream decoded = DecodeToVerify(stream, line.Threads);
        // A file can be read a second time, at full depth; standard input cannot, so there the
        // samples given to the encoder are the reference.
        if (storedBits != 0 && input != "-") {
            // Against the file's samples as stored, not the narrowed ones.
            options.FullDepth = true;
            VerifyAtStoredDepth(decoded, ReadImageFile(input, options), significantBits, zeroExtended,
                                line.Encode.NEAR);
        } else if (!SameWithinNEAR(buffer, decoded, line.Encode.NEAR)) {
            VerificationFailed(line.Encode.NEAR);
        }
    }
    if (!line.Manifest.empty()) {
        TImageView view;
        view.Width = buffer.Width;
        view.Height = buffer.Height;
        view.Components = buffer.Components;
        view.MAXVAL = buffer.MAXVAL;
        view.Samples = buffer.Samples.data();
        view.Planar = buffer.Planar;
        // Digest of what went into the encoder, before any loss; it has to be taken while buffer
        // still holds the samples.
        result.SamplesSha256 = SamplesSha256(view);
        result.NEAR = line.Encode.NEAR;
    }
    // Releases the samples before the segments are added, when the old and new streams are in
    // memory together.
    buffer = {};
    if (!segments.empty())
        stream = StreamWithSegments(stream, segments);
    // Hashed after the segments are in, since TestFile hashes the whole file as written.
    if (!line.Manifest.empty())
        result.OutputSha256 = Sha256Hex(stream.data(), stream.size());
    result.OutputBytes = WriteOutput(input, output, line, [&](TStream& out) {
        out.Write(stream.data(), static_cast<int64_t>(stream.size()));
    });
    if (line.RemoveSources) {
        // The output's name must last before the input goes.
        FlushFolderOf(output);
        if (const int error = RemoveFile(input))
            throw EDataError(input, std::string("written and verified, but cannot be removed: ") + std::strerror(error));
    }
    return result;
}

TConversion DecodeFile(const std::string& input, std::string output, const TCommandLine& line)
{
    TConversion result;
    result.Input = input;
    // For pgm a batch target arrives without an extension, because the right one depends on the
    // component count, known only from the header.
    const bool extensionByImage = line.Batch() && line.OutputFormat == "pgm";
    const std::optional<TSourceRecord> record = BatchRecord(input, line);
    // Read before the output check, since in a batch the output's name may hang on the stream's
    // header.
    std::vector<uint8_t> stream = ReadWholeFile(input);
    result.InputBytes = stream.size();
    const jls_info header = ReadStreamHeader(stream.data(), stream.size());
    // Widened before multiplying: 65536 x 65536 is 2^32, too much for 32 bits. The limit is tested
    // on the header alone, before samples take memory.
    const uint64_t pixels = static_cast<uint64_t>(header.width) * static_cast<uint64_t>(header.height);
    if (pixels > line.MaxPixels)
        throw EDataError(PixelLimitReason("image of " + std::to_string(header.width) + " x " +
                                          std::to_string(header.height) + " pixels exceeds the limit of " +
                                          std::to_string(line.MaxPixels) + " pixels"));
    if (extensionByImage)
        output += header.components == 1 ? ".pgm" : header.components == 3 ? ".ppm" : ".pam";
    result.Output = output;
    // A single file follows its output's name, with PNM for a name that gives no format; a batch
    // follows the chosen format.
    const TImageFormat format = !line.Batch()           ? ImageFormatFromName(output).value_or(TImageFormat::Pnm)
                                : line.OutputFormat == "png" ? TImageFormat::Png
                                : line.OutputFormat == "pam" ? TImageFormat::Pam
                                                             : TImageFormat::Pnm;
    // 1023 is 2^10 - 1, while 1000 is not of that form. Tested before the output check, so neither
    // an existing file nor a dry run hides the refusal.
    if (format == TImageFormat::Png && !PngKeepsMaxval(header.maxval) && !line.Scale)
        throw EDataError("MAXVAL " + std::to_string(header.maxval) +
                         " is not 2^b - 1, which PNG cannot keep: decode to .pgm, .ppm or .pam (--format pgm "
                         "or pam with -o), or use --scale to stretch the samples to PNG's full range");
    if (CheckOutput(input, output, line.Force, line.SkipExisting, record ? &*record : nullptr) == TOutputCheck::Skip) {
        result.Skipped = true;
        // Cleared so that a skipped file counts no input, as in EncodeFile, which returns before
        // setting it.
        result.InputBytes = 0;
        return result;
    }
    if (line.DryRun) {
        result.DryRun = true;
        return result;
    }
    TImageMetadata metadata = MetadataOfStream(stream.data(), stream.size());
    if (format != TImageFormat::Png && (!metadata.IccProfile.empty() || metadata.ResolutionX > 0))
        PrintWarnings(input, {"its ICC profile or resolution cannot be kept in PGM, PPM or PAM (PNG keeps them)"});
    TCodecRun run;
    run.EnableLog = line.Verbose;
    run.Threads = line.Threads;
    TDecodedStream decoded;
    {
        TLogPrinter printer(run, line, input);
        decoded = DecodeStream(stream, run);
    }
    // Samples and metadata are held apart by now, so the coded bytes can go before the image is
    // enlarged or written.
    stream = {};
    TRawImage fullSize;
    TImageView view = ViewOfDecoded(decoded, fullSize);
    view.ScaleToFullRange = line.Scale;
    view.Metadata = std::move(metadata);
    // The record travels as a text of the image; SegmentsFor drops it by its keyword should that
    // image be encoded again.
    if (record)
        view.Metadata.Text.push_back({SOURCE_KEYWORD, record->Text()});
    result.OutputBytes =
        WriteOutput(input, output, line, [&](TStream& out) { WriteImage(view, format, out); });
    return result;
}
