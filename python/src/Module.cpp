// jls._jls: NumPy arrays in and out of the C API. Shapes, dtypes and strides are turned into a
// jls_format here; the coding itself runs with the GIL released, so Python threads code in
// parallel, and each call may code one image with threads of the library's own.
#include <jls/jls.hpp>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// A failure to hand to Python as jls.Error, raised with the GIL held by the translator.
struct Failure {
    jls_status status;
    std::string message;
};

// Since it does not return, a function such as interleave_of can end with it and needs no value
// after it.
[[noreturn]] void fail(jls_status status, std::string message) { throw Failure{status, std::move(message)}; }

// Holds the reference made when the module is initialised, and is not released here.
PyObject* errorType = nullptr;   // jls.Error
// Null until Python calls _set_status_type. Being a plain pointer, it has no destructor that would
// drop the reference at exit, when the interpreter may be gone.
py::object* statusType = nullptr;  // jls.Status, an IntEnum

// Makes the exception object first, so that its attributes can be set before Python sees it
// raised. Its text is the library's wording for the status, followed by a colon and the message if
// there is one.
void raise_error(const Failure& failure)
{
    std::string text = jls_strerror(failure.status);
    if (!failure.message.empty())
        text += ": " + failure.message;
    py::object error = py::reinterpret_steal<py::object>(PyObject_CallFunction(errorType, "s", text.c_str()));
    if (!error)
        return;  // the call set its own exception
    const py::int_ code(static_cast<int>(failure.status));
    // Before the status type is registered, the code is a plain int of the same value.
    error.attr("code") = statusType ? (*statusType)(code) : py::object(code);
    error.attr("message") = py::str(failure.message);
    PyErr_SetObject(errorType, error.ptr());
}

// Turns a status into an exception, and does nothing on JLS_OK. Out of memory becomes
// std::bad_alloc, which pybind11 raises as MemoryError rather than jls.Error. A null message
// counts as empty.
void check(jls_status status, const char* message)
{
    if (status == JLS_OK)
        return;
    if (status == JLS_ERROR_OUT_OF_MEMORY)
        throw std::bad_alloc();
    fail(status, message ? message : "");
}

int int_argument(const py::handle& value, const char* name)
{
    // In Python bool is a subclass of int, so True would otherwise pass as 1.
    if (!py::isinstance<py::int_>(value) || py::isinstance<py::bool_>(value))
        throw py::type_error(std::string(name) + " must be an int");
    // The wide type comes first so that clamping can replace truncation: 5000000000 becomes
    // 1073741824, where a bare cast to a 32-bit int would give 705032704, a value that might look
    // valid.
    const auto number = value.cast<long long>();
    // Out-of-range values reach the C API's own checks as the nearest int.
    return static_cast<int>(std::clamp<long long>(number, -1, 1LL << 30));
}

// The thread count for the library: None asks for its default (0); counts above its limit
// reach its own check.
int threads_of(const py::object& threads)
{
    if (threads.is_none())
        return 0;
    if (!py::isinstance<py::int_>(threads) || py::isinstance<py::bool_>(threads))
        throw py::type_error("threads must be a positive int or None");
    const int count = int_argument(threads, "threads");
    // 0 has to be refused here, because the library would take it as a request for its default and
    // not as a mistake.
    if (count < 1)
        fail(JLS_ERROR_INVALID_ARGUMENT, "threads must be a positive int or None, got " +
                                             std::string(py::str(threads)));
    return count;
}

// Python's default pixel limit: far above any photograph or scan, far below what a stream of a
// few kilobytes may declare.
constexpr unsigned long long kDefaultMaxPixels = 1ULL << 30;

// The pixel limit for the library: None lifts it (0); a limit beyond what the library counts
// is no limit either.
unsigned long long max_pixels_of(const py::object& limit)
{
    if (limit.is_none())
        return 0;
    if (!py::isinstance<py::int_>(limit) || py::isinstance<py::bool_>(limit))
        throw py::type_error("max_pixels must be a positive int or None");
    // Compared as Python ints, so that a negative or huge limit is judged correctly before it is
    // converted.
    if (limit < py::int_(1))
        fail(JLS_ERROR_INVALID_ARGUMENT, "max_pixels must be a positive int or None, got " + std::string(py::str(limit)));
    const unsigned long long value = PyLong_AsUnsignedLongLong(limit.ptr());
    // The value is a positive int by now, so the error is an overflow: the limit exceeds unsigned
    // long long. The exception must be cleared, or Python would find it still set after a
    // successful call.
    if (PyErr_Occurred()) {
        PyErr_Clear();
        return 0;
    }
    return value;
}

// The bytes of a stream: any C-contiguous buffer (bytes, bytearray, memoryview, NumPy array),
// held for as long as this object lives so that it may be read without the GIL.
class StreamBuffer {
public:
    // Refuses str by name for a clearer message. If the buffer cannot be had, the constructor
    // throws and the destructor does not run, so there is nothing to release.
    explicit StreamBuffer(const py::object& data)
    {
        if (py::isinstance<py::str>(data))
            throw py::type_error("a stream is bytes-like, not str");
        if (PyObject_GetBuffer(data.ptr(), &view_, PyBUF_C_CONTIGUOUS) != 0)
            throw py::error_already_set();
    }
    // Needs the GIL. The users of this class release the GIL only in inner scopes, which end
    // before the buffer goes.
    ~StreamBuffer() { PyBuffer_Release(&view_); }
    // A copy would release the same view a second time.
    StreamBuffer(const StreamBuffer&) = delete;
    StreamBuffer& operator=(const StreamBuffer&) = delete;

    const void* data() const { return view_.buf; }
    size_t size() const { return static_cast<size_t>(view_.len); }

private:
    // Holds a reference to the exporting object; while the view exists, a bytearray refuses to be
    // resized, so the pointer stays valid.
    Py_buffer view_{};
};

const char* interleave_name(jls_interleave mode)
{
    switch (mode) {
    case JLS_INTERLEAVE_NONE:
        return "none";
    case JLS_INTERLEAVE_LINE:
        return "line";
    case JLS_INTERLEAVE_SAMPLE:
        return "sample";
    }
    return "unknown";
}

// Accepts exactly the lower-case names that interleave_name gives out, so a header's interleave
// can be passed back to encode.
jls_interleave interleave_of(const std::string& name)
{
    if (name == "none")
        return JLS_INTERLEAVE_NONE;
    if (name == "line")
        return JLS_INTERLEAVE_LINE;
    if (name == "sample")
        return JLS_INTERLEAVE_SAMPLE;
    fail(JLS_ERROR_INVALID_ARGUMENT, "interleave must be \"none\", \"line\" or \"sample\", got \"" + name + "\"");
}

// The header of a stream, read-only, as `jls info` shows it.
struct Component {
    int id, sampling_h, sampling_v, width, height;
};

// Keeps a copy of the library's info, so it does not need the stream's buffer once it has been
// read.
struct Header {
    jls_info info{};

    std::vector<Component> components() const
    {
        std::vector<Component> list;
        for (int c = 0; c < info.components; ++c) {
            const jls_component& k = info.component[c];
            list.push_back({k.id, k.sampling_h, k.sampling_v, k.width, k.height});
        }
        return list;
    }
    // One component gives (H, W), without a trailing axis of 1; decode makes its array from this
    // shape.
    py::tuple shape() const
    {
        if (info.components == 1)
            return py::make_tuple(info.height, info.width);
        return py::make_tuple(info.height, info.width, info.components);
    }
    // The sample depth chooses the type: 8 bits give uint8, while 9 or 12 bits give uint16.
    py::dtype dtype() const { return info.bits_per_sample > 8 ? py::dtype::of<uint16_t>() : py::dtype::of<uint8_t>(); }
};

// The stream's headers; an image above `maxPixels` (0: none) is refused before any array for
// it is made.
jls_info read_info(const StreamBuffer& stream, unsigned long long maxPixels = 0)
{
    jls_info info{};
    // Each call has a decoder of its own, so Python threads working at the same time share no
    // codec state.
    const jls::decoder decoder;
    jls_status status = jls_decoder_set_max_pixels(decoder.handle(), maxPixels);
    check(status, jls_decoder_message(decoder.handle()));
    {
        // The inner scope gives the GIL back before the status is checked, and the caller's
        // StreamBuffer keeps the bytes in place meanwhile.
        py::gil_scoped_release release;
        status = jls_decoder_read_header(decoder.handle(), stream.data(), stream.size(), &info);
    }
    check(status, jls_decoder_message(decoder.handle()));
    return info;
}

// No pixel limit is set, since no array is made from the result.
Header read_header(const py::object& data)
{
    const StreamBuffer stream(data);
    return Header{read_info(stream)};
}

// A product of an array's shape and strides, which an array made with as_strided can push past
// any size: nullopt when it does not fit.
std::optional<py::ssize_t> product(py::ssize_t a, py::ssize_t b)
{
    py::ssize_t result = 0;
    if (__builtin_mul_overflow(a, b, &result))
        return std::nullopt;
    return result;
}

// How an (H, W) or (H, W, C) array of 8- or 16-bit samples lies in memory, if the C API can
// read or write it in place: pixel-interleaved rows, or planes one after the other.
std::optional<jls_format> format_of(const py::array& array)
{
    // The array must have two or three dimensions, which check_samples makes sure of. An empty
    // result tells the caller to go through a packed copy.
    const auto item = static_cast<py::ssize_t>(array.itemsize());
    const py::ssize_t height = array.shape(0);
    const py::ssize_t width = array.shape(1);
    const py::ssize_t components = array.ndim() == 3 ? array.shape(2) : 1;
    const py::ssize_t rowStride = array.strides(0);
    const py::ssize_t pixelStride = array.strides(1);
    // A 2-D array is treated as having one component, packed by definition.
    const py::ssize_t componentStride = array.ndim() == 3 ? array.strides(2) : item;
    // A single row's stride is never followed; the packed one is named instead.
    if (height != 1 && rowStride <= 0)
        return std::nullopt;
    const int bytes = static_cast<int>(item);
    // Pixel-interleaved: a packed uint8 array of shape (4, 5, 3) has strides (15, 3, 1) and a row
    // of 15 bytes. Its slice [:, :4] has a row of 12 bytes but keeps the stride of 15, so it too
    // is used in place. Strides along an axis of length 1 are ignored, as they carry no meaning.
    if ((width == 1 || pixelStride == components * item) && (components == 1 || componentStride == item)) {
        const py::ssize_t row = width * components * item;
        const py::ssize_t stride = height == 1 ? row : rowStride;
        // A stride shorter than the row means that rows overlap, as as_strided can arrange; such
        // arrays are not used in place.
        if (stride >= row)
            return jls_format{bytes, JLS_LAYOUT_INTERLEAVED, static_cast<size_t>(stride)};
    }
    // Planes: a uint8 array of shape (3, 4, 5) with its first axis moved last has shape (4, 5, 3)
    // and strides (5, 1, 20). The row is 5 bytes, and 5 * 4 rows = 20 is the component stride, so
    // each plane starts where the one before ends.
    if (components > 1 && (width == 1 || pixelStride == item)) {
        const py::ssize_t row = width * item;
        const py::ssize_t stride = height == 1 ? row : rowStride;
        // An overflowed product is nullopt, which equals no stride, so such an array falls through
        // to the copy.
        if (stride >= row && product(stride, height) == componentStride)
            return jls_format{bytes, JLS_LAYOUT_PLANAR, static_cast<size_t>(stride)};
    }
    return std::nullopt;
}

// Bytes from the first sample to the end of the last one, as the C API counts them.
size_t extent_of(const py::array& array, const jls_format& format)
{
    // The last row counts only its samples and not its padding: 4 interleaved rows of 12 bytes at
    // stride 15 span 3 * 15 + 12 = 57 bytes. Counting 60 would claim bytes that may lie beyond the
    // array's memory.
    const auto item = static_cast<size_t>(array.itemsize());
    const auto height = static_cast<size_t>(array.shape(0));
    const auto width = static_cast<size_t>(array.shape(1));
    const size_t components = array.ndim() == 3 ? static_cast<size_t>(array.shape(2)) : 1;
    const size_t planes = format.layout == JLS_LAYOUT_PLANAR ? components : 1;
    const size_t row = format.layout == JLS_LAYOUT_PLANAR ? width * item : width * components * item;
    size_t rows = 0, extent = 0;
    // The subtraction needs at least one row, so empty arrays must be refused before this is
    // called. The tests run in order, each using the result of the one before.
    if (__builtin_mul_overflow(planes, height, &rows) || __builtin_mul_overflow(rows - 1, format.stride, &extent) ||
        __builtin_add_overflow(extent, row, &extent))
        fail(JLS_ERROR_INVALID_ARGUMENT, "the array's strides span more bytes than a size_t holds");
    return extent;
}

// A wrong dtype raises TypeError and a wrong number of dimensions jls.Error. The functions after
// it rely on both, reading shape(0) and shape(1) without asking.
void check_samples(const py::array& array, const char* what)
{
    const py::dtype dtype = array.dtype();
    // Kind 'u' covers either byte order, which native_samples sorts out later, and leaves out bool
    // and signed types.
    if (dtype.kind() != 'u' || (dtype.itemsize() != 1 && dtype.itemsize() != 2))
        throw py::type_error(std::string(what) + " must be uint8 or uint16, not " + std::string(py::str(py::handle(dtype))));
    if (array.ndim() != 2 && array.ndim() != 3)
        fail(JLS_ERROR_INVALID_ARGUMENT, std::string(what) + " must have shape (H, W) or (H, W, C), got " +
                                             std::to_string(array.ndim()) + " dimensions");
}

// A copy in native byte order, rows packed, when the array is not laid out as the C API reads.
py::array native_samples(py::array array)
{
    // Single bytes have no order and count as native, so this concerns 16-bit samples in the other
    // order. A native array is returned as the same object, which decode_into tests for.
    if (!array.dtype().attr("isnative").cast<bool>()) {
        const py::dtype native = array.itemsize() == 1 ? py::dtype::of<uint8_t>() : py::dtype::of<uint16_t>();
        array = py::module_::import("numpy").attr("ascontiguousarray")(array, native);
    }
    return array;
}

// Arguments are checked and the pixels brought into a layout the library reads, copying only if
// necessary. The parameters then fix an upper bound for the stream, which is coded straight into a
// bytes object of that size and cut to length at the end.
py::bytes encode(py::array array, int near, const std::string& interleave, const py::object& maxval,
                 const py::object& thresholds, const py::object& reset, int restart, const py::object& threads,
                 int colorTransform)
{
    const int threadCount = threads_of(threads);
    check_samples(array, "the array");
    array = native_samples(array);
    std::optional<jls_format> format = format_of(array);
    if (!format) {
        // A packed copy always fits the interleaved case of format_of, unless the image is empty,
        // which is refused below before the format is used.
        array = py::module_::import("numpy").attr("ascontiguousarray")(array);
        format = format_of(array);
    }

    jls_params params{};
    // Compared in NumPy's wide type, before the casts to int below could cut a large dimension
    // down to a plausible one.
    if (array.shape(0) > JLS_MAX_DIMENSION || array.shape(1) > JLS_MAX_DIMENSION ||
        (array.ndim() == 3 && array.shape(2) > JLS_MAX_COMPONENTS))
        fail(JLS_ERROR_INVALID_PARAMETER, "an image is at most 2147483647 x 2147483647 pixels of 255 components");
    params.height = static_cast<int>(array.shape(0));
    params.width = static_cast<int>(array.shape(1));
    params.components = array.ndim() == 3 ? static_cast<int>(array.shape(2)) : 1;
    // extent_of also depends on this, as it subtracts one from the number of rows.
    if (params.width == 0 || params.height == 0 || params.components == 0)
        fail(JLS_ERROR_INVALID_PARAMETER, "the image is empty");
    params.near = near;
    params.interleave = interleave_of(interleave);
    // The default follows the dtype and not the samples: a uint16 array holding 12-bit values is
    // coded with 65535 unless the caller passes 4095.
    params.maxval = maxval.is_none() ? (array.itemsize() == 1 ? 255 : 65535) : int_argument(maxval, "maxval");
    if (!maxval.is_none() && params.maxval < 1)
        fail(JLS_ERROR_INVALID_PARAMETER, "MAXVAL must be at least 1, got " + std::to_string(params.maxval));
    // None leaves the three thresholds at the zeros of params{}, just as a None reset leaves that
    // field.
    if (!thresholds.is_none()) {
        // A str is a sequence too, so one of three characters would pass the length test.
        if (!py::isinstance<py::sequence>(thresholds) || py::isinstance<py::str>(thresholds) ||
            py::len(thresholds) != 3)
            throw py::type_error("thresholds must be (T1, T2, T3) or None");
        const py::sequence t = thresholds;
        params.t1 = int_argument(t[0], "T1");
        params.t2 = int_argument(t[1], "T2");
        params.t3 = int_argument(t[2], "T3");
    }
    if (!reset.is_none())
        params.reset = int_argument(reset, "reset");
    params.restart_interval = restart;
    params.color_transform = colorTransform;

    const jls::encoder encoder;
    // The message is read after the call: arguments are evaluated in no set order.
    jls_status status = jls_encoder_set_params(encoder.handle(), &params);
    // Runs only if the parameters were accepted, so the status and message checked below belong to
    // the first failure.
    if (status == JLS_OK)
        status = jls_encoder_set_threads(encoder.handle(), threadCount);
    check(status, jls_encoder_message(encoder.handle()));
    const size_t bound = jls_encode_bound(&params);
    // Created uninitialised, with room for the largest stream these parameters can give, so the
    // encoder writes in place and no second buffer is copied.
    py::bytes stream = py::reinterpret_steal<py::bytes>(PyBytes_FromStringAndSize(nullptr, static_cast<py::ssize_t>(bound)));
    if (!stream)
        throw py::error_already_set();
    // The pointer and extent are taken while the GIL is held, because extent_of goes through
    // Python objects and may throw.
    const void* pixels = array.data();
    const size_t extent = extent_of(array, *format);
    size_t written = 0;
    {
        // No other Python code has seen the new bytes object yet, so it can be filled without the
        // GIL. The local array keeps the pixels alive, even if it is a copy made above.
        py::gil_scoped_release release;
        status = jls_encoder_encode(encoder.handle(), pixels, extent, &*format, PyBytes_AS_STRING(stream.ptr()), bound,
                                    &written);
    }
    check(status, jls_encoder_message(encoder.handle()));
    // _PyBytes_Resize may move the object and wants its only reference, so ownership is given up
    // first. On failure it frees the object itself and sets the exception, which leaves nothing to
    // release here.
    PyObject* resized = stream.release().ptr();
    if (_PyBytes_Resize(&resized, static_cast<py::ssize_t>(written)) != 0)
        throw py::error_already_set();
    return py::reinterpret_steal<py::bytes>(resized);
}

// Decodes into `out`, whose shape and layout the caller has checked.
void decode_stream(const StreamBuffer& stream, const jls_format& format, void* pixels, size_t capacity, int threads)
{
    // Shared by the decoding functions. The thread count is set before the GIL is released, and
    // the capacity in bytes tells the library how far it may write at pixels.
    const jls::decoder decoder;
    jls_status status = jls_decoder_set_threads(decoder.handle(), threads);
    check(status, jls_decoder_message(decoder.handle()));
    {
        py::gil_scoped_release release;
        status = jls_decoder_decode(decoder.handle(), stream.data(), stream.size(), &format, pixels, capacity, nullptr);
    }
    check(status, jls_decoder_message(decoder.handle()));
}

void check_whole_frame(const jls_info& info)
{
    // A single component has none to differ from, so it passes whatever its sampling factors are.
    if (info.subsampled && info.components > 1)
        fail(JLS_ERROR_LAYOUT, "the components have different sampling factors; decode_planes gives one array each");
}

// The cheap checks come first: arguments, then the headers with the pixel limit, then the sampling
// factors. Only then is memory taken for the image, at the size the headers give.
py::array decode(const py::object& data, const py::object& threads, const py::object& maxPixels)
{
    const int threadCount = threads_of(threads);
    const unsigned long long limit = max_pixels_of(maxPixels);
    const StreamBuffer stream(data);
    const jls_info info = read_info(stream, limit);
    check_whole_frame(info);
    const Header header{info};
    py::array out(header.dtype(), header.shape().cast<std::vector<py::ssize_t>>());
    // Stride 0 stands for packed rows, which is how NumPy lays out the new array.
    const jls_format format{static_cast<int>(out.itemsize()), JLS_LAYOUT_INTERLEAVED, 0};
    decode_stream(stream, format, out.mutable_data(), static_cast<size_t>(out.nbytes()), threadCount);
    return out;
}

// Takes no pixel limit, because the memory already exists and the image must have exactly its
// shape. Native arrays with a usable layout are written in place; others go through a packed
// array.
py::array decode_into(const py::object& data, py::array out, const py::object& threads)
{
    const int threadCount = threads_of(threads);
    check_samples(out, "out");
    if (!out.writeable())
        fail(JLS_ERROR_INVALID_ARGUMENT, "out is read-only");
    const StreamBuffer stream(data);
    const jls_info info = read_info(stream);
    check_whole_frame(info);
    // An array of shape (H, W, 1) counts as one component, so it is accepted for a grey image as
    // well as (H, W).
    const py::ssize_t components = out.ndim() == 3 ? out.shape(2) : 1;
    if (out.shape(0) != info.height || out.shape(1) != info.width || components != info.components)
        fail(JLS_ERROR_INVALID_ARGUMENT, "out has shape " + std::string(py::str(out.attr("shape"))) + ", the image " +
                                             std::string(py::str(Header{info}.shape())));
    // Getting the same object back means the byte order is native. Otherwise the result is a
    // converted copy, useless as a target, and only the answer is kept.
    const bool native = native_samples(out).is(out);
    const std::optional<jls_format> format = native ? format_of(out) : std::nullopt;
    if (format) {
        decode_stream(stream, *format, out.mutable_data(), extent_of(out, *format), threadCount);
        return out;
    }
    // A layout the C API cannot write: decode packed, then let NumPy place the samples.
    const py::dtype dtype = out.itemsize() == 1 ? py::dtype::of<uint8_t>() : py::dtype::of<uint16_t>();
    // Has the dtype's size but native byte order, so the library can write it.
    py::array packed(dtype, out.attr("shape").cast<std::vector<py::ssize_t>>());
    const jls_format natural{static_cast<int>(out.itemsize()), JLS_LAYOUT_INTERLEAVED, 0};
    decode_stream(stream, natural, packed.mutable_data(), static_cast<size_t>(packed.nbytes()), threadCount);
    // copyto follows any strides and swaps bytes where needed. It runs only after decoding has
    // succeeded, so on this path a broken stream leaves out unchanged.
    py::module_::import("numpy").attr("copyto")(out, packed);
    return out;
}

// One array per component at its own size; for any stream, subsampled or not.
py::list decode_planes(const py::object& data, const py::object& threads, const py::object& maxPixels)
{
    // Decodes all components into one flat array, plane after plane, and cuts it into views.
    // check_whole_frame is not called, as planes of different sizes are welcome here.
    const int threadCount = threads_of(threads);
    const unsigned long long limit = max_pixels_of(maxPixels);
    const StreamBuffer stream(data);
    const jls_info info = read_info(stream, limit);
    const py::dtype dtype = Header{info}.dtype();
    const jls_format format{static_cast<int>(dtype.itemsize()), JLS_LAYOUT_PLANAR, 0};
    size_t size = 0;
    check(jls_decoded_size(&info, &format, &size), "");
    // The library gives the size in bytes and the array wants samples: at 16 bits, 48 bytes are 24
    // samples.
    py::array all(dtype, std::vector<py::ssize_t>{static_cast<py::ssize_t>(size / static_cast<size_t>(dtype.itemsize()))});
    decode_stream(stream, format, all.mutable_data(), size, threadCount);
    py::list planes;
    py::ssize_t start = 0;
    for (int c = 0; c < info.components; ++c) {
        // Widened before multiplying, as the product of two ints could overflow.
        const py::ssize_t w = info.component[c].width;
        const py::ssize_t h = info.component[c].height;
        // The planes are packed without gaps. Sizes 4x4, 2x2 and 2x2 start at samples 0, 16 and
        // 20. Each result is a view, so keeping one plane keeps the memory of all of them.
        planes.append(all[py::slice(start, start + w * h, 1)].attr("reshape")(h, w));
        start += w * h;
    }
    return planes;
}

}  // namespace

PYBIND11_MODULE(_jls, m)
{
    m.doc() = "JPEG-LS coding of NumPy arrays (the extension under the jls package)";

    // Derived from ValueError, so Python code that catches ValueError also catches coding
    // failures.
    errorType = PyErr_NewExceptionWithDoc(
        "jls.Error", "A coding failure: `code` is the jls.Status, `message` the codec's reason.", PyExc_ValueError,
        nullptr);
    // Borrowing adds a reference for the module, so errorType stays valid even if the attribute is
    // deleted.
    m.attr("Error") = py::reinterpret_borrow<py::object>(errorType);
    // Catches Failure only; any other exception leaves the rethrow and goes on to pybind11's other
    // translators, which turn bad_alloc into MemoryError, for example.
    py::register_exception_translator([](std::exception_ptr failure) {
        try {
            if (failure)
                std::rethrow_exception(failure);
        } catch (const Failure& f) {
            raise_error(f);
        }
    });
    // Lets the Python side hand over its enum after this module has loaded. A second call replaces
    // the type and drops the old reference.
    m.def("_set_status_type", [](py::object type) {
        delete statusType;
        statusType = new py::object(std::move(type));
    });
    // jls.Error for the checks made in Python, with the library's text for the status.
    m.def("_fail", [](int status, const std::string& message) { fail(static_cast<jls_status>(status), message); });

    // The fields are read-only, and each object is a copy of its own, independent of the Header it
    // came from.
    py::class_<Component>(m, "Component", "One component of a frame: identifier, sampling factors, size.")
        .def_readonly("id", &Component::id)
        .def_readonly("sampling_h", &Component::sampling_h)
        .def_readonly("sampling_v", &Component::sampling_v)
        .def_readonly("width", &Component::width)
        .def_readonly("height", &Component::height)
        .def("__repr__", [](const Component& c) {
            return "Component(id=" + std::to_string(c.id) + ", sampling=" + std::to_string(c.sampling_h) + "x" +
                   std::to_string(c.sampling_v) + ", size=" + std::to_string(c.width) + "x" +
                   std::to_string(c.height) + ")";
        });

    // The properties read the stored info at each access, and component_info builds a new list
    // each time, so changing that list does not change the header.
    py::class_<Header>(m, "Header", "What a stream's headers say, read without decoding.")
        .def_property_readonly("width", [](const Header& h) { return h.info.width; })
        .def_property_readonly("height", [](const Header& h) { return h.info.height; })
        .def_property_readonly("components", [](const Header& h) { return h.info.components; })
        .def_property_readonly("bits_per_sample", [](const Header& h) { return h.info.bits_per_sample; })
        .def_property_readonly("maxval", [](const Header& h) { return h.info.maxval; })
        .def_property_readonly("near", [](const Header& h) { return h.info.near; })
        .def_property_readonly("interleave", [](const Header& h) { return interleave_name(h.info.interleave); })
        .def_property_readonly("thresholds",
                               [](const Header& h) { return py::make_tuple(h.info.t1, h.info.t2, h.info.t3); })
        .def_property_readonly("reset", [](const Header& h) { return h.info.reset; })
        .def_property_readonly("restart_interval", [](const Header& h) { return h.info.restart_interval; })
        .def_property_readonly("scans", [](const Header& h) { return h.info.scans; })
        .def_property_readonly("subsampled", [](const Header& h) { return h.info.subsampled != 0; })
        .def_property_readonly("mapping_table", [](const Header& h) { return h.info.mapping_table != 0; })
        .def_property_readonly("color_transform", [](const Header& h) { return h.info.color_transform; })
        .def_property_readonly("component_info", &Header::components)
        .def_property_readonly("shape", &Header::shape, "The shape jls.decode returns.")
        .def_property_readonly("dtype", &Header::dtype, "The dtype jls.decode returns.")
        .def("__repr__", [](const Header& h) {
            const jls_info& i = h.info;
            return "Header(" + std::to_string(i.width) + "x" + std::to_string(i.height) + ", components=" +
                   std::to_string(i.components) + ", bits=" + std::to_string(i.bits_per_sample) + ", maxval=" +
                   std::to_string(i.maxval) + ", near=" + std::to_string(i.near) + ", interleave=" +
                   interleave_name(i.interleave) + ")";
        });

    // None and 0 differ for threads: None becomes the library's default in threads_of, while 0
    // raises jls.Error.
    m.def("encode", &encode, py::arg("array"), py::arg("near") = 0, py::arg("interleave") = "line",
          py::arg("maxval") = py::none(), py::arg("thresholds") = py::none(), py::arg("reset") = py::none(),
          py::arg("restart") = 0, py::arg("threads") = py::none(), py::arg("color_transform") = 0,
          "encode(array, near=0, interleave='line', maxval=None, thresholds=None, reset=None, restart=0, threads=None,"
          " color_transform=0) -> bytes\n\n"
          "Encodes a uint8 or uint16 array of shape (H, W) or (H, W, C), any strides, into a JPEG-LS stream.\n"
          "near: 0 lossless, else the largest error per sample. interleave: 'none', 'line' or 'sample'\n"
          "(ignored for one component). maxval: largest sample value, by default 255 for uint8 and 65535\n"
          "for uint16. thresholds: (T1, T2, T3) or None for the defaults. reset: RESET or None for 64.\n"
          "restart: rows between restart markers, 0 for none. threads: a positive int, or None for one;\n"
          "more than one codes horizontal stripes side by side, separated by restart markers (every\n"
          "`restart` rows when given). color_transform: 1, 2 or 3 codes RGB through that colour transform\n"
          "(lossless only; only some decoders read such streams), 0 none. Raises jls.Error.");
    // The default limit admits 1073741824 pixels, such as 32768 x 32768, whatever the number of
    // components. An explicit None lifts it.
    m.def("decode", &decode, py::arg("data"), py::arg("threads") = py::none(),
          py::arg("max_pixels") = py::int_(kDefaultMaxPixels),
          "decode(data, threads=None, max_pixels=2**30) -> numpy.ndarray\n\n"
          "Decodes a JPEG-LS stream given as bytes, bytearray, memoryview or a NumPy byte array into a new\n"
          "array of shape (H, W) or (H, W, C), uint8 up to 8 bits per sample and uint16 above.\n"
          "threads: a positive int, or None for the CPUs the process may use; restart intervals and\n"
          "plane-by-plane scans are decoded side by side, the samples the same whatever the count. The\n"
          "GIL is released while decoding. max_pixels: the most pixels (width x height) to accept, None\n"
          "for no limit; a larger image is refused (jls.Status.TOO_LARGE) before its array is made.\n"
          "Raises jls.Error.");
    // Returns the array it was given and not a new one, so the result can be used directly in an
    // expression.
    m.def("decode_into", &decode_into, py::arg("data"), py::arg("out"), py::arg("threads") = py::none(),
          "decode_into(data, out, threads=None) -> out\n\n"
          "Decodes into the caller's writable uint8 or uint16 array of the image's shape, any strides\n"
          "(uint16 also takes images of 8 bits or fewer). Raises jls.Error.");
    m.def("decode_planes", &decode_planes, py::arg("data"), py::arg("threads") = py::none(),
          py::arg("max_pixels") = py::int_(kDefaultMaxPixels),
          "decode_planes(data, threads=None, max_pixels=2**30) -> list of numpy.ndarray\n\n"
          "Decodes each component into its own (h, w) array at its own size; the only way to decode\n"
          "images whose components have different sampling factors. max_pixels as for decode. Raises\n"
          "jls.Error.");
    m.def("read_header", &read_header, py::arg("data"),
          "read_header(data) -> jls.Header\n\nReads the stream's headers without decoding. Raises jls.Error.");
    // Asks the library at each call, so it names the one actually loaded and not the header this
    // was built with.
    m.def("library_version", [] { return std::string(jls_version()); }, "The libjls version in use.");
}
