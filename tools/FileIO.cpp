/*
 * Reads whole files, writes to standard output, decides whether an output may be written, and
 * looks after the folders that outputs go to. System errors in reading, writing and flushing
 * become EDataError carrying the name to show. Two sets are shared between threads, each under its
 * own mutex: folders waiting for a flush, filled by NoteWrittenOutput and emptied by
 * FlushWrittenFolders, and folders already cleared of abandoned temporary files. Both hold the
 * result of FolderOf, so outputs noted in one folder before a flush share that flush.
 */
#include "FileIO.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <mutex>
#include <set>

#include "Console.h"
#include "SourceRecord.h"
#include "ToolErrors.h"
#include "platform/Errors.h"
#include "platform/SafeFile.h"

namespace {

std::string Reason(int error) { return std::strerror(error); }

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
    const int descriptor = standardInput ? StandardInput() : OpenForReading(fileName);
    if (descriptor < 0)
        throw EDataError(fileName, "cannot open file: " + Reason(errno));
    std::vector<uint8_t> bytes;
    // Sized once for a regular file, rather than grown by copies.
    if (const int64_t size = RegularFileSize(descriptor); size > 0)
        bytes.reserve(static_cast<size_t>(size));
    uint8_t block[65536];
    int error = 0;
    // Reads until the end is reported, whatever size was reserved, so pipes and files that have
    // grown are read in full.
    for (;;) {
        const int64_t n = ReadSome(descriptor, block, sizeof block);
        if (n < 0) {
            // Kept at once: closing the descriptor below may change errno.
            error = errno;
            break;
        }
        if (n == 0)
            break;
        bytes.insert(bytes.end(), block, block + n);
    }
    if (!standardInput)
        CloseFile(descriptor);
    if (error != 0)
        throw EDataError(DisplayName(fileName, false), "cannot read file: " + Reason(error));
    return bytes;
}

void TStandardOutputStream::Write(const void* buffer, int64_t count)
{
    // WriteAll returns the error number itself, so errno is not consulted; the position moves on
    // only after a full write.
    if (const int error = WriteAll(StandardOutput(), buffer, static_cast<size_t>(count)))
        throw EDataError(DisplayName("-", true), "cannot write: " + Reason(error));
    FPosition += count;
}

TOutputCheck CheckOutput(const std::string& input, const std::string& output, bool force, bool skipExisting,
                         const TSourceRecord* source)
{
    if (output == "-") {
        if (IsTerminal(StandardOutput()))
            throw EDataError(DisplayName(output, true), "will not write binary data to a terminal");
        return TOutputCheck::Write;
    }
    const std::optional<TFileStatus> target = FileStatusOf(output);
    if (!target)
        return TOutputCheck::Write;
    // Compares the files' identity, not their names, so another path to the input is caught too.
    // It comes before the tests of force and skipExisting, which therefore cannot override it.
    if (input != "-")
        if (const std::optional<TFileStatus> inputStatus = FileStatusOf(input); inputStatus && inputStatus->SameFileAs(*target))
            throw EDataError(output, "is the input itself; refusing to overwrite it");
    if (source && target->Regular) {
        const std::optional<TSourceRecord> made = RecordOfOutput(output);
        if (made && made->Name != source->Name)
            throw EDataError(output, "is the output of " + Printable(made->Name) +
                                         ", another input of the same name; not replaced (--keep-extension gives "
                                         "each its own output)");
        // An output that is out of date, or has no record, is written again here even without
        // force.
        if (skipExisting)
            return made && source->SameSourceAs(*made) ? TOutputCheck::Skip : TOutputCheck::Write;
    }
    if (skipExisting)
        return TOutputCheck::Skip;
    if (!force && !target->Directory)
        throw EDataError(output, "exists (use --force to overwrite it, or --skip-existing)");
    return TOutputCheck::Write;
}

void CopyAttributes(const TFileStatus& input, const std::string& output) { CopyFileAttributes(input, output); }

namespace {

// Either slash separates folders on Windows: the path library knows which the system takes.
std::string FolderOf(const std::string& file)
{
    // A bare name such as "a.jls" has an empty parent path, which stands for the current folder.
    const std::string folder = std::filesystem::path(file).parent_path().string();
    return folder.empty() ? "." : folder;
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
        // Taking the whole set under the lock leaves the slow flushes outside it, and other
        // threads can go on noting outputs.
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
        // insert reports false in second when the folder was already there, so one caller per
        // folder goes on to the removal, which runs outside the lock.
        if (!cleaned.insert(folder).second)
            return;
    }
    RemoveAbandonedTemporaryFiles(folder);
}
