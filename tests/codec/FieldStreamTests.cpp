// Streams as other software writes them: fill bytes before markers, colour transforms, heights
// given late, dimensions beyond 16 bits, many components.
#include <gtest/gtest.h>

#include "TestImages.h"

namespace {

// The stream with `fill` 0xFF bytes before every marker (a 0xFF followed by a byte of 0x80 or
// more: coded data never holds one).
std::vector<uint8_t> WithFillBytes(const std::vector<uint8_t>& stream, int32_t fill)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < stream.size(); ++i) {
        if (stream[i] == 0xFF && i + 1 < stream.size() && stream[i + 1] >= 0x80)
            out.insert(out.end(), static_cast<size_t>(fill), 0xFF);
        out.push_back(stream[i]);
    }
    return out;
}

TEST(FillBytes, BeforeEveryMarkerDecodeAsWithout)
{
    struct Case {
        const char* what;
        int32_t components, maxval;
        EncodeSettings settings;
    } cases[] = {
        // Restart markers, preset parameters (thresholds of its own) and a restart interval
        // segment before the scan.
        {"restart intervals, one scan", 1, 255, {.t1 = 5, .t2 = 9, .t3 = 30, .restart = 3}},
        {"plane by plane, a preset segment before each scan", 3, 4095, {.ilv = 0, .t1 = 4, .restart = 5}},
        {"line interleaved, MAXVAL in a preset segment", 3, 1000, {.ilv = 1}},
    };
    for (const Case& c : cases) {
        const TestImage image = MakeImage(23, 17, c.components, c.maxval, Pattern::Mixed);
        const std::vector<uint8_t> plain = Encode(image, c.settings);
        for (const int32_t fill : {1, 3}) {
            const std::vector<uint8_t> filled = WithFillBytes(plain, fill);
            ASSERT_GT(filled.size(), plain.size() + 4 * static_cast<size_t>(fill)) << c.what;
            // On one thread and on several: restart intervals are then found by searching.
            for (const int32_t threads : {1, 2}) {
                SCOPED_TRACE(std::string(c.what) + ", fill " + std::to_string(fill) + ", threads " +
                             std::to_string(threads));
                const Decoded decoded = Decode(filled, threads);
                ASSERT_TRUE(decoded.ok) << decoded.reason;
                EXPECT_EQ(decoded.image.samples, image.samples);
            }
        }
    }
}

TEST(FillBytes, OtherBytesBeforeAMarkerAreStillRefused)
{
    std::vector<uint8_t> stream = Encode(MakeImage(8, 8, 1, 255, Pattern::Mixed), {});
    // A zero byte, then fill bytes, before EOI.
    stream.insert(stream.end() - 2, {0x00, 0xFF, 0xFF});
    const Decoded decoded = Decode(stream, 1);
    EXPECT_FALSE(decoded.ok);
    EXPECT_EQ(decoded.reason, "Stream refused: 1 extra bytes between end of scan and next marker");
}

TEST(ColourTransform, EveryTransformRoundTripsInEveryMode)
{
    for (const int32_t maxval : {255, 4095, 65535})
        for (const int32_t transform : {1, 2, 3})
            for (const int32_t ilv : {0, 1, 2}) {
                SCOPED_TRACE("MAXVAL " + std::to_string(maxval) + ", transform " + std::to_string(transform) +
                             ", ilv " + std::to_string(ilv));
                const TestImage image = MakeImage(19, 11, 3, maxval, Pattern::Noise, 7);
                const std::vector<uint8_t> stream = Encode(image, {.ilv = ilv, .colorTransform = transform});
                const Decoded decoded = Decode(stream);
                ASSERT_TRUE(decoded.ok) << decoded.reason;
                EXPECT_EQ(decoded.image.samples, image.samples);
                // The stream itself holds other samples than the image: the transform was applied.
                EXPECT_NE(stream, Encode(image, {.ilv = ilv}));
            }
}

TEST(ColourTransform, StreamsThatCannotBeUndoneAreRefused)
{
    const std::vector<uint8_t> plain = Encode(MakeImage(8, 8, 3, 255, Pattern::Mixed), {.ilv = 1});
    const std::vector<uint8_t> nearLossless = Encode(MakeImage(8, 8, 3, 255, Pattern::Mixed), {.near = 2, .ilv = 1});
    const std::vector<uint8_t> grey = Encode(MakeImage(8, 8, 1, 255, Pattern::Mixed), {});
    // An APP8 "mrfx" segment right after SOI.
    auto announced = [](std::vector<uint8_t> stream, uint8_t transform) {
        const uint8_t segment[] = {0xFF, 0xE8, 0x00, 0x07, 'm', 'r', 'f', 'x', transform};
        stream.insert(stream.begin() + 2, std::begin(segment), std::end(segment));
        return stream;
    };
    const struct {
        const char* what;
        std::vector<uint8_t> stream;
        const char* message;
    } cases[] = {
        {"transform 4", announced(plain, 4), "Colour transform 4 is not one this implementation knows"},
        {"transform 255", announced(plain, 255), "Colour transform 255 is not one this implementation knows"},
        {"near-lossless", announced(nearLossless, 1),
         "Colour transform 1 cannot be undone exactly in near-lossless coding"},
        {"one component", announced(grey, 2), "Colour transform 2 needs three components"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Decoded decoded = Decode(c.stream);
        EXPECT_FALSE(decoded.ok);
        EXPECT_EQ(decoded.reason, c.message);
    }
    // Transform 0 says there is none.
    EXPECT_TRUE(Decode(announced(plain, 0)).ok);
}

TEST(DefineNumberOfLines, FrameWithoutHeightNeedsTheSegment)
{
    std::vector<uint8_t> stream = Encode(MakeImage(8, 6, 1, 255, Pattern::Mixed), {});
    // The frame's height (after FF D8 FF F7, the length and P) becomes 0; no DNL follows.
    stream[7] = stream[8] = 0;
    const Decoded decoded = Decode(stream);
    EXPECT_FALSE(decoded.ok);
    EXPECT_EQ(decoded.reason, "The frame gives no height and no DNL segment follows the first scan");

    // With the segment before EOI, the height is its number of lines.
    const uint8_t dnl[] = {0xFF, 0xDC, 0x00, 0x04, 0x00, 0x06};
    stream.insert(stream.end() - 2, std::begin(dnl), std::end(dnl));
    const Decoded withSegment = Decode(stream);
    ASSERT_TRUE(withSegment.ok) << withSegment.reason;
    EXPECT_EQ(withSegment.image.height, 6);

    // A segment that disagrees with what the scan held is refused.
    stream[stream.size() - 3] = 0x05;
    const Decoded disagreeing = Decode(stream, 1);
    EXPECT_FALSE(disagreeing.ok);
}

TEST(OversizeDimensions, WideAndTallImagesRoundTrip)
{
    for (const auto& [width, height] : {std::pair{70000, 3}, std::pair{3, 70000}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        const TestImage image = MakeImage(width, height, 1, 255, Pattern::Mixed);
        const std::vector<uint8_t> stream = Encode(image, {});
        const Decoded decoded = Decode(stream);
        ASSERT_TRUE(decoded.ok) << decoded.reason;
        EXPECT_EQ(decoded.image.width, width);
        EXPECT_EQ(decoded.image.height, height);
        EXPECT_EQ(decoded.image.samples, image.samples);
    }
}

TEST(ManyComponents, EveryModeRoundTripsUpToItsLimit)
{
    const struct {
        int32_t components, ilv, near;
    } cases[] = {{8, 0, 0}, {8, 1, 0}, {8, 1, 3}, {4, 2, 0}, {255, 0, 0}, {255, 1, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.components) + " components, ilv " + std::to_string(c.ilv) + ", NEAR " +
                     std::to_string(c.near));
        const TestImage image = MakeImage(13, 9, c.components, 255, Pattern::Mixed);
        const Decoded decoded = Decode(Encode(image, {.near = c.near, .ilv = c.ilv}));
        ASSERT_TRUE(decoded.ok) << decoded.reason;
        EXPECT_EQ(decoded.image.components, c.components);
        ASSERT_EQ(decoded.image.samples.size(), image.samples.size());
        for (size_t i = 0; i < image.samples.size(); ++i)
            ASSERT_LE(std::abs(decoded.image.samples[i] - image.samples[i]), c.near) << "sample " << i;
    }
}

}  // namespace
