/*
 * Converts between PGM, PPM or PNG bytes in memory and TRawImage, and rearranges samples for the
 * codec. ReadImage and WriteImage pick the format; the PNM side is done here, with
 * TPnmHeaderReader walking the text header before the raster is copied. PNM keeps wide samples
 * most significant byte first and TRawImage least significant first, so both directions swap the
 * bytes of each pair. WithMAXVAL changes the sample width where needed, and the last two functions
 * are inverses that regroup samples by plane or by pixel.
 */
#include "ImageFile.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "ToolErrors.h"

namespace {

// Width and height of a JPEG-LS frame are 16-bit; refusing larger images here also keeps
// a forged header from asking for a giant buffer.
constexpr int64_t MAX_DIMENSION = 65535;

std::string LowerCase(std::string text)
{
    // tolower is undefined for negative values, which a plain char above 127 may have; hence the
    // unsigned char parameter.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A cursor over the header of a PNM file. The calls must follow the order of the fields: width,
// height, maxval, then RasterStart. It holds a reference, so the bytes must outlive it.
class TPnmHeaderReader {
public:
    explicit TPnmHeaderReader(const std::vector<uint8_t>& bytes) : FBytes(bytes) {}

    // A decimal number after whitespace and comments.
    int64_t Number(const char* what)
    {
        SkipWhitespaceAndComments();
        if (FPosition >= FBytes.size() || !std::isdigit(FBytes[FPosition]))
            throw EDataError(std::string("PNM header: ") + what + " missing");
        int64_t value = 0;
        while (FPosition < FBytes.size() && std::isdigit(FBytes[FPosition])) {
            value = value * 10 + (FBytes[FPosition++] - '0');
            // Tested after each digit: value is at most 1,000,000,000 before the next
            // multiplication, so a long run of digits cannot overflow int64_t.
            if (value > 1'000'000'000)
                throw EDataError(std::string("PNM header: ") + what + " too large");
        }
        return value;
    }

    // The single whitespace character that ends the header.
    size_t RasterStart()
    {
        if (FPosition >= FBytes.size() || !std::isspace(FBytes[FPosition]))
            throw EDataError("PNM header: no whitespace after maxval");
        // Skips exactly one character, since the first raster byte may itself look like
        // whitespace. For "P5", "2 1" and "255", each ended by a newline, the raster starts at
        // offset 11.
        return FPosition + 1;
    }

private:
    void SkipWhitespaceAndComments()
    {
        while (FPosition < FBytes.size()) {
            if (FBytes[FPosition] == '#') {
                // Stops at the line end without consuming it; the next turn of the outer loop
                // takes it as whitespace.
                while (FPosition < FBytes.size() && FBytes[FPosition] != '\n' && FBytes[FPosition] != '\r')
                    ++FPosition;
            } else if (std::isspace(FBytes[FPosition])) {
                ++FPosition;
            } else {
                break;
            }
        }
    }

    const std::vector<uint8_t>& FBytes;
    // Starts after the two characters of the type, which ReadPnm has checked.
    size_t FPosition = 2;
};

}  // namespace

std::optional<TImageFormat> ImageFormatFromName(const std::string& fileName)
{
    if (fileName == "-")
        return TImageFormat::Pnm;
    const size_t dot = fileName.rfind('.');
    // A slash after the last dot means that the dot belongs to a folder: "scans.old/image" has no
    // extension.
    if (dot == std::string::npos || fileName.find('/', dot) != std::string::npos)
        return std::nullopt;
    const std::string extension = LowerCase(fileName.substr(dot + 1));
    if (extension == "pgm" || extension == "ppm" || extension == "pnm")
        return TImageFormat::Pnm;
    if (extension == "png")
        return TImageFormat::Png;
    return std::nullopt;
}

TRawImage ReadPnm(const std::vector<uint8_t>& bytes)
{
    if (bytes.size() < 2 || bytes[0] != 'P')
        throw EDataError("not a PNM image");
    if (bytes[1] != '5' && bytes[1] != '6')
        throw EDataError(std::string("PNM type P") + static_cast<char>(bytes[1]) +
                         " is not supported: only binary PGM (P5) and PPM (P6)");
    TRawImage image;
    image.Components = bytes[1] == '5' ? 1 : 3;
    TPnmHeaderReader header(bytes);
    const int64_t width = header.Number("width");
    const int64_t height = header.Number("height");
    const int64_t maxval = header.Number("maxval");
    // The ranges are checked while the numbers are still 64-bit, before they are narrowed to
    // int32_t and multiplied into a buffer size.
    if (width < 1 || height < 1 || width > MAX_DIMENSION || height > MAX_DIMENSION)
        throw EDataError("image size " + std::to_string(width) + "x" + std::to_string(height) +
                         " outside 1..65535");
    if (maxval < 1 || maxval > 65535)
        throw EDataError("PNM maxval " + std::to_string(maxval) + " outside 1..65535");
    image.Width = static_cast<int32_t>(width);
    image.Height = static_cast<int32_t>(height);
    image.MAXVAL = static_cast<int32_t>(maxval);

    const size_t start = header.RasterStart();
    const size_t count = image.SampleCount();
    const size_t rasterBytes = count * image.BytesPerSample();
    // Compared before Samples is resized, so a short file that claims a huge image fails without
    // the allocation. Bytes beyond the raster are ignored.
    if (bytes.size() - std::min(start, bytes.size()) < rasterBytes)
        throw EDataError("PNM raster is truncated");
    image.Samples.resize(rasterBytes);
    const uint8_t* raster = bytes.data() + start;
    if (image.BytesPerSample() == 1) {
        std::memcpy(image.Samples.data(), raster, rasterBytes);
    } else {
        // PNM stores wide samples most significant byte first.
        for (size_t i = 0; i < count; ++i) {
            // With maxval 1000, a sample of 1000 is stored as 03 E8 in the file and becomes E8 03
            // here.
            image.Samples[2 * i] = raster[2 * i + 1];
            image.Samples[2 * i + 1] = raster[2 * i];
        }
    }
    // One byte can hold 200 while maxval is 100, so the width of a sample does not bound its
    // value; later code can rely on samples not exceeding MAXVAL.
    for (size_t i = 0; i < count; ++i)
        if (image.Sample(i) > image.MAXVAL)
            throw EDataError("sample value " + std::to_string(image.Sample(i)) + " above maxval " +
                             std::to_string(image.MAXVAL));
    return image;
}

std::vector<uint8_t> WritePnm(const TRawImage& image)
{
    if (image.Components != 1 && image.Components != 3)
        throw EDataError(std::to_string(image.Components) +
                         " components cannot be written as PGM or PPM (1 or 3 only)");
    const std::string header = std::string(image.Components == 1 ? "P5" : "P6") + "\n" +
                               std::to_string(image.Width) + " " + std::to_string(image.Height) + "\n" +
                               std::to_string(image.MAXVAL) + "\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    const size_t start = bytes.size();
    bytes.resize(start + image.Samples.size());
    uint8_t* raster = bytes.data() + start;
    if (image.BytesPerSample() == 1) {
        std::memcpy(raster, image.Samples.data(), image.Samples.size());
    } else {
        // The reverse of the swap in ReadPnm; the raster keeps the size of Samples.
        for (size_t i = 0; i + 1 < image.Samples.size(); i += 2) {
            raster[i] = image.Samples[i + 1];
            raster[i + 1] = image.Samples[i];
        }
    }
    return bytes;
}

TRawImage ReadImage(const std::vector<uint8_t>& bytes, TImageFormat format)
{
    return format == TImageFormat::Png ? ReadPng(bytes) : ReadPnm(bytes);
}

std::vector<uint8_t> WriteImage(const TRawImage& image, TImageFormat format)
{
    return format == TImageFormat::Png ? WritePng(image) : WritePnm(image);
}

TRawImage WithMAXVAL(const TRawImage& image, int32_t maxval)
{
    TRawImage result = image;
    result.MAXVAL = maxval;
    const size_t count = image.SampleCount();
    // When the width stays the same, the copied buffer is overwritten in place. Otherwise it is
    // replaced by one of the new size: going from MAXVAL 255 to 4095 doubles it.
    if (result.BytesPerSample() != image.BytesPerSample())
        result.Samples.assign(count * result.BytesPerSample(), 0);
    for (size_t i = 0; i < count; ++i) {
        const uint16_t value = image.Sample(i);
        // Values are kept, not scaled to the new range, so one above the new MAXVAL has no
        // representation. A 200 widened to two bytes becomes C8 00.
        if (value > maxval)
            throw EDataError("sample value " + std::to_string(value) + " above MAXVAL " + std::to_string(maxval));
        if (result.BytesPerSample() == 1) {
            result.Samples[i] = static_cast<uint8_t>(value);
        } else {
            result.Samples[2 * i] = static_cast<uint8_t>(value);
            result.Samples[2 * i + 1] = static_cast<uint8_t>(value >> 8);
        }
    }
    return result;
}

std::vector<uint8_t> InterleavedToPlanes(const TRawImage& image)
{
    // Widened before multiplying, because 65535 x 65535 does not fit in 32 bits.
    const size_t pixels = static_cast<size_t>(image.Width) * image.Height;
    const size_t components = image.Components;
    const size_t bytes = image.BytesPerSample();
    std::vector<uint8_t> planes(image.Samples.size());
    // Sample c of pixel p moves from index p * components + c to c * pixels + p. With 2 pixels of
    // 3 components, the first component of the second pixel moves from index 3 to index 1.
    for (size_t p = 0; p < pixels; ++p)
        for (size_t c = 0; c < components; ++c)
            std::memcpy(&planes[(c * pixels + p) * bytes], &image.Samples[(p * components + c) * bytes], bytes);
    return planes;
}

std::vector<uint8_t> PlanesToInterleaved(const std::vector<uint8_t>& planes, int32_t width, int32_t height,
                                         int32_t components, int bytesPerSample)
{
    const size_t pixels = static_cast<size_t>(width) * height;
    const size_t count = static_cast<size_t>(components);
    const size_t bytes = bytesPerSample;
    // The result takes its size from planes, which must hold width x height x components samples
    // of bytesPerSample bytes, as the loops index by the geometry alone.
    std::vector<uint8_t> samples(planes.size());
    for (size_t p = 0; p < pixels; ++p)
        for (size_t c = 0; c < count; ++c)
            std::memcpy(&samples[(p * count + c) * bytes], &planes[(c * pixels + p) * bytes], bytes);
    return samples;
}
