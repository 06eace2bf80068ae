// The bridge between bitmaps, sample buffers and .jls files, checked against the reference
// vectors: what a file opens as, what a picture saves as, and how failures leave the record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "bridge/klJLSHelper.h"
#include "imagefile/ImageFile.h"
#include "platform/Errors.h"

namespace {

namespace fs = std::filesystem;

// Root of the reference data. Three folders under it are used: jls for the streams, expected for
// their decoded pictures, src for the pictures to encode.
const std::string VectorsDir = JLS_VECTORS_DIR;

std::string JlsPath(const std::string& name) { return VectorsDir + "/jls/" + name + ".jls"; }

// Looks for a grey .pgm first and otherwise falls to .ppm without checking that it exists, so a
// misspelt name reaches ReadImageFile as a .ppm path.
TRawImage Expected(const std::string& name)
{
    const std::string base = VectorsDir + "/expected/" + name;
    return ReadImageFile(fs::exists(base + ".pgm") ? base + ".pgm" : base + ".ppm");
}

uint16_t SampleAt(const TRawImage& image, int x, int y, int component)
{
    // Samples lie pixel by pixel with the components side by side. In a 4 wide, 3 component image,
    // x 1, y 2, component 2 is (2 * 4 + 1) * 3 + 2 = 29. The casts come before the
    // multiplications, so a large image cannot overflow int.
    return image.Sample((static_cast<size_t>(y) * static_cast<size_t>(image.Width) + static_cast<size_t>(x)) *
                            static_cast<size_t>(image.Components) +
                        static_cast<size_t>(component));
}

TklJlsParameters LosslessRecord(int32_t interleavedMode)
{
    // Only these two fields are set. The size, depth, thresholds and AllowedLossyError keep
    // whatever a new record holds, and callers that want a lossy save set AllowedLossyError
    // themselves.
    TklJlsParameters record;
    record.InterleavedMode = interleavedMode;
    record.Custom.RESET = 64;
    return record;
}

// The picture a conformant viewer shows: pf8bit bytes or pf24bit blue, green, red.
std::vector<uint8_t> PictureBytes(const TRawImage& image, int bitsPerSample)
{
    std::vector<uint8_t> bytes;
    // A double, so that the division in to8 keeps its fraction for lround.
    const double maxval = (1 << bitsPerSample) - 1;
    auto to8 = [&](uint16_t sample) {
        // From 8 bits up the low bits are dropped: the 12-bit sample 0x123 gives 0x12. A shift
        // cannot widen shallower samples to the full range, so those are scaled and rounded
        // instead: 16 of 31 is 131.6 and gives 132.
        if (bitsPerSample >= 8)
            return static_cast<uint8_t>(sample >> (bitsPerSample - 8));
        return static_cast<uint8_t>(std::lround(sample * 255 / maxval));
    };
    // Components run from last to first, which turns red, green, blue into the bitmap's blue,
    // green, red; a grey image has one turn of the inner loop. Rows follow each other with no
    // padding.
    for (int y = 0; y < image.Height; ++y)
        for (int x = 0; x < image.Width; ++x)
            for (int c = image.Components - 1; c >= 0; --c)
                bytes.push_back(to8(SampleAt(image, x, y, c)));
    return bytes;
}

// Takes all BytesPerLine bytes of each row. Equality with the other overload, which adds no
// padding, therefore also requires unpadded rows: a 1 by 1 pf24bit picture must give exactly 3
// bytes.
std::vector<uint8_t> PictureBytes(const TBitmap& bitmap)
{
    std::vector<uint8_t> bytes;
    for (int32_t row = 0; row < bitmap.Height(); ++row)
        bytes.insert(bytes.end(), bitmap.ScanLine(row), bitmap.ScanLine(row) + bitmap.BytesPerLine());
    return bytes;
}

TBitmap BitmapOf(const TRawImage& image)
{
    TBitmap bitmap;
    bitmap.SetPixelFormat(image.Components == 1 ? pf8bit : pf24bit);
    bitmap.SetWidth(image.Width);
    bitmap.SetHeight(image.Height);
    // The depth is fixed at 8, where the shift in to8 is by 0, so the source image must have 8-bit
    // samples to arrive unchanged.
    const std::vector<uint8_t> bytes = PictureBytes(image, 8);
    // The offset into the packed bytes is counted in BytesPerLine, which is right only while that
    // equals width times components. With padded rows the later rows would be read from the wrong
    // place and past the end of the vector.
    for (int y = 0; y < image.Height; ++y)
        std::memcpy(bitmap.ScanLine(y), bytes.data() + y * bitmap.BytesPerLine(),
                    static_cast<size_t>(bitmap.BytesPerLine()));
    return bitmap;
}

void ExpectGreyPalette(const TBitmap& bitmap)
{
    for (int i = 0; i < 256; ++i) {
        const TPaletteEntry& entry = bitmap.Palette()[static_cast<size_t>(i)];
        // ASSERT stops at the first wrong entry rather than reporting up to 256 of them. It leaves
        // only this helper, so the calling test goes on.
        ASSERT_TRUE(entry.Red == i && entry.Green == i && entry.Blue == i) << "palette entry " << i;
    }
}

// Compares field by field, so a field added to the record goes unnoticed by the failed-open test
// until it is listed here too.
bool AllZero(const TklJlsParameters& r)
{
    return r.Width == 0 && r.Height == 0 && r.BitsPerSample == 0 && r.Components == 0 && r.AllowedLossyError == 0 &&
           r.InterleavedMode == 0 && r.Custom.MAXVAL == 0 && r.Custom.T1 == 0 && r.Custom.T2 == 0 &&
           r.Custom.T3 == 0 && r.Custom.RESET == 0;
}

}  // namespace

// The name picks both the stream and its expected picture; the numbers are what the record must
// hold after the open.
struct OpenCase {
    const char* name;
    int bitsPerSample;
    int near;
    int interleavedMode;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the same namespace
// as OpenCase. Otherwise failures would print the raw bytes of the struct.
void PrintTo(const OpenCase& c, std::ostream* out) { *out << c.name; }

class OpenVector : public testing::TestWithParam<OpenCase> {};

// Every file opens as its picture: grey files as pf8bit with the grey palette whatever their
// depth, colour files as pf24bit whatever their interleave mode.
TEST_P(OpenVector, ShowsTheDecodedPicture)
{
    const OpenCase& c = GetParam();
    const TRawImage expected = Expected(c.name);
    TklJlsParameters record;
    const std::unique_ptr<TBitmap> bitmap = LoadBitmapFromJLS(JlsPath(c.name), record);
    // ASSERT, because the pointer is dereferenced from here on.
    ASSERT_NE(bitmap, nullptr);

    EXPECT_EQ(bitmap->PixelFormat(), expected.Components == 1 ? pf8bit : pf24bit);
    ASSERT_EQ(bitmap->Width(), expected.Width);
    ASSERT_EQ(bitmap->Height(), expected.Height);
    if (expected.Components == 1)
        ExpectGreyPalette(*bitmap);
    // The bitmap already holds 8-bit levels, so only the expected picture is converted, using the
    // depth of the file.
    EXPECT_EQ(PictureBytes(*bitmap), PictureBytes(expected, c.bitsPerSample));

    EXPECT_EQ(record.Width, expected.Width);
    EXPECT_EQ(record.Height, expected.Height);
    EXPECT_EQ(record.BitsPerSample, c.bitsPerSample);
    EXPECT_EQ(record.Components, expected.Components);
    EXPECT_EQ(record.AllowedLossyError, c.near);
    EXPECT_EQ(record.InterleavedMode, c.interleavedMode);
    // The full range of the depth: 4095 for 12 bits, 3 for 2 bits.
    EXPECT_EQ(record.Custom.MAXVAL, (1 << c.bitsPerSample) - 1);
    EXPECT_EQ(record.Custom.RESET, 64);
    // JPEG-LS derives its default thresholds from MAXVAL and NEAR, so no single value would fit
    // all the cases; the check is only that T1 has been filled in.
    EXPECT_GT(record.Custom.T1, 0);
}

// The case name also becomes the test name, so it must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Vectors, OpenVector,
                         testing::Values(OpenCase{"camera_e0", 8, 0, 0}, OpenCase{"camera_e1", 8, 1, 0},
                                         OpenCase{"text_e2", 8, 2, 0}, OpenCase{"tiny1x1_e0", 8, 0, 0},
                                         OpenCase{"tiny13x1_e0", 8, 0, 0}, OpenCase{"tiny1x13_e0", 8, 0, 0},
                                         OpenCase{"retina12_e0", 12, 0, 0}, OpenCase{"retina12_e3", 12, 3, 0},
                                         OpenCase{"hubble16_e0", 16, 0, 0}, OpenCase{"hubble16_e7", 16, 7, 0},
                                         OpenCase{"camera4bit_e0", 4, 0, 0}, OpenCase{"camera2bit_e0", 2, 0, 0},
                                         OpenCase{"moon5bit_e2", 5, 2, 0}, OpenCase{"astronaut_ilv0_e0", 8, 0, 0},
                                         OpenCase{"astronaut_ilv0_e2", 8, 2, 0},
                                         OpenCase{"astronaut_ilv1_e0", 8, 0, 1},
                                         OpenCase{"astronaut_ilv2_e2", 8, 2, 2},
                                         OpenCase{"tiny1x1rgb_ilv0_e0", 8, 0, 0},
                                         OpenCase{"tiny2x3rgb_ilv1_e0", 8, 0, 1},
                                         OpenCase{"tiny2x3rgb_ilv2_e0", 8, 0, 2}),
                         [](const auto& test) { return std::string(test.param.name); });

// The source is a file name with its extension under src; the name is the stem of the reference
// stream the save must reproduce.
struct SaveCase {
    const char* source;
    const char* name;
    int near;
    int interleavedMode;
};

void PrintTo(const SaveCase& c, std::ostream* out) { *out << c.name; }

class SavePicture : public testing::TestWithParam<SaveCase> {};

// A picture saved with default thresholds is the reference stream byte for byte (colour in
// plane-by-plane mode as three planes), and opens again as the picture decoded.
TEST_P(SavePicture, WritesTheReferenceStreamAndOpensAgain)
{
    const SaveCase& c = GetParam();
    const ScratchDirectory dir;
    const TBitmap picture = BitmapOf(ReadImageFile(VectorsDir + "/src/" + c.source));
    TklJlsParameters record = LosslessRecord(c.interleavedMode);
    record.AllowedLossyError = c.near;
    const std::string file = (dir / "saved.jls").string();

    ASSERT_TRUE(SaveBitmapToJLS(file, picture, record));
    // The record went in without a size or component count from this test, so these values have to
    // be filled in by the save.
    EXPECT_EQ(record.Width, picture.Width());
    EXPECT_EQ(record.Height, picture.Height());
    EXPECT_EQ(record.Components, picture.PixelFormat() == pf8bit ? 1 : 3);
    // Compared inside EXPECT_TRUE so that a mismatch prints the vector's name and not two whole
    // files.
    EXPECT_TRUE(ReadBytes(file) == ReadBytes(JlsPath(c.name))) << "differs from " << c.name << ".jls";

    // A fresh record, so that the interleave mode checked below can only come from the file.
    TklJlsParameters reopened;
    const std::unique_ptr<TBitmap> bitmap = LoadBitmapFromJLS(file, reopened);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->PixelFormat(), picture.PixelFormat());
    // Compared with the decoded reference, not with the source picture: with an error of 3
    // allowed, a decoded sample may differ from its source by up to 3.
    EXPECT_EQ(PictureBytes(*bitmap), PictureBytes(Expected(c.name), 8));
    EXPECT_EQ(reopened.InterleavedMode, c.interleavedMode);
}

INSTANTIATE_TEST_SUITE_P(Vectors, SavePicture,
                         testing::Values(SaveCase{"camera256.pgm", "camera_e0", 0, 0},
                                         SaveCase{"camera256.pgm", "camera_e3", 3, 0},
                                         SaveCase{"astronaut128x96.ppm", "astronaut_ilv0_e0", 0, 0},
                                         SaveCase{"astronaut128x96.ppm", "astronaut_ilv1_e0", 0, 1},
                                         SaveCase{"astronaut128x96.ppm", "astronaut_ilv2_e0", 0, 2},
                                         SaveCase{"astronaut128x96.ppm", "astronaut_ilv0_e2", 2, 0},
                                         SaveCase{"tiny1x1rgb.ppm", "tiny1x1rgb_ilv0_e0", 0, 0}),
                         [](const auto& test) { return std::string(test.param.name); });

// What the window does: open a grey file, save it with the record as the open left it
// (thresholds set, so with a preset-parameters segment), open the result.
TEST(Bridge, GreyPictureSurvivesOpenSaveOpen)
{
    const ScratchDirectory dir;
    TklJlsParameters record;
    const std::unique_ptr<TBitmap> opened = LoadBitmapFromJLS(JlsPath("camera_e0"), record);
    ASSERT_NE(opened, nullptr);
    ASSERT_TRUE(SaveBitmapToJLS((dir / "again.jls").string(), *opened, record));

    TklJlsParameters reopenedRecord;
    const std::unique_ptr<TBitmap> reopened = LoadBitmapFromJLS((dir / "again.jls").string(), reopenedRecord);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->PixelFormat(), pf8bit);
    ExpectGreyPalette(*reopened);
    // Exact equality holds because camera_e0 opens with AllowedLossyError 0 and that record is
    // reused for the save. A lossy vector would give no such guarantee.
    EXPECT_EQ(PictureBytes(*reopened), PictureBytes(*opened));
}

// One row of samples and the grey level each must show as, so both lists need the same length.
struct DepthCase {
    int bitsPerSample;
    int maxval;  // 0: that of the bits
    std::vector<unsigned> samples;
    std::vector<uint8_t> shown;
};

void PrintTo(const DepthCase& c, std::ostream* out) { *out << c.bitsPerSample << " bits, MAXVAL " << c.maxval; }

class GreyDepth : public testing::TestWithParam<DepthCase> {};

// Every grey depth from 2 to 16 bits shows as 8-bit grey levels, scaled by MAXVAL: a two-level
// image (MAXVAL 1 in a 2-bit frame) is black and white.
TEST_P(GreyDepth, ShowsSamplesAsGreyLevels)
{
    const DepthCase& c = GetParam();
    TMemoryStream samples;
    for (unsigned sample : c.samples) {
        // Low byte first: 0x1234 is stored as 0x34, 0x12. Depths up to 8 bits write just the first
        // byte.
        const uint8_t bytes[2] = {static_cast<uint8_t>(sample), static_cast<uint8_t>(sample >> 8)};
        samples.Write(bytes, c.bitsPerSample > 8 ? 2 : 1);
    }
    TklJlsParameters record;
    record.Width = static_cast<int32_t>(c.samples.size());
    record.Height = 1;
    record.Components = 1;
    record.BitsPerSample = c.bitsPerSample;
    // A 0 is passed on as it is, leaving SamplesToBitmap to work out the maximum from the depth.
    record.Custom.MAXVAL = c.maxval;

    const std::unique_ptr<TBitmap> bitmap = SamplesToBitmap(samples, record);
    ASSERT_EQ(bitmap->PixelFormat(), pf8bit);
    ExpectGreyPalette(*bitmap);
    EXPECT_EQ(PictureBytes(*bitmap), c.shown);
}

// The values tell the conversions apart. With MAXVAL 4000, 2000 is 127.5 and shows as 127, where a
// shift by 4 would give 125. At full-range 10 bits, 3 shows as 0, as a shift by 2 gives, where
// rounding 0.75 would give 1. Below 8 bits the result is rounded: 16 of 31 shows as 132.
INSTANTIATE_TEST_SUITE_P(Depths, GreyDepth,
                         testing::Values(DepthCase{2, 0, {0, 1, 2, 3}, {0, 85, 170, 255}},
                                         DepthCase{2, 1, {0, 1}, {0, 255}},
                                         DepthCase{12, 4000, {0, 2000, 4000}, {0, 127, 255}},
                                         DepthCase{5, 0, {0, 1, 16, 31}, {0, 8, 132, 255}},
                                         DepthCase{9, 0, {0, 1, 2, 256, 511}, {0, 0, 1, 128, 255}},
                                         DepthCase{10, 0, {0, 3, 4, 1023}, {0, 0, 1, 255}},
                                         DepthCase{11, 0, {0, 8, 1024, 2047}, {0, 1, 128, 255}},
                                         DepthCase{12, 0, {0, 0x123, 0x800, 0xFFF}, {0, 0x12, 0x80, 0xFF}},
                                         DepthCase{13, 0, {0, 32, 4096, 8191}, {0, 1, 128, 255}},
                                         DepthCase{14, 0, {0, 64, 8192, 16383}, {0, 1, 128, 255}},
                                         DepthCase{15, 0, {0, 128, 16384, 32767}, {0, 1, 128, 255}},
                                         DepthCase{16, 0, {0, 0x1234, 0x8000, 0xFFFF}, {0, 0x12, 0x80, 0xFF}}),
                         [](const auto& test) {
                             // The MAXVAL suffix keeps names unique, since the 2 and 12 bit depths
                             // each appear twice.
                             return std::to_string(test.param.bitsPerSample) + "bits" +
                                    (test.param.maxval ? "maxval" + std::to_string(test.param.maxval) : "");
                         });

// A sample buffer shorter than the image is refused; one of the right length is not.
TEST(Bridge, ShortSampleBufferIsRefused)
{
    struct Case {
        int components, bitsPerSample, interleavedMode;
    };
    for (const Case c : {Case{1, 8, 0}, Case{1, 12, 0}, Case{1, 16, 0}, Case{3, 8, 0}, Case{3, 8, 2}}) {
        TklJlsParameters record;
        record.Width = 5;
        record.Height = 3;
        record.Components = c.components;
        record.BitsPerSample = c.bitsPerSample;
        record.InterleavedMode = c.interleavedMode;
        // Samples deeper than 8 bits take two bytes: 5 * 3 * 1 * 2 = 30 for 12-bit grey, and 45
        // for 8-bit colour.
        const int64_t needed = 5 * 3 * c.components * (c.bitsPerSample > 8 ? 2 : 1);
        SCOPED_TRACE(testing::Message() << c.components << " components, " << c.bitsPerSample << " bits");

        // One byte short is the tightest failing size. In the 12-bit case the filler reads as
        // 0x5555, above 4095, so the second call passes only if samples out of range are not
        // refused.
        TMemoryStream samples(std::vector<uint8_t>(static_cast<size_t>(needed - 1), 0x55));
        EXPECT_THROW(SamplesToBitmap(samples, record), ECodecError);
        // The same stream grows by the one lacking byte, so length is all that changes between the
        // refusal and the success.
        samples.SetSize(needed);
        EXPECT_EQ(SamplesToBitmap(samples, record)->Width(), 5);
    }
}

// A picture that gives no samples reaches the encoder, which refuses it; no file appears.
TEST(Bridge, PictureWithoutSamplesWritesNoFile)
{
    const ScratchDirectory dir;
    TBitmap empty;
    // Unlike the empty bitmap, this one has a size, so what it lacks is a pixel format that yields
    // samples.
    TBitmap words;
    words.SetPixelFormat(pf16bit);
    words.SetWidth(4);
    words.SetHeight(4);
    for (const TBitmap* bitmap : {&empty, &words}) {
        TklJlsParameters record = LosslessRecord(0);
        const std::string file = (dir / "nothing.jls").string();
        EXPECT_THROW(SaveBitmapToJLS(file, *bitmap, record), ECodecError);
        EXPECT_FALSE(fs::exists(file));
        // The record is updated even though the save throws: its component count already follows
        // the pixel format.
        EXPECT_EQ(record.Components, PixelFormatToComponents(bitmap->PixelFormat()));
    }
}

// Whatever goes wrong, a failed open leaves the record all 0 and gives no bitmap; refusals
// say why, stream errors pass through.
TEST(Bridge, FailedOpenLeavesRecordCleared)
{
    const ScratchDirectory dir;
    auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string file = (dir / name).string();
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the path is handed to a loader.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return file;
    };
    enum class Outcome { Refused, StreamError };
    struct Case {
        std::string file;
        Outcome outcome;
    };
    // The write calls run while the list is built, so the first three files exist and are refused
    // for their content. The last is never written, so opening it is what fails.
    const std::vector<Case> cases = {
        {write("quantisation.jls", {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x02}), Outcome::Refused},
        {write("jfif.jls", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}),
         Outcome::Refused},
        {write("truncated.jls", {0xFF, 0xD8, 0xFF, 0xF7, 0x00, 0x0B, 0x08}), Outcome::Refused},
        {(dir / "missing.jls").string(), Outcome::StreamError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Starts with nonzero values in several fields, so that the final check proves they were
        // cleared and not merely left alone.
        TklJlsParameters record = LosslessRecord(2);
        record.Width = record.Height = record.Components = record.BitsPerSample = 7;
        std::string reason;
        switch (c.outcome) {
        case Outcome::Refused:
            // A refusal is a null result with a reason, not an exception.
            EXPECT_EQ(LoadBitmapFromJLS(c.file, record, &reason), nullptr);
            EXPECT_FALSE(reason.empty());
            break;
        case Outcome::StreamError:
            EXPECT_THROW(LoadBitmapFromJLS(c.file, record, &reason), EStreamError);
            break;
        }
        // Reached after both outcomes, so the record must be cleared on the throwing path as well.
        EXPECT_TRUE(AllZero(record));
    }
}
