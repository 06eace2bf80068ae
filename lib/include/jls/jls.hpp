// JPEG-LS in memory for C++17 and later: RAII objects over the C API, spans in, vectors out,
// failures as jls::error carrying the status. This header is all a C++ program includes.
#ifndef JLS_JLS_HPP
#define JLS_JLS_HPP

#include <jls/jls.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace jls {

using info = ::jls_info;
using params = ::jls_params;
using status = ::jls_status;
using layout = ::jls_layout;
using interleave = ::jls_interleave;

// A view of contiguous samples, as std::span gives in C++20: made from a pointer and a count,
// or from anything with data() and size() (std::vector, std::array, std::span, a C array).
template <typename T>
class span {
public:
    constexpr span() noexcept = default;
    constexpr span(T* data, std::size_t size) noexcept : data_(data), size_(size) {}
    template <typename Container,
              typename = std::enable_if_t<std::is_convertible_v<
                  std::remove_pointer_t<decltype(std::data(std::declval<Container&>()))> (*)[], T (*)[]>>>
    constexpr span(Container&& container) noexcept : data_(std::data(container)), size_(std::size(container))
    {
    }

    constexpr T* data() const noexcept { return data_; }
    constexpr std::size_t size() const noexcept { return size_; }
    constexpr std::size_t size_bytes() const noexcept { return size_ * sizeof(T); }
    constexpr T* begin() const noexcept { return data_; }
    constexpr T* end() const noexcept { return data_ + size_; }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
};

class error : public std::runtime_error {
public:
    error(status code, const std::string& message)
        : std::runtime_error(message.empty() ? std::string(::jls_strerror(code))
                                             : std::string(::jls_strerror(code)) + ": " + message),
          code_(code)
    {
    }
    status code() const noexcept { return code_; }

private:
    status code_;
};

namespace detail {

// The message is read after the call that set it: arguments are evaluated in no set order.
inline void check(status code, const char* message)
{
    if (code == JLS_OK)
        return;
    if (code == JLS_ERROR_OUT_OF_MEMORY)
        throw std::bad_alloc();
    throw error(code, message ? message : "");
}

template <typename Sample>
constexpr int sample_bytes()
{
    static_assert(std::is_same_v<Sample, std::uint8_t> || std::is_same_v<Sample, std::uint16_t>,
                  "samples are std::uint8_t or std::uint16_t");
    return static_cast<int>(sizeof(Sample));
}

// Appends the encoder's output to a vector; an allocation failure is remembered, since no
// exception may pass through the C code.
struct vector_sink {
    std::vector<std::uint8_t> bytes;
    bool out_of_memory = false;

    static int write(void* user, const void* data, std::size_t size)
    {
        auto* sink = static_cast<vector_sink*>(user);
        try {
            const auto* first = static_cast<const std::uint8_t*>(data);
            sink->bytes.insert(sink->bytes.end(), first, first + size);
            return 0;
        } catch (...) {
            sink->out_of_memory = true;
            return 1;
        }
    }
};

// The figures per thread of an encoder's or decoder's last run, asked for twice: their
// number, then the figures.
template <typename Handle>
std::vector<double> thread_seconds(Handle* handle,
                                   status (*figures)(const Handle*, double*, std::size_t, std::size_t*))
{
    std::size_t count = 0;
    check(figures(handle, nullptr, 0, &count), nullptr);
    std::vector<double> seconds(count);
    check(figures(handle, seconds.data(), seconds.size(), &count), nullptr);
    seconds.resize(count);
    return seconds;
}

}  // namespace detail

inline std::string version() { return ::jls_version(); }

// Bytes a buffer needs for the image `header` describes.
template <typename Sample>
std::size_t decoded_size(const info& header, layout buffer_layout = JLS_LAYOUT_INTERLEAVED, std::size_t stride = 0)
{
    const ::jls_format format{detail::sample_bytes<Sample>(), buffer_layout, stride};
    std::size_t size = 0;
    detail::check(::jls_decoded_size(&header, &format, &size), nullptr);
    return size;
}

class encoder {
public:
    encoder() : handle_(::jls_encoder_create())
    {
        if (!handle_)
            throw std::bad_alloc();
    }
    explicit encoder(const params& image) : encoder() { set_params(image); }
    ~encoder() { ::jls_encoder_destroy(handle_); }
    encoder(encoder&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    encoder& operator=(encoder&& other) noexcept
    {
        std::swap(handle_, other.handle_);
        return *this;
    }
    encoder(const encoder&) = delete;
    encoder& operator=(const encoder&) = delete;

    void set_params(const params& image)
    {
        const status code = ::jls_encoder_set_params(handle_, &image);
        detail::check(code, ::jls_encoder_message(handle_));
    }

    // 0 or 1: the calling thread alone; more: stripes separated by restart markers, one
    // thread each (jls_encoder_set_threads).
    void set_threads(int threads)
    {
        const status code = ::jls_encoder_set_threads(handle_, threads);
        detail::check(code, ::jls_encoder_message(handle_));
    }

    // `stride` is the bytes from one row to the next, 0 for rows without gaps.
    std::vector<std::uint8_t> encode(span<const std::uint8_t> pixels, layout buffer_layout = JLS_LAYOUT_INTERLEAVED,
                                     std::size_t stride = 0)
    {
        return encode_samples(pixels.data(), pixels.size_bytes(), 1, buffer_layout, stride);
    }
    std::vector<std::uint8_t> encode(span<const std::uint16_t> pixels,
                                     layout buffer_layout = JLS_LAYOUT_INTERLEAVED, std::size_t stride = 0)
    {
        return encode_samples(pixels.data(), pixels.size_bytes(), 2, buffer_layout, stride);
    }

    // Bytes of marker segments in the last stream encoded.
    std::size_t marker_bytes() const { return ::jls_encoder_marker_bytes(handle_); }
    // Processor seconds of each thread of the last encoding, the calling thread's first
    // (jls_encoder_thread_seconds); empty before any and after one that failed.
    std::vector<double> thread_seconds() const
    {
        return detail::thread_seconds(handle_, &::jls_encoder_thread_seconds);
    }
    ::jls_encoder* handle() const { return handle_; }

private:
    std::vector<std::uint8_t> encode_samples(const void* pixels, std::size_t size, int sample_bytes,
                                             layout buffer_layout, std::size_t stride)
    {
        const ::jls_format format{sample_bytes, buffer_layout, stride};
        detail::vector_sink sink;
        const status code = ::jls_encoder_encode_to(handle_, pixels, size, &format, &detail::vector_sink::write, &sink);
        if (sink.out_of_memory)
            throw std::bad_alloc();
        detail::check(code, ::jls_encoder_message(handle_));
        return std::move(sink.bytes);
    }

    ::jls_encoder* handle_;
};

class decoder {
public:
    decoder() : handle_(::jls_decoder_create())
    {
        if (!handle_)
            throw std::bad_alloc();
    }
    ~decoder() { ::jls_decoder_destroy(handle_); }
    decoder(decoder&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    decoder& operator=(decoder&& other) noexcept
    {
        std::swap(handle_, other.handle_);
        return *this;
    }
    decoder(const decoder&) = delete;
    decoder& operator=(const decoder&) = delete;

    // 0: the processors this process may use (jls_decoder_set_threads).
    void set_threads(int threads)
    {
        const status code = ::jls_decoder_set_threads(handle_, threads);
        detail::check(code, ::jls_decoder_message(handle_));
    }

    // The most pixels (width x height) to read or decode, 0 for no limit
    // (jls_decoder_set_max_pixels): larger images raise jls::error with JLS_ERROR_TOO_LARGE.
    void set_max_pixels(unsigned long long max_pixels)
    {
        const status code = ::jls_decoder_set_max_pixels(handle_, max_pixels);
        detail::check(code, ::jls_decoder_message(handle_));
    }

    info read_header(span<const std::uint8_t> stream)
    {
        info result{};
        const status code = ::jls_decoder_read_header(handle_, stream.data(), stream.size(), &result);
        detail::check(code, ::jls_decoder_message(handle_));
        return result;
    }

    // The whole image in a new vector of std::uint8_t or std::uint16_t samples, rows without
    // gaps. `header`, when given, receives the stream's headers.
    template <typename Sample>
    std::vector<Sample> decode(span<const std::uint8_t> stream, layout buffer_layout = JLS_LAYOUT_INTERLEAVED,
                               info* header = nullptr)
    {
        const info found = read_header(stream);
        std::vector<Sample> pixels(decoded_size<Sample>(found, buffer_layout) / sizeof(Sample));
        decode_into<Sample>(stream, pixels, buffer_layout, 0);
        if (header)
            *header = found;
        return pixels;
    }

    // Into the caller's buffer, rows `stride` bytes apart (0: without gaps).
    template <typename Sample>
    void decode_into(span<const std::uint8_t> stream, span<Sample> pixels,
                     layout buffer_layout = JLS_LAYOUT_INTERLEAVED, std::size_t stride = 0, info* header = nullptr)
    {
        const ::jls_format format{detail::sample_bytes<Sample>(), buffer_layout, stride};
        const status code = ::jls_decoder_decode(handle_, stream.data(), stream.size(), &format, pixels.data(),
                                                 pixels.size_bytes(), header);
        detail::check(code, ::jls_decoder_message(handle_));
    }

    // Bytes of marker segments in the last stream decoded.
    std::size_t marker_bytes() const { return ::jls_decoder_marker_bytes(handle_); }
    // As encoder::thread_seconds, for the last decoding (jls_decoder_thread_seconds).
    std::vector<double> thread_seconds() const
    {
        return detail::thread_seconds(handle_, &::jls_decoder_thread_seconds);
    }
    // Where the last call failed (jls_decoder_fault); all 0 after a success.
    ::jls_fault fault() const
    {
        ::jls_fault result{};
        ::jls_decoder_fault(handle_, &result);
        return result;
    }
    ::jls_decoder* handle() const { return handle_; }

private:
    ::jls_decoder* handle_;
};

// One-call forms.

// The stream's headers, read without decoding.
inline info read_header(span<const std::uint8_t> stream) { return decoder().read_header(stream); }

inline std::vector<std::uint8_t> encode(const params& image, span<const std::uint8_t> pixels,
                                        layout buffer_layout = JLS_LAYOUT_INTERLEAVED, std::size_t stride = 0)
{
    return encoder(image).encode(pixels, buffer_layout, stride);
}

inline std::vector<std::uint8_t> encode(const params& image, span<const std::uint16_t> pixels,
                                        layout buffer_layout = JLS_LAYOUT_INTERLEAVED, std::size_t stride = 0)
{
    return encoder(image).encode(pixels, buffer_layout, stride);
}

template <typename Sample>
std::vector<Sample> decode(span<const std::uint8_t> stream, layout buffer_layout = JLS_LAYOUT_INTERLEAVED,
                           info* header = nullptr)
{
    return decoder().decode<Sample>(stream, buffer_layout, header);
}

}  // namespace jls

#endif
