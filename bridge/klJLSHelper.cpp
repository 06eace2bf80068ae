#include "klJLSHelper.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "codec/klJLSDecoder.h"
#include "codec/klJLSEncoder.h"
#include "platform/Errors.h"
#include "platform/Format.h"

namespace {

TPalette GreyPalette()
{
    TPalette palette;
    for (int i = 0; i < 256; ++i)
        palette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
    return palette;
}

// Maps a sample of the given depth onto 0..255: deeper samples drop their low bits, shallower
// ones are stretched so that their largest value is white.
uint8_t ScaleTo8Bits(unsigned sample, int bitsPerSample)
{
    if (bitsPerSample >= 8)
        return static_cast<uint8_t>(std::min(sample >> (bitsPerSample - 8), 255u));
    const unsigned maxval = (1u << bitsPerSample) - 1;
    return static_cast<uint8_t>((std::min(sample, maxval) * 255 + maxval / 2) / maxval);
}

}  // namespace

bool DecodeJLSStream(TStream& input, TStream& output, TklJlsParameters* record, std::string* failureReason)
{
    TklJLSDecoder decoder;
    decoder.SetInputStream(&input);
    decoder.SetOutputStream(&output);
    if (!decoder.Execute()) {
        if (failureReason)
            *failureReason = decoder.Log().Last();
        return false;
    }
    if (record) {
        record->Width = decoder.Width();
        record->Height = decoder.Height();
        record->BitsPerSample = decoder.bpp;
        record->Components = decoder.Components();
        record->AllowedLossyError = decoder.NEAR();
        record->InterleavedMode = decoder.InterleavedMode();
        record->Custom.T1 = decoder.T1();
        record->Custom.T2 = decoder.T2();
        record->Custom.T3 = decoder.T3();
        record->Custom.RESET = decoder.RESET();
        // Reads 0 after a decode, so a later save writes the 8-bit picture shown.
        record->Custom.MAXVAL = decoder.MAXVAL();
    }
    return true;
}

bool EncodeJLSStream(TStream& input, TStream& output, const TklJlsParameters& record)
{
    TklJLSEncoder encoder;
    encoder.SetInputStream(&input);
    encoder.SetOutputStream(&output);
    encoder.SetWidth(record.Width);
    encoder.SetHeight(record.Height);
    encoder.bpp = record.BitsPerSample;
    encoder.SetComponents(record.Components);
    encoder.SetInterleavedMode(record.InterleavedMode);
    // Thresholds and RESET that an opened wider file left in the record do not fit the samples
    // saved here; the encoder would refuse them, so the defaults are used instead.
    const int32_t maxval = record.Custom.MAXVAL == 0 ? 255 : record.Custom.MAXVAL;
    const TklJlsCustomParameters& custom = record.Custom;
    if (custom.T1 <= maxval && custom.T2 <= maxval && custom.T3 <= maxval) {
        encoder.SetT1(custom.T1);
        encoder.SetT2(custom.T2);
        encoder.SetT3(custom.T3);
    }
    if (custom.RESET <= std::max(255, maxval))
        encoder.SetRESET(custom.RESET);
    encoder.SetNEAR(record.AllowedLossyError);
    encoder.SetMAXVAL(record.Custom.MAXVAL);
    return encoder.Execute();
}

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

std::unique_ptr<TBitmap> SamplesToBitmap(const TMemoryStream& stream, const TklJlsParameters& record)
{
    auto bitmap = std::make_unique<TBitmap>();
    const int32_t width = record.Width;
    const int32_t height = record.Height;
    const int32_t components = record.Components;
    const int32_t bits = record.BitsPerSample;
    if (width <= 0 || height <= 0 || bits < 1 || bits > 16 || (components != 1 && components != 3))
        return bitmap;

    const int bytesPerSample = bits > 8 ? 2 : 1;
    const int64_t pixels = static_cast<int64_t>(width) * height;
    const int64_t needed = pixels * components * bytesPerSample;
    if (stream.Size() < needed)
        throw ECodecError(Format("The sample buffer holds %d bytes, a %dx%d image with %d components needs %d",
                                 stream.Size(), width, height, components, needed));

    const uint8_t* samples = stream.Memory();
    const bool planes = components == 3 && record.InterleavedMode == 0;
    auto sample8 = [&](int64_t pixel, int component) {
        const int64_t index = planes ? component * pixels + pixel : pixel * components + component;
        const unsigned value = bytesPerSample == 1
                                   ? samples[index]
                                   : samples[2 * index] | static_cast<unsigned>(samples[2 * index + 1]) << 8;
        return ScaleTo8Bits(value, bits);
    };

    bitmap->SetPixelFormat(components == 1 ? pf8bit : pf24bit);
    bitmap->SetWidth(width);
    bitmap->SetHeight(height);
    if (components == 1)
        bitmap->SetPalette(GreyPalette());
    for (int32_t row = 0; row < height; ++row) {
        uint8_t* line = bitmap->ScanLine(row);
        const int64_t first = static_cast<int64_t>(row) * width;
        if (components == 1 && bits == 8) {
            std::memcpy(line, samples + first, static_cast<size_t>(width));
            continue;
        }
        for (int32_t x = 0; x < width; ++x) {
            if (components == 1) {
                line[x] = sample8(first + x, 0);
            } else {
                line[3 * x] = sample8(first + x, 2);
                line[3 * x + 1] = sample8(first + x, 1);
                line[3 * x + 2] = sample8(first + x, 0);
            }
        }
    }
    return bitmap;
}

void BitmapToSamples(const TBitmap& bitmap, TStream& stream, int32_t interleavedMode)
{
    const int32_t components = PixelFormatToComponents(bitmap.PixelFormat());
    const int32_t width = bitmap.Width();
    if (components == 1) {
        for (int32_t row = 0; row < bitmap.Height(); ++row)
            stream.Write(bitmap.ScanLine(row), width);
    } else if (components == 3 && interleavedMode == 0) {
        std::vector<uint8_t> line(static_cast<size_t>(width));
        // Red, green, blue planes from pixels stored blue, green, red.
        for (int component = 0; component < 3; ++component) {
            for (int32_t row = 0; row < bitmap.Height(); ++row) {
                const uint8_t* pixels = bitmap.ScanLine(row);
                for (int32_t x = 0; x < width; ++x)
                    line[x] = pixels[3 * x + 2 - component];
                stream.Write(line.data(), width);
            }
        }
    } else if (components == 3) {
        std::vector<uint8_t> line(static_cast<size_t>(3) * width);
        for (int32_t row = 0; row < bitmap.Height(); ++row) {
            const uint8_t* pixels = bitmap.ScanLine(row);
            for (int32_t x = 0; x < width; ++x) {
                line[3 * x] = pixels[3 * x + 2];
                line[3 * x + 1] = pixels[3 * x + 1];
                line[3 * x + 2] = pixels[3 * x];
            }
            stream.Write(line.data(), static_cast<int64_t>(line.size()));
        }
    }
    stream.SetPosition(0);
}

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

bool SaveBitmapToJLS(const std::string& fileName, const TBitmap& bitmap, TklJlsParameters& record)
{
    TMemoryStream samples;
    TMemoryStream encoded;
    BitmapToSamples(bitmap, samples, record.InterleavedMode);
    record.Width = bitmap.Width();
    record.Height = bitmap.Height();
    record.Components = PixelFormatToComponents(bitmap.PixelFormat());
    if (!EncodeJLSStream(samples, encoded, record))
        return false;
    encoded.SaveToFile(fileName);
    return true;
}
