// The reference vectors: streams from an independent encoder, with that encoder's decoding.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "TestImages.h"

namespace {

struct VectorCase {
    std::string name, source;
    int near = 0, ilv = 0, t1 = 0, t2 = 0, t3 = 0, reset = 0;
    bool sameBytes = false;
};

std::vector<VectorCase> LoadManifest()
{
    std::ifstream in(std::string(VECTORS_DIR) + "/MANIFEST.tsv");
    std::vector<VectorCase> cases;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        VectorCase c;
        std::string ilv;
        int same = 0;
        fields >> c.name >> c.source >> c.near >> ilv >> c.t1 >> c.t2 >> c.t3 >> c.reset >> same;
        c.ilv = ilv == "-" ? 0 : std::stoi(ilv);
        c.sameBytes = same == 1;
        cases.push_back(c);
    }
    return cases;
}

std::string PathOf(const std::string& folder, const std::string& file)
{
    return std::string(VECTORS_DIR) + "/" + folder + "/" + file;
}

void PrintTo(const VectorCase& c, std::ostream* os) { *os << c.name; }

class ReferenceVector : public testing::TestWithParam<VectorCase> {};

const char* const kPowerOfTwoRefusal = "Sorry, this version has been optimized for alphabet size = power of 2, got 1001";

TEST_P(ReferenceVector, DecodesToExpectedImage)
{
    const VectorCase& c = GetParam();
    const Decoded decoded = Decode(ReadFileBytes(PathOf("jls", c.name + ".jls")));
    if (c.name == "maxval1000_e0") {
        EXPECT_FALSE(decoded.ok);
        EXPECT_EQ(decoded.lastLog, kPowerOfTwoRefusal);
        return;
    }
    ASSERT_TRUE(decoded.ok) << decoded.lastLog;
    const TestImage expected = ReadPnm(PathOf("expected", c.name + (c.source.ends_with(".ppm") ? ".ppm" : ".pgm")));
    EXPECT_EQ(decoded.image.width, expected.width);
    EXPECT_EQ(decoded.image.height, expected.height);
    EXPECT_EQ(decoded.image.components, expected.components);
    EXPECT_EQ(decoded.image.maxval, expected.maxval);
    ASSERT_EQ(decoded.image.samples.size(), expected.samples.size());
    size_t firstDifference = 0;
    while (firstDifference < expected.samples.size() &&
           decoded.image.samples[firstDifference] == expected.samples[firstDifference])
        ++firstDifference;
    EXPECT_EQ(firstDifference, expected.samples.size()) << "first different sample at " << firstDifference;
}

TEST_P(ReferenceVector, EncoderReproducesBytes)
{
    const VectorCase& c = GetParam();
    if (!c.sameBytes)
        GTEST_SKIP() << "bytes not binding";
    const TestImage source = ReadPnm(PathOf("src", c.source));
    const std::vector<uint8_t> expected = ReadFileBytes(PathOf("jls", c.name + ".jls"));
    const std::vector<uint8_t> written =
        Encode(source, {.near = c.near, .ilv = c.ilv, .t1 = c.t1, .t2 = c.t2, .t3 = c.t3, .reset = c.reset});
    ASSERT_EQ(written.size(), expected.size());
    size_t firstDifference = 0;
    while (firstDifference < expected.size() && written[firstDifference] == expected[firstDifference])
        ++firstDifference;
    EXPECT_EQ(firstDifference, expected.size()) << "first different byte at " << firstDifference;
}

TEST_P(ReferenceVector, OwnStreamDecodesToSourceWithinNear)
{
    const VectorCase& c = GetParam();
    const TestImage source = ReadPnm(PathOf("src", c.source));
    if (c.name == "maxval1000_e0")
        GTEST_SKIP() << "the decoder refuses this alphabet";
    const Decoded decoded = Decode(Encode(source, {.near = c.near, .ilv = c.ilv, .t1 = c.t1, .t2 = c.t2, .t3 = c.t3}));
    ASSERT_TRUE(decoded.ok) << decoded.lastLog;
    ASSERT_EQ(decoded.image.samples.size(), source.samples.size());
    for (size_t i = 0; i < source.samples.size(); ++i)
        ASSERT_LE(std::abs(decoded.image.samples[i] - source.samples[i]), c.near) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(Manifest, ReferenceVector, testing::ValuesIn(LoadManifest()),
                         [](const testing::TestParamInfo<VectorCase>& info) { return info.param.name; });

}  // namespace
