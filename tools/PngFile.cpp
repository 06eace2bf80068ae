// PNG through libpng, in memory. libpng reports errors by longjmp, so every routine that
// calls into it keeps its C++ objects in the caller's frame and only plain values in its own.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "ImageFile.h"
#include "ToolErrors.h"

namespace {

// Links a reader or writer with its libpng callbacks, which get it back as the error pointer or
// the I/O pointer. Reading uses Input and Position, writing appends to Output, and Message keeps
// the error text across the jump.
struct TPngState {
    const std::vector<uint8_t>* Input = nullptr;
    size_t Position = 0;
    std::vector<uint8_t>* Output = nullptr;
    char Message[256] = {};
};

// libpng requires that an error handler not return, so this jumps to the setjmp in Read or Write.
// The text is copied first, cut to 255 characters, because message need not outlive the jump.
void OnError(png_structp png, png_const_charp message)
{
    auto* state = static_cast<TPngState*>(png_get_error_ptr(png));
    std::snprintf(state->Message, sizeof state->Message, "%s", message);
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void ReadFromMemory(png_structp png, png_bytep data, size_t length)
{
    auto* state = static_cast<TPngState*>(png_get_io_ptr(png));
    // Position never exceeds the size, so the subtraction cannot wrap. With 100 bytes, Position 96
    // and a request for 8, only 4 remain and png_error jumps out before the copy.
    if (state->Input->size() - state->Position < length)
        png_error(png, "PNG data is truncated");
    std::memcpy(data, state->Input->data() + state->Position, length);
    state->Position += length;
}

void WriteToMemory(png_structp png, png_bytep data, size_t length)
{
    auto* state = static_cast<TPngState*>(png_get_io_ptr(png));
    state->Output->insert(state->Output->end(), data, data + length);
}

void FlushMemory(png_structp) {}

class TPngReader {
public:
    TPngReader()
    {
        FPng = png_create_read_struct(PNG_LIBPNG_VER_STRING, &State, OnError, OnWarning);
        if (FPng)
            FInfo = png_create_info_struct(FPng);
        if (!FPng || !FInfo)
            throw EDataError("out of memory reading PNG");
    }
    ~TPngReader() { png_destroy_read_struct(&FPng, &FInfo, nullptr); }
    TPngReader(const TPngReader&) = delete;
    TPngReader& operator=(const TPngReader&) = delete;

    // Fills image, using rows for the row pointers. Returns an empty text on success, the
    // reason for refusing the image otherwise; libpng's own errors land in State.Message
    // and return "libpng".
    const char* Read(TRawImage& image, std::vector<png_bytep>& rows)
    {
        // Must come before the libpng calls below: OnError makes it return a second time, with
        // Message filled.
        if (setjmp(png_jmpbuf(FPng)))
            return "libpng";
        png_set_read_fn(FPng, &State, ReadFromMemory);
        png_read_info(FPng, FInfo);
        const png_uint_32 width = png_get_image_width(FPng, FInfo);
        const png_uint_32 height = png_get_image_height(FPng, FInfo);
        const int colourType = png_get_color_type(FPng, FInfo);
        const int bitDepth = png_get_bit_depth(FPng, FInfo);
        // The tRNS test also catches palette, grey and RGB images that carry transparency without
        // an alpha channel.
        if ((colourType & PNG_COLOR_MASK_ALPHA) || png_get_valid(FPng, FInfo, PNG_INFO_tRNS))
            return "PNG with alpha or transparency is not supported";
        if (width > 65535 || height > 65535)
            return "image larger than 65535 in width or height";
        if (colourType == PNG_COLOR_TYPE_PALETTE) {
            // Also unpacks indices of 1, 2 or 4 bits, so a palette image ends as 8-bit RGB
            // whatever its bit depth.
            png_set_palette_to_rgb(FPng);
        } else if (bitDepth < 8) {
            // Grey below 8 bits keeps its values: MAXVAL becomes 2^depth - 1.
            png_set_packing(FPng);
        }
        // PNG stores 16-bit samples high byte first; this puts the low byte first in memory.
        // Transformations must be chosen before png_read_update_info, or png_get_rowbytes would
        // not reflect them.
        if (bitDepth == 16)
            png_set_swap(FPng);
        png_set_interlace_handling(FPng);
        png_read_update_info(FPng, FInfo);

        image.Width = static_cast<int32_t>(width);
        image.Height = static_cast<int32_t>(height);
        image.Components = colourType == PNG_COLOR_TYPE_GRAY ? 1 : 3;
        // A palette's depth counts index bits, not sample bits, hence the fixed 255. Grey of 4
        // bits gives 15, of 16 bits 65535.
        image.MAXVAL = colourType == PNG_COLOR_TYPE_PALETTE ? 255 : (1 << bitDepth) - 1;
        const size_t rowBytes = static_cast<size_t>(width) * image.Components * image.BytesPerSample();
        // png_read_image writes rows of libpng's own length through bare pointers, so a longer row
        // would run past the sample buffer. For 16-bit RGB of width 100 both must be 600.
        if (png_get_rowbytes(FPng, FInfo) != rowBytes)
            return "unexpected PNG row layout";
        image.Samples.resize(rowBytes * height);
        rows.resize(height);
        for (png_uint_32 y = 0; y < height; ++y)
            rows[y] = image.Samples.data() + y * rowBytes;
        png_read_image(FPng, rows.data());
        png_read_end(FPng, nullptr);
        return "";
    }

    TPngState State;

private:
    png_structp FPng = nullptr;
    png_infop FInfo = nullptr;
};

class TPngWriter {
public:
    TPngWriter()
    {
        FPng = png_create_write_struct(PNG_LIBPNG_VER_STRING, &State, OnError, OnWarning);
        if (FPng)
            FInfo = png_create_info_struct(FPng);
        if (!FPng || !FInfo)
            throw EDataError("out of memory writing PNG");
    }
    ~TPngWriter() { png_destroy_write_struct(&FPng, &FInfo); }
    TPngWriter(const TPngWriter&) = delete;
    TPngWriter& operator=(const TPngWriter&) = delete;

    // rows must already point at the rows of image. On false, output may hold part of a file and
    // State.Message the reason.
    bool Write(const TRawImage& image, std::vector<png_bytep>& rows, std::vector<uint8_t>& output)
    {
        State.Output = &output;
        if (setjmp(png_jmpbuf(FPng)))
            return false;
        png_set_write_fn(FPng, &State, WriteToMemory, FlushMemory);
        // The depth is 8 or 16, taken from the sample width alone, so MAXVAL itself is not
        // recorded: one-byte samples at MAXVAL 15 read back with 255.
        png_set_IHDR(FPng, FInfo, static_cast<png_uint_32>(image.Width), static_cast<png_uint_32>(image.Height),
                     image.BytesPerSample() * 8, image.Components == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(FPng, FInfo);
        if (image.BytesPerSample() == 2)
            png_set_swap(FPng);
        png_write_image(FPng, rows.data());
        png_write_end(FPng, nullptr);
        return true;
    }

    TPngState State;

private:
    png_structp FPng = nullptr;
    png_infop FInfo = nullptr;
};

}  // namespace

TRawImage ReadPng(const std::vector<uint8_t>& bytes)
{
    // The size is tested first because png_sig_cmp reads 8 bytes. The check consumes nothing:
    // Position stays 0 and libpng reads the signature again itself.
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0)
        throw EDataError("not a PNG image");
    TPngReader reader;
    reader.State.Input = &bytes;
    TRawImage image;
    std::vector<png_bytep> rows;
    const std::string refusal = reader.Read(image, rows);
    if (refusal == "libpng")
        throw EDataError(std::string("PNG: ") + reader.State.Message);
    if (!refusal.empty())
        throw EDataError(refusal);
    return image;
}

std::vector<uint8_t> WritePng(const TRawImage& image)
{
    if (image.Components != 1 && image.Components != 3)
        throw EDataError(std::to_string(image.Components) + " components cannot be written as PNG (1 or 3 only)");
    const size_t rowBytes = static_cast<size_t>(image.Width) * image.Components * image.BytesPerSample();
    std::vector<png_bytep> rows(static_cast<size_t>(image.Height));
    // libpng takes non-const row pointers but only reads them when writing.
    auto* samples = const_cast<uint8_t*>(image.Samples.data());
    for (size_t y = 0; y < rows.size(); ++y)
        rows[y] = samples + y * rowBytes;
    TPngWriter writer;
    std::vector<uint8_t> output;
    if (!writer.Write(image, rows, output))
        throw EDataError(std::string("PNG: ") + writer.State.Message);
    return output;
}
