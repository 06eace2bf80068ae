#pragma once
// What the operating system does differently, behind one interface: files by descriptor,
// their identity and times, the atomic replace, processes and the end of the program. One
// implementation is built: SystemPosix.cpp or SystemWindows.cpp. Names are as the C library
// takes them (UTF-8 in jls.exe, whose manifest makes it its code page); errors are errno values.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct TFileStatus {
    bool Regular = false;
    bool Directory = false;
    int64_t Size = 0;
    // Equal for two names of one file: the device (volume) and the file's number on it.
    uint64_t Volume = 0;
    uint64_t Index = 0;
    int64_t ModifiedSeconds = 0;
    int64_t ModifiedNanoseconds = 0;
    int64_t AccessedSeconds = 0;
    int64_t AccessedNanoseconds = 0;
    // The permission bits, where the system has them.
    uint32_t Permissions = 0;

    bool SameFileAs(const TFileStatus& other) const { return Volume == other.Volume && Index == other.Index; }
};

// The file or folder the name leads to (through links); empty, with errno set, when none.
std::optional<TFileStatus> FileStatusOf(const std::string& name);
// The input's modification time (and access time, permission bits where there are any) onto
// the output; quiet when it cannot.
void CopyFileAttributes(const TFileStatus& input, const std::string& output);

// Descriptors of binary files, not inherited by programs started meanwhile; -1 on failure.
int OpenForReading(const std::string& name);
// Creates the file; fails with EEXIST when it exists.
int CreateNewFile(const std::string& name);
// 0 or the error: a full disk may only show at close on some file systems.
int CloseFile(int descriptor);
// The size of an open regular file, -1 for anything else; IsFolder for an opened folder.
int64_t RegularFileSize(int descriptor);
bool IsFolder(int descriptor);
// Up to count bytes; 0 at the end, -1 on failure. Interrupted calls are resumed.
int64_t ReadSome(int descriptor, void* buffer, size_t count);
// At an offset, for descriptors used only so.
int64_t ReadAt(int descriptor, void* buffer, size_t count, int64_t offset);
int64_t WriteAt(int descriptor, const void* buffer, size_t count, int64_t offset);
// Writes every byte; returns 0 or the error.
int WriteAll(int descriptor, const void* buffer, size_t count);
// The file's data on the disk; 0 or the error.
int FlushFileToDisk(int descriptor);
// The renames done in the folder on the disk; 0 or the error (none where the system needs none).
int FlushFolderToDisk(const std::string& folder);
// Renames from over to, replacing an existing to in one step; 0 or the error.
int RenameReplacing(const std::string& from, const std::string& to);
int RemoveFile(const std::string& name);
bool CanRead(const std::string& name);
// A shell pattern (*, ?, [set]) matched against the whole text; '*' crosses folders too.
bool MatchesPattern(const std::string& pattern, const std::string& text);

// Standard input and output as binary streams: no line-end translation.
int StandardInput();
int StandardOutput();
int StandardError();
bool IsTerminal(int descriptor);
// Every standard stream, text too, carries its bytes as written: a program's output is then
// the same on every system.
void UseBinaryStandardStreams();

int64_t ThisProcessId();
// False only when no process of that id runs.
bool ProcessRuns(int64_t id);
// This computer's name; "localhost" when it has none.
std::string ThisHostName();
// Processor time the calling thread has used, in seconds (user and system); 0 where the
// system does not say. For showing how threads share work where the wall clock cannot.
double ThreadCpuSeconds();

// Calls cleanup when the user or the system asks the program to end (Ctrl+C, SIGTERM, a
// closed terminal or console), then lets it end as it would have. cleanup must be safe there:
// no allocation, no locks. For programs, not libraries: it replaces earlier handlers.
void CallBeforeTermination(void (*cleanup)());
// Removes the file from a termination handler: no allocation.
void RemoveFileFromHandler(const char* name);
// Sleeps a millisecond, from a termination handler too.
void SleepMillisecond();
