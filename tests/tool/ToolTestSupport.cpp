/*
 * Makes PNM, PNG and TIFF test files in memory, and runs the jls program as a child process to
 * collect what it did. PNG bytes go through libpng with memory callbacks, PNM bytes are put
 * together by hand, and TIFF bytes pass through a scratch file because libtiff writes to a path
 * here. The process helpers exist in a Windows and a POSIX form with the same signatures: Spawn
 * puts the child's standard streams on files, and Jls waits for the child before it reads those
 * files back. A libpng error or a failed start is recorded as a test failure while the helper
 * still returns a value, so the calling test goes on.
 */
#include "ToolTestSupport.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>
#if defined(JLS_HAVE_TIFF)
#include <tiffio.h>
#endif
#if defined(_WIN32)
#include <windows.h>
#include <psapi.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#if !defined(_WIN32)
// POSIX leaves it to the program to declare this variable; Spawn copies the inherited environment
// from it.
extern char** environ;
#endif

namespace {

// The write callback for libpng, which delivers a file in many pieces, so each piece is appended.
// The I/O pointer is the output vector given to png_set_write_fn.
void AppendToVector(png_structp png, png_bytep data, size_t length)
{
    auto* bytes = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    bytes->insert(bytes->end(), data, data + length);
}

// The vector needs no flushing, but a null callback would make libpng use its default, which
// treats the I/O pointer as a FILE*.
void NoFlush(png_structp) {}

// Returns false when libpng reports an error.
bool WritePngInto(const TPngFixture& fixture, std::vector<uint8_t>& output, std::vector<png_bytep>& rows,
                  std::vector<png_color>& palette)
{
    // With null error handlers libpng prints its message and then jumps to the setjmp point below.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // An error in a later libpng call comes back here by longjmp, which runs no destructors. That
    // is why the vectors belong to the caller: a C++ object with a destructor must not be created
    // between here and the end of the function.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &output, AppendToVector, NoFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(fixture.Width), static_cast<png_uint_32>(fixture.Height),
                 fixture.BitDepth, fixture.ColourType, fixture.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The grey and colour members get the same count, and libpng uses those that fit the colour
    // type.
    if (fixture.SignificantBits > 0) {
        png_color_8 significant{};
        significant.gray = significant.red = significant.green = significant.blue =
            static_cast<png_byte>(fixture.SignificantBits);
        png_set_sBIT(png, info, &significant);
    }
    // Palette and transparency must be set before png_write_info, which writes the chunks that
    // precede the image data.
    if (!palette.empty())
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    // One call serves two kinds of image: with a palette, the alpha array makes entry 0 fully
    // transparent; in grey or RGB, the zeroed colour makes sample value 0 the transparent one.
    png_byte alpha[1] = {0};
    png_color_16 transparentGrey{};
    if (fixture.Transparency)
        png_set_tRNS(png, info, alpha, 1, &transparentGrey);
    png_write_info(png, info);
    if (fixture.Interlaced)
        png_set_interlace_handling(png);
    // The rows hold the full image even when interlaced; libpng picks the pixels of each pass. No
    // transformation is set, so 16-bit samples must already have their most significant byte
    // first.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// The read callback for libpng. The I/O pointer is a pair of the input bytes and the position of
// the next unread one, which moves on with each call.
void ReadFromMemory(png_structp png, png_bytep data, size_t length)
{
    auto* input = static_cast<std::pair<const std::vector<uint8_t>*, size_t>*>(png_get_io_ptr(png));
    // The position never passes the size, so the subtraction cannot wrap. png_error does not
    // return, so a short input never reaches the copy.
    if (input->first->size() - input->second < length)
        png_error(png, "short read");
    std::memcpy(data, input->first->data() + input->second, length);
    input->second += length;
}

// Reads the image with no transformation, so the rows come out as packed as the file has them. The
// row pointers belong to the caller for the same longjmp reason as in WritePngInto.
bool ProbePng(const std::vector<uint8_t>& bytes, TPngLayout& layout, std::vector<png_bytep>& rows)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::pair<const std::vector<uint8_t>*, size_t> input{&bytes, 0};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &input, ReadFromMemory);
    png_read_info(png, info);
    layout.ColourType = png_get_color_type(png, info);
    layout.BitDepth = png_get_bit_depth(png, info);
    png_color_8p significant = nullptr;
    // For colour images red stands for all channels, so differing counts per channel would not
    // show in the layout.
    if (png_get_sBIT(png, info, &significant) && significant)
        layout.SignificantBits = layout.ColourType == PNG_COLOR_TYPE_GRAY ? significant->gray : significant->red;
    // Bytes of one packed row: 10 grey pixels of 1 bit take 2 bytes, 5 RGB pixels of 16 bits take
    // 30.
    const size_t rowBytes = png_get_rowbytes(png, info);
    const size_t height = png_get_image_height(png, info);
    // The buffer gets its final size before pointers into it are taken; growing it later would
    // leave them dangling.
    layout.Rows.resize(rowBytes * height);
    rows.resize(height);
    for (size_t y = 0; y < height; ++y)
        rows[y] = layout.Rows.data() + y * rowBytes;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

TestImage MakeTestImage(int width, int height, int components, int maxval)
{
    TestImage image{width, height, components, maxval, {}};
    // A fixed seed, so the same arguments give the same samples and a failure can be repeated.
    uint32_t noise = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c) {
                // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. It also
                // advances in the flat band.
                noise = noise * 1103515245u + 12345u;
                int64_t value = 0;
                // Integer division: an image of fewer than 4 rows has no flat band.
                if (y < height / 4) {
                    value = maxval / 3;  // flat band: run mode
                } else {
                    // A ramp along x, half a ramp along y and an offset per component, wrapped at
                    // maxval. For width 5, height 8, maxval 255, x 2, y 4, c 1 it is 127 + 63 + 51
                    // = 241. The sum is in 64 bits, and max keeps a width of 1 from dividing by
                    // zero.
                    value = (int64_t(x) * maxval / std::max(1, width - 1) + int64_t(y) * maxval / (2 * height) +
                             c * maxval / 5) % (int64_t(maxval) + 1);
                    // Takes the upper bits of the generator, as its low bits repeat after short
                    // periods. For maxval 255 the noise is 0..16 minus 7, so -7..9; the + 2 keeps
                    // the modulus at 2 or more for small maxval.
                    value += int64_t(noise >> 16) % (maxval / 16 + 2) - maxval / 32;
                }
                // The noise can push a value below 0 or above maxval, so it is clamped before
                // narrowing.
                image.samples.push_back(static_cast<uint16_t>(std::clamp<int64_t>(value, 0, maxval)));
            }
    return image;
}

std::vector<uint8_t> PnmBytes(const TestImage& image, bool withComments)
{
    std::ostringstream header;
    header << (image.components == 1 ? "P5" : "P6");
    // The commented form puts a comment after the magic, one after the width and an empty one
    // before maxval. In both forms exactly one newline follows maxval, since the samples begin
    // right after it.
    if (withComments)
        header << "\n# made by a test\n" << image.width << "  # width\n\t" << image.height << "\n#\n"
               << image.maxval << "\n";
    else
        header << "\n" << image.width << " " << image.height << "\n" << image.maxval << "\n";
    const std::string text = header.str();
    std::vector<uint8_t> bytes(text.begin(), text.end());
    for (uint16_t value : image.samples) {
        // Above 255 a sample takes two bytes, most significant first: 300 becomes 01 2C.
        if (image.maxval > 255)
            bytes.push_back(static_cast<uint8_t>(value >> 8));
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
}

std::vector<uint8_t> PngBytes(const TestImage& image)
{
    TPngFixture fixture;
    fixture.Width = image.width;
    fixture.Height = image.height;
    fixture.ColourType = image.components == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB;
    // Values are stored unscaled: with maxval 4095 the depth is 16 and a full sample is 0F FF.
    fixture.BitDepth = image.maxval > 255 ? 16 : 8;
    for (uint16_t value : image.samples) {
        if (fixture.BitDepth == 16)
            fixture.Rows.push_back(static_cast<uint8_t>(value >> 8));
        fixture.Rows.push_back(static_cast<uint8_t>(value));
    }
    return PngBytes(fixture);
}

std::vector<uint8_t> PngBytes(const TPngFixture& fixture)
{
    const auto height = static_cast<size_t>(fixture.Height);
    std::vector<png_bytep> rows(height);
    // The row size is derived from the data, so Height must be above 0 and Rows must hold rows of
    // equal length. Three rows in 6 bytes give 2 bytes a row.
    const size_t rowBytes = fixture.Rows.size() / height;
    // libpng wants non-const row pointers, although writing only reads through them.
    for (size_t y = 0; y < height; ++y)
        rows[y] = const_cast<uint8_t*>(fixture.Rows.data()) + y * rowBytes;
    std::vector<png_color> palette;
    // The bound i + 2 drops an incomplete last entry and also holds for an empty palette, where
    // size() - 2 would wrap.
    for (size_t i = 0; i + 2 < fixture.PaletteRGB.size(); i += 3)
        palette.push_back({fixture.PaletteRGB[i], fixture.PaletteRGB[i + 1], fixture.PaletteRGB[i + 2]});
    std::vector<uint8_t> output;
    // EXPECT and not ASSERT, since ASSERT can only be used in functions returning void. After a
    // failure the bytes written so far are returned.
    EXPECT_TRUE(WritePngInto(fixture, output, rows, palette)) << "libpng refused the fixture";
    return output;
}

TPngLayout PngLayoutOf(const std::vector<uint8_t>& bytes)
{
    TPngLayout layout;
    std::vector<png_bytep> rows;
    // When reading fails the layout keeps what was filled in before the error, or its defaults.
    EXPECT_TRUE(ProbePng(bytes, layout, rows)) << "libpng cannot read the PNG";
    return layout;
}

TestImage ToTestImage(const TRawImage& raw)
{
    TestImage image{raw.Width, raw.Height, raw.Components, raw.MAXVAL, {}};
    for (size_t i = 0; i < raw.SampleCount(); ++i)
        image.samples.push_back(raw.Sample(i));
    return image;
}

TestImage ReadImageFileForTest(const std::filesystem::path& path)
{
    try {
        return ToTestImage(ReadImageFile(path.string()));
    } catch (const EImageFileError& e) {
        // Records the failure without ending the test, so the caller goes on with an empty image.
        // Other exception types pass through.
        ADD_FAILURE() << e.what();
    }
    return {};
}

void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    // Binary mode keeps Windows from turning each 0A byte into 0D 0A. An existing file is
    // replaced.
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

#if defined(_WIN32)
namespace {

// One argument, in UTF-8, as the C runtime of the started program splits its command line:
// quoted, with the backslashes before a quote doubled.
std::wstring Quoted(const std::string& argument)
{
    // Going through u8string makes the path read the bytes as UTF-8 and not in the system's code
    // page.
    const std::wstring wide = std::filesystem::path(std::u8string(argument.begin(), argument.end())).wstring();
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : wide) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote: one backslash and a quote become three
        // backslashes and a quote, while the one in C:\x stays single.
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    // The closing quote follows, so trailing backslashes are doubled too; otherwise the last one
    // would escape it.
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

// The security attributes make the handle inheritable, without which the child could not use it.
// Full sharing lets others open or delete the file while the child has it open. Output files are
// emptied, input files must exist.
HANDLE Inheritable(const std::filesystem::path& path, bool output)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), output ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                       output ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts jls with the given standard streams; returns its process handle, or null.
HANDLE Spawn(const std::vector<std::string>& arguments, const std::filesystem::path& in,
             const std::filesystem::path& out, const std::filesystem::path& err,
             const std::vector<std::string>& environment)
{
    std::wstring command = Quoted(JLS_BINARY);
    for (const auto& argument : arguments)
        command += L" " + Quoted(argument);
    // The variables for the child are set in this process while it starts, then restored.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const auto& variable : environment) {
        // Splits at the first '=', so A=b=c sets A to b=c. An entry must contain one, or the
        // substr for the value throws.
        const std::string name = variable.substr(0, variable.find('='));
        const char* old = std::getenv(name.c_str());
        // No value marks a variable that was not set, so that restoring removes it again.
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        SetEnvironmentVariableA(name.c_str(), variable.substr(name.size() + 1).c_str());
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Without this flag the three handles below are ignored.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = Inheritable(in, false);
    startup.hStdOutput = Inheritable(out, true);
    startup.hStdError = Inheritable(err, true);
    PROCESS_INFORMATION process{};
    // Wine on a loaded machine now and then fails a start that succeeds a moment later.
    bool started = false;
    DWORD error = 0;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        if (attempt > 0)
            Sleep(200);
        // With no application name the program is taken from the first word of the command line.
        // CreateProcessW may write into that buffer, hence data() of a non-const string. TRUE lets
        // the child inherit the stream handles.
        started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                 &process);
        // Read at once, before the calls below can overwrite it.
        error = started ? 0 : GetLastError();
    }
    // The child has its own copies by now. Closing these and restoring the environment come before
    // the check, so that a failed start cleans up as well.
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
        CloseHandle(handle);
    for (const auto& [name, value] : saved)
        SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
    if (!started) {
        ADD_FAILURE() << "cannot start " << JLS_BINARY << ": error " << error;
        return nullptr;
    }
    // Only the process handle is passed on; the caller must close it.
    CloseHandle(process.hThread);
    return process.hProcess;
}

// The null device: reading gives end of file at once, and StartJls also uses it to discard output.
const char* const NO_INPUT = "NUL";

}  // namespace

TRun Jls(const std::vector<std::string>& arguments, const TJlsSetting& setting)
{
    // Declared before the run and kept until the captured files have been read.
    ScratchDirectory capture;
    const std::filesystem::path out = setting.Stdout.empty() ? capture / "out" : setting.Stdout;
    const std::filesystem::path err = capture / "err";
    TRun run;
    const HANDLE process = Spawn(arguments, setting.Stdin.empty() ? NO_INPUT : setting.Stdin, out, err,
                                 setting.Environment);
    if (!process)
        return run;
    // The exit code is final and the output complete only after the process has ended.
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    run.ExitCode = static_cast<int>(code);
    PROCESS_MEMORY_COUNTERS memory{};
    // This still works on an ended process while its handle is open. The peak comes in bytes and
    // is turned into kB.
    if (GetProcessMemoryInfo(process, &memory, sizeof memory))
        run.MaxResidentKB = static_cast<long>(memory.PeakWorkingSetSize / 1024);
    CloseHandle(process);
    // Out stays empty when the output went to the caller's own file.
    if (setting.Stdout.empty())
        run.Out = ReadText(out);
    run.Err = ReadText(err);
    return run;
}

int StartJls(const std::vector<std::string>& arguments)
{
    const HANDLE process = Spawn(arguments, NO_INPUT, NO_INPUT, NO_INPUT, {});
    if (!process)
        return -1;
    const int id = static_cast<int>(GetProcessId(process));
    // Closing the handle does not end the process; KillJls opens it again by id.
    CloseHandle(process);
    return id;
}

void KillJls(int id)
{
    // Waiting on the handle needs SYNCHRONIZE as well as the right to terminate.
    const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (!process)
        return;
    TerminateProcess(process, 137);
    // TerminateProcess may return before the process is gone, so the end is awaited.
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
}

int EndedProcessId()
{
    const HANDLE process = Spawn({"--version"}, NO_INPUT, NO_INPUT, NO_INPUT, {});
    if (!process)
        return -1;
    WaitForSingleObject(process, INFINITE);
    // The id is read while the handle is open; once it is closed, the system may give the id to a
    // new process.
    const int id = static_cast<int>(GetProcessId(process));
    CloseHandle(process);
    return id;
}

#else
namespace {

// Spawns jls with the given standard streams; returns its process id, or -1.
int Spawn(const std::vector<std::string>& arguments, const char* in, const char* out, const char* err,
          const std::vector<std::string>& environment)
{
    posix_spawn_file_actions_t actions;
    // These actions run in the child before the program starts, so the streams of the test process
    // stay as they are.
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // words owns the strings and argv only points into them, so words must be complete before the
    // pointers are taken and must outlive the spawn. The same goes for variables and envp, and
    // both pointer lists end with a null.
    std::vector<std::string> words{JLS_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    // The added entries come first, so a lookup that stops at the first match finds them before an
    // inherited variable of the same name.
    std::vector<std::string> variables = environment;
    for (char** variable = environ; *variable; ++variable)
        variables.push_back(*variable);
    std::vector<char*> envp;
    for (auto& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    // The path is used as given, without a search through PATH. The error comes back as the return
    // value, not in errno.
    const int spawned = posix_spawn(&pid, JLS_BINARY, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << JLS_BINARY;
        return -1;
    }
    return pid;
}

}  // namespace

TRun Jls(const std::vector<std::string>& arguments, const TJlsSetting& setting)
{
    ScratchDirectory capture;
    const std::filesystem::path out = setting.Stdout.empty() ? capture / "out" : setting.Stdout;
    const std::filesystem::path err = capture / "err";
    TRun run;
    const int pid = Spawn(arguments, setting.Stdin.empty() ? "/dev/null" : setting.Stdin.c_str(), out.c_str(),
                          err.c_str(), setting.Environment);
    if (pid < 0)
        return run;
    int status = 0;
    struct rusage usage{};
    // wait4 reaps the child and reports the resource use of just this one.
    wait4(pid, &status, 0, &usage);
    // A child ended by a signal gets 128 plus the signal number, as shells report it: 11 gives
    // 139.
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Linux reports this value in kB already.
    run.MaxResidentKB = usage.ru_maxrss;
    if (setting.Stdout.empty())
        run.Out = ReadText(out);
    run.Err = ReadText(err);
    return run;
}

int StartJls(const std::vector<std::string>& arguments)
{
    // The child is not waited for here; KillJls does that later. A failed start gives -1.
    return Spawn(arguments, "/dev/null", "/dev/null", "/dev/null", {});
}

void KillJls(int id)
{
    kill(id, SIGKILL);
    // Reaps the child, which must have been started by this process. Until then its id would still
    // count as existing.
    waitpid(id, nullptr, 0);
}

int EndedProcessId()
{
    const pid_t ended = fork();
    // _exit skips exit handlers and the flushing of buffers copied from the parent, so no test
    // output appears twice.
    if (ended == 0)
        _exit(0);
    // Once reaped, the id belongs to no process until the system uses it again.
    waitpid(ended, nullptr, 0);
    return ended;
}
#endif

std::string ReadText(const std::filesystem::path& path)
{
    const std::vector<uint8_t> bytes = ReadBytes(path);
    return {bytes.begin(), bytes.end()};
}

// Fills a setting without extra environment and hands it to the overload of the platform; an empty
// path keeps the default there.
TRun Jls(const std::vector<std::string>& arguments, const std::filesystem::path& stdinFile,
         const std::filesystem::path& stdoutFile)
{
    TJlsSetting setting;
    setting.Stdin = stdinFile;
    setting.Stdout = stdoutFile;
    return Jls(arguments, setting);
}

// A PNG whose header claims 65535 x 65535 pixels, with next to no data.
std::vector<uint8_t> PngSizeBomb()
{
    // Starts from a valid file: 8 signature bytes, then IHDR with its length at 8, type at 12,
    // width at 16, height at 20 and CRC at 29.
    std::vector<uint8_t> bytes = PngBytes(TestImage{1, 1, 1, 255, {0}});
    // Sets the low two bytes of width and height. The upper two are 0 in a 1 x 1 image, so each
    // field reads 00 00 FF FF, which is 65535.
    for (size_t i : {16u, 20u}) {
        bytes[i + 2] = 0xFF;
        bytes[i + 3] = 0xFF;
    }
    // The CRC covers the 4 type bytes and the 13 data bytes. It has to match the new sizes, or a
    // reader could refuse the file for its checksum and not for its size.
    const uint32_t crc = static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), &bytes[12], 17));
    for (size_t i = 0; i < 4; ++i)
        bytes[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    return bytes;
}

#if defined(JLS_HAVE_TIFF)
std::vector<uint8_t> TiffBytes(const TTiffFixture& fixture)
{
    ScratchDirectory directory;
    const std::string path = (directory / "fixture.tif").string();
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    const TestImage& image = fixture.Image;
    const int bits = image.maxval > 255 ? 16 : 8;
    // The alpha sample counts as one more sample per pixel.
    const int samples = image.components + (fixture.Alpha ? 1 : 0);
    // Each page repeats the same image. The tags are set again every time because
    // TIFFWriteDirectory starts a new, empty directory.
    for (int page = 0; page < fixture.Pages; ++page) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.width));
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.height));
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(samples));
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(bits));
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                     image.components == 3 ? PHOTOMETRIC_RGB
                     : fixture.WhiteIsZero ? PHOTOMETRIC_MINISWHITE
                                           : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, fixture.Planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, fixture.Compression ? fixture.Compression : COMPRESSION_NONE);
        if (fixture.Alpha) {
            const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        // The value as stored, whatever the layout.
        const auto stored = [&](int x, int y, int s) -> uint16_t {
            // An index past the image's components means the alpha sample, which is fully opaque.
            if (s >= image.components)
                return static_cast<uint16_t>(image.maxval);
            const uint16_t value = image.samples[static_cast<size_t>((y * image.width + x) * image.components + s)];
            // With maxval 255 a value of 10 is stored as 245.
            return fixture.WhiteIsZero ? static_cast<uint16_t>(image.maxval - value) : value;
        };
        // index counts samples, not bytes: in 16 bits, sample 3 fills bytes 6 and 7. The byte
        // order is the machine's own, which libtiff expects from its callers.
        const auto put = [&](std::vector<uint8_t>& block, size_t index, uint16_t value) {
            if (bits == 16)
                std::memcpy(&block[2 * index], &value, 2);
            else
                block[index] = static_cast<uint8_t>(value);
        };
        // RGB with alpha is written as 4 planes of 1 sample per pixel, or as 1 plane of 4.
        const int planes = fixture.Planes ? samples : 1;
        const int perPixel = fixture.Planes ? 1 : samples;
        if (fixture.TileSize > 0) {
            const int size = fixture.TileSize;
            TIFFSetField(tiff, TIFFTAG_TILEWIDTH, static_cast<uint32_t>(size));
            TIFFSetField(tiff, TIFFTAG_TILELENGTH, static_cast<uint32_t>(size));
            for (int plane = 0; plane < planes; ++plane)
                for (int y0 = 0; y0 < image.height; y0 += size)
                    for (int x0 = 0; x0 < image.width; x0 += size) {
                        // Tiles have their full size even at the edges, and what the image does
                        // not cover stays 0. With width 20 and tiles of 16, the second tile holds
                        // 4 columns of pixels and 12 of zeros.
                        std::vector<uint8_t> tile(static_cast<size_t>(size * size * perPixel * bits / 8));
                        for (int y = y0; y < std::min(y0 + size, image.height); ++y)
                            for (int x = x0; x < std::min(x0 + size, image.width); ++x)
                                for (int s = 0; s < perPixel; ++s)
                                    put(tile, static_cast<size_t>(((y - y0) * size + (x - x0)) * perPixel + s),
                                        stored(x, y, fixture.Planes ? plane : s));
                        TIFFWriteTile(tiff, tile.data(), static_cast<uint32_t>(x0), static_cast<uint32_t>(y0), 0,
                                      static_cast<uint16_t>(plane));
                    }
        } else {
            // Ten rows, for example, make strips of 4, 4 and 2 rows.
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 4u);
            // Rows go out in order, one plane after the other, since libtiff cannot write the
            // scanlines of a compressed strip in random order.
            for (int plane = 0; plane < planes; ++plane)
                for (int y = 0; y < image.height; ++y) {
                    std::vector<uint8_t> row(static_cast<size_t>(image.width * perPixel * bits / 8));
                    for (int x = 0; x < image.width; ++x)
                        for (int s = 0; s < perPixel; ++s)
                            put(row, static_cast<size_t>(x * perPixel + s), stored(x, y, fixture.Planes ? plane : s));
                    TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), static_cast<uint16_t>(plane));
                }
        }
        TIFFWriteDirectory(tiff);
    }
    // Closing writes out what is pending, so it must come before the file is read back.
    TIFFClose(tiff);
    return ReadBytes(path);
}
#endif
