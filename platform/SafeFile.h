#pragma once
// All-or-nothing file output: bytes go to a temporary file beside the target, which replaces
// the target only when Commit succeeds. Until then, and on every failure, the target is
// untouched and the temporary file is removed. A temporary file is named
// TARGET.tmp-HOST-PID-N, so that one left by a process killed outright can be told from one
// still being written (RemoveAbandonedTemporaryFiles).
#include <cstdint>
#include <string>

#include "Streams.h"

class TSafeFileStream : public TStream {
public:
    // Creates the temporary file in the target's folder; raises EStreamError naming the target.
    // durable: Commit flushes the file to the disk before the rename, so that a crash cannot
    // leave a target that looks complete but is not; FlushFolder then makes the rename itself
    // last (one flush can serve many files of a folder).
    explicit TSafeFileStream(const std::string& fileName, bool durable = false);
    ~TSafeFileStream() override;
    TSafeFileStream(const TSafeFileStream&) = delete;
    TSafeFileStream& operator=(const TSafeFileStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    void Write(const void* buffer, int64_t count) override;
    int64_t Position() const override { return FPosition; }
    void SetPosition(int64_t position) override;
    int64_t Size() const override { return FSize; }

    // Flushes, closes and renames the temporary file over the target. Raises EStreamError.
    void Commit();
    const std::string& FileName() const { return FFileName; }
    const std::string& TemporaryName() const { return FTemporaryName; }

private:
    [[noreturn]] void Fail(int error);

    std::string FFileName;
    std::string FTemporaryName;
    int FDescriptor = -1;
    int64_t FPosition = 0;
    int64_t FSize = 0;
    bool FCommitted = false;
    bool FDurable = false;
    int FSignalSlot = -1;
};

// Makes SIGINT, SIGTERM and SIGHUP remove every temporary file of a live TSafeFileStream
// before the process ends as the signal asks. For programs, not libraries: it replaces the
// handlers of those signals.
void RemoveTemporaryFilesOnSignals();

// Flushes the folder's entries (renames done in it) to the disk. Raises EStreamError.
void FlushFolder(const std::string& folder);

// Removes the temporary files in the folder that processes of this host left behind when
// they were killed: those whose process no longer runs. Quiet about what it cannot remove.
// Returns the number removed.
int RemoveAbandonedTemporaryFiles(const std::string& folder);

// Writes the bytes to fileName through a TSafeFileStream.
void SaveFileSafely(const std::string& fileName, const void* data, int64_t size);
