#pragma once
// The error kinds the codec and its platform raise.
#include <stdexcept>
#include <string>

// What a codec fault is, so that callers choose their status from it rather than from the text.
enum class TCodecFault {
    None,
    InvalidArgument,   // the caller's buffers or streams do not hold what the call needs
    InvalidParameter,  // an image or coding parameter out of range
    SampleRange,       // a sample above MAXVAL
    InvalidStream,     // a stream that breaks the format
    TruncatedStream,   // a stream that ends before its image does
    Unsupported,       // a valid stream using what this codec does not decode
    OutOfMemory,
    Internal,
};

// The codec's one error: a refused parameter, a malformed segment, no memory.
class ECodecError : public std::runtime_error {
public:
    ECodecError(TCodecFault fault, const std::string& message) : std::runtime_error(message), FFault(fault) {}
    TCodecFault Fault() const { return FFault; }

private:
    TCodecFault FFault;
};

// A file that cannot be opened, read or written. SystemError is the errno behind it, or 0.
class EStreamError : public std::runtime_error {
public:
    explicit EStreamError(const std::string& message, int systemError = 0)
        : std::runtime_error(message), FSystemError(systemError)
    {
    }
    int SystemError() const { return FSystemError; }

private:
    int FSystemError;
};

// An internal invariant of the codec broke. Raised in every build type, never compiled out.
class EAssertionFailed : public std::runtime_error {
public:
    explicit EAssertionFailed(const std::string& message) : std::runtime_error(message) {}
};

[[noreturn]] void AssertionFailed(const char* condition, const char* file, int line);

#define KL_ASSERT(condition) \
    ((condition) ? (void)0 : AssertionFailed(#condition, __FILE__, __LINE__))
