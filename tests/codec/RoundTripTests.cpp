// Encode then decode synthetic images across alphabets, NEAR, interleave modes, preset
// thresholds and restart intervals.
#include <gtest/gtest.h>

#include <random>

#include "TestImages.h"

namespace {

// Encodes synthetic images, decodes the stream and requires the samples to come back within NEAR
// of the original, so exactly when NEAR is 0. Three tests build an image and settings per case and
// pass both to ExpectRoundTrip; the subsampling test drives the encoder and decoder classes
// itself, as its planes differ in size. A running turn number picks restart intervals, and in
// places patterns and thresholds, by remainder instead of by further loops. The helper compares
// sizes before samples because its loop indexes both images, and its ASSERTs leave just the
// helper, so the calling test goes on to its next case.
void ExpectRoundTrip(const TestImage& image, const EncodeSettings& settings, const std::string& label)
{
    const std::vector<uint8_t> stream = Encode(image, settings);
    const Decoded decoded = Decode(stream);
    ASSERT_TRUE(decoded.ok) << label << ": " << decoded.reason;
    ASSERT_EQ(decoded.image.width, image.width) << label;
    ASSERT_EQ(decoded.image.height, image.height) << label;
    ASSERT_EQ(decoded.image.components, image.components) << label;
    ASSERT_EQ(decoded.image.samples.size(), image.samples.size()) << label;
    for (size_t i = 0; i < image.samples.size(); ++i)
        ASSERT_LE(std::abs(decoded.image.samples[i] - image.samples[i]), settings.near)
            << label << ": sample " << i << " was " << image.samples[i] << ", decoded " << decoded.image.samples[i];
}

// Component count and JPEG-LS interleave mode: 0 codes plane by plane, 1 line by line, 2 sample by
// sample. A single component is paired with mode 0 alone, having nothing to interleave.
struct Layout {
    int32_t components;
    int32_t ilv;
};
// Three components take the coders' fixed-stride paths; two and four the general ones.
const Layout kLayouts[] = {{1, 0}, {3, 0}, {3, 1}, {3, 2}, {2, 1}, {4, 1}, {4, 2}};
const Pattern kPatterns[] = {Pattern::Gradient, Pattern::Noise, Pattern::Flat, Pattern::Edges};
// Picked by turn % 5, so dropping an entry would make that index run past the end. 0 means no
// restart interval; 100 is more than the tallest image here has lines (17), so the image ends
// before the interval does.
const int32_t kRestarts[] = {0, 1, 2, 3, 100};

// Every alphabet 2^1 .. 2^16 with NEAR 0 and above, every layout, rotating through the
// patterns, restart intervals and preset thresholds so that each meets each.
TEST(RoundTrip, EveryAlphabetNearAndLayout)
{
    // The divisors 3, 4 and 5 share no factor, so thresholds, pattern and restart interval go
    // through 60 combinations before they repeat. The loops make 315 cases, enough for five full
    // rounds.
    uint32_t turn = 0;
    for (int32_t bits = 1; bits <= 16; ++bits) {
        const int32_t maxval = (1 << bits) - 1;
        for (int32_t near : {0, 1, 3}) {
            // With 1 bit the limit is 1 / 2 = 0 and NEAR 0 alone remains; 2 bits give 3 / 2 = 1
            // and keep 0 and 1; from 3 bits (7 / 2 = 3) the three values stay.
            if (near > maxval / 2)
                continue;  // beyond the alphabet's NEAR range
            for (const Layout& layout : kLayouts) {
                ++turn;
                EncodeSettings settings;
                settings.near = near;
                settings.ilv = layout.ilv;
                settings.restart = kRestarts[turn % 5];
                // Thresholds have to rise from above NEAR and not pass MAXVAL. NEAR 3 gives 5, 7
                // and 12, which fits from 4 bits up (MAXVAL 15); with fewer bits the guard leaves
                // the settings' defaults in place.
                if (turn % 3 == 0 && near + 9 <= maxval) {
                    settings.t1 = near + 2;
                    settings.t2 = near + 4;
                    settings.t3 = near + 9;
                }
                const Pattern pattern = kPatterns[turn % 4];
                const TestImage image = MakeImage(23, 17, layout.components, maxval, pattern, turn);
                // The label names t1 without t2 and t3, since these are t1 + 2 and t1 + 7 whenever
                // presets are used.
                ExpectRoundTrip(image, settings,
                                "bits " + std::to_string(bits) + " near " + std::to_string(near) + " ilv " +
                                    std::to_string(layout.ilv) + " comp " + std::to_string(layout.components) +
                                    " restart " + std::to_string(settings.restart) + " pattern " +
                                    std::to_string(static_cast<int>(pattern)) + " t1 " + std::to_string(settings.t1));
            }
        }
    }
}

// Small and odd shapes, where borders and runs reaching the line's end matter most.
TEST(RoundTrip, ShapesAndEdges)
{
    // Width, then height. With width 1 a sample is the first and the last of its line at once, so
    // it has border values on both sides; with height 1 no coded line lies above.
    const int32_t shapes[][2] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {3, 5}, {31, 7}, {64, 3}};
    uint32_t turn = 0;
    for (const auto& shape : shapes)
        for (int32_t maxval : {255, 4095, 65535})
            for (const Layout& layout : kLayouts)
                for (int32_t near : {0, 2})
                    for (const Pattern pattern : kPatterns) {
                        // The patterns are the innermost loop and the turn steps with them, so
                        // after 20 turns the four patterns have met the five restart intervals.
                        ++turn;
                        const TestImage image =
                            MakeImage(shape[0], shape[1], layout.components, maxval, pattern, turn);
                        // Members not named here, the thresholds among them, keep the defaults of
                        // EncodeSettings.
                        ExpectRoundTrip(image, {.near = near, .ilv = layout.ilv, .restart = kRestarts[turn % 5]},
                                        std::to_string(shape[0]) + "x" + std::to_string(shape[1]) + " maxval " +
                                            std::to_string(maxval) + " ilv " + std::to_string(layout.ilv) +
                                            " near " + std::to_string(near));
                    }
}

// Alphabets that are not powers of two, narrow and wide, lossless and near-lossless, in every
// layout: the decoder reduces modulo the alphabet as the encoder does.
TEST(RoundTrip, AlphabetsThatAreNotPowersOfTwo)
{
    uint32_t turn = 0;
    for (int32_t maxval : {2, 5, 200, 256, 300, 1000, 40000})
        for (int32_t near : {0, 1, 2})
            for (const Layout& layout : kLayouts) {
                // MAXVAL 2 allows NEAR up to 1, so NEAR 2 drops out there, while 5 / 2 = 2 already
                // keeps the three values. Skipping before the turn steps leaves the rotation
                // without gaps.
                if (near > maxval / 2)
                    continue;
                ++turn;
                const Pattern pattern = kPatterns[turn % 4];
                // MAXVAL 200 is an alphabet of 201 values held in one byte; 256 is the first in
                // the list whose samples need two.
                const TestImage image = MakeImage(19, 11, layout.components, maxval, pattern, turn);
                ExpectRoundTrip(image, {.near = near, .ilv = layout.ilv, .restart = kRestarts[turn % 5]},
                                "maxval " + std::to_string(maxval) + " near " + std::to_string(near) + " ilv " +
                                    std::to_string(layout.ilv) + " comp " + std::to_string(layout.components) +
                                    " pattern " + std::to_string(static_cast<int>(pattern)));
            }
}

}  // namespace

namespace {

// Subsampled components, planes at their own sizes, through the encoder and back: plane by
// plane and line interleaved, odd sizes where the sizes round up, restart intervals counting
// groups of lines, lossless and near-lossless, narrow and wide alphabets.
TEST(RoundTrip, SubsampledComponents)
{
    // Horizontal and vertical sampling factors by component. In the second and third sets no
    // component is full size in both directions, so the image's width and height are those of
    // different planes.
    struct Factors {
        int32_t h[3], v[3];
    };
    const Factors kFactors[] = {
        {{2, 1, 1}, {2, 1, 1}},
        {{1, 2, 1}, {2, 1, 1}},
        {{4, 3, 1}, {1, 3, 4}},
    };
    int32_t turn = 0;
    for (const Factors& f : kFactors)
        for (int32_t ilv : {0, 1})
            for (int32_t maxval : {255, 4095})
                for (int32_t near : {0, 2}) {
                    ++turn;
                    // Widths run from 13 to 16 and heights from 7 to 11, so dividing by 2 or 4
                    // comes out whole in some cases and has to round up in others.
                    const int32_t width = 13 + turn % 4, height = 7 + turn % 5;
                    const int32_t restart = kRestarts[turn % 5];
                    TklJLSEncoder encoder;
                    encoder.SetWidth(width);
                    encoder.SetHeight(height);
                    encoder.SetComponents(3);
                    for (int32_t i = 0; i < 3; ++i) {
                        encoder.SetSamplingX(i, f.h[i]);
                        encoder.SetSamplingY(i, f.v[i]);
                    }
                    // The sizes the planes must have, as the decoder will report them.
                    const int32_t hmax = std::max({f.h[0], f.h[1], f.h[2]});
                    // A plane measures the image size times its factor over the largest one,
                    // rounded up. Turn 17, the first with the third set, is 14 x 9: widths 56/4,
                    // 42/4 and 14/4 give 14, 11 and 4, heights 9/4, 27/4 and 36/4 give 3, 7 and 9.
                    const int32_t vmax = std::max({f.v[0], f.v[1], f.v[2]});
                    std::vector<TestImage> planes;
                    std::vector<uint8_t> raw;
                    for (int32_t i = 0; i < 3; ++i) {
                        TestImage plane = MakeImage((width * f.h[i] + hmax - 1) / hmax,
                                                    (height * f.v[i] + vmax - 1) / vmax, 1, maxval,
                                                    kPatterns[(turn + i) % 4], static_cast<uint32_t>(turn * 3 + i));
                        const std::vector<uint8_t> bytes = ToSampleBuffer(plane, false);
                        // The planes follow one another whole, in component order, for both
                        // interleave modes: interleaving shapes the coded stream, not the
                        // encoder's input.
                        raw.insert(raw.end(), bytes.begin(), bytes.end());
                        planes.push_back(std::move(plane));
                    }
                    // f refers to an element of kFactors itself, so the pointer difference is the
                    // index of its set.
                    const std::string label = "factors " + std::to_string(&f - kFactors) + " ilv " +
                                              std::to_string(ilv) + " maxval " + std::to_string(maxval) +
                                              " near " + std::to_string(near) + " restart " + std::to_string(restart);
                    raw.push_back(0x5A);  // after the planes: left unread
                    TMemoryStream in(raw), out;
                    encoder.SetInputStream(&in);
                    encoder.SetOutputStream(&out);
                    encoder.SetInterleavedMode(ilv);
                    encoder.SetNEAR(near);
                    encoder.SetMAXVAL(maxval);
                    if (restart)
                        encoder.SetRestartInterval(restart);
                    ASSERT_TRUE(encoder.Execute()) << label;
                    // Shows that the encoder computed the same plane sizes: in turn 17 the planes
                    // hold 42 + 77 + 36 = 155 one-byte samples, so the position must be 155 of
                    // 156. A size rounded down would stop it earlier.
                    EXPECT_EQ(in.Position(), static_cast<int64_t>(raw.size()) - 1) << label;

                    TMemoryStream stream(out.Bytes()), decodedBytes;
                    TklJLSDecoder decoder;
                    decoder.SetInputStream(&stream);
                    decoder.SetOutputStream(&decodedBytes);
                    ASSERT_TRUE(decoder.Execute()) << label << ": " << decoder.Log().Last();
                    ASSERT_TRUE(decoder.Subsampled()) << label;
                    size_t offset = 0;
                    for (int32_t i = 0; i < 3; ++i) {
                        const TestImage& plane = planes[static_cast<size_t>(i)];
                        ASSERT_EQ(decoder.SamplingX(i), f.h[i]) << label;
                        ASSERT_EQ(decoder.SamplingY(i), f.v[i]) << label;
                        ASSERT_EQ(decoder.ComponentWidth(i), plane.width) << label;
                        ASSERT_EQ(decoder.ComponentHeight(i), plane.height) << label;
                        const size_t bytes = plane.samples.size() * (maxval > 255 ? 2 : 1);
                        // Checked before the iterators are formed, since moving one past the
                        // vector's end is undefined.
                        ASSERT_LE(offset + bytes, decodedBytes.Bytes().size()) << label;
                        const auto start = decodedBytes.Bytes().begin() + static_cast<std::ptrdiff_t>(offset);
                        const std::vector<uint8_t> part(start, start + static_cast<std::ptrdiff_t>(bytes));
                        const std::vector<uint16_t> got = FromSampleBuffer(part, plane, false);
                        for (size_t k = 0; k < got.size(); ++k)
                            ASSERT_LE(std::abs(got[k] - plane.samples[k]), near)
                                << label << ": component " << i << " sample " << k;
                        offset += bytes;
                    }
                    // The output ends with the last plane; together with the check before each
                    // copy this fixes its length exactly.
                    EXPECT_EQ(offset, decodedBytes.Bytes().size()) << label;
                }
}

}  // namespace
