#pragma once
// The two error kinds the codec and its platform raise. Each carries only a message.
#include <stdexcept>
#include <string>

// The codec's one error: a refused parameter, a malformed segment, no memory.
class ECodecError : public std::runtime_error {
public:
    explicit ECodecError(const std::string& message) : std::runtime_error(message) {}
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
