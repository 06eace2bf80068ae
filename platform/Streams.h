#pragma once
// Byte streams with exactly the operations the codec and the bridge use: read up to n bytes,
// write n bytes, position and size. A memory stream also gives direct access to its bytes.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class TStream {
public:
    virtual ~TStream() = default;
    // Reads up to count bytes; returns how many were read (0 at the end).
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    // Writes all count bytes or raises EStreamError.
    virtual void Write(const void* buffer, int64_t count) = 0;
    virtual int64_t Position() const = 0;
    virtual void SetPosition(int64_t position) = 0;
    virtual int64_t Size() const = 0;

    // For coders working on parts of one stream side by side: the `count` bytes from `position`
    // as memory, or null when the stream keeps none (the default). ReadSpan needs them all
    // present; WriteSpan grows the stream to hold them and leaves its position where it was.
    virtual const uint8_t* ReadSpan(int64_t /*position*/, int64_t /*count*/) const { return nullptr; }
    virtual uint8_t* WriteSpan(int64_t /*position*/, int64_t /*count*/) { return nullptr; }
    // Undoes what WriteSpan grew the stream by beyond `size`, for a writer that abandons its work.
    virtual void ReleaseSpan(int64_t /*size*/) {}
};

// Reads memory it does not own, in place.
class TSpanReader : public TStream {
public:
    TSpanReader(const void* data, size_t size) : FData(static_cast<const uint8_t*>(data)), FSize(size) {}

    int64_t Read(void* buffer, int64_t count) override;
    void Write(const void* buffer, int64_t count) override;
    int64_t Position() const override { return static_cast<int64_t>(FPosition); }
    void SetPosition(int64_t position) override;
    int64_t Size() const override { return static_cast<int64_t>(FSize); }
    const uint8_t* ReadSpan(int64_t position, int64_t count) const override;

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FPosition = 0;
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<uint8_t> bytes) : FData(std::move(bytes)) {}

    int64_t Read(void* buffer, int64_t count) override;
    void Write(const void* buffer, int64_t count) override;
    int64_t Position() const override { return FPosition; }
    void SetPosition(int64_t position) override;
    int64_t Size() const override { return static_cast<int64_t>(FData.size()); }

    uint8_t* Memory() { return FData.data(); }
    const uint8_t* Memory() const { return FData.data(); }
    const std::vector<uint8_t>& Bytes() const { return FData; }
    // Moves the contents out, leaving the stream empty.
    std::vector<uint8_t> TakeBytes();
    // The bytes it can hold before it must grow, as a hint: never below its size.
    int64_t Capacity() const { return static_cast<int64_t>(FData.capacity()); }
    void SetCapacity(int64_t capacity);
    void SetSize(int64_t size);
    void Clear();
    const uint8_t* ReadSpan(int64_t position, int64_t count) const override;
    // Spans lie within Capacity(): a caller that wants coders to write side by side reserves it.
    uint8_t* WriteSpan(int64_t position, int64_t count) override;
    void ReleaseSpan(int64_t size) override;
    // Replaces the contents with the file's bytes and moves to position 0.
    void LoadFromFile(const std::string& fileName);
    // Replaces the file only once every byte is written (see TSafeFileStream).
    void SaveToFile(const std::string& fileName) const;

private:
    std::vector<uint8_t> FData;
    int64_t FPosition = 0;
};

class TFileStream : public TStream {
public:
    enum class Mode { Create, OpenRead };
    // Create makes a new file or replaces an existing one; OpenRead opens one for reading.
    TFileStream(const std::string& fileName, Mode mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    void Write(const void* buffer, int64_t count) override;
    int64_t Position() const override;
    void SetPosition(int64_t position) override;
    int64_t Size() const override;

private:
    std::string FFileName;
    std::FILE* FFile = nullptr;
};
