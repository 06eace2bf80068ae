// The image-file library: PNM and PNG read and written against files made independently with
// libpng and by hand.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>

#include "ImageFile.h"
#include "SampleLayout.h"
#include "ToolErrors.h"
#include "ToolTestSupport.h"
#include "platform/Errors.h"
#include "platform/Streams.h"

namespace {

// Compares a decoded image with the expected one sample by sample. The shape is checked first with
// ASSERT, so a wrong size ends this helper before the loop could index past the end. ASSERT leaves
// only this function, so the calling test goes on to its next case.
void ExpectSamples(const TRawImage& actual, const TestImage& expected)
{
    ASSERT_EQ(actual.Width, expected.width);
    ASSERT_EQ(actual.Height, expected.height);
    ASSERT_EQ(actual.Components, expected.components);
    ASSERT_EQ(actual.MAXVAL, expected.maxval);
    // Samples holds bytes, not samples, so the count is scaled: a 7 x 5 grey image takes 35 bytes
    // at MAXVAL 255 and 70 at MAXVAL 4095.
    ASSERT_EQ(actual.Samples.size(), expected.samples.size() * static_cast<size_t>(actual.BytesPerSample()));
    for (size_t i = 0; i < expected.samples.size(); ++i)
        ASSERT_EQ(actual.Sample(i), expected.samples[i]) << "sample " << i;
}

// A string literal passed here is cut at its first NUL, since it becomes a std::string first. Test
// data with zero bytes that matter must therefore come as std::string(literal, length), as the
// 16-bit PAM case does.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Packs the 16-bit samples of a test image the way TRawImage stores them: one byte each, or two
// bytes in the machine's own order. The writers under test take their input from here, so the
// big-endian order of PNM and PNG files is their work and not this function's.
TRawImage ToRaw(const TestImage& image)
{
    TRawImage raw{image.width, image.height, image.components, image.maxval, {}};
    // SampleCount and BytesPerSample are computed from the fields set just above, so the buffer
    // can be sized only after them, and it must be sized before the loop writes into it.
    raw.Samples.resize(raw.SampleCount() * static_cast<size_t>(raw.BytesPerSample()));
    for (size_t i = 0; i < image.samples.size(); ++i) {
        // The cast to one byte loses nothing as long as the samples do not exceed maxval. The
        // two-byte branch copies to byte offset 2 * i, because i counts samples.
        if (raw.BytesPerSample() == 1)
            raw.Samples[i] = static_cast<uint8_t>(image.samples[i]);
        else
            std::memcpy(&raw.Samples[2 * i], &image.samples[i], 2);
    }
    return raw;
}

// The reason a reader gives, or "(accepted)".
std::string RefusalOf(const std::vector<uint8_t>& bytes, const TReadOptions& options = {})
{
    // Only EImageFileError counts as a refusal. An exception of another type escapes and fails the
    // test, so a reader that leaks a different error is noticed.
    try {
        ReadImage(bytes.data(), bytes.size(), options);
    } catch (const EImageFileError& e) {
        // Reason is the bare explanation, while what() also carries the file name when there is
        // one, as the file-reading test below checks.
        return e.Reason();
    }
    // None of the reasons looked for in the tables occurs in this text, so a file that is wrongly
    // accepted fails the search and shows up as "got: (accepted)".
    return "(accepted)";
}

// Each row pairs a file image with the samples it must give. Generated rows call MakeTestImage
// twice with the same arguments, once for the file and once for the expectation, and so rely on it
// being deterministic. Handwritten rows cover the plain, bitmap and PAM forms.
TEST(PnmFile, ReadsBinaryPlainAndPamImagesWithAnyHeaderLayout)
{
    const TestImage grey = MakeTestImage(7, 5, 1, 255);
    struct Case {
        const char* Name;
        // Inside the struct this name hides the Bytes function, but the initialisers of cases
        // stand outside the struct's scope and still call the function. In the bitmap row, 0x55 is
        // 01010101 and gives 1 0 1 0 1 0 1 0 once inverted; the ninth pixel is the top bit of
        // 0x80, giving 0, and the other seven bits are padding.
        std::vector<uint8_t> Bytes;
        TestImage Expected;
    } cases[] = {
        {"grey 8-bit", PnmBytes(grey, false), grey},
        {"grey 8-bit, comments", PnmBytes(grey, true), grey},
        {"colour 8-bit, comments", PnmBytes(MakeTestImage(7, 5, 3, 255), true), MakeTestImage(7, 5, 3, 255)},
        {"grey 12-bit", PnmBytes(MakeTestImage(7, 5, 1, 4095), false), MakeTestImage(7, 5, 1, 4095)},
        {"colour 16-bit", PnmBytes(MakeTestImage(7, 5, 3, 65535), true), MakeTestImage(7, 5, 3, 65535)},
        {"two levels", PnmBytes(MakeTestImage(7, 5, 1, 1), false), MakeTestImage(7, 5, 1, 1)},
        {"maxval 256 takes two bytes", PnmBytes(MakeTestImage(7, 5, 1, 256), false), MakeTestImage(7, 5, 1, 256)},
        {"plain grey", Bytes("P2\n# c\n3 1\n1000\n0 999\n1000\n"), {3, 1, 1, 1000, {0, 999, 1000}}},
        {"plain colour", Bytes("P3 1 1 255 1 2 3"), {1, 1, 3, 255, {1, 2, 3}}},
        // A set bit is black: 0 of MAXVAL 1. Rows of a packed bitmap are padded to a byte.
        {"bitmap", Bytes("P4\n9 2\n\x55\x80\xFF\x7F"), {9, 2, 1, 1, {1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}},
        {"plain bitmap", Bytes("P1\n# c\n3 2\n1 0 1\n010"), {3, 2, 1, 1, {0, 1, 0, 1, 0, 1}}},
        {"PAM grey", Bytes("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n\x05\x06"),
         {2, 1, 1, 255, {5, 6}}},
        {"PAM RGB 16-bit",
         Bytes(std::string("P7\n# c\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 4095\nTUPLTYPE RGB\nENDHDR\n") +
               std::string("\x01\x02\x00\x03\x0F\xFF", 6)),
         {1, 1, 3, 4095, {0x102, 3, 0xFFF}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // ReadImage is told no format: it has to recognise P1 to P7 from the leading bytes.
        // Two-byte samples are big-endian in the file, so 01 02 in the last row must come back as
        // 0x102.
        ExpectSamples(ReadImage(c.Bytes.data(), c.Bytes.size()), c.Expected);
    }
}

// Each malformed file must be refused with a message containing the given text. The match is by
// substring, so wording around it may change, but the offending numbers quoted in the table are
// part of what is checked.
TEST(PnmFile, RefusesMalformedFilesNamingTheFault)
{
    const TestImage grey = MakeTestImage(4, 3, 1, 255);
    std::vector<uint8_t> truncated = PnmBytes(grey, false);
    // The 4 x 3 grey raster needs 12 bytes; dropping the last leaves 11, the smallest possible
    // shortage.
    truncated.pop_back();
    // One pixel of grey 7 and alpha 8. It is used twice: refused by default in the table, and read
    // as the single sample 7 when alpha is dropped.
    const std::string pamAlpha = "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n\x07\x08";
    // Rasters checked by their largest sample: the first sample above maxval is still the one named.
    std::vector<uint8_t> narrowLate = Bytes("P5\n40 1\n100\n");
    // All 40 samples start at exactly maxval 100, which is allowed, so only the two set below are
    // at fault.
    narrowLate.resize(narrowLate.size() + 40, 100);
    // Seven from the end is column 33 of 40. It holds 101, just over the limit, while the last
    // column holds the larger 200. The message must name 101, so a reader that finds the maximum
    // first still has to go back for the first offender.
    narrowLate[narrowLate.size() - 7] = 101;
    narrowLate[narrowLate.size() - 1] = 200;
    std::vector<uint8_t> wideLate = Bytes("P5\n40 1\n1000\n");
    for (int i = 0; i < 40; ++i) {
        // The same positions as in the narrow raster: 1001 at column 33 is the one to be named,
        // not the larger 2000 at column 39.
        const int value = i == 33 ? 1001 : i == 39 ? 2000 : 1000;
        // PNM stores two-byte samples with the high byte first, so 1001 (0x03E9) is written as 03
        // E9.
        wideLate.push_back(static_cast<uint8_t>(value >> 8));
        wideLate.push_back(static_cast<uint8_t>(value));
    }
    // The plain header of 32768 x 32768 asks for 2^30 samples, exactly the default pixel limit, so
    // it is the count of bytes present that must refuse it. Three components make 3221225472
    // samples, more than a signed 32-bit count can hold, so the product has to be computed in a
    // wider type.
    struct Case {
        const char* Name;
        std::vector<uint8_t> Bytes;
        const char* Reason;
    } cases[] = {
        {"empty", {}, "not a PNM, PNG or TIFF image"},
        {"text", Bytes("hello, world\n"), "not a PNM, PNG or TIFF image"},
        {"another type", Bytes("P8\n8 1\n\x55"), "P8 is not supported"},
        {"bitmap short", Bytes("P4\n9 2\n\x55\x01\x01"), "PBM raster is truncated"},
        {"plain bitmap not 0 or 1", Bytes("P1 2 1 0 2"), "not 0 or 1"},
        {"raster one byte short", truncated, "PNM raster is truncated"},
        {"plain raster short", Bytes("P2 2 1 255 7"), "PNM raster is truncated"},
        // Refused from the bytes present, before a gigabyte of samples is allocated.
        {"plain header claiming 32768 x 32768", Bytes("P2\n32768 32768\n255\n1 2\n"),
         "its 4 bytes cannot hold 1073741824 samples"},
        {"plain 16-bit colour header claiming 1 G pixels", Bytes("P3 32768 32768 65535 1 2 3"),
         "cannot hold 3221225472 samples"},
        {"plain sample not a number", Bytes("P2 1 1 255 x"), "not a number"},
        {"no height", Bytes("P5\n4 # width only\n"), "height missing"},
        {"maxval 0", Bytes("P5\n1 1\n0\n\x00"), "maxval 0 outside 1..65535"},
        {"maxval 65536", Bytes("P5\n1 1\n65536\n\x00\x00"), "maxval 65536 outside 1..65535"},
        {"width 0", Bytes("P5\n0 1\n255\n"), "image size 0x1 outside 1..2147483647"},
        {"sample above maxval", Bytes("P5\n2 1\n100\n\x10\x65"), "sample value 101 above maxval 100"},
        {"sample above maxval late in a raster", narrowLate, "sample value 101 above maxval 100"},
        {"wide sample above maxval late in a raster", wideLate, "sample value 1001 above maxval 1000"},
        {"no whitespace after maxval", Bytes("P5 1 1 255"), "no whitespace"},
        {"PAM without ENDHDR", Bytes("P7\nWIDTH 1\n"), "ENDHDR missing"},
        {"PAM of RGB tuples of depth 4", Bytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 1\nTUPLTYPE RGB\nENDHDR\n"),
         "tuple type 'RGB' with depth 4"},
        {"PAM of 256 planes", Bytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 256\nMAXVAL 1\nTUPLTYPE BANDS\nENDHDR\n"),
         "PAM depth 256 outside 1..255"},
        {"PAM with alpha", Bytes(pamAlpha), "PAM with alpha is not supported (use --drop-alpha)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_NE(RefusalOf(c.Bytes).find(c.Reason), std::string::npos) << "got: " << RefusalOf(c.Bytes);
    }
    TReadOptions dropAlpha;
    dropAlpha.DropAlpha = true;
    const std::vector<uint8_t> pam = Bytes(pamAlpha);
    // With DropAlpha the second plane disappears entirely: the result has one component, and the 8
    // is gone rather than blended into the 7.
    ExpectSamples(ReadImage(pam.data(), pam.size(), dropAlpha), {1, 1, 1, 255, {7}});
}

// Covers the path that reads from a named file instead of from memory. Besides the samples, it
// checks that errors carry the file's name, which the memory reader has no way to know.
TEST(PnmFile, ReadsFilesStraightIntoSamplesAndNamesTheFileAtFault)
{
    ScratchDirectory directory;
    const TestImage image = MakeTestImage(300, 200, 3, 4095);
    WriteBytes(directory / "big.ppm", PnmBytes(image, true));
    ExpectSamples(ReadImageFile((directory / "big.ppm").string()), image);
    std::vector<uint8_t> bytes = PnmBytes(image, false);
    // One byte less leaves the last 12-bit sample with only its high byte, so the file ends inside
    // a sample.
    bytes.resize(bytes.size() - 1);
    WriteBytes(directory / "short.ppm", bytes);
    for (const char* name : {"short.ppm", "missing.pgm"}) {
        SCOPED_TRACE(name);
        const std::string path = (directory / name).string();
        try {
            ReadImageFile(path);
            // ADD_FAILURE records the failure without throwing, so the catch below does not
            // mistake it for a refusal. A missing file must raise the same exception type as a
            // truncated one.
            ADD_FAILURE() << "accepted";
        } catch (const EImageFileError& e) {
            // The name is the path exactly as the caller gave it, and what() puts it before the
            // reason as "path: reason". The jls tool's messages have that same shape.
            EXPECT_EQ(e.FileName(), path);
            EXPECT_TRUE(std::string(e.what()).starts_with(path + ": ")) << e.what();
        }
    }
}

// Checks the writers against exact bytes, so any change in header layout, such as an extra space
// or a comment, fails here. It then attaches text to an image and follows it through PAM, PNM and
// PNG.
TEST(PnmFile, WritesAPlainHeaderFromInterleavedOrPlanarSamples)
{
    TRawImage wide{2, 1, 1, 1000, {}};
    const uint16_t values[] = {1000, 1};
    wide.Samples.resize(4);
    // The samples go in as native 16-bit values; the expected file holds 03 E8 00 01 whatever the
    // machine's byte order, so WritePnm must do the conversion. The string below needs its length
    // of 16 because of the zero byte: 12 header bytes and 4 of raster.
    std::memcpy(wide.Samples.data(), values, 4);
    EXPECT_EQ(WritePnm(wide), Bytes(std::string("P5\n2 1\n1000\n\x03\xE8\x00\x01", 16)));
    TRawImage colour{1, 1, 3, 255, {1, 2, 3}};
    EXPECT_EQ(WritePnm(colour), Bytes("P6\n1 1\n255\n\x01\x02\x03"));
    // Two pixels stored plane by plane: 1 2, then 10 20, then 100 200. The writer has to gather
    // one sample from each plane per pixel, giving 1 10 100 2 20 200, or 01 0A 64 02 14 C8.
    const uint8_t planes[] = {1, 2, 10, 20, 100, 200};
    TImageView planar;
    planar.Width = 2;
    planar.Height = 1;
    planar.Components = 3;
    planar.MAXVAL = 255;
    planar.Samples = planes;
    planar.Planar = true;
    EXPECT_EQ(WritePnm(planar), Bytes("P6\n2 1\n255\n\x01\x0A\x64\x02\x14\xC8"));
    // PGM holds one component and PPM three, so four are refused by WritePnm and accepted by
    // WritePam.
    TRawImage four{1, 1, 4, 255, {1, 2, 3, 4}};
    EXPECT_THROW(WritePnm(four), EImageFileError);
    // PAM holds any number of planes; only one and three have a tuple type to name.
    EXPECT_EQ(WritePam(four), Bytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nENDHDR\n\x01\x02\x03\x04"));

    // PAM keeps the same samples under its own header; text goes into comments either way.
    TImageView described(colour);
    // The line break is deliberate. A PNM or PAM comment ends at the end of its line, so the break
    // must be written as a space or "b.ppm" would be read as header.
    described.Metadata.Text = {{"jls-source", "12 1.000000000 - a\nb.ppm"}};
    TMemoryStream pam;
    WritePam(described, pam);
    const std::vector<uint8_t> pamBytes = pam.TakeBytes();
    EXPECT_EQ(pamBytes, Bytes("P7\n# jls-source: 12 1.000000000 - a b.ppm\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\n"
                              "TUPLTYPE RGB\nENDHDR\n\x01\x02\x03"));
    // The comment must not disturb reading: the same bytes give back the three samples.
    ExpectSamples(ReadImage(pamBytes.data(), pamBytes.size()), {1, 1, 3, 255, {1, 2, 3}});
    const std::vector<uint8_t> pnm = WritePnm(described);
    for (const auto* bytes : {&pamBytes, &pnm}) {
        const std::vector<TImageText> text = ReadImageText(bytes->data(), bytes->size());
        ASSERT_EQ(text.size(), 1u);
        EXPECT_EQ(text[0].Keyword, "jls-source");
        EXPECT_EQ(text[0].Text, "12 1.000000000 - a b.ppm");
    }
    const std::vector<uint8_t> png = WritePng(described);
    const std::vector<TImageText> pngText = ReadImageText(png.data(), png.size());
    ASSERT_EQ(pngText.size(), 1u);
    // PNG text can hold a line break, so here it survives unchanged, unlike in the comments above.
    EXPECT_EQ(pngText[0].Text, "12 1.000000000 - a\nb.ppm");
}

// Builds PNG files with PngBytes, independently of the library's own writer, and checks how
// ReadPng maps each colour type and depth to components and MAXVAL. With 5 significant bits in 8,
// the stored 0x08 is 00001 followed by its first three bits, so it reads as 1 of 31.
TEST(PngFile, ReadsGreyColourPaletteInterlacedAndSignificantBits)
{
    // A 9 x 9 ramp in steps of 3 ends at 240, so every pixel has its own byte value and one put in
    // the wrong place by deinterlacing is seen. Nine is one more than the 8 x 8 pattern of PNG
    // interlacing, so the pattern also has to repeat.
    std::vector<uint8_t> interlacedRows;
    for (int i = 0; i < 9 * 9; ++i)
        interlacedRows.push_back(static_cast<uint8_t>(i * 3));
    TestImage interlacedImage{9, 9, 1, 255, {}};
    for (uint8_t value : interlacedRows)
        interlacedImage.samples.push_back(value);
    struct Case {
        const char* Name;
        TPngFixture Fixture;
        TestImage Expected;
    } cases[] = {
        {"grey 8-bit", {3, 2, PNG_COLOR_TYPE_GRAY, 8, {0, 1, 2, 253, 254, 255}, {}, false, 0, false}, {3, 2, 1, 255, {0, 1, 2, 253, 254, 255}}},
        {"grey 16-bit", {2, 1, PNG_COLOR_TYPE_GRAY, 16, {0x12, 0x34, 0xFF, 0x01}, {}, false, 0, false}, {2, 1, 1, 65535, {0x1234, 0xFF01}}},
        {"RGB 8-bit", {2, 1, PNG_COLOR_TYPE_RGB, 8, {10, 20, 30, 40, 50, 60}, {}, false, 0, false}, {2, 1, 3, 255, {10, 20, 30, 40, 50, 60}}},
        // Two bits per index: pixels 2, 0, 1.
        {"palette expands to RGB",
         {3, 1, PNG_COLOR_TYPE_PALETTE, 2, {0b10'00'01'00}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, false, 0, false},
         {3, 1, 3, 255, {7, 8, 9, 1, 2, 3, 4, 5, 6}}},
        {"grey 4-bit keeps its values", {3, 1, PNG_COLOR_TYPE_GRAY, 4, {0xF0, 0x70}, {}, false, 0, false}, {3, 1, 1, 15, {15, 0, 7}}},
        {"interlaced", {9, 9, PNG_COLOR_TYPE_GRAY, 8, interlacedRows, {}, false, 0, true}, interlacedImage},
        {"16-bit, sBIT 12", {2, 1, PNG_COLOR_TYPE_GRAY, 16, {0xFF, 0xFF, 0x12, 0x31}, {}, false, 12, false},
         {2, 1, 1, 4095, {4095, 0x123}}},
        {"16-bit RGB, sBIT 8, narrows", {1, 1, PNG_COLOR_TYPE_RGB, 16, {0xFF, 0xFF, 0x80, 0x80, 0, 0}, {}, false, 8, false},
         {1, 1, 3, 255, {255, 128, 0}}},
        {"8-bit, sBIT 5", {2, 1, PNG_COLOR_TYPE_GRAY, 8, {0xFF, 0x08}, {}, false, 5, false}, {2, 1, 1, 31, {31, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ExpectSamples(ReadPng(PngBytes(c.Fixture)), c.Expected);
    }
}

// sBIT narrows the samples only when every one of them is a value of that many bits stored by
// bit replication or by zeros below it; otherwise nothing is dropped and a warning says so.
TEST(PngFile, SignificantBitsAreUsedOnlyWhenEverySampleAgrees)
{
    // Serialises samples with the high byte first, as PNG stores them, so that the table can show
    // whole 16-bit values such as 0x1231.
    const auto wide = [](std::vector<uint16_t> values) {
        std::vector<uint8_t> rows;
        for (uint16_t value : values)
            rows.insert(rows.end(), {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
        return rows;
    };
    // 1000 of 4095 scaled by multiplication to 16 bits: 16004, neither 16003 nor 16000.
    const uint16_t multiplied = static_cast<uint16_t>((1000 * 65535 + 2047) / 4095);
    // Replication of the 12-bit value 0x123 gives 0x1231 and zero extension gives 0x1230. Each
    // form alone is narrowed to 0x123, but a file with both fits neither rule as a whole and keeps
    // its 16 bits. In the RGB row, 0x81 is neither 0xFF nor 0x80, so one channel holds back all
    // three.
    struct Case {
        const char* Name;
        TPngFixture Fixture;
        TestImage Expected;
        // The depth the samples had in the file when they were narrowed, or 0 when they were left
        // as stored. The loop below takes 0 as the sign that a warning is due.
        int StoredBits;
        bool ZeroExtended;
    } cases[] = {
        {"replicated", {2, 1, PNG_COLOR_TYPE_GRAY, 16, wide({0xFFFF, 0x1231}), {}, false, 12, false},
         {2, 1, 1, 4095, {4095, 0x123}}, 16, false},
        {"zero-extended", {2, 1, PNG_COLOR_TYPE_GRAY, 16, wide({0xFFF0, 0x1230}), {}, false, 12, false},
         {2, 1, 1, 4095, {4095, 0x123}}, 16, true},
        {"both ways at once", {2, 1, PNG_COLOR_TYPE_GRAY, 16, wide({0x1231, 0x1230}), {}, false, 12, false},
         {2, 1, 1, 65535, {0x1231, 0x1230}}, 0, false},
        {"true 16-bit tagged 12", {2, 1, PNG_COLOR_TYPE_GRAY, 16, wide({0x1235, 0x0001}), {}, false, 12, false},
         {2, 1, 1, 65535, {0x1235, 1}}, 0, false},
        {"8-bit photo tagged 4", {3, 1, PNG_COLOR_TYPE_GRAY, 8, {0x37, 0x12, 0xFF}, {}, false, 4, false},
         {3, 1, 1, 255, {0x37, 0x12, 0xFF}}, 0, false},
        {"12-bit scaled by multiplication", {1, 1, PNG_COLOR_TYPE_GRAY, 16, wide({multiplied}), {}, false, 12, false},
         {1, 1, 1, 65535, {multiplied}}, 0, false},
        {"RGB, one channel disagrees", {1, 1, PNG_COLOR_TYPE_RGB, 8, {0xFF, 0x80, 0x81}, {}, false, 1, false},
         {1, 1, 3, 255, {0xFF, 0x80, 0x81}}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<uint8_t> png = PngBytes(c.Fixture);
        const TRawImage image = ReadPng(png);
        ExpectSamples(image, c.Expected);
        EXPECT_EQ(image.StoredBits, c.StoredBits);
        EXPECT_EQ(image.ZeroExtended, c.ZeroExtended);
        // A warning and a narrowing exclude each other: exactly one warning when sBIT is set
        // aside, none when it is used.
        EXPECT_EQ(image.Warnings.size(), c.StoredBits == 0 ? 1u : 0u);
        if (c.StoredBits == 0) {
            EXPECT_NE(image.Warnings[0].find("sBIT"), std::string::npos) << image.Warnings[0];
        }
        TReadOptions fullDepth;
        fullDepth.FullDepth = true;
        // FullDepth ignores sBIT even where the samples agree with it, so MAXVAL follows from the
        // stored depth alone: 65535 for 16 bits, including the rows that otherwise narrow to 4095.
        EXPECT_EQ(ReadPng(png, fullDepth).MAXVAL, (1 << c.Fixture.BitDepth) - 1);
    }
}

// Alpha is refused whether it comes as a channel or as transparency of palette entries. The
// damaged files all start from one good 8 x 8 image, changed by a byte or cut in half.
TEST(PngFile, RefusesAlphaAndBrokenFilesNamingTheFault)
{
    TPngFixture rgba{1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {1, 2, 3, 4}, {}, false, 0, false};
    TPngFixture greyAlpha{1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {1, 2}, {}, false, 0, false};
    TPngFixture transparentPalette{1, 1, PNG_COLOR_TYPE_PALETTE, 8, {0}, {1, 2, 3}, true, 0, false};
    const std::vector<uint8_t> good = PngBytes(TestImage{8, 8, 1, 255, std::vector<uint16_t>(64, 9)});
    std::vector<uint8_t> truncated = good;
    truncated.resize(truncated.size() / 2);
    std::vector<uint8_t> badCrc = good;
    // Eight bytes of signature, eight of chunk length and type, and 13 of IHDR data put the CRC at
    // offset 29.
    badCrc[8 + 8 + 13] ^= 1;  // the IHDR chunk's CRC
    std::vector<uint8_t> zeroWidth = good;
    // The width is a big-endian 32-bit number at offset 16, so its low byte is at 19. The chunk's
    // CRC no longer matches after this either, so the table asks only for a PNG error and not for
    // a particular one.
    zeroWidth[16 + 3] = 0;  // IHDR width 8 -> 0
    struct Case {
        const char* Name;
        std::vector<uint8_t> Bytes;
        const char* Reason;
    } cases[] = {
        {"RGBA", PngBytes(rgba), "PNG with alpha or transparency is not supported (use --drop-alpha)"},
        {"grey and alpha", PngBytes(greyAlpha), "alpha"},
        {"palette with transparency", PngBytes(transparentPalette), "transparency"},
        {"truncated", truncated, "PNG: "},
        {"bad CRC", badCrc, "CRC"},
        {"zero width", zeroWidth, "PNG: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_NE(RefusalOf(c.Bytes).find(c.Reason), std::string::npos) << "got: " << RefusalOf(c.Bytes);
    }
    TReadOptions dropAlpha;
    dropAlpha.DropAlpha = true;
    ExpectSamples(ReadPng(PngBytes(rgba), dropAlpha), {1, 1, 3, 255, {1, 2, 3}});
}

// A header can claim any size, so two separate checks are tested: the pixel limit, and whether the
// data present could fill the claimed image. The second must work even when the caller has lifted
// the first.
TEST(PngFile, RefusesAClaimedSizeBeforeAllocatingIt)
{
    const std::vector<uint8_t> bomb = PngSizeBomb();
    TReadOptions unlimited;
    // 65535 x 65535 is over the default limit of 2^30 pixels, so the limit has to be out of the
    // way for the truncation check to be reached.
    unlimited.MaxPixels = UINT64_MAX;
    EXPECT_NE(RefusalOf(bomb, unlimited).find("PNG of 65535 x 65535 pixels is truncated"), std::string::npos)
        << RefusalOf(bomb, unlimited);
    EXPECT_NE(RefusalOf(bomb).find("65535 x 65535 pixels exceeds the limit of 1073741824 pixels"), std::string::npos)
        << RefusalOf(bomb);
    TReadOptions small;
    // One less than the 64 pixels of the 8 x 8 image, which is otherwise valid. This shows that
    // the limit applies to PNM too and has an error kind of its own, which callers can test
    // without parsing the text.
    small.MaxPixels = 63;
    const std::vector<uint8_t> pnm = PnmBytes(MakeTestImage(8, 8, 1, 255), false);
    try {
        ReadImage(pnm.data(), pnm.size(), small);
        ADD_FAILURE() << "accepted";
    } catch (const EImageFileError& e) {
        EXPECT_EQ(e.Kind(), EImageFileError::TKind::OverPixelLimit);
    }
}

// Writes images of various depths, looks at the stored rows through PngLayoutOf, then reads them
// back. Depths of 8 and 16 fill their samples and need no sBIT; the others are widened to the next
// of the two and depend on sBIT to be narrowed again.
TEST(PngFile, SignificantBitsRoundTripExactlyWithReplicatedSamples)
{
    struct Case {
        int Bits;
        int Components;
        int Depth;            // as stored
        int SignificantBits;  // 0: no sBIT
    } cases[] = {
        {1, 1, 8, 1}, {2, 1, 8, 2}, {4, 1, 8, 4}, {5, 1, 8, 5},   {12, 1, 16, 12},
        {1, 3, 8, 1}, {2, 3, 8, 2}, {4, 3, 8, 4}, {5, 3, 8, 5},   {12, 3, 16, 12},
        {8, 3, 8, 0}, {16, 1, 16, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Bits) + " bits, " + std::to_string(c.Components) + " components");
        const int maxval = (1 << c.Bits) - 1;
        TestImage image = MakeTestImage(13, 7, c.Components, maxval);
        // The first two samples are pinned to the extremes, so the stored bytes checked below are
        // known whatever the generated image holds.
        image.samples[0] = static_cast<uint16_t>(maxval);
        image.samples[1] = 0;
        const std::vector<uint8_t> png = WritePng(ToRaw(image));
        const TPngLayout layout = PngLayoutOf(png);
        EXPECT_EQ(layout.BitDepth, c.Depth);
        EXPECT_EQ(layout.SignificantBits, c.SignificantBits);
        // Bit replication: the largest value fills every stored bit.
        EXPECT_EQ(layout.Rows[0], 0xFF);
        // The second sample starts at byte 1 for 8-bit storage and at byte 2 for 16-bit. In a
        // colour image that is the second component of the first pixel.
        EXPECT_EQ(layout.Rows[static_cast<size_t>(c.Depth / 8)], 0);
        ExpectSamples(ReadPng(png), image);
    }
}

// PNG cannot keep a MAXVAL that is not 2^b - 1: such an image is refused, or scaled to the full
// range of 8 or 16 bits when asked, so that its tones stay where they were.
TEST(PngFile, AMaxvalThatIsNotAPowerOfTwoLessOneIsRefusedOrScaled)
{
    // Scaling rounds to nearest with halves upwards: 50 of 100 is 127.5 of 255 and becomes 128,
    // and 500 of 1000 is 32767.5 of 65535 and becomes 32768. The end points 0 and MAXVAL map
    // exactly to the ends of the new range.
    struct Case {
        int MAXVAL;
        std::vector<uint16_t> Samples;
        int Depth;
        std::vector<uint16_t> Scaled;
    } cases[] = {
        {100, {0, 50, 98, 100}, 8, {0, 128, 250, 255}},
        {1000, {0, 1, 500, 1000}, 16, {0, 66, 32768, 65535}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.MAXVAL);
        const TestImage image{static_cast<int>(c.Samples.size()), 1, 1, c.MAXVAL, c.Samples};
        try {
            WritePng(ToRaw(image));
            ADD_FAILURE() << "MAXVAL " << c.MAXVAL << " was written to PNG";
        } catch (const EImageFileError& e) {
            // Refusal is the default, so tones are not changed unasked; the message must point to
            // the formats that can keep this MAXVAL.
            EXPECT_EQ(e.Kind(), EImageFileError::TKind::Unsupported);
            EXPECT_NE(e.Reason().find("PGM, PPM or PAM"), std::string::npos) << e.Reason();
        }
        const TRawImage raw = ToRaw(image);
        TImageView scaled(raw);
        // The same samples that were just refused are now accepted, so this flag alone makes the
        // difference.
        scaled.ScaleToFullRange = true;
        const std::vector<uint8_t> png = WritePng(scaled);
        // Scaled samples use the full stored range, so an sBIT chunk would make a reader try to
        // narrow them.
        EXPECT_EQ(PngLayoutOf(png).SignificantBits, 0);
        const TestImage read = ToTestImage(ReadPng(png));
        EXPECT_EQ(read.maxval, (1 << c.Depth) - 1);
        EXPECT_EQ(read.samples, c.Scaled);
    }
}

#if defined(JLS_HAVE_TIFF)
// TIFF as scanners write it: strips or tiles, pixels together or in planes, 8 or 16 bits,
// black as 0 or as the largest value.
TEST(TiffFile, ReadsGreyAndColourInStripsAndTilesAndRefusesWhatItCannotKeep)
{
    // Neither 37 nor 21 is a multiple of the tile size 16, so three tiles across and two down are
    // needed, and those at the right and bottom edges are only partly image. Copying whole tiles
    // would overrun the rows.
    const TestImage grey = MakeTestImage(37, 21, 1, 255);
    const TestImage colour = MakeTestImage(37, 21, 3, 65535);
    struct Case {
        const char* Name;
        TTiffFixture Fixture;
        TestImage Expected;
        const char* Refusal;
    } cases[] = {
        {"grey 8-bit strips", {grey, 0, false, false, 1, 0, false}, grey, nullptr},
        {"RGB 16-bit tiles, deflated", {colour, 16, false, false, 1, 8, false}, colour, nullptr},
        {"RGB 16-bit planes in strips", {colour, 0, true, false, 1, 5, false}, colour, nullptr},
        {"RGB 16-bit planes in tiles", {colour, 16, true, false, 1, 0, false}, colour, nullptr},
        {"white stored as 0", {grey, 0, false, true, 1, 0, false}, grey, nullptr},
        {"two pages", {grey, 0, false, false, 2, 0, false}, grey, "TIFF of 2 pages is not supported"},
        {"alpha", {grey, 0, false, false, 1, 0, true}, grey, "use --drop-alpha"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<uint8_t> bytes = TiffBytes(c.Fixture);
        // A row with a refusal is finished here; its Expected image is only a placeholder for the
        // table. The white-as-0 row has no refusal and expects the ordinary grey image, so the
        // reader must invert the samples.
        if (c.Refusal) {
            EXPECT_NE(RefusalOf(bytes).find(c.Refusal), std::string::npos) << RefusalOf(bytes);
            continue;
        }
        ExpectSamples(ReadImage(bytes.data(), bytes.size()), c.Expected);
    }
    TReadOptions dropAlpha;
    dropAlpha.DropAlpha = true;
    const std::vector<uint8_t> alpha = TiffBytes({grey, 0, false, false, 1, 0, true});
    // Once alpha is dropped, the samples must equal those of the plain grey image, with nothing
    // multiplied in.
    ExpectSamples(ReadImage(alpha.data(), alpha.size(), dropAlpha), grey);
    std::vector<uint8_t> truncated = TiffBytes({grey, 0, false, false, 1, 0, false});
    truncated.resize(truncated.size() / 2);
    EXPECT_NE(RefusalOf(truncated).find("TIFF: "), std::string::npos) << RefusalOf(truncated);
}
#endif

// An error raised by the output stream must reach the caller with its own type. If WritePng turned
// it into an EImageFileError, a full disk would look like a fault of the image.
TEST(PngFile, WriteErrorsOfTheStreamPassThrough)
{
    class TFullStream : public TMemoryStream {
    public:
        // Throws at the first write, so the error arises while the PNG is still being produced.
        void Write(const void*, int64_t) override { throw EStreamError("disk full", 28); }
    } full;
    EXPECT_THROW(WritePng(ToRaw(MakeTestImage(4, 4, 1, 255)), full), EStreamError);
}

// Changing MAXVAL relabels the samples without scaling them: 100 of 255 stays 100 of 4095. Only
// the storage changes, from three bytes to six, and going back must give the original bytes.
TEST(SampleLayout, ChangingMAXVALMovesSamplesToTheirNewWidth)
{
    const TRawImage narrow{3, 1, 1, 255, {0, 100, 255}};
    const TRawImage wide = WithMAXVAL(narrow, 4095);
    EXPECT_EQ(ToTestImage(wide).samples, (std::vector<uint16_t>{0, 100, 255}));
    EXPECT_EQ(WithMAXVAL(wide, 255).Samples, narrow.Samples);
    // The samples 100 and 255 do not fit under 99, so the change is refused instead of clipping
    // them.
    EXPECT_THROW(WithMAXVAL(narrow, 99), EDataError);
}

}  // namespace
