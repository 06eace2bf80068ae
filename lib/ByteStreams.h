#pragma once
// Streams over memory the library does not own: the caller's output buffer written in place,
// or the encoded bytes handed to a callback. (The caller's input is read in place by the
// platform's TSpanReader.)
#include <cstring>
#include <functional>

#include "platform/Streams.h"

namespace jls_internal {

// Raised when an output cannot take more bytes; the entry points turn it into a status.
struct TOutputFull {};

class TSpanWriter : public TStream {
public:
    TSpanWriter(void* data, size_t capacity) : FData(static_cast<uint8_t*>(data)), FCapacity(capacity) {}

    int64_t Read(void*, int64_t) override { return 0; }
    void Write(const void* buffer, int64_t count) override
    {
        const size_t n = static_cast<size_t>(count);
        if (n > FCapacity - FPosition)
            throw TOutputFull{};
        if (n)
            std::memcpy(FData + FPosition, buffer, n);
        FPosition += n;
        FSize = std::max(FSize, FPosition);
    }
    int64_t Position() const override { return static_cast<int64_t>(FPosition); }
    void SetPosition(int64_t position) override { FPosition = std::min(static_cast<size_t>(position), FSize); }
    int64_t Size() const override { return static_cast<int64_t>(FSize); }
    uint8_t* WriteSpan(int64_t position, int64_t count) override
    {
        if (position < 0 || count < 0 || static_cast<size_t>(position + count) > FCapacity)
            return nullptr;
        FSize = std::max(FSize, static_cast<size_t>(position + count));
        return FData + position;
    }
    void ReleaseSpan(int64_t size) override
    {
        if (size >= 0)
            FSize = std::min(FSize, static_cast<size_t>(size));
        FPosition = std::min(FPosition, FSize);
    }

private:
    uint8_t* FData;
    size_t FCapacity;
    size_t FPosition = 0;
    size_t FSize = 0;
};

// Append-only: the encoder writes its stream front to back.
class TCallbackWriter : public TStream {
public:
    using TSink = std::function<bool(const uint8_t*, size_t)>;
    explicit TCallbackWriter(TSink sink) : FSink(std::move(sink)) {}

    int64_t Read(void*, int64_t) override { return 0; }
    void Write(const void* buffer, int64_t count) override
    {
        if (!FSink(static_cast<const uint8_t*>(buffer), static_cast<size_t>(count)))
            throw TOutputFull{};
        FSize += count;
    }
    int64_t Position() const override { return FSize; }
    void SetPosition(int64_t) override {}
    int64_t Size() const override { return FSize; }

private:
    TSink FSink;
    int64_t FSize = 0;
};

}  // namespace jls_internal
