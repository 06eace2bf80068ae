// Damaged streams must end cleanly: with a decoded image, a refusal or a codec error, never a
// crash, an assertion or a broken promise. Every input the fuzzers ever broke the codec with is
// replayed (tests/data/fuzz-regressions/<target>/, added by scripts/fuzz.sh), and the reference
// streams are cut short and corrupted in the places where headers and coded data meet.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "ApiHarness.h"
#include "TestSupport.h"
#include "FuzzHarness.h"

namespace {

namespace fs = std::filesystem;

struct RegressionInput {
    std::string target;  // the fuzz target that found it
    fs::path path;
};

void PrintTo(const RegressionInput& input, std::ostream* os) { *os << input.target << "/" << input.path.filename().string(); }

std::vector<RegressionInput> CollectInputs()
{
    // Paths below REGRESSIONS_DIR, <target>/<name>, listed by the build.
    const std::vector<std::string> listed = {
#include "RegressionInputs.inc"
    };
    std::vector<RegressionInput> inputs;
    for (const std::string& relative : listed) {
        const fs::path path = fs::path(REGRESSIONS_DIR) / relative;
        inputs.push_back({path.parent_path().filename().string(), path});
    }
    return inputs;
}

class RegressionInputs : public testing::TestWithParam<RegressionInput> {};

TEST_P(RegressionInputs, EndCleanly)
{
    ASSERT_TRUE(fs::is_regular_file(GetParam().path)) << GetParam().path;
    const std::vector<uint8_t> bytes = ReadBytes(GetParam().path);
    // The decoder and the segment readers take every input, whichever target found it.
    EXPECT_NO_THROW(fuzzing::DecodeBytes(bytes.data(), bytes.size()));
    EXPECT_NO_THROW({
        try {
            fuzzing::WalkSegments(bytes.data(), bytes.size());
        } catch (const ECodecError&) {
        }
    });
    if (GetParam().target == "fuzz_roundtrip") {
        EXPECT_NO_THROW(fuzzing::RoundTrip(bytes.data(), bytes.size()));
    }
    if (GetParam().target == "fuzz_api") {
        EXPECT_NO_THROW(fuzzing::DriveApi(bytes.data(), bytes.size()));
    }
}

std::string InputName(const testing::TestParamInfo<RegressionInput>& info)
{
    std::string name = info.param.target + "_" + info.param.path.filename().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

// Each reference stream (the second encoder's too, with their restart intervals) cut after a
// few header bytes, inside its headers and all through its coded data, and with header bytes
// and coded bytes overwritten by 0x00 and 0xFF; decoded on one thread and on three, alike.
TEST(DamagedReferenceStreams, EndCleanly)
{
    std::vector<fs::path> streams;
    for (const char* folder : {VECTORS_DIR "/jls", VECTORS_DIR "/foreign/jls"})
        for (const auto& entry : fs::directory_iterator(folder))
            streams.push_back(entry.path());
    std::sort(streams.begin(), streams.end());
    ASSERT_FALSE(streams.empty());
    for (const fs::path& path : streams) {
        const std::vector<uint8_t> stream = ReadBytes(path);
        const size_t size = stream.size();
        std::vector<std::pair<std::string, std::vector<uint8_t>>> damaged;
        std::vector<size_t> cuts = {1, 2, 3, 5, 8, 12, 16, 20, 24, 28, 32};
        for (size_t i = 1; i < 8; ++i)
            cuts.push_back(size * i / 8);
        cuts.push_back(size - 2);
        cuts.push_back(size - 1);
        for (size_t cut : cuts)
            if (cut < size)
                damaged.emplace_back("cut at " + std::to_string(cut),
                                     std::vector<uint8_t>(stream.data(), stream.data() + cut));
        std::vector<size_t> positions;
        for (size_t at = 2; at < 40 && at < size; ++at)
            positions.push_back(at);
        for (size_t i = 1; i < 8; ++i)
            positions.push_back(size * i / 8);
        for (size_t at : positions)
            for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}}) {
                std::vector<uint8_t> bytes = stream;
                bytes[at] = value;
                damaged.emplace_back("byte " + std::to_string(at) + " set to " + std::to_string(value), bytes);
            }
        for (const auto& [how, bytes] : damaged) {
            fuzzing::DecodeResult one, three;
            EXPECT_NO_THROW(one = fuzzing::DecodeBytes(bytes.data(), bytes.size()))
                << path.filename().string() << ", " << how;
            EXPECT_NO_THROW(three = fuzzing::DecodeBytes(bytes.data(), bytes.size(), fuzzing::kDecodeOutputLimit, 3))
                << path.filename().string() << ", " << how;
            EXPECT_TRUE(three.outcome == one.outcome && three.message == one.message)
                << path.filename().string() << ", " << how << ": one thread: " << one.message
                << "; three: " << three.message;
            EXPECT_NO_THROW({
                try {
                    fuzzing::WalkSegments(bytes.data(), bytes.size());
                } catch (const ECodecError&) {
                }
            }) << path.filename().string()
               << ", " << how;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FuzzRegressions, RegressionInputs, testing::ValuesIn(CollectInputs()), InputName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RegressionInputs);

}  // namespace
