#pragma once
// Whole-file reads, standard output as a stream, and what an output must be before the tool
// writes it. The name "-" stands for standard input or standard output.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Streams.h"
#include "platform/System.h"

// The name to show in messages: "-" becomes "standard input" or "standard output".
std::string DisplayName(const std::string& fileName, bool output);

// Raises EDataError naming the file when it cannot be read.
std::vector<uint8_t> ReadWholeFile(const std::string& fileName);

// Raises EDataError naming standard output when a write fails (a closed pipe, a full disk).
class TStandardOutputStream : public TStream {
public:
    int64_t Read(void*, int64_t) override { return 0; }
    void Write(const void* buffer, int64_t count) override;
    int64_t Position() const override { return FPosition; }
    void SetPosition(int64_t) override {}
    int64_t Size() const override { return FPosition; }

private:
    int64_t FPosition = 0;
};

enum class TOutputCheck { Write, Skip };

struct TSourceRecord;

// Whether output may be written for input: refuses (EDataError naming the output) the input
// itself, whatever force says; an existing output unless force; binary data to a terminal.
// With the input's record (batches), an existing output made from another input is refused
// whatever force says; with skipExisting it is Skip when made from this input as it is now,
// else Write. Without a record, Skip when it exists and skipExisting.
TOutputCheck CheckOutput(const std::string& input, const std::string& output, bool force, bool skipExisting,
                         const TSourceRecord* source = nullptr);

// The folders of outputs renamed into place are flushed to disk once each, by
// FlushWrittenFolders before the run reports them done, or at once by FlushFolderOf (before a
// source is removed). Both raise EDataError naming the folder.
void NoteWrittenOutput(const std::string& output);
void FlushWrittenFolders();
void FlushFolderOf(const std::string& output);

// Before the first output into the output's folder in this run: the temporary files that
// killed processes left there removed.
void RemoveAbandonedTemporaryFilesBeside(const std::string& output);

// The input's modification time and permission bits onto the output; quiet when it cannot.
void CopyAttributes(const TFileStatus& input, const std::string& output);
