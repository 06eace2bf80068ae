// Coding one image on several threads: the encoder's stripes are restart intervals, and a
// decode on any number of threads gives what one thread gives, failures included.
#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>
#include <random>

#include "TestImages.h"

namespace {

struct Layout {
    int32_t components;
    int32_t ilv;
};
const Layout kLayouts[] = {{1, 0}, {3, 0}, {3, 1}, {3, 2}, {2, 1}, {4, 2}};

// Rows per stripe the encoder picks for `threads`: one stripe per thread, or, plane by plane,
// enough that the planes share the threads evenly; 0 where one stripe per scan remains.
int32_t StripeRows(int32_t threads, int32_t scans, int32_t rows)
{
    const int32_t stripes = threads / std::gcd(scans, threads);
    return stripes > 1 && rows > 1 ? (rows + stripes - 1) / stripes : 0;
}

TEST(Parallel, EncoderStripesAreTheOneThreadStreamWithRestartIntervals)
{
    const int32_t heights[] = {1, 2, 5, 31};
    const int32_t maxvals[] = {255, 4095};
    int32_t n = 0;
    for (const Layout& layout : kLayouts)
        for (const int32_t height : heights)
            for (const int32_t threads : {2, 3, 8}) {
                const int32_t maxval = maxvals[n % 2];
                const int32_t near = n % 3 == 2 ? 2 : 0;
                ++n;
                const TestImage image =
                    MakeImage(23, height, layout.components, maxval, Pattern::Mixed, static_cast<uint32_t>(n));
                const int32_t scans = layout.ilv == 0 ? layout.components : 1;
                EncodeSettings one;
                one.ilv = layout.ilv;
                one.near = near;
                one.restart = StripeRows(threads, scans, height);
                EncodeSettings many = one;
                many.restart = 0;
                many.threads = threads;
                const std::string label = "components " + std::to_string(layout.components) + " ilv " +
                                          std::to_string(layout.ilv) + " rows " + std::to_string(height) +
                                          " threads " + std::to_string(threads) + " maxval " + std::to_string(maxval);
                const std::vector<uint8_t> expected = Encode(image, one);
                ASSERT_FALSE(expected.empty()) << label;
                EXPECT_EQ(Encode(image, many), expected) << label;
                // An interval asked for is kept, whatever the thread count.
                one.restart = many.restart = 3;
                EXPECT_EQ(Encode(image, many), Encode(image, one)) << label << " restart 3";
            }
}

TEST(Parallel, DecodeOnAnyNumberOfThreadsEqualsOneThread)
{
    // Intervals of one row, a last interval of one row (5 rows by 2), an interval larger than
    // the image, and more threads than intervals.
    const int32_t restarts[] = {0, 1, 2, 3, 100};
    const int32_t heights[] = {1, 5, 9};
    int32_t n = 0;
    for (const Layout& layout : kLayouts)
        for (const int32_t restart : restarts)
            for (const int32_t height : heights) {
                ++n;
                const TestImage image = MakeImage(17, height, layout.components, n % 2 ? 255 : 1023, Pattern::Mixed,
                                                  static_cast<uint32_t>(n));
                EncodeSettings settings;
                settings.ilv = layout.ilv;
                settings.restart = restart;
                settings.near = n % 4 == 3 ? 1 : 0;
                const std::vector<uint8_t> stream = Encode(image, settings);
                std::vector<uint8_t> expected;
                const Decoded one = Decode(stream, 1, &expected);
                ASSERT_TRUE(one.ok) << one.reason;
                for (const int32_t threads : {2, 3, 8}) {
                    std::vector<uint8_t> bytes;
                    const Decoded many = Decode(stream, threads, &bytes);
                    EXPECT_TRUE(many.ok) << many.reason;
                    EXPECT_EQ(bytes, expected) << "components " << layout.components << " ilv " << layout.ilv
                                               << " restart " << restart << " rows " << height << " threads "
                                               << threads;
                }
            }
}

// Positions of the restart markers (0xFF 0xD0..0xD7) in a stream.
std::vector<size_t> RestartMarkers(const std::vector<uint8_t>& stream)
{
    std::vector<size_t> positions;
    for (size_t i = 0; i + 1 < stream.size(); ++i)
        if (stream[i] == 0xFF && stream[i + 1] >= 0xD0 && stream[i + 1] <= 0xD7)
            positions.push_back(i);
    return positions;
}

TEST(Parallel, StreamDamagedInOneStripeFailsTheSameWayOnAnyNumberOfThreads)
{
    const TestImage image = MakeImage(40, 64, 1, 255, Pattern::Mixed, 7);
    EncodeSettings settings;
    settings.restart = 8;
    const std::vector<uint8_t> stream = Encode(image, settings);
    const std::vector<size_t> markers = RestartMarkers(stream);
    ASSERT_EQ(markers.size(), 7u);
    // Stripe 3 of 8 lies between the second and the third restart marker.
    const size_t from = markers[1] + 2, to = markers[2];
    const size_t middle = (from + to) / 2;
    struct Damage {
        const char* name;
        std::vector<uint8_t> stream;
    };
    std::vector<Damage> cases;
    auto with = [&](const char* name, auto change) {
        std::vector<uint8_t> damaged = stream;
        change(damaged);
        cases.push_back({name, damaged});
    };
    with("bytes changed", [&](std::vector<uint8_t>& s) {
        for (size_t i = middle; i < middle + 4; ++i)
            s[i] = static_cast<uint8_t>(s[i] ^ 0x5A);
    });
    auto at = [](std::vector<uint8_t>& s, size_t offset) { return s.begin() + static_cast<std::ptrdiff_t>(offset); };
    with("bytes missing", [&](std::vector<uint8_t>& s) { s.erase(at(s, middle), at(s, middle + 3)); });
    with("bytes added", [&](std::vector<uint8_t>& s) { s.insert(at(s, middle), {0x12, 0x34, 0x56}); });
    with("marker of the wrong number", [&](std::vector<uint8_t>& s) { s[to + 1] = 0xD5; });
    with("marker missing", [&](std::vector<uint8_t>& s) { s.erase(at(s, to), at(s, to + 2)); });
    with("marker duplicated", [&](std::vector<uint8_t>& s) { s.insert(at(s, to), {0xFF, 0xD2}); });
    with("fill byte before marker", [&](std::vector<uint8_t>& s) { s.insert(at(s, to), 0xFF); });
    with("cut short in the stripe", [&](std::vector<uint8_t>& s) { s.resize(middle); });
    with("a marker in the stripe", [&](std::vector<uint8_t>& s) {
        s[middle] = 0xFF;
        s[middle + 1] = 0xD9;
    });
    for (const Damage& damage : cases) {
        std::vector<uint8_t> expected;
        const Decoded one = Decode(damage.stream, 1, &expected);
        for (const int32_t threads : {2, 3, 8}) {
            std::vector<uint8_t> bytes;
            const Decoded many = Decode(damage.stream, threads, &bytes);
            EXPECT_EQ(many.ok, one.ok) << damage.name << ", threads " << threads;
            EXPECT_EQ(many.reason, one.reason) << damage.name << ", threads " << threads;
            EXPECT_EQ(bytes, expected) << damage.name << ", threads " << threads;
        }
    }
}

// The coded data of every scan, restart markers included: what follows each scan header up
// to the first marker that is not a restart marker.
std::vector<std::vector<uint8_t>> ScanData(const std::vector<uint8_t>& stream)
{
    std::vector<std::vector<uint8_t>> scans;
    for (size_t i = 0; i + 3 < stream.size(); ++i) {
        if (stream[i] != 0xFF || stream[i + 1] != 0xDA)
            continue;
        size_t p = i + 2 + (static_cast<size_t>(stream[i + 2]) << 8 | stream[i + 3]);
        const size_t start = p;
        while (p + 1 < stream.size() &&
               !(stream[p] == 0xFF && stream[p + 1] >= 0x80 && !(stream[p + 1] >= 0xD0 && stream[p + 1] <= 0xD7)))
            ++p;
        scans.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(start),
                           stream.begin() + static_cast<std::ptrdiff_t>(p));
        i = p - 1;
    }
    return scans;
}

TEST(Parallel, AFaultyLaterScanHeaderFailsAsOnOneThread)
{
    // Plane by plane: the second scan's header has a wrong length, which raises the codec's
    // error when it is read; with the first scan damaged too, one thread stops at the first
    // scan instead. Several threads read every header first, and must still fail alike.
    const TestImage image = MakeImage(24, 20, 3, 255, Pattern::Mixed, 11);
    EncodeSettings settings;
    settings.ilv = 0;
    const std::vector<uint8_t> stream = Encode(image, settings);
    std::vector<size_t> scans;
    for (size_t i = 0; i + 1 < stream.size(); ++i)
        if (stream[i] == 0xFF && stream[i + 1] == 0xDA)
            scans.push_back(i);
    ASSERT_EQ(scans.size(), 3u);
    std::vector<uint8_t> header = stream;
    header[scans[1] + 3] = 0x07;
    std::vector<uint8_t> both = header;
    for (size_t i = (scans[0] + scans[1]) / 2; i < (scans[0] + scans[1]) / 2 + 4; ++i)
        both[i] = static_cast<uint8_t>(both[i] ^ 0x5A);
    auto outcome = [](const std::vector<uint8_t>& bytes, int32_t threads) {
        try {
            const Decoded decoded = Decode(bytes, threads);
            return std::string(decoded.ok ? "decoded: " : "refused: ") + decoded.reason;
        } catch (const ECodecError& error) {
            return std::string("error: ") + error.what();
        }
    };
    for (const auto& bytes : {header, both}) {
        const std::string one = outcome(bytes, 1);
        EXPECT_NE(one.rfind("decoded", 0), 0u) << one;
        for (const int32_t threads : {2, 3})
            EXPECT_EQ(outcome(bytes, threads), one) << threads << " threads";
    }
    EXPECT_NE(outcome(header, 1), outcome(both, 1));
}

TEST(Parallel, StripesFollowAGivenIntervalAsAnotherEncoderPlacesItsMarkers)
{
    // The second encoder's streams with restart intervals (named _riN): stripes of N rows on
    // several threads give the same coded data, markers and their numbers included.
    int32_t cases = 0;
    for (const auto& row : ManifestRows(std::string(VECTORS_DIR) + "/foreign/MANIFEST.tsv")) {
        const std::string& name = row.at(0);
        const std::string& source = row.at(1);
        const int32_t near = std::stoi(row.at(2));
        const std::string& ilv = row.at(3);
        const size_t ri = name.find("_ri");
        if (ri == std::string::npos)
            continue;
        ++cases;
        const TestImage image = ReadPnm(std::string(VECTORS_DIR) + "/src/" + source);
        EncodeSettings settings;
        settings.near = near;
        settings.ilv = ilv == "-" ? 0 : std::stoi(ilv);
        settings.restart = std::stoi(name.substr(ri + 3));
        settings.threads = 3;
        const std::vector<uint8_t> theirs = ReadBytes(std::string(VECTORS_DIR) + "/foreign/jls/" + name + ".jls");
        const std::vector<std::vector<uint8_t>> expected = ScanData(theirs);
        ASSERT_EQ(expected.size(), settings.ilv == 0 ? static_cast<size_t>(image.components) : 1u) << name;
        EXPECT_EQ(ScanData(Encode(image, settings)), expected) << name;
    }
    EXPECT_GT(cases, 0);
}

TEST(Parallel, EveryVectorDecodesAlikeOnOneAndOnSeveralThreads)
{
    int32_t streams = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(VECTORS_DIR)) {
        if (entry.path().extension() != ".jls")
            continue;
        ++streams;
        const std::vector<uint8_t> stream = ReadBytes(entry.path().string());
        std::vector<uint8_t> expected;
        const Decoded one = Decode(stream, 1, &expected);
        std::vector<uint8_t> bytes;
        const Decoded many = Decode(stream, 4, &bytes);
        EXPECT_EQ(many.ok, one.ok) << entry.path();
        EXPECT_EQ(many.reason, one.reason) << entry.path();
        EXPECT_EQ(bytes, expected) << entry.path();
    }
    EXPECT_GT(streams, 0);
}

TEST(Parallel, WellFormedStreamsAreDecodedSideBySide)
{
    // The verbose log says how a stream was decoded: a stream the parallel decode turned down
    // would still decode correctly, on one thread, and the tests above would not notice.
    const TestImage image = MakeImage(30, 40, 3, 255, Pattern::Mixed, 3);
    for (const int32_t ilv : {0, 1, 2}) {
        EncodeSettings settings;
        settings.ilv = ilv;
        settings.threads = 2;
        const std::vector<uint8_t> stream = Encode(image, settings);
        TMemoryStream in(stream);
        TMemoryStream out;
        out.SetCapacity(static_cast<int64_t>(image.samples.size()));
        TklJLSDecoder decoder;
        decoder.SetInputStream(&in);
        decoder.SetOutputStream(&out);
        decoder.SetThreads(2);
        decoder.SetEnableLog(true);
        ASSERT_TRUE(decoder.Execute());
        bool parallel = false;
        for (const std::string& line : decoder.Log().Lines())
            parallel = parallel || line.find("on 2 threads") != std::string::npos;
        EXPECT_TRUE(parallel) << "ilv " << ilv;
    }
}

// A stream that lends no memory: the coders copy its input, and write their output row by row.
class TPlainStream : public TStream {
public:
    explicit TPlainStream(TMemoryStream& inner) : FInner(inner) {}
    int64_t Read(void* buffer, int64_t count) override { return FInner.Read(buffer, count); }
    void Write(const void* buffer, int64_t count) override { FInner.Write(buffer, count); }
    int64_t Position() const override { return FInner.Position(); }
    void SetPosition(int64_t position) override { FInner.SetPosition(position); }
    int64_t Size() const override { return FInner.Size(); }

private:
    TMemoryStream& FInner;
};

TEST(Parallel, AMemoryOutputIsNotGrownFromTheHeaderAlone)
{
    // A header claiming a large image over a few bytes of coded data: the decode on several
    // threads must not reserve the claimed size in an output that has no room for it.
    const TestImage image = MakeImage(16, 8, 1, 255, Pattern::Mixed, 9);
    EncodeSettings settings;
    settings.restart = 2;
    std::vector<uint8_t> stream = Encode(image, settings);
    // Frame header: FF F7, length, P, then rows and columns.
    for (size_t i = 0; i + 8 < stream.size(); ++i)
        if (stream[i] == 0xFF && stream[i + 1] == 0xF7) {
            stream[i + 5] = stream[i + 6] = stream[i + 7] = stream[i + 8] = 0xFF;
            break;
        }
    std::string reasons[2];
    for (const int32_t threads : {4, 1}) {
        TMemoryStream in(stream);
        TMemoryStream out;
        TklJLSDecoder decoder;
        decoder.SetInputStream(&in);
        decoder.SetOutputStream(&out);
        decoder.SetThreads(threads);
        EXPECT_FALSE(decoder.Execute());
        EXPECT_LT(out.Capacity(), int64_t{1} << 24) << threads << " threads";
        reasons[threads == 1] = decoder.Log().Last();
    }
    EXPECT_EQ(reasons[0], reasons[1]);
}

// On one thread too: rows are read and written in place where a stream lends memory, copied
// where it does not.
TEST(Parallel, StreamsThatLendNoMemoryCodeAlike)
{
    for (const int32_t threads : {1, 3})
        for (const int32_t maxval : {255, 4095}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, MAXVAL " << maxval);
            const TestImage image = MakeImage(21, 13, 3, maxval, Pattern::Mixed, 5);
            EncodeSettings settings;
            settings.ilv = 0;
            settings.threads = threads;
            const std::vector<uint8_t> expected = Encode(image, settings);
            TMemoryStream raw(ToSampleBuffer(image, true));
            TMemoryStream coded;
            TPlainStream in(raw), out(coded);
            TklJLSEncoder encoder;
            encoder.SetInputStream(&in);
            encoder.SetOutputStream(&out);
            encoder.SetWidth(image.width);
            encoder.SetHeight(image.height);
            encoder.SetComponents(image.components);
            encoder.SetMAXVAL(maxval);
            encoder.SetInterleavedMode(0);
            encoder.SetThreads(threads);
            ASSERT_TRUE(encoder.Execute());
            EXPECT_EQ(coded.Bytes(), expected);

            std::vector<uint8_t> samples;
            ASSERT_TRUE(Decode(expected, 1, &samples).ok);
            EXPECT_EQ(samples, ToSampleBuffer(image, true));
            for (const bool plainInput : {false, true}) {
                TMemoryStream source(expected);
                TMemoryStream decoded;
                decoded.SetCapacity(static_cast<int64_t>(samples.size()));
                TPlainStream plainIn(source), plainOut(decoded);
                TklJLSDecoder decoder;
                decoder.SetInputStream(plainInput ? static_cast<TStream*>(&plainIn) : &source);
                decoder.SetOutputStream(plainInput ? static_cast<TStream*>(&decoded) : &plainOut);
                decoder.SetThreads(threads);
                ASSERT_TRUE(decoder.Execute()) << decoder.Log().Last();
                EXPECT_EQ(decoded.Bytes(), samples) << (plainInput ? "plain input" : "plain output");
            }
        }
}

}  // namespace
