// encode, decode and test: one file, or a batch of them.
#include "Commands.h"

#include <chrono>
#include <map>

#include "Batch.h"
#include "Console.h"
#include "Convert.h"
#include "FileIO.h"
#include "Manifest.h"
#include "Sha256.h"
#include "ToolErrors.h"

namespace {

// A single file, reported as in a batch when -v or --json ask.
int RunSingle(const TCommandLine& line, const std::function<TConversion()>& convert)
{
    TConversion result;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = RunReportingErrors(line.Files[0], [&] {
        result = convert();
        // Runs inside the guarded work, so an error raised here is reported against the file and
        // gives exit code 1, like one from the conversion.
        FlushWrittenFolders();
    }, &error);
    result.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ReportFile(line, line.Files[0], ok ? &result : nullptr, error);
    return ok ? 0 : 1;
}

// Every stream decoded to its end; against its manifest entry when it has one.
TConversion TestFile(const std::string& input, const TManifestEntry* entry, const TCommandLine& line)
{
    TConversion result;
    result.Input = input;
    std::vector<uint8_t> stream = ReadWholeFile(input);
    result.InputBytes = stream.size();
    // The length is compared before the digest: it costs next to nothing and tells a cut-off file
    // apart from an altered one.
    if (entry && stream.size() != entry->OutputBytes)
        throw EDataError("has " + std::to_string(stream.size()) + " bytes, the manifest says " +
                         std::to_string(entry->OutputBytes));
    if (entry && Sha256Hex(stream.data(), stream.size()) != entry->OutputSha256)
        throw EDataError("differs from the output the manifest lists (SHA-256)");
    TCodecRun run;
    run.Threads = line.Threads;
    TDecodedStream decoded = DecodeStream(stream, run);
    // Only a lossless entry can be held to the sample digest: EncodeFile hashes the samples it
    // hands to the encoder, and with NEAR above 0 the decoded ones may differ from them.
    if (entry && entry->NEAR == 0) {
        TRawImage fullSize;
        if (SamplesSha256(ViewOfDecoded(decoded, fullSize)) != entry->SamplesSha256)
            throw EDataError("decodes to samples other than those of " + entry->Input + " (SHA-256)");
    }
    return result;
}

}  // namespace

int RunEncode(const TCommandLine& line)
{
    if (!line.Batch())
        return RunSingle(line, [&] { return EncodeFile(line.Files[0], line.Files[1], line); });
    const auto convert = [&](const std::string& input, const std::string& target, const TCommandLine& fileLine) {
        return EncodeFile(input, target + ".jls", fileLine);
    };
    // A dry run produces no outputs, so it has nothing to list in a manifest.
    if (line.Manifest.empty() || line.DryRun)
        return RunBatch(line, convert);
    return RunBatch(line, convert, [&](const std::vector<TConversion>& done) { WriteManifest(line.Manifest, done); });
}

int RunDecode(const TCommandLine& line)
{
    if (!line.Batch())
        return RunSingle(line, [&] { return DecodeFile(line.Files[0], line.Files[1], line); });
    // An empty extension leaves the choice to DecodeFile, which picks .pgm, .ppm or .pam from the
    // component count when the format is pgm.
    const std::string extension = line.OutputFormat == "png"   ? ".png"
                                  : line.OutputFormat == "pnm" ? ".pnm"
                                  : line.OutputFormat == "pam" ? ".pam"
                                                               : "";
    return RunBatch(line, [&](const std::string& input, const std::string& target, const TCommandLine& fileLine) {
        return DecodeFile(input, target + extension, fileLine);
    });
}

int RunTest(const TCommandLine& line)
{
    std::map<std::string, TManifestEntry> entries;
    TCommandLine testLine = line;
    if (!line.Manifest.empty()) {
        std::vector<TManifestEntry> read;
        // A manifest that cannot be read ends the run before any file is tested; its error is
        // already printed.
        if (!RunReportingErrors(line.Manifest, [&] { read = ReadManifest(line.Manifest); }))
            return 1;
        for (auto& entry : read) {
            // Copied first, since the next statement moves the entry away. The map builds its key
            // before its value, so the key too is copied from an intact name; of two entries with
            // one output, the first is kept.
            testLine.Files.push_back(entry.Output);
            entries.emplace(entry.Output, std::move(entry));
        }
    }
    return RunBatch(testLine, [&](const std::string& input, const std::string&, const TCommandLine& fileLine) {
        // Files named on the command line but absent from the manifest get a null entry, so they
        // are only checked to decode.
        const auto found = entries.find(input);
        return TestFile(input, found == entries.end() ? nullptr : &found->second, fileLine);
    });
}
