#pragma once
// Standard error shared by parallel jobs: whole messages, never interleaved, and a progress
// line on a terminal that messages clear before they print.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Prints "jls: TEXT".
void PrintError(const std::string& text);

// One line on standard output, whole among parallel jobs.
void PrintOutputLine(const std::string& text);

// A file name fit for a one-line message: control characters as \n, \t or \xHH.
std::string Printable(const std::string& name);

// A JSON string of the text; bytes that are not UTF-8 become \udcXX, which Python's
// surrogateescape reads back into the same bytes.
std::string JsonString(const std::string& text);

// A message of the library or the codec in the tool's words: without the name of the routine
// that found the fault.
std::string PlainReason(const std::string& message);

// The codec's log lines, each after prefix.
void PrintLog(const std::vector<std::string>& lines, const std::string& prefix);

// Runs work for one file; an error of the data, of a file or of the codec is printed as
// "jls: NAME: message" (NAME the file at fault, fileName when the error names none) and
// gives false, with "NAME: message" in message when asked.
bool RunReportingErrors(const std::string& fileName, const std::function<void()>& work,
                        std::string* message = nullptr);

// Flushes standard output; 1, with the error printed, when it could not take everything.
int FlushStandardOutput();

class TProgress {
public:
    // Shows nothing unless standard error is a terminal. totalBytes: of the inputs, for the
    // estimate of the time left.
    TProgress(size_t total, uint64_t totalBytes = 0);
    ~TProgress();
    TProgress(const TProgress&) = delete;
    TProgress& operator=(const TProgress&) = delete;

    void FileDone(uint64_t bytes = 0);
    // Clears the line, before a summary.
    void Finish();

private:
    size_t FTotal;
    size_t FDone = 0;
    uint64_t FTotalBytes;
    uint64_t FDoneBytes = 0;
    std::chrono::steady_clock::time_point FStart;
};
