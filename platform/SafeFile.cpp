#include "SafeFile.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "Errors.h"
#include "System.h"

namespace {

// Names of the temporary files now open, for a signal handler to remove: fixed storage and
// atomic states, since a handler may neither allocate nor take locks. A name that finds no
// free slot is only left to the destructor. A slot is taken (FILLING) and named (OPENING)
// before its file is created, and LIVE once it is.
constexpr int SIGNAL_SLOTS = 256;
constexpr size_t SIGNAL_NAME_BYTES = 4096;
enum : int { SLOT_FREE, SLOT_FILLING, SLOT_OPENING, SLOT_LIVE };
std::atomic<int> slotStates[SIGNAL_SLOTS];
char slotNames[SIGNAL_SLOTS][SIGNAL_NAME_BYTES];
// Set by the handler before it looks at the slots: no file is created after that.
std::atomic<bool> terminating{false};
constexpr int TERMINATING = -2;

int RegisterTemporaryName(const std::string& name)
{
    if (name.size() >= SIGNAL_NAME_BYTES)
        return -1;
    for (int slot = 0; slot < SIGNAL_SLOTS; ++slot) {
        int expected = SLOT_FREE;
        if (slotStates[slot].compare_exchange_strong(expected, SLOT_FILLING)) {
            if (terminating.load()) {
                slotStates[slot].store(SLOT_FREE);
                return TERMINATING;
            }
            std::memcpy(slotNames[slot], name.c_str(), name.size() + 1);
            slotStates[slot].store(SLOT_OPENING);
            return slot;
        }
    }
    return -1;
}

void MarkTemporaryFileOpen(int slot)
{
    if (slot >= 0)
        slotStates[slot].store(SLOT_LIVE);
}

void ReleaseTemporaryName(int slot)
{
    if (slot >= 0)
        slotStates[slot].store(SLOT_FREE);
}

const char TEMPORARY_MARK[] = ".tmp-";

// This host's name as temporary names carry it: no '/' nor '\\'.
const std::string& HostName()
{
    static const std::string name = [] {
        std::string host = ThisHostName();
        for (char& c : host)
            if (c == '/' || c == '\\')
                c = '_';
        return host;
    }();
    return name;
}

// Splits off a trailing "-DIGITS"; false when the name does not end so.
bool TakeNumber(std::string& name, long long& number)
{
    const size_t dash = name.rfind('-');
    if (dash == std::string::npos || dash + 1 == name.size() || dash + 19 < name.size())
        return false;
    number = 0;
    for (size_t i = dash + 1; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return false;
        number = number * 10 + (name[i] - '0');
    }
    name.resize(dash);
    return true;
}

// The process id of a temporary name made on this host, or 0.
int64_t OwnerOnThisHost(std::string name)
{
    long long counter = 0, pid = 0;
    if (!TakeNumber(name, counter) || !TakeNumber(name, pid) || pid <= 0)
        return 0;
    const std::string& host = HostName();
    const std::string ending = TEMPORARY_MARK + host;
    if (name.size() <= ending.size() || name.compare(name.size() - ending.size(), ending.size(), ending) != 0)
        return 0;
    return pid;
}

void RemoveTemporaryFiles()
{
    terminating.store(true);
    for (int slot = 0; slot < SIGNAL_SLOTS; ++slot) {
        // Another thread creating its file now finishes first, so that the file is there to
        // remove. The waiting is bounded: the thread may be this one, interrupted.
        for (int wait = 0; wait < 100; ++wait) {
            const int state = slotStates[slot].load();
            if (state != SLOT_FILLING && state != SLOT_OPENING)
                break;
            SleepMillisecond();
        }
        const int state = slotStates[slot].load();
        if (state == SLOT_OPENING || state == SLOT_LIVE)
            RemoveFileFromHandler(slotNames[slot]);
    }
}

}  // namespace

void RemoveTemporaryFilesOnSignals() { CallBeforeTermination(RemoveTemporaryFiles); }

TSafeFileStream::TSafeFileStream(const std::string& fileName, bool durable)
    : FFileName(fileName), FDurable(durable)
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        FTemporaryName = fileName + TEMPORARY_MARK + HostName() + "-" + std::to_string(ThisProcessId()) + "-" +
                         std::to_string(counter++);
        // Known to the signal handler before it exists, so that no moment leaves it behind.
        FSignalSlot = RegisterTemporaryName(FTemporaryName);
        if (FSignalSlot == TERMINATING)
            throw EStreamError("Cannot create file \"" + fileName + "\": the program is ending");
        FDescriptor = CreateNewFile(FTemporaryName);
        if (FDescriptor >= 0) {
            MarkTemporaryFileOpen(FSignalSlot);
            break;
        }
        const int error = errno;
        ReleaseTemporaryName(FSignalSlot);
        FSignalSlot = -1;
        errno = error;
        if (error != EEXIST)
            break;
    }
    if (FDescriptor < 0)
        throw EStreamError("Cannot create file \"" + fileName + "\": " + std::strerror(errno), errno);
}

TSafeFileStream::~TSafeFileStream()
{
    if (FDescriptor >= 0)
        CloseFile(FDescriptor);
    if (!FCommitted)
        RemoveFile(FTemporaryName);
    ReleaseTemporaryName(FSignalSlot);
}

void TSafeFileStream::Fail(int error)
{
    if (FDescriptor >= 0)
        CloseFile(FDescriptor);
    FDescriptor = -1;
    throw EStreamError("Cannot write file \"" + FFileName + "\": " + std::strerror(error), error);
}

int64_t TSafeFileStream::Read(void* buffer, int64_t count)
{
    if (count <= 0 || FDescriptor < 0)
        return 0;
    const int64_t n = ReadAt(FDescriptor, buffer, static_cast<size_t>(count), FPosition);
    if (n < 0)
        throw EStreamError("Cannot read file \"" + FTemporaryName + "\": " + std::strerror(errno));
    FPosition += n;
    return n;
}

void TSafeFileStream::Write(const void* buffer, int64_t count)
{
    if (FDescriptor < 0)
        throw EStreamError("Cannot write file \"" + FFileName + "\": already closed");
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
        const int64_t n = WriteAt(FDescriptor, bytes, static_cast<size_t>(count), FPosition);
        if (n <= 0)
            Fail(n < 0 ? errno : ENOSPC);
        bytes += n;
        count -= n;
        FPosition += n;
    }
    if (FPosition > FSize)
        FSize = FPosition;
}

void TSafeFileStream::SetPosition(int64_t position) { FPosition = position < 0 ? 0 : position; }

void TSafeFileStream::Commit()
{
    if (FDescriptor < 0)
        throw EStreamError("Cannot write file \"" + FFileName + "\": already closed");
    if (FDurable)
        if (const int error = FlushFileToDisk(FDescriptor))
            Fail(error);
    // A full disk may only show at close on some file systems: its result counts.
    const int closed = CloseFile(FDescriptor);
    FDescriptor = -1;
    if (closed != 0)
        Fail(closed);
    if (const int error = RenameReplacing(FTemporaryName, FFileName))
        Fail(error);
    FCommitted = true;
    ReleaseTemporaryName(FSignalSlot);
    FSignalSlot = -1;
}

void FlushFolder(const std::string& folder)
{
    const std::string name = folder.empty() ? "." : folder;
    if (const int error = FlushFolderToDisk(name))
        throw EStreamError("Cannot flush folder \"" + name + "\": " + std::strerror(error), error);
}

int RemoveAbandonedTemporaryFiles(const std::string& folder)
{
    std::error_code error;
    std::filesystem::directory_iterator entry(folder.empty() ? "." : folder, error);
    int removed = 0;
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        const int64_t owner = OwnerOnThisHost(name);
        if (owner == 0 || owner == ThisProcessId() || ProcessRuns(owner))
            continue;
        const std::string path = (folder.empty() ? std::string() : folder + "/") + name;
        if (RemoveFile(path) == 0)
            ++removed;
    }
    return removed;
}

void SaveFileSafely(const std::string& fileName, const void* data, int64_t size)
{
    TSafeFileStream file(fileName);
    file.Write(data, size);
    file.Commit();
}
