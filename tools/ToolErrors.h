#pragma once
// The tool's two failure kinds. main turns them into exit codes: a usage error is 2, a data
// error (a file, its contents or the codec's verdict on them) is 1.
#include <stdexcept>
#include <string>

class EUsageError : public std::runtime_error {
public:
    explicit EUsageError(const std::string& message) : std::runtime_error(message) {}
};

// Carries the name of the file at fault when the thrower knows it; otherwise the caller
// names the file it was working on.
class EDataError : public std::runtime_error {
public:
    explicit EDataError(const std::string& message) : std::runtime_error(message) {}
    EDataError(std::string fileName, const std::string& message)
        : std::runtime_error(message), FFileName(std::move(fileName))
    {
    }
    const std::string& FileName() const { return FFileName; }

private:
    std::string FFileName;
};
