#include "FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <mutex>
#include <set>

#include "Console.h"
#include "SourceRecord.h"
#include "ToolErrors.h"
#include "platform/Errors.h"
#include "platform/SafeFile.h"

namespace {

std::string Reason(int error) { return std::strerror(error); }

// Returns errno of the failed write, or 0.
int WriteAll(int descriptor, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(descriptor, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

std::string DisplayName(const std::string& fileName, bool output)
{
    if (fileName == "-")
        return output ? "standard output" : "standard input";
    return fileName;
}

std::vector<uint8_t> ReadWholeFile(const std::string& fileName)
{
    const bool standardInput = fileName == "-";
    const int descriptor = standardInput ? STDIN_FILENO : open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        throw EDataError(fileName, "cannot open file: " + Reason(errno));
    std::vector<uint8_t> bytes;
    // Sized once for a regular file, rather than grown by copies.
    struct stat status{};
    if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode))
        bytes.reserve(static_cast<size_t>(status.st_size));
    uint8_t block[65536];
    int error = 0;
    for (;;) {
        const ssize_t n = read(descriptor, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            break;
        }
        if (n == 0)
            break;
        bytes.insert(bytes.end(), block, block + n);
    }
    if (!standardInput)
        close(descriptor);
    if (error != 0)
        throw EDataError(DisplayName(fileName, false), "cannot read file: " + Reason(error));
    return bytes;
}

void TStandardOutputStream::Write(const void* buffer, int64_t count)
{
    if (const int error = WriteAll(STDOUT_FILENO, static_cast<const uint8_t*>(buffer), static_cast<size_t>(count)))
        throw EDataError(DisplayName("-", true), "cannot write: " + Reason(error));
    FPosition += count;
}

TOutputCheck CheckOutput(const std::string& input, const std::string& output, bool force, bool skipExisting,
                         const TSourceRecord* source)
{
    if (output == "-") {
        if (isatty(STDOUT_FILENO))
            throw EDataError(DisplayName(output, true), "will not write binary data to a terminal");
        return TOutputCheck::Write;
    }
    struct stat target{};
    if (stat(output.c_str(), &target) != 0)
        return TOutputCheck::Write;
    struct stat inputStatus{};
    if (input != "-" && stat(input.c_str(), &inputStatus) == 0 && inputStatus.st_dev == target.st_dev &&
        inputStatus.st_ino == target.st_ino)
        throw EDataError(output, "is the input itself; refusing to overwrite it");
    if (source && S_ISREG(target.st_mode)) {
        const std::optional<TSourceRecord> made = RecordOfOutput(output);
        if (made && made->Name != source->Name)
            throw EDataError(output, "is the output of " + Printable(made->Name) +
                                         ", another input of the same name; not replaced (--keep-extension gives "
                                         "each its own output)");
        if (skipExisting)
            return made && source->SameSourceAs(*made) ? TOutputCheck::Skip : TOutputCheck::Write;
    }
    if (skipExisting)
        return TOutputCheck::Skip;
    if (!force && !S_ISDIR(target.st_mode))
        throw EDataError(output, "exists (use --force to overwrite it, or --skip-existing)");
    return TOutputCheck::Write;
}

void CopyAttributes(const struct stat& input, const std::string& output)
{
    // Only what the owner may set; failures leave the output as written.
    chmod(output.c_str(), input.st_mode & 07777);
    const struct timespec times[2] = {input.st_atim, input.st_mtim};
    utimensat(AT_FDCWD, output.c_str(), times, 0);
}

namespace {

std::string FolderOf(const std::string& file)
{
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
}

std::mutex writtenMutex;
std::set<std::string> writtenFolders;

void Flush(const std::string& folder)
{
    try {
        FlushFolder(folder);
    } catch (const EStreamError& e) {
        throw EDataError(folder, std::string("cannot flush the folder to disk: ") + std::strerror(e.SystemError()));
    }
}

}  // namespace

void NoteWrittenOutput(const std::string& output)
{
    const std::lock_guard lock(writtenMutex);
    writtenFolders.insert(FolderOf(output));
}

void FlushWrittenFolders()
{
    std::set<std::string> folders;
    {
        const std::lock_guard lock(writtenMutex);
        folders.swap(writtenFolders);
    }
    for (const auto& folder : folders)
        Flush(folder);
}

void FlushFolderOf(const std::string& output) { Flush(FolderOf(output)); }

void RemoveAbandonedTemporaryFilesBeside(const std::string& output)
{
    static std::mutex mutex;
    static std::set<std::string> cleaned;
    const std::string folder = FolderOf(output);
    {
        const std::lock_guard lock(mutex);
        if (!cleaned.insert(folder).second)
            return;
    }
    RemoveAbandonedTemporaryFiles(folder);
}
