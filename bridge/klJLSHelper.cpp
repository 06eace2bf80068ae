/*
 * Moves pictures between files, kept sample buffers and bitmaps, with the jls library coding
 * JPEG-LS and the image file functions handling PNG and PNM. A TklJlsParameters record gives a
 * buffer its meaning: InterleavedMode 0 with several components means planes, otherwise pixels,
 * and samples take two bytes once MAXVAL exceeds 255. Decoding reads the header first, sizes a
 * buffer from it and then decodes; saving encodes into memory and writes the file last. Streams
 * that cannot be decoded are reported by return value and reason, while refused encoding raises
 * ECodecError.
 */
#include "klJLSHelper.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <optional>
#include <vector>

#include "imagefile/ImageFile.h"
#include "jls/jls.hpp"
#include "platform/Errors.h"
#include "platform/Format.h"

namespace {

// The kept samples hold 16-bit values least significant byte first; the library and the image
// files take and give them in the host's order. Converts either way: a swap on big-endian hosts.
void SwapHostAndLittleEndian(uint8_t* samples, size_t size)
{
    // Swaps in place, pair by pair; a last odd byte is left alone. On little-endian hosts the body
    // compiles to nothing, so callers need no test of their own.
    if constexpr (std::endian::native == std::endian::big)
        for (size_t i = 0; i + 1 < size; i += 2)
            std::swap(samples[i], samples[i + 1]);
}

// The 16-bit kept samples at samples in the host's order: themselves on little-endian hosts,
// else a copy held in storage.
const uint8_t* HostOrderSamples(const uint8_t* samples, size_t size, std::vector<uint8_t>& storage)
{
    if constexpr (std::endian::native == std::endian::little)
        return samples;
    // The returned pointer leads into storage, so the caller has to keep storage alive and
    // unchanged for as long as it uses the samples.
    storage.assign(samples, samples + size);
    SwapHostAndLittleEndian(storage.data(), size);
    return storage.data();
}

// Maps index i to the grey (i, i, i), so that SamplesToBitmap can store an 8-bit grey level
// directly as a pixel index.
TPalette GreyPalette()
{
    TPalette palette;
    for (size_t i = 0; i < palette.size(); ++i)
        palette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
    return palette;
}

// The kind of codec error a library status stands for.
TCodecFault FaultOf(jls_status status)
{
    // Groups statuses by what is at fault: the call or its buffers, the coding parameters, the
    // sample values or the stream. A status not named here counts as Internal.
    switch (status) {
    case JLS_ERROR_INVALID_ARGUMENT:
    case JLS_ERROR_BUFFER_TOO_SMALL:
    case JLS_ERROR_LAYOUT:
        return TCodecFault::InvalidArgument;
    case JLS_ERROR_INVALID_PARAMETER:
    case JLS_ERROR_TOO_LARGE:
        return TCodecFault::InvalidParameter;
    case JLS_ERROR_SAMPLE_RANGE:
        return TCodecFault::SampleRange;
    case JLS_ERROR_INVALID_STREAM:
        return TCodecFault::InvalidStream;
    case JLS_ERROR_UNSUPPORTED:
        return TCodecFault::Unsupported;
    case JLS_ERROR_OUT_OF_MEMORY:
        return TCodecFault::OutOfMemory;
    default:
        return TCodecFault::Internal;
    }
}

// A frame header of another JPEG process.
bool IsOtherJpegFrame(int marker)
{
    // FFC4, FFC8 and FFCC lie inside the range of frame markers but do not start a frame. The
    // JPEG-LS frame marker FFF7 lies outside the range, so it does not match.
    return marker >= 0xFFC0 && marker <= 0xFFCF && marker != 0xFFC4 && marker != 0xFFC8 && marker != 0xFFCC;
}

// PNG by its signature; PNM by "P" and a format digit.
std::optional<TImageSource> ImageFileSource(const std::vector<uint8_t>& bytes)
{
    // The size is tested before the comparison because std::equal reads as many bytes as the
    // signature has, whatever the file holds.
    static const uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (bytes.size() >= sizeof png && std::equal(std::begin(png), std::end(png), bytes.begin()))
        return TImageSource::Png;
    if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7')
        return TImageSource::Pnm;
    return std::nullopt;
}

// Gives the fewest bits, from 1 to 16, that can hold maxval. For 1000, 9 bits reach 511 and 10
// bits reach 1023, so the result is 10; 255 gives 8 and 256 gives 9.
int32_t BitsFor(int32_t maxval)
{
    int32_t bits = 1;
    while (bits < 16 && (1 << bits) - 1 < maxval)
        ++bits;
    return bits;
}

// Reads a PNG or PNM file into image. On failure it returns false with failure filled in and image
// untouched; on success bytes has been emptied, so the caller must not use it afterwards.
bool LoadImageFile(const std::string& name, std::vector<uint8_t>& bytes, TImageSource source, TklJLSImage& image,
                   TLoadFailure& failure)
{
    const char* format = source == TImageSource::Png ? "PNG" : "PNM";
    TRawImage raw;
    try {
        raw = source == TImageSource::Png ? ReadPng(bytes) : ReadPnm(bytes);
    } catch (const EImageFileError& error) {
        // These two kinds mean a sound file beyond what is supported, so the user is told that it
        // cannot be shown rather than that it is damaged.
        const bool unsupported = error.Kind() == EImageFileError::TKind::Unsupported ||
                                 error.Kind() == EImageFileError::TKind::OverPixelLimit;
        failure = {name + (unsupported ? " is a " + std::string(format) + " file this viewer cannot show"
                                       : " is a damaged " + std::string(format) + " file"),
                   error.Reason()};
        return false;
    } catch (const std::exception& error) {
        failure = {name + " cannot be read as a " + format + " file", error.what()};
        return false;
    }
    // Multispectral PAM files read as any number of components; pictures are grey or RGB.
    if (raw.Components != 1 && raw.Components != 3) {
        failure = {name + " is a " + std::string(format) + " file this viewer cannot show",
                   "a picture of " + std::to_string(raw.Components) + " components: grey (1) or RGB (3) are shown"};
        return false;
    }
    bytes = {};
    TklJLSImage opened;
    TklJlsParameters& r = opened.Record;
    r.Width = raw.Width;
    r.Height = raw.Height;
    r.Components = raw.Components;
    // Comes out above 8 exactly when MAXVAL is above 255, which matters because SamplesToBitmap
    // picks one or two bytes per sample from the bits and the encoding code picks them from
    // MAXVAL.
    r.BitsPerSample = BitsFor(raw.MAXVAL);
    r.Custom.MAXVAL = raw.MAXVAL;
    r.Custom.RESET = 64;
    // The samples come pixel by pixel, which a plane-by-plane record would misread.
    r.InterleavedMode = raw.Components > 1 ? 1 : 0;
    if (raw.BytesPerSample() == 2)
        SwapHostAndLittleEndian(raw.Samples.data(), raw.Samples.size());
    opened.Samples = TMemoryStream(std::move(raw.Samples));
    opened.Source = source;
    // Assigned only now that nothing can fail any more, so the caller's picture survives every
    // refusal above.
    image = std::move(opened);
    return true;
}

// The kept samples' layout: planes for a plane-by-plane colour image, pixels otherwise.
bool PlanesFor(const jls_info& info) { return info.components > 1 && info.interleave == JLS_INTERLEAVE_NONE; }

// Subsampled planes (each component at its own size, one after the other) stretched to the
// full size, each sample repeated Hmax/Hi times across and Vmax/Vi times down, in the kept
// samples' layout.
std::vector<uint8_t> Upsampled(const std::vector<uint8_t>& planes, const jls_info& info)
{
    const size_t bytes = info.maxval > 255 ? 2 : 1;
    const size_t width = static_cast<size_t>(info.width);
    const size_t height = static_cast<size_t>(info.height);
    const size_t components = static_cast<size_t>(info.components);
    // Both products are checked because a wrapped fullBytes would allocate a buffer smaller than
    // the loops below write.
    size_t pixels = 0, fullBytes = 0;
    // A size beyond memory is refused as memory running out, as any allocation would be.
    if (__builtin_mul_overflow(width, height, &pixels) || __builtin_mul_overflow(pixels, components * bytes, &fullBytes))
        throw std::bad_alloc();
    // The largest factors mark the components stored at full size; the others are stretched in
    // proportion to them.
    int hmax = 1, vmax = 1;
    for (size_t c = 0; c < components; ++c) {
        hmax = std::max(hmax, info.component[c].sampling_h);
        vmax = std::max(vmax, info.component[c].sampling_v);
    }
    const bool toPlanes = PlanesFor(info);
    std::vector<uint8_t> full(fullBytes);
    // Holds the source column for each output column, worked out once per component instead of
    // once per row. With sampling_h 1 and hmax 2, a width of 5 gives 0, 0, 1, 1, 2.
    std::vector<size_t> columns(width);
    size_t plane = 0;
    for (size_t c = 0; c < components; ++c) {
        const jls_component& k = info.component[c];
        for (size_t x = 0; x < width; ++x)
            columns[x] = x * static_cast<size_t>(k.sampling_h) / static_cast<size_t>(hmax);
        for (size_t y = 0; y < height; ++y) {
            const size_t row = y * static_cast<size_t>(k.sampling_v) / static_cast<size_t>(vmax);
            // plane and row * k.width count samples, not bytes, hence the multiplication by bytes
            // at the end.
            const uint8_t* source = planes.data() + (plane + row * static_cast<size_t>(k.width)) * bytes;
            for (size_t x = 0; x < width; ++x) {
                // For component 1 of the pixel at row 1, column 2 in a picture 4 wide with 3
                // components, planes give pixels + 6 and pixel order gives 6 * 3 + 1 = 19.
                const size_t target = toPlanes ? c * pixels + y * width + x : (y * width + x) * components + c;
                std::memcpy(full.data() + target * bytes, source + columns[x] * bytes, bytes);
            }
        }
        // Steps over this component at its own stored size, which may be smaller than width *
        // height.
        plane += static_cast<size_t>(k.width) * static_cast<size_t>(k.height);
    }
    return full;
}

// Reads what is left of input.
std::vector<uint8_t> RemainingBytes(TStream& input)
{
    // Reading starts at the current position, so a caller that has just written the stream must
    // rewind it first. A position past the end gives an empty vector, and a short read shrinks the
    // result to the bytes received.
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(0, input.Size() - input.Position())));
    bytes.resize(static_cast<size_t>(std::max<int64_t>(0, input.Read(bytes.data(), static_cast<int64_t>(bytes.size())))));
    return bytes;
}

// Encodes samples laid out as planes or pixels into output with record's parameters (MAXVAL 0
// meaning 255). Raises ECodecError with the encoder's reason; output's own errors pass through.
void EncodeSamples(const uint8_t* samples, size_t size, bool planes, const TklJlsParameters& record, TStream& output)
{
    jls_params params{};
    params.width = record.Width;
    params.height = record.Height;
    params.components = record.Components;
    params.maxval = record.Custom.MAXVAL > 0 ? record.Custom.MAXVAL : 255;
    params.near = record.AllowedLossyError;
    params.interleave = static_cast<jls_interleave>(record.InterleavedMode);
    params.t1 = record.Custom.T1;
    params.t2 = record.Custom.T2;
    params.t3 = record.Custom.T3;
    params.reset = record.Custom.RESET;
    const jls::encoder encoder;
    // Parameters the encoder refuses skip the encoding below and reach the error report at the end
    // with this status.
    jls_status status = jls_encoder_set_params(encoder.handle(), &params);
    // Lives outside the if because samples may point into it until the encoding call has returned.
    std::vector<uint8_t> hostOrder;
    if (params.maxval > 255)
        samples = HostOrderSamples(samples, size, hostOrder);
    if (status == JLS_OK) {
        // planes tells how the samples lie in memory and params.interleave how the stream is
        // written; the two are independent, so a planar buffer can be coded line by line.
        const jls_format format{params.maxval > 255 ? 2 : 1, planes ? JLS_LAYOUT_PLANAR : JLS_LAYOUT_INTERLEAVED, 0};
        struct TSink {
            TStream& Output;
            std::exception_ptr Error;
        } sink{output, nullptr};
        // No exception may cross the library: the stream's is kept and raised here.
        auto write = [](void* user, const void* data, size_t count) {
            auto* to = static_cast<TSink*>(user);
            try {
                to->Output.Write(data, static_cast<int64_t>(count));
                return 0;
            } catch (...) {
                to->Error = std::current_exception();
                return 1;
            }
        };
        status = jls_encoder_encode_to(encoder.handle(), samples, size, &format, write, &sink);
        // Tested before the status, so that a failed write reaches the caller as the stream's own
        // exception and not as an ECodecError from the library's view of it.
        if (sink.Error)
            std::rethrow_exception(sink.Error);
    }
    if (status == JLS_ERROR_OUT_OF_MEMORY)
        throw std::bad_alloc();
    if (status != JLS_OK) {
        // Copied into a string while the encoder still exists. An empty message falls back to the
        // general text for the status.
        const std::string reason = jls_encoder_message(encoder.handle());
        throw ECodecError(FaultOf(status), reason.empty() ? jls_strerror(status) : reason);
    }
}

// Gives the part after the last '/', for messages: "scans/a.jls" becomes "a.jls", and a name
// without a slash comes back whole.
std::string BaseName(const std::string& fileName)
{
    const size_t slash = fileName.find_last_of('/');
    return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

}  // namespace

// Maps 0..maxval onto 0..255, so that both ends of the range reach black and full white whatever
// the depth. A maxval below 1 is taken as 1, which keeps the division defined.
uint8_t ScaleTo8Bits(unsigned sample, int32_t maxval)
{
    const unsigned top = static_cast<unsigned>(std::max(maxval, 1));
    // A sample above maxval is held at the top; without this its result could pass 255 and wrap
    // round to a dark value in the cast.
    sample = std::min(sample, top);
    // Splits the range into 256 equal steps: with maxval 4095, 2048 gives 128 and 4095 gives 255.
    // With maxval 255 each value maps to itself, which SamplesToBitmap relies on to copy rows
    // unscaled.
    if (top >= 255)
        return static_cast<uint8_t>(sample * 256 / (top + 1));
    // Smaller ranges are spread out with rounding to the nearest: maxval 3 turns 0, 1, 2, 3 into
    // 0, 85, 170, 255.
    return static_cast<uint8_t>((sample * 255 + top / 2) / top);
}

// T1, T2 and T3 are both input and output: a zero asks for the default and other values are given
// ones. The options dialog uses this to show the defaults and to check typed values against the
// same rules as the codec.
void ResolveThresholds(int32_t maxval, int32_t near, int32_t& T1, int32_t& T2, int32_t& T3)
{
    // Works on copies, so that the caller's values are still there to fall back on when the
    // library refuses them.
    int t1 = T1, t2 = T2, t3 = T3;
    if (jls_default_thresholds(maxval, near, &t1, &t2, &t3) != JLS_OK) {
        // Given values the codec would refuse stay as they are; the zeros get the plain defaults.
        t1 = t2 = t3 = 0;
        // The second try uses NEAR 0 and a maxval forced into 1..65535. Should that be refused
        // too, the caller's values are left as they were, zeros included.
        if (jls_default_thresholds(std::clamp(maxval, 1, 65535), 0, &t1, &t2, &t3) != JLS_OK)
            return;
        t1 = T1 != 0 ? T1 : t1;
        t2 = T2 != 0 ? T2 : t2;
        t3 = T3 != 0 ? T3 : t3;
    }
    T1 = t1;
    T2 = t2;
    T3 = t3;
}

// Decodes the rest of input and appends the samples to output at its position. A damaged or
// unsupported stream returns false with the reason, while other failures raise. output and record
// are written only after a complete decode, and both record and failureReason may be null.
bool DecodeJLSStream(TStream& input, TStream& output, TklJlsParameters* record, std::string* failureReason)
{
    const std::vector<uint8_t> bytes = RemainingBytes(input);
    const jls::decoder decoder;
    jls_info info{};
    std::vector<uint8_t> samples;
    // The header comes first because the sample width, the layout and the buffer size all depend
    // on it.
    jls_status status = jls_decoder_read_header(decoder.handle(), bytes.data(), bytes.size(), &info);
    if (status == JLS_OK) {
        const bool planar = info.subsampled || PlanesFor(info);
        const jls_format format{info.maxval > 255 ? 2 : 1, planar ? JLS_LAYOUT_PLANAR : JLS_LAYOUT_INTERLEAVED, 0};
        size_t size = 0;
        status = jls_decoded_size(&info, &format, &size);
        if (status == JLS_OK) {
            samples.resize(size);
            status = jls_decoder_decode(decoder.handle(), bytes.data(), bytes.size(), &format, samples.data(), size,
                                        &info);
        }
    }
    if (status == JLS_ERROR_OUT_OF_MEMORY)
        throw std::bad_alloc();
    if (status != JLS_OK) {
        const std::string reason = jls_decoder_message(decoder.handle());
        // Only these two statuses blame the stream itself. Any other one points at the call or the
        // library, so it is raised instead of being reported as a bad file.
        if (status != JLS_ERROR_INVALID_STREAM && status != JLS_ERROR_UNSUPPORTED)
            throw ECodecError(FaultOf(status), reason.empty() ? jls_strerror(status) : reason);
        if (failureReason)
            *failureReason = reason;
        return false;
    }
    if (info.maxval > 255)
        SwapHostAndLittleEndian(samples.data(), samples.size());
    output.Write(samples.data(), static_cast<int64_t>(samples.size()));
    if (record) {
        record->Width = info.width;
        record->Height = info.height;
        record->BitsPerSample = info.bits_per_sample;
        record->Components = info.components;
        record->AllowedLossyError = info.near;
        record->InterleavedMode = info.interleave;
        record->Custom.T1 = info.t1;
        record->Custom.T2 = info.t2;
        record->Custom.T3 = info.t3;
        record->Custom.RESET = info.reset;
        record->Custom.MAXVAL = info.maxval;
    }
    return true;
}

// Takes samples laid out as record describes, from input's current position. Failure comes as an
// exception, so the result is true whenever the function returns.
bool EncodeJLSStream(TStream& input, TStream& output, const TklJlsParameters& record)
{
    const std::vector<uint8_t> samples = RemainingBytes(input);
    EncodeSamples(samples.data(), samples.size(), record.Components > 1 && record.InterleavedMode == 0, record, output);
    return true;
}

// Gives the bytes per pixel, which equals the components for the 8-bit and 24-bit formats used
// here; formats not listed give -1.
int32_t PixelFormatToComponents(TPixelFormat format)
{
    switch (format) {
    case pf8bit: return 1;
    case pf16bit: return 2;
    case pf24bit: return 3;
    case pf32bit: return 4;
    default: return -1;
    }
}

// Renders kept samples as an 8-bit grey or 24-bit bitmap. A record with no drawable shape gives a
// new, still empty bitmap rather than null, while a buffer too small for its record raises
// ECodecError.
std::unique_ptr<TBitmap> SamplesToBitmap(const TMemoryStream& stream, const TklJlsParameters& record)
{
    auto bitmap = std::make_unique<TBitmap>();
    const int32_t width = record.Width;
    const int32_t height = record.Height;
    const int32_t components = record.Components;
    const int32_t bits = record.BitsPerSample;
    // Without a MAXVAL the full range of the bits is used, so 12 bits give 4095. The clamp is
    // needed because this line runs before bits is checked, and the shift must stay defined for
    // odd values.
    const int32_t maxval = record.Custom.MAXVAL > 0 ? record.Custom.MAXVAL : (1 << std::clamp(bits, 1, 16)) - 1;
    if (width <= 0 || height <= 0 || bits < 1 || bits > 16 || (components != 1 && components != 3))
        return bitmap;

    const int bytesPerSample = bits > 8 ? 2 : 1;
    const int64_t pixels = static_cast<int64_t>(width) * height;
    // The product of two 32-bit sizes fits in 64 bits, but up to six bytes for each pixel may not,
    // so the second multiplication is checked.
    int64_t needed = 0;
    if (__builtin_mul_overflow(pixels, components * bytesPerSample, &needed))
        throw ECodecError(TCodecFault::InvalidParameter,
                          Format("A %dx%d image with %d components is too large to show", width, height, components));
    // Has to precede the loops, since sample8 indexes the buffer without a check of its own. A
    // longer buffer is accepted and its tail ignored.
    if (stream.Size() < needed)
        throw ECodecError(TCodecFault::InvalidArgument,
                          Format("The sample buffer holds %d bytes, a %dx%d image with %d components needs %d",
                                 stream.Size(), width, height, components, needed));

    const uint8_t* samples = stream.Memory();
    const bool planes = components == 3 && record.InterleavedMode == 0;
    // Fetches one component of one pixel scaled to 8 bits. With 6 pixels, component 1 of pixel 4
    // is sample 10 in planes and sample 13 in pixel order. Two-byte samples are put together low
    // byte first, so the result does not depend on the host.
    auto sample8 = [&](int64_t pixel, int component) {
        const int64_t index = planes ? component * pixels + pixel : pixel * components + component;
        const unsigned value = bytesPerSample == 1
                                   ? samples[index]
                                   : samples[2 * index] | static_cast<unsigned>(samples[2 * index + 1]) << 8;
        return ScaleTo8Bits(value, maxval);
    };

    bitmap->SetPixelFormat(components == 1 ? pf8bit : pf24bit);
    bitmap->SetWidth(width);
    bitmap->SetHeight(height);
    if (components == 1)
        bitmap->SetPalette(GreyPalette());
    for (int32_t row = 0; row < height; ++row) {
        uint8_t* line = bitmap->ScanLine(row);
        const int64_t first = static_cast<int64_t>(row) * width;
        // Scaling would change nothing for this case, so whole rows are copied.
        if (components == 1 && bits == 8 && maxval == 255) {
            std::memcpy(line, samples + first, static_cast<size_t>(width));
            continue;
        }
        for (int32_t x = 0; x < width; ++x) {
            if (components == 1) {
                line[x] = sample8(first + x, 0);
            } else {
                // Bitmap pixels are stored blue, green, red, the reverse of the sample order,
                // hence component 2 first.
                line[3 * x] = sample8(first + x, 2);
                line[3 * x + 1] = sample8(first + x, 1);
                line[3 * x + 2] = sample8(first + x, 0);
            }
        }
    }
    return bitmap;
}

// Writes the bitmap's pixels as samples, top row first, in planes for mode 0 and pixel by pixel
// for the other modes. 8-bit pixels go out as they are, without a look at the palette. Formats
// other than 8 and 24 bits write nothing.
void BitmapToSamples(const TBitmap& bitmap, TStream& stream, int32_t interleavedMode)
{
    const int32_t components = PixelFormatToComponents(bitmap.PixelFormat());
    const int32_t width = bitmap.Width();
    const auto columns = static_cast<size_t>(width);
    if (components == 1) {
        for (int32_t row = 0; row < bitmap.Height(); ++row)
            stream.Write(bitmap.ScanLine(row), width);
    } else if (components == 3 && interleavedMode == 0) {
        std::vector<uint8_t> line(columns);
        // Red, green, blue planes from pixels stored blue, green, red.
        for (size_t component = 0; component < 3; ++component) {
            // The bitmap is walked once per colour, so a single row of buffer is enough.
            for (int32_t row = 0; row < bitmap.Height(); ++row) {
                const uint8_t* pixels = bitmap.ScanLine(row);
                // Component 0 (red) reads offset 2, component 1 offset 1 and component 2 (blue)
                // offset 0.
                for (size_t x = 0; x < columns; ++x)
                    line[x] = pixels[3 * x + 2 - component];
                stream.Write(line.data(), width);
            }
        }
    } else if (components == 3) {
        std::vector<uint8_t> line(3 * columns);
        for (int32_t row = 0; row < bitmap.Height(); ++row) {
            const uint8_t* pixels = bitmap.ScanLine(row);
            for (size_t x = 0; x < columns; ++x) {
                line[3 * x] = pixels[3 * x + 2];
                line[3 * x + 1] = pixels[3 * x + 1];
                line[3 * x + 2] = pixels[3 * x];
            }
            stream.Write(line.data(), static_cast<int64_t>(line.size()));
        }
    }
    // EncodeJLSStream reads from the current position, so without this it would find no samples.
    stream.SetPosition(0);
}

// Returns null, with the reason, for a stream that cannot be decoded; errors from loading the file
// or running out of memory pass through as exceptions. record is reset first, so a failed call
// leaves it at its initial values.
std::unique_ptr<TBitmap> LoadBitmapFromJLS(const std::string& fileName, TklJlsParameters& record,
                                           std::string* failureReason)
{
    TMemoryStream encoded;
    TMemoryStream samples;
    record = TklJlsParameters{};
    encoded.LoadFromFile(fileName);
    if (!DecodeJLSStream(encoded, samples, &record, failureReason))
        return nullptr;
    return SamplesToBitmap(samples, record);
}

// The caller's interleave mode, NEAR, thresholds and RESET steer the coding, while the fields
// describing the picture are overwritten from the bitmap and stay so afterwards.
bool SaveBitmapToJLS(const std::string& fileName, const TBitmap& bitmap, TklJlsParameters& record)
{
    TMemoryStream samples;
    TMemoryStream encoded;
    BitmapToSamples(bitmap, samples, record.InterleavedMode);
    record.Width = bitmap.Width();
    record.Height = bitmap.Height();
    record.Components = PixelFormatToComponents(bitmap.PixelFormat());
    record.BitsPerSample = 8;
    record.Custom.MAXVAL = 255;
    EncodeJLSStream(samples, encoded, record);
    // Reached only when the encoding succeeded, so a refused bitmap leaves a file already there
    // untouched.
    encoded.SaveToFile(fileName);
    return true;
}

// Opens a JPEG-LS, PNG or PNM file, told apart by its first bytes and not by its extension. There
// are three outcomes: true with an empty failure for a whole picture, true with failure filled in
// for one cut short but partly usable, and false with image left alone.
bool LoadJLSImage(const std::string& fileName, TklJLSImage& image, TLoadFailure& failure)
{
    const std::string name = BaseName(fileName);
    // Cleared first, so that text left from an earlier call cannot make a whole picture look cut
    // short.
    failure = {};
    std::vector<uint8_t> bytes;
    try {
        TMemoryStream file;
        file.LoadFromFile(fileName);
        bytes = file.TakeBytes();
    } catch (const std::exception& error) {
        failure = {name + " cannot be read", error.what()};
        return false;
    }
    if (bytes.empty()) {
        failure = {name + " is empty", "The file holds no bytes."};
        return false;
    }
    if (const auto source = ImageFileSource(bytes))
        return LoadImageFile(name, bytes, *source, image, failure);
    if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) {
        failure = {name + " is not a JPEG-LS, PNG or PNM file",
                   "It does not start with the start-of-image marker FFD8, nor with a PNG or PNM signature."};
        return false;
    }

    // Created in its own try block, yet kept alive beyond it, because the message and fault
    // details are asked of it after decoding.
    std::optional<jls::decoder> decoder;
    try {
        decoder.emplace();
    } catch (const std::bad_alloc&) {
        failure = {name + " cannot be opened", "Out of memory."};
        return false;
    }
    TklJLSImage decoded;
    jls_info info{};
    // From here status carries the first failure past the remaining steps, so every decoding error
    // ends up in the one reporting block below.
    jls_status status = jls_decoder_read_header(decoder->handle(), bytes.data(), bytes.size(), &info);
    if (status == JLS_OK) {
        // Subsampled components come as planes at their own sizes, stretched afterwards.
        const bool planar = info.subsampled || PlanesFor(info);
        const jls_format format{info.maxval > 255 ? 2 : 1, planar ? JLS_LAYOUT_PLANAR : JLS_LAYOUT_INTERLEAVED, 0};
        size_t size = 0;
        status = jls_decoded_size(&info, &format, &size);
        try {
            if (status == JLS_OK)
                decoded.Samples.SetSize(static_cast<int64_t>(size));
        } catch (const std::bad_alloc&) {
            failure = {name + " is too large to open", Format("Its samples need %d bytes.", size)};
            return false;
        }
        if (status == JLS_OK)
            status = jls_decoder_decode(decoder->handle(), bytes.data(), bytes.size(), &format, decoded.Samples.Memory(),
                                        size, &info);
        if (status == JLS_OK && format.sample_bytes == 2)
            SwapHostAndLittleEndian(decoded.Samples.Memory(), size);
        if (status == JLS_OK && info.subsampled) {
            try {
                decoded.Samples = TMemoryStream(Upsampled(decoded.Samples.Bytes(), info));
            } catch (const std::bad_alloc&) {
                failure = {name + " is too large to open", "Its full-size samples do not fit in memory."};
                return false;
            }
        }
    }
    bool cutShort = false;
    if (status != JLS_OK) {
        const std::string reason = jls_decoder_message(decoder->handle());
        jls_fault fault{};
        jls_decoder_fault(decoder->handle(), &fault);
        // fault.row counts from 1 and names the row where decoding stopped. Row 41 of 100 gives
        // "rows 1-40 of 100 were decoded" and RowsDecoded 40.
        if (fault.row > 0) {
            std::string where = fault.row > 1 ? Format("rows 1-%d of %d were decoded", fault.row - 1, fault.rows)
                                              : Format("none of its %d rows could be decoded", fault.rows);
            // With several scans the row belongs to the scan named here, so stopping at row 1 of
            // scan 2 still leaves all of scan 1 to show, with RowsDecoded 0.
            if (fault.scan > 1)
                where += Format(" in scan %d (the earlier scans are whole)", fault.scan);
            failure = {name + " is cut short: " + where, reason};
            // The decoder wrote the rows before the one it stopped at into the buffer.
            cutShort = fault.row > 1 || fault.scan > 1;
            decoded.RowsDecoded = std::max(fault.row - 1, 0);
            decoded.ScanRows = fault.rows;
            if (cutShort && info.subsampled) {
                try {
                    decoded.Samples = TMemoryStream(Upsampled(decoded.Samples.Bytes(), info));
                } catch (const std::bad_alloc&) {
                    // Without memory to stretch the planes there is nothing that can be shown, so
                    // the file is refused, with the cut short message kept.
                    cutShort = false;
                }
            }
        } else if (!fault.frame && IsOtherJpegFrame(fault.marker)) {
            // The missing frame is looked at before the status, so that an ordinary JPEG, with a
            // marker such as FFC0, is named as one instead of being called damaged.
            failure = {name + " is a JPEG file, not a JPEG-LS file", reason};
        } else if (!fault.frame) {
            failure = {name + " is not a JPEG-LS file", reason};
        } else if (status == JLS_ERROR_OUT_OF_MEMORY) {
            failure = {name + " is too large to open", reason};
        } else if (status == JLS_ERROR_INVALID_STREAM) {
            failure = {name + " is damaged and cannot be decoded", reason};
        } else {
            failure = {name + " cannot be decoded", reason.empty() ? jls_strerror(status) : reason};
        }
        // Only a picture with some decoded rows or an earlier whole scan goes on to be returned.
        if (!cutShort)
            return false;
    }
    // Filled for cut short pictures as well: the size is that of the full picture, and RowsDecoded
    // tells how much of it holds decoded rows.
    TklJlsParameters& r = decoded.Record;
    r.Width = info.width;
    r.Height = info.height;
    r.BitsPerSample = info.bits_per_sample;
    r.Components = info.components;
    r.AllowedLossyError = info.near;
    r.InterleavedMode = info.interleave;
    r.Custom.T1 = info.t1;
    r.Custom.T2 = info.t2;
    r.Custom.T3 = info.t3;
    r.Custom.RESET = info.reset;
    r.Custom.MAXVAL = info.maxval;
    // The samples have been stretched to full size by now, so these factors only record how the
    // file stored them; the list gets no entries for other pictures.
    if (info.subsampled)
        for (int c = 0; c < info.components; ++c)
            decoded.Sampling.push_back({info.component[c].sampling_h, info.component[c].sampling_v});
    decoded.CutShort = cutShort;
    image = std::move(decoded);
    return true;
}

// Codes the kept samples with the parameters in options, raising on failure. Unlike
// SaveBitmapToJLS it starts from the original samples, so depths above 8 bits are kept.
void SaveJLSImage(const std::string& fileName, const TklJLSImage& image, const TklJlsParameters& options)
{
    const TklJlsParameters& r = image.Record;
    // The shape and MAXVAL must come from the image, since they describe the buffer being read;
    // options supplies NEAR, the thresholds, RESET and the interleave mode to write.
    TklJlsParameters record = options;
    record.Width = r.Width;
    record.Height = r.Height;
    record.Components = r.Components;
    record.Custom.MAXVAL = r.Custom.MAXVAL;
    TMemoryStream encoded;
    // The encoder takes the buffer in its own layout, whatever interleave mode it writes.
    EncodeSamples(image.Samples.Memory(), static_cast<size_t>(image.Samples.Size()),
                  r.Components > 1 && r.InterleavedMode == 0, record, encoded);
    // Written after the encoding, so that parameters refused by the encoder do not cost the user
    // an existing file.
    encoded.SaveToFile(fileName);
}

// Writes the samples at their own depth as PNG or PNM, with the format chosen by the extension of
// fileName.
void SaveImageCopy(const std::string& fileName, const TklJLSImage& image)
{
    const auto format = ImageFormatFromName(fileName);
    // Checked before anything is converted. The name "-" is refused even if a format is found for
    // it, because this function writes to a named file.
    if (!format || fileName == "-")
        throw EImageFileError(EImageFileError::TKind::Unsupported,
                              "a copy is written as PNG or PNM: give the name the extension .png, .pnm, .pgm or .ppm");
    const TklJlsParameters& r = image.Record;
    TImageView view;
    view.Width = r.Width;
    view.Height = r.Height;
    view.Components = r.Components;
    view.MAXVAL = r.Custom.MAXVAL;
    // view holds only a pointer, either into image or into this vector, so both must stay alive
    // until WriteImage has returned.
    std::vector<uint8_t> hostOrder;
    view.Samples = view.MAXVAL > 255 ? HostOrderSamples(image.Samples.Memory(), static_cast<size_t>(image.Samples.Size()),
                                                        hostOrder)
                                     : image.Samples.Memory();
    view.Planar = r.Components > 1 && r.InterleavedMode == 0;
    // The file is built in memory first, so an error raised while writing the image leaves the
    // target untouched.
    TMemoryStream file;
    WriteImage(view, *format, file);
    file.SaveToFile(fileName);
}
