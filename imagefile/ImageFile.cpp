// Choosing a format, and reading a file without holding its bytes and its samples at once.
#include "ImageFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "ImageFileInternal.h"
#include "platform/Streams.h"
#include "platform/System.h"

namespace {

using TKind = EImageFileError::TKind;

// Enough for any header met in practice, comments included.
constexpr size_t HEADER_PREFIX_BYTES = 64 * 1024;

constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The size test comes first, so memcmp does not read past a shorter buffer. An empty or cut-off
// file is then simply not a PNG.
bool IsPng(const uint8_t* data, size_t size)
{
    return size >= 8 && std::memcmp(data, PNG_SIGNATURE, 8) == 0;
}

std::string LowerCase(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which bytes above 127 become where plain char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// An open input that is read forward and not rewound. ReadFile therefore takes a prefix first,
// then fetches what follows it, either with ReadRest or with one Read of an exact count.
class TInputFile {
public:
    explicit TInputFile(const std::string& fileName) : FStandardInput(fileName == "-")
    {
        FDescriptor = FStandardInput ? StandardInput() : OpenForReading(fileName);
        if (FDescriptor < 0)
            throw EImageFileError(TKind::System, std::string("cannot open file: ") + std::strerror(errno));
        FSize = RegularFileSize(FDescriptor);
        // A folder is refused here, with the system's own message for EISDIR. The destructor does
        // not run for an object whose constructor throws, so the descriptor has to be closed by
        // hand first.
        if (IsFolder(FDescriptor)) {
            CloseFile(FDescriptor);
            throw EImageFileError(TKind::System, "cannot read file: " + std::string(std::strerror(EISDIR)));
        }
    }
    ~TInputFile()
    {
        // Standard input belongs to the process, not to this object, so it stays open.
        if (!FStandardInput && FDescriptor >= 0)
            CloseFile(FDescriptor);
    }
    TInputFile(const TInputFile&) = delete;
    TInputFile& operator=(const TInputFile&) = delete;

    // Reads up to count bytes, fewer only at the end of the file.
    size_t Read(uint8_t* buffer, size_t count)
    {
        size_t done = 0;
        // One call may deliver less than was asked, so the loop goes on until the count is met or
        // a call returns 0. ReadFile relies on this: it takes a short count to mean that the input
        // has ended.
        while (done < count) {
            const int64_t n = ReadSome(FDescriptor, buffer + done, count - done);
            if (n < 0)
                throw EImageFileError(TKind::System, std::string("cannot read file: ") + std::strerror(errno));
            if (n == 0)
                break;
            done += static_cast<size_t>(n);
        }
        return done;
    }

    // Appends the rest of the file to bytes.
    void ReadRest(std::vector<uint8_t>& bytes)
    {
        // The size is just a hint that saves reallocations. The loop below runs to the real end,
        // so an input of unknown size (-1), or one that has grown since it was opened, is still
        // read in full.
        if (FSize >= 0 && static_cast<size_t>(FSize) > bytes.size())
            bytes.reserve(static_cast<size_t>(FSize));
        for (;;) {
            const size_t start = bytes.size();
            bytes.resize(start + 65536);
            const size_t n = Read(bytes.data() + start, 65536);
            // Cuts the 65536 added bytes back to those that arrived. In the last round n is 0,
            // which removes the whole extension and leaves no padding after the data.
            bytes.resize(start + n);
            if (n == 0)
                break;
        }
    }

    // -1 when not a regular file.
    int64_t Size() const { return FSize; }

private:
    bool FStandardInput;
    int FDescriptor = -1;
    int64_t FSize = -1;
};

TRawImage ReadFile(const std::string& fileName, const TReadOptions& options)
{
    TInputFile file(fileName);
    // Uninitialised: only the bytes read are used.
    std::unique_ptr<uint8_t[]> prefix(new uint8_t[HEADER_PREFIX_BYTES]);
    const size_t prefixSize = file.Read(prefix.get(), HEADER_PREFIX_BYTES);
    // Read falls short just at the end of the input, so a prefix that is not full already holds
    // the entire file.
    const bool wholeFile = prefixSize < HEADER_PREFIX_BYTES;
    // The direct route is for P5, P6 and P7 files that fill the prefix; other input is gathered
    // whole and left to ReadImage. The buffer is uninitialised past prefixSize, so the test for
    // fewer than 2 bytes must stay ahead of those on prefix[0] and prefix[1].
    if (IsPng(prefix.get(), prefixSize) || prefixSize < 2 || prefix[0] != 'P' || wholeFile ||
        (prefix[1] != '5' && prefix[1] != '6' && prefix[1] != '7')) {
        std::vector<uint8_t> bytes;
        bytes.reserve(std::max<size_t>(prefixSize, static_cast<size_t>(std::max<int64_t>(file.Size(), 0))));
        bytes.assign(prefix.get(), prefix.get() + prefixSize);
        prefix.reset();
        file.ReadRest(bytes);
        return ReadImage(bytes.data(), bytes.size(), options);
    }
    // A binary raster goes straight into the samples, checked against the file's size first.
    const TPnmHeader header = ReadPnmHeader(prefix.get(), prefixSize, options);
    const size_t rasterBytes = header.RasterBytes();
    // With a size of 100000, a raster start of 15 and a raster of 120000 bytes, 99985 < 120000
    // refuses the file before the samples are allocated. Where the size is unknown, the short read
    // further down finds the truncation instead.
    if (file.Size() >= 0 && static_cast<uint64_t>(file.Size()) - header.RasterStart < rasterBytes)
        throw EImageFileError(TKind::Malformed, "PNM raster is truncated");
    TRawImage image;
    image.Width = static_cast<int32_t>(header.Width);
    image.Height = static_cast<int32_t>(header.Height);
    image.Components = header.Components;
    image.MAXVAL = static_cast<int32_t>(header.MAXVAL);
    // The raster's start as the prefix holds it; only the rest is zero-filled before it is read.
    image.Samples.reserve(rasterBytes);
    const uint8_t* raster = prefix.get() + header.RasterStart;
    // With a raster of 120000 bytes starting at 15, 65521 come from the prefix and the other 54479
    // from the file. The minimum matters when the raster ends inside the prefix and further bytes
    // follow it.
    const size_t inPrefix = std::min(rasterBytes, prefixSize - header.RasterStart);
    image.Samples.assign(raster, raster + inPrefix);
    prefix.reset();
    image.Samples.resize(rasterBytes);
    if (file.Read(image.Samples.data() + inPrefix, rasterBytes - inPrefix) != rasterBytes - inPrefix)
        throw EImageFileError(TKind::Malformed, "PNM raster is truncated");
    FinishBinaryRaster(image, header.AlphaToDrop);
    return image;
}

}  // namespace

std::optional<TImageFormat> ImageFormatFromName(const std::string& fileName)
{
    if (fileName == "-")
        return TImageFormat::Pnm;
    const size_t dot = fileName.rfind('.');
    // A slash after the last dot means the dot belongs to a folder: "scans.png/page" has no
    // extension.
    if (dot == std::string::npos || fileName.find('/', dot) != std::string::npos)
        return std::nullopt;
    const std::string extension = LowerCase(fileName.substr(dot + 1));
    if (extension == "pgm" || extension == "ppm" || extension == "pnm")
        return TImageFormat::Pnm;
    if (extension == "pam")
        return TImageFormat::Pam;
    if (extension == "png")
        return TImageFormat::Png;
    return std::nullopt;
}

bool IsInputImageName(const std::string& fileName)
{
    if (ImageFormatFromName(fileName))
        return true;
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || fileName.find('/', dot) != std::string::npos)
        return false;
    // These can be read but not written, so they are kept out of ImageFormatFromName, whose result
    // also serves to choose an output format.
    const std::string extension = LowerCase(fileName.substr(dot + 1));
    return extension == "pbm" || extension == "tif" || extension == "tiff";
}

TRawImage ReadImage(const uint8_t* data, size_t size, const TReadOptions& options)
{
    if (IsPng(data, size))
        return ReadPng(data, size, options);
    if (IsTiff(data, size))
        return ReadTiff(data, size, options);
    // The size test guards both byte accesses. Which digits stand for a format is left to ReadPnm.
    if (size < 2 || data[0] != 'P' || !std::isdigit(data[1]))
        throw EImageFileError(TKind::Malformed, "not a PNM, PNG or TIFF image");
    return ReadPnm(data, size, options);
}

TRawImage ReadImageFile(const std::string& fileName, const TReadOptions& options)
{
    try {
        return ReadFile(fileName, options);
    } catch (const EImageFileError& e) {
        // The in-memory readers do not know the name, so it is added here. Building on Reason()
        // rather than what() keeps a name the error already carries from appearing twice.
        throw EImageFileError(e.Kind(), e.Reason(), fileName == "-" ? "standard input" : fileName);
    }
}

std::vector<TImageText> ReadImageText(const uint8_t* data, size_t size)
{
    // Just the PNG signature is looked for; other bytes go to the PNM reader.
    return IsPng(data, size) ? ReadPngText(data, size) : ReadPnmText(data, size);
}

void WriteImage(const TImageView& image, TImageFormat format, TStream& output)
{
    switch (format) {
    case TImageFormat::Png:
        return WritePng(image, output);
    case TImageFormat::Pam:
        return WritePam(image, output);
    case TImageFormat::Pnm:
        return WritePnm(image, output);
    }
}
