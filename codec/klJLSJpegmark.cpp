/*
 * Writes and parses the marker segments of a JPEG-LS stream, with 16-bit and wider values held
 * high byte first. The free functions walk bytes already in memory and report trouble through
 * their return value, while the class methods write to a TStream or pull bytes through FBitIO, and
 * raise codec errors for malformed fields. read_stream_start drives reading: it alternates
 * seek_marker with read_table_segment, which picks a segment reader and copies the result into the
 * presets and mapping tables, until the first scan header has been read. The writers return the
 * number of bytes they put out, and the caller chooses the order of segments. End of input is
 * noticed through FBitIO->pastend, so a reader notes that counter before its first byte and
 * compares it afterwards.
 */
#include "klJLSJpegmark.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "../platform/Format.h"

namespace jls_internal {

void check_field_range(int32_t value, const char* label, int32_t lo, int32_t hi, TCodecFault kind)
{
    // Both ends are allowed values, so a field with one legal value can be checked with lo equal
    // to hi, as read_jpegls_frame does for Tq.
    if (value < lo || value > hi)
        codec_error(kind, Format("Allowed range for %s is [%d..%d]: got %d", label, lo, hi, value));
}

bool next_coded_marker(const uint8_t* bytes, size_t size, size_t from, TMarkerAt& found)
{
    // In the bytes 12 FF FF D9 the search stops at q = 1, the second 0xFF counts as fill, and the
    // result is marker 0xFFD9 with at = 1 and code = 3.
    size_t q = from;
    for (;;) {
        // The last byte is left out of the search so that bytes[q + 1] can be read for whatever
        // memchr finds; a lone 0xFF at the very end is therefore not reported.
        const void* ff = q + 1 < size ? std::memchr(bytes + q, 0xFF, size - 1 - q) : nullptr;
        if (!ff)
            return false;
        q = static_cast<size_t>(static_cast<const uint8_t*>(ff) - bytes);
        if (bytes[q + 1] >= 0x80)
            break;
        // The byte after this 0xFF is below 0x80, so the pair is coded data and the search resumes
        // just behind the 0xFF.
        ++q;
    }
    size_t code = q + 1;
    while (code < size && bytes[code] == 0xFF)
        ++code;
    // When fill bytes run to the end, code equals size and there is no code byte to read, hence
    // marker 0.
    found = {code < size ? 0xFF00 | bytes[code] : 0, q, code};
    return true;
}

int32_t find_dnl_lines(const uint8_t* bytes, size_t size)
{
    TMarkerAt found;
    // The search resumes after the code byte, since restart markers have no length field or body
    // to step over.
    for (size_t at = 0; next_coded_marker(bytes, size, at, found); at = found.code + 1) {
        if (is_restart(found.marker))
            continue;
        const size_t body = found.code + 1;
        // The marker is tested first: with marker 0, body lies beyond size, and the function
        // returns before it reads there.
        if (found.marker != DNL || body + 2 > size)
            return 0;
        const size_t length = static_cast<size_t>(bytes[body]) << 8 | bytes[body + 1];
        // The length includes its own two bytes, so 4 to 6 leaves 2 to 4 bytes for the line count.
        if (length < 4 || length > 6 || body + length > size)
            return 0;
        // Unsigned, so that a four-byte count fits without overflow before it is compared with the
        // limit. The bytes 00 04 01 00 after the marker give 256 lines.
        uint32_t lines = 0;
        for (size_t i = 2; i < length; ++i)
            lines = lines << 8 | bytes[body + i];
        // A count above MAX_DIMENSION also comes back as 0, so callers see one value for "no
        // usable count".
        return lines <= static_cast<uint32_t>(MAX_DIMENSION) ? static_cast<int32_t>(lines) : 0;
    }
    return 0;
}

TSegmentRead segment_at(const uint8_t* bytes, size_t size, size_t at, TSegmentAt& segment)
{
    // Fill bytes may come before a marker.
    while (at + 1 < size && bytes[at] == 0xFF && bytes[at + 1] == 0xFF)
        ++at;
    // Past this test at + 2 <= size holds, which keeps the unsigned subtractions below from
    // wrapping.
    if (at + 2 > size || bytes[at] != 0xFF)
        return TSegmentRead::NoMarker;
    // These values are already right for a marker that stands alone: an empty body, and next just
    // behind the code byte. They also give a CutShort result its marker. Here at is the last 0xFF
    // before the code, unlike TMarkerAt, whose at is the first.
    segment = {0xFF00 | bytes[at + 1], at, at + 2, 0, at + 2};
    if (stands_alone(segment.marker))
        return TSegmentRead::Whole;
    if (size - at < 4)
        return TSegmentRead::CutShort;
    // The length counts itself but not the marker.
    const size_t length = static_cast<size_t>(bytes[at + 2]) << 8 | bytes[at + 3];
    // Comparing what remains with length avoids forming an offset beyond the buffer. A length
    // below 2 could not even cover the length field and would wrap in length - 2.
    if (length < 2 || size - at - 2 < length)
        return TSegmentRead::CutShort;
    // With the marker at 10 and a length field of 4, body is 14, length is 2 and next is 16.
    segment.body = at + 4;
    segment.length = length - 2;
    segment.next = at + 2 + length;
    return TSegmentRead::Whole;
}

// The caller provides room for 4 + length bytes at out. The length field has 16 bits and counts
// itself, so length may be at most 65533.
size_t put_segment(uint8_t* out, int32_t marker, const uint8_t* data, size_t length)
{
    out[0] = 0xFF;
    out[1] = static_cast<uint8_t>(marker);
    out[2] = static_cast<uint8_t>((length + 2) >> 8);
    out[3] = static_cast<uint8_t>(length + 2);
    // With no data the pointer may be null, which memcpy does not permit even for zero bytes.
    if (length > 0)
        std::memcpy(out + 4, data, length);
    return 4 + length;
}

void TklJLSMappingTables::clear()
{
    // The tables own their slots, which read_jpegls_extmarker allocates. Freeing null does
    // nothing, and resetting the slots lets clear() run again, as it does from the destructor
    // after an explicit call.
    for (int32_t i = 0; i < MAX_TABLES; ++i) {
        std::free(slots[i]);
        slots[i] = nullptr;
        width[i] = entries[i] = 0;
    }
}

// Sends the low n bytes of value, highest first: 0x0102 with n = 2 goes out as 01 02. Bits above
// those n bytes are dropped silently, so callers check ranges beforehand where that matters.
int32_t TklJLSJpegMark::write_n_bytes(TStream* outstrm, int32_t value, int32_t n)
{
    // A larger n would shift a 32-bit value by 32 bits or more, which is undefined.
    if (n > 4)
        codec_error(TCodecFault::Internal, "write_n_bytes: Only 32 bits variables supported.");
    for (int32_t i = n - 1; i >= 0; --i) {
        const uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
        outstrm->Write(&byte, 1);
    }
    return n;
}

int32_t TklJLSJpegMark::write_jpegls_frame(TStream* outstrm, const Tjpeg_ls_header* jp)
{
    int32_t count = write_marker(outstrm, SOF_LS);
    check_field_range(jp->comp, "frame components", 1, MAX_COMPONENTS);
    // The fixed 8 bytes are the length (2), precision (1), rows (2), columns (2) and component
    // count (1); a component adds its id, sampling byte and table byte.
    count += write_2_bytes(outstrm, 8 + 3 * jp->comp);
    // A frame may not carry a precision below 2; a smaller alphabet travels in a preset-parameters segment.
    int32_t P = 2;
    // Finds the smallest P with 2^P >= alp: 200 symbols give P = 8, as 128 is too few and 256
    // suffices. The bound of 31 keeps 1 << P from overflowing.
    while (P < 31 && (1 << P) < jp->alp)
        ++P;
    count += write_n_bytes(outstrm, P, 1);
    check_field_range(jp->rows, "rows", 1, MAX_DIMENSION);
    check_field_range(jp->columns, "columns", 1, MAX_DIMENSION);
    // Larger dimensions travel in an oversize-dimensions segment; the frame then says 0 for both.
    const bool oversize = jp->rows > 65535 || jp->columns > 65535;
    // Only the zeros are written here; the caller must emit the oversize segment itself, through
    // write_jpegls_extmarker with LSE_OVERSIZE.
    count += write_2_bytes(outstrm, oversize ? 0 : jp->rows);
    count += write_2_bytes(outstrm, oversize ? 0 : jp->columns);
    count += write_n_bytes(outstrm, jp->comp, 1);
    for (int32_t i = 0; i < jp->comp; ++i) {
        check_field_range(jp->samplingx[i], "sampling(x)", 1, 4);
        check_field_range(jp->samplingy[i], "sampling(y)", 1, 4);
        count += write_n_bytes(outstrm, jp->comp_ids[i], 1);
        // Horizontal factor in the high four bits, vertical in the low four: 2 and 1 give 0x21.
        // The checks above keep either factor from spilling into the other.
        count += write_n_bytes(outstrm, jp->samplingx[i] * 16 + jp->samplingy[i], 1);
        // The table selector Tq; read_jpegls_frame accepts no value but 0.
        count += write_n_bytes(outstrm, 0, 1);
    }
    return count;
}

int32_t TklJLSJpegMark::write_jpegls_scan(TStream* outstrm, const Tjpeg_ls_header* jp)
{
    int32_t count = write_marker(outstrm, SOS);
    check_field_range(jp->comp, "scan components", 1, MAX_COMPONENTS);
    // The interleave mode has to agree with the component count: 0 for a single component, 1 or 2
    // for several. The upper limit is checked further down, just before the mode is written.
    if (jp->comp == 1 && jp->color_mode != 0)
        codec_error(TCodecFault::InvalidParameter,
                    Format("Interleave for 1 component must be PLANE_INT: got %d", jp->color_mode));
    if (jp->comp > 1 && jp->color_mode == 0)
        codec_error(TCodecFault::InvalidParameter,
                    Format("Interleave for multi-component scan must be nonzero: got %d", jp->color_mode));
    // The fixed 6 bytes are the length (2), component count (1), NEAR, interleave mode and shift;
    // a component adds its id and table identifier, so three components give 12.
    count += write_2_bytes(outstrm, 6 + 2 * jp->comp);
    count += write_n_bytes(outstrm, jp->comp, 1);
    for (int32_t i = 0; i < jp->comp; ++i) {
        count += write_n_bytes(outstrm, jp->comp_ids[i], 1);
        // Mapping table identifier 0, meaning that the component uses no table.
        count += write_n_bytes(outstrm, 0, 1);
    }
    check_field_range(jp->NEAR, "NEAR", 0, 255);
    count += write_n_bytes(outstrm, jp->NEAR, 1);
    check_field_range(jp->color_mode, "INTERLEAVE", 0, 2);
    count += write_n_bytes(outstrm, jp->color_mode, 1);
    check_field_range(jp->shift, "SHIFT", 0, 15);
    count += write_n_bytes(outstrm, jp->shift, 1);
    return count;
}

// Writes one preset-parameters segment of the type asked for. Types other than LSE_OVERSIZE and
// LSE_PARAMETERS write nothing and return 0.
int32_t TklJLSJpegMark::write_jpegls_extmarker(TStream* outstrm, const Tjpeg_ls_header* jp, int32_t IDtype)
{
    if (IDtype == LSE_OVERSIZE) {
        // Four bytes a dimension, as most writers give them.
        constexpr int32_t Wxy = 4;
        int32_t count = write_marker(outstrm, LSE);
        // Length (2), type (1), Wxy (1) and two four-byte dimensions make 12.
        count += write_2_bytes(outstrm, 4 + 2 * Wxy);
        count += write_n_bytes(outstrm, LSE_OVERSIZE, 1);
        count += write_n_bytes(outstrm, Wxy, 1);
        count += write_n_bytes(outstrm, jp->rows, Wxy);
        count += write_n_bytes(outstrm, jp->columns, Wxy);
        return count;
    }
    if (IDtype != LSE_PARAMETERS)
        return 0;
    int32_t count = write_marker(outstrm, LSE);
    // Length (2), type (1) and five two-byte values make 13, the only length read_jpegls_extmarker
    // accepts for this type.
    count += write_2_bytes(outstrm, 13);
    count += write_n_bytes(outstrm, 1, 1);
    // The segment holds the largest sample value, not the alphabet size, so an alphabet of 65536
    // still fits in two bytes as 65535.
    count += write_2_bytes(outstrm, jp->alp - 1);
    count += write_2_bytes(outstrm, jp->T1);
    count += write_2_bytes(outstrm, jp->T2);
    count += write_2_bytes(outstrm, jp->T3);
    count += write_2_bytes(outstrm, jp->RES);
    return count;
}

int32_t TklJLSJpegMark::write_jpegls_restartmarker(TStream* outstrm, const Tjpeg_ls_header* jp)
{
    int32_t count = write_marker(outstrm, DRI);
    // The length tells the reader how wide the interval is: 4 leaves two bytes for it, 6 leaves
    // four. An interval of 70000 takes the longer form.
    const int32_t length = jp->restart_interval <= 65535 ? 4 : 6;
    count += write_2_bytes(outstrm, length);
    count += write_n_bytes(outstrm, jp->restart_interval, length - 2);
    return count;
}

int32_t TklJLSJpegMark::write_color_transform(TStream* outstrm, int32_t transform)
{
    int32_t count = write_marker(outstrm, APP8);
    // Length (2), "mrfx" (4) and the transform (1). read_application_segment recognises the
    // segment by exactly this length and these letters.
    count += write_2_bytes(outstrm, 7);
    for (const char c : {'m', 'r', 'f', 'x'})
        count += write_n_bytes(outstrm, c, 1);
    count += write_n_bytes(outstrm, transform, 1);
    return count;
}

// Consumes input up to and including the next marker's code byte and returns how many bytes that
// took, or -1 at the end of input with *mkp left alone. For 12 FF FF D8 it returns 4, and skipped
// receives 1.
int32_t TklJLSJpegMark::seek_marker(TStream* /*instrm*/, pint mkp, int32_t* skipped)
{
    int32_t count = 0;
    for (;;) {
        int32_t c = FBitIO->mygetc();
        if (c < 0)
            return -1;
        ++count;
        if (c != 0xFF)
            continue;
        // count already includes this 0xFF, so one less is the number of bytes ahead of the
        // marker.
        const int32_t before = count - 1;
        do {
            c = FBitIO->mygetc();
            if (c < 0)
                return -1;
            ++count;
        } while (c == 0xFF);
        // A code byte below 0x80 after 0xFF is not a marker; both bytes stay counted and the
        // search goes on.
        if (c & 0x80) {
            *mkp = 0xFF00 + c;
            if (skipped)
                *skipped = before;
            return count;
        }
    }
}

// Assembles n bytes, highest first, without looking for the end of input: a negative result from
// mygetc is merged into the value and spoils it. Callers must therefore take FBitIO->pastend
// beforehand and ask ran_out_since before they trust the result. More than four bytes would push
// the first ones out of the value.
uint32_t TklJLSJpegMark::read_n_bytes(TStream* /*instrm*/, int32_t n)
{
    uint32_t value = 0;
    for (int32_t i = 0; i < n; ++i)
        value = (value << 8) | static_cast<uint32_t>(FBitIO->mygetc());
    return value;
}

// Takes the next two bytes as the marker, without the search or the fill-byte handling of
// seek_marker. Returns -1 when the input ends and raises an error when the first byte is not 0xFF.
int32_t TklJLSJpegMark::read_marker(TStream* instrm, pint mkp)
{
    const int64_t mark = FBitIO->pastend;
    const uint32_t value = read_n_bytes(instrm, 2);
    if (ran_out_since(mark))
        return -1;
    if ((value >> 8) != 0xFF)
        codec_error(TCodecFault::InvalidStream, Format("read_marker: Expected marker, got %04x\\n", value));
    *mkp = static_cast<int32_t>(value);
    return 2;
}

// The segment readers read every field before they check any: a segment cut short is named
// as such rather than by the values read past the end of the input.

int32_t TklJLSJpegMark::read_jpegls_frame(TStream* instrm, Pjpeg_ls_header jp)
{
    constexpr TCodecFault stream = TCodecFault::InvalidStream;
    const int64_t mark = FBitIO->pastend;
    const int32_t Lf = static_cast<int32_t>(read_n_bytes(instrm, 2));
    const int32_t P = static_cast<int32_t>(read_n_bytes(instrm, 1));
    // A 0 for rows or columns is let through, since the real size may come from an oversize
    // segment, or the rows from a DNL segment.
    jp->rows = static_cast<int32_t>(read_n_bytes(instrm, 2));
    jp->columns = static_cast<int32_t>(read_n_bytes(instrm, 2));
    const int32_t Nf = static_cast<int32_t>(read_n_bytes(instrm, 1));
    int32_t sampling[MAX_COMPONENTS], Tq[MAX_COMPONENTS];
    for (int32_t i = 0; i < Nf; ++i) {
        jp->comp_ids[i] = static_cast<int32_t>(read_n_bytes(instrm, 1));
        sampling[i] = static_cast<int32_t>(read_n_bytes(instrm, 1));
        Tq[i] = static_cast<int32_t>(read_n_bytes(instrm, 1));
    }
    if (ran_out_since(mark))
        codec_error(TCodecFault::TruncatedStream, "read_jpegls_frame: EOF while reading frame marker");
    check_field_range(P, "bpp", 2, 16, stream);
    // The full alphabet for the precision, so P = 12 gives 4096. A smaller one arrives separately,
    // as MAXVAL in a preset-parameters segment.
    jp->alp = 1 << P;
    check_field_range(Nf, "COMP", 1, MAX_COMPONENTS, stream);
    jp->comp = Nf;
    for (int32_t i = 0; i < Nf; ++i) {
        check_field_range(Tq[i], "Tq", 0, 0, stream);
        check_field_range(sampling[i] >> 4, "sampling(x)", 1, 4, stream);
        check_field_range(sampling[i] & 0x0F, "sampling(y)", 1, 4, stream);
        jp->samplingx[i] = sampling[i] >> 4;
        jp->samplingy[i] = sampling[i] & 0x0F;
    }
    // Once this passes, the value returned equals the length field: 17 for three components.
    if (Lf != 3 * Nf + 8)
        codec_error(stream,
                    Format("read_jpegls_frame: inconsistent marker length: expected %d, got %d", 3 * Nf + 8, Lf));
    return 8 + 3 * Nf;
}

int32_t TklJLSJpegMark::read_jpegls_scan(TStream* instrm, Pjpeg_ls_header jp)
{
    constexpr TCodecFault stream = TCodecFault::InvalidStream;
    const int64_t mark = FBitIO->pastend;
    const int32_t Ls = static_cast<int32_t>(read_n_bytes(instrm, 2));
    const int32_t Ns = static_cast<int32_t>(read_n_bytes(instrm, 1));
    for (int32_t i = 0; i < Ns; ++i) {
        jp->comp_ids[i] = static_cast<int32_t>(read_n_bytes(instrm, 1));
        jp->table_ids[i] = static_cast<int32_t>(read_n_bytes(instrm, 1));
    }
    jp->NEAR = static_cast<int32_t>(read_n_bytes(instrm, 1));
    jp->color_mode = static_cast<int32_t>(read_n_bytes(instrm, 1));
    jp->shift = static_cast<int32_t>(read_n_bytes(instrm, 1));
    if (ran_out_since(mark))
        codec_error(TCodecFault::TruncatedStream, "read_jpegls_scan: EOF while reading frame marker");
    check_field_range(Ns, "scan components", 1, MAX_COMPONENTS, stream);
    jp->comp = Ns;
    check_field_range(jp->NEAR, "NEAR", 0, 255, stream);
    check_field_range(jp->color_mode, "INTERLEAVE", 0, 2, stream);
    // One component has nothing to interleave, so another mode is normalised to 0 here, whereas
    // write_jpegls_scan refuses it.
    if (jp->comp == 1 && jp->color_mode != 0)
        jp->color_mode = 0;
    if (jp->comp > 1 && jp->color_mode == 0)
        codec_error(stream, Format("Interleave for multi-component scan must be nonzero: got %d", jp->color_mode));
    check_field_range(jp->shift, "SHIFT", 0, 15, stream);
    if (Ls != 2 * Ns + 6)
        codec_error(stream,
                    Format("read_jpegls_scan: inconsistent marker length: expected %d, got %d", 2 * Ns + 6, Ls));
    return 6 + 2 * Ns;
}

// Reads one preset-parameters segment and leaves a sign of its type in jp: Wxy nonzero for
// oversize dimensions, need_table for a mapping table, neither for coding parameters.
// read_table_segment tells them apart this way, so jp must start zeroed.
int32_t TklJLSJpegMark::read_jpegls_extmarker(TStream* instrm, Pjpeg_ls_header jp)
{
    constexpr TCodecFault stream = TCodecFault::InvalidStream;
    // Used after each group of fields, because the next step depends on what was just read: the
    // type picks the branch, and Wxy and Wt set how many bytes follow.
    auto cut_short = [this](int64_t mark) {
        if (ran_out_since(mark))
            codec_error(TCodecFault::TruncatedStream, "read_jpegls_extmarker: EOF while reading frame marker");
    };
    auto bad_length = [](int32_t length) {
        codec_error(TCodecFault::InvalidStream, Format("read_jpegls_extmarker: bad marker length %d", length));
    };
    const int64_t mark = FBitIO->pastend;
    const int32_t Ll = static_cast<int32_t>(read_n_bytes(instrm, 2));
    const int32_t type = static_cast<int32_t>(read_n_bytes(instrm, 1));
    cut_short(mark);
    if (type == LSE_PARAMETERS) {
        if (Ll != 13)
            bad_length(Ll);
        // The stream gives the largest sample value; alp is the alphabet size, so 255 becomes 256.
        jp->alp = static_cast<int32_t>(read_n_bytes(instrm, 2)) + 1;
        jp->T1 = static_cast<int32_t>(read_n_bytes(instrm, 2));
        jp->T2 = static_cast<int32_t>(read_n_bytes(instrm, 2));
        jp->T3 = static_cast<int32_t>(read_n_bytes(instrm, 2));
        jp->RES = static_cast<int32_t>(read_n_bytes(instrm, 2));
        cut_short(mark);
        return 13;
    }
    if (type == LSE_OVERSIZE) {
        const int32_t Wxy = static_cast<int32_t>(read_n_bytes(instrm, 1));
        cut_short(mark);
        // Must come before the dimensions are read, as Wxy is their width in bytes. A width of 3
        // calls for a length of 10.
        check_field_range(Wxy, "Wxy", 2, 4, stream);
        if (Ll != 4 + 2 * Wxy)
            bad_length(Ll);
        const uint32_t rows = read_n_bytes(instrm, Wxy);
        const uint32_t columns = read_n_bytes(instrm, Wxy);
        cut_short(mark);
        // Compared while unsigned: a four-byte value of 0x80000000 or more would turn negative in
        // the int32_t fields and pass as small.
        if (rows > static_cast<uint32_t>(MAX_DIMENSION) || columns > static_cast<uint32_t>(MAX_DIMENSION))
            codec_error(TCodecFault::Unsupported,
                        Format("Image dimensions %d x %d exceed this implementation's largest, %d", columns, rows,
                               MAX_DIMENSION));
        jp->Wxy = Wxy;
        jp->rows = static_cast<int32_t>(rows);
        jp->columns = static_cast<int32_t>(columns);
        return Ll;
    }
    // Only mapping tables go on from here. A continued table is a known type that this codec does
    // not handle, hence Unsupported; an unknown type makes the stream invalid.
    if (type != LSE_MAPPING_TABLE)
        codec_error(type == LSE_TABLE_CONTINUED ? TCodecFault::Unsupported : stream,
                    Format("LSE marker type %i not supported in this implementation", type));
    jp->need_table = 1;
    jp->TID = read_n_bytes(instrm, 1);
    jp->Wt = read_n_bytes(instrm, 1);
    cut_short(mark);
    if (jp->Wt < 1 || jp->Wt > 3)
        codec_error(TCodecFault::Unsupported,
                    "Width of mapping table entries must be either 1,2 or 3 in this implementation. Sorry!");
    // TID indexes the slot array below, and the caller must have set TABLE for the entries to have
    // somewhere to go.
    if (jp->TID >= MAX_TABLES || !jp->TABLE)
        codec_error(TCodecFault::Unsupported,
                    Format("Mapping table identifier %d not supported in this implementation.", jp->TID));
    const int32_t Wt = static_cast<int32_t>(jp->Wt);
    // The 5 bytes taken off are the length (2), type, TID and Wt. A length of 773 with three-byte
    // entries gives 256 entries, and so a MAXTAB of 255. The check that follows guarantees at
    // least one entry before the count is used.
    const int32_t entries = (Ll - 5) / Wt;
    if (Ll < 5 + Wt)
        bad_length(Ll);
    jp->MAXTAB = static_cast<uint32_t>(entries - 1);
    uint32_t*& slot = (*jp->TABLE)[jp->TID];
    // A second table with the same identifier replaces the first. The slot is nulled before the
    // allocation so that, should safecalloc raise an error, clear() does not free the old block
    // again.
    std::free(slot);
    slot = nullptr;
    slot = static_cast<uint32_t*>(safecalloc(entries, 4));
    for (int32_t i = 0; i < entries; ++i) {
        slot[i] = read_n_bytes(instrm, Wt);
        // Checked per entry, so a large announced table stops at the end of input. The slot stays
        // owned by the mapping tables, which release it.
        cut_short(mark);
    }
    // Counts the bytes actually read. If Ll - 5 is not a multiple of Wt, the odd bytes stay in the
    // input: a length of 10 with two-byte entries returns 9.
    return 5 + entries * Wt;
}

int32_t TklJLSJpegMark::read_jpegls_restartmarker(TStream* instrm, Pjpeg_ls_header jp)
{
    const int64_t mark = FBitIO->pastend;
    const int32_t Lr = static_cast<int32_t>(read_n_bytes(instrm, 2));
    // The interval takes 1 to 4 bytes; any other length would read beyond the segment or
    // overflow the interval.
    if (Lr < 3 || Lr > 6)
        codec_error(TCodecFault::InvalidStream, Format("read_jpegls_restartmarker: bad marker length %d", Lr));
    const uint32_t interval = read_n_bytes(instrm, Lr - 2);
    if (ran_out_since(mark))
        codec_error(TCodecFault::TruncatedStream, "read_jpegls_restartmarker: EOF while reading restart interval");
    // A four-byte interval can exceed what the signed field holds, so it is capped rather than
    // allowed to turn negative.
    jp->restart_interval = interval > INT32_MAX ? INT32_MAX : static_cast<int32_t>(interval);
    return Lr;
}

int32_t TklJLSJpegMark::read_jpegls_dnl(TStream* instrm, Pjpeg_ls_header jp)
{
    const int64_t mark = FBitIO->pastend;
    const int32_t Ld = static_cast<int32_t>(read_n_bytes(instrm, 2));
    // The number of lines takes 2 to 4 bytes.
    if (Ld < 4 || Ld > 6)
        codec_error(TCodecFault::InvalidStream, Format("read_jpegls_dnl: bad marker length %d", Ld));
    const uint32_t lines = read_n_bytes(instrm, Ld - 2);
    if (ran_out_since(mark))
        codec_error(TCodecFault::TruncatedStream, "read_jpegls_dnl: EOF while reading number of lines");
    // Zero lines is an error here, whereas find_dnl_lines uses 0 to say that it found no usable
    // count.
    if (lines == 0 || lines > static_cast<uint32_t>(MAX_DIMENSION))
        codec_error(TCodecFault::InvalidStream,
                    Format("Allowed range for %s is [%d..%d]: got %d", "number of lines", 1, MAX_DIMENSION, lines));
    jp->rows = static_cast<int32_t>(lines);
    return Ld;
}

int32_t TklJLSJpegMark::read_application_segment(TStream* instrm, int32_t marker, Pjpeg_ls_header jp)
{
    const int32_t length = static_cast<int32_t>(read_n_bytes(instrm, 2));
    int32_t read = 2;
    // Other APP8 segments may carry anything, so the length has to match before the letters are
    // compared.
    if (marker == APP8 && length == 7) {
        char id[4];
        for (char& c : id)
            c = static_cast<char>(FBitIO->mygetc());
        const int32_t transform = FBitIO->mygetc();
        read = 7;
        // A negative transform means the input ended, and must not be stored as a value.
        if (std::string_view(id, 4) == "mrfx" && transform >= 0)
            jp->color_transform = transform;
    }
    // Passes over what is left of the segment; after a 7-byte APP8 nothing is. The end of input
    // only stops the loop, and the announced length is returned regardless, so the caller's next
    // seek_marker is what reports the end.
    for (; read < length; ++read)
        if (FBitIO->mygetc() < 0)
            break;
    return length;
}

// The marker itself has already been consumed and counted by the caller; bytes grows by the
// segment's length only. A later segment of the same kind overwrites what an earlier one gave.
bool TklJLSJpegMark::read_table_segment(TStream* instrm, int32_t marker, TklJLSPresets& presets,
                                        TklJLSMappingTables& tables, int32_t& bytes, bool dnl)
{
    // Starts zeroed for every call, so that a nonzero Wxy or need_table below can only come from
    // the segment just read.
    Tjpeg_ls_header segment{};
    if (marker == DRI) {
        bytes += read_jpegls_restartmarker(instrm, &segment);
        presets.restart = true;
        presets.restart_interval = segment.restart_interval;
    } else if (marker == LSE) {
        segment.TABLE = &tables.slots;
        bytes += read_jpegls_extmarker(instrm, &segment);
        // A valid oversize segment has a Wxy of 2 to 4, so nonzero identifies it.
        if (segment.Wxy != 0) {
            presets.oversize_rows = segment.rows;
            presets.oversize_columns = segment.columns;
        } else if (segment.need_table) {
            presets.tables = true;
            tables.width[segment.TID] = segment.Wt;
            // MAXTAB is the highest index, hence the 1 added for the count. Width and count are
            // recorded only after the whole table was read without an error.
            tables.entries[segment.TID] = segment.MAXTAB + 1;
        } else {
            presets.parameters = true;
            presets.MAXVAL = segment.alp - 1;
            presets.T1 = segment.T1;
            presets.T2 = segment.T2;
            presets.T3 = segment.T3;
            presets.RESET = segment.RES;
        }
    } else if (is_app_or_comment(marker)) {
        bytes += read_application_segment(instrm, marker, &segment);
        // A segment without a transform must not erase one announced earlier.
        if (segment.color_transform != 0)
            presets.color_transform = segment.color_transform;
    } else if (marker == DNL && dnl) {
        bytes += read_jpegls_dnl(instrm, &segment);
        presets.dnl_rows = segment.rows;
    } else {
        return false;
    }
    return true;
}

bool TklJLSJpegMark::read_stream_start(TStream* instrm, TklJLSStreamStart& start, TklJLSMappingTables& tables,
                                       TklJLSFault& fault)
{
    // Returns false so that a caller can fill in the fault and leave in one statement.
    auto fail = [&fault](TCodecFault kind, const std::string& message, int32_t marker = 0) {
        fault.kind = kind;
        fault.message = message;
        fault.marker = marker;
        return false;
    };
    int32_t marker = 0;
    // Bytes ahead of the first marker are skipped but included in start.bytes.
    int32_t count = seek_marker(instrm, &marker);
    if (count < 0)
        return fail(TCodecFault::TruncatedStream, "*** Premature End of File seeking SOI");
    if (marker != SOI)
        return fail(TCodecFault::InvalidStream,
                    Format("Marker %04x found: first marker must be SOI (%04x) in this implementation", marker, SOI),
                    marker);
    start.bytes += count;
    // Tables and miscellaneous segments may stand before the frame header as after it.
    for (;;) {
        count = seek_marker(instrm, &marker);
        if (count < 0)
            return fail(TCodecFault::TruncatedStream, "*** Premature End of File seeking SOF_LS");
        start.bytes += count;
        if (marker == SOF_LS)
            break;
        // Before the frame header an unexpected marker ends the read with a fault; after it, the
        // same result is ignored.
        if (!read_table_segment(instrm, marker, start.presets, tables, start.bytes, false))
            return fail(
                TCodecFault::InvalidStream,
                Format("Marker %04x found: second marker must be SOF_LS (%04x) in this implementation", marker, SOF_LS),
                marker);
    }
    // Set before the header is parsed, so it still holds when read_jpegls_frame raises an error.
    fault.frame = true;
    start.bytes += read_jpegls_frame(instrm, &start.frame);
    for (;;) {
        count = seek_marker(instrm, &marker);
        if (count < 0)
            return fail(TCodecFault::TruncatedStream, "*** Premature End of File seeking SOS or LSE marker");
        start.bytes += count;
        if (marker == SOS)
            break;
        // Any other marker is passed over.
        read_table_segment(instrm, marker, start.presets, tables, start.bytes, false);
    }
    // The scan header keeps a pointer into the caller's tables, so tables must outlive any use of
    // start.scan.TABLE.
    start.scan.TABLE = &tables.slots;
    start.bytes += read_jpegls_scan(instrm, &start.scan);
    // The scan header is fully consumed, which leaves the bit reader at the first byte of coded
    // data.
    return true;
}

}  // namespace jls_internal
