#include "FileIO.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/SafeFile.h"
#include "ToolErrors.h"
#include "platform/Errors.h"

namespace {

std::string Reason(int error) { return std::strerror(error); }

// Returns errno of the failed write, or 0.
int WriteAll(int descriptor, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(descriptor, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

std::string DisplayName(const std::string& fileName, bool output)
{
    if (fileName == "-")
        return output ? "standard output" : "standard input";
    return fileName;
}

std::vector<uint8_t> ReadWholeFile(const std::string& fileName)
{
    const bool standardInput = fileName == "-";
    const int descriptor = standardInput ? STDIN_FILENO : open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        throw EDataError(fileName, "cannot open file: " + Reason(errno));
    std::vector<uint8_t> bytes;
    uint8_t block[65536];
    int error = 0;
    for (;;) {
        const ssize_t n = read(descriptor, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            break;
        }
        if (n == 0)
            break;
        bytes.insert(bytes.end(), block, block + n);
    }
    if (!standardInput)
        close(descriptor);
    if (error != 0)
        throw EDataError(DisplayName(fileName, false), "cannot read file: " + Reason(error));
    return bytes;
}

void WriteFileAtomically(const std::string& fileName, const std::vector<uint8_t>& bytes)
{
    if (fileName == "-") {
        if (const int error = WriteAll(STDOUT_FILENO, bytes.data(), bytes.size()))
            throw EDataError(DisplayName(fileName, true), "cannot write: " + Reason(error));
        return;
    }
    try {
        SaveFileSafely(fileName, bytes.data(), static_cast<int64_t>(bytes.size()));
    } catch (const EStreamError& e) {
        throw EDataError(fileName, (e.SystemError() == 0 ? std::string("cannot write file")
                                                         : "cannot write file: " + Reason(e.SystemError())));
    }
}
