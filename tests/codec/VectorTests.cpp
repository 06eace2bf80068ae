// The reference vectors: streams from an independent encoder, with that encoder's decoding.
#include <gtest/gtest.h>

#include <sstream>

#include "TestImages.h"

namespace {

// One manifest row: the file names and the coding parameters to encode the source with. The bytes
// are compared just where sameBytes is set.
struct VectorCase {
    std::string name, source;
    int near = 0, ilv = 0, t1 = 0, t2 = 0, t3 = 0, reset = 0;
    bool sameBytes = false;
};

// The rows of a folder's MANIFEST.tsv.
std::vector<std::vector<std::string>> FolderRows(const std::string& folder)
{
    // The folder is joined directly to the file name, so it must be empty or end in a slash:
    // "foreign/" gives foreign/MANIFEST.tsv under VECTORS_DIR.
    return ManifestRows(std::string(VECTORS_DIR) + "/" + folder + "MANIFEST.tsv");
}

// Runs while GoogleTest registers the suite, before any test body. A row with too few columns
// makes at() throw, and a column that is not a number makes stoi throw, so a damaged manifest
// stops the run early instead of dropping cases.
std::vector<VectorCase> LoadManifest()
{
    std::vector<VectorCase> cases;
    for (const auto& f : FolderRows("")) {
        VectorCase& c = cases.emplace_back();
        c.name = f.at(0);
        c.source = f.at(1);
        c.near = std::stoi(f.at(2));
        // A dash in the mode column counts as mode 0.
        c.ilv = f.at(3) == "-" ? 0 : std::stoi(f.at(3));
        c.t1 = std::stoi(f.at(4));
        c.t2 = std::stoi(f.at(5));
        c.t3 = std::stoi(f.at(6));
        c.reset = std::stoi(f.at(7));
        c.sameBytes = f.at(8) == "1";
    }
    return cases;
}

// Unlike FolderRows, this puts in the slashes itself, so the folder is given without one at its
// end.
std::string PathOf(const std::string& folder, const std::string& file)
{
    return std::string(VECTORS_DIR) + "/" + folder + "/" + file;
}

// GoogleTest finds this overload by the argument's type and prints the case name in messages;
// otherwise it would print the struct's bytes.
void PrintTo(const VectorCase& c, std::ostream* os) { *os << c.name; }

class ReferenceVector : public testing::TestWithParam<VectorCase> {};

// The index of the first sample that differs, or the size when none does.
size_t FirstDifference(const std::vector<uint16_t>& got, const std::vector<uint16_t>& expected)
{
    // Stops at the end of the shorter vector, so a cut result counts as different at its own size,
    // while extra samples in `got` go unnoticed. The callers therefore compare the sizes, or cut
    // out an equal length, before they trust the index.
    size_t i = 0;
    while (i < expected.size() && i < got.size() && got[i] == expected[i])
        ++i;
    return i;
}

// The comparison is exact even for near-lossless streams, because the expected image is a decoding
// and not the source: two decoders must rebuild the same values from the same stream.
TEST_P(ReferenceVector, DecodesToExpectedImage)
{
    const VectorCase& c = GetParam();
    const Decoded decoded = Decode(ReadBytes(PathOf("jls", c.name + ".jls")));
    ASSERT_TRUE(decoded.ok) << decoded.reason;
    // The expected file is of the same kind as the source, colour or grey, so its extension
    // follows from the source's name.
    const TestImage expected = ReadPnm(PathOf("expected", c.name + (c.source.ends_with(".ppm") ? ".ppm" : ".pgm")));
    EXPECT_EQ(decoded.image.width, expected.width);
    EXPECT_EQ(decoded.image.height, expected.height);
    EXPECT_EQ(decoded.image.components, expected.components);
    EXPECT_EQ(decoded.image.maxval, expected.maxval);
    ASSERT_EQ(decoded.image.samples.size(), expected.samples.size());
    EXPECT_EQ(FirstDifference(decoded.image.samples, expected.samples), expected.samples.size())
        << "first different sample";
}

TEST_P(ReferenceVector, EncoderReproducesBytes)
{
    const VectorCase& c = GetParam();
    // Different encoders may write valid streams that differ in bytes, so rows not marked for it
    // are reported as skipped.
    if (!c.sameBytes)
        GTEST_SKIP() << "bytes not binding";
    const TestImage source = ReadPnm(PathOf("src", c.source));
    const std::vector<uint8_t> expected = ReadBytes(PathOf("jls", c.name + ".jls"));
    const std::vector<uint8_t> written =
        Encode(source, {.near = c.near, .ilv = c.ilv, .t1 = c.t1, .t2 = c.t2, .t3 = c.t3, .reset = c.reset});
    ASSERT_EQ(written.size(), expected.size());
    // The sizes are equal by now, so one bound covers both vectors. The loop yields the offset of
    // the first difference instead of a dump of both streams.
    size_t firstDifference = 0;
    while (firstDifference < expected.size() && written[firstDifference] == expected[firstDifference])
        ++firstDifference;
    EXPECT_EQ(firstDifference, expected.size()) << "first different byte at " << firstDifference;
}

// Runs for every row, including those whose bytes are not compared: whatever the encoder writes,
// its own decoder must bring each sample back within NEAR.
TEST_P(ReferenceVector, OwnStreamDecodesToSourceWithinNear)
{
    const VectorCase& c = GetParam();
    const TestImage source = ReadPnm(PathOf("src", c.source));
    const Decoded decoded = Decode(
        Encode(source, {.near = c.near, .ilv = c.ilv, .t1 = c.t1, .t2 = c.t2, .t3 = c.t3, .reset = c.reset}));
    ASSERT_TRUE(decoded.ok) << decoded.reason;
    ASSERT_EQ(decoded.image.samples.size(), source.samples.size());
    // The 16-bit samples are promoted to int before the subtraction, so the difference keeps its
    // sign. With NEAR 2 a source value of 100 may come back as 98 to 102; with NEAR 0 it has to be
    // equal.
    for (size_t i = 0; i < source.samples.size(); ++i)
        ASSERT_LE(std::abs(decoded.image.samples[i] - source.samples[i]), c.near) << "sample " << i;
}

// The names become part of the test names, so they must be unique and made of letters, digits and
// underscores, or GoogleTest refuses the suite.
INSTANTIATE_TEST_SUITE_P(Manifest, ReferenceVector, testing::ValuesIn(LoadManifest()),
                         [](const testing::TestParamInfo<VectorCase>& test) { return test.param.name; });

// Streams of a second encoder (foreign/): components numbered from 0, segments before the
// frame header, subsampled components. A subsampled case lists one PGM per component.
struct ForeignCase {
    std::string name, source;
    int near = 0;
    std::vector<std::string> expected;
};

void PrintTo(const ForeignCase& c, std::ostream* os) { *os << c.name; }

std::vector<ForeignCase> LoadForeignManifest()
{
    std::vector<ForeignCase> cases;
    for (const auto& f : FolderRows("foreign/")) {
        ForeignCase& c = cases.emplace_back();
        c.name = f.at(0);
        c.source = f.at(1);
        c.near = std::stoi(f.at(2));
        // Column 3 is not read here. "a.pgm,b.pgm" in column 4 gives two entries, and their number
        // decides which half of the test runs.
        std::istringstream files(f.at(4));
        for (std::string file; std::getline(files, file, ',');)
            c.expected.push_back(file);
    }
    return cases;
}

class ForeignVector : public testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignVector, DecodesToExpectedSamples)
{
    const ForeignCase& c = GetParam();
    const std::vector<uint8_t> stream = ReadBytes(PathOf("foreign/jls", c.name + ".jls"));
    // One expected file means one image whose components share a size, which Decode can rebuild.
    if (c.expected.size() == 1) {
        const Decoded decoded = Decode(stream);
        ASSERT_TRUE(decoded.ok) << decoded.reason;
        const TestImage expected = ReadPnm(PathOf("foreign/expected", c.expected[0]));
        EXPECT_EQ(decoded.image.width, expected.width);
        EXPECT_EQ(decoded.image.height, expected.height);
        EXPECT_EQ(decoded.image.components, expected.components);
        EXPECT_EQ(decoded.near, c.near);
        ASSERT_EQ(decoded.image.samples.size(), expected.samples.size());
        EXPECT_EQ(FirstDifference(decoded.image.samples, expected.samples), expected.samples.size())
            << "first different sample";
        return;
    }
    // Subsampled: the output holds each component's plane at its own size, in frame order.
    TMemoryStream in(stream), out;
    // Decode rebuilds samples from a single width and height, which does not suit planes of
    // different sizes, so the decoder is driven directly here.
    TklJLSDecoder decoder;
    decoder.SetInputStream(&in);
    decoder.SetOutputStream(&out);
    ASSERT_TRUE(decoder.Execute()) << decoder.Log().Last();
    ASSERT_TRUE(decoder.Subsampled());
    ASSERT_EQ(decoder.Components(), static_cast<int32_t>(c.expected.size()));
    EXPECT_EQ(decoder.NEAR(), c.near);
    size_t offset = 0;
    for (int32_t i = 0; i < decoder.Components(); ++i) {
        SCOPED_TRACE("component " + std::to_string(i));
        const TestImage plane = ReadPnm(PathOf("foreign/expected", c.expected[static_cast<size_t>(i)]));
        // The offsets below count one byte per sample, which holds for 8-bit planes.
        ASSERT_EQ(plane.maxval, 255);
        EXPECT_EQ(decoder.ComponentWidth(i), plane.width);
        EXPECT_EQ(decoder.ComponentHeight(i), plane.height);
        // Checked before the iterators are formed, so that a short output fails the test instead
        // of being read past its end.
        ASSERT_LE(offset + plane.samples.size(), out.Bytes().size());
        const auto start = out.Bytes().begin() + static_cast<std::ptrdiff_t>(offset);
        // Widens each byte to 16 bits, the type FirstDifference compares.
        const std::vector<uint16_t> got(start, start + static_cast<std::ptrdiff_t>(plane.samples.size()));
        EXPECT_EQ(FirstDifference(got, plane.samples), plane.samples.size()) << "first different sample";
        offset += plane.samples.size();
    }
    // The planes must fill the output exactly. Planes of 9 x 7, 5 x 4 and 5 x 4 would end at 63 +
    // 20 + 20 = 103.
    EXPECT_EQ(offset, out.Bytes().size());
}

INSTANTIATE_TEST_SUITE_P(Foreign, ForeignVector, testing::ValuesIn(LoadForeignManifest()),
                         [](const testing::TestParamInfo<ForeignCase>& test) { return test.param.name; });

// Streams as other software writes them (field/): fill bytes, DNL, oversize dimensions,
// colour transforms.
struct FieldCase {
    std::string name, expected;
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

std::vector<FieldCase> LoadFieldManifest()
{
    std::vector<FieldCase> cases;
    for (const auto& f : FolderRows("field/"))
        cases.push_back({f.at(0), f.at(1)});
    return cases;
}

class FieldVector : public testing::TestWithParam<FieldCase> {};

TEST_P(FieldVector, DecodesToExpectedImage)
{
    const FieldCase& c = GetParam();
    const Decoded decoded = Decode(ReadBytes(PathOf("field/jls", c.name + ".jls")));
    ASSERT_TRUE(decoded.ok) << decoded.reason;
    const TestImage expected = ReadPnm(PathOf("field/expected", c.expected));
    EXPECT_EQ(decoded.image.width, expected.width);
    EXPECT_EQ(decoded.image.height, expected.height);
    EXPECT_EQ(decoded.image.components, expected.components);
    ASSERT_EQ(decoded.image.samples.size(), expected.samples.size());
    EXPECT_EQ(FirstDifference(decoded.image.samples, expected.samples), expected.samples.size())
        << "first different sample";
}

INSTANTIATE_TEST_SUITE_P(Field, FieldVector, testing::ValuesIn(LoadFieldManifest()),
                         [](const testing::TestParamInfo<FieldCase>& test) { return test.param.name; });

// The encoder writes the colour transforms and oversize dimensions as the other software
// does: the same bytes for the same image and parameters.
TEST(FieldVectorEncoding, ReproducesTransformedAndOversizeStreams)
{
    struct Case {
        const char* name;
        const char* expected;
        EncodeSettings settings;
    };
    // The encoder's input is the expected decoding. That works because NEAR stays 0 in these
    // settings: a lossless decoding is the original image. The last case is wider than 65535, the
    // most a 16-bit frame header field can hold.
    const Case cases[] = {
        {"ct1_ilv1", "astronaut128x96.ppm", {.ilv = 1, .colorTransform = 1}},
        {"ct2_ilv2", "astronaut128x96.ppm", {.ilv = 2, .colorTransform = 2}},
        {"ct3_ilv2", "astronaut128x96.ppm", {.ilv = 2, .colorTransform = 3}},
        {"ct3_16bit_ilv1", "astronaut128x96_16bit.ppm", {.ilv = 1, .colorTransform = 3}},
        {"wide_70000x3", "wide_70000x3.pgm", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> written = Encode(ReadPnm(PathOf("field/expected", c.expected)), c.settings);
        const std::vector<uint8_t> expected = ReadBytes(PathOf("field/jls", std::string(c.name) + ".jls"));
        EXPECT_EQ(written, expected);
    }
}

}  // namespace
