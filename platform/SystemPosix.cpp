/*
 * Implements the system interface with POSIX calls. Most functions wrap a single call and turn its
 * result into 0 or errno, -1 or a bool; those that read and write repeat a call that a signal
 * interrupted. Termination runs through a shared function pointer: CallBeforeTermination stores
 * the cleanup and installs one handler for three signals, and the handler runs the cleanup and
 * then lets the signal end the process by its default action.
 */
#include "System.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace {

TFileStatus StatusFrom(const struct stat& status)
{
    TFileStatus result;
    result.Regular = S_ISREG(status.st_mode);
    result.Directory = S_ISDIR(status.st_mode);
    result.Size = status.st_size;
    // Device and inode identify a file only together: inode numbers repeat across devices.
    result.Volume = static_cast<uint64_t>(status.st_dev);
    result.Index = static_cast<uint64_t>(status.st_ino);
    result.ModifiedSeconds = status.st_mtim.tv_sec;
    result.ModifiedNanoseconds = status.st_mtim.tv_nsec;
    result.AccessedSeconds = status.st_atim.tv_sec;
    result.AccessedNanoseconds = status.st_atim.tv_nsec;
    // Drops the file type bits and keeps the permissions with the set-user-ID, set-group-ID and
    // sticky bits: 0100644 becomes 0644.
    result.Permissions = status.st_mode & 07777;
    return result;
}

// Read inside the handler, so CallBeforeTermination sets it before installing any.
void (*terminationCleanup)() = nullptr;

void OnTerminationSignal(int signal)
{
    if (terminationCleanup)
        terminationCleanup();
    ::signal(signal, SIG_DFL);
    // The signal is blocked while its handler runs, so this one stays pending until the handler
    // returns and then meets the default action restored above. The process thus ends with the
    // signal as its cause.
    raise(signal);
}

}  // namespace

std::optional<TFileStatus> FileStatusOf(const std::string& name)
{
    struct stat status{};
    if (stat(name.c_str(), &status) != 0)
        return std::nullopt;
    return StatusFrom(status);
}

void CopyFileAttributes(const TFileStatus& input, const std::string& output)
{
    // Only what the owner may set; failures leave the output as written.
    chmod(output.c_str(), input.Permissions);
    // time_t and long are 32-bit on some targets (WebAssembly).
    const struct timespec times[2] = {
        {static_cast<time_t>(input.AccessedSeconds), static_cast<long>(input.AccessedNanoseconds)},
        {static_cast<time_t>(input.ModifiedSeconds), static_cast<long>(input.ModifiedNanoseconds)}};
    utimensat(AT_FDCWD, output.c_str(), times, 0);
}

int OpenForReading(const std::string& name) { return open(name.c_str(), O_RDONLY | O_CLOEXEC); }

// O_EXCL makes the check and the creation one step, so two processes cannot both create the same
// name. The umask narrows 0666.
int CreateNewFile(const std::string& name) { return open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }

int CloseFile(int descriptor) { return close(descriptor) == 0 ? 0 : errno; }

int64_t RegularFileSize(int descriptor)
{
    struct stat status{};
    return fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) ? status.st_size : -1;
}

bool IsFolder(int descriptor)
{
    struct stat status{};
    return fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode);
}

int64_t ReadSome(int descriptor, void* buffer, size_t count)
{
    ssize_t n;
    do
        n = read(descriptor, buffer, count);
    while (n < 0 && errno == EINTR);
    return n;
}

int64_t ReadAt(int descriptor, void* buffer, size_t count, int64_t offset)
{
    ssize_t n;
    do
        n = pread(descriptor, buffer, count, offset);
    while (n < 0 && errno == EINTR);
    return n;
}

// May write fewer bytes than asked; the caller has to go on from there, as TSafeFileStream::Write
// does.
int64_t WriteAt(int descriptor, const void* buffer, size_t count, int64_t offset)
{
    ssize_t n;
    do
        n = pwrite(descriptor, buffer, count, offset);
    while (n < 0 && errno == EINTR);
    return n;
}

int WriteAll(int descriptor, const void* buffer, size_t count)
{
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
        const ssize_t n = write(descriptor, bytes, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // write may take only a part: if 60 of 100 bytes go out, the next round offers the
        // remaining 40.
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return 0;
}

int FlushFileToDisk(int descriptor) { return fsync(descriptor) == 0 ? 0 : errno; }

int FlushFolderToDisk(const std::string& folder)
{
    const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return errno;
    // Kept before close, which may change errno.
    const int error = fsync(descriptor) == 0 ? 0 : errno;
    close(descriptor);
    // EINVAL: a file system whose folders cannot be flushed, nor need to be.
    return error == EINVAL ? 0 : error;
}

int RenameReplacing(const std::string& from, const std::string& to)
{
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int RemoveFile(const std::string& name) { return unlink(name.c_str()) == 0 ? 0 : errno; }

bool CanRead(const std::string& name) { return access(name.c_str(), R_OK) == 0; }

bool MatchesPattern(const std::string& pattern, const std::string& text)
{
    // Without FNM_PATHNAME among the flags, '*' matches '/' as well.
    return fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

int StandardInput() { return STDIN_FILENO; }

int StandardOutput() { return STDOUT_FILENO; }

int StandardError() { return STDERR_FILENO; }

void UseBinaryStandardStreams() {}

bool IsTerminal(int descriptor) { return isatty(descriptor) != 0; }

int64_t ThisProcessId() { return getpid(); }

// Signal 0 delivers nothing and only checks the id. EPERM means that the process exists but may
// not be signalled, so ESRCH alone counts as gone.
bool ProcessRuns(int64_t id) { return kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH; }

std::string ThisHostName()
{
    char text[256] = {};
    // The byte held back from gethostname stays zero, so a name cut short is still terminated.
    if (gethostname(text, sizeof text - 1) != 0 || text[0] == '\0')
        return "localhost";
    return text;
}

void CallBeforeTermination(void (*cleanup)())
{
    terminationCleanup = cleanup;
    struct sigaction action{};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    // One handler at a time, whichever of them comes.
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&action.sa_mask, signal);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

void RemoveFileFromHandler(const char* name) { unlink(name); }

double ThreadCpuSeconds()
{
#ifdef __EMSCRIPTEN__
    // The web module codes on one thread and imports nothing from its host: no clock there.
    return 0;
#else
    timespec used{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used) != 0)
        return 0;
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
#endif
}

void SleepMillisecond()
{
    const timespec millisecond{0, 1000000};
    // A signal may end the sleep early; callers are not told, so it suits repeated polling rather
    // than exact timing.
    nanosleep(&millisecond, nullptr);
}
