// TIFF through libtiff, from memory: grey and RGB of 8 or 16 bits, in strips or tiles, pixels
// interleaved or in planes, as scanners write them.
#ifdef JLS_HAVE_TIFF
#include <tiffio.h>
#endif

#include <algorithm>
#include <cstring>
#include <mutex>

#include "ImageFile.h"
#include "ImageFileInternal.h"

#ifdef JLS_HAVE_TIFF
namespace {

using TKind = EImageFileError::TKind;

// Decodes a single-page TIFF held in memory into an interleaved image, using libtiff through
// callbacks that read from a byte range. TTiffReader opens the handle, and Read checks format,
// size and plausibility before allocating, then fixes the layout that strip and tile reading
// share. Both paths hand decoded runs to Place, which drops extra samples and interleaves planes.
// Messages from libtiff reach the exceptions through a per-thread string. Without libtiff,
// recognition by IsTiff remains and ReadTiff throws.
constexpr uint32_t MAX_DIMENSION = 65535;
// No TIFF compression expands data by more than this factor (LZW codes of 12 bits reach 4096
// bytes), so a file whose samples would need more is truncated or forged, whatever it claims.
constexpr uint64_t MAX_EXPANSION = 4096;

// libtiff reports through process-wide handlers: each thread keeps its last message.
thread_local std::string lastMessage;

// Called by libtiff in the thread that made the failing call, so the thread-local string belongs
// to that reader. A new message replaces the one before, and text beyond 511 characters is cut
// off.
void OnError(const char*, const char* format, va_list arguments)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    lastMessage = text;
}

void SetHandlers()
{
    static std::once_flag once;
    // The handlers belong to the whole process, so they are set once even when several threads
    // open their first image together. Warnings are switched off, which keeps lastMessage for
    // errors.
    std::call_once(once, [] {
        TIFFSetErrorHandler(OnError);
        TIFFSetWarningHandler(nullptr);
    });
}

// The client handle passed to libtiff. It refers to the caller's bytes without owning them, so
// they must outlive the reader.
struct TMemoryFile {
    const uint8_t* Data;
    size_t Size;
    uint64_t Position = 0;
};

tsize_t ReadMemory(thandle_t handle, tdata_t buffer, tsize_t count)
{
    auto* file = static_cast<TMemoryFile*>(handle);
    // Reading at or behind the end yields zero bytes, and a request across it is shortened: with
    // 100 bytes and position 90, asking for 20 returns 10. libtiff takes the short count as a read
    // failure.
    const uint64_t left = file->Position < file->Size ? file->Size - file->Position : 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, static_cast<uint64_t>(std::max<tsize_t>(count, 0))));
    std::memcpy(buffer, file->Data + file->Position, n);
    file->Position += n;
    return static_cast<tsize_t>(n);
}

tsize_t WriteMemory(thandle_t, tdata_t, tsize_t) { return 0; }

toff_t SeekMemory(thandle_t handle, toff_t offset, int whence)
{
    auto* file = static_cast<TMemoryFile*>(handle);
    const uint64_t base = whence == SEEK_CUR ? file->Position : whence == SEEK_END ? file->Size : 0;
    // toff_t is unsigned, so a negative offset arrives as a huge value and the addition wraps back
    // to the intended place. A position behind the end is kept as it is; ReadMemory then finds
    // nothing left.
    file->Position = base + offset;
    return file->Position;
}

int CloseMemory(thandle_t) { return 0; }
toff_t SizeOfMemory(thandle_t handle) { return static_cast<TMemoryFile*>(handle)->Size; }
int MapMemory(thandle_t, tdata_t*, toff_t*) { return 0; }
void UnmapMemory(thandle_t, tdata_t, toff_t) {}

[[noreturn]] void Malformed(const std::string& reason) { throw EImageFileError(TKind::Malformed, "TIFF: " + reason); }
[[noreturn]] void Unsupported(const std::string& reason) { throw EImageFileError(TKind::Unsupported, reason); }

// Owns one libtiff handle for its lifetime. That handle keeps a pointer to the member FFile, so
// copying is disabled: a copy would close the same handle twice and still refer to the first
// object's FFile.
class TTiffReader {
public:
    TTiffReader(const uint8_t* data, size_t size) : FFile{data, size}
    {
        SetHandlers();
        // Clears what an earlier image in this thread may have left, so a failure without a
        // message is not explained by an old one.
        lastMessage.clear();
        // "m": no memory mapping, the bytes are ours already.
        FTiff = TIFFClientOpen("image", "rm", &FFile, ReadMemory, WriteMemory, SeekMemory, CloseMemory, SizeOfMemory,
                               MapMemory, UnmapMemory);
        if (!FTiff)
            Malformed(lastMessage.empty() ? "cannot be read" : lastMessage);
    }
    ~TTiffReader() { TIFFClose(FTiff); }
    TTiffReader(const TTiffReader&) = delete;
    TTiffReader& operator=(const TTiffReader&) = delete;

    TRawImage Read(const TReadOptions& options)
    {
        uint32_t width = 0, height = 0;
        uint16_t samplesPerPixel = 1, bits = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
        if (!TIFFGetField(FTiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(FTiff, TIFFTAG_IMAGELENGTH, &height))
            Malformed("no image size");
        // The defaulted getter fills in the TIFF default when a tag is absent, such as one sample
        // per pixel and one bit. Photometric has no such default, so it is inferred below from the
        // number of samples.
        TIFFGetFieldDefaulted(FTiff, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
        TIFFGetFieldDefaulted(FTiff, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(FTiff, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(FTiff, TIFFTAG_SAMPLEFORMAT, &format);
        if (!TIFFGetField(FTiff, TIFFTAG_PHOTOMETRIC, &photometric))
            photometric = samplesPerPixel >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
        const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
        // What is kept, as opposed to samplesPerPixel, which is what the file stores. RGB with
        // alpha has 4 samples and 3 components; the difference is accepted when DropAlpha is set.
        const int32_t components = grey ? 1 : 3;
        if ((!grey && photometric != PHOTOMETRIC_RGB) || (bits != 8 && bits != 16) || format != SAMPLEFORMAT_UINT ||
            samplesPerPixel < components)
            Unsupported("TIFF of " + std::to_string(samplesPerPixel) + " samples of " + std::to_string(bits) +
                        " bits, photometric " + std::to_string(photometric) +
                        ", is not supported (grey or RGB of 8 or 16 bits, unsigned)");
        if (samplesPerPixel > components && !options.DropAlpha)
            Unsupported("TIFF with alpha or extra samples is not supported (use --drop-alpha)");
        if (TIFFNumberOfDirectories(FTiff) > 1)
            Unsupported("TIFF of " + std::to_string(TIFFNumberOfDirectories(FTiff)) +
                        " pages is not supported: only the first could be coded");
        if (width < 1 || height < 1 || width > MAX_DIMENSION || height > MAX_DIMENSION)
            throw EImageFileError(TKind::Malformed, "image size " + std::to_string(width) + "x" +
                                                        std::to_string(height) + " outside 1..65535");
        CheckPixelLimit(width, height, options);
        const size_t bytes = bits / 8;
        const uint64_t rasterBytes = uint64_t(width) * height * samplesPerPixel * bytes;
        // The extra 1 MiB leaves room for very small files. A file of 1,000 bytes may claim at
        // most 4,096,000 + 1,048,576 = 5,144,576 bytes of samples. The 64-bit product cannot
        // overflow, with both sides limited to 65535 and 16-bit sample counts.
        if (rasterBytes > MAX_EXPANSION * FFile.Size + (1 << 20))
            throw EImageFileError(TKind::Malformed, "TIFF of " + std::to_string(width) + " x " + std::to_string(height) +
                                                        " pixels is truncated: its " + std::to_string(FFile.Size) +
                                                        " bytes cannot hold them");
        TRawImage image;
        image.Width = static_cast<int32_t>(width);
        image.Height = static_cast<int32_t>(height);
        image.Components = components;
        image.MAXVAL = bits == 8 ? 255 : 65535;
        image.Samples.resize(image.SampleCount() * bytes);
        // Must be set before either read function, since both and Place take their sizes from it.
        FLayout = {width, height, samplesPerPixel, static_cast<size_t>(components), bytes,
                   planar == PLANARCONFIG_SEPARATE};
        if (TIFFIsTiled(FTiff))
            ReadTiles(image);
        else
            ReadStrips(image);
        // In such a file 0 means white; inverting after the samples are in place gives the caller
        // 0 as black in both grey cases.
        if (photometric == PHOTOMETRIC_MINISWHITE)
            Invert(image);
        return image;
    }

private:
    struct TLayout {
        uint32_t Width, Height;
        uint16_t SamplesPerPixel;
        size_t Components, Bytes;
        bool Separate;
    };

    // A run of pixels of one row from a decoded block into the image: all samples kept of a
    // pixel (contiguous), or one component (planes).
    void Place(TRawImage& image, const uint8_t* from, uint32_t x, uint32_t y, uint32_t count, uint16_t plane)
    {
        const TLayout& l = FLayout;
        // The output is interleaved for either layout. In 8-bit RGB with alpha, pixel 2 of a run
        // is read at byte 8 and written at byte 6, three bytes long. With separate planes, those
        // numbered beyond the kept components are ignored.
        uint8_t* to = image.Samples.data() + (size_t(y) * l.Width + x) * l.Components * l.Bytes;
        for (uint32_t i = 0; i < count; ++i) {
            if (l.Separate) {
                if (plane < l.Components)
                    std::memcpy(to + (i * l.Components + plane) * l.Bytes, from + i * l.Bytes, l.Bytes);
            } else {
                std::memcpy(to + i * l.Components * l.Bytes, from + i * l.SamplesPerPixel * l.Bytes,
                            l.Components * l.Bytes);
            }
        }
    }

    void ReadStrips(TRawImage& image)
    {
        std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(FTiff)));
        // Separate planes are decoded one after the other, each from the top row down, because
        // libtiff decodes the rows of a compressed strip in sequence. Contiguous data holds all
        // samples in one pass.
        const uint16_t planes = FLayout.Separate ? FLayout.SamplesPerPixel : 1;
        for (uint16_t plane = 0; plane < planes; ++plane)
            for (uint32_t y = 0; y < FLayout.Height; ++y) {
                if (TIFFReadScanline(FTiff, row.data(), y, plane) < 0)
                    Malformed(lastMessage.empty() ? "cannot read row " + std::to_string(y) : lastMessage);
                Place(image, row.data(), 0, y, FLayout.Width, plane);
            }
    }

    void ReadTiles(TRawImage& image)
    {
        uint32_t tileWidth = 0, tileHeight = 0;
        TIFFGetField(FTiff, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(FTiff, TIFFTAG_TILELENGTH, &tileHeight);
        // These are the steps of the loops below, and a step of zero would never end them.
        if (tileWidth == 0 || tileHeight == 0)
            Malformed("tiles of no size");
        std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(FTiff)));
        const size_t tileRow = static_cast<size_t>(TIFFTileRowSize(FTiff));
        const uint16_t planes = FLayout.Separate ? FLayout.SamplesPerPixel : 1;
        for (uint16_t plane = 0; plane < planes; ++plane)
            for (uint32_t y = 0; y < FLayout.Height; y += tileHeight)
                for (uint32_t x = 0; x < FLayout.Width; x += tileWidth) {
                    if (TIFFReadTile(FTiff, tile.data(), x, y, 0, plane) < 0)
                        Malformed(lastMessage.empty() ? "cannot read a tile" : lastMessage);
                    // Tiles at the right and bottom edges are stored full size with padding. For a
                    // width of 1000 and tiles of 256, the tile at x = 768 contributes 232 columns.
                    // Rows in the buffer are still tileRow bytes apart, whatever is used of them.
                    const uint32_t columns = std::min(tileWidth, FLayout.Width - x);
                    for (uint32_t r = 0; r < tileHeight && y + r < FLayout.Height; ++r)
                        Place(image, tile.data() + r * tileRow, x, y + r, columns, plane);
                }
    }

    // Mirrors each sample within its full range, so 10 becomes 245 in 8 bits and 65525 in 16.
    // libtiff has already delivered wide samples in host order, so they can be used as numbers.
    static void Invert(TRawImage& image)
    {
        const size_t count = image.SampleCount();
        if (image.BytesPerSample() == 1) {
            for (size_t i = 0; i < count; ++i)
                image.Samples[i] = static_cast<uint8_t>(255 - image.Samples[i]);
            return;
        }
        for (size_t i = 0; i < count; ++i) {
            uint16_t value;
            std::memcpy(&value, &image.Samples[2 * i], 2);
            value = static_cast<uint16_t>(65535 - value);
            std::memcpy(&image.Samples[2 * i], &value, 2);
        }
    }

    TMemoryFile FFile;
    TIFF* FTiff = nullptr;
    TLayout FLayout{};
};

}  // namespace
#endif

// The number after the byte order mark is a 16-bit value, so its zero byte comes second in "II"
// files and first in "MM" files. The size test stands first to keep the four reads within the
// data.
bool IsTiff(const uint8_t* data, size_t size)
{
    // Classic and big TIFF, either byte order.
    return size >= 4 && ((data[0] == 'I' && data[1] == 'I' && (data[2] == 42 || data[2] == 43) && data[3] == 0) ||
                         (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && (data[3] == 42 || data[3] == 43)));
}

#ifdef JLS_HAVE_TIFF
// The reader is a local object, so its handle is closed even when Read throws. The returned image
// has its own samples and does not depend on data afterwards.
TRawImage ReadTiff(const uint8_t* data, size_t size, const TReadOptions& options)
{
    TTiffReader reader(data, size);
    return reader.Read(options);
}
#else
TRawImage ReadTiff(const uint8_t*, size_t, const TReadOptions&)
{
    throw EImageFileError(EImageFileError::TKind::Unsupported, "TIFF input is not built in: libtiff was not found");
}
#endif
