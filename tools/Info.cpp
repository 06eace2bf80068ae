// info: the parameters of JPEG-LS files from their headers, as text or JSON.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Batch.h"
#include "Commands.h"
#include "Console.h"
#include "FileIO.h"
#include "StreamHeader.h"
#include "ToolErrors.h"

namespace {

// info reads this much of a file first, and more only for headers that do not fit.
constexpr size_t INFO_FIRST_READ = 64 * 1024;

// The leading bytes of a file, up to count; size gets the file's whole size.
std::vector<uint8_t> ReadStart(const std::string& fileName, size_t count, uint64_t& size)
{
    if (fileName == "-") {
        std::vector<uint8_t> bytes = ReadWholeFile(fileName);
        size = bytes.size();
        return bytes;
    }
    const int descriptor = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        throw EDataError(fileName, std::string("cannot open file: ") + std::strerror(errno));
    struct stat status{};
    fstat(descriptor, &status);
    size = static_cast<uint64_t>(status.st_size);
    std::vector<uint8_t> bytes(std::min<uint64_t>(count, size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = read(descriptor, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : 0;
            close(descriptor);
            if (error != 0)
                throw EDataError(fileName, std::string("cannot read file: ") + std::strerror(error));
            break;
        }
        done += static_cast<size_t>(n);
    }
    close(descriptor);
    bytes.resize(done);
    return bytes;
}

TJlsHeaderInfo ReadHeaderOfFile(const std::string& fileName, uint64_t& size)
{
    for (size_t count = INFO_FIRST_READ;; count *= 4) {
        const std::vector<uint8_t> bytes = ReadStart(fileName, count, size);
        TJlsHeaderInfo info;
        if (ReadJlsHeader(bytes.data(), bytes.size(), &info))
            return info;
        if (bytes.size() >= size || bytes.size() < count)
            throw EDataError(info.Error);
    }
}

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void PrintInfo(const std::string& fileName, uint64_t size, const TJlsHeaderInfo& info, bool json)
{
    const double bitsPerPixel = 8.0 * static_cast<double>(size) / static_cast<double>(info.Pixels());
    std::string ids, sampling;
    for (const auto& component : info.Components) {
        const bool first = &component == &info.Components.front();
        ids += (first ? "" : json ? "," : " ") + std::to_string(component.Id);
        sampling += (first ? "" : json ? "," : " ") +
                    (json ? "[" + std::to_string(component.H) + "," + std::to_string(component.V) + "]"
                          : std::to_string(component.H) + "x" + std::to_string(component.V));
    }
    const int scans = info.InterleaveMode == 0 ? static_cast<int>(info.Components.size()) : 1;
    if (json) {
        std::printf("{\"file\":%s,\"size\":%llu,\"width\":%d,\"height\":%d,\"components\":%zu,"
                    "\"component_ids\":[%s],\"sampling\":[%s],\"bits_per_sample\":%d,\"maxval\":%d,\"near\":%d,"
                    "\"interleave\":%d,\"t1\":%d,\"t2\":%d,\"t3\":%d,\"reset\":%d,\"restart_interval\":%d,"
                    "\"scans\":%d,\"bits_per_pixel\":%.4f}\n",
                    JsonString(DisplayName(fileName, false)).c_str(), static_cast<unsigned long long>(size),
                    info.Width, info.Height, info.Components.size(), ids.c_str(), sampling.c_str(),
                    info.BitsPerSample, info.MAXVAL, info.NEAR, info.InterleaveMode, info.T1, info.T2, info.T3,
                    info.RESET, info.RestartInterval, scans, bitsPerPixel);
        return;
    }
    std::printf("file: %s\nsize: %llu\nwidth: %d\nheight: %d\ncomponents: %zu\ncomponent ids: %s\n"
                "sampling: %s\nbits per sample: %d\nMAXVAL: %d\nNEAR: %d\ninterleave mode: %d\nT1: %d\nT2: %d\n"
                "T3: %d\nRESET: %d\nrestart interval: %d\nscans: %d\nbits per pixel: %.4f\n",
                DisplayName(fileName, false).c_str(), static_cast<unsigned long long>(size), info.Width,
                info.Height, info.Components.size(), ids.c_str(), sampling.c_str(), info.BitsPerSample, info.MAXVAL,
                info.NEAR, info.InterleaveMode, info.T1, info.T2, info.T3, info.RESET, info.RestartInterval, scans,
                bitsPerPixel);
}

}  // namespace

int RunInfo(const TCommandLine& line)
{
    int result = 0;
    std::vector<TBatchInput> inputs;
    if (!RunReportingErrors(line.FilesFrom, [&] { inputs = CollectInputs(line); }))
        return 1;
    for (const auto& input : inputs) {
        const bool ok = RunReportingErrors(input.Path, [&] {
            if (!input.Error.empty())
                throw EDataError(input.Error);
            uint64_t size = 0;
            const TJlsHeaderInfo info = ReadHeaderOfFile(input.Path, size);
            if (!line.Quiet)
                PrintInfo(input.Path, size, info, line.Json);
        });
        if (!ok)
            result = 1;
    }
    return std::max(result, FlushStandardOutput());
}
