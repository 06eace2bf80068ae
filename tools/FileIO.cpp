#include "FileIO.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ToolErrors.h"

namespace {

std::string Reason(int error) { return std::strerror(error); }

// Closes the descriptor and removes the temporary file unless the write got to its rename.
class TTemporaryFile {
public:
    explicit TTemporaryFile(const std::string& target)
    {
        static std::atomic<unsigned> counter{0};
        for (int attempt = 0; attempt < 100; ++attempt) {
            FName = target + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(counter++);
            FDescriptor = open(FName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (FDescriptor >= 0 || errno != EEXIST)
                break;
        }
        if (FDescriptor < 0)
            throw EDataError(target, "cannot create file: " + Reason(errno));
    }
    ~TTemporaryFile()
    {
        if (FDescriptor >= 0)
            close(FDescriptor);
        if (!FRenamed)
            unlink(FName.c_str());
    }
    TTemporaryFile(const TTemporaryFile&) = delete;
    TTemporaryFile& operator=(const TTemporaryFile&) = delete;

    int Descriptor() const { return FDescriptor; }
    const std::string& Name() const { return FName; }
    // Returns errno of the failed close, or 0.
    int Close()
    {
        const int result = close(FDescriptor);
        FDescriptor = -1;
        return result == 0 ? 0 : errno;
    }
    void Renamed() { FRenamed = true; }

private:
    std::string FName;
    int FDescriptor = -1;
    bool FRenamed = false;
};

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
    TTemporaryFile temporary(fileName);
    int error = WriteAll(temporary.Descriptor(), bytes.data(), bytes.size());
    if (error == 0)
        error = temporary.Close();
    if (error != 0)
        throw EDataError(fileName, "cannot write file: " + Reason(error));
    if (std::rename(temporary.Name().c_str(), fileName.c_str()) != 0)
        throw EDataError(fileName, "cannot write file: " + Reason(errno));
    temporary.Renamed();
}
