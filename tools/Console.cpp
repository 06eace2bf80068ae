#include "Console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/Errors.h"
#include "FileIO.h"
#include "ImageFile.h"
#include "ToolErrors.h"

namespace {

std::mutex consoleMutex;
bool progressShown = false;

// With consoleMutex held.
void ClearProgress()
{
    if (progressShown)
        std::fputs("\r\033[K", stderr);
    progressShown = false;
}

}  // namespace

void PrintError(const std::string& text)
{
    std::lock_guard lock(consoleMutex);
    ClearProgress();
    std::fprintf(stderr, "jls: %s\n", text.c_str());
}

void PrintLog(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::lock_guard lock(consoleMutex);
    ClearProgress();
    for (const auto& line : lines)
        std::fprintf(stderr, "%s%s\n", prefix.c_str(), line.c_str());
}

bool RunReportingErrors(const std::string& fileName, const std::function<void()>& work)
{
    const std::string name = DisplayName(fileName, false);
    try {
        work();
        return true;
    } catch (const EImageFileError& e) {
        PrintError((e.FileName().empty() ? name : e.FileName()) + ": " + e.Reason());
    } catch (const EDataError& e) {
        PrintError((e.FileName().empty() ? name : e.FileName()) + ": " + e.what());
    } catch (const ECodecError& e) {
        PrintError(name + ": " + e.what());
    } catch (const EStreamError& e) {
        PrintError(name + ": " + e.what());
    } catch (const EAssertionFailed& e) {
        PrintError(name + ": internal error: " + e.what());
    } catch (const std::bad_alloc&) {
        PrintError(name + ": out of memory");
    } catch (const std::length_error&) {
        PrintError(name + ": out of memory");
    }
    return false;
}

// 1 when standard output could not take everything printed.
int FlushStandardOutput()
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        PrintError(DisplayName("-", true) + ": cannot write: " + std::strerror(errno));
        return 1;
    }
    return 0;
}


TProgress::TProgress(size_t total) : FTotal(isatty(STDERR_FILENO) ? total : 0) {}

TProgress::~TProgress()
{
    std::lock_guard lock(consoleMutex);
    ClearProgress();
}

void TProgress::Finish()
{
    std::lock_guard lock(consoleMutex);
    ClearProgress();
}

void TProgress::FileDone()
{
    if (FTotal == 0)
        return;
    std::lock_guard lock(consoleMutex);
    ++FDone;
    std::fprintf(stderr, "\rjls: %zu/%zu files", FDone, FTotal);
    std::fflush(stderr);
    progressShown = true;
}
