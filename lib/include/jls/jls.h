/* JPEG-LS (ITU-T T.87) encoding and decoding in memory.
 *
 * One-call functions cover the common case: jls_read_header, jls_decode, jls_encode. Encoder
 * and decoder objects give control over the coding parameters, keep the message of their last
 * failure and can be used for any number of images.
 *
 * Every function reports failure by its jls_status result; none raises or aborts. Distinct
 * objects, and the one-call functions, may be used from distinct threads at once; one object
 * is used by one thread at a time. The only state the process shares is its idle coding
 * threads, kept behind a lock.
 *
 * Sample buffers hold 8-bit samples (one byte each) or 16-bit samples (in the host's byte
 * order), laid out pixel-interleaved (the components of a pixel together) or planar (one
 * plane after the other), rows top to bottom `stride` bytes apart. The layout of a buffer is
 * independent of the stream's interleave mode. */
#ifndef JLS_JLS_H
#define JLS_JLS_H

#include <stddef.h>

#include <jls/jls_version.h>

#if defined(JLS_STATIC)
#define JLS_API
#elif defined(_WIN32)
#if defined(JLS_BUILDING)
#define JLS_API __declspec(dllexport)
#else
#define JLS_API __declspec(dllimport)
#endif
#else
#define JLS_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* "MAJOR.MINOR.PATCH" of the library in use, which may differ from the header's. */
JLS_API const char* jls_version(void);

typedef enum jls_status {
    JLS_OK = 0,
    /* A null pointer, an unknown layout or sample size, a stride shorter than a row, a
       buffer or image whose size in bytes does not fit in a size_t (or exceeds PTRDIFF_MAX),
       or samples too narrow for the image's MAXVAL. */
    JLS_ERROR_INVALID_ARGUMENT = 1,
    /* An image or coding parameter outside what can be coded (size, components, MAXVAL, NEAR,
       thresholds, RESET, interleave mode, restart interval). */
    JLS_ERROR_INVALID_PARAMETER = 2,
    /* A sample to encode lies above MAXVAL. */
    JLS_ERROR_SAMPLE_RANGE = 3,
    /* The input buffer is shorter than the image, the output buffer cannot hold the result,
       or an output callback refused bytes. */
    JLS_ERROR_BUFFER_TOO_SMALL = 4,
    /* Not a JPEG-LS stream, or one that is malformed, truncated or refused by the decoder. */
    JLS_ERROR_INVALID_STREAM = 5,
    /* A valid stream that uses a feature this library does not decode. */
    JLS_ERROR_UNSUPPORTED = 6,
    /* A pixel-interleaved buffer was asked for an image whose components have different
       sampling factors; such images are exchanged in planar buffers only. */
    JLS_ERROR_LAYOUT = 7,
    JLS_ERROR_OUT_OF_MEMORY = 8,
    /* A fault inside the library. */
    JLS_ERROR_INTERNAL = 9,
    /* The image has more pixels than the decoder's limit (jls_decoder_set_max_pixels). */
    JLS_ERROR_TOO_LARGE = 10
} jls_status;

/* A short English text naming the status; never null. */
JLS_API const char* jls_strerror(jls_status status);

/* Interleave modes of a stream. */
typedef enum jls_interleave {
    JLS_INTERLEAVE_NONE = 0,   /* plane by plane: one scan per component */
    JLS_INTERLEAVE_LINE = 1,   /* one scan, each row's components one after the other */
    JLS_INTERLEAVE_SAMPLE = 2  /* one scan, the components of each pixel together */
} jls_interleave;

/* Layouts of a caller's sample buffer. */
typedef enum jls_layout {
    JLS_LAYOUT_INTERLEAVED = 0, /* rows of width x components samples, a pixel's together */
    JLS_LAYOUT_PLANAR = 1       /* each component's plane whole, component 1 first */
} jls_layout;

/* How a caller's sample buffer is laid out. A zeroed record is not valid: sample_bytes is
   1 or 2. */
typedef struct jls_format {
    int sample_bytes;  /* 1: 8-bit samples; 2: 16-bit samples in host byte order */
    jls_layout layout;
    /* Bytes from the start of one row to the next; 0 for rows packed without gaps. In a
       planar buffer every row of every plane takes `stride` bytes, and each plane starts
       right after the previous plane's last row. */
    size_t stride;
} jls_format;

/* Components in an image: up to 255 in a frame, as T.87 allows, decoded in every interleave
   mode. Encoding writes up to 255 plane by plane or line interleaved, and up to
   JLS_MAX_SAMPLE_INTERLEAVED sample interleaved, which every decoder reads. */
#define JLS_MAX_COMPONENTS 255
#define JLS_MAX_SAMPLE_INTERLEAVED 4

/* Widths and heights: 1 to 2^31 - 1. Those above 65535 are written in an oversize-dimensions
   segment, which the frame header cannot hold. */
#define JLS_MAX_DIMENSION 2147483647

/* Colour transforms: RGB coded as other components, announced by an APP8 "mrfx" segment. Not
   part of T.87: only some decoders read such streams; photographs take 10-30% less.
   Decoding undoes them, so the samples come back as R, G, B. */
typedef enum jls_color_transform {
    JLS_COLOR_TRANSFORM_NONE = 0,
    JLS_COLOR_TRANSFORM_HP1 = 1, /* (R - G, G, B - G), each offset by half the alphabet */
    JLS_COLOR_TRANSFORM_HP2 = 2, /* (R - G, G, B - (R + G) / 2) */
    JLS_COLOR_TRANSFORM_HP3 = 3  /* a reversible luma and two colour differences */
} jls_color_transform;

typedef struct jls_component {
    int id;         /* component identifier in the stream */
    int sampling_h; /* horizontal and vertical sampling factors, 1 to 4 */
    int sampling_v;
    int width;      /* ceil(width * sampling_h / largest sampling_h) */
    int height;     /* ceil(height * sampling_v / largest sampling_v) */
} jls_component;

/* What a stream's headers say. */
typedef struct jls_info {
    int width;
    /* 0 when the frame leaves the height to a DNL segment after the first scan and the bytes
       given end before it: pass the whole stream (jls_decode always does). */
    int height;
    int components;
    int bits_per_sample;
    int maxval;
    int near;
    jls_interleave interleave;
    int t1, t2, t3;       /* the thresholds in force, defaults filled in */
    int reset;
    int restart_interval; /* 0: no restart markers */
    int scans;
    int subsampled;       /* nonzero when the components' sampling factors differ */
    int mapping_table;    /* nonzero when the stream carries a mapping table */
    int color_transform;  /* the jls_color_transform the samples were coded through */
    jls_component component[JLS_MAX_COMPONENTS];
} jls_info;

/* Parameters of an image to encode. A zeroed record asks for the defaults wherever a
   default exists; width, height and components must be set. */
typedef struct jls_params {
    int width;            /* 1 to JLS_MAX_DIMENSION */
    int height;           /* 1 to JLS_MAX_DIMENSION */
    int components;       /* 1 to JLS_MAX_COMPONENTS (JLS_MAX_SAMPLE_INTERLEAVED sample interleaved) */
    int maxval;           /* 0: 255 for 8-bit samples, 65535 for 16-bit samples */
    int near;             /* 0: lossless; up to 255 */
    jls_interleave interleave; /* ignored for one component */
    int t1, t2, t3;       /* 0: the default threshold */
    int reset;            /* 0: the default, 64 */
    int restart_interval; /* rows between restart markers; 0: none */
    /* a jls_color_transform: 3 components, lossless, MAXVAL 2^n - 1 only; 0 (none) by default */
    int color_transform;
} jls_params;

/* The thresholds the codec uses for an image of this MAXVAL (1 to 65535) and NEAR. On entry
   *t1, *t2, *t3 hold thresholds to keep, 0 for each one to fill in; a default below a kept
   earlier threshold rises to it. */
JLS_API jls_status jls_default_thresholds(int maxval, int near, int* t1, int* t2, int* t3);

/* Output callback of the encoder: takes `size` bytes of the stream, in order. Returns 0 when
   it took them; anything else stops the encoding with JLS_ERROR_BUFFER_TOO_SMALL. */
typedef int (*jls_write_fn)(void* user, const void* data, size_t size);

/* Reads the headers up to the first scan without decoding the image. */
JLS_API jls_status jls_read_header(const void* data, size_t size, jls_info* info);

/* Bytes a buffer of the given format needs for the image that `info` describes. */
JLS_API jls_status jls_decoded_size(const jls_info* info, const jls_format* format, size_t* size);

/* Decodes a whole stream into the caller's buffer of `capacity` bytes. `info` may be null;
   otherwise it receives the stream's headers. After a failure the buffer may hold part of
   the image. Uses the processors this process may run on (see jls_decoder_set_threads). */
JLS_API jls_status jls_decode(const void* data, size_t size, const jls_format* format, void* pixels,
                              size_t capacity, jls_info* info);

/* A stream size that encoding an image with these parameters never exceeds; 0 when the
   parameters are invalid or the bound does not fit in a size_t. */
JLS_API size_t jls_encode_bound(const jls_params* params);

/* Encodes the `pixels_size` bytes at `pixels` into the caller's buffer of `capacity` bytes;
   `written` receives the stream's length. Codes on the calling thread alone. */
JLS_API jls_status jls_encode(const jls_params* params, const void* pixels, size_t pixels_size,
                              const jls_format* format, void* out, size_t capacity, size_t* written);

typedef struct jls_encoder jls_encoder;
typedef struct jls_decoder jls_decoder;

/* Null when memory runs out. */
JLS_API jls_encoder* jls_encoder_create(void);
/* Accepts null. */
JLS_API void jls_encoder_destroy(jls_encoder* encoder);
/* The parameters of the next encodings; checked here and kept only when valid. */
JLS_API jls_status jls_encoder_set_params(jls_encoder* encoder, const jls_params* params);
JLS_API jls_status jls_encoder_encode(jls_encoder* encoder, const void* pixels, size_t pixels_size,
                                      const jls_format* format, void* out, size_t capacity, size_t* written);
/* Encodes, handing the stream to `write` in pieces. */
JLS_API jls_status jls_encoder_encode_to(jls_encoder* encoder, const void* pixels, size_t pixels_size,
                                         const jls_format* format, jls_write_fn write, void* user);
/* Threads for the next encodings, 0 to 1024; 0 (the default) and 1: the calling thread.
   More code horizontal stripes side by side, separated by restart markers (every
   restart_interval rows when set), which any decoder reads. The threads are the process's:
   started by the first run that needs them and kept for later runs of any object. */
JLS_API jls_status jls_encoder_set_threads(jls_encoder* encoder, int threads);
/* Bytes of marker segments in the last stream written (markers and headers, not coded data
   or restart markers). */
JLS_API size_t jls_encoder_marker_bytes(const jls_encoder* encoder);
/* Processor time, in seconds, each thread spent on the last encoding of this object: first
   the calling thread's whole call, then each further thread's on its share of the image.
   Up to `capacity` figures into `seconds` (which may be null when capacity is 0); their
   number into *count, which may exceed capacity: the threads the encoding used, 1 when it
   ran on the calling thread alone, 0 before any encoding and after one that failed. For
   judging how threads share the work where the wall clock cannot (processors busy or
   shared): a one-thread run's time over the largest figure bounds the speed-up, and the
   sum of the figures over it tells the processor time the threads add.
   JLS_ERROR_INVALID_ARGUMENT for a null count, or null seconds with a nonzero capacity. */
JLS_API jls_status jls_encoder_thread_seconds(const jls_encoder* encoder, double* seconds, size_t capacity,
                                              size_t* count);
/* Why the last call on this object failed, "" after a success; valid until the next call. */
JLS_API const char* jls_encoder_message(const jls_encoder* encoder);

JLS_API jls_decoder* jls_decoder_create(void);
JLS_API void jls_decoder_destroy(jls_decoder* decoder);
JLS_API jls_status jls_decoder_read_header(jls_decoder* decoder, const void* data, size_t size, jls_info* info);
JLS_API jls_status jls_decoder_decode(jls_decoder* decoder, const void* data, size_t size, const jls_format* format,
                                      void* pixels, size_t capacity, jls_info* info);
/* Threads for the next decodings, 0 to 1024; 0 (the default): the processors this process
   may run on. Restart intervals and plane-by-plane scans of images of 16384 samples or more
   are decoded side by side, to the same samples whatever the count; smaller images, where
   threads cost more than they save, on the calling thread alone. The threads are the
   process's: started by the first run that needs them and kept for later runs of any object
   or one-call function. */
JLS_API jls_status jls_decoder_set_threads(jls_decoder* decoder, int threads);
/* The most pixels (width x height) an image may have for this decoder to read its header
   or decode it; 0 (the default): no limit. A larger image is refused with
   JLS_ERROR_TOO_LARGE before any memory for its samples is taken; jls_decoder_read_header
   still fills in `info`. Set a limit before decoding streams from untrusted sources: a
   stream of a few kilobytes may declare gigabytes of samples. */
JLS_API jls_status jls_decoder_set_max_pixels(jls_decoder* decoder, unsigned long long max_pixels);
/* Bytes of marker segments in the last stream decoded, counted as for the encoder. */
JLS_API size_t jls_decoder_marker_bytes(const jls_decoder* decoder);
/* As jls_encoder_thread_seconds, for the last decoding (jls_decoder_decode) of this object;
   jls_decoder_read_header leaves the figures as they were. */
JLS_API jls_status jls_decoder_thread_seconds(const jls_decoder* decoder, double* seconds, size_t capacity,
                                              size_t* count);
JLS_API const char* jls_decoder_message(const jls_decoder* decoder);
/* Where the last call on this decoder failed, beside its status and message; all 0 after a
   success. */
typedef struct jls_fault {
    /* The status the call returned. */
    jls_status status;
    /* 1 once the stream's JPEG-LS frame header (SOF55) was reached. */
    int frame;
    /* The marker found where the stream needed another, 0 when none: the frame header of
       another JPEG process (0xFFC0 to 0xFFCF), say, or 0xFFD9 in place of the start of image. */
    int marker;
    /* The scan, from 1, the fault was found in; 0 before the first scan header. */
    int scan;
    /* When the coded data ended early: the row of that scan where decoding stopped (from 1)
       and the scan's rows. The rows before it are in the output buffer when its layout and
       sample size are the decoder's own (planar for plane-by-plane scans and subsampled
       components, interleaved otherwise). */
    int row;
    int rows;
} jls_fault;
JLS_API jls_status jls_decoder_fault(const jls_decoder* decoder, jls_fault* fault);

/* ---- Application (APPn) and comment (COM) segments ----
   What a stream says about its picture beyond the samples (an ICC profile, a resolution,
   text) travels in these segments, which decoders pass over. Both functions work on the
   bytes of a stream and need no encoder or decoder. */
typedef struct jls_segment {
    /* The marker's second byte: 0xE0 to 0xEF for APP0 to APP15, 0xFE for COM. */
    int marker;
    /* The segment's contents after its length field; for jls_list_segments, inside the
       stream given. */
    const unsigned char* data;
    size_t size;
} jls_segment;
/* Up to 65533 bytes fit in one segment. */
#define JLS_MAX_SEGMENT_DATA 65533
/* The APPn and COM segments between SOI and the first frame header, in order: up to
   capacity of them into segments, and their number into *count (which may exceed
   capacity). JLS_ERROR_INVALID_STREAM when the data does not start with SOI or a segment
   runs past its end; segments of other kinds before the frame header are passed over. */
JLS_API jls_status jls_list_segments(const void* data, size_t size, jls_segment* segments, size_t capacity,
                                     size_t* count);
/* The stream with the segments inserted right after its SOI, into output; *output_size gets
   the bytes needed, also when capacity is too small (JLS_ERROR_BUFFER_TOO_SMALL).
   JLS_ERROR_INVALID_ARGUMENT for a marker that is not APPn or COM or data over
   JLS_MAX_SEGMENT_DATA; JLS_ERROR_INVALID_STREAM when the stream does not start with SOI. */
JLS_API jls_status jls_insert_segments(const void* stream, size_t size, const jls_segment* segments, size_t count,
                                       void* output, size_t capacity, size_t* output_size);

#ifdef __cplusplus
}
#endif

#endif
