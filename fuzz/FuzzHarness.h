#pragma once
// Runs the decoder and the marker-segment readers over untrusted bytes. Shared by the fuzz
// targets and the robustness tests, so that a crasher replays in the normal test suite
// exactly as the fuzzer ran it.
//
// A clean end is: the decoder returns true or false, or a codec error. A stream error from
// the capped output below is clean too. Anything else escapes: an EAssertionFailed from the
// codec, or an EHarnessFinding when a result breaks what the format promises.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <cstring>

#include <jls/jls.h>

#include "klJLSDecoder.h"
#include "klJLSJpegmark.h"

using namespace jls_internal;

namespace fuzzing {

class EHarnessFinding : public std::logic_error {
public:
    explicit EHarnessFinding(const std::string& message) : std::logic_error(message) {}
};

inline void Require(bool condition, const std::string& what)
{
    if (!condition)
        throw EHarnessFinding(what);
}

// A memory stream that refuses to grow past a limit, as a full disk would. A hostile stream
// of a few kilobytes may declare, and legitimately code with long runs, gigabytes of samples.
class TCappedMemoryStream : public TMemoryStream {
public:
    explicit TCappedMemoryStream(int64_t limit) : FLimit(limit) {}
    void Write(const void* buffer, int64_t count) override
    {
        if (count > 0 && Position() + count > FLimit)
            throw EStreamError("Output limit of the harness reached");
        TMemoryStream::Write(buffer, count);
    }

private:
    int64_t FLimit;
};

// Enough for every image a fuzzed stream of a few dozen kilobytes codes in its samples' own
// bits, small enough to keep each run short under the sanitizers.
constexpr int64_t kDecodeOutputLimit = 16 << 20;

enum class Outcome { Decoded, Refused, CodecError, OutputLimit };

struct DecodeResult {
    Outcome outcome = Outcome::Refused;
    std::string message;
};

// threads > 1 also gives the output room up to the limit, so that restart intervals and
// scans may be decoded side by side.
inline DecodeResult DecodeBytes(const uint8_t* data, size_t size, int64_t outputLimit = kDecodeOutputLimit,
                                int32_t threads = 1)
{
    TMemoryStream in(std::vector<uint8_t>(data, data + size));
    TCappedMemoryStream out(outputLimit);
    if (threads > 1)
        out.SetCapacity(outputLimit);
    TklJLSDecoder decoder;
    decoder.SetInputStream(&in);
    decoder.SetOutputStream(&out);
    decoder.SetThreads(threads);
    DecodeResult result;
    try {
        const bool ok = decoder.Execute();
        result.outcome = ok ? Outcome::Decoded : Outcome::Refused;
        result.message = decoder.Log().Last();
    } catch (const ECodecError& e) {
        result.outcome = Outcome::CodecError;
        result.message = e.what();
        return result;
    } catch (const EStreamError& e) {
        result.outcome = Outcome::OutputLimit;
        result.message = e.what();
        return result;
    }
    if (result.outcome != Outcome::Decoded)
        return result;

    // An accepted stream describes a real image and the output holds exactly its samples.
    const int64_t W = decoder.Width(), H = decoder.Height(), C = decoder.Components();
    Require(W >= 1 && W <= MAX_DIMENSION && H >= 1 && H <= MAX_DIMENSION, "accepted a stream with an impossible size");
    Require(C >= 1 && C <= MAX_COMPONENTS, "accepted a stream with an impossible component count");
    Require(decoder.bpp >= 2 && decoder.bpp <= 16, "accepted a stream with an impossible bpp");
    Require(decoder.MAXVAL() >= 1 && decoder.MAXVAL() <= 65535, "accepted a stream with an impossible MAXVAL");
    Require(out.Position() == 0, "output stream not moved back to its start");
    // Subsampled components each have their own size (all the image's otherwise).
    int64_t samples = 0;
    for (int32_t i = 0; i < C; ++i)
        samples += static_cast<int64_t>(decoder.ComponentWidth(i)) * decoder.ComponentHeight(i);
    const int64_t bytes = out.Size();
    // A mapping table gives 1 to 3 bytes a sample; only 8-bit images carry one.
    const bool sized = decoder.bpp > 8 ? bytes == 2 * samples
                                       : bytes == samples || bytes == 2 * samples || bytes == 3 * samples;
    Require(sized, "output size does not match the image: " + std::to_string(bytes) + " bytes for " +
                       std::to_string(samples) + " samples");
    return result;
}

// Walks the bytes as the decoder reads its headers: finds each marker and hands the bytes after
// it to the reader of that marker's segment, any other marker to read_marker. Checks that
// every segment read without an error holds only what the readers promise, and that each
// reader reports the bytes it took. Returns the number of segments read; malformed ones
// raise codec errors.
inline int WalkSegments(const uint8_t* data, size_t size)
{
    TMemoryStream in(std::vector<uint8_t>(data, data + size));
    TklJLSBitIO bitio(&in, nullptr);
    auto info = std::make_unique<TImageInfo>();
    TklJLSJpegMark mark(&bitio, info.get());
    struct Tables {
        TABLE_ARRAY slots = {};
        ~Tables()
        {
            for (auto* slot : slots)
                std::free(slot);
        }
    } tables;
    Tjpeg_ls_header header{};
    header.TABLE = &tables.slots;
    bitio.bufiinit();
    // The byte position is the buffer position while the whole input sits in the first chunk.
    const bool oneChunk = size < static_cast<size_t>(BIT_BUFFER_SIZE);
    auto consumed = [&bitio]() { return static_cast<int64_t>(bitio.fp); };

    int segments = 0;
    for (;;) {
        int32_t marker = 0;
        const int32_t seek = mark.seek_marker(&in, &marker);
        if (seek < 0)
            break;
        Require(seek >= 2 && (marker & 0xFF80) == 0xFF80, "seek_marker returned a non-marker");
        const int64_t before = consumed();
        const int64_t pastBefore = bitio.pastend;
        int32_t count = 0;
        switch (marker) {
        case SOF_LS: {
            Tjpeg_ls_header frame{};
            count = mark.read_jpegls_frame(&in, &frame);
            Require(frame.comp >= 1 && frame.comp <= MAX_COMPONENTS, "frame: component count out of range");
            Require(frame.alp >= 4 && frame.alp <= 65536 && (frame.alp & (frame.alp - 1)) == 0,
                    "frame: alphabet not 2^P with P in 2..16");
            Require(frame.rows >= 0 && frame.rows <= 65535 && frame.columns >= 0 && frame.columns <= 65535,
                    "frame: size out of range");
            for (int32_t i = 0; i < frame.comp; ++i)
                Require(frame.samplingx[i] >= 1 && frame.samplingx[i] <= 4 && frame.samplingy[i] >= 1 &&
                            frame.samplingy[i] <= 4,
                        "frame: sampling factor out of range");
            Require(count == 8 + 3 * frame.comp, "frame: wrong byte count");
            break;
        }
        case SOS: {
            Tjpeg_ls_header scan{};
            count = mark.read_jpegls_scan(&in, &scan);
            Require(scan.comp >= 1 && scan.comp <= MAX_COMPONENTS, "scan: component count out of range");
            Require(scan.NEAR >= 0 && scan.NEAR <= 255, "scan: NEAR out of range");
            Require(scan.color_mode >= 0 && scan.color_mode <= 2, "scan: interleave out of range");
            Require((scan.comp == 1) == (scan.color_mode == 0), "scan: interleave does not fit the components");
            Require(scan.shift >= 0 && scan.shift <= 15, "scan: shift out of range");
            Require(count == 6 + 2 * scan.comp, "scan: wrong byte count");
            break;
        }
        case LSE: {
            header.need_table = 0;
            header.Wxy = 0;
            count = mark.read_jpegls_extmarker(&in, &header);
            if (header.Wxy != 0) {
                Require(header.Wxy >= 2 && header.Wxy <= 4 && count == 4 + 2 * header.Wxy,
                        "oversize dimensions: wrong byte width or count");
                Require(header.rows >= 0 && header.columns >= 0, "oversize dimensions: size out of range");
            } else if (header.need_table) {
                Require(header.TID < MAX_TABLES && header.Wt >= 1 && header.Wt <= 3,
                        "mapping table: identifier or width out of range");
                Require(tables.slots[header.TID] != nullptr, "mapping table: no table stored");
                Require(count == 5 + static_cast<int32_t>(header.MAXTAB + 1) * static_cast<int32_t>(header.Wt),
                        "mapping table: wrong byte count");
            } else {
                Require(header.alp >= 1 && header.alp <= 65536, "preset parameters: MAXVAL out of range");
                Require(count == 13, "preset parameters: wrong byte count");
            }
            break;
        }
        case DRI:
            count = mark.read_jpegls_restartmarker(&in, &header);
            Require(header.restart_interval >= 0, "restart interval negative");
            Require(count >= 3 && count <= 6, "restart interval: wrong byte count");
            break;
        case DNL: {
            Tjpeg_ls_header lines{};
            count = mark.read_jpegls_dnl(&in, &lines);
            Require(lines.rows >= 1 && count >= 4 && count <= 6, "DNL: lines or byte count out of range");
            break;
        }
        case SOI:
        case EOI:
            break;
        default: {
            // Restart markers stand alone; any other marker's following bytes go to
            // read_marker, which must find a marker there or refuse.
            if (marker >= RST0 && marker <= RST0 + 7)
                break;
            int32_t next = -1;
            count = mark.read_marker(&in, &next);
            if (count < 0)
                return segments;
            Require(count == 2 && (next >> 8) == 0xFF, "read_marker returned a non-marker");
            break;
        }
        }
        // A reader that ran out of input must have said so with its codec error.
        Require(bitio.pastend == pastBefore, "a segment reader accepted bytes beyond the input");
        if (oneChunk)
            Require(consumed() - before == count, "a segment reader took other bytes than it reported");
        ++segments;
    }
    return segments;
}

// Encodes a small image built from the bytes with parameters taken from them through the
// library's API, decodes the stream the same way, and requires every sample back exactly, or
// within NEAR.
//
// The first 16 bytes choose the parameters (missing ones read as 0), the rest are the samples,
// repeated as often as the image needs:
//   0 width - 1, 1 height - 1 (both mod 64), 2 interleave (mod 3), 3 components - 1 (mod 6 for
//   plane by plane, mod 4 else), 4 MAXVAL 2^(1 + v mod 16) - 1 below 192, else 5-6 any MAXVAL,
//   7 odd for NEAR > 0, 8 NEAR, 9 which thresholds are given (bits 0-2), 10-15 their values
//   (each fitted between the one before and MAXVAL), and the restart interval from byte 16.
struct RoundTripParameters {
    int32_t width = 1, height = 1, ilv = 0, components = 1, maxval = 255, near = 0;
    int32_t t1 = 0, t2 = 0, t3 = 0, restart = 0;
};

inline RoundTripParameters ChooseParameters(const uint8_t* data, size_t size)
{
    auto byte = [&](size_t i) -> int32_t { return i < size ? data[i] : 0; };
    auto word = [&](size_t i) -> int32_t { return byte(i) << 8 | byte(i + 1); };
    RoundTripParameters p;
    p.width = 1 + byte(0) % 64;
    p.height = 1 + byte(1) % 64;
    p.ilv = byte(2) % 3;
    p.components = 1 + byte(3) % (p.ilv == 0 ? 6 : 4);
    p.maxval = byte(4) < 192 ? (1 << (1 + byte(4) % 16)) - 1 : 1 + word(5) % 65535;
    const int32_t maxNear = std::min(255, p.maxval / 2);
    p.near = byte(7) % 2 == 1 && maxNear > 0 ? 1 + byte(8) % maxNear : 0;
    const int32_t given = byte(9);
    const int32_t t1 = p.near + 1 + word(10) % (p.maxval - p.near);
    const int32_t t2 = t1 + word(12) % (p.maxval - t1 + 1);
    const int32_t t3 = t2 + word(14) % (p.maxval - t2 + 1);
    p.t1 = given & 1 ? t1 : 0;
    p.t2 = given & 2 ? t2 : 0;
    p.t3 = given & 4 ? t3 : 0;
    static const int32_t kLongIntervals[] = {64, 65535, 65536, 70000, INT32_MAX};
    const int32_t r = byte(16);
    p.restart = r < 128 ? 0 : r < 251 ? r - 127 : kLongIntervals[r - 251];
    return p;
}

inline void RoundTrip(const uint8_t* data, size_t size)
{
    constexpr size_t kParameterBytes = 17;
    const RoundTripParameters p = ChooseParameters(data, size);
    const uint8_t* sampleBytes = size > kParameterBytes ? data + kParameterBytes : nullptr;
    const size_t sampleCount = size > kParameterBytes ? size - kParameterBytes : 0;
    const bool wide = p.maxval > 255;
    const auto components = static_cast<size_t>(p.components);
    const size_t pixels = static_cast<size_t>(p.width) * static_cast<size_t>(p.height);
    const size_t total = pixels * components;

    // The image, pixel after pixel with the components of a pixel together.
    std::vector<uint16_t> image(total, 0);
    for (size_t i = 0; i < total && sampleCount > 0; ++i) {
        const uint32_t raw = wide ? static_cast<uint32_t>(sampleBytes[(2 * i) % sampleCount] |
                                                          sampleBytes[(2 * i + 1) % sampleCount] << 8)
                                  : sampleBytes[i % sampleCount];
        image[i] = static_cast<uint16_t>(raw % (static_cast<uint32_t>(p.maxval) + 1));
    }
    // Planes for plane-by-plane coding, pixels interleaved otherwise: both buffer layouts of
    // the library are exercised, and each is the codec's own order.
    const bool planar = p.ilv == 0 && p.components > 1;
    auto bufferIndex = [&](size_t i) { return planar ? (i % components) * pixels + i / components : i; };
    const int sampleBytes16 = wide ? 2 : 1;
    std::vector<uint8_t> raw(total * static_cast<size_t>(sampleBytes16));
    for (size_t i = 0; i < total; ++i) {
        const size_t at = bufferIndex(i);
        if (wide)
            std::memcpy(&raw[2 * at], &image[i], 2);
        else
            raw[at] = static_cast<uint8_t>(image[i]);
    }
    // Built only for a message: the round trip runs tens of thousands of times a minute.
    auto what = [&p]() {
        return "round trip " + std::to_string(p.width) + "x" + std::to_string(p.height) + "x" +
               std::to_string(p.components) + " ilv " + std::to_string(p.ilv) + " MAXVAL " +
               std::to_string(p.maxval) + " NEAR " + std::to_string(p.near) + " T " + std::to_string(p.t1) + "/" +
               std::to_string(p.t2) + "/" + std::to_string(p.t3) + " restart " + std::to_string(p.restart) + ": ";
    };
    auto check = [&what](bool condition, auto&& message) {
        if (!condition)
            throw EHarnessFinding(what() + std::string(message()));
    };
    jls_params params{};
    params.width = p.width;
    params.height = p.height;
    params.components = p.components;
    params.maxval = p.maxval;
    params.near = p.near;
    params.interleave = static_cast<jls_interleave>(p.ilv);
    params.t1 = p.t1;
    params.t2 = p.t2;
    params.t3 = p.t3;
    params.restart_interval = p.restart;
    const jls_format format{sampleBytes16, planar ? JLS_LAYOUT_PLANAR : JLS_LAYOUT_INTERLEAVED, 0};
    std::vector<uint8_t> coded(jls_encode_bound(&params));
    size_t written = 0;
    const jls_status encoded = jls_encode(&params, raw.data(), raw.size(), &format, coded.data(), coded.size(), &written);
    // A restart interval is a count of rows, at most 65535.
    if (p.restart > 65535) {
        check(encoded == JLS_ERROR_INVALID_PARAMETER, [] { return "a restart interval above 65535 was not refused"; });
        return;
    }
    // Thresholds given in part meet the defaults of the others, which only rise to earlier
    // given ones: a T2 below the default T1, say, makes a set the encoder must refuse.
    int resolved[3] = {p.t1, p.t2, p.t3};
    jls_default_thresholds(p.maxval, p.near, &resolved[0], &resolved[1], &resolved[2]);
    if (!(p.near + 1 <= resolved[0] && resolved[0] <= resolved[1] && resolved[1] <= resolved[2] &&
          resolved[2] <= p.maxval)) {
        check(encoded == JLS_ERROR_INVALID_PARAMETER, [] { return "thresholds out of order were not refused"; });
        return;
    }
    check(encoded == JLS_OK, [&] { return std::string("encoder refused valid parameters: ") + jls_strerror(encoded); });
    coded.resize(written);

    jls_info info{};
    std::vector<uint8_t> out(raw.size());
    jls_decoder* decoder = jls_decoder_create();
    check(decoder != nullptr, [] { return "no decoder"; });
    const jls_status decoded = jls_decoder_decode(decoder, coded.data(), coded.size(), &format, out.data(), out.size(), &info);
    const std::string last = jls_decoder_message(decoder);
    jls_decoder_destroy(decoder);
    check(decoded == JLS_OK, [&] { return "decoder refused the encoder's stream: " + last; });
    check(info.width == p.width && info.height == p.height && info.components == p.components,
          [] { return "decoded size differs"; });
    check(info.near == p.near, [] { return "decoded NEAR differs"; });
    check(info.maxval == p.maxval, [&] { return "decoded MAXVAL differs: " + std::to_string(info.maxval); });
    check(info.interleave == (p.components == 1 ? 0 : p.ilv), [] { return "decoded interleave differs"; });
    const int32_t T1 = info.t1, T2 = info.t2, T3 = info.t3;
    auto thresholds = [&] { return std::to_string(T1) + "/" + std::to_string(T2) + "/" + std::to_string(T3); };
    check((p.t1 == 0 || T1 == p.t1) && (p.t2 == 0 || T2 == p.t2) && (p.t3 == 0 || T3 == p.t3),
          [&] { return "decoded thresholds differ from those given: " + thresholds(); });
    // All given or all defaults: what the stream carries must be a valid set.
    if ((p.t1 == 0) == (p.t2 == 0) && (p.t2 == 0) == (p.t3 == 0))
        check(p.near + 1 <= T1 && T1 <= T2 && T2 <= T3 && T3 <= p.maxval,
              [&] { return "thresholds in the stream are not valid: " + thresholds(); });
    if (p.restart > 0)
        check(info.restart_interval == p.restart, [] { return "decoded restart interval differs"; });
    for (size_t i = 0; i < total; ++i) {
        const size_t at = bufferIndex(i);
        uint16_t v16 = 0;
        if (wide)
            std::memcpy(&v16, &out[2 * at], 2);
        const int32_t v = wide ? v16 : out[at];
        const int32_t error = v > image[i] ? v - image[i] : image[i] - v;
        check(v <= p.maxval && error <= p.near, [&] {
            return "sample " + std::to_string(i) + " was " + std::to_string(image[i]) + ", decoded " +
                   std::to_string(v);
        });
    }
}

// For the fuzz targets: anything but a clean end is a finding, so print it and abort, which
// makes libFuzzer keep the input.
template <typename Run>
int RunTarget(Run run)
{
    try {
        run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "\n*** finding: %s\n", e.what());
        std::fflush(stderr);
        std::abort();
    }
    return 0;
}

}  // namespace fuzzing
