#pragma once
// Test images made independently of the tool: synthetic samples, PNM files written by hand,
// PNG files written and read with libpng directly.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ImageFile.h"
#include "TestSupport.h"

// Smooth gradients with noise and a flat band, so that both regular and run coding happen.
TestImage MakeTestImage(int width, int height, int components, int maxval);

// Binary PGM/PPM; with comments, a header spread over lines with comments between the fields.
std::vector<uint8_t> PnmBytes(const TestImage& image, bool withComments);

// A PNG of the image, 8 bits for MAXVAL <= 255, else 16.
std::vector<uint8_t> PngBytes(const TestImage& image);

// Any PNG that libpng can write: rows holds the packed rows as PNG stores them.
struct TPngFixture {
    int Width = 0;
    int Height = 0;
    int ColourType = 0;
    int BitDepth = 8;
    std::vector<uint8_t> Rows;
    std::vector<uint8_t> PaletteRGB;
    bool Transparency = false;
    // An sBIT chunk of this many bits when not 0.
    int SignificantBits = 0;
    bool Interlaced = false;
};
std::vector<uint8_t> PngBytes(const TPngFixture& fixture);
// A PNG whose header claims 65535 x 65535 pixels, with next to no data.
std::vector<uint8_t> PngSizeBomb();

// A PNG as libpng stores it, to check what the writer chose: no transformation.
struct TPngLayout {
    int ColourType = -1;
    int BitDepth = 0;
    // 0 without an sBIT chunk.
    int SignificantBits = 0;
    // Packed rows, 16-bit samples most significant byte first.
    std::vector<uint8_t> Rows;
};
TPngLayout PngLayoutOf(const std::vector<uint8_t>& bytes);

// A TIFF written with libtiff: in strips, or in square tiles of TileSize; pixels together or
// in planes; MINISWHITE stores 255 - v (grey 8-bit only); Compression a libtiff code (0:
// none); an alpha sample of 0xFF.. after each pixel when Alpha.
struct TTiffFixture {
    TestImage Image;
    int TileSize = 0;
    bool Planes = false;
    bool WhiteIsZero = false;
    int Pages = 1;
    int Compression = 0;
    bool Alpha = false;
};
std::vector<uint8_t> TiffBytes(const TTiffFixture& fixture);

TestImage ToTestImage(const TRawImage& raw);

// Any image file through the image-file library; fails the test when it is refused.
TestImage ReadImageFileForTest(const std::filesystem::path& path);

void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

struct TRun {
    int ExitCode = -1;
    std::string Out;
    std::string Err;
    // Peak resident memory of the run, in kB.
    long MaxResidentKB = 0;
};

struct TJlsSetting {
    // Standard input from this file (else /dev/null); standard output into this file (else
    // captured in TRun::Out).
    std::filesystem::path Stdin;
    std::filesystem::path Stdout;
    // NAME=VALUE entries added to the environment.
    std::vector<std::string> Environment;
};

// Runs the built jls with the arguments and waits for it.
TRun Jls(const std::vector<std::string>& arguments, const std::filesystem::path& stdinFile = {},
         const std::filesystem::path& stdoutFile = {});
TRun Jls(const std::vector<std::string>& arguments, const TJlsSetting& setting);

// Starts jls with its output and errors going nowhere; returns its process id.
int StartJls(const std::vector<std::string>& arguments);
// Ends a started jls at once, as a crash would (SIGKILL, TerminateProcess), and waits for it.
void KillJls(int id);
// The id of a process that has ended.
int EndedProcessId();

std::string ReadText(const std::filesystem::path& path);
