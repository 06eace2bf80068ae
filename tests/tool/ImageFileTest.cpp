// Reading and writing PGM/PPM and PNG into the codec's sample buffer.
#include <gtest/gtest.h>
#include <png.h>

#include "ImageFile.h"
#include "ToolErrors.h"
#include "ToolTestSupport.h"

namespace {

void ExpectSamples(const TRawImage& actual, const TTestImage& expected)
{
    ASSERT_EQ(actual.Width, expected.Width);
    ASSERT_EQ(actual.Height, expected.Height);
    ASSERT_EQ(actual.Components, expected.Components);
    ASSERT_EQ(actual.MAXVAL, expected.MAXVAL);
    ASSERT_EQ(actual.Samples.size(), expected.Samples.size() * actual.BytesPerSample());
    for (size_t i = 0; i < expected.Samples.size(); ++i)
        ASSERT_EQ(actual.Sample(i), expected.Samples[i]) << "sample " << i;
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::string RefusalOf(TRawImage (*read)(const std::vector<uint8_t>&), const std::vector<uint8_t>& bytes)
{
    try {
        read(bytes);
    } catch (const EDataError& e) {
        return e.what();
    }
    return "(accepted)";
}

TEST(PnmFile, ReadsBinaryGreyAndColourWithAnyHeaderLayout)
{
    struct Case {
        const char* Name;
        int Components;
        int MAXVAL;
        bool Comments;
    } cases[] = {
        {"grey 8-bit", 1, 255, false},         {"grey 8-bit, comments", 1, 255, true},
        {"colour 8-bit, comments", 3, 255, true}, {"grey 12-bit", 1, 4095, false},
        {"grey 16-bit", 1, 65535, true},       {"colour 16-bit", 3, 65535, false},
        {"two levels", 1, 1, false},           {"maxval 256 takes two bytes", 1, 256, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TTestImage image = MakeTestImage(7, 5, c.Components, c.MAXVAL);
        ExpectSamples(ReadPnm(PnmBytes(image, c.Comments)), image);
    }
}

TEST(PnmFile, RefusesWhatIsNotAValidBinaryImage)
{
    const TTestImage grey = MakeTestImage(4, 3, 1, 255);
    std::vector<uint8_t> truncated = PnmBytes(grey, false);
    truncated.pop_back();
    struct Case {
        const char* Name;
        std::vector<uint8_t> Bytes;
        const char* Reason;
    } cases[] = {
        {"empty", {}, "not a PNM image"},
        {"text", Bytes("hello, world\n"), "not a PNM image"},
        {"ASCII grey", Bytes("P2\n1 1\n255\n7\n"), "P2 is not supported"},
        {"bitmap", Bytes("P4\n8 1\n\x55"), "P4 is not supported"},
        {"raster one byte short", truncated, "truncated"},
        {"no height", Bytes("P5\n4 # width only\n"), "height missing"},
        {"maxval 0", Bytes("P5\n1 1\n0\n\x00"), "maxval 0 outside"},
        {"maxval 65536", Bytes("P5\n1 1\n65536\n\x00\x00"), "maxval 65536 outside"},
        {"width 0", Bytes("P5\n0 1\n255\n"), "outside 1..65535"},
        {"sample above maxval", Bytes("P5\n2 1\n100\n\x10\x65"), "sample value 101 above maxval 100"},
        {"no whitespace after maxval", Bytes("P5 1 1 255"), "no whitespace"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_NE(RefusalOf(ReadPnm, c.Bytes).find(c.Reason), std::string::npos)
            << "got: " << RefusalOf(ReadPnm, c.Bytes);
    }
}

TEST(PnmFile, WritesAPlainHeaderAndWideSamplesMostSignificantFirst)
{
    TRawImage image{2, 1, 1, 1000, {0xE8, 0x03, 0x01, 0x00}};
    EXPECT_EQ(WritePnm(image), Bytes(std::string("P5\n2 1\n1000\n\x03\xE8\x00\x01", 16)));
    TRawImage colour{1, 1, 3, 255, {1, 2, 3}};
    EXPECT_EQ(WritePnm(colour), Bytes("P6\n1 1\n255\n\x01\x02\x03"));
    TRawImage four{1, 1, 4, 255, {1, 2, 3, 4}};
    EXPECT_THROW(WritePnm(four), EDataError);
}

TEST(PngFile, ReadsGreyColourAndPaletteImages)
{
    TPngFixture grey8{3, 2, PNG_COLOR_TYPE_GRAY, 8, {0, 1, 2, 253, 254, 255}, {}, false};
    TPngFixture grey16{2, 1, PNG_COLOR_TYPE_GRAY, 16, {0x12, 0x34, 0xFF, 0x01}, {}, false};
    TPngFixture rgb8{2, 1, PNG_COLOR_TYPE_RGB, 8, {10, 20, 30, 40, 50, 60}, {}, false};
    // Two bits per index: pixels 2, 0, 1.
    TPngFixture palette{3, 1, PNG_COLOR_TYPE_PALETTE, 2, {0b10'00'01'00}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, false};
    TPngFixture grey4{3, 1, PNG_COLOR_TYPE_GRAY, 4, {0xF0, 0x70}, {}, false};
    struct Case {
        const char* Name;
        TPngFixture Fixture;
        TTestImage Expected;
    } cases[] = {
        {"grey 8-bit", grey8, {3, 2, 1, 255, {0, 1, 2, 253, 254, 255}}},
        {"grey 16-bit", grey16, {2, 1, 1, 65535, {0x1234, 0xFF01}}},
        {"RGB 8-bit", rgb8, {2, 1, 3, 255, {10, 20, 30, 40, 50, 60}}},
        {"palette expands to RGB", palette, {3, 1, 3, 255, {7, 8, 9, 1, 2, 3, 4, 5, 6}}},
        {"grey 4-bit keeps its values", grey4, {3, 1, 1, 15, {15, 0, 7}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ExpectSamples(ReadPng(PngBytes(c.Fixture)), c.Expected);
    }
}

TEST(PngFile, RefusesAlphaAndBrokenFiles)
{
    TPngFixture rgba{1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {1, 2, 3, 4}, {}, false};
    TPngFixture greyAlpha{1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {1, 2}, {}, false};
    TPngFixture transparentPalette{1, 1, PNG_COLOR_TYPE_PALETTE, 8, {0}, {1, 2, 3}, true};
    std::vector<uint8_t> truncated = PngBytes(TTestImage{8, 8, 1, 255, std::vector<uint16_t>(64, 9)});
    truncated.resize(truncated.size() / 2);
    struct Case {
        const char* Name;
        std::vector<uint8_t> Bytes;
        const char* Reason;
    } cases[] = {
        {"RGBA", PngBytes(rgba), "alpha"},
        {"grey and alpha", PngBytes(greyAlpha), "alpha"},
        {"palette with transparency", PngBytes(transparentPalette), "transparency"},
        {"not a PNG", Bytes("P5\n1 1\n255\n\x00"), "not a PNG image"},
        {"truncated", truncated, "PNG: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_NE(RefusalOf(ReadPng, c.Bytes).find(c.Reason), std::string::npos)
            << "got: " << RefusalOf(ReadPng, c.Bytes);
    }
}

TEST(PngFile, WritesEightOrSixteenBitsAsTheSamplesNeed)
{
    TScratchDirectory directory;
    for (const TTestImage& image : {MakeTestImage(9, 4, 3, 255), MakeTestImage(9, 4, 1, 4095)}) {
        SCOPED_TRACE(image.MAXVAL);
        TRawImage raw{image.Width, image.Height, image.Components, image.MAXVAL, {}};
        for (uint16_t value : image.Samples) {
            raw.Samples.push_back(static_cast<uint8_t>(value));
            if (raw.BytesPerSample() == 2)
                raw.Samples.push_back(static_cast<uint8_t>(value >> 8));
        }
        WriteBytes(directory / "image.png", WritePng(raw));
        TTestImage written = ReadPngFile(directory / "image.png");
        EXPECT_EQ(written.MAXVAL, image.MAXVAL > 255 ? 65535 : 255);
        EXPECT_EQ(written.Components, image.Components);
        EXPECT_EQ(written.Samples, image.Samples);
    }
}

TEST(SampleBuffer, ChangingMAXVALMovesSamplesToTheirNewWidth)
{
    const TRawImage narrow{3, 1, 1, 255, {0, 100, 255}};
    const TRawImage wide = WithMAXVAL(narrow, 4095);
    EXPECT_EQ(wide.Samples, (std::vector<uint8_t>{0, 0, 100, 0, 255, 0}));
    EXPECT_EQ(WithMAXVAL(wide, 255).Samples, narrow.Samples);
    EXPECT_THROW(WithMAXVAL(narrow, 99), EDataError);
}

TEST(SampleBuffer, PlanesHoldOneComponentEachInOrder)
{
    const TRawImage image{2, 1, 3, 4095, {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 1}};
    const std::vector<uint8_t> planes = InterleavedToPlanes(image);
    EXPECT_EQ(planes, (std::vector<uint8_t>{1, 0, 4, 0, 2, 0, 5, 0, 3, 0, 6, 1}));
    EXPECT_EQ(PlanesToInterleaved(planes, 2, 1, 3, 2), image.Samples);
}

}  // namespace
