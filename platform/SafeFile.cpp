#include "SafeFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Errors.h"

TSafeFileStream::TSafeFileStream(const std::string& fileName) : FFileName(fileName)
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        FTemporaryName = fileName + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        FDescriptor = open(FTemporaryName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (FDescriptor >= 0 || errno != EEXIST)
            break;
    }
    if (FDescriptor < 0)
        throw EStreamError("Cannot create file \"" + fileName + "\": " + std::strerror(errno), errno);
}

TSafeFileStream::~TSafeFileStream()
{
    if (FDescriptor >= 0)
        close(FDescriptor);
    if (!FCommitted)
        unlink(FTemporaryName.c_str());
}

void TSafeFileStream::Fail(int error)
{
    if (FDescriptor >= 0)
        close(FDescriptor);
    FDescriptor = -1;
    throw EStreamError("Cannot write file \"" + FFileName + "\": " + std::strerror(error), error);
}

int64_t TSafeFileStream::Read(void* buffer, int64_t count)
{
    if (count <= 0 || FDescriptor < 0)
        return 0;
    ssize_t n;
    do
        n = pread(FDescriptor, buffer, static_cast<size_t>(count), FPosition);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        throw EStreamError("Cannot read file \"" + FTemporaryName + "\": " + std::strerror(errno));
    FPosition += n;
    return n;
}

void TSafeFileStream::Write(const void* buffer, int64_t count)
{
    if (FDescriptor < 0)
        throw EStreamError("Cannot write file \"" + FFileName + "\": already closed");
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
        const ssize_t n = pwrite(FDescriptor, bytes, static_cast<size_t>(count), FPosition);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            Fail(n < 0 ? errno : ENOSPC);
        bytes += n;
        count -= n;
        FPosition += n;
    }
    if (FPosition > FSize)
        FSize = FPosition;
}

void TSafeFileStream::SetPosition(int64_t position) { FPosition = position < 0 ? 0 : position; }

void TSafeFileStream::Commit()
{
    if (FDescriptor < 0)
        throw EStreamError("Cannot write file \"" + FFileName + "\": already closed");
    // A full disk may only show at close on some file systems: its result counts.
    const int closed = close(FDescriptor);
    FDescriptor = -1;
    if (closed != 0)
        Fail(errno);
    if (std::rename(FTemporaryName.c_str(), FFileName.c_str()) != 0)
        Fail(errno);
    FCommitted = true;
}

void SaveFileSafely(const std::string& fileName, const void* data, int64_t size)
{
    TSafeFileStream file(fileName);
    file.Write(data, size);
    file.Commit();
}
