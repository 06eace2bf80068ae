// PNG through libpng. libpng reports errors by longjmp, so every routine that calls into it
// keeps its C++ objects in the caller's frame or its members, and only plain values in its own.
#include <png.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstring>
#include <exception>

#include "ImageFile.h"
#include "ImageFileInternal.h"
#include "platform/Streams.h"

namespace {

using TKind = EImageFileError::TKind;

// As JPEG-LS codes them: up to 2^31 - 1, beyond 65535 in an oversize segment.
constexpr int64_t MAX_DIMENSION = 2147483647;
// Deflate cannot expand data by more than this factor, so a PNG whose rows would need more
// than this many bytes per byte of file is truncated or forged, whatever its header says.
constexpr uint64_t MAX_DEFLATE_RATIO = 1032;

// What the libpng callbacks share with the reader and the writer, reached through the error and
// I/O pointers that libpng hands back. Reading uses Input, InputSize and Position, and writing
// uses Output and OutputError. Message carries the error text past the longjmp to ReadPng or
// WritePng, which turn it into an exception.
struct TPngState {
    const uint8_t* Input = nullptr;
    size_t InputSize = 0;
    size_t Position = 0;
    TStream* Output = nullptr;
    std::exception_ptr OutputError;
    char Message[256] = {};
};

void OnError(png_structp png, png_const_charp message)
{
    // The text is copied, cut to 255 characters if need be, before the jump. libpng does not allow
    // an error handler to return, so control goes back to the setjmp of whichever routine is
    // running.
    auto* state = static_cast<TPngState*>(png_get_error_ptr(png));
    std::snprintf(state->Message, sizeof state->Message, "%s", message);
    png_longjmp(png, 1);
}

// Without a handler libpng would print its warnings to stderr. Benign errors also end here once
// png_set_benign_errors has turned them into warnings.
void OnWarning(png_structp, png_const_charp) {}

void ReadFromMemory(png_structp png, png_bytep data, size_t length)
{
    auto* state = static_cast<TPngState*>(png_get_io_ptr(png));
    // Position does not pass InputSize, because it advances only after this test. The subtraction
    // therefore cannot wrap, whereas Position + length could overflow.
    if (state->InputSize - state->Position < length)
        png_error(png, "PNG data is truncated");
    std::memcpy(data, state->Input + state->Position, length);
    state->Position += length;
}

void WriteToStream(png_structp png, png_bytep data, size_t length)
{
    auto* state = static_cast<TPngState*>(png_get_io_ptr(png));
    // No exception may cross libpng's frames: it is kept and raised again past them.
    try {
        state->Output->Write(data, static_cast<int64_t>(length));
    } catch (...) {
        state->OutputError = std::current_exception();
        png_error(png, "write failed");
    }
}

// There is nothing to flush, but the function has to exist: given a null one, libpng falls back to
// its default flush, which treats the I/O pointer as a FILE*.
void FlushStream(png_structp) {}

// The bits a sample needs up to maxval.
int BitsFor(int32_t maxval) { return static_cast<int>(std::bit_width(static_cast<uint32_t>(maxval))); }

// A value of `bits` bits spread over `depth` bits by repeating its bits, so that the
// largest value maps to the largest and shifting right by depth - bits gives it back.
uint16_t Replicate(uint32_t value, int bits, int depth)
{
    // Copies of the value are laid side by side from the top, the last one cut off by a right
    // shift. For value 5 (101), 3 bits and depth 8 the shifts are 5, 2 and -1, giving 160 | 20 | 2
    // = 182 (10110110), and 182 >> 5 is 5 again. The value must fit in bits, and bits must be at
    // least 1, or the loop would not advance.
    uint32_t result = 0;
    for (int shift = depth - bits; shift > -bits; shift -= bits)
        result |= shift >= 0 ? value << shift : value >> -shift;
    return static_cast<uint16_t>(result);
}

}  // namespace

uint16_t StoredSample(uint32_t value, int bits, int storedBits, bool zeroExtended)
{
    // Value 5 of 3 bits stored in 8 becomes 160 (10100000) when zero-extended and 182 (10110110)
    // when replicated. ApplySignificantBits compares stored samples with both forms.
    return zeroExtended ? static_cast<uint16_t>(value << (storedBits - bits)) : Replicate(value, bits, storedBits);
}

// Adding 1 to 2^b - 1 carries through all its bits, so the two numbers share none: 255 & 256 is 0,
// while 1000 & 1001 is 1000.
bool PngKeepsMaxval(int32_t maxval) { return maxval > 0 && (maxval & (maxval + 1)) == 0; }

namespace {

// Decodes one PNG held in memory. The calls must come in the order ReadHeader, a look at Refusal,
// PrepareRows, ReadRows, then ApplySignificantBits and ReadMetadata, since each step uses what the
// earlier ones left in the members. Allocation of the samples sits between the two setjmp
// routines, so they hold no buffers of their own that a longjmp would skip.
class TPngReader {
public:
    TPngReader(const uint8_t* data, size_t size, const TReadOptions& options) : FOptions(options)
    {
        State.Input = data;
        State.InputSize = size;
        FPng = png_create_read_struct(PNG_LIBPNG_VER_STRING, &State, OnError, OnWarning);
        if (FPng)
            FInfo = png_create_info_struct(FPng);
        if (!FPng || !FInfo)
            throw std::bad_alloc();
    }
    ~TPngReader() { png_destroy_read_struct(&FPng, &FInfo, nullptr); }
    // libpng keeps the address of State and the object owns the libpng structs, so a copy would
    // share both and free the structs twice.
    TPngReader(const TPngReader&) = delete;
    TPngReader& operator=(const TPngReader&) = delete;

    // Reads the header into Image, refusing what cannot be read. Returns false on a libpng
    // error (its message in State.Message); a refusal of ours is left in Refusal.
    bool ReadHeader()
    {
        if (setjmp(png_jmpbuf(FPng)))
            return false;
        png_set_read_fn(FPng, &State, ReadFromMemory);
        // Chunks libpng does not know are kept, so that they can be named when dropped.
        png_set_keep_unknown_chunks(FPng, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
        // Errors that libpng counts as benign become warnings, which OnWarning drops, so a picture
        // is not lost over a flawed side chunk.
        png_set_benign_errors(FPng, 1);
        png_read_info(FPng, FInfo);
        const png_uint_32 width = png_get_image_width(FPng, FInfo);
        const png_uint_32 height = png_get_image_height(FPng, FInfo);
        const int colourType = png_get_color_type(FPng, FInfo);
        const int depth = png_get_bit_depth(FPng, FInfo);
        // Transparency can come as a channel of its own or as a tRNS chunk beside grey, RGB or
        // palette samples; both count.
        const bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) || png_get_valid(FPng, FInfo, PNG_INFO_tRNS);
        if (alpha && !FOptions.DropAlpha) {
            Refuse(TKind::Unsupported, "PNG with alpha or transparency is not supported (use --drop-alpha)");
            return true;
        }
        if (width < 1 || height < 1 || width > MAX_DIMENSION || height > MAX_DIMENSION) {
            Refuse(TKind::Malformed,
                   "image size " + std::to_string(width) + "x" + std::to_string(height) + " outside 1..2147483647");
            return true;
        }
        // CheckPixelLimit throws, while this routine reports through Refusal, so the exception is
        // turned into one here and ReadPng has a single place to look.
        try {
            CheckPixelLimit(width, height, FOptions);
        } catch (const EImageFileError& e) {
            Refuse(e.Kind(), e.Reason());
            return true;
        }
        const uint64_t channels = png_get_channels(FPng, FInfo);
        // The packed bytes of a row as the file stores it, plus its filter byte. Ten 1-bit grey
        // pixels take (10 + 7) / 8 + 1 = 3 bytes. Depth and channels are still those of the file,
        // as no transformation has been requested yet.
        const uint64_t storedRow = (uint64_t(width) * channels * static_cast<uint64_t>(depth) + 7) / 8 + 1;
        if (storedRow * height > MAX_DEFLATE_RATIO * State.InputSize + 1024) {
            Refuse(TKind::Malformed, "PNG of " + std::to_string(width) + " x " + std::to_string(height) +
                                         " pixels is truncated: its " + std::to_string(State.InputSize) +
                                         " bytes cannot hold them");
            return true;
        }
        if (colourType & PNG_COLOR_MASK_ALPHA)
            png_set_strip_alpha(FPng);
        // Palette indices may be 1 to 8 bits, but the colours they select have 8 bits a component.
        // Grey and RGB keep the depth of the file.
        FDepth = colourType == PNG_COLOR_TYPE_PALETTE ? 8 : depth;
        png_color_8p significant = nullptr;
        FSignificantBits = FDepth;
        if (colourType != PNG_COLOR_TYPE_PALETTE && !FOptions.FullDepth && png_get_sBIT(FPng, FInfo, &significant) && significant) {
            // The image has one MAXVAL for all its components, so the largest of the three counts
            // is used: 5, 6 and 5 bits give 6.
            const int bits = (colourType & PNG_COLOR_MASK_COLOR)
                                 ? std::max({significant->red, significant->green, significant->blue})
                                 : significant->gray;
            if (bits >= 1 && bits < depth)
                FSignificantBits = bits;
        }
        // Packing spreads grey samples of 1, 2 or 4 bits to one byte each without scaling them, so
        // 4-bit samples stay 0 to 15 and match the MAXVAL set below.
        if (colourType == PNG_COLOR_TYPE_PALETTE)
            png_set_palette_to_rgb(FPng);
        else if (depth < 8)
            png_set_packing(FPng);
        // PNG stores 16-bit samples most significant byte first, whereas TRawImage holds them in
        // host order.
        if (depth == 16 && std::endian::native == std::endian::little)
            png_set_swap(FPng);
        png_set_interlace_handling(FPng);
        // The transformations must be requested before this call. After it, png_get_rowbytes gives
        // the size of the converted rows, which the check below depends on.
        png_read_update_info(FPng, FInfo);
        Image.Width = static_cast<int32_t>(width);
        Image.Height = static_cast<int32_t>(height);
        Image.Components = (colourType & PNG_COLOR_MASK_COLOR) ? 3 : 1;
        Image.MAXVAL = (1 << FDepth) - 1;
        FRowBytes = static_cast<size_t>(width) * static_cast<size_t>(Image.Components * Image.BytesPerSample());
        // PrepareRows spaces the row pointers by FRowBytes. If libpng's rows were longer, it would
        // write over the following row and past the end of the samples, so a difference stops the
        // reading.
        if (png_get_rowbytes(FPng, FInfo) != FRowBytes)
            png_error(FPng, "unexpected row layout");
        return true;
    }

    // Reads every row into Image.Samples, already sized. Returns false on a libpng error.
    bool ReadRows()
    {
        // The jump target set in ReadHeader belongs to a call that has returned, so this routine
        // must set its own before it calls libpng.
        if (setjmp(png_jmpbuf(FPng)))
            return false;
        // Runs all passes of an interlaced image, filling the same rows each time, which is why
        // the whole image has to be in memory.
        png_read_image(FPng, FRows.data());
        // Chunks after the image data too: text, mostly.
        png_read_end(FPng, FInfo);
        return true;
    }

    // The text, ICC profile and resolution into Image.Metadata, and the names of the chunks
    // that nothing holds.
    void ReadMetadata()
    {
        // Called after ReadRows, whose png_read_end also takes in the chunks behind the image
        // data, so that text placed there is found too.
        TImageMetadata& metadata = Image.Metadata;
        png_textp text = nullptr;
        int count = 0;
        png_get_text(FPng, FInfo, &text, &count);
        for (int i = 0; i < count; ++i)
            metadata.Text.push_back({text[i].key, text[i].text ? text[i].text : ""});
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 length = 0;
        if (png_get_iCCP(FPng, FInfo, &name, &compression, &profile, &length) && profile)
            metadata.IccProfile.assign(profile, profile + length);
        png_uint_32 x = 0, y = 0;
        int unit = 0;
        if (png_get_pHYs(FPng, FInfo, &x, &y, &unit)) {
            metadata.ResolutionX = x;
            metadata.ResolutionY = y;
            metadata.ResolutionPerMetre = unit == PNG_RESOLUTION_METER;
        }
        const std::pair<png_uint_32, const char*> notKept[] = {
            {PNG_INFO_gAMA, "gAMA"}, {PNG_INFO_cHRM, "cHRM"}, {PNG_INFO_sRGB, "sRGB"}, {PNG_INFO_tIME, "tIME"},
            {PNG_INFO_bKGD, "bKGD"}, {PNG_INFO_hIST, "hIST"}, {PNG_INFO_sPLT, "sPLT"}, {PNG_INFO_oFFs, "oFFs"},
            {PNG_INFO_pCAL, "pCAL"}, {PNG_INFO_sCAL, "sCAL"}, {PNG_INFO_eXIf, "eXIf"}};
        for (const auto& [flag, chunk] : notKept)
            if (png_get_valid(FPng, FInfo, flag))
                metadata.NotKept.push_back(chunk);
        // These are the chunks kept by the request in ReadHeader. Their names are four bytes, so
        // the length is given explicitly.
        png_unknown_chunkp unknown = nullptr;
        const int unknowns = png_get_unknown_chunks(FPng, FInfo, &unknown);
        for (int i = 0; i < unknowns; ++i)
            metadata.NotKept.push_back(std::string(reinterpret_cast<const char*>(unknown[i].name), 4));
    }

    // Samples at the significant bits only, when every sample is a value of that many bits
    // stored by bit replication or zero-extension: shifted down, and narrowed to a byte in
    // place. Otherwise the samples are kept as stored and a warning says why.
    void ApplySignificantBits()
    {
        if (FSignificantBits == FDepth)
            return;
        const int shift = FDepth - FSignificantBits;
        const size_t count = Image.SampleCount();
        constexpr uint8_t REPLICATED = 1, ZERO_EXTENDED = 2;
        // A table over all stored values, so that the samples need one lookup each. With 5 of 8
        // bits, 255 is marked as replicated (31 << 3 | 31 >> 2), 248 as zero-extended, 0 as both
        // and 1 as neither.
        std::vector<uint8_t> kinds(size_t(1) << FDepth);
        for (uint32_t v = 0; v < kinds.size(); ++v)
            kinds[v] = static_cast<uint8_t>((StoredSample(v >> shift, FSignificantBits, FDepth, false) == v ? REPLICATED : 0) |
                                            (StoredSample(v >> shift, FSignificantBits, FDepth, true) == v ? ZERO_EXTENDED : 0));
        uint8_t common = REPLICATED | ZERO_EXTENDED;
        // Keeps the kinds that fit all samples seen so far, and stops once none is left. Samples 0
        // and 255 leave replication; 248 and 255 together leave nothing, and the image stays at
        // full depth.
        for (size_t i = 0; i < count && common != 0; ++i)
            common &= kinds[Image.Sample(i)];
        if (common == 0) {
            Image.Warnings.push_back("its sBIT chunk gives " + std::to_string(FSignificantBits) +
                                     " significant bits, but the samples use more: all " + std::to_string(FDepth) +
                                     " bits are kept");
            return;
        }
        if (FDepth == 16) {
            auto* wide = reinterpret_cast<uint16_t*>(Image.Samples.data());
            // Narrowing in place works going upwards: sample i is read from bytes 2i and 2i + 1
            // and written to byte i, so no sample still to be read is overwritten. The resize then
            // brings the buffer to one byte a sample, as the new MAXVAL implies.
            if (FSignificantBits <= 8) {
                for (size_t i = 0; i < count; ++i)
                    Image.Samples[i] = static_cast<uint8_t>(wide[i] >> shift);
                Image.Samples.resize(count);
            } else {
                for (size_t i = 0; i < count; ++i)
                    wide[i] = static_cast<uint16_t>(wide[i] >> shift);
            }
        } else {
            for (size_t i = 0; i < count; ++i)
                Image.Samples[i] = static_cast<uint8_t>(Image.Samples[i] >> shift);
        }
        // Set only now because Sample() takes the sample width from MAXVAL, and the test above
        // needed the stored one.
        Image.MAXVAL = (1 << FSignificantBits) - 1;
        Image.StoredBits = FDepth;
        // Where both kinds fit, as in an image of zeros, replication is reported.
        Image.ZeroExtended = !(common & REPLICATED);
    }

    void PrepareRows()
    {
        const auto height = static_cast<size_t>(Image.Height);
        Image.Samples.resize(FRowBytes * height);
        FRows.resize(height);
        // The pointers lead into Samples, which must not be resized until ReadRows is done.
        for (size_t y = 0; y < height; ++y)
            FRows[y] = Image.Samples.data() + y * FRowBytes;
    }

    TPngState State;
    TRawImage Image;
    std::optional<EImageFileError> Refusal;

private:
    void Refuse(TKind kind, const std::string& reason) { Refusal.emplace(kind, reason); }

    // Held by reference, so the options must outlive the reader.
    const TReadOptions& FOptions;
    png_structp FPng = nullptr;
    png_infop FInfo = nullptr;
    int FDepth = 8;
    int FSignificantBits = 8;
    size_t FRowBytes = 0;
    std::vector<png_bytep> FRows;
};

// Encodes one image to a stream. Prepare must run before Write: it works out the depth and the
// lookup table once, and FillRow then converts the samples row by row, so no second copy of the
// whole image is made.
class TPngWriter {
public:
    explicit TPngWriter(TStream& output)
    {
        State.Output = &output;
        FPng = png_create_write_struct(PNG_LIBPNG_VER_STRING, &State, OnError, OnWarning);
        if (FPng)
            FInfo = png_create_info_struct(FPng);
        if (!FPng || !FInfo)
            throw std::bad_alloc();
    }
    ~TPngWriter() { png_destroy_write_struct(&FPng, &FInfo); }
    TPngWriter(const TPngWriter&) = delete;
    TPngWriter& operator=(const TPngWriter&) = delete;

    // Sets up the depth, the replication table and the row buffer for the image.
    void Prepare(const TImageView& image)
    {
        // Copies the view with its metadata but not the samples, which the caller must keep alive
        // until Write returns.
        FImage = image;
        FBits = BitsFor(image.MAXVAL);
        // Always whole bytes, as scanners write them: sBIT tells the bits that count.
        FDepth = FBits <= 8 ? 8 : 16;
        FScale.resize(static_cast<size_t>(image.MAXVAL) + 1);
        const bool fullRange = !PngKeepsMaxval(image.MAXVAL);
        const uint32_t top = (1u << FDepth) - 1;
        // A MAXVAL of 2^b - 1 has its bits repeated; another one is scaled with rounding to the
        // nearest. For MAXVAL 100 at depth 8, sample 50 becomes (50 * 255 + 50) / 100 = 128 and
        // sample 100 becomes 255.
        for (size_t v = 0; v < FScale.size(); ++v)
            FScale[v] = fullRange ? static_cast<uint16_t>((v * top + static_cast<uint32_t>(image.MAXVAL) / 2) /
                                                          static_cast<uint32_t>(image.MAXVAL))
                                  : Replicate(static_cast<uint32_t>(v), FBits, FDepth);
        // Scaled samples use the full depth, so this keeps Write from adding an sBIT chunk.
        if (fullRange)
            FBits = FDepth;
        for (const auto& [keyword, text] : image.Metadata.Text) {
            // PNG limits a keyword to 79 bytes.
            FTextKeywords.push_back(keyword.substr(0, 79));
            FTexts.push_back(text);
        }
        FRow.resize(static_cast<size_t>(image.Width) * static_cast<size_t>(image.Components) *
                    (FDepth == 16 ? 2u : 1u));
    }

    // Returns false on a libpng error (its message in State.Message).
    bool Write()
    {
        if (setjmp(png_jmpbuf(FPng)))
            return false;
        png_set_write_fn(FPng, &State, WriteToStream, FlushStream);
        // A profile that libpng finds odd is written as it came rather than refused.
        png_set_benign_errors(FPng, 1);
        png_set_IHDR(FPng, FInfo, static_cast<png_uint_32>(FImage.Width), static_cast<png_uint_32>(FImage.Height),
                     FDepth, FImage.Components == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        // Tells a reader how many bits to shift back out: MAXVAL 1023 is stored at depth 16 with
        // an sBIT of 10. libpng takes the grey or the RGB fields according to the colour type, so
        // filling them all serves both.
        if (FBits != FDepth) {
            png_color_8 significant{};
            significant.gray = significant.red = significant.green = significant.blue =
                static_cast<png_byte>(FBits);
            png_set_sBIT(FPng, FInfo, &significant);
        }
        std::vector<png_text> text(FTexts.size());
        for (size_t i = 0; i < text.size(); ++i) {
            text[i].compression = PNG_TEXT_COMPRESSION_NONE;
            text[i].key = FTextKeywords[i].data();
            text[i].text = FTexts[i].data();
            text[i].text_length = FTexts[i].size();
        }
        if (!text.empty())
            png_set_text(FPng, FInfo, text.data(), static_cast<int>(text.size()));
        const TImageMetadata& metadata = FImage.Metadata;
        if (!metadata.IccProfile.empty())
            png_set_iCCP(FPng, FInfo, "ICC profile", PNG_COMPRESSION_TYPE_BASE, metadata.IccProfile.data(),
                         static_cast<png_uint_32>(metadata.IccProfile.size()));
        if (metadata.ResolutionX > 0 && metadata.ResolutionY > 0)
            png_set_pHYs(FPng, FInfo, metadata.ResolutionX, metadata.ResolutionY,
                         metadata.ResolutionPerMetre ? PNG_RESOLUTION_METER : PNG_RESOLUTION_UNKNOWN);
        png_write_info(FPng, FInfo);
        for (size_t y = 0; y < static_cast<size_t>(FImage.Height); ++y) {
            FillRow(y);
            png_write_row(FPng, FRow.data());
        }
        png_write_end(FPng, nullptr);
        return true;
    }

    TPngState State;

private:
    void FillRow(size_t y)
    {
        const auto width = static_cast<size_t>(FImage.Width);
        const auto components = static_cast<size_t>(FImage.Components);
        const size_t plane = width * static_cast<size_t>(FImage.Height);
        const bool wideInput = FImage.MAXVAL > 255;
        for (size_t x = 0; x < width; ++x)
            for (size_t c = 0; c < components; ++c) {
                // In an RGB image 4 wide and 2 high, component 2 of the pixel at x = 1, y = 1 has
                // index 2 * 8 + 4 + 1 = 21 when planar and (4 + 1) * 3 + 2 = 17 when interleaved.
                const size_t index = FImage.Planar ? c * plane + y * width + x : (y * width + x) * components + c;
                uint16_t value;
                // memcpy because the view's byte pointer need not be aligned for uint16_t.
                if (wideInput)
                    std::memcpy(&value, FImage.Samples + 2 * index, 2);
                else
                    value = FImage.Samples[index];
                // A sample above MAXVAL is written as MAXVAL instead of reading past the table.
                const uint16_t scaled = FScale[std::min<size_t>(value, FScale.size() - 1)];
                const size_t out = x * components + c;
                // Writes the high byte first, as PNG wants it, whatever the host's byte order, so
                // no swap is requested from libpng here.
                if (FDepth == 16) {
                    FRow[2 * out] = static_cast<uint8_t>(scaled >> 8);
                    FRow[2 * out + 1] = static_cast<uint8_t>(scaled);
                } else {
                    FRow[out] = static_cast<uint8_t>(scaled);
                }
            }
    }

    png_structp FPng = nullptr;
    png_infop FInfo = nullptr;
    TImageView FImage;
    int FBits = 8;
    int FDepth = 8;
    std::vector<uint16_t> FScale;
    std::vector<uint8_t> FRow;
    std::vector<std::string> FTextKeywords;
    std::vector<std::string> FTexts;
};

}  // namespace

TRawImage ReadPng(const uint8_t* data, size_t size, const TReadOptions& options)
{
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0)
        throw EImageFileError(TKind::Malformed, "not a PNG image");
    TPngReader reader(data, size, options);
    if (!reader.ReadHeader())
        throw EImageFileError(TKind::Malformed, std::string("PNG: ") + reader.State.Message);
    if (reader.Refusal)
        throw *reader.Refusal;
    reader.PrepareRows();
    if (!reader.ReadRows())
        throw EImageFileError(TKind::Malformed, std::string("PNG: ") + reader.State.Message);
    reader.ApplySignificantBits();
    reader.ReadMetadata();
    // Image is a member and not a local variable, so without std::move the samples would be
    // copied.
    return std::move(reader.Image);
}

void WritePng(const TImageView& image, TStream& output)
{
    if (image.Components != 1 && image.Components != 3)
        throw EImageFileError(TKind::Unsupported,
                              std::to_string(image.Components) + " components cannot be written as PNG (1 or 3 only: write PAM, .pam)");
    if (!PngKeepsMaxval(image.MAXVAL) && !image.ScaleToFullRange)
        throw EImageFileError(TKind::Unsupported, "MAXVAL " + std::to_string(image.MAXVAL) +
                                                      " is not 2^b - 1, which PNG cannot keep: write PGM, PPM or PAM");
    TPngWriter writer(output);
    writer.Prepare(image);
    if (!writer.Write()) {
        // An exception from the stream comes first: libpng's own message would just say "write
        // failed". By then the stream may already have received part of the file.
        if (writer.State.OutputError)
            std::rethrow_exception(writer.State.OutputError);
        throw EImageFileError(TKind::Malformed, std::string("PNG: ") + writer.State.Message);
    }
}

std::vector<uint8_t> WritePng(const TImageView& image)
{
    TMemoryStream stream;
    WritePng(image, stream);
    return stream.TakeBytes();
}

namespace {

uint32_t BigEndian32(const uint8_t* bytes)
{
    // The bytes are widened before the shift, since a plain uint8_t would be promoted to int and a
    // high first byte would run into its sign bit. Bytes 0, 0, 1, 2 give 258.
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

}  // namespace

std::vector<TImageText> ReadPngText(const uint8_t* data, size_t size)
{
    std::vector<TImageText> text;
    // Chunks: length (big-endian), type, data, CRC.
    for (size_t at = 8; size - at >= 12 && at < size;) {
        const uint32_t length = BigEndian32(data + at);
        // The subtraction cannot wrap, as at least 12 bytes are left. A chunk that runs past the
        // bytes given ends the walk, so a mere prefix of a file yields the texts that are complete
        // in it.
        if (length > size - at - 12 || std::memcmp(data + at + 4, "IDAT", 4) == 0)
            break;
        if (std::memcmp(data + at + 4, "tEXt", 4) == 0) {
            const char* chunk = reinterpret_cast<const char*>(data + at + 8);
            // A zero byte separates keyword and text. strnlen stays inside the chunk, and a chunk
            // without the separator is skipped.
            const size_t keyword = strnlen(chunk, length);
            if (keyword < length)
                text.push_back({std::string(chunk, keyword), std::string(chunk + keyword + 1, length - keyword - 1)});
        }
        // The 12 bytes are length, type and CRC: a first chunk with 13 bytes of data moves at from
        // 8 to 33.
        at += 12 + size_t(length);
    }
    return text;
}
