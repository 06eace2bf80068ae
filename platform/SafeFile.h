#pragma once
// All-or-nothing file output: bytes go to a temporary file beside the target, which replaces
// the target only when Commit succeeds. Until then, and on every failure, the target is
// untouched and the temporary file is removed.
#include <cstdint>
#include <string>

#include "Streams.h"

class TSafeFileStream : public TStream {
public:
    // Creates the temporary file in the target's folder; raises EStreamError naming the target.
    explicit TSafeFileStream(const std::string& fileName);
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
    int FSignalSlot = -1;
};

// Makes SIGINT, SIGTERM and SIGHUP remove every temporary file of a live TSafeFileStream
// before the process ends as the signal asks. For programs, not libraries: it replaces the
// handlers of those signals.
void RemoveTemporaryFilesOnSignals();

// Writes the bytes to fileName through a TSafeFileStream.
void SaveFileSafely(const std::string& fileName, const void* data, int64_t size);
