// What the decoder refuses and how, and the stream layout the encoder writes.
#include <gtest/gtest.h>

#include <functional>

#include "TestImages.h"

namespace {

// Builds a 5-pixel-wide image whose samples run through (i * 37) % (maxval + 1), so they stay
// within 0..maxval. With maxval 255 they start 0, 37, 74 and wrap from 222 to 3; with maxval 1
// they alternate 0, 1. Tests below depend on the exact pattern: the row number in DataEndsEarly
// and the sample 3 that misses its mapping table entry both follow from it.
TestImage SmallImage(int32_t components, int32_t height = 6, int32_t maxval = 255)
{
    TestImage image;
    image.width = 5;
    image.height = height;
    image.components = components;
    image.maxval = maxval;
    for (int32_t i = 0; i < 5 * height * components; ++i)
        image.samples.push_back(static_cast<uint16_t>((i * 37) % (maxval + 1)));
    return image;
}

// Positions of every marker (0xFF followed by a byte with its top bit set) with code `code`.
std::vector<size_t> FindMarkers(const std::vector<uint8_t>& stream, int32_t code)
{
    std::vector<size_t> found;
    // Writing the bound as i + 1 < size() keeps an empty stream from wrapping size() - 1 around.
    // Only the low byte of the code is compared, so 0xFFDA and 0xDA find the same places. Coded
    // data gives no false hits, as JPEG-LS stuffs a zero bit after each 0xFF byte, but parameter
    // bytes inside a segment could match.
    for (size_t i = 0; i + 1 < stream.size(); ++i)
        if (stream[i] == 0xFF && stream[i + 1] == (code & 0xFF))
            found.push_back(i);
    return found;
}

// One way to spoil a good stream: the image is encoded with the settings, damage edits the bytes
// in place, and decoding must then fail with exactly this reason and fault kind.
struct Refusal {
    const char* name;
    TestImage image;
    EncodeSettings settings;
    std::function<void(std::vector<uint8_t>&)> damage;
    std::string reason;
    TCodecFault kind;
};

// googletest finds this by argument-dependent lookup and prints the case name on failure instead
// of a dump of the object's bytes. It has to stay in the same namespace as the struct.
void PrintTo(const Refusal& refusal, std::ostream* os) { *os << refusal.name; }

// The parameterised cases run under the suite name Streams/DecoderRefusal, so the plain TEST cases
// further down can use DecoderRefusal without a clash.
class DecoderRefusal : public testing::TestWithParam<Refusal> {};

// These refusals come back as a false result with a reason and a fault kind. A malformed segment
// takes another path and throws, see MalformedSegmentRaisesCodecError.
TEST_P(DecoderRefusal, ReturnsFalseWithReason)
{
    const Refusal& c = GetParam();
    std::vector<uint8_t> stream = Encode(c.image, c.settings);
    // The damage is done to a stream encoded afresh for this case, so the shared table stays
    // unchanged and the cases do not depend on each other.
    c.damage(stream);
    const Decoded decoded = Decode(stream);
    EXPECT_FALSE(decoded.ok);
    EXPECT_EQ(decoded.reason, c.reason);
    EXPECT_EQ(decoded.fault.kind, c.kind);
}

// Offsets count from the 0xFF of a marker. In FFF8 the low bytes are MAXVAL +6, T1 +8, T2 +10, T3
// +12, RESET +14. In a one-component FFDA, +5 is the component, +6 its mapping table, +7 NEAR, +9
// the point transform. In FFF7 the sampling factors start at +11, three bytes per component. RESET
// 320 comes from setting its high byte to 1 over a low byte of 64. The patched segment must exist,
// or at() throws.
const Refusal kRefusals[] = {
    {"FirstMarkerNotSOI",
     SmallImage(1),
     {},
     [](auto& s) { s[1] = 0xD9; },
     "Marker FFD9 found: first marker must be SOI (FFD8) in this implementation",
     TCodecFault::InvalidStream},
    {"SecondMarkerNotSOF",
     SmallImage(1),
     {},
     [](auto& s) {
         // The length 2 counts only the length field itself, so this is a complete, empty segment.
         // Inserted right after the two SOI bytes, it pushes the frame header into third place.
         s.insert(s.begin() + 2, {0xFF, 0xDB, 0x00, 0x02});
     },
     "Marker FFDB found: second marker must be SOF_LS (FFF7) in this implementation",
     TCodecFault::InvalidStream},
    {"ResetBelowThree",
     SmallImage(1),
     {.t1 = 3},
     [](auto& s) { s[FindMarkers(s, 0xFFF8).at(0) + 14] = 2; },
     "Allowed range for RESET is [3..255]: got 2",
     TCodecFault::InvalidStream},
    {"ResetAboveMaxval",
     SmallImage(1),
     {.t1 = 3},
     [](auto& s) { s[FindMarkers(s, 0xFFF8).at(0) + 13] = 1; },
     "Allowed range for RESET is [3..255]: got 320",
     TCodecFault::InvalidStream},
    {"T1NotAboveNear",
     SmallImage(1),
     {.near = 2, .t1 = 3},
     [](auto& s) { s[FindMarkers(s, 0xFFF8).at(0) + 8] = 2; },
     "Allowed range for T1 is [3..255]: got 2",
     TCodecFault::InvalidStream},
    {"T2BelowT1",
     SmallImage(1),
     {.t1 = 5, .t2 = 6},
     [](auto& s) { s[FindMarkers(s, 0xFFF8).at(0) + 10] = 4; },
     "Allowed range for T2 is [5..255]: got 4",
     TCodecFault::InvalidStream},
    {"T3AboveMaxval",
     SmallImage(1, 6, 15),
     {.t1 = 3},
     [](auto& s) { s[FindMarkers(s, 0xFFF8).at(0) + 12] = 16; },
     "Allowed range for T3 is [3..15]: got 16",
     TCodecFault::InvalidStream},
    {"MaxvalAbovePrecision",
     SmallImage(1, 6, 15),
     {.t1 = 3},
     [](auto& s) { s[FindMarkers(s, 0xFFF8).at(0) + 6] = 16; },
     "Allowed range for MAXVAL is [1..15]: got 16",
     TCodecFault::InvalidStream},
    {"NearAboveHalfMaxval",
     SmallImage(1, 6, 15),
     {},
     [](auto& s) { s[FindMarkers(s, 0xFFDA).at(0) + 7] = 8; },
     "Allowed range for NEAR is [0..7]: got 8",
     TCodecFault::InvalidStream},
    {"UnknownMappingTable",
     SmallImage(1),
     {},
     [](auto& s) { s[FindMarkers(s, 0xFFDA).at(0) + 6] = 3; },
     "Component 1 selects mapping table 3, which the stream does not hold",
     TCodecFault::InvalidStream},
    {"SampleInterleavedWithUnequalFactors",
     SmallImage(3),
     {.ilv = 2},
     [](auto& s) { s[FindMarkers(s, 0xFFF7).at(0) + 11 + 3] = 0x21; },
     "Sample interleaved scans need the same sampling factors in every component",
     TCodecFault::Unsupported},
    {"PlaneScanSelectsAnotherComponent",
     SmallImage(3),
     {.ilv = 0},
     [](auto& s) { s[FindMarkers(s, 0xFFDA).at(1) + 5] = 3; },
     "This implementation supports multiple scans only in PLANE INTERLEAVED mode.",
     TCodecFault::Unsupported},
    {"PointTransform",
     SmallImage(1),
     {},
     [](auto& s) { s[FindMarkers(s, 0xFFDA).at(0) + 9] = 1; },
     "Got shift = 1 != 0 : not implemented.",
     TCodecFault::Unsupported},
    {"UnknownSegmentBetweenScans",
     SmallImage(3),
     {.ilv = 0},
     [](auto& s) { s[FindMarkers(s, 0xFFDA).at(1) + 1] = 0xDB; },
     "Expecting SOS (FFDA), got FFDB",
     TCodecFault::InvalidStream},
    {"MissingEOI",
     SmallImage(1),
     {},
     [](auto& s) { s.resize(s.size() - 2); },
     "Did not get EOI at end of compressed image",
     TCodecFault::TruncatedStream},
    {"BytesBeforeEOI",
     SmallImage(1),
     {},
     [](auto& s) {
         // The last two bytes of a stream are EOI, so inserting at end() - 2 leaves the marker
         // whole and puts the two zero bytes between it and the scan data.
         s.insert(s.end() - 2, {0x00, 0x00});
     },
     "Stream refused: 2 extra bytes between end of scan and next marker",
     TCodecFault::InvalidStream},
    {"BytesBeforeTheNextScan",
     SmallImage(3),
     {.ilv = 0},
     [](auto& s) { s.insert(s.begin() + static_cast<std::ptrdiff_t>(FindMarkers(s, 0xFFDA).at(1)), {0x00}); },
     "Stream refused: 1 extra bytes between end of scan and next marker",
     TCodecFault::InvalidStream},
    {"SomethingElseInsteadOfEOI",
     SmallImage(1),
     {},
     [](auto& s) { s.back() = 0xD8; },
     "In this implementation last marker must be EOI",
     TCodecFault::InvalidStream},
    {"WrongRestartMarker",
     SmallImage(1),
     {.restart = 2},
     [](auto& s) { s[FindMarkers(s, 0xFFD0).at(0) + 1] = 0xD3; },
     "Expected restart marker FFD0, found FFD3",
     TCodecFault::InvalidStream},
    {"DataEndsEarly",
     SmallImage(1, 200),
     {},
     [](auto& s) { s.resize(s.size() / 3); },
     "Compressed data ended early: scan 1 stopped at row 56 of 200",
     TCodecFault::TruncatedStream},
};

// The generator turns each case name into a part of the test name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Streams, DecoderRefusal, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal>& test) { return std::string(test.param.name); });

// A tiny file that declares a huge image stops soon after its data instead of completing
// every row from the bits read past the end.
TEST(DecoderRefusal, HugeDeclaredImageStopsAtTheEndOfItsData)
{
    std::vector<uint8_t> stream = Encode(SmallImage(3, 4), {.ilv = 2});
    const size_t frame = FindMarkers(stream, 0xFFF7).at(0);
    // Bytes 5 and 6 hold the height, 7 and 8 the width, both high byte first. Filling them with
    // 0xFF declares 65535 x 65535 pixels while the coded data still covers 5 x 4.
    for (size_t i : {frame + 5, frame + 6, frame + 7, frame + 8})
        stream[i] = 0xFF;
    // Cutting off EOI leaves no marker to stop at, so the decoder has to notice the end from the
    // exhausted input alone.
    stream.resize(stream.size() - 2);
    TMemoryStream in(stream), out;
    TklJLSDecoder decoder;
    decoder.SetInputStream(&in);
    decoder.SetOutputStream(&out);
    EXPECT_FALSE(decoder.Execute());
    // A declared row is 65535 * 3 = 196605 bytes, so the limit is 64 rows, about 12.6 million
    // bytes. Completing the image would write nearly 12.9 billion.
    EXPECT_LT(out.Size(), 65535 * 3 * 64);
}

TEST(DecoderRefusal, MalformedSegmentRaisesCodecError)
{
    std::vector<uint8_t> stream = Encode(SmallImage(1), {});
    // The low byte of the frame header's length. One component gives 8 + 3 = 11, so 12 contradicts
    // the component count.
    stream[FindMarkers(stream, 0xFFF7).at(0) + 3] = 12;
    // The inner catch checks the message and the fault, then rethrows: EXPECT_THROW needs the
    // exception to leave the block, and it also reports the case where nothing is thrown at all.
    EXPECT_THROW(
        {
            try {
                Decode(stream);
            } catch (const ECodecError& e) {
                EXPECT_STREQ(e.what(), "read_jpegls_frame: inconsistent marker length: expected 11, got 12");
                EXPECT_EQ(e.Fault(), TCodecFault::InvalidStream);
                throw;
            }
        },
        ECodecError);
}

// One encoder setup that must fail. The test starts from a 4 x 4 image of one component, and
// configure changes what the case is about. rawBytes has to match the changed setup, for instance
// 5 * 16 for five components or 32 once MAXVAL is above 255 and a sample takes two bytes.
struct EncoderRefusal {
    const char* name;
    std::function<void(TklJLSEncoder&)> configure;
    int64_t rawBytes;
    std::string message;
    // False where the error only shows up while rows are being read and coded, when output may
    // already have been written. It stays the last member so that the rows of the table can leave
    // it out.
    bool nothingWritten = true;
};

void PrintTo(const EncoderRefusal& refusal, std::ostream* os) { *os << refusal.name; }

class EncoderRefuses : public testing::TestWithParam<EncoderRefusal> {};

TEST_P(EncoderRefuses, WithCodecError)
{
    const EncoderRefusal& c = GetParam();
    // All bytes are 7 except the fourth, which is 200. That single large sample is what the cases
    // with MAXVAL 100 and 127 trip over. Every case needs at least four raw bytes for the write
    // below.
    std::vector<uint8_t> raw(static_cast<size_t>(c.rawBytes), 7);
    raw[3] = 200;
    TMemoryStream in(raw), out;
    TklJLSEncoder encoder;
    encoder.SetInputStream(&in);
    encoder.SetOutputStream(&out);
    encoder.SetWidth(4);
    encoder.SetHeight(4);
    encoder.SetComponents(1);
    // The setters run inside the try as well, so a case passes whether the value is refused by its
    // setter or by Execute.
    try {
        c.configure(encoder);
        encoder.Execute();
        // FAIL returns from the test, so the output check below is reached only after an
        // ECodecError. An exception of another type escapes and fails the test through googletest.
        FAIL() << "no error";
    } catch (const ECodecError& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
    }
    if (c.nothingWritten) {
        EXPECT_EQ(out.Size(), 0);
    }
}

// Bounds follow from the other parameters. NEAR may reach MAXVAL / 2 but not pass 255: 127 for
// MAXVAL 255, 0 for 1, and 255 for 4095. T1 starts at NEAR + 1, T2 at T1, T3 at T2. RESET is
// tested twice: 2 and 65536 are refused against [3..65535], whatever MAXVAL is, while 256 passes
// that test and fails against the [3..255] that goes with MAXVAL 255.
const EncoderRefusal kEncoderRefusals[] = {
    {"SampleAboveMaxval", [](TklJLSEncoder& e) { e.SetMAXVAL(100); }, 16, "Sample value 200 exceeds MAXVAL 100", false},
    {"FiveComponentsSampleInterleaved",
     [](TklJLSEncoder& e) {
         e.SetComponents(5);
         e.SetInterleavedMode(2);
     },
     5 * 16, "Sample interleaved scans hold at most 4 components: got 5"},
    {"Components256", [](TklJLSEncoder& e) { e.SetComponents(256); }, 256 * 16,
     "Allowed range for frame components is [1..255]: got 256"},
    {"ColourTransformOfTwoComponents",
     [](TklJLSEncoder& e) {
         e.SetComponents(2);
         e.SetColorTransform(1);
     },
     2 * 16, "Colour transform 1 needs three components"},
    {"ColourTransformNearLossless",
     [](TklJLSEncoder& e) {
         e.SetComponents(3);
         e.SetNEAR(1);
         e.SetColorTransform(2);
     },
     3 * 16, "Colour transform 2 cannot be undone exactly in near-lossless coding"},
    {"ColourTransformOfMaxval1000",
     [](TklJLSEncoder& e) {
         e.SetComponents(3);
         // 1000 lies between 2^9 - 1 = 511 and 2^10 - 1 = 1023, so it is not of the required form.
         e.SetMAXVAL(1000);
         e.SetColorTransform(3);
     },
     3 * 32, "Colour transform 3 needs a MAXVAL of 2^n - 1"},
    {"ColourTransform4",
     [](TklJLSEncoder& e) {
         e.SetComponents(3);
         e.SetColorTransform(4);
     },
     3 * 16, "Colour transform 4 is not one this implementation knows"},
    {"ColourTransformSampleAboveMaxval",
     [](TklJLSEncoder& e) {
         e.SetComponents(3);
         // 127 is 2^7 - 1, so the transform itself is accepted and the sample 200 is what fails.
         // Unlike SampleAboveMaxval, this case also expects the output to stay empty.
         e.SetMAXVAL(127);
         e.SetColorTransform(1);
     },
     3 * 16, "Sample value 200 exceeds MAXVAL 127"},
    {"MaxvalBeyond16Bits", [](TklJLSEncoder& e) { e.SetMAXVAL(65536); }, 32,
     "MAXVAL must be between 1 and 65535, got 65536"},
    {"TruncatedInput", [](TklJLSEncoder&) {}, 15, "Input file is truncated", false},
    // Parameters a decoder would refuse are refused before anything is written.
    {"NearAboveHalfMaxval", [](TklJLSEncoder& e) { e.SetNEAR(128); }, 16,
     "Allowed range for NEAR is [0..127]: got 128"},
    {"NearOnTwoLevels",
     [](TklJLSEncoder& e) {
         // MAXVAL / 2 is 0 in integer division, so an image of two levels can only be coded
         // losslessly.
         e.SetMAXVAL(1);
         e.SetNEAR(1);
     },
     16, "Allowed range for NEAR is [0..0]: got 1"},
    {"NearAbove255", [](TklJLSEncoder& e) { e.SetMAXVAL(4095), e.SetNEAR(256); }, 32,
     "Allowed range for NEAR is [0..255]: got 256"},
    {"T1NotAboveNear",
     [](TklJLSEncoder& e) {
         e.SetNEAR(3);
         e.SetT1(3);
     },
     16, "Allowed range for T1 is [4..255]: got 3"},
    {"T2BelowT1",
     [](TklJLSEncoder& e) {
         e.SetT1(9);
         e.SetT2(8);
     },
     16, "Allowed range for T2 is [9..255]: got 8"},
    {"T3AboveMaxval", [](TklJLSEncoder& e) { e.SetT3(276); }, 16, "Allowed range for T3 is [7..255]: got 276"},
    {"ThresholdsOfAWiderAlphabet",
     [](TklJLSEncoder& e) {
         // T1 and T2 still fit an alphabet of 256 values, so T3 is the one refused, and its lower
         // bound is the 67 set here rather than the default 7.
         e.SetT1(18);
         e.SetT2(67);
         e.SetT3(276);
     },
     16, "Allowed range for T3 is [67..255]: got 276"},
    {"SampleInterleavedWithUnequalFactors",
     [](TklJLSEncoder& e) {
         e.SetComponents(3);
         e.SetInterleavedMode(2);
         // Only component 0 gets the factor 2. The other two keep theirs, which makes the factors
         // unequal.
         e.SetSamplingX(0, 2);
     },
     48, "Sample interleaved scans need the same sampling factors in every component"},
    {"SamplingFactor5", [](TklJLSEncoder& e) { e.SetSamplingY(0, 5); }, 16,
     "Allowed range for sampling(y) is [1..4]: got 5"},
    {"Reset2", [](TklJLSEncoder& e) { e.SetRESET(2); }, 16, "Allowed range for RESET is [3..65535]: got 2"},
    {"ResetAboveMaxval", [](TklJLSEncoder& e) { e.SetRESET(256); }, 16, "Allowed range for RESET is [3..255]: got 256"},
    {"ResetAbove16Bits", [](TklJLSEncoder& e) { e.SetRESET(65536); }, 16,
     "Allowed range for RESET is [3..65535]: got 65536"},
    {"ResetAboveWideMaxval",
     [](TklJLSEncoder& e) {
         // A wider MAXVAL raises the upper limit for RESET to 1000, so 1001 is the first value
         // beyond it.
         e.SetMAXVAL(1000);
         e.SetRESET(1001);
     },
     32, "Allowed range for RESET is [3..1000]: got 1001"},
    {"ZeroWidth", [](TklJLSEncoder& e) { e.SetWidth(0); }, 16, "Allowed range for columns is [1..2147483647]: got 0"},
};

INSTANTIATE_TEST_SUITE_P(Parameters, EncoderRefuses, testing::ValuesIn(kEncoderRefusals),
                         [](const testing::TestParamInfo<EncoderRefusal>& test) {
                             return std::string(test.param.name);
                         });

// A row is checked by its largest sample, found on the way through the vector loop: a sample
// above MAXVAL is found wherever it lies in a row (in the vector part or the remainder), and the
// first of the row is named.
TEST(EncoderRows, SampleAboveMaxvalAnywhereInARowIsNamed)
{
    // 45 is no multiple of 8, 16 or 32. With any of these vector sizes a remainder is left at the
    // end of the row, and columns 41 and 44 fall into it.
    constexpr int32_t WIDTH = 45;
    struct Case {
        int32_t maxval;
        int32_t row;
        std::vector<std::pair<int32_t, uint16_t>> above;  // column and value
        const char* message;
    } cases[] = {
        {100, 0, {{0, 101}}, "Sample value 101 exceeds MAXVAL 100"},
        {100, 1, {{17, 250}, {40, 101}}, "Sample value 250 exceeds MAXVAL 100"},
        {100, 2, {{44, 255}}, "Sample value 255 exceeds MAXVAL 100"},
        {1000, 0, {{31, 1001}}, "Sample value 1001 exceeds MAXVAL 1000"},
        {1000, 2, {{41, 65535}, {44, 1001}}, "Sample value 65535 exceeds MAXVAL 1000"},
        {32767, 1, {{44, 32768}}, "Sample value 32768 exceeds MAXVAL 32767"},
    };
    // The three cases with a limit of 100 use samples that fit a byte; the others need 16 bits.
    // Between them the bad samples lie in the first, middle and last row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TestImage image;
        image.width = WIDTH;
        image.height = 3;
        // The image declares the full range of its sample size, since it has to carry values above
        // the limit under test. That limit reaches the encoder only through SetMAXVAL.
        image.maxval = c.maxval > 255 ? 65535 : 255;
        // Every other sample equals MAXVAL exactly, so a check that refused the limit itself would
        // name the wrong value.
        image.samples.assign(WIDTH * 3, static_cast<uint16_t>(c.maxval));
        for (const auto& [column, value] : c.above)
            image.at(column, c.row) = value;
        TMemoryStream in(ToSampleBuffer(image, false)), out;
        TklJLSEncoder encoder;
        encoder.SetInputStream(&in);
        encoder.SetOutputStream(&out);
        encoder.SetWidth(WIDTH);
        encoder.SetHeight(3);
        encoder.SetComponents(1);
        encoder.SetMAXVAL(c.maxval);
        try {
            encoder.Execute();
            // ADD_FAILURE does not return, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const ECodecError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// Restart markers follow rows RI, 2 RI, ... but never the last row, numbered from RST0 in
// every scan, and every interval decodes on its own.
TEST(EncoderStream, RestartMarkersPlacementAndNumbering)
{
    struct Case {
        int32_t interval, height, components, ilv;
        std::vector<int32_t> expected;
    };
    // Interval 2 over 5 rows puts markers after rows 2 and 4. Interval 1 over 10 rows needs nine,
    // and the ninth wraps from D7 to D0. Interval 3 over 6 rows gives one, because row 6 is the
    // last. An interval longer than the image gives none. Three planes are three scans that each
    // begin again at D0, while sample interleaving has a single scan.
    const Case cases[] = {
        {2, 5, 1, 0, {0xD0, 0xD1}},
        {1, 10, 1, 0, {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD0}},
        {3, 6, 1, 0, {0xD0}},
        {7, 6, 1, 0, {}},
        {2, 4, 3, 0, {0xD0, 0xD0, 0xD0}},
        {2, 4, 3, 2, {0xD0}},
    };
    for (const Case& c : cases) {
        const TestImage image = SmallImage(c.components, c.height);
        const std::vector<uint8_t> stream = Encode(image, {.ilv = c.ilv, .restart = c.interval});
        std::vector<int32_t> found;
        // Collecting the whole range D0 to D7 in stream order checks placement count and numbering
        // together, which a search for one code could not do.
        for (size_t i = 0; i + 1 < stream.size(); ++i)
            if (stream[i] == 0xFF && stream[i + 1] >= 0xD0 && stream[i + 1] <= 0xD7)
                found.push_back(stream[i + 1]);
        EXPECT_EQ(found, c.expected) << "interval " << c.interval << " height " << c.height;
        // The restart interval segment is expected even where no marker follows, as with interval
        // 7. Its value sits in bytes 4 and 5, and the intervals here fit the low one.
        const size_t dri = FindMarkers(stream, 0xFFDD).at(0);
        EXPECT_EQ(stream[dri + 5], c.interval);
        const Decoded decoded = Decode(stream);
        ASSERT_TRUE(decoded.ok) << decoded.reason;
        EXPECT_EQ(decoded.image.samples, image.samples);
    }
}

TEST(EncoderStream, TwoLevelImageCarriesPrecisionTwoAndItsMaxval)
{
    TestImage image = SmallImage(1, 4, 1);
    const std::vector<uint8_t> stream = Encode(image, {});
    const size_t frame = FindMarkers(stream, 0xFFF7).at(0);
    // The precision byte follows the marker and the length. JPEG-LS starts precision at 2 bits,
    // although the values 0 and 1 would fit in one.
    EXPECT_EQ(stream[frame + 4], 2);
    const size_t lse = FindMarkers(stream, 0xFFF8).at(0);
    // Two bits alone would imply a MAXVAL of 3, so the preset segment has to state the 1, high
    // byte first.
    EXPECT_EQ(stream[lse + 5] << 8 | stream[lse + 6], 1);
    EXPECT_EQ(Decode(stream).image.samples, image.samples);
}

// The header check's findings are logged and decoding goes on: a two-level alphabet is below
// what the check expects, and decodes all the same, with MAXVAL read from the stream.
TEST(DecoderStream, HeaderCheckLogsAndGoesOn)
{
    const TestImage image = SmallImage(1, 4, 1);
    TMemoryStream in(Encode(image, {}));
    TMemoryStream out;
    TklJLSDecoder decoder;
    decoder.SetInputStream(&in);
    decoder.SetOutputStream(&out);
    // The decoder is driven directly rather than through Decode, since the test reads its log, its
    // MAXVAL and its fault afterwards.
    ASSERT_TRUE(decoder.Execute()) << decoder.Fault().message;
    const std::vector<std::string>& lines = decoder.Log().Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Alphabet size must be >= 4, got 2."), lines.end());
    EXPECT_EQ(decoder.MAXVAL(), 1);
    // A logged finding must not count as a fault: the log has the line about the alphabet while
    // the fault stays unset.
    EXPECT_FALSE(decoder.Fault().Failed());
}

TEST(EncoderStream, LogLines)
{
    const TestImage image = SmallImage(1);
    TMemoryStream raw(ToSampleBuffer(image, false)), out;
    TklJLSEncoder encoder;
    encoder.SetInputStream(&raw);
    encoder.SetOutputStream(&out);
    encoder.SetWidth(image.width);
    encoder.SetHeight(image.height);
    encoder.SetComponents(1);
    encoder.SetRestartInterval(2);
    encoder.Execute();
    // The whole log is compared, so an additional line or another order fails too. The colour mode
    // line appears because a single component leaves nothing to interleave.
    const std::vector<std::string> expected = {"Single component received: Color mode changed to PLANE INTERLEAVED",
                                               "Used restart markers with restart interval : 2"};
    EXPECT_EQ(encoder.Log().Lines(), expected);
    EXPECT_EQ(encoder.MAXVAL(), 255);
    // Neither threshold was set. After Execute the getters give the values used, here the defaults
    // for MAXVAL 255 in lossless coding.
    EXPECT_EQ(encoder.T1(), 3);
    EXPECT_EQ(encoder.T3(), 21);
}

}  // namespace

namespace {

// Preset parameters (and a restart interval) are written before every scan of a
// plane-by-plane image; the decoder takes them between scans as before the first.
TEST(EncoderStream, PresetParametersBeforeEveryPlane)
{
    TestImage image = SmallImage(3, 7);
    // The thresholds equal the defaults for 8-bit lossless coding, yet naming them makes the
    // encoder write the segment. Seven rows at interval 3 also give each plane restart markers
    // after rows 3 and 6, so the decoder meets everything together.
    const std::vector<uint8_t> stream = Encode(image, {.ilv = 0, .t1 = 3, .t2 = 7, .t3 = 21, .restart = 3});
    // Three planes are three scans, so each kind of segment has to appear three times.
    EXPECT_EQ(FindMarkers(stream, 0xFFF8).size(), 3u);
    EXPECT_EQ(FindMarkers(stream, 0xFFDD).size(), 3u);
    const Decoded decoded = Decode(stream);
    ASSERT_TRUE(decoded.ok) << decoded.reason;
    EXPECT_EQ(decoded.image.samples, image.samples);
}

}  // namespace

namespace {

// Streams that end at or just before a multiple of the reader's 16380-byte chunk: the
// read-ahead at the end of the scan must still give the EOI marker back. A comment segment
// between frame and scan header sets the length.
TEST(DecoderStream, StreamsEndingNearAChunkBoundary)
{
    const TestImage image = SmallImage(3, 40);
    const std::vector<uint8_t> plain = Encode(image, {.ilv = 2});
    const size_t sos = FindMarkers(plain, 0xFFDA).at(0);
    for (size_t chunks : {1u, 2u})
        for (size_t shortBy = 0; shortBy <= 6; ++shortBy) {
            // The targets run from 16374 to 16380 bytes and from 32754 to 32760, so the end of the
            // stream falls from six bytes before a chunk boundary to exactly on it.
            const size_t target = chunks * 16380 - shortBy;
            // The size of the whole comment segment, marker included. The plain stream must be at
            // least four bytes shorter than the smallest target, or the subtraction wraps around
            // or leaves no room for the header.
            const size_t segment = target - plain.size();
            std::vector<uint8_t> stream(plain.data(), plain.data() + sos);
            // The length field counts itself and the payload but not the two marker bytes, hence
            // segment - 2.
            stream.insert(stream.end(), {0xFF, 0xFE, static_cast<uint8_t>((segment - 2) >> 8),
                                         static_cast<uint8_t>(segment - 2)});
            // Marker and length take four bytes of the segment, and the rest is payload. The
            // filler 0x20 cannot be taken for the start of a marker.
            stream.resize(stream.size() + segment - 4, 0x20);
            stream.insert(stream.end(), plain.data() + sos, plain.data() + plain.size());
            // Guards the arithmetic above: with a wrong length the test would pass without ever
            // coming near the boundary.
            ASSERT_EQ(stream.size(), target);
            const Decoded decoded = Decode(stream);
            ASSERT_TRUE(decoded.ok) << target << " bytes: " << decoded.reason;
            EXPECT_EQ(decoded.image.samples, image.samples) << target << " bytes";
        }
}

}  // namespace

namespace {

// An output stream that runs out of memory, as a huge image's would.
class TExhaustedStream : public TMemoryStream {
public:
    // The first write already fails, so the exception starts inside the codec's own call to its
    // output.
    void Write(const void*, int64_t) override { throw std::bad_alloc(); }
};

// Both directions must turn the bad_alloc of the stream into an ECodecError, so a caller has one
// exception type to handle.
TEST(OutOfMemory, OutputThatCannotGrowEndsInCodecError)
{
    const TestImage image = SmallImage(1);
    for (bool decoding : {false, true}) {
        TMemoryStream in(decoding ? Encode(image, {}) : ToSampleBuffer(image, false));
        TExhaustedStream out;
        std::unique_ptr<TklJLSBaseCodec> codec;
        if (decoding) {
            codec = std::make_unique<TklJLSDecoder>();
        } else {
            // The image size is set while the pointer still has the encoder's type. After the move
            // both codecs are driven through the base class. The decoder needs no size, as the
            // stream holds it.
            auto encoder = std::make_unique<TklJLSEncoder>();
            encoder->SetWidth(image.width);
            encoder->SetHeight(image.height);
            encoder->SetComponents(1);
            codec = std::move(encoder);
        }
        codec->SetInputStream(&in);
        codec->SetOutputStream(&out);
        try {
            codec->Execute();
            ADD_FAILURE() << "no error";
        } catch (const ECodecError& e) {
            EXPECT_STREQ(e.what(), "Out of memory for the image") << (decoding ? "decoding" : "encoding");
        } catch (const std::bad_alloc&) {
            // Catching bad_alloc separately reports the failure with the direction it happened in
            // and lets the loop go on to the other one.
            ADD_FAILURE() << "bad_alloc escaped while " << (decoding ? "decoding" : "encoding");
        }
    }
}

}  // namespace

namespace {

// Every T3 that a wide alphabet allows has its regions, also beyond 4500 where the rows of the
// narrow alphabets end: such a stream codes and decodes rather than being refused.
TEST(Thresholds, T3BeyondTheNarrowRowsCodes)
{
    TestImage image = SmallImage(1, 4, 65535);
    // Replaces the usual pattern with steps of 4700, since steps of 37 would never get near a T3
    // of thousands. The first row is 0, 4700, 9400, 14100, 18800, and the modulus wraps sample 14
    // from 65800 to 264.
    for (size_t i = 0; i < image.samples.size(); ++i)
        image.samples[i] = static_cast<uint16_t>((i * 4700) % 65536);
    const std::vector<uint8_t> stream = Encode(image, {.t1 = 18, .t2 = 67, .t3 = 5000});
    // Differences of 4700 lie below this T3 and above 4000: the threshold makes a difference.
    EXPECT_NE(stream, Encode(image, {.t1 = 18, .t2 = 67, .t3 = 4000}));
    const Decoded decoded = Decode(stream);
    ASSERT_TRUE(decoded.ok) << decoded.reason;
    EXPECT_EQ(decoded.image.samples, image.samples);
}

}  // namespace

namespace {

// A scan that selects a mapping table of 3-byte entries: each sample comes out as its entry's
// three bytes, the top one included; a sample beyond the table is refused.
TEST(DecoderStream, MappingTableOfThreeByteEntries)
{
    // With maxval 3 the pattern reduces to i % 4, so all four table entries are used and a missing
    // last one is sure to be hit.
    const TestImage image = SmallImage(1, 4, 3);
    const std::vector<uint32_t> entries = {0x123456, 0xABCDEF, 0x00FF00, 0xFEDCBA};
    // The first pass has the full table and must decode. The second leaves out the last entry, so
    // sample 3 has nothing to map to.
    for (size_t count : {entries.size(), entries.size() - 1}) {
        std::vector<uint8_t> stream = Encode(image, {});
        const size_t sos = FindMarkers(stream, 0xFFDA).at(0);
        // Selects table 1 for the only component. This is done before the table is inserted,
        // because the insertion moves the scan header away from this offset.
        stream[sos + 6] = 1;
        // The length covers two bytes for itself, the segment type 2, the table number 1, the
        // entry width 3 and three bytes per entry: 17 for four entries, 14 for three.
        std::vector<uint8_t> table = {0xFF, 0xF8, 0x00, static_cast<uint8_t>(5 + 3 * count), 0x02, 0x01, 0x03};
        for (size_t i = 0; i < count; ++i)
            table.insert(table.end(), {static_cast<uint8_t>(entries[i] >> 16), static_cast<uint8_t>(entries[i] >> 8),
                                       static_cast<uint8_t>(entries[i])});
        // The table goes directly before the scan header, as it must be known by the time the scan
        // selects it.
        stream.insert(stream.begin() + static_cast<std::ptrdiff_t>(sos), table.begin(), table.end());
        TMemoryStream in(stream), out;
        TklJLSDecoder decoder;
        decoder.SetInputStream(&in);
        decoder.SetOutputStream(&out);
        // The missing entry ends in an exception, not in a false result, and the rethrow again
        // lets EXPECT_THROW see it.
        if (count < entries.size()) {
            EXPECT_THROW(
                {
                    try {
                        decoder.Execute();
                    } catch (const ECodecError& e) {
                        EXPECT_STREQ(e.what(), "Mapping table 1 has no entry for sample 3");
                        throw;
                    }
                },
                ECodecError);
            continue;
        }
        ASSERT_TRUE(decoder.Execute()) << decoder.Log().Last();
        std::vector<uint8_t> expected;
        // Each sample becomes three output bytes with the highest first, so 0 gives 12 34 56 and
        // the output is three times as long as the sample list.
        for (uint16_t v : image.samples)
            expected.insert(expected.end(), {static_cast<uint8_t>(entries[v] >> 16),
                                             static_cast<uint8_t>(entries[v] >> 8), static_cast<uint8_t>(entries[v])});
        EXPECT_EQ(out.Bytes(), expected);
    }
}

// NEAR may change between the scans of a plane-by-plane image: the second scan of a NEAR 3
// encoding between the lossless first and third decodes as its own header says.
TEST(DecoderStream, NearChangesBetweenScans)
{
    const TestImage image = SmallImage(3, 7);
    const std::vector<uint8_t> exact = Encode(image, {.ilv = 0});
    const std::vector<uint8_t> lossy = Encode(image, {.near = 3, .ilv = 0});
    const std::vector<size_t> a = FindMarkers(exact, 0xFFDA), b = FindMarkers(lossy, 0xFFDA);
    // Takes the lossless stream up to its second scan header, which brings SOI, the frame header
    // and the first plane. Settings that write preset segments before every scan would leave those
    // on the wrong side of the cuts.
    std::vector<uint8_t> spliced(exact.begin(), exact.begin() + static_cast<std::ptrdiff_t>(a.at(1)));
    // From the second to the third scan header of the NEAR 3 stream: the middle plane with its own
    // header, which is where its NEAR value is stored.
    spliced.insert(spliced.end(), lossy.begin() + static_cast<std::ptrdiff_t>(b.at(1)),
                   lossy.begin() + static_cast<std::ptrdiff_t>(b.at(2)));
    // The third lossless plane and the closing EOI complete the stream.
    spliced.insert(spliced.end(), exact.begin() + static_cast<std::ptrdiff_t>(a.at(2)), exact.end());
    const Decoded decoded = Decode(spliced);
    ASSERT_TRUE(decoded.ok) << decoded.reason;
    const Decoded reference = Decode(lossy);
    ASSERT_TRUE(reference.ok) << reference.reason;
    // If NEAR 3 happened to reproduce the image exactly, the comparison below could not tell the
    // two streams apart, so the test stops here instead.
    ASSERT_NE(reference.image.samples, image.samples);
    for (size_t i = 0; i < image.samples.size(); ++i) {
        // The samples are stored pixel by pixel, so i % 3 is the component, and 1 stands for the
        // plane taken from the NEAR 3 stream.
        const bool second = i % 3 == 1;
        EXPECT_EQ(decoded.image.samples[i], second ? reference.image.samples[i] : image.samples[i]) << "sample " << i;
    }
}

}  // namespace
