// The shared routines: the median predictor, the header checks, the allocators and the
// message formatting they all use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "../platform/Format.h"
#include "klJLSGlobal.h"

using namespace jls_internal;

namespace {

// The expected value is the median of a, b and a + b - c, where c is the corner sample.
struct MedCase {
    Pixel a, b, c, expected;
};

TEST(MedPredict, PicksTheEdgeOrThePlane)
{
    // For 10, 20 and corner 12 the plane gives 10 + 20 - 12 = 18. It is used just when the corner
    // lies strictly between the neighbours, and then the result lies between them too, so it
    // cannot leave the 16-bit range.
    const MedCase cases[] = {
        {10, 20, 5, 20},   // corner below both: the larger neighbour
        {10, 20, 25, 10},  // corner above both: the smaller
        {10, 20, 12, 18},  // in between: the plane a + b - c
        {10, 20, 20, 10},  // corner equal to the larger counts as above
        {10, 20, 10, 20},  // corner equal to the smaller counts as below
        {20, 10, 12, 18},  // the order of a and b does not matter
        {7, 7, 0, 7},
        {7, 7, 65535, 7},
        {0, 65535, 1, 65534},  // the plane stays inside 16 bits
        {65535, 0, 65534, 1},
    };
    for (const MedCase& c : cases)
        EXPECT_EQ(med_predict(c.a, c.b, c.c), c.expected) << c.a << ", " << c.b << ", " << c.c;
}

// A header pair that passes every check: a 3-component 8-bit frame, one line-interleaved scan.
struct HeaderPair {
    // Both headers start zeroed, so fields the constructor does not set, such as NEAR, are 0. With
    // NEAR 0 and alphabet 256 the thresholds 3, 7 and 21 satisfy 1 <= T1 <= T2 <= T3 <= 255.
    Tjpeg_ls_header frame{};
    Tjpeg_ls_header scan{};
    int32_t index = 0;

    HeaderPair()
    {
        frame.columns = 5;
        frame.rows = 4;
        frame.alp = 256;
        frame.comp = 3;
        scan.alp = 256;
        scan.comp = 3;
        scan.color_mode = 1;
        scan.T1 = 3;
        scan.T2 = 7;
        scan.T3 = 21;
        scan.RES = 64;
        for (int32_t i = 0; i < 3; ++i)
            frame.comp_ids[i] = scan.comp_ids[i] = i + 1;
    }
    // Turns the scan into one that carries a single component. atIndex is that component's place
    // in the frame, and the frame's id at that place must equal componentId: plane(2, 1) passes,
    // since frame.comp_ids[1] is 2, and plane(2, 0) is refused.
    void plane(int32_t componentId, int32_t atIndex)
    {
        scan.color_mode = 0;
        scan.comp = 1;
        scan.comp_ids[0] = componentId;
        index = atIndex;
    }
};

struct SupportCase {
    const char* what;
    // Applied to a fresh valid pair, so that what the case changes is the sole reason for a
    // refusal.
    std::function<void(HeaderPair&)> change;
    const char* message;  // nullptr: accepted
};

// Covers each refusal next to an accepted neighbour where there is a boundary, such as T3 at 255
// and 256, or RESET at 2, 255 and 256. The wording is compared in full, so changing a message
// means changing it here.
TEST(CheckHeaderSupport, RefusesWithTheFirstFailingCheck)
{
    const SupportCase cases[] = {
        {"valid", [](HeaderPair&) {}, nullptr},
        {"colour mode 3", [](HeaderPair& h) { h.scan.color_mode = 3; }, "Color mode 3 not supported."},
        {"first failure wins",
         [](HeaderPair& h) {
             // Two faults at once: the colour mode must be reported and the missing columns must
             // not add a second line.
             h.scan.color_mode = 3;
             h.frame.columns = 0;
         },
         "Color mode 3 not supported."},
        {"no columns", [](HeaderPair& h) { h.frame.columns = 0; },
         "Image size must be positive for this implementation."},
        {"negative rows", [](HeaderPair& h) { h.frame.rows = -1; },
         "Image size must be positive for this implementation."},
        {"alphabet 2", [](HeaderPair& h) { h.frame.alp = 2; }, "Alphabet size must be >= 4, got 2."},
        {"thresholds not defaulted", [](HeaderPair& h) { h.scan.T1 = 0; },
         "Bad thresholds: must be 1 <= Ta <= Tb <= Tc <= 255."},
        {"T1 not above NEAR",
         [](HeaderPair& h) {
             // The lower bound for T1 is NEAR + 1, here 4, and the message prints that computed
             // bound instead of a fixed 1.
             h.scan.NEAR = 3;
             h.scan.T1 = 3;
         },
         "Bad thresholds: must be 4 <= Ta <= Tb <= Tc <= 255."},
        {"T2 below T1", [](HeaderPair& h) { h.scan.T2 = 2; }, "Bad thresholds: must be 1 <= Ta <= Tb <= Tc <= 255."},
        {"T3 at the alphabet", [](HeaderPair& h) { h.scan.T3 = 256; },
         "Bad thresholds: must be 1 <= Ta <= Tb <= Tc <= 255."},
        {"T3 just below the alphabet", [](HeaderPair& h) { h.scan.T3 = 255; }, nullptr},
        {"256 components", [](HeaderPair& h) { h.frame.comp = 256; }, "Too many components (must be less than 255)."},
        {"255 components",
         [](HeaderPair& h) {
             // Frame and scan are raised together, because a single scan has to list all the
             // components of its frame, with the same ids in the same order.
             h.frame.comp = h.scan.comp = 255;
             for (int32_t i = 0; i < MAX_COMPONENTS; ++i)
                 h.frame.comp_ids[i] = h.scan.comp_ids[i] = i + 1;
         },
         nullptr},
        {"RESET 255 with 8 bits", [](HeaderPair& h) { h.scan.RES = 255; }, nullptr},
        {"RESET 256 with 8 bits", [](HeaderPair& h) { h.scan.RES = 256; }, "Reset parameter must be between 3 and 255."},
        {"RESET 2", [](HeaderPair& h) { h.scan.RES = 2; }, "Reset parameter must be between 3 and 255."},
        {"RESET 255 with 4 bits passes though the message names 15",
         [](HeaderPair& h) {
             h.frame.alp = h.scan.alp = 16;
             // The default T3 of 21 is larger than 15, the highest sample of this alphabet, so
             // without lower thresholds the header would be refused for them and say nothing about
             // RESET.
             h.scan.T1 = 2, h.scan.T2 = 3, h.scan.T3 = 4;
             h.scan.RES = 255;
         },
         nullptr},
        {"RESET 2 with 4 bits",
         [](HeaderPair& h) {
             h.frame.alp = h.scan.alp = 16;
             h.scan.T1 = 2, h.scan.T2 = 3, h.scan.T3 = 4;
             h.scan.RES = 2;
         },
         "Reset parameter must be between 3 and 15."},
        {"RESET above 255 with 16 bits",
         [](HeaderPair& h) {
             h.frame.alp = h.scan.alp = 65536;
             // The upper bound for RESET grows with the alphabet: 256 is refused for 8 bits, but
             // 65535 passes for 16.
             h.scan.RES = 65535;
         },
         nullptr},
        {"frame ids from 0, scan in frame order",
         [](HeaderPair& h) {
             for (int32_t i = 0; i < 3; ++i)
                 h.frame.comp_ids[i] = h.scan.comp_ids[i] = i;
         },
         nullptr},
        {"scan ids out of the frame's order",
         [](HeaderPair& h) {
             // The frame now lists 1, 3, 2 and the scan 1, 2, 3. The same ids are present, so it
             // is their order that is refused.
             h.frame.comp_ids[1] = h.scan.comp_ids[2] = 3;
             h.frame.comp_ids[2] = h.scan.comp_ids[1] = 2;
         },
         "Components id in single scan not compatible with this implementation."},
        {"plane scan of the frame's second component, numbered 0",
         [](HeaderPair& h) {
             h.frame.comp_ids[1] = 0;
             h.plane(0, 1);
         },
         nullptr},
        {"single scan missing a component", [](HeaderPair& h) { h.scan.comp = 2; },
         "In this implementation, when single scan, all components must be in the scan."},
        {"single scan with a foreign id", [](HeaderPair& h) { h.scan.comp_ids[2] = 4; },
         "Components id in single scan not compatible with this implementation."},
        {"negative colour mode is one scan", [](HeaderPair& h) { h.scan.color_mode = -1; }, nullptr},
        {"negative colour mode, one component",
         [](HeaderPair& h) {
             h.scan.color_mode = -1;
             h.scan.comp = 1;
         },
         "In this implementation, when single scan, all components must be in the scan."},
        {"plane scan of component 2 at index 1", [](HeaderPair& h) { h.plane(2, 1); }, nullptr},
        {"plane scan of component 2 at index 0", [](HeaderPair& h) { h.plane(2, 0); },
         "Components id in multiple scan not compatible with this implementation."},
        {"plane scan with three components",
         [](HeaderPair& h) {
             h.plane(1, 0);
             // Has to follow plane(), which sets the count to 1.
             h.scan.comp = 3;
         },
         "Only 1 component per scan for plane interleaved mode."},
    };
    for (const SupportCase& c : cases) {
        SCOPED_TRACE(c.what);
        HeaderPair headers;
        c.change(headers);
        TStringList log;
        // The log starts with a line of its own, so the counts show that a check appends one
        // message and neither clears the log nor adds a line on success.
        log.Add("earlier line");
        const int32_t result = check_header_support(&headers.frame, &headers.scan, headers.index, log);
        if (c.message) {
            EXPECT_EQ(result, 10);
            // An ASSERT, because the next line reads entry 1, which must exist.
            ASSERT_EQ(log.Count(), 2);
            EXPECT_EQ(log[1], c.message);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(log.Count(), 1);
        }
    }
}

// Passes when the action throws ECodecError with exactly this text. Exceptions of other types are
// not caught here and fail the test through the framework.
void ExpectCodecError(const std::function<void()>& action, const std::string& message)
{
    try {
        action();
        // Records the failure without throwing, so the handler below is not entered by it.
        ADD_FAILURE() << "no codec error, expected \"" << message << "\"";
    } catch (const ECodecError& error) {
        EXPECT_EQ(error.what(), message);
    }
}

TEST(Allocators, GiveZeroFilledBlocks)
{
    auto* block = static_cast<uint8_t*>(safealloc(100));
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(block[i], 0) << i;
    // The blocks are released with std::free, so the allocators must keep to the C heap; memory
    // from new would not match.
    std::free(block);

    auto* table = static_cast<int32_t*>(safecalloc(1000, 4));
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(table[i], 0) << i;
    std::free(table);
}

TEST(Allocators, RefuseEmptyNegativeAndOverflowingSizes)
{
    const char* allocMessage = "safealloc: Out of memory. Aborting...";
    const char* callocMessage = "safecalloc: Out of memory. Aborting...";
    ExpectCodecError([] { safealloc(0); }, allocMessage);
    ExpectCodecError([] { safealloc(-1); }, allocMessage);

    // Zero and negative factors are refused one by one, since -2 * -2 = 4 would look valid as a
    // product. The larger rows need the product to be judged before it is cut to 32 bits.
    struct {
        int32_t count, size;
    } const refused[] = {
        {0, 4},
        {4, 0},
        {-1, 4},
        {4, -1},
        {-2, -2},            // positive product of two negatives
        {65536, 65536},      // wraps to 0 in 32 bits
        {65537, 65537},      // wraps to 131073: a block far too small
        {0x40000000, 4},     // wraps to 0
        {0x7FFFFFFF, 2},     // wraps negative
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(testing::Message() << r.count << " x " << r.size);
        ExpectCodecError([&] { safecalloc(r.count, r.size); }, callocMessage);
    }
}

// Format differs from printf in places the messages rely on: %x prints capitals, and a std::string
// can be passed for %s directly. The width in %04x is a minimum, so 0x12345 keeps its five digits.
TEST(Format, FormatsAsTheMessagesExpect)
{
    EXPECT_EQ(Format("%d", 42), "42");
    EXPECT_EQ(Format("%d", -7), "-7");
    EXPECT_EQ(Format("%i", 123456), "123456");
    EXPECT_EQ(Format("%x", 255), "FF");
    EXPECT_EQ(Format("%x", 0xABCDEF), "ABCDEF");
    EXPECT_EQ(Format("%04x", 0xA), "000A");
    EXPECT_EQ(Format("%04x", 0xFFD9), "FFD9");
    EXPECT_EQ(Format("%04x", 0x12345), "12345");
    EXPECT_EQ(Format("%s", "text"), "text");
    EXPECT_EQ(Format("%s", std::string("more")), "more");
    EXPECT_EQ(Format("%d%%", 100), "100%");
    EXPECT_EQ(Format("Allowed range for %s is [%d..%d]: got %d", "rows", 1, 65535, 0),
              "Allowed range for rows is [1..65535]: got 0");
    // The doubled backslash in the source is one backslash followed by the letter n. Format passes
    // both through and does not make a line break of them, which the marker reader's messages also
    // show.
    EXPECT_EQ(Format("got %04x\\n", 0x1234), "got 1234\\n");
}

}  // namespace
