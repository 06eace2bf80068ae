/*
 * Prints whole lines for jobs that run at once, and turns exceptions into one-line messages. One
 * mutex guards the printing and the flag that says a progress line is on the terminal: messages
 * for standard error erase that line under the lock, and the next finished file draws it again.
 * RunReportingErrors builds its text before the lock is taken and ends by handing it to
 * PrintError.
 */
#include "Console.h"

#include <cctype>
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
    // Carriage return, then the terminal's erase-to-end-of-line sequence; skipped when no progress
    // line is shown.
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

void PrintOutputLine(const std::string& text)
{
    std::lock_guard lock(consoleMutex);
    std::fputs((text + "\n").c_str(), stdout);
}

std::string Printable(const std::string& name)
{
    std::string out;
    for (const char character : name) {
        const auto c = static_cast<unsigned char>(character);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A JSON string; bytes that are not UTF-8 become \\udcXX, as Python's surrogateescape reads them
// back into the same bytes.
std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte's top bits give the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is 14,
        // so three. A continuation byte such as 0xA9 matches none and gives 0.
        size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The length test keeps the loop below from reading past the end of a cut-off sequence.
        // 0xC0 and 0xC1 start only overlong forms; bytes above 0xF4 lie beyond Unicode's range.
        bool valid = length > 0 && i + length <= text.size() && !(c == 0xC0 || c == 0xC1 || c > 0xF4);
        for (size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(text[i + k]) >> 6) == 2;
        char escape[16];
        if (!valid) {
            std::snprintf(escape, sizeof escape, "\\udc%02x", c);
            out += escape;
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    return out + "\"";
}

std::string PlainReason(const std::string& message)
{
    // "read_jpegls_frame: inconsistent marker length": a routine's name, lower case with
    // underscores, ahead of the reason.
    const size_t colon = message.find(": ");
    // Without an underscore ahead of the colon the text is taken for an ordinary sentence: "PNG:
    // bad header" stays as it is.
    if (colon == std::string::npos || colon == 0 || message.find('_') > colon)
        return message;
    for (size_t i = 0; i < colon; ++i)
        if (!std::islower(static_cast<unsigned char>(message[i])) && message[i] != '_' &&
            !std::isdigit(static_cast<unsigned char>(message[i])))
            return message;
    return "damaged or unsupported stream: " + message.substr(colon + 2);
}

// Exception types not listed here pass through to the caller, with nothing printed and message
// untouched.
bool RunReportingErrors(const std::string& fileName, const std::function<void()>& work, std::string* message)
{
    const std::string name = DisplayName(fileName, false);
    std::string text;
    try {
        work();
        return true;
    } catch (const EImageFileError& e) {
        text = Printable(e.FileName().empty() ? name : e.FileName()) + ": " + e.Reason();
    } catch (const EDataError& e) {
        text = Printable(e.FileName().empty() ? name : e.FileName()) + ": " + PlainReason(e.what());
    } catch (const ECodecError& e) {
        text = Printable(name) + ": " + PlainReason(e.what());
    } catch (const EStreamError& e) {
        text = Printable(name) + ": " + e.what();
    } catch (const EAssertionFailed& e) {
        text = Printable(name) + ": internal error: " + e.what();
    } catch (const std::bad_alloc&) {
        text = Printable(name) + ": out of memory";
    } catch (const std::length_error&) {
        // Standard containers raise length_error for a size beyond their maximum, which to the
        // user is the same lack of memory.
        text = Printable(name) + ": out of memory";
    }
    PrintError(text);
    if (message)
        *message = text;
    return false;
}

// 1 when standard output could not take everything printed.
int FlushStandardOutput()
{
    // fflush answers for what is still buffered; ferror also remembers a write that failed
    // earlier.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        PrintError(DisplayName("-", true) + ": cannot write: " + std::strerror(errno));
        return 1;
    }
    return 0;
}


// A total of 0 doubles as the off switch: FileDone then returns at once and progressShown stays
// false.
TProgress::TProgress(size_t total, uint64_t totalBytes)
    : FTotal(IsTerminal(StandardError()) ? total : 0), FTotalBytes(totalBytes), FStart(std::chrono::steady_clock::now())
{
}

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

void TProgress::FileDone(uint64_t bytes)
{
    if (FTotal == 0)
        return;
    std::lock_guard lock(consoleMutex);
    // The counters change under the same lock as the drawing, so parallel jobs neither lose a file
    // nor draw an older count last.
    ++FDone;
    FDoneBytes += bytes;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
    // The bytes done so far set the pace of the rest.
    char left[48] = "";
    // Guards the division, and the unsigned subtraction when the inputs turn out larger than the
    // total given.
    if (FDoneBytes > 0 && FTotalBytes > FDoneBytes) {
        // 20 of 100 MB done in 10 s leaves 10 * 80 / 20 = 40 s. Below 90 s it prints seconds,
        // below 90 min minutes, then hours: 9000 s is 2.5 h.
        const double rest = seconds * static_cast<double>(FTotalBytes - FDoneBytes) / static_cast<double>(FDoneBytes);
        if (rest < 90)
            std::snprintf(left, sizeof left, ", %.0f s left", rest);
        else if (rest < 5400)
            std::snprintf(left, sizeof left, ", %.0f min left", rest / 60);
        else
            std::snprintf(left, sizeof left, ", %.1f h left", rest / 3600);
    }
    std::fprintf(stderr, "\r\033[Kjls: %zu/%zu files, %.1f/%.1f MB%s", FDone, FTotal,
                 static_cast<double>(FDoneBytes) / 1e6, static_cast<double>(FTotalBytes) / 1e6, left);
    std::fflush(stderr);
    progressShown = true;
}
