// info: the parameters of JPEG-LS files from their headers, as text or JSON.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Batch.h"
#include "Commands.h"
#include "Console.h"
#include "FileIO.h"
#include "CodecRun.h"
#include "SourceRecord.h"
#include "StreamMetadata.h"
#include "ToolErrors.h"

namespace {

// info reads this much of a file first, and more only for headers that do not fit.
constexpr size_t INFO_FIRST_READ = 64 * 1024;

// The leading bytes of a file, up to count; size gets the file's whole size.
std::vector<uint8_t> ReadStart(const std::string& fileName, size_t count, uint64_t& size)
{
    // Standard input cannot be reopened for a longer second read, so it is read to its end at once
    // and count is ignored. As size then equals the bytes returned, ReadHeaderOfFile does not ask
    // again.
    if (fileName == "-") {
        std::vector<uint8_t> bytes = ReadWholeFile(fileName);
        size = bytes.size();
        return bytes;
    }
    const int descriptor = OpenForReading(fileName);
    if (descriptor < 0)
        throw EDataError(fileName, std::string("cannot open file: ") + std::strerror(errno));
    // A result of zero or below from RegularFileSize gives size 0, and then nothing is read.
    size = static_cast<uint64_t>(std::max<int64_t>(RegularFileSize(descriptor), 0));
    std::vector<uint8_t> bytes(std::min<uint64_t>(count, size));
    size_t done = 0;
    while (done < bytes.size()) {
        const int64_t n = ReadSome(descriptor, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            // errno is saved before CloseFile can change it. A read of 0 bytes is no error: the
            // file ended sooner than its size said, and what was read is kept.
            const int error = n < 0 ? errno : 0;
            CloseFile(descriptor);
            if (error != 0)
                throw EDataError(fileName, std::string("cannot read file: ") + std::strerror(error));
            break;
        }
        done += static_cast<size_t>(n);
    }
    CloseFile(descriptor);
    // Drops the unread tail after an early end, so the result holds no zero bytes that were not in
    // the file.
    bytes.resize(done);
    return bytes;
}

// The headers, and in bytes the file's start that holds them and the segments before them.
jls_info ReadHeaderOfFile(const std::string& fileName, uint64_t& size, std::vector<uint8_t>& bytes)
{
    // Tries 64 KiB, then 256 KiB, 1 MiB and so on, reading from the start of the file each time.
    // The loop ends at the latest when the whole file has been read.
    for (size_t count = INFO_FIRST_READ;; count *= 4) {
        bytes = ReadStart(fileName, count, size);
        // Fewer bytes than asked for also count as the whole file; otherwise a file that shrank
        // while being read could keep the loop going.
        jls_info info;
        // A height of 0 is given by a DNL segment after the first scan: read on to it.
        const bool whole = bytes.size() >= size || bytes.size() < count;
        // With no array to fill, the segments are only counted. The call must succeed because
        // DescribeMetadata later looks for metadata and the source record in these same bytes, and
        // a start cut inside a segment would not do.
        size_t segments = 0;
        if (jls_read_header(bytes.data(), bytes.size(), &info) == JLS_OK && (info.height != 0 || whole) &&
            jls_list_segments(bytes.data(), bytes.size(), nullptr, 0, &segments) == JLS_OK)
            return info;
        // The whole file read: the library's reason.
        if (whole)
            return ReadStreamHeader(bytes.data(), bytes.size());
    }
}

// The metadata and the record of the input the stream was made from, as further lines or
// JSON fields.
std::string DescribeMetadata(const std::vector<uint8_t>& bytes, bool json)
{
    const TImageMetadata metadata = MetadataOfStream(bytes.data(), bytes.size());
    const std::optional<TSourceRecord> record = RecordOfStream(bytes.data(), bytes.size());
    std::string text;
    const std::string resolution = DescribeResolution(metadata);
    // The JSON fields begin with a comma because PrintInfo places them after its last field,
    // before the closing brace. The profile size and the text array are present even when empty;
    // resolution and source are left out when there is none.
    if (json) {
        text += ",\"icc_profile_bytes\":" + std::to_string(metadata.IccProfile.size());
        if (!resolution.empty())
            text += ",\"resolution\":[" + std::to_string(metadata.ResolutionX) + "," +
                    std::to_string(metadata.ResolutionY) + ",\"" +
                    (metadata.ResolutionPerMetre ? "per metre" : "aspect ratio") + "\"]";
        // A list of pairs rather than an object, so a repeated keyword keeps all its values:
        // [["Comment","a"],["Comment","b"]].
        text += ",\"text\":[";
        for (size_t i = 0; i < metadata.Text.size(); ++i)
            text += (i ? ",[" : "[") + JsonString(metadata.Text[i].Keyword) + "," + JsonString(metadata.Text[i].Text) + "]";
        text += "]";
        if (record)
            text += ",\"source\":{\"name\":" + JsonString(record->Name) + ",\"size\":" + std::to_string(record->Size) +
                    ",\"sha256\":" + JsonString(record->Sha256) + "}";
        return text;
    }
    if (!metadata.IccProfile.empty())
        text += "ICC profile: " + std::to_string(metadata.IccProfile.size()) + " bytes\n";
    if (!resolution.empty())
        text += "resolution: " + resolution + "\n";
    // Keywords and values come from the file, so they pass through Printable before reaching the
    // terminal.
    for (const auto& [keyword, value] : metadata.Text)
        text += "text: " + Printable(keyword) + ": " + Printable(value) + "\n";
    // The text form leaves out an empty SHA-256, whereas the JSON form keeps the field with an
    // empty string.
    if (record)
        text += "source: " + Printable(record->Name) + ", " + std::to_string(record->Size) + " bytes" +
                (record->Sha256.empty() ? "" : ", SHA-256 " + record->Sha256) + "\n";
    return text;
}

// Prints one file's parameters, as a single JSON object on its own line or as "name: value" lines.
// size is that of the whole file, while bytes may be just its start.
void PrintInfo(const std::string& fileName, uint64_t size, const jls_info& info, const std::vector<uint8_t>& bytes,
               bool json)
{
    const double pixels = static_cast<double>(info.width) * static_cast<double>(info.height);
    // Counts the whole file, headers included, over pixels rather than samples: 1000 bytes for 100
    // x 80 pixels give 8000 / 8000 = 1.0, whatever the number of components.
    const double bitsPerPixel = 8.0 * static_cast<double>(size) / pixels;
    std::string ids, sampling, sizes;
    for (int c = 0; c < info.components; ++c) {
        const jls_component& component = info.component[c];
        // Nothing before the first component, then a comma in JSON or a space in text.
        const std::string separator = c == 0 ? "" : json ? "," : " ";
        ids += separator + std::to_string(component.id);
        const auto pair = [json](int a, int b, const char* between) {
            return json ? "[" + std::to_string(a) + "," + std::to_string(b) + "]"
                        : std::to_string(a) + between + std::to_string(b);
        };
        // Sampling factors of 2 and 1 become [2,1] in JSON and 2x1 in text.
        sampling += separator + pair(component.sampling_h, component.sampling_v, "x");
        sizes += separator + pair(component.width, component.height, "x");
    }
    if (json) {
        // The file name has no quotes in the format because JsonString supplies them. uint64_t
        // differs in type between platforms, hence the cast to match %llu.
        std::printf("{\"file\":%s,\"size\":%llu,\"width\":%d,\"height\":%d,\"components\":%d,"
                    "\"component_ids\":[%s],\"sampling\":[%s],\"component_sizes\":[%s],\"bits_per_sample\":%d,"
                    "\"maxval\":%d,\"near\":%d,\"interleave\":%d,\"t1\":%d,\"t2\":%d,\"t3\":%d,\"reset\":%d,"
                    "\"restart_interval\":%d,\"scans\":%d,\"mapping_table\":%s,\"color_transform\":%d,"
                    "\"bits_per_pixel\":%.4f%s}\n",
                    JsonString(DisplayName(fileName, false)).c_str(), static_cast<unsigned long long>(size),
                    info.width, info.height, info.components, ids.c_str(), sampling.c_str(), sizes.c_str(),
                    info.bits_per_sample, info.maxval, info.near, static_cast<int>(info.interleave), info.t1, info.t2,
                    info.t3, info.reset, info.restart_interval, info.scans, info.mapping_table ? "true" : "false",
                    info.color_transform, bitsPerPixel, DescribeMetadata(bytes, true).c_str());
        return;
    }
    std::printf("file: %s\nsize: %llu\nwidth: %d\nheight: %d\ncomponents: %d\ncomponent ids: %s\n"
                "sampling: %s\ncomponent sizes: %s\nbits per sample: %d\nMAXVAL: %d\nNEAR: %d\ninterleave mode: %d\n"
                "T1: %d\nT2: %d\nT3: %d\nRESET: %d\nrestart interval: %d\nscans: %d\nmapping table: %s\n"
                "colour transform: %d\nbits per pixel: %.4f\n",
                Printable(DisplayName(fileName, false)).c_str(), static_cast<unsigned long long>(size), info.width,
                info.height, info.components, ids.c_str(), sampling.c_str(), sizes.c_str(), info.bits_per_sample,
                info.maxval, info.near, static_cast<int>(info.interleave), info.t1, info.t2, info.t3, info.reset,
                info.restart_interval, info.scans, info.mapping_table ? "yes" : "no", info.color_transform,
                bitsPerPixel);
    // Written with fputs, since metadata text may contain percent signs that printf would take as
    // conversions.
    std::fputs(DescribeMetadata(bytes, false).c_str(), stdout);
}

}  // namespace

// Goes through the inputs in order, and a failed one does not stop those after it. The exit code
// is at least 1 when any of them failed.
int RunInfo(const TCommandLine& line)
{
    int result = 0;
    std::vector<TBatchInput> inputs;
    // Without a list of inputs there is nothing to go on with, so a failure here ends the command
    // at once.
    if (!RunReportingErrors(line.FilesFrom, [&] { inputs = CollectInputs(line); }))
        return 1;
    for (const auto& input : inputs) {
        const bool ok = RunReportingErrors(input.Path, [&] {
            // An error found while collecting is raised here, inside the reporting wrapper, so it
            // is shown under the input's path and counted like a failure to read.
            if (!input.Error.empty())
                throw EDataError(input.Error);
            uint64_t size = 0;
            std::vector<uint8_t> bytes;
            const jls_info info = ReadHeaderOfFile(input.Path, size, bytes);
            // With Quiet the header is still read and checked; the exit code then carries the
            // result.
            if (!line.Quiet)
                PrintInfo(input.Path, size, info, bytes, line.Json);
        });
        if (!ok)
            result = 1;
    }
    // Output is buffered, so a failed write may show only at this flush; taking the larger value
    // lets it change the exit code even when all inputs were read.
    return std::max(result, FlushStandardOutput());
}
