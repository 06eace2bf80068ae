// The C entry points: each checks its arguments, drives the codec's encoder or decoder over
// memory streams, and turns every failure into a status and a message.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ByteStreams.h"
#include "HeaderReader.h"
#include "SampleLayout.h"
#include "codec/klJLSDecoder.h"
#include "codec/klJLSEncoder.h"
#include "jls/jls.h"

using namespace jls_internal;

namespace {

// A refusal found by the library itself, with its message.
struct TFailure {
    jls_status status;
    std::string message;
};

// Every refusal raised here must happen under guarded(), which catches TFailure. Thrown outside
// it, the exception would leave an extern "C" function and reach a C caller that cannot handle it.
[[noreturn]] void fail(jls_status status, std::string message) { throw TFailure{status, std::move(message)}; }

// The status of a codec fault.
jls_status status_of(TCodecFault fault)
{
    switch (fault) {
    case TCodecFault::None:
        return JLS_OK;
    case TCodecFault::InvalidArgument:
        return JLS_ERROR_INVALID_ARGUMENT;
    case TCodecFault::InvalidParameter:
        return JLS_ERROR_INVALID_PARAMETER;
    case TCodecFault::SampleRange:
        return JLS_ERROR_SAMPLE_RANGE;
    case TCodecFault::InvalidStream:
    // A malformed stream and one that ends too early share a status. Only the message can still
    // tell them apart.
    case TCodecFault::TruncatedStream:
        return JLS_ERROR_INVALID_STREAM;
    case TCodecFault::Unsupported:
        return JLS_ERROR_UNSUPPORTED;
    case TCodecFault::OutOfMemory:
        return JLS_ERROR_OUT_OF_MEMORY;
    // Leaves the switch for the return below it, which also serves a value outside the enum. There
    // is no default label, so a compiler can warn when a new fault is not handled here.
    case TCodecFault::Internal:
        break;
    }
    return JLS_ERROR_INTERNAL;
}

// Runs `body`, turning whatever it raises into a status; `message` gets the reason.
template <typename Body>
jls_status guarded(std::string& message, Body&& body)
{
    // Cleared before the run, so after a success the message is empty and never one left from an
    // earlier call.
    message.clear();
    try {
        body();
        return JLS_OK;
    } catch (const TFailure& failure) {
        message = failure.message;
        return failure.status;
    } catch (const TOutputFull&) {
        message = "the output cannot take the whole stream";
        return JLS_ERROR_BUFFER_TOO_SMALL;
    } catch (const ECodecError& error) {
        message = error.what();
        return status_of(error.Fault());
    } catch (const std::bad_alloc&) {
        // std::bad_alloc derives from std::exception, so its handler has to stand before the
        // general one. In the other order, running out of memory would be reported as an internal
        // error.
        message = "out of memory";
        return JLS_ERROR_OUT_OF_MEMORY;
    } catch (const std::exception& error) {
        message = error.what();
        return JLS_ERROR_INTERNAL;
    } catch (...) {
        // The last net: whatever type is thrown, nothing passes from here into the C caller.
        message = "unknown failure";
        return JLS_ERROR_INTERNAL;
    }
}

// A C caller may store any int in an enum field, where C++ defines only the enum's own
// values: a field is read as the int it holds until it is known to be one of them.
template <typename Enum>
int int_of(const Enum& field)
{
    // The copy below takes exactly sizeof(int) bytes from the field. On a platform with enums of
    // another size it would read too much or too little, so the build stops instead.
    static_assert(sizeof(Enum) == sizeof(int));
    int value = 0;
    std::memcpy(&value, &field, sizeof value);
    return value;
}

// Has to run before other code reads format->layout as an enum, since it proves that the field
// holds one of the two known values. The stride is not looked at here: whether it is long enough
// depends on the image, so caller_layout() decides that.
void check_format(const jls_format* format)
{
    if (!format)
        fail(JLS_ERROR_INVALID_ARGUMENT, "no buffer format given");
    if (format->sample_bytes != 1 && format->sample_bytes != 2)
        fail(JLS_ERROR_INVALID_ARGUMENT, "sample_bytes must be 1 or 2");
    const int layout = int_of(format->layout);
    if (layout != JLS_LAYOUT_INTERLEAVED && layout != JLS_LAYOUT_PLANAR)
        fail(JLS_ERROR_INVALID_ARGUMENT, "unknown buffer layout");
}

// Both bounds are inclusive. The name goes into the message as given, so a width of 0 reads "width
// must be between 1 and ..., got 0".
void check_range(int value, int lo, int hi, const char* name)
{
    if (value < lo || value > hi)
        fail(JLS_ERROR_INVALID_PARAMETER,
             std::string(name) + " must be between " + std::to_string(lo) + " and " + std::to_string(hi) +
                 ", got " + std::to_string(value));
}

// Throws on the first field out of range and changes nothing. stream_bound() relies on these
// checks, because it casts the dimensions and the component count to size_t, where a negative
// value would turn into a huge one.
void check_params(const jls_params& params)
{
    check_range(params.width, 1, JLS_MAX_DIMENSION, "width");
    check_range(params.height, 1, JLS_MAX_DIMENSION, "height");
    check_range(params.components, 1, JLS_MAX_COMPONENTS, "components");
    // Checked through int_of() first, so that the next line may compare the field as an enum.
    check_range(int_of(params.interleave), JLS_INTERLEAVE_NONE, JLS_INTERLEAVE_SAMPLE, "interleave mode");
    if (params.components > 1 && params.interleave == JLS_INTERLEAVE_SAMPLE)
        check_range(params.components, 1, JLS_MAX_SAMPLE_INTERLEAVED, "components of a sample-interleaved image");
    check_range(params.color_transform, JLS_COLOR_TRANSFORM_NONE, JLS_COLOR_TRANSFORM_HP3, "colour transform");
    // A transform works on exactly three components, and only in lossless coding. Both conditions
    // are tested here, before any samples are seen.
    if (params.color_transform != JLS_COLOR_TRANSFORM_NONE) {
        if (params.components != 3)
            fail(JLS_ERROR_INVALID_PARAMETER, "a colour transform needs three components");
        if (params.near != 0)
            fail(JLS_ERROR_INVALID_PARAMETER, "a colour transform needs lossless coding (NEAR 0)");
    }
    check_range(params.maxval, 0, 65535, "MAXVAL");
    // A MAXVAL of 0 means that none was chosen. The sample size that settles it is not known until
    // Encode(), which takes 255 or 65535, so the limits below use the larger value.
    const int maxval = params.maxval ? params.maxval : 65535;
    // NEAR may reach half of MAXVAL but not more than 255: a MAXVAL of 255 allows up to 127, 4095
    // allows 255, and 1 allows only 0.
    check_range(params.near, 0, std::min(255, maxval / 2), "NEAR");
    check_range(params.t1, 0, maxval, "T1");
    check_range(params.t2, 0, maxval, "T2");
    check_range(params.t3, 0, maxval, "T3");
    // 0 leaves RESET to the codec, as Encode() then does not set it. Any other value must be at
    // least 3, and may reach 255 even when MAXVAL is smaller.
    if (params.reset != 0)
        check_range(params.reset, 3, std::max(255, maxval), "RESET");
    check_range(params.restart_interval, 0, 65535, "restart interval");
}

// The codec's own bound on a thread count.
constexpr int MAX_THREADS = 1024;

// Fewer samples than this decode faster on one thread than on several: handing the parts to
// other threads costs about as much as decoding them (python/benchmarks/small_images.py).
constexpr size_t kParallelSamples = 16384;

// The caller's buffer: 8 or 16 bits in host order, as the format says.
TLayout caller_layout(const TGeometry& geometry, const jls_format& format)
{
    // A single component has nothing to interleave, so it counts as planar whatever the format
    // says. Encode() likewise picks plane-by-plane coding for one component, so both layouts
    // describe it the same way and its samples may be used in place.
    const TLayout layout = TLayout::Make(geometry, format.sample_bytes, TByteOrder::Host,
                                         format.layout == JLS_LAYOUT_PLANAR || geometry.Components() == 1,
                                         format.stride);
    // Tested ahead of Valid() so that a short stride gets its own message. Other layout faults are
    // reported as a size that does not fit.
    if (layout.fault == TLayoutFault::ShortStride)
        fail(JLS_ERROR_INVALID_ARGUMENT, "the stride is shorter than a row");
    if (!layout.Valid())
        fail(JLS_ERROR_INVALID_ARGUMENT, "the buffer's size in bytes does not fit in a size_t (stride " +
                                             std::to_string(format.stride) + ")");
    return layout;
}

// The codec's sample buffer: planes for plane-by-plane and subsampled images.
TLayout codec_layout(const TGeometry& geometry, int maxval, bool planar)
{
    // The sample width follows MAXVAL and not the caller's format: 255 gives one byte, 256 gives
    // two. An image with MAXVAL 255 held in a 16-bit buffer therefore differs from this layout and
    // has to be converted.
    const TLayout layout = TLayout::Make(geometry, maxval > 255 ? 2 : 1, TByteOrder::LittleEndian, planar, 0);
    if (!layout.Valid())
        fail(JLS_ERROR_INVALID_ARGUMENT, "the image's samples do not fit in this machine's address space");
    return layout;
}

TGeometry geometry_of(const jls_info& info)
{
    TGeometry geometry;
    geometry.width = info.width;
    geometry.height = info.height;
    // The record can come from the caller, so the count is capped: a larger one must not carry the
    // loop past the last component entry.
    for (int c = 0; c < std::min(info.components, JLS_MAX_COMPONENTS); ++c) {
        geometry.widths.push_back(info.component[c].width);
        geometry.heights.push_back(info.component[c].height);
    }
    return geometry;
}

// Serves both jls_decoded_size(), whose record the caller may have filled in, and Decode(), whose
// record was just read. The checks on the record come before geometry_of(), which takes the sizes
// as they are. The result counts the caller's stride.
size_t decoded_size(const jls_info& info, const jls_format& format)
{
    check_format(&format);
    // A height of 0: the DNL segment that gives it lay beyond the bytes the header was read from.
    if (info.width < 1 || info.height < 1)
        fail(JLS_ERROR_INVALID_ARGUMENT, "the image's size is not known: read the header from the whole stream");
    // The record may come from the caller rather than from jls_read_header.
    if (info.components < 1 || info.components > JLS_MAX_COMPONENTS)
        fail(JLS_ERROR_INVALID_ARGUMENT, "the record's component count lies outside 1 to 255");
    // The layout is built from the sizes of the single components, not from the image's width and
    // height, so each of them has to be present.
    for (int c = 0; c < info.components; ++c)
        if (info.component[c].width < 1 || info.component[c].height < 1)
            fail(JLS_ERROR_INVALID_ARGUMENT, "the record gives component " + std::to_string(c + 1) + " no size");
    // Interleaved samples need one of every component at each pixel, which components of different
    // sizes cannot supply.
    if (info.subsampled && format.layout == JLS_LAYOUT_INTERLEAVED && info.components > 1)
        fail(JLS_ERROR_LAYOUT, "components with different sampling factors need a planar buffer");
    if (info.maxval > 255 && format.sample_bytes == 1)
        fail(JLS_ERROR_INVALID_ARGUMENT, "samples above 255 need a 16-bit buffer");
    return caller_layout(geometry_of(info), format).size;
}

// A worst case per sample: an escape code of LIMIT bits, each byte followed by at most one
// stuffed bit; and room for every header, flush and restart marker. 0 when it does not fit.
size_t stream_bound(const jls_params& params)
{
    // With MAXVAL 0 the sample size is still unknown, so the bound assumes 16 bits and is generous
    // for 8-bit samples.
    const int maxval = params.maxval ? params.maxval : 65535;
    const size_t bits = static_cast<size_t>(std::bit_width(static_cast<unsigned>(maxval)));
    // The longest code word in bits. MAXVAL 255 has 8 bits and gives 2 * (8 + 8) = 32; 65535 has
    // 16 and gives 64; MAXVAL 1 has 1 and gives 2 * (1 + 8) = 18.
    const size_t limit = 2 * (bits + std::max<size_t>(8, bits));
    const size_t scans = static_cast<size_t>(params.components);
    size_t samples = 0, rows = 0, codeBits = 0, bound = 0;
    // Each step uses the result of the one before it, and the first overflow ends the chain.
    // Dividing by 7 instead of 8 pays for the stuffed bits. A 100 x 100 image with one component
    // and MAXVAL 255 has 320000 code bits, so 45714 bytes, plus 400 for the rows and 66 + 1024 for
    // headers: 47204 in all.
    if (!CheckedProduct(static_cast<size_t>(params.width), static_cast<size_t>(params.height), samples) ||
        !CheckedProduct(samples, scans, samples) || !CheckedProduct(samples, limit, codeBits) ||
        !CheckedProduct(static_cast<size_t>(params.height), scans * 4, rows) ||
        !CheckedSum(codeBits / 7, rows, bound) || !CheckedSum(bound, scans * (64 + 2 * scans) + 1024, bound) ||
        bound > static_cast<size_t>(PTRDIFF_MAX))
        return 0;
    return bound;
}

}  // namespace

// Keeps the parameters, results and stripe memory between calls, so one encoder can code many
// images. Calls write to these members without a lock, so one encoder must not be used by two
// threads at once.
struct jls_encoder {
    jls_params params{};
    // Becomes true with the first accepted parameters and stays so. Encode() refuses to run before
    // that, since a zeroed record describes no image.
    bool hasParams = false;
    // 0: one thread.
    int threads = 0;
    // Written at the end of a successful encoding only, so a failed one leaves the earlier figure
    // in place.
    size_t markerBytes = 0;
    // Of the last encoding, empty when it failed (jls_encoder_thread_seconds).
    std::vector<double> threadSeconds;
    // The coded stripes of encodings on several threads, kept from one to the next.
    std::vector<TMemoryStream> stripes;
    std::string message;

    void Encode(const void* pixels, size_t size, const jls_format* format, TStream& output);
};

// Holds the limits set by the caller and the outcome of the last call. The message, status and
// fault belong together: the entry points that act on a decoder renew all three, so that
// jls_decoder_fault() does not mix two calls. Like the encoder, it has no lock.
struct jls_decoder {
    // 0: the processors this process may use.
    int threads = 0;
    // 0: none.
    unsigned long long maxPixels = 0;
    size_t markerBytes = 0;
    // Of the last decoding, empty when it failed (jls_decoder_thread_seconds).
    std::vector<double> threadSeconds;
    std::string message;
    // Kept beside the fault because refusals made by this library, such as a buffer that is too
    // small, have a status but no codec fault.
    jls_status status = JLS_OK;
    // Where the last call failed (kind None after a success).
    TklJLSFault fault;

    // Refuses the call with the fault the codec recorded.
    [[noreturn]] void Refuse(const TklJLSFault& found)
    {
        // Stored before the throw, because TFailure carries only a status and a message. The scan
        // and row would otherwise be lost on the way to guarded().
        fault = found;
        fail(status_of(found.kind), found.message);
    }
    void ReadHeader(const void* data, size_t size, jls_info& info);
    void Decode(const void* data, size_t size, const jls_format* format, void* pixels, size_t capacity,
                jls_info* info);
};

// Checks everything, including the range of the samples, before the codec starts, so a refusal up
// to that point leaves the output without a byte. Failures are thrown, so the caller must run this
// under guarded().
void jls_encoder::Encode(const void* pixels, size_t size, const jls_format* format, TStream& output)
{
    // Emptied first, so that a refusal further down does not leave the figures of an earlier run.
    threadSeconds.clear();
    if (!hasParams)
        fail(JLS_ERROR_INVALID_ARGUMENT, "no image parameters set");
    check_format(format);
    if (!pixels)
        fail(JLS_ERROR_INVALID_ARGUMENT, "no samples given");
    // Here the sample size is known, so a MAXVAL of 0 becomes the largest value the caller's
    // sample type can hold.
    const int maxval = params.maxval ? params.maxval : (format->sample_bytes == 1 ? 255 : 65535);
    if (maxval > 255 && format->sample_bytes == 1)
        fail(JLS_ERROR_INVALID_ARGUMENT, "MAXVAL above 255 needs 16-bit samples");
    const int32_t components = params.components;
    // One component is coded plane by plane whichever interleave mode was asked for, and the
    // codec's layout below is made planar to match.
    const int32_t mode = components == 1 ? 0 : params.interleave;
    const TGeometry geometry = TGeometry::Full(params.width, params.height, components);
    const TLayout from = caller_layout(geometry, *format);
    if (size < from.size)
        fail(JLS_ERROR_BUFFER_TOO_SMALL, "the sample buffer is shorter than the image");
    const TLayout codec = codec_layout(geometry, maxval, mode == 0);
    const auto* source = static_cast<const uint8_t*>(pixels);

    // The caller's samples are read in place when they are already in the codec's order.
    std::vector<uint8_t> reordered;
    uint32_t largest = 0;
    if (from.SameAs(codec)) {
        // Samples read in place are scanned only if the type can hold more than MAXVAL. With
        // MAXVAL 255 in 8 bits no sample can exceed it, so the scan is skipped and largest stays
        // 0; with MAXVAL 100 it is needed.
        if (maxval < (format->sample_bytes == 1 ? 255 : 65535))
            largest = LargestSample(geometry, source, from);
    } else {
        reordered.resize(codec.size);
        // Converting and finding the largest sample take one pass. From here on the source is the
        // local copy, which must live until Execute() has returned.
        largest = CopySamples(geometry, source, from, reordered.data(), codec);
        source = reordered.data();
    }
    if (largest > static_cast<uint32_t>(maxval))
        fail(JLS_ERROR_SAMPLE_RANGE, "a sample lies above MAXVAL " + std::to_string(maxval));

    // The length is that of the codec's layout and not the caller's size, which may be larger than
    // the image needs.
    TSpanReader input(source, codec.size);
    TklJLSEncoder encoder;
    encoder.SetInputStream(&input);
    encoder.SetOutputStream(&output);
    encoder.SetWidth(params.width);
    encoder.SetHeight(params.height);
    encoder.SetComponents(components);
    encoder.SetInterleavedMode(mode);
    encoder.SetNEAR(params.near);
    encoder.SetMAXVAL(maxval);
    encoder.SetT1(params.t1);
    encoder.SetT2(params.t2);
    encoder.SetT3(params.t3);
    if (params.reset)
        encoder.SetRESET(params.reset);
    encoder.SetColorTransform(params.color_transform);
    // Setting the property at all asks for restart markers.
    if (params.restart_interval > 0)
        encoder.SetRestartInterval(params.restart_interval);
    // For an encoder 0 means one thread, unlike the decoder, where it means the available
    // processors.
    const int32_t runThreads = threads > 0 ? threads : 1;
    encoder.SetThreads(runThreads);
    encoder.SetStripeMemory(&stripes);
    // A failure the codec records comes back as false and is turned into a throw here. One that it
    // throws goes straight on to guarded().
    if (!encoder.Execute())
        fail(status_of(encoder.Fault().kind), encoder.Fault().message);
    markerBytes = static_cast<size_t>(encoder.MarkerBytes());
    threadSeconds = encoder.ThreadSeconds();
}

// Fills the record before it applies the pixel limit, so an image refused as too large still
// leaves its dimensions with the caller.
void jls_decoder::ReadHeader(const void* data, size_t size, jls_info& info)
{
    // A null pointer passes only together with a size of 0, which leaves the verdict on an empty
    // stream to the header reader.
    if (!data && size)
        fail(JLS_ERROR_INVALID_ARGUMENT, "no stream given");
    TklJLSFault found;
    // The namespace has to be spelled out: inside this member the plain name would find the member
    // itself, which hides the free function.
    if (!jls_internal::ReadHeader(data, size, info, found))
        Refuse(found);
    // Widened before multiplying, as 65536 x 65536 already exceeds a 32-bit int. Components are
    // not counted, and a height of 0 gives 0 pixels, which passes the limit.
    const unsigned long long pixels =
        static_cast<unsigned long long>(info.width) * static_cast<unsigned long long>(info.height);
    if (maxPixels && pixels > maxPixels)
        fail(JLS_ERROR_TOO_LARGE, "the image has " + std::to_string(info.width) + " x " +
                                      std::to_string(info.height) + " = " + std::to_string(pixels) +
                                      " pixels, above the decoder's limit of " + std::to_string(maxPixels));
}

// Reads the header, checks the caller's buffer against it, then decodes either into that buffer or
// into a staging copy. On a failure a staged decoding leaves the caller's pixels untouched, while
// a direct one may have overwritten part of them.
void jls_decoder::Decode(const void* data, size_t size, const jls_format* format, void* pixels, size_t capacity,
                         jls_info* infoOut)
{
    threadSeconds.clear();
    check_format(format);
    jls_info info;
    ReadHeader(data, size, info);
    // The header has been read, so later refusals report that the frame was known.
    // jls_decoder_decode() clears this again after a success.
    fault.frame = true;
    // Handed out before the remaining checks, so a caller whose buffer is missing or too small
    // still learns the image's dimensions.
    if (infoOut)
        *infoOut = info;
    if (info.height == 0)
        fail(JLS_ERROR_INVALID_STREAM, "The frame gives no height and no DNL segment follows the first scan");
    if (!pixels)
        fail(JLS_ERROR_INVALID_ARGUMENT, "no output buffer given");
    const size_t needed = decoded_size(info, *format);
    if (capacity < needed)
        fail(JLS_ERROR_BUFFER_TOO_SMALL, "the output buffer needs " + std::to_string(needed) + " bytes");

    const TGeometry geometry = geometry_of(info);
    const TLayout to = caller_layout(geometry, *format);
    // Subsampled components differ in size and cannot share rows, so they are decoded into planes
    // even if the stream interleaves them.
    const TLayout codec =
        codec_layout(geometry, info.maxval, info.interleave == JLS_INTERLEAVE_NONE || info.subsampled != 0);
    // The decoder writes straight into the caller's buffer when it is in the codec's order.
    const bool direct = to.SameAs(codec);
    // Stays empty when the decoder writes directly, so that case costs no second buffer.
    std::vector<uint8_t> staging(direct ? 0 : codec.size);
    TSpanWriter output(direct ? pixels : staging.data(), codec.size);
    TSpanReader input(data, size);
    TklJLSDecoder decoder;
    decoder.SetInputStream(&input);
    decoder.SetOutputStream(&output);
    // Only restart intervals and plane-by-plane scans are decoded side by side: a stream with
    // neither, or a small image, is decoded on this thread alone.
    size_t samples = 0;
    // Sums the components by their own sizes, since subsampled ones are smaller than the image. A
    // single 128 x 128 component has 16384 samples and just reaches the limit for several threads.
    for (int c = 0; c < info.components; ++c)
        samples += static_cast<size_t>(info.component[c].width) * static_cast<size_t>(info.component[c].height);
    const bool divisible = (info.restart_interval > 0 || info.scans > 1) && samples >= kParallelSamples;
    const int32_t runThreads = !divisible ? 1 : threads > 0 ? threads : available_processors();
    decoder.SetThreads(runThreads);
    bool decoded = false;
    // A codec error that is thrown skips Refuse(), so the place of the failure is copied here
    // while the local decoder still exists. The rethrow lets guarded() set the status and message.
    try {
        decoded = decoder.Execute();
    } catch (const ECodecError&) {
        fault = decoder.Fault();
        throw;
    }
    if (!decoded)
        Refuse(decoder.Fault());
    // Guards against a run that reports success but wrote another amount than the image has.
    // Without it, CopySamples() could hand out staging bytes that were never decoded.
    if (static_cast<size_t>(output.Size()) != codec.size)
        fail(JLS_ERROR_INVALID_STREAM, "the decoder wrote " + std::to_string(output.Size()) + " bytes of samples, " +
                                           std::to_string(codec.size) + " expected");
    if (!direct)
        CopySamples(geometry, staging.data(), codec, static_cast<uint8_t*>(pixels), to);
    markerBytes = static_cast<size_t>(decoder.MarkerBytes());
    threadSeconds = decoder.ThreadSeconds();
}

namespace {

// Hands a run's figures per thread out as jls_list_segments hands out segments.
jls_status copy_thread_seconds(const std::vector<double>& figures, double* seconds, size_t capacity, size_t* count)
{
    // A null seconds pointer is allowed when capacity is 0, which lets a caller ask for the count
    // first.
    if (!count || (!seconds && capacity > 0))
        return JLS_ERROR_INVALID_ARGUMENT;
    // Copies no more than fits, while the count gives the full number: with four figures and a
    // capacity of 2, two are copied and the count is 4.
    std::copy_n(figures.begin(), std::min(capacity, figures.size()), seconds);
    *count = figures.size();
    return JLS_OK;
}

// Checks a thread count for the set_threads calls.
jls_status set_threads(int& target, std::string& message, int threads)
{
    return guarded(message, [&] {
        // The range check throws before the assignment, so a refused count leaves the earlier
        // setting in force.
        check_range(threads, 0, MAX_THREADS, "threads");
        target = threads;
    });
}

jls_status encode_into(jls_encoder& encoder, const void* pixels, size_t size, const jls_format* format, void* out,
                       size_t capacity, size_t* written)
{
    // Done ahead of the guarded part, so every refusal leaves 0 here. The real length is stored
    // only after the whole stream has been written.
    if (written)
        *written = 0;
    return guarded(encoder.message, [&] {
        if (!out || !written)
            fail(JLS_ERROR_INVALID_ARGUMENT, "no output buffer given");
        auto* target = static_cast<uint8_t*>(out);
        size_t used = 0;
        TCallbackWriter output([&](const uint8_t* bytes, size_t n) {
            // Compared by subtraction, since used + n could wrap around. used never exceeds
            // capacity, so the difference cannot. With capacity 100 and 90 used, a chunk of 11 is
            // refused whole and nothing of it is copied.
            if (n > capacity - used)
                return false;
            std::copy_n(bytes, n, target + used);
            used += n;
            return true;
        });
        encoder.Encode(pixels, size, format, output);
        *written = used;
    });
}

}  // namespace

extern "C" {

const char* jls_version(void) { return JLS_VERSION_STRING; }

const char* jls_strerror(jls_status status)
{
    // The switch has no default label. A number that is not a known status, which a C caller can
    // pass, reaches the return at the end. All results are string literals, so they stay valid and
    // must not be freed.
    switch (status) {
    case JLS_OK:
        return "success";
    case JLS_ERROR_INVALID_ARGUMENT:
        return "invalid argument";
    case JLS_ERROR_INVALID_PARAMETER:
        return "invalid image or coding parameter";
    case JLS_ERROR_SAMPLE_RANGE:
        return "sample above MAXVAL";
    case JLS_ERROR_BUFFER_TOO_SMALL:
        return "buffer too small";
    case JLS_ERROR_INVALID_STREAM:
        return "invalid or refused JPEG-LS stream";
    case JLS_ERROR_UNSUPPORTED:
        return "unsupported JPEG-LS feature";
    case JLS_ERROR_LAYOUT:
        return "subsampled components need a planar buffer";
    case JLS_ERROR_OUT_OF_MEMORY:
        return "out of memory";
    case JLS_ERROR_INTERNAL:
        return "internal error";
    case JLS_ERROR_TOO_LARGE:
        return "image above the pixel limit";
    }
    return "unknown status";
}

jls_status jls_read_header(const void* data, size_t size, jls_info* info)
{
    // A decoder for this one call: it has no pixel limit, and its message and fault are gone on
    // return. Callers who need those use the jls_decoder functions.
    jls_decoder decoder;
    return jls_decoder_read_header(&decoder, data, size, info);
}

jls_status jls_decoded_size(const jls_info* info, const jls_format* format, size_t* size)
{
    std::string message;
    return guarded(message, [&] {
        if (!info || !size)
            fail(JLS_ERROR_INVALID_ARGUMENT, "null argument");
        // Checked before the size is reset, so a bad format leaves the caller's value alone, while
        // a bad record leaves 0.
        check_format(format);
        *size = 0;
        *size = decoded_size(*info, *format);
    });
}

// The thresholds are read as well as written, so the caller must set them before the call. Each
// has to lie between 0 and MAXVAL.
jls_status jls_default_thresholds(int maxval, int near, int* t1, int* t2, int* t3)
{
    std::string message;
    return guarded(message, [&] {
        if (!t1 || !t2 || !t3)
            fail(JLS_ERROR_INVALID_ARGUMENT, "null argument");
        // Unlike in the image parameters, 0 is refused here, as there is no sample size from which
        // to choose a value.
        check_range(maxval, 1, 65535, "MAXVAL");
        check_range(near, 0, std::min(255, maxval / 2), "NEAR");
        check_range(*t1, 0, maxval, "T1");
        check_range(*t2, 0, maxval, "T2");
        check_range(*t3, 0, maxval, "T3");
        // Takes the number of sample values and not the largest one, hence the added 1: MAXVAL 255
        // is passed as 256.
        default_thresholds(maxval + 1, near, *t1, *t2, *t3);
    });
}

jls_status jls_decode(const void* data, size_t size, const jls_format* format, void* pixels, size_t capacity,
                      jls_info* info)
{
    jls_decoder decoder;
    return jls_decoder_decode(&decoder, data, size, format, pixels, capacity, info);
}

size_t jls_encode_bound(const jls_params* params)
{
    std::string message;
    size_t bound = 0;
    // The status is dropped on purpose of the return type: null parameters, refused ones and a
    // bound that does not fit all yield 0, so callers have to treat 0 as no bound.
    guarded(message, [&] {
        if (!params)
            return;
        check_params(*params);
        bound = stream_bound(*params);
    });
    return bound;
}

jls_status jls_encode(const jls_params* params, const void* pixels, size_t pixels_size, const jls_format* format,
                      void* out, size_t capacity, size_t* written)
{
    jls_encoder encoder;
    const jls_status status = jls_encoder_set_params(&encoder, params);
    if (status != JLS_OK) {
        // encode_into(), which otherwise clears the count, is not reached on this path.
        if (written)
            *written = 0;
        return status;
    }
    return encode_into(encoder, pixels, pixels_size, format, out, capacity, written);
}

// Gives null when memory runs out, as an exception must not reach the C caller.
jls_encoder* jls_encoder_create(void) { return new (std::nothrow) jls_encoder(); }

void jls_encoder_destroy(jls_encoder* encoder) { delete encoder; }

jls_status jls_encoder_set_params(jls_encoder* encoder, const jls_params* params)
{
    if (!encoder)
        return JLS_ERROR_INVALID_ARGUMENT;
    return guarded(encoder->message, [&] {
        if (!params)
            fail(JLS_ERROR_INVALID_ARGUMENT, "no parameters given");
        // Checked before the copy, so refused parameters leave the previous set in use.
        check_params(*params);
        encoder->params = *params;
        encoder->hasParams = true;
    });
}

jls_status jls_encoder_encode(jls_encoder* encoder, const void* pixels, size_t pixels_size, const jls_format* format,
                              void* out, size_t capacity, size_t* written)
{
    if (!encoder)
        return JLS_ERROR_INVALID_ARGUMENT;
    return encode_into(*encoder, pixels, pixels_size, format, out, capacity, written);
}

jls_status jls_encoder_encode_to(jls_encoder* encoder, const void* pixels, size_t pixels_size,
                                 const jls_format* format, jls_write_fn write, void* user)
{
    if (!encoder)
        return JLS_ERROR_INVALID_ARGUMENT;
    return guarded(encoder->message, [&] {
        if (!write)
            fail(JLS_ERROR_INVALID_ARGUMENT, "no output callback given");
        // The callback returns 0 to go on; any other value counts as refused output. Chunks it
        // accepted before a failure stay with the caller, who has to discard them.
        TCallbackWriter output([&](const uint8_t* bytes, size_t n) { return write(user, bytes, n) == 0; });
        encoder->Encode(pixels, pixels_size, format, output);
    });
}

jls_status jls_encoder_set_threads(jls_encoder* encoder, int threads)
{
    if (!encoder)
        return JLS_ERROR_INVALID_ARGUMENT;
    return set_threads(encoder->threads, encoder->message, threads);
}

size_t jls_encoder_marker_bytes(const jls_encoder* encoder) { return encoder ? encoder->markerBytes : 0; }

jls_status jls_encoder_thread_seconds(const jls_encoder* encoder, double* seconds, size_t capacity, size_t* count)
{
    if (!encoder)
        return JLS_ERROR_INVALID_ARGUMENT;
    return copy_thread_seconds(encoder->threadSeconds, seconds, capacity, count);
}

// Points into the encoder's own string, so the text holds only until the next call that changes
// the message or destroys the encoder. Callers who need it longer must copy it.
const char* jls_encoder_message(const jls_encoder* encoder) { return encoder ? encoder->message.c_str() : ""; }

jls_decoder* jls_decoder_create(void) { return new (std::nothrow) jls_decoder(); }

void jls_decoder_destroy(jls_decoder* decoder) { delete decoder; }

jls_status jls_decoder_read_header(jls_decoder* decoder, const void* data, size_t size, jls_info* info)
{
    if (!decoder)
        return JLS_ERROR_INVALID_ARGUMENT;
    // Cleared before the run, so a refusal that the codec did not record does not show the place
    // of an earlier failure.
    decoder->fault = {};
    const jls_status status = guarded(decoder->message, [&] {
        if (!info)
            fail(JLS_ERROR_INVALID_ARGUMENT, "no info record given");
        decoder->ReadHeader(data, size, *info);
    });
    decoder->status = status;
    return status;
}

jls_status jls_decoder_decode(jls_decoder* decoder, const void* data, size_t size, const jls_format* format,
                              void* pixels, size_t capacity, jls_info* info)
{
    if (!decoder)
        return JLS_ERROR_INVALID_ARGUMENT;
    decoder->fault = {};
    const jls_status status =
        guarded(decoder->message, [&] { decoder->Decode(data, size, format, pixels, capacity, info); });
    decoder->status = status;
    // Decode() marks the frame as known on its way, so the record has to be emptied again after a
    // success.
    if (status == JLS_OK)
        decoder->fault = {};
    return status;
}

jls_status jls_decoder_set_threads(jls_decoder* decoder, int threads)
{
    if (!decoder)
        return JLS_ERROR_INVALID_ARGUMENT;
    decoder->fault = {};
    decoder->status = set_threads(decoder->threads, decoder->message, threads);
    return decoder->status;
}

jls_status jls_decoder_set_max_pixels(jls_decoder* decoder, unsigned long long max_pixels)
{
    if (!decoder)
        return JLS_ERROR_INVALID_ARGUMENT;
    // Nothing here can throw, so guarded() is not needed, but the outcome of the last call is
    // reset as it would do. A limit of 0 turns the check off.
    decoder->message.clear();
    decoder->fault = {};
    decoder->status = JLS_OK;
    decoder->maxPixels = max_pixels;
    return JLS_OK;
}

size_t jls_decoder_marker_bytes(const jls_decoder* decoder) { return decoder ? decoder->markerBytes : 0; }

jls_status jls_decoder_thread_seconds(const jls_decoder* decoder, double* seconds, size_t capacity, size_t* count)
{
    if (!decoder)
        return JLS_ERROR_INVALID_ARGUMENT;
    return copy_thread_seconds(decoder->threadSeconds, seconds, capacity, count);
}

// The pointer has the same lifetime as the encoder's message: the next call that changes it ends
// it.
const char* jls_decoder_message(const jls_decoder* decoder) { return decoder ? decoder->message.c_str() : ""; }

jls_status jls_decoder_fault(const jls_decoder* decoder, jls_fault* fault)
{
    if (!decoder || !fault)
        return JLS_ERROR_INVALID_ARGUMENT;
    const TklJLSFault& found = decoder->fault;
    *fault = {};
    // Taken from the decoder and not from the fault, which has no kind when the library itself
    // refused the call. For a buffer that is too small, the status says so while only the frame
    // flag is set.
    fault->status = decoder->status;
    fault->frame = found.frame;
    fault->marker = found.marker;
    fault->scan = found.scan;
    fault->row = found.row;
    fault->rows = found.rows;
    return JLS_OK;
}

}  // extern "C"
