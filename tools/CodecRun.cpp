/*
 * Carries images between the tool's buffers and the JPEG-LS library. PrepareForEncoder settles
 * MAXVAL and the interleave mode, InCodecOrder can then split the samples into planes, and
 * EncodeSamples hands both to the library. DecodeStream reads the header before it decodes,
 * because layout and buffer size follow from it; FullSizeImage and SameWithinNEAR work on its
 * result. A TCodecRun brings in the settings and takes back time, marker bytes and log; it may
 * also lend a codec object and memory to be reused from run to run. A status other than success
 * from a codec call becomes an EDataError.
 */
#include "CodecRun.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "ToolErrors.h"
#include "platform/Streams.h"

namespace {

// What the tool codes when --ilv is not given (one component is always coded plane by plane).
constexpr int32_t DEFAULT_INTERLEAVE = JLS_INTERLEAVE_LINE;
// Room in a lent stream beyond the samples' size, for the marker segments of a stream that
// does not compress.
constexpr int64_t LENT_STREAM_MARGIN = 4096;

// Takes the most specific text there is: the codec object's message, else the library's text for
// the status, else the fallback. The message may be null, as for calls made without a codec
// object. Running out of memory has one fixed wording.
[[noreturn]] void Refuse(jls_status status, const char* message, const char* fallback)
{
    if (status == JLS_ERROR_OUT_OF_MEMORY)
        throw EDataError("out of memory");
    const std::string reason = message && *message ? message : jls_strerror(status);
    throw EDataError(reason.empty() ? fallback : reason);
}

// A library object of the caller's, else one made here, whose allocation failing is the
// tool's own "out of memory".
template <typename Object>
Object& LentOrOwn(Object* lent, std::optional<Object>& own)
{
    // A lent object stays the caller's. Otherwise the object lives in the caller's own optional,
    // which must therefore outlast the reference returned.
    if (lent)
        return *lent;
    try {
        return own.emplace();
    } catch (const std::bad_alloc&) {
        throw EDataError("out of memory");
    }
}

// The time is stored for a failing status as well, and measured on a clock that does not jump when
// the system time is set.
template <typename Call>
jls_status Timed(Call call, double& seconds)
{
    const auto start = std::chrono::steady_clock::now();
    const jls_status status = call();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return status;
}

// The encoder's output appended to a memory stream.
int AppendToStream(void* user, const void* data, size_t size)
{
    // An exception must not pass through the library's C frames, so it ends here and becomes a
    // nonzero return, which tells the encoder to stop.
    try {
        static_cast<TMemoryStream*>(user)->Write(data, static_cast<int64_t>(size));
        return 0;
    } catch (...) {
        return 1;
    }
}

// The index counts samples, not bytes.
uint16_t ReadSample(const uint8_t* samples, size_t index, int bytesPerSample)
{
    if (bytesPerSample == 1)
        return samples[index];
    uint16_t value;
    // Copied rather than read through a cast pointer, as a byte buffer need not be aligned for 16
    // bits. The two bytes are in the machine's own order.
    std::memcpy(&value, samples + 2 * index, 2);
    return value;
}

}  // namespace

uint16_t TSampleBuffer::Sample(int32_t component, size_t pixel) const
{
    // Widened before multiplying: 50000 x 50000 pixels would overflow 32 bits.
    const size_t pixels = static_cast<size_t>(Width) * static_cast<size_t>(Height);
    // In a 4 x 2 image of 3 components, component 1 of pixel 5 is at 1 * 8 + 5 = 13 in planes and
    // at 5 * 3 + 1 = 16 interleaved.
    const size_t index = Planar ? static_cast<size_t>(component) * pixels + pixel
                                : pixel * static_cast<size_t>(Components) + static_cast<size_t>(component);
    return ReadSample(Samples.data(), index, BytesPerSample());
}

// Takes the image by value, so a caller that moves it in pays for no copy of the samples.
TSampleBuffer PrepareForEncoder(TRawImage image, const TEncodeOptions& options)
{
    TSampleBuffer buffer;
    buffer.Width = image.Width;
    buffer.Height = image.Height;
    buffer.Components = image.Components;
    // An option of 0 means that none was given, and the image keeps its own.
    buffer.MAXVAL = options.MAXVAL != 0 ? options.MAXVAL : image.MAXVAL;
    buffer.InterleavedMode = image.Components == 1 ? 0 : options.InterleavedMode.value_or(DEFAULT_INTERLEAVE);
    // Done before the samples are moved out, since the conversion needs them, and so that they
    // agree with the MAXVAL the encoder is told.
    if (buffer.MAXVAL != image.MAXVAL)
        image = WithMAXVAL(image, buffer.MAXVAL);
    buffer.Samples = std::move(image.Samples);
    return buffer;
}

TSampleBuffer InCodecOrder(TSampleBuffer buffer)
{
    // Only a multi-component image coded plane by plane needs rearranging; everything else is
    // returned as it came.
    if (buffer.Planar || buffer.InterleavedMode != 0 || buffer.Components == 1)
        return buffer;
    // A full copy, which gives planes the right size; the loop then overwrites every sample.
    TSampleBuffer planes = buffer;
    planes.Planar = true;
    const size_t pixels = static_cast<size_t>(buffer.Width) * static_cast<size_t>(buffer.Height);
    const size_t bytes = static_cast<size_t>(buffer.BytesPerSample());
    // Two RGB pixels R0 G0 B0 R1 G1 B1 become R0 R1 G0 G1 B0 B1: for c = 2 and p = 0 the sample
    // moves from index 0 * 3 + 2 = 2 to 2 * 2 + 0 = 4.
    for (int32_t c = 0; c < buffer.Components; ++c)
        for (size_t p = 0; p < pixels; ++p)
            std::memcpy(&planes.Samples[(static_cast<size_t>(c) * pixels + p) * bytes],
                        &buffer.Samples[(p * static_cast<size_t>(buffer.Components) + static_cast<size_t>(c)) * bytes],
                        bytes);
    return planes;
}

// Returns the stream, or an empty vector when run.Output was lent, in which case the stream is
// left there.
std::vector<uint8_t> EncodeSamples(const TSampleBuffer& buffer, const TEncodeOptions& options, TCodecRun& run)
{
    jls_params params{};
    params.width = buffer.Width;
    params.height = buffer.Height;
    params.components = buffer.Components;
    params.maxval = buffer.MAXVAL;
    params.near = options.NEAR;
    params.interleave = static_cast<jls_interleave>(buffer.InterleavedMode);
    params.t1 = options.T1;
    params.t2 = options.T2;
    params.t3 = options.T3;
    params.reset = options.RESET.value_or(0);
    // A negative interval is passed on as 0.
    params.restart_interval = std::max(0, options.RestartInterval);
    params.color_transform = options.ColorTransform;
    std::optional<jls::encoder> own;
    // The handle belongs to the lent object or to own, so own is declared in this scope to last
    // through the calls below.
    jls_encoder* const encoder = LentOrOwn(run.Encoder, own).handle();
    jls_status status = jls_encoder_set_params(encoder, &params);
    // Later calls are skipped after a failure, so status and message belong to the call that
    // failed.
    if (status == JLS_OK)
        status = jls_encoder_set_threads(encoder, run.Threads);
    if (status != JLS_OK)
        Refuse(status, jls_encoder_message(encoder), "the encoder refused the image");

    TMemoryStream local;
    TMemoryStream& output = run.Output ? *run.Output : local;
    // A lent stream may still hold the previous run's bytes; without this the new stream would be
    // mixed with them.
    output.SetSize(0);
    output.SetPosition(0);
    // A lent stream is sized once for a stream as large as the samples: runs then rarely grow
    // it, which copies what it holds.
    if (run.Output)
        output.SetCapacity(static_cast<int64_t>(buffer.Samples.size()) + LENT_STREAM_MARGIN);
    const jls_format format{buffer.BytesPerSample(), buffer.Planar ? JLS_LAYOUT_PLANAR : JLS_LAYOUT_INTERLEAVED, 0};
    // Only the library call is timed; setting up parameters and stream capacity lies outside.
    status = Timed(
        [&] {
            return jls_encoder_encode_to(encoder, buffer.Samples.data(), buffer.Samples.size(), &format,
                                         &AppendToStream, &output);
        },
        run.Seconds);
    if (status != JLS_OK)
        Refuse(status, jls_encoder_message(encoder), "the encoder refused the image");
    run.MarkerBytes = jls_encoder_marker_bytes(encoder);
    if (run.EnableLog) {
        jls_info info;
        // Read back from the finished stream, so the log shows the values written there, also for
        // those passed as 0 above. If the header cannot be read, the log stays as it was.
        if (jls_read_header(output.Memory(), static_cast<size_t>(output.Size()), &info) == JLS_OK)
            run.Log = DescribeStream(info, run.MarkerBytes);
    }
    if (run.Output)
        return {};
    return output.TakeBytes();
}

jls_info ReadStreamHeader(const uint8_t* data, size_t size)
{
    std::optional<jls::decoder> own;
    // The type is spelled out because nullptr gives the compiler no pointer type to deduce it
    // from.
    jls_decoder* const decoder = LentOrOwn<jls::decoder>(nullptr, own).handle();
    jls_info info;
    const jls_status status = jls_decoder_read_header(decoder, data, size, &info);
    if (status != JLS_OK)
        Refuse(status, jls_decoder_message(decoder), "not a JPEG-LS stream");
    return info;
}

// The samples returned lie in run.Samples when that is lent, else in the result's own memory. Lent
// memory is overwritten by the next decode that uses it, so the earlier result must be finished
// with by then.
TDecodedStream DecodeStream(const uint8_t* data, size_t size, TCodecRun& run)
{
    std::optional<jls::decoder> own;
    jls_decoder* const decoder = LentOrOwn(run.Decoder, own).handle();
    TDecodedStream decoded;
    jls_status status = jls_decoder_set_threads(decoder, run.Threads);
    if (status == JLS_OK)
        status = jls_decoder_read_header(decoder, data, size, &decoded.Info);
    if (status != JLS_OK)
        Refuse(status, jls_decoder_message(decoder), "the decoder refused the stream");
    const jls_info& info = decoded.Info;
    // The codec's own order, so that it writes straight into the buffer.
    decoded.Planar = info.components > 1 && (info.interleave == JLS_INTERLEAVE_NONE || info.subsampled != 0);
    const jls_format format{decoded.BytesPerSample(), decoded.Planar ? JLS_LAYOUT_PLANAR : JLS_LAYOUT_INTERLEAVED, 0};
    status = jls_decoded_size(&info, &format, &decoded.SampleBytes);
    if (status != JLS_OK)
        Refuse(status, nullptr, "the decoder refused the stream");
    // Left uninitialised: pages the decoder never reaches take no memory.
    const size_t capacity = std::max<size_t>(decoded.SampleBytes, 1);
    // A reference to whichever owner applies, so the allocation below serves both cases.
    std::unique_ptr<uint8_t[]>& memory = run.Samples ? run.Samples->Bytes : decoded.Owned;
    if (!run.Samples || run.Samples->Capacity < capacity) {
        // Cleared first: if the allocation fails, the lent memory is left empty, and a stale
        // capacity would make the next run write through a null pointer.
        if (run.Samples)
            run.Samples->Capacity = 0;
        // The nothrow form returns null, so that the error can name the size wanted.
        memory.reset(new (std::nothrow) uint8_t[capacity]);
        if (!memory)
            throw EDataError("out of memory for " + std::to_string(decoded.SampleBytes) + " bytes of samples");
        if (run.Samples)
            run.Samples->Capacity = capacity;
    }
    uint8_t* samples = memory.get();
    status = Timed(
        [&] {
            return jls_decoder_decode(decoder, data, size, &format, samples,
                                      decoded.SampleBytes, nullptr);
        },
        run.Seconds);
    if (status != JLS_OK)
        Refuse(status, jls_decoder_message(decoder), "the decoder refused the stream");
    // A plain pointer beside the owner; moving the result moves ownership but not the memory, so
    // it stays valid.
    decoded.Samples = samples;
    run.MarkerBytes = jls_decoder_marker_bytes(decoder);
    if (run.EnableLog)
        run.Log = DescribeStream(info, run.MarkerBytes);
    return decoded;
}

// Gives every component the full image size by repeating samples, with no smoothing, and always
// returns interleaved samples.
TRawImage FullSizeImage(const TDecodedStream& decoded)
{
    const jls_info& info = decoded.Info;
    TRawImage image;
    image.Width = info.width;
    image.Height = info.height;
    image.Components = info.components;
    image.MAXVAL = info.maxval;
    const int bytes = image.BytesPerSample();
    image.Samples.resize(image.SampleCount() * static_cast<size_t>(bytes));
    // The largest factors stand for full resolution; the other components are scaled against them.
    int hmax = 1, vmax = 1;
    for (int32_t c = 0; c < info.components; ++c) {
        hmax = std::max(hmax, info.component[c].sampling_h);
        vmax = std::max(vmax, info.component[c].sampling_v);
    }
    size_t offset = 0;
    for (int32_t c = 0; c < info.components; ++c) {
        const jls_component& own = info.component[c];
        // Steps are counted in samples: 1 within a plane, the number of components when
        // interleaved.
        const size_t stride = decoded.Planar ? 1 : static_cast<size_t>(info.components);
        const size_t rowStride = static_cast<size_t>(own.width) * stride;
        const size_t start = decoded.Planar ? offset : static_cast<size_t>(c);
        for (int32_t y = 0; y < info.height; ++y) {
            // The row is scaled down by integer division and held to the component's last row, so
            // that rounding in its height cannot lead past its end.
            const size_t row = start + static_cast<size_t>(std::min(own.height - 1, y * own.sampling_v / vmax)) * rowStride;
            uint8_t* out = image.Samples.data() +
                           (static_cast<size_t>(y) * static_cast<size_t>(info.width) * static_cast<size_t>(info.components) +
                            static_cast<size_t>(c)) *
                               static_cast<size_t>(bytes);
            for (int32_t x = 0; x < info.width; ++x) {
                // With sampling 1 against a largest of 2, x = 0, 1, 2, 3 reads columns 0, 0, 1, 1.
                const size_t from = row + static_cast<size_t>(std::min(own.width - 1, x * own.sampling_h / hmax)) * stride;
                std::memcpy(out, decoded.Samples + from * static_cast<size_t>(bytes), static_cast<size_t>(bytes));
                // On to the same component of the next pixel, past the samples of the others.
                out += static_cast<size_t>(info.components) * static_cast<size_t>(bytes);
            }
        }
        // Planes follow one another at their own sizes, so the start of the next is a running sum
        // rather than a multiple of the image size.
        offset += static_cast<size_t>(own.width) * static_cast<size_t>(own.height);
    }
    return image;
}

bool SameWithinNEAR(const TSampleBuffer& coded, const TDecodedStream& decoded, int32_t NEAR)
{
    const jls_info& info = decoded.Info;
    // Any difference in shape or range counts as not the same, and the loops below rely on equal
    // dimensions. Subsampled streams are refused, since their planes do not have the size the
    // index assumes.
    if (info.width != coded.Width || info.height != coded.Height || info.components != coded.Components ||
        info.maxval != coded.MAXVAL || decoded.Subsampled())
        return false;
    const size_t pixels = static_cast<size_t>(coded.Width) * static_cast<size_t>(coded.Height);
    // Comparing memory is valid only for an exact match in the same sample order; otherwise the
    // loop finds each sample in its own layout.
    if (NEAR == 0 && coded.Planar == decoded.Planar && decoded.SampleBytes == coded.Samples.size())
        return std::memcmp(coded.Samples.data(), decoded.Samples, decoded.SampleBytes) == 0;
    const int bytes = decoded.BytesPerSample();
    for (int32_t c = 0; c < coded.Components; ++c)
        for (size_t p = 0; p < pixels; ++p) {
            const size_t index = decoded.Planar ? static_cast<size_t>(c) * pixels + p
                                                : p * static_cast<size_t>(coded.Components) + static_cast<size_t>(c);
            // Both values widen to int before subtracting, so the difference may be negative. With
            // NEAR 2, 100 against 102 passes and 100 against 103 does not.
            if (std::abs(coded.Sample(c, p) - ReadSample(decoded.Samples, index, bytes)) > NEAR)
                return false;
        }
    return true;
}

std::vector<std::string> DescribeStream(const jls_info& info, size_t markerBytes)
{
    const auto text = [](int value) { return std::to_string(value); };
    std::vector<std::string> lines{
        "Image: " + text(info.width) + " x " + text(info.height) + ", " + text(info.components) +
            " component(s), " + text(info.bits_per_sample) + " bits per sample, MAXVAL " + text(info.maxval),
        "Coding: NEAR " + text(info.near) + ", interleave mode " + text(info.interleave) + ", T1 " + text(info.t1) +
            ", T2 " + text(info.t2) + ", T3 " + text(info.t3) + ", RESET " + text(info.reset) +
            ", restart interval " + text(info.restart_interval) + ", scans " + text(info.scans)};
    // Sizes and factors per component are listed only for a subsampled stream.
    for (int c = 0; c < info.components && info.subsampled; ++c)
        lines.push_back("Component " + text(info.component[c].id) + ": " + text(info.component[c].width) + " x " +
                        text(info.component[c].height) + ", sampling " + text(info.component[c].sampling_h) + "x" +
                        text(info.component[c].sampling_v));
    lines.push_back("Marker segment bytes: " + std::to_string(markerBytes));
    return lines;
}
