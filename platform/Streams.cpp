/*
 * Implements byte streams over an owned vector, borrowed memory and a C file. Read and Write start
 * at the stream's position and move it on by the bytes handled, while ReadSpan and WriteSpan take
 * an explicit position and leave the stream's own alone. A memory stream's position may lie past
 * its end: reading there gives 0 bytes, writing there fills the gap. Loading a memory stream goes
 * through a TFileStream, saving through SaveFileSafely.
 */
#include "Streams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "Errors.h"
#include "SafeFile.h"

namespace {

std::string Reason() { return std::strerror(errno); }

}  // namespace

int64_t TMemoryStream::Read(void* buffer, int64_t count)
{
    if (count <= 0 || FPosition >= Size())
        return 0;
    const int64_t n = std::min(count, Size() - FPosition);
    std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

void TMemoryStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0)
        return;
    const int64_t end = FPosition + count;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    if (FPosition == Size()) {
        // Appending: no zero fill of the new bytes before they are overwritten.
        FData.insert(FData.end(), bytes, bytes + count);
    } else {
        // With size 4, position 6 and count 3, end is 9: the resize adds zeros at 4 to 8 and the
        // copy covers 6 to 8, so the skipped bytes 4 and 5 read as zero.
        if (end > Size())
            FData.resize(static_cast<size_t>(end));
        std::memcpy(FData.data() + FPosition, bytes, static_cast<size_t>(count));
    }
    FPosition = end;
}

void TMemoryStream::SetPosition(int64_t position) { FPosition = std::max<int64_t>(0, position); }

void TMemoryStream::SetSize(int64_t size)
{
    FData.resize(static_cast<size_t>(std::max<int64_t>(0, size)));
    FPosition = std::min(FPosition, Size());
}

std::vector<uint8_t> TMemoryStream::TakeBytes()
{
    std::vector<uint8_t> bytes = std::move(FData);
    FData.clear();
    FPosition = 0;
    return bytes;
}

void TMemoryStream::SetCapacity(int64_t capacity)
{
    if (capacity > Capacity())
        FData.reserve(static_cast<size_t>(capacity));
}

void TMemoryStream::Clear()
{
    FData.clear();
    // clear() alone keeps the capacity; this asks the vector to give the memory back.
    FData.shrink_to_fit();
    FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName)
{
    TFileStream file(fileName, TFileStream::Mode::OpenRead);
    const int64_t size = file.Size();
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    // Read into a separate vector, so that a short or failed read leaves the old contents and
    // position as they were.
    if (file.Read(bytes.data(), size) != size)
        throw EStreamError("Cannot read file \"" + fileName + "\"");
    FData = std::move(bytes);
    FPosition = 0;
}

void TMemoryStream::SaveToFile(const std::string& fileName) const
{
    SaveFileSafely(fileName, FData.data(), Size());
}

TFileStream::TFileStream(const std::string& fileName, Mode mode) : FFileName(fileName)
{
    FFile = std::fopen(fileName.c_str(), mode == Mode::Create ? "w+b" : "rb");
    if (!FFile)
        throw EStreamError((mode == Mode::Create ? "Cannot create file \"" : "Cannot open file \"") + fileName +
                           "\": " + Reason());
}

TFileStream::~TFileStream()
{
    if (FFile)
        std::fclose(FFile);
}

int64_t TFileStream::Read(void* buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    const size_t n = std::fread(buffer, 1, static_cast<size_t>(count), FFile);
    // A short count alone means the end of the file; the error flag is what makes it a failure.
    if (n < static_cast<size_t>(count) && std::ferror(FFile))
        throw EStreamError("Cannot read file \"" + FFileName + "\": " + Reason());
    return static_cast<int64_t>(n);
}

void TFileStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0)
        return;
    // Flushed at each write, so that an error the C library's buffer would hold back is raised by
    // the call that caused it.
    if (std::fwrite(buffer, 1, static_cast<size_t>(count), FFile) != static_cast<size_t>(count) ||
        std::fflush(FFile) != 0)
        throw EStreamError("Cannot write file \"" + FFileName + "\": " + Reason());
}

int64_t TFileStream::Position() const { return static_cast<int64_t>(std::ftell(FFile)); }

void TFileStream::SetPosition(int64_t position) { std::fseek(FFile, static_cast<long>(position), SEEK_SET); }

int64_t TFileStream::Size() const
{
    // Measured by seeking to the end and back, so even this const method moves the file's position
    // for a moment.
    const long here = std::ftell(FFile);
    std::fseek(FFile, 0, SEEK_END);
    const long end = std::ftell(FFile);
    std::fseek(FFile, here, SEEK_SET);
    return static_cast<int64_t>(end);
}

const uint8_t* TMemoryStream::ReadSpan(int64_t position, int64_t count) const
{
    if (position < 0 || count < 0 || position + count > Size())
        return nullptr;
    return FData.data() + position;
}

uint8_t* TMemoryStream::WriteSpan(int64_t position, int64_t count)
{
    // Only memory the stream holds already: a span asked for from a header's claims alone
    // never grows it.
    if (position < 0 || count < 0 || position + count > Capacity())
        return nullptr;
    // The check above keeps this within the capacity, so the vector does not move its bytes and
    // spans handed out earlier stay valid.
    if (position + count > Size())
        FData.resize(static_cast<size_t>(position + count));
    return FData.data() + position;
}

void TMemoryStream::ReleaseSpan(int64_t size)
{
    // Only shrinks: a larger size would make SetSize add zeros. A position beyond the new end is
    // pulled back to it.
    if (size >= 0 && size < Size())
        SetSize(size);
}

int64_t TSpanReader::Read(void* buffer, int64_t count)
{
    // FPosition never passes FSize, so the unsigned subtraction cannot wrap; size 10, position 8
    // and count 5 give 2.
    const size_t n = std::min(static_cast<size_t>(std::max<int64_t>(count, 0)), FSize - FPosition);
    if (n)
        std::memcpy(buffer, FData + FPosition, n);
    FPosition += n;
    return static_cast<int64_t>(n);
}

void TSpanReader::Write(const void*, int64_t) { throw EStreamError("The stream is read-only"); }

void TSpanReader::SetPosition(int64_t position)
{
    FPosition = std::min(static_cast<size_t>(std::max<int64_t>(position, 0)), FSize);
}

const uint8_t* TSpanReader::ReadSpan(int64_t position, int64_t count) const
{
    if (position < 0 || count < 0 || static_cast<size_t>(position + count) > FSize)
        return nullptr;
    return FData + position;
}
