/*
 * Carries test images between Netpbm files, 16-bit samples held pixel by pixel in a TestImage, and
 * the byte buffers the codec reads and writes. Encode turns an image into a buffer and runs the
 * encoder over memory streams; Decode runs the decoder the same way and turns its output back into
 * samples. Interleave mode 0 means a planar buffer and other modes mean pixels, so ToSampleBuffer
 * and FromSampleBuffer have to stay exact inverses for both layouts. MakeImage supplies synthetic
 * input that depends on its arguments alone.
 */
#include "TestImages.h"

#include <algorithm>
#include <random>
#include <stdexcept>

#include "ImageFile.h"

TestImage ReadPnm(const std::string& path)
{
    const TRawImage raw = ReadImageFile(path);
    TestImage image;
    image.width = raw.Width;
    image.height = raw.Height;
    image.components = raw.Components;
    image.maxval = raw.MAXVAL;
    image.samples.resize(raw.SampleCount());
    for (size_t i = 0; i < image.samples.size(); ++i)
        image.samples[i] = raw.Sample(i);
    return image;
}

std::vector<uint8_t> ToSampleBuffer(const TestImage& image, bool planar)
{
    // Samples above 8 bits take two bytes, low byte first whatever the machine: 0x0123 is written
    // as 23 01. FromSampleBuffer uses the same limit and order.
    const bool wide = image.maxval > 255;
    const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    const auto components = static_cast<size_t>(image.components);
    std::vector<uint8_t> out;
    auto put = [&](uint16_t v) {
        out.push_back(static_cast<uint8_t>(v));
        if (wide)
            out.push_back(static_cast<uint8_t>(v >> 8));
    };
    // With one component both layouts are the same, so the plain copy serves. For 2 pixels of 3
    // components the planar order of sample indices is 0, 3, 1, 4, 2, 5.
    if (planar && components > 1) {
        for (size_t c = 0; c < components; ++c)
            for (size_t p = 0; p < pixels; ++p)
                put(image.samples[p * components + c]);
    } else {
        for (uint16_t v : image.samples)
            put(v);
    }
    return out;
}

std::vector<uint16_t> FromSampleBuffer(const std::vector<uint8_t>& buffer, const TestImage& shape, bool planar)
{
    const bool wide = shape.maxval > 255;
    const size_t pixels = static_cast<size_t>(shape.width) * static_cast<size_t>(shape.height);
    const auto components = static_cast<size_t>(shape.components);
    const size_t count = pixels * components;
    std::vector<uint16_t> samples(count);
    // Bytes the buffer does not have read as 0xFFFF. A short output therefore gives samples that
    // stand out below a MAXVAL of 65535, and nothing is read past the end.
    auto get = [&](size_t i) -> uint16_t {
        if (wide)
            return 2 * i + 1 < buffer.size() ? static_cast<uint16_t>(buffer[2 * i] | buffer[2 * i + 1] << 8) : 0xFFFF;
        return i < buffer.size() ? buffer[i] : 0xFFFF;
    };
    for (size_t i = 0; i < count; ++i) {
        if (planar && components > 1) {
            // Undoes the planar order. With 4 pixels of 3 components, i = 6 is component 1 of
            // pixel 2 and goes to sample 2 * 3 + 1 = 7. The division cannot meet zero pixels,
            // because count is then 0 and the loop does not run.
            const size_t c = i / pixels, p = i % pixels;
            samples[p * components + c] = get(i);
        } else {
            samples[i] = get(i);
        }
    }
    return samples;
}

std::vector<uint8_t> Encode(const TestImage& image, const EncodeSettings& settings)
{
    // Mode 0 codes the components one after another, so the encoder is given planes. Both streams
    // are passed by address and must live until Execute has returned.
    TMemoryStream raw(ToSampleBuffer(image, settings.ilv == 0));
    TMemoryStream out;
    TklJLSEncoder encoder;
    encoder.SetInputStream(&raw);
    encoder.SetOutputStream(&out);
    encoder.SetWidth(image.width);
    encoder.SetHeight(image.height);
    encoder.SetComponents(image.components);
    encoder.SetInterleavedMode(settings.ilv);
    encoder.SetNEAR(settings.near);
    encoder.SetMAXVAL(image.maxval);
    encoder.SetT1(settings.t1);
    encoder.SetT2(settings.t2);
    encoder.SetT3(settings.t3);
    encoder.SetRESET(settings.reset);
    // A restart interval of 0 is not passed on, which leaves the encoder at its own setting.
    if (settings.restart)
        encoder.SetRestartInterval(settings.restart);
    encoder.SetThreads(settings.threads);
    encoder.SetColorTransform(settings.colorTransform);
    encoder.Execute();
    return out.Bytes();
}

Decoded Decode(const std::vector<uint8_t>& stream, int32_t threads, std::vector<uint8_t>* bytes)
{
    TMemoryStream in(stream);
    TMemoryStream out;
    // Room for every test image, so that the decoder may write rows side by side.
    out.SetCapacity(16 << 20);
    TklJLSDecoder decoder;
    decoder.SetInputStream(&in);
    decoder.SetOutputStream(&out);
    decoder.SetThreads(threads);
    Decoded result;
    // Everything below is read after Execute, since the size, MAXVAL, NEAR and mode come from the
    // stream itself. The fields are filled on failure too, so a test can look at the fault and at
    // whatever was decoded.
    result.ok = decoder.Execute();
    result.fault = decoder.Fault();
    result.reason = result.fault.message;
    result.ilv = decoder.InterleavedMode();
    result.near = decoder.NEAR();
    result.image.width = decoder.Width();
    result.image.height = decoder.Height();
    result.image.components = decoder.Components();
    result.image.maxval = decoder.MAXVAL();
    if (bytes)
        *bytes = out.Bytes();
    // The layout follows the mode found in the stream, not one the caller names.
    result.image.samples = FromSampleBuffer(out.Bytes(), result.image, result.ilv == 0);
    return result;
}

TestImage MakeImage(int32_t width, int32_t height, int32_t components, int32_t maxval, Pattern pattern, uint32_t seed)
{
    TestImage image;
    image.width = width;
    image.height = height;
    image.components = components;
    image.maxval = maxval;
    image.samples.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(components));
    // The C++ standard fixes the output of mt19937, so a seed gives the same image on every
    // platform.
    std::mt19937 random(seed);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (int32_t c = 0; c < components; ++c) {
                int64_t v = 0;
                switch (pattern) {
                case Pattern::Gradient:
                    // The divisor exceeds the largest weighted sum for up to five components, so
                    // the ramp stays within maxval. A 10 x 10 image of maxval 255 ends at 90 * 256
                    // / 140 = 164 in component 0. The 64-bit cast keeps the product from
                    // overflowing at 16-bit depth.
                    v = (static_cast<int64_t>(x) * 7 + y * 3 + c * 11) * (maxval + 1) / (width * 7 + height * 3 + 40);
                    break;
                case Pattern::Noise:
                    v = static_cast<int64_t>(random() % (static_cast<uint32_t>(maxval) + 1));
                    break;
                // For maxval 255 the levels are 85 and 86. The step (c + 1) % 2 is 0 for odd
                // components, so these stay at one level throughout.
                case Pattern::Flat:
                    // Long runs, broken now and then so that runs end inside lines too.
                    v = (x / 9 + y / 5) % 3 == 0 && x % 13 != 4 ? maxval / 3 : maxval / 3 + (c + 1) % 2;
                    break;
                case Pattern::Edges:
                    // Cells of 3 x 2 samples alternate between maxval and small values from 0 to
                    // 3, which gives near full-range jumps.
                    v = ((x / 3 + y / 2) % 2) ? maxval : (x * y) % 4;
                    break;
                case Pattern::Mixed:
                    // Patches of 8 x 4 samples; one in three is flat. Random numbers are drawn
                    // just for the others, so changing the patch rule also shifts the noise that
                    // follows.
                    v = (x / 8 + y / 4) % 3 == 0
                            ? maxval / 2
                            : (static_cast<int64_t>(x) * 5 + y * 3 + c * 17) * maxval / (width * 5 + height * 3 + 60) +
                                  static_cast<int64_t>(random() % 5);
                    break;
                }
                // Mixed noise and small values of maxval can carry v past the top, and the codec's
                // samples must not exceed MAXVAL.
                image.at(x, y, c) = static_cast<uint16_t>(std::min<int64_t>(v, maxval));
            }
    return image;
}
