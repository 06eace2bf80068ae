// PNM: the binary and plain grey and colour maps, and PAM with a grey or RGB tuple type.
#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>

#include "ImageFile.h"
#include "ImageFileInternal.h"
#include "platform/Streams.h"

namespace {

using TKind = EImageFileError::TKind;

// Converts between PNM or PAM bytes in memory and images of one- or two-byte samples in host
// order. Reading goes from ReadPnm through ReadPnmHeader, which settles geometry, limits and
// raster start, to one of three raster readers: bitmap, plain text or binary. Size checks against
// the bytes present come before the sample buffer is allocated, so that order matters when
// changing a path. Writing builds a text header with the metadata as comments, then WriteRaster
// sends the samples directly or through PnmRow in blocks. ReadPnmText is a separate pass over the
// header that collects comments and leaves validation to the other readers.
[[noreturn]] void Malformed(const std::string& reason) { throw EImageFileError(TKind::Malformed, reason); }

// JPEG-LS codes widths and heights up to 2^31 - 1 (beyond 65535 in an oversize segment).
constexpr int64_t MAX_DIMENSION = 2147483647;
// A JPEG-LS frame holds up to 255 components.
constexpr int64_t MAX_COMPONENTS = 255;

// A forward cursor over the header bytes. The P1 to P6 formats use Number and then RasterStart;
// PAM reads with Line and then Position. Each call continues where the previous one stopped, so
// fields must be requested in file order.
class TPnmHeaderReader {
public:
    TPnmHeaderReader(const uint8_t* data, size_t size) : FData(data), FSize(size) {}

    // A decimal number after whitespace and comments.
    int64_t Number(const char* what)
    {
        SkipWhitespaceAndComments();
        if (FPosition >= FSize || !std::isdigit(FData[FPosition]))
            Malformed(std::string("PNM header: ") + what + " missing");
        int64_t value = 0;
        // The limit is tested after each digit, so value is at most 1,000,000,000 before the next
        // multiplication and a long run of digits cannot overflow int64_t.
        while (FPosition < FSize && std::isdigit(FData[FPosition])) {
            value = value * 10 + (FData[FPosition++] - '0');
            if (value > 1'000'000'000)
                Malformed(std::string("PNM header: ") + what + " too large");
        }
        return value;
    }

    // The single whitespace character that ends a binary map's header.
    size_t RasterStart(const char* last)
    {
        // Exactly one character is consumed, because the bytes after it are samples and may
        // themselves equal a space or a line feed. Skipping further whitespace here would shift
        // the whole raster.
        if (FPosition >= FSize || !std::isspace(FData[FPosition]))
            Malformed(std::string("PNM header: no whitespace after ") + last);
        return FPosition + 1;
    }

    // One PAM header line, without its end; empty at the end of the data.
    std::string Line()
    {
        // A blank line also gives an empty string, but its line feed has been consumed, so the
        // caller's loop advances. With nothing left to read the function throws, which is what
        // ends that loop when ENDHDR never comes.
        std::string line;
        while (FPosition < FSize && FData[FPosition] != '\n')
            line += static_cast<char>(FData[FPosition++]);
        if (FPosition < FSize)
            ++FPosition;
        else if (line.empty())
            Malformed("PAM header: ENDHDR missing");
        return line;
    }

    size_t Position() const { return FPosition; }

private:
    void SkipWhitespaceAndComments()
    {
        // A comment stops at its line end without consuming it; the next turn of the loop takes
        // that character as whitespace. Several comments and blank lines in a row are therefore
        // passed in one call.
        while (FPosition < FSize) {
            if (FData[FPosition] == '#') {
                while (FPosition < FSize && FData[FPosition] != '\n' && FData[FPosition] != '\r')
                    ++FPosition;
            } else if (std::isspace(FData[FPosition])) {
                ++FPosition;
            } else {
                break;
            }
        }
    }

    const uint8_t* FData;
    size_t FSize;
    // Starts behind the two magic bytes, which ReadPnmHeader has checked before it constructs the
    // reader.
    size_t FPosition = 2;
};

// Must run before the header's 64-bit numbers are narrowed: the ranges make ReadPnm's casts to
// int32_t lossless. The pixel limit comes last because its multiplication relies on both sides
// being within 31 bits.
void CheckGeometry(const TPnmHeader& header, const TReadOptions& options)
{
    if (header.Width < 1 || header.Height < 1 || header.Width > MAX_DIMENSION || header.Height > MAX_DIMENSION)
        Malformed("image size " + std::to_string(header.Width) + "x" + std::to_string(header.Height) +
                  " outside 1..2147483647");
    if (header.MAXVAL < 1 || header.MAXVAL > 65535)
        Malformed("PNM maxval " + std::to_string(header.MAXVAL) + " outside 1..65535");
    CheckPixelLimit(header.Width, header.Height, options);
}

// Collects the fields in whatever order they appear, a later duplicate replacing an earlier one,
// and decides on components after ENDHDR, since TUPLTYPE may come before or after DEPTH. Width,
// height and maxval are left for CheckGeometry to judge.
TPnmHeader ReadPamHeader(TPnmHeaderReader& reader, const TReadOptions& options)
{
    TPnmHeader header;
    header.Pam = true;
    int64_t depth = 0;
    std::string tupleType;
    reader.Line();  // the rest of "P7"
    for (;;) {
        const std::string line = reader.Line();
        if (line.empty() || line[0] == '#')
            continue;
        const size_t space = line.find_first_of(" \t");
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(line.find_first_not_of(" \t", space));
        const auto number = [&](const char* what) {
            // Nine digits at most keep std::stoll within range: the largest value it sees is
            // 999,999,999.
            if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return std::isdigit(c); }) ||
                value.size() > 9)
                Malformed(std::string("PAM header: bad ") + what + " '" + value + "'");
            return std::stoll(value);
        };
        if (key == "ENDHDR")
            break;
        if (key == "WIDTH")
            header.Width = number("WIDTH");
        else if (key == "HEIGHT")
            header.Height = number("HEIGHT");
        else if (key == "DEPTH")
            depth = number("DEPTH");
        else if (key == "MAXVAL")
            header.MAXVAL = number("MAXVAL");
        else if (key == "TUPLTYPE")
            tupleType = value;
        else
            Malformed("PAM header: unknown field '" + key + "'");
    }
    // The reader now stands just behind the line end of ENDHDR, which is where the samples begin.
    header.RasterStart = reader.Position();
    if (tupleType == "GRAYSCALE" && depth == 1)
        header.Components = 1;
    else if (tupleType == "RGB" && depth == 3)
        header.Components = 3;
    else if ((tupleType == "GRAYSCALE_ALPHA" && depth == 2) || (tupleType == "RGB_ALPHA" && depth == 4)) {
        if (!options.DropAlpha)
            throw EImageFileError(TKind::Unsupported, "PAM with alpha is not supported (use --drop-alpha)");
        // The last plane is alpha, so RGB_ALPHA with depth 4 gives three components. AlphaToDrop
        // tells FinishBinaryRaster that the raster still has a fourth sample per pixel to squeeze
        // out.
        header.Components = static_cast<int32_t>(depth - 1);
        header.AlphaToDrop = true;
    } else if (tupleType == "GRAYSCALE" || tupleType == "RGB" || tupleType.ends_with("_ALPHA"))
        throw EImageFileError(TKind::Unsupported, "PAM tuple type '" + tupleType + "' with depth " +
                                                      std::to_string(depth) + " is not supported");
    // Any other tuple type (multispectral bands, say): each of its planes is a component.
    else if (depth >= 1 && depth <= MAX_COMPONENTS)
        header.Components = static_cast<int32_t>(depth);
    else
        throw EImageFileError(TKind::Unsupported, "PAM depth " + std::to_string(depth) + " outside 1.." +
                                                      std::to_string(MAX_COMPONENTS));
    CheckGeometry(header, options);
    return header;
}

// At -O2 GCC vectorises only loops that need no scalar remainder; a raster has any size, and
// the vector loop with a short remainder is still several times faster per sample.
#if defined(__GNUC__) && !defined(__clang__)
#define VECTOR_LOOP __attribute__((optimize("vect-cost-model=cheap")))
#else
#define VECTOR_LOOP
#endif

// Swaps in place, so 0x12 0x34 becomes 0x34 0x12. The memcpy calls avoid an unaligned or wrongly
// typed access to the byte buffer, and the cast cuts off the bits that the shift moved above 16.
VECTOR_LOOP void SwapSampleBytes(uint8_t* samples, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        uint16_t value;
        std::memcpy(&value, samples + 2 * i, 2);
        value = static_cast<uint16_t>(value << 8 | value >> 8);
        std::memcpy(samples + 2 * i, &value, 2);
    }
}

// Samples in host order, one or two bytes each.
VECTOR_LOOP uint16_t LargestSample(const uint8_t* samples, size_t count, int bytesPerSample)
{
    // Both loops run to the end without stopping at a large sample, since an early exit would
    // prevent vectorising. A count of zero gives 0.
    if (bytesPerSample == 1) {
        uint8_t largest = 0;
        for (size_t i = 0; i < count; ++i)
            largest = std::max(largest, samples[i]);
        return largest;
    }
    uint16_t largest = 0;
    for (size_t i = 0; i < count; ++i) {
        uint16_t value;
        std::memcpy(&value, samples + 2 * i, 2);
        largest = std::max(largest, value);
    }
    return largest;
}

// Past the whitespace and comments between the samples of a plain raster.
void SkipSeparators(const uint8_t* data, size_t size, size_t& position)
{
    // A comment ends in front of its line feed, which the outer loop then skips as whitespace. On
    // return, position is at a candidate sample or equal to size, and callers must test for the
    // latter.
    while (position < size && (std::isspace(data[position]) || data[position] == '#')) {
        if (data[position] == '#')
            while (position < size && data[position] != '\n')
                ++position;
        else
            ++position;
    }
}

// Samples of the plain maps, as decimal text.
void ReadPlainRaster(const uint8_t* data, size_t size, size_t position, TRawImage& image)
{
    const size_t count = image.SampleCount();
    image.Samples.resize(count * static_cast<size_t>(image.BytesPerSample()));
    for (size_t i = 0; i < count; ++i) {
        SkipSeparators(data, size, position);
        if (position >= size || !std::isdigit(data[position]))
            Malformed(position >= size ? "PNM raster is truncated" : "PNM raster: a sample is not a number");
        int64_t value = 0;
        // Digits are taken until the value passes 65535. No maxval is above that, so the check
        // below must then throw, and the unread digits cannot be mistaken for another sample. The
        // largest value reached is 655359.
        while (position < size && std::isdigit(data[position]) && value <= 65535)
            value = value * 10 + (data[position++] - '0');
        if (value > image.MAXVAL)
            Malformed("sample value " + std::to_string(value) + " above maxval " + std::to_string(image.MAXVAL));
        if (image.BytesPerSample() == 1) {
            image.Samples[i] = static_cast<uint8_t>(value);
        } else {
            // Stored in host order, unlike the bytes of a binary raster, so plain images do not go
            // through FinishBinaryRaster.
            const auto wide = static_cast<uint16_t>(value);
            std::memcpy(&image.Samples[2 * i], &wide, 2);
        }
    }
}

// PBM, plain (digits, separators optional) or packed eight pixels a byte, rows padded to a
// byte; a set bit is black, which MAXVAL 1 has as 0.
void ReadBitmap(const uint8_t* data, size_t size, const TPnmHeader& header, TRawImage& image)
{
    const size_t count = image.SampleCount();
    size_t position = std::min(header.RasterStart, size);
    const size_t available = size - position;
    // A plain pixel needs at least one byte, as digits may touch, so the count itself is the lower
    // bound. Comments and whitespace can still use up the bytes, which is why the plain loop tests
    // for the end again.
    if (header.Plain ? count > available : header.RasterBytes() > available)
        Malformed("PBM raster is truncated: its " + std::to_string(available) + " bytes cannot hold " +
                  std::to_string(count) + " pixels");
    image.Samples.resize(count);
    if (!header.Plain) {
        const auto width = static_cast<size_t>(image.Width);
        const size_t rowBytes = (width + 7) / 8;
        for (size_t y = 0; y < static_cast<size_t>(image.Height); ++y)
            for (size_t x = 0; x < width; ++x) {
                // The leftmost pixel is the highest bit. With a width of 10 a row takes 2 bytes,
                // and x = 10 would already be padding; x = 9 is in byte 1, shifted right by 7 - 1
                // = 6.
                const uint8_t bit = (data[position + y * rowBytes + x / 8] >> (7 - x % 8)) & 1;
                image.Samples[y * width + x] = static_cast<uint8_t>(1 - bit);
            }
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        SkipSeparators(data, size, position);
        if (position >= size)
            Malformed("PBM raster is truncated");
        if (data[position] != '0' && data[position] != '1')
            Malformed("PBM raster: a pixel is not 0 or 1");
        // Subtracting from '1' inverts in one step: '0' (white) is stored as 1 and '1' (black) as
        // 0, matching the packed branch.
        image.Samples[i] = static_cast<uint8_t>('1' - data[position++]);
    }
}

}  // namespace

// Callers must have limited both sides to positive values of at most 2^31 - 1; the unsigned
// product then stays below 2^62 and cannot wrap. An image of exactly MaxPixels is accepted. The
// error has its own kind, so a large image can be told from a malformed one.
void CheckPixelLimit(int64_t width, int64_t height, const TReadOptions& options)
{
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > options.MaxPixels)
        throw EImageFileError(TKind::OverPixelLimit, "image of " + std::to_string(width) + " x " +
                                                         std::to_string(height) + " pixels exceeds the limit of " +
                                                         std::to_string(options.MaxPixels) + " pixels");
}

// Each check narrows what the next may assume: two bytes exist, the type is known, then the
// numbers are read in their fixed order of width, height and maxval. PAM leaves early because its
// header is made of named lines.
TPnmHeader ReadPnmHeader(const uint8_t* data, size_t size, const TReadOptions& options)
{
    if (size < 2 || data[0] != 'P')
        Malformed("not a PNM image");
    const char type = static_cast<char>(data[1]);
    TPnmHeaderReader reader(data, size);
    if (type == '7')
        return ReadPamHeader(reader, options);
    if (type < '1' || type > '6')
        throw EImageFileError(TKind::Unsupported, std::string("PNM type P") + type +
                                                      " is not supported: only bitmaps, grey and colour maps (P1 to "
                                                      "P6) and PAM (P7)");
    TPnmHeader header;
    header.Plain = type <= '3';
    header.Bitmap = type == '1' || type == '4';
    header.Components = type == '3' || type == '6' ? 3 : 1;
    header.Width = reader.Number("width");
    header.Height = reader.Number("height");
    // A bitmap has no maxval in its header. Reading one here would take raster digits of a P1 file
    // for it, so 1 is assumed and the height ends the header.
    header.MAXVAL = header.Bitmap ? 1 : reader.Number("maxval");
    CheckGeometry(header, options);
    header.RasterStart = reader.RasterStart(header.Bitmap ? "height" : "maxval");
    return header;
}

// Walks the header without validating it: bytes that are not PNM, or that break the header's form,
// end the scan with the comments found so far instead of an exception.
std::vector<TImageText> ReadPnmText(const uint8_t* data, size_t size)
{
    std::vector<TImageText> text;
    if (size < 2 || data[0] != 'P')
        return text;
    const bool pam = data[1] == '7';
    // Binary and plain maps end their header with the third number (PBM: the second).
    const int numbers = data[1] == '1' || data[1] == '4' ? 2 : 3;
    int seen = 0;
    size_t position = 2;
    // Counting numbers stops the scan at the end of the header, so a '#' byte among binary samples
    // is not taken for a comment. PAM stops at ENDHDR instead.
    while (position < size && (pam || seen < numbers)) {
        const uint8_t c = data[position];
        if (c == '#') {
            const auto end = static_cast<size_t>(std::find(data + position, data + size, '\n') - data);
            const std::string line(data + position + 1, data + end);
            // The form that Comments writes is expected: after '#', a space, the keyword, then a
            // colon and a space. For "# Author: X" the line is " Author: X" with the colon at 7,
            // giving "Author" and "X". Comments of another form are skipped.
            if (const size_t colon = line.find(": "); colon != std::string::npos && line.size() > 1 && line[0] == ' ')
                text.push_back({line.substr(1, colon - 1), line.substr(colon + 2)});
            position = end;
        } else if (pam && c == 'E' && size - position >= 6 && std::memcmp(data + position, "ENDHDR", 6) == 0) {
            break;
        } else if (!pam && std::isdigit(c)) {
            while (position < size && std::isdigit(data[position]))
                ++position;
            ++seen;
            // The position is already behind the last digit. Falling through to the increment
            // would skip the next byte, which may be the '#' of a comment directly after the
            // number.
            continue;
        } else if (!pam && !std::isspace(c)) {
            break;
        } else if (pam) {
            // A field line of PAM.
            position = static_cast<size_t>(std::find(data + position, data + size, '\n') - data);
        }
        ++position;
    }
    return text;
}

// Turns the raster as stored in the file into the image's own form. The steps depend on their
// order: the swap covers the whole buffer, alpha included, and the range check runs after alpha is
// gone, so discarded alpha values are not tested against maxval.
void FinishBinaryRaster(TRawImage& image, bool alphaToDrop)
{
    if (image.BytesPerSample() == 2) {
        // PNM stores wide samples most significant byte first.
        if constexpr (std::endian::native == std::endian::little)
            SwapSampleBytes(image.Samples.data(), image.Samples.size() / 2);
    }
    if (alphaToDrop) {
        const auto bytes = static_cast<size_t>(image.BytesPerSample());
        const size_t kept = static_cast<size_t>(image.Components) * bytes;
        const size_t pixels = static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height);
        // In place, forwards: each pixel moves to a place at or before its own.
        for (size_t p = 0; p < pixels; ++p)
            std::memmove(&image.Samples[p * kept], &image.Samples[p * (kept + bytes)], kept);
        image.Samples.resize(pixels * kept);
    }
    // Only a MAXVAL below the sample width's own can be exceeded; the first sample above it is named.
    const size_t count = image.SampleCount();
    // A maxval of 255 in one byte or 65535 in two skips the scan entirely. Otherwise the fast
    // maximum decides, and the slow loop below runs just for an image that is going to be
    // rejected.
    if (image.MAXVAL >= (image.BytesPerSample() == 1 ? 0xFF : 0xFFFF) ||
        LargestSample(image.Samples.data(), count, image.BytesPerSample()) <= image.MAXVAL)
        return;
    for (size_t i = 0; i < count; ++i)
        if (image.Sample(i) > image.MAXVAL)
            Malformed("sample value " + std::to_string(image.Sample(i)) + " above maxval " +
                      std::to_string(image.MAXVAL));
}

// Entry point for all PNM types. The header's numbers are checked by the time it returns, and each
// of the three branches compares the bytes available with what the raster needs before filling
// Samples.
TRawImage ReadPnm(const uint8_t* data, size_t size, const TReadOptions& options)
{
    const TPnmHeader header = ReadPnmHeader(data, size, options);
    TRawImage image;
    image.Width = static_cast<int32_t>(header.Width);
    image.Height = static_cast<int32_t>(header.Height);
    image.Components = header.Components;
    image.MAXVAL = static_cast<int32_t>(header.MAXVAL);
    if (header.Bitmap) {
        ReadBitmap(data, size, header, image);
        return image;
    }
    if (header.Plain) {
        // Each sample takes a digit and a separator but the last: what the bytes present can
        // hold is known before the samples are allocated, as for a binary raster.
        const uint64_t available = size - std::min(header.RasterStart, size);
        // Five samples need at least nine bytes, five digits and four separators, and (9 + 1) / 2
        // = 5. This is a lower bound on size, so ReadPlainRaster still detects a raster that runs
        // out later.
        if (image.SampleCount() > (available + 1) / 2)
            Malformed("PNM raster is truncated: its " + std::to_string(available) + " bytes cannot hold " +
                      std::to_string(image.SampleCount()) + " samples");
        ReadPlainRaster(data, size, header.RasterStart, image);
        return image;
    }
    const size_t rasterBytes = header.RasterBytes();
    // Must precede the assign, which forms pointers up to RasterStart + rasterBytes and would read
    // beyond the data otherwise.
    if (size - std::min(header.RasterStart, size) < rasterBytes)
        Malformed("PNM raster is truncated");
    image.Samples.assign(data + header.RasterStart, data + header.RasterStart + rasterBytes);
    FinishBinaryRaster(image, header.AlphaToDrop);
    return image;
}

namespace {

// One row of samples in PNM's layout, from interleaved or planar samples in host order.
void PnmRow(const TImageView& image, size_t y, uint8_t* row)
{
    const size_t bytes = image.MAXVAL > 255 ? 2 : 1;
    const auto width = static_cast<size_t>(image.Width);
    const auto components = static_cast<size_t>(image.Components);
    const size_t plane = width * static_cast<size_t>(image.Height);
    for (size_t x = 0; x < width; ++x)
        for (size_t c = 0; c < components; ++c) {
            // For a planar image of 4 by 2 pixels, component 2 at x = 1, y = 1 is sample 2 * 8 + 1
            // * 4 + 1 = 21; interleaved with three components it is (4 + 1) * 3 + 2 = 17.
            const size_t index = image.Planar ? c * plane + y * width + x : (y * width + x) * components + c;
            uint8_t* out = row + (x * components + c) * bytes;
            if (bytes == 1) {
                *out = image.Samples[index];
            } else {
                uint16_t value;
                std::memcpy(&value, image.Samples + 2 * index, 2);
                // Shifting the value, instead of copying its bytes, gives the high byte first
                // whatever the host's byte order.
                out[0] = static_cast<uint8_t>(value >> 8);
                out[1] = static_cast<uint8_t>(value);
            }
        }
}

}  // namespace

namespace {

// Header comments, one a line: "# KEYWORD: TEXT", line ends and other control characters in
// the text as spaces.
std::string Comments(const TImageView& image)
{
    std::string comments;
    for (const auto& [keyword, text] : image.Metadata.Text) {
        std::string line = "# " + keyword + ": " + text;
        // A line feed left in a keyword or text would end the comment, and what follows would be
        // parsed as header fields. The unsigned parameter keeps bytes from 0x80 up, such as UTF-8
        // sequences, from being compared as negative and replaced.
        std::replace_if(line.begin(), line.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; }, ' ');
        comments += line + "\n";
    }
    return comments;
}

void WriteRaster(const TImageView& image, const std::string& header, TStream& output)
{
    output.Write(header.data(), static_cast<int64_t>(header.size()));
    const auto height = static_cast<size_t>(image.Height);
    const size_t rowBytes =
        static_cast<size_t>(image.Width) * static_cast<size_t>(image.Components) * (image.MAXVAL > 255 ? 2u : 1u);
    // One-byte samples that are interleaved, or have a single component, already lie in file order
    // and are written without conversion. Two-byte samples take the block path because their byte
    // order must be set.
    const bool direct = image.MAXVAL <= 255 && (!image.Planar || image.Components == 1);
    if (direct) {
        output.Write(image.Samples, static_cast<int64_t>(rowBytes * height));
        return;
    }
    // A block of rows at a time keeps writes large without a copy of the image.
    const size_t rowsPerBlock = std::max<size_t>(1, (size_t{1} << 20) / std::max<size_t>(rowBytes, 1));
    std::vector<uint8_t> block(rowBytes * std::min(rowsPerBlock, height));
    for (size_t y = 0; y < height; y += rowsPerBlock) {
        // The last block may hold fewer rows, and then just the filled part of the buffer is
        // written.
        const size_t rows = std::min(rowsPerBlock, height - y);
        for (size_t r = 0; r < rows; ++r)
            PnmRow(image, y + r, block.data() + r * rowBytes);
        output.Write(block.data(), static_cast<int64_t>(rows * rowBytes));
    }
}

}  // namespace

void WritePnm(const TImageView& image, TStream& output)
{
    // Tested before anything is written, so a refused image leaves the stream untouched.
    if (image.Components != 1 && image.Components != 3)
        throw EImageFileError(TKind::Unsupported, std::to_string(image.Components) +
                                                      " components cannot be written as PGM or PPM (1 or 3 only: "
                                                      "write PAM, .pam)");
    // The comments go between the magic and the width, where both Number and ReadPnmText accept
    // them. A single line feed follows maxval, as RasterStart requires.
    WriteRaster(image,
                std::string(image.Components == 1 ? "P5" : "P6") + "\n" + Comments(image) +
                    std::to_string(image.Width) + " " + std::to_string(image.Height) + "\n" +
                    std::to_string(image.MAXVAL) + "\n",
                output);
}

// Without a TUPLTYPE line, ReadPamHeader falls through to its depth rule, so an image with 5
// components is read back with 5. The upper limit is the same constant on both sides.
void WritePam(const TImageView& image, TStream& output)
{
    if (image.Components < 1 || image.Components > MAX_COMPONENTS)
        throw EImageFileError(TKind::Unsupported, std::to_string(image.Components) + " components cannot be written as PAM");
    // Other component counts name no tuple type: what the planes mean is not known here.
    const std::string tupleType = image.Components == 1   ? "TUPLTYPE GRAYSCALE\n"
                                  : image.Components == 3 ? "TUPLTYPE RGB\n"
                                                          : "";
    WriteRaster(image,
                "P7\n" + Comments(image) + "WIDTH " + std::to_string(image.Width) + "\nHEIGHT " +
                    std::to_string(image.Height) + "\nDEPTH " + std::to_string(image.Components) + "\nMAXVAL " +
                    std::to_string(image.MAXVAL) + "\n" + tupleType + "ENDHDR\n",
                output);
}

// Collects the stream version's output in memory and hands over the finished bytes; errors from
// the component check pass through to the caller.
std::vector<uint8_t> WritePnm(const TImageView& image)
{
    TMemoryStream stream;
    WritePnm(image, stream);
    return stream.TakeBytes();
}

std::vector<uint8_t> WritePam(const TImageView& image)
{
    TMemoryStream stream;
    WritePam(image, stream);
    return stream.TakeBytes();
}
