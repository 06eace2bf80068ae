/*
 * Carries out file, stream, process and time operations on Windows with Win32 calls and the C
 * library's descriptor functions. Callers pass narrow names, which Wide converts for the wide
 * calls, and hold open files as C descriptors, from which HandleOf gets the Win32 handle when a
 * read or write names its own offset. Win32 failures are folded by ErrnoOf into a few errno
 * values, which LastError both stores and returns. The state kept here is the cleanup pointer that
 * the console handler calls, and the function statics that switch standard input and output to
 * binary on first use.
 */
#include "System.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>

// Names are in the process's code page, as every narrow call of the C and C++ libraries takes
// them: UTF-8 for a program whose manifest asks for it (jls.exe does).
namespace {

// The first call only measures and the second fills. The length is passed explicitly, so the count
// includes no terminator; the wstring supplies its own for c_str().
std::wstring Wide(const std::string& name)
{
    // MultiByteToWideChar treats a length of 0 as an invalid parameter, so an empty name is
    // answered before it.
    if (name.empty())
        return {};
    const int size = MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), wide.data(), size);
    return wide;
}

// Several Win32 codes share one errno value, and a code not listed becomes EIO, so a caller always
// gets a nonzero error.
int ErrnoOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    // RenameReplacing does not allow a copy, so a move to another volume ends here as EXDEV.
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    default:
        return EIO;
    }
}

// Must run before any other Win32 call, even a CloseHandle, as that may replace the thread's last
// error.
int LastError()
{
    errno = ErrnoOf(GetLastError());
    return errno;
}

// FILETIME counts 100 ns steps from 1601; the tool's times count from 1970.
constexpr int64_t FILETIME_1970 = 116444736000000000;
constexpr int64_t STEPS_PER_SECOND = 10000000;

// Rounds the seconds down, so that nanoseconds stays within 0 to 999999900 for times before 1970
// too. One step before 1970 gives steps = -1, hence 0 seconds and rest -1, corrected to -1 seconds
// and 999999900 nanoseconds.
void SplitTime(const FILETIME& time, int64_t& seconds, int64_t& nanoseconds)
{
    const int64_t steps =
        static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) - FILETIME_1970;
    seconds = steps / STEPS_PER_SECOND;
    int64_t rest = steps % STEPS_PER_SECOND;
    if (rest < 0) {
        rest += STEPS_PER_SECOND;
        --seconds;
    }
    nanoseconds = rest * 100;
}

// The inverse of SplitTime, dropping what is finer than 100 ns: -1 seconds and 999999900
// nanoseconds give -10000000 + 9999999 = -1 step from 1970 again.
FILETIME JoinTime(int64_t seconds, int64_t nanoseconds)
{
    const auto steps = static_cast<uint64_t>(seconds * STEPS_PER_SECOND + nanoseconds / 100 + FILETIME_1970);
    return {static_cast<DWORD>(steps), static_cast<DWORD>(steps >> 32)};
}

// The descriptor still owns the handle: it is closed through CloseFile, not with CloseHandle.
HANDLE HandleOf(int descriptor) { return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)); }

// One call moves at most this much: the C library's counts are int, Windows' DWORD.
constexpr size_t MAX_TRANSFER = 1u << 30;

// Set by CallBeforeTermination and read by OnConsoleEvent, which Windows runs on a thread of its
// own, so the cleanup may run while the program's other threads are still working.
void (*terminationCleanup)() = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD)
{
    // Every event ends the program: Ctrl+C, Ctrl+Break, the console closed, log off, shutdown.
    if (terminationCleanup)
        terminationCleanup();
    // Not handled: the default handler ends the process.
    return FALSE;
}

// Names are compared as the file system does, without regard to case; either slash
// separates folders.
char Folded(char c)
{
    if (c == '\\')
        return '/';
    // Only ASCII letters are folded; the bytes of other characters are compared as they are.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The set "[...]" starting at pattern[p]: whether c is in it, and the index after its ']';
// 0 when it is not closed, and so taken literally.
size_t MatchSet(const std::string& pattern, size_t p, char c, bool& matched)
{
    size_t i = p + 1;
    const bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
    if (negated)
        ++i;
    // A ']' in first place is a member and does not close the set: "[]a]" holds ']' and 'a'.
    const size_t first = i;
    bool found = false;
    for (; i < pattern.size(); ++i) {
        if (pattern[i] == ']' && i > first) {
            // Here found tells whether c is among the members; a negated set turns that round.
            matched = found != negated;
            return i + 1;
        }
        const char low = Folded(pattern[i]);
        char high = low;
        // A '-' just before the closing ']' is an ordinary member, so "[a-]" holds 'a' and '-'.
        // Both ends of a range are folded as c already is, so "[A-F]" also takes 'c'.
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            high = Folded(pattern[i + 2]);
            i += 2;
        }
        found = found || (low <= c && c <= high);
    }
    // matched is left as the caller set it, so its plain comparison with '[' stands.
    return 0;
}

// In text mode the C library would translate line ends and take Ctrl+Z in the input as its end,
// which would spoil binary data.
int BinaryStandardStream(int descriptor)
{
    _setmode(descriptor, _O_BINARY);
    return descriptor;
}

}  // namespace

// On failure the result is empty and errno holds the reason.
std::optional<TFileStatus> FileStatusOf(const std::string& name)
{
    // Folders open only with backup semantics; opening for no access reads any file's details.
    const HANDLE file = CreateFileW(Wide(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        LastError();
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = GetFileInformationByHandle(file, &information);
    // The error is fetched before CloseHandle can replace it.
    if (!known)
        LastError();
    CloseHandle(file);
    if (!known)
        return std::nullopt;
    TFileStatus status;
    status.Directory = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    status.Regular = !status.Directory && (information.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
    status.Size = static_cast<int64_t>((static_cast<uint64_t>(information.nFileSizeHigh) << 32) |
                                       information.nFileSizeLow);
    // Volume and index together identify the file itself, so two names can be compared for being
    // the same file.
    status.Volume = information.dwVolumeSerialNumber;
    status.Index = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    SplitTime(information.ftLastWriteTime, status.ModifiedSeconds, status.ModifiedNanoseconds);
    SplitTime(information.ftLastAccessTime, status.AccessedSeconds, status.AccessedNanoseconds);
    // The read-only attribute is all that is consulted here, so the permissions are one of two
    // values, the same for owner, group and others.
    status.Permissions = (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    return status;
}

// Works as a best effort: neither a failed open nor a failed SetFileTime is reported.
void CopyFileAttributes(const TFileStatus& input, const std::string& output)
{
    // The times only: a read-only attribute copied over would refuse the next replace.
    const HANDLE file = CreateFileW(Wide(output).c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    const FILETIME accessed = JoinTime(input.AccessedSeconds, input.AccessedNanoseconds);
    const FILETIME modified = JoinTime(input.ModifiedSeconds, input.ModifiedNanoseconds);
    // The null pointer leaves the creation time as it is.
    SetFileTime(file, nullptr, &accessed, &modified);
    CloseHandle(file);
}

int OpenForReading(const std::string& name)
{
    return _wopen(Wide(name).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

int CreateNewFile(const std::string& name)
{
    // _O_EXCL makes the call fail when the name exists, so an existing file is not truncated or
    // shared. _S_IWRITE keeps the new file from being marked read-only.
    return _wopen(Wide(name).c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

int CloseFile(int descriptor) { return _close(descriptor) == 0 ? 0 : errno; }

// Pipes, consoles and failed queries all give -1, so 0 means a regular file that is empty.
int64_t RegularFileSize(int descriptor)
{
    struct _stati64 status{};
    return _fstati64(descriptor, &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG ? status.st_size : -1;
}

// The C library opens no folder.
bool IsFolder(int) { return false; }

// May return fewer bytes than asked, at most MAX_TRANSFER, so a caller that needs them all must
// loop. 0 is the end and -1 a failure with errno set.
int64_t ReadSome(int descriptor, void* buffer, size_t count)
{
    return _read(descriptor, buffer, static_cast<unsigned>(std::min(count, MAX_TRANSFER)));
}

// The offset travels in the OVERLAPPED, so no seek is needed. On a synchronous handle Windows
// still moves the file position, so a following ReadSome would go on from after this block.
int64_t ReadAt(int descriptor, void* buffer, size_t count, int64_t offset)
{
    OVERLAPPED position{};
    // The offset is split into two halves: 5368709120 (5 GiB) becomes Offset 1073741824 and
    // OffsetHigh 1.
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    DWORD done = 0;
    // Reading at or past the end fails with ERROR_HANDLE_EOF when an offset is given; that is
    // reported as 0 bytes, as ReadSome does.
    if (!ReadFile(HandleOf(descriptor), buffer, static_cast<DWORD>(std::min(count, MAX_TRANSFER)), &done, &position))
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : (LastError(), -1);
    return done;
}

// Returns the bytes written, capped at MAX_TRANSFER, so larger blocks need further calls with the
// offset moved on.
int64_t WriteAt(int descriptor, const void* buffer, size_t count, int64_t offset)
{
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    DWORD done = 0;
    if (!WriteFile(HandleOf(descriptor), buffer, static_cast<DWORD>(std::min(count, MAX_TRANSFER)), &done, &position))
        return LastError(), -1;
    return done;
}

// Returns 0 or an errno value, and repeats until all is written: 3 GiB take at least three writes
// of up to 1 GiB.
int WriteAll(int descriptor, const void* buffer, size_t count)
{
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
        const int n = _write(descriptor, bytes, static_cast<unsigned>(std::min(count, MAX_TRANSFER)));
        if (n < 0)
            return errno;
        // No progress without an error is taken as a full disk; otherwise the loop would not end.
        if (n == 0)
            return ENOSPC;
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return 0;
}

int FlushFileToDisk(int descriptor) { return _commit(descriptor) == 0 ? 0 : errno; }

// A folder is not flushed on its own: RenameReplacing returns once the rename is on the disk.
int FlushFolderToDisk(const std::string&) { return 0; }

int RenameReplacing(const std::string& from, const std::string& to)
{
    if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    return LastError();
}

int RemoveFile(const std::string& name)
{
    if (DeleteFileW(Wide(name).c_str()))
        return 0;
    return LastError();
}

bool CanRead(const std::string& name) { return _waccess(Wide(name).c_str(), 4) == 0; }

// The pattern must cover the whole text, and '*' and '?' match slashes too. For "*.jls" and
// "a.b.jls", the first '.' matches but 'b' is not 'j', so the star grows to "a." and then "a.b",
// after which ".jls" fits to the end.
bool MatchesPattern(const std::string& pattern, const std::string& text)
{
    // On a mismatch the last '*' takes one character more, and matching resumes after it.
    size_t p = 0, t = 0, afterStar = std::string::npos, starText = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            afterStar = ++p;
            starText = t;
            continue;
        }
        if (p < pattern.size()) {
            const char c = Folded(text[t]);
            bool matched = pattern[p] == '?' || Folded(pattern[p]) == c;
            size_t next = p + 1;
            if (pattern[p] == '[')
                if (const size_t end = MatchSet(pattern, p, c, matched); end != 0)
                    next = end;
            if (matched) {
                p = next;
                ++t;
                continue;
            }
        }
        if (afterStar == std::string::npos)
            return false;
        // Going back to the last star is enough: an earlier one taking more could not reach a
        // match that the last one misses.
        p = afterStar;
        t = ++starText;
    }
    // Stars left over match nothing, so "a*" fits "a" and "*" fits an empty text.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

int StandardInput()
{
    // The static makes the switch happen once, on first use, even when several threads ask.
    static const int descriptor = BinaryStandardStream(0);
    return descriptor;
}

int StandardOutput()
{
    static const int descriptor = BinaryStandardStream(1);
    return descriptor;
}

// Leaves the mode alone; only UseBinaryStandardStreams makes this stream binary.
int StandardError() { return 2; }

void UseBinaryStandardStreams()
{
    StandardInput();
    StandardOutput();
    BinaryStandardStream(2);
}

bool IsTerminal(int descriptor) { return _isatty(descriptor) != 0; }

int64_t ThisProcessId() { return GetCurrentProcessId(); }

bool ProcessRuns(int64_t id)
{
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
    // Refused: it runs, under another user. Windows says "invalid parameter" for an id that no
    // process has, wine other things.
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    // An ended process can still be opened while someone holds a handle to it, so its exit code
    // decides. If the code cannot be read, the process counts as running.
    const bool runs = !GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
    CloseHandle(process);
    return runs;
}

std::string ThisHostName()
{
    char text[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof text;
    if (!GetComputerNameA(text, &size) || size == 0)
        return "localhost";
    return text;
}

void CallBeforeTermination(void (*cleanup)())
{
    // Stored before the handler is registered, so the first event already finds it.
    terminationCleanup = cleanup;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

// Takes the narrow name as it is, which spares the handler the heap strings that Wide would build.
void RemoveFileFromHandler(const char* name) { DeleteFileA(name); }

double ThreadCpuSeconds()
{
    FILETIME created, ended, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user))
        return 0;
    // Both in 100-nanosecond units.
    const auto ticks = [](const FILETIME& time) {
        return static_cast<double>(static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime);
    };
    // Kernel and user time are added: 5000000 and 2500000 ticks give 0.75 seconds.
    return (ticks(kernel) + ticks(user)) * 1e-7;
}

void SleepMillisecond() { Sleep(1); }
