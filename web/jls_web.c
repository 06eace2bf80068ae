/* The WebAssembly module's exports: the C API in calls that pass only numbers and addresses.
 * The module is single-threaded and each JavaScript call completes before the next, so one
 * decoder, one encoder and the last header read are kept here between calls. */
#include <malloc.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <jls/jls.h>

#define JLSW_EXPORT(name) __attribute__((used, export_name(#name)))

/* The header fields the JavaScript side reports, in this order, none negative; it reads their
   names from jlsw_info_names, so a field added to jls_info is one line here. */
#define JLSW_INFO_FIELDS(X) \
    X(width)                \
    X(height)               \
    X(components)           \
    X(bits_per_sample)      \
    X(maxval)               \
    X(near)                 \
    X(interleave)           \
    X(t1)                   \
    X(t2)                   \
    X(t3)                   \
    X(reset)                \
    X(restart_interval)     \
    X(scans)                \
    X(subsampled)           \
    X(mapping_table)        \
    X(color_transform)

/* The encoder parameters the JavaScript side takes, in this order, named as above. */
#define JLSW_PARAMS_FIELDS(X) \
    X(width)                  \
    X(height)                 \
    X(components)             \
    X(maxval)                 \
    X(near)                   \
    X(interleave)             \
    X(t1)                     \
    X(t2)                     \
    X(t3)                     \
    X(reset)                  \
    X(restart_interval)       \
    X(color_transform)

#define JLSW_NAME(field) #field ","
#define JLSW_COUNT(field) +1
#define JLSW_GET(field) fields[i++] = (uint32_t)info.field;
#define JLSW_SET(field) params->field = (__typeof__(params->field))values[i++];

enum { INFO_FIELDS = 0 JLSW_INFO_FIELDS(JLSW_COUNT) };

static jls_decoder* decoder;
static jls_encoder* encoder;
static jls_info info;
/* The header's fields, then each component's width and height. */
static uint32_t fields[INFO_FIELDS + 2 * JLS_MAX_COMPONENTS];
static const char* message = "";
static void* stream;
static size_t stream_size;

static jls_status fail_message(jls_status status, const char* text)
{
    message = text && *text ? text : jls_strerror(status);
    return status;
}

JLSW_EXPORT(jlsw_info_names) const char* jlsw_info_names(void) { return JLSW_INFO_FIELDS(JLSW_NAME); }
JLSW_EXPORT(jlsw_params_names) const char* jlsw_params_names(void) { return JLSW_PARAMS_FIELDS(JLSW_NAME); }
JLSW_EXPORT(jlsw_version) const char* jlsw_version(void) { return jls_version(); }
/* Why the last call failed. */
JLSW_EXPORT(jlsw_message) const char* jlsw_message(void) { return message; }
JLSW_EXPORT(jlsw_fields) const uint32_t* jlsw_fields(void) { return fields; }
JLSW_EXPORT(jlsw_malloc) void* jlsw_malloc(size_t size) { return malloc(size); }
JLSW_EXPORT(jlsw_free) void jlsw_free(void* block) { free(block); }

/* Bytes of the heap in use, for the tests that check that calls leave nothing behind. */
JLSW_EXPORT(jlsw_heap_in_use) size_t jlsw_heap_in_use(void) { return (size_t)mallinfo().uordblks; }

JLSW_EXPORT(jlsw_start) jls_status jlsw_start(void)
{
    decoder = jls_decoder_create();
    encoder = jls_encoder_create();
    if (!decoder || !encoder)
        return fail_message(JLS_ERROR_OUT_OF_MEMORY, NULL);
    /* Threads need shared memory, which this build leaves out. */
    jls_decoder_set_threads(decoder, 1);
    jls_encoder_set_threads(encoder, 1);
    return JLS_OK;
}

/* Reads the headers into `fields`. */
JLSW_EXPORT(jlsw_read_header) jls_status jlsw_read_header(const void* data, size_t size)
{
    memset(&info, 0, sizeof info);
    const jls_status status = jls_decoder_read_header(decoder, data, size, &info);
    if (status != JLS_OK)
        return fail_message(status, jls_decoder_message(decoder));
    int i = 0;
    JLSW_INFO_FIELDS(JLSW_GET)
    for (int c = 0; c < info.components && c < JLS_MAX_COMPONENTS; ++c) {
        fields[i++] = (uint32_t)info.component[c].width;
        fields[i++] = (uint32_t)info.component[c].height;
    }
    return JLS_OK;
}

static jls_format format_of(int sample_bytes, int planar)
{
    jls_format format = {sample_bytes, planar ? JLS_LAYOUT_PLANAR : JLS_LAYOUT_INTERLEAVED, 0};
    return format;
}

/* Bytes of the image of the last header read in the given format, or minus the status when
   that format cannot hold it. */
JLSW_EXPORT(jlsw_decoded_size) double jlsw_decoded_size(int sample_bytes, int planar)
{
    const jls_format format = format_of(sample_bytes, planar);
    size_t size = 0;
    const jls_status status = jls_decoded_size(&info, &format, &size);
    return status == JLS_OK ? (double)size : -(double)fail_message(status, NULL);
}

JLSW_EXPORT(jlsw_decode)
jls_status jlsw_decode(const void* data, size_t size, int sample_bytes, int planar, void* pixels, size_t capacity)
{
    const jls_format format = format_of(sample_bytes, planar);
    const jls_status status = jls_decoder_decode(decoder, data, size, &format, pixels, capacity, NULL);
    return status == JLS_OK ? status : fail_message(status, jls_decoder_message(decoder));
}

/* Encodes interleaved samples into a stream of its own, which jlsw_stream gives until jlsw_release frees it. */
JLSW_EXPORT(jlsw_encode)
jls_status jlsw_encode(const int32_t* values, const void* pixels, size_t pixels_size, int sample_bytes)
{
    jls_params storage;
    jls_params* params = &storage;
    memset(params, 0, sizeof *params);
    int i = 0;
    JLSW_PARAMS_FIELDS(JLSW_SET)
    jls_status status = jls_encoder_set_params(encoder, params);
    if (status != JLS_OK)
        return fail_message(status, jls_encoder_message(encoder));
    const size_t bound = jls_encode_bound(params);
    free(stream);
    stream_size = 0;
    stream = malloc(bound);
    if (!stream)
        return fail_message(JLS_ERROR_OUT_OF_MEMORY, NULL);
    const jls_format format = format_of(sample_bytes, 0);
    status = jls_encoder_encode(encoder, pixels, pixels_size, &format, stream, bound, &stream_size);
    return status == JLS_OK ? status : fail_message(status, jls_encoder_message(encoder));
}

JLSW_EXPORT(jlsw_stream) const void* jlsw_stream(void) { return stream; }
JLSW_EXPORT(jlsw_stream_size) size_t jlsw_stream_size(void) { return stream_size; }

JLSW_EXPORT(jlsw_release) void jlsw_release(void)
{
    free(stream);
    stream = NULL;
    stream_size = 0;
}
