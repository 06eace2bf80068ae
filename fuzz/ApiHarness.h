#pragma once
// The C API with fuzzed buffer formats (sample size, layout, any stride), parameters and
// caller-filled records, over honest buffer sizes. Encodes a small image, decodes the stream
// into a second fuzzed format, and decodes the input's tail as a stream of its own. Whatever
// the values, every call returns a status and touches no byte outside the buffers it was given
// (the sanitizers watch). Shared by fuzz_api and the robustness tests.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <jls/jls.h>

#include "FuzzHarness.h"

namespace fuzzing {

namespace api {

// Takes values from the front of the input; missing bytes read as 0.
class TCursor {
public:
    TCursor(const uint8_t* data, size_t size) : FData(data), FSize(size) {}
    uint8_t Byte() { return FAt < FSize ? FData[FAt++] : 0; }
    size_t Size()
    {
        size_t value = 0;
        for (int i = 0; i < 8; ++i)
            value = value << 8 | Byte();
        return value;
    }
    const uint8_t* Rest() const { return FData + std::min(FAt, FSize); }
    size_t Left() const { return FSize - std::min(FAt, FSize); }

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FAt = 0;
};

// Larger buffers are not allocated: the call gets a smaller one and says so.
constexpr size_t kBufferLimit = 1 << 20;

// A format of any sample size and layout, its stride packed, a few bytes longer than a row, or
// any 64-bit value.
inline jls_format FuzzedFormat(TCursor& in, size_t rowSamples)
{
    jls_format format{};
    format.sample_bytes = in.Byte() % 4;
    // Stored as a C caller may: any int in the enum's place.
    const int layout = in.Byte() % 3;
    std::memcpy(&format.layout, &layout, sizeof layout);
    const uint8_t kind = in.Byte();
    format.stride = kind < 128 ? 0 : kind < 224 ? rowSamples * 2 + kind % 16 : in.Size();
    return format;
}

inline int NoOutput(void*, const void*, size_t) { return 0; }

}  // namespace api

inline void DriveApi(const uint8_t* data, size_t size)
{
    using namespace api;
    TCursor in(data, size);
    jls_params params{};
    params.width = 1 + in.Byte() % 32;
    params.height = 1 + in.Byte() % 32;
    params.components = 1 + in.Byte() % 5;
    const int interleave = in.Byte() % 5;
    std::memcpy(&params.interleave, &interleave, sizeof interleave);
    // Bytes taken one statement at a time: the order must not depend on the compiler, so that
    // an input replays in the tests as the fuzzer ran it.
    if (in.Byte() >= 128) {
        const int high = in.Byte();
        params.maxval = high << 8 | in.Byte();
    }
    params.near = in.Byte() % 8;
    params.t1 = in.Byte() % 64;
    params.t2 = in.Byte() % 128;
    params.t3 = in.Byte();
    params.reset = in.Byte();
    params.restart_interval = in.Byte() % 8;
    params.color_transform = in.Byte() % 5;
    const int threads = in.Byte() % 3;
    const size_t rowSamples = static_cast<size_t>(params.width) * static_cast<size_t>(params.components);
    const jls_format from = FuzzedFormat(in, rowSamples);
    const jls_format to = FuzzedFormat(in, rowSamples);

    // The samples: the caller's whole buffer as its format says, or a short one.
    size_t needed = 0;
    {
        jls_info info{};
        info.width = params.width;
        info.height = params.height;
        info.components = params.components;
        info.maxval = 255;
        for (int c = 0; c < params.components; ++c)
            info.component[c] = jls_component{c + 1, 1, 1, params.width, params.height};
        if (jls_decoded_size(&info, &from, &needed) != JLS_OK || needed > kBufferLimit)
            needed = in.Byte();
    }
    std::vector<uint8_t> pixels(needed);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 7 + (i >> 8));

    const size_t bound = jls_encode_bound(&params);
    std::vector<uint8_t> stream(std::min(bound, kBufferLimit));
    size_t written = 0;
    jls_encoder* encoder = jls_encoder_create();
    Require(encoder != nullptr, "no encoder");
    jls_encoder_set_threads(encoder, threads);
    jls_status status = jls_encoder_set_params(encoder, &params);
    if (status == JLS_OK)
        status = jls_encoder_encode(encoder, pixels.data(), pixels.size(), &from, stream.data(), stream.size(),
                                    &written);
    Require(status != JLS_OK || written <= stream.size(), "wrote past the stream buffer");
    Require(status == JLS_OK || written == 0, "a failed encoding reports bytes written");
    jls_encoder_encode_to(encoder, pixels.data(), pixels.size(), &from, NoOutput, nullptr);
    jls_encoder_destroy(encoder);
    stream.resize(written);

    // Decodes `bytes` into the `to` format, in a buffer of the size asked for when it is small.
    auto decode = [&](const uint8_t* bytes, size_t count) {
        jls_info info{};
        size_t capacity = 0;
        if (jls_read_header(bytes, count, &info) != JLS_OK || jls_decoded_size(&info, &to, &capacity) != JLS_OK ||
            capacity > kBufferLimit)
            capacity = in.Byte();
        std::vector<uint8_t> out(capacity);
        jls_decoder* decoder = jls_decoder_create();
        Require(decoder != nullptr, "no decoder");
        jls_decoder_set_threads(decoder, threads);
        const jls_status result = jls_decoder_decode(decoder, bytes, count, &to, out.data(), out.size(), &info);
        Require(result == JLS_OK || std::strlen(jls_decoder_message(decoder)) > 0,
                         "a failure without a message");
        jls_decoder_destroy(decoder);
        return result;
    };
    if (!stream.empty())
        decode(stream.data(), stream.size());
    decode(in.Rest(), in.Left());

    // A record the caller filled in from nothing but bytes.
    jls_info record{};
    std::memcpy(&record, in.Rest(), std::min(in.Left(), sizeof record));
    // A C caller's enum holds any int; in C++ only the named values are defined.
    record.interleave = JLS_INTERLEAVE_NONE;
    size_t recordSize = 0;
    jls_decoded_size(&record, &to, &recordSize);
}

}  // namespace fuzzing
