#pragma once
// Standard error shared by parallel jobs: whole messages, never interleaved, and a progress
// line on a terminal that messages clear before they print.
#include <functional>
#include <string>
#include <vector>

// Prints "jls: TEXT".
void PrintError(const std::string& text);

// The codec's log lines, each after prefix.
void PrintLog(const std::vector<std::string>& lines, const std::string& prefix);

// Runs work for one file; an error of the data, of a file or of the codec is printed as
// "jls: NAME: message" (NAME the file at fault, fileName when the error names none) and
// gives false.
bool RunReportingErrors(const std::string& fileName, const std::function<void()>& work);

// Flushes standard output; 1, with the error printed, when it could not take everything.
int FlushStandardOutput();

class TProgress {
public:
    // Shows nothing unless standard error is a terminal.
    explicit TProgress(size_t total);
    ~TProgress();
    TProgress(const TProgress&) = delete;
    TProgress& operator=(const TProgress&) = delete;

    void FileDone();
    // Clears the line, before a summary.
    void Finish();

private:
    size_t FTotal;
    size_t FDone = 0;
};
