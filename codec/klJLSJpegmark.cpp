#include "klJLSJpegmark.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "../platform/Format.h"

namespace jls_internal {

void check_field_range(int32_t value, const char* label, int32_t lo, int32_t hi)
{
    if (value < lo || value > hi)
        codec_error(Format("Allowed range for %s is [%d..%d]: got %d", label, lo, hi, value));
}


int32_t find_dnl_lines(const uint8_t* bytes, size_t size)
{
    size_t at = 0;
    for (;;) {
        const void* ff = at < size ? std::memchr(bytes + at, 0xFF, size - at) : nullptr;
        if (!ff)
            return 0;
        at = static_cast<size_t>(static_cast<const uint8_t*>(ff) - bytes) + 1;
        // In coded data a 0xFF is followed by a byte below 0x80; fill bytes may precede a marker.
        if (at >= size || bytes[at] < 0x80)
            continue;
        while (at < size && bytes[at] == 0xFF)
            ++at;
        if (at >= size)
            return 0;
        const int32_t marker = 0xFF00 | bytes[at++];
        if (marker >= RST0 && marker <= RST0 + 7)
            continue;
        if (marker != DNL || at + 2 > size)
            return 0;
        const size_t length = static_cast<size_t>(bytes[at]) << 8 | bytes[at + 1];
        if (length < 4 || length > 6 || at + length > size)
            return 0;
        uint32_t lines = 0;
        for (size_t i = 2; i < length; ++i)
            lines = lines << 8 | bytes[at + i];
        return lines <= static_cast<uint32_t>(MAX_DIMENSION) ? static_cast<int32_t>(lines) : 0;
    }
}

int32_t TklJLSJpegMark::write_n_bytes(TStream* outstrm, int32_t value, int32_t n)
{
    if (n > 4)
        codec_error("write_n_bytes: Only 32 bits variables supported.");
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
    count += write_2_bytes(outstrm, 8 + 3 * jp->comp);
    // A frame may not carry a precision below 2; a smaller alphabet travels in a preset-parameters segment.
    int32_t P = 2;
    while (P < 31 && (1 << P) < jp->alp)
        ++P;
    count += write_n_bytes(outstrm, P, 1);
    check_field_range(jp->rows, "rows", 1, MAX_DIMENSION);
    check_field_range(jp->columns, "columns", 1, MAX_DIMENSION);
    // Larger dimensions travel in an oversize-dimensions segment; the frame then says 0 for both.
    const bool oversize = jp->rows > 65535 || jp->columns > 65535;
    count += write_2_bytes(outstrm, oversize ? 0 : jp->rows);
    count += write_2_bytes(outstrm, oversize ? 0 : jp->columns);
    count += write_n_bytes(outstrm, jp->comp, 1);
    for (int32_t i = 0; i < jp->comp; ++i) {
        check_field_range(jp->samplingx[i], "sampling(x)", 1, 4);
        check_field_range(jp->samplingy[i], "sampling(y)", 1, 4);
        count += write_n_bytes(outstrm, jp->comp_ids[i], 1);
        count += write_n_bytes(outstrm, jp->samplingx[i] * 16 + jp->samplingy[i], 1);
        count += write_n_bytes(outstrm, 0, 1);
    }
    return count;
}

int32_t TklJLSJpegMark::write_jpegls_scan(TStream* outstrm, const Tjpeg_ls_header* jp)
{
    int32_t count = write_marker(outstrm, SOS);
    check_field_range(jp->comp, "scan components", 1, MAX_COMPONENTS);
    if (jp->comp == 1 && jp->color_mode != 0)
        codec_error(Format("Interleave for 1 component must be PLANE_INT: got %d", jp->color_mode));
    if (jp->comp > 1 && jp->color_mode == 0)
        codec_error(Format("Interleave for multi-component scan must be nonzero: got %d", jp->color_mode));
    count += write_2_bytes(outstrm, 6 + 2 * jp->comp);
    count += write_n_bytes(outstrm, jp->comp, 1);
    for (int32_t i = 0; i < jp->comp; ++i) {
        count += write_n_bytes(outstrm, jp->comp_ids[i], 1);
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

int32_t TklJLSJpegMark::write_jpegls_extmarker(TStream* outstrm, const Tjpeg_ls_header* jp, int32_t IDtype)
{
    if (IDtype == LSE_OVERSIZE) {
        // Four bytes a dimension, as most writers give them.
        constexpr int32_t Wxy = 4;
        int32_t count = write_marker(outstrm, LSE);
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
    count += write_2_bytes(outstrm, 13);
    count += write_n_bytes(outstrm, 1, 1);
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
    const int32_t length = jp->restart_interval <= 65535 ? 4 : 6;
    count += write_2_bytes(outstrm, length);
    count += write_n_bytes(outstrm, jp->restart_interval, length - 2);
    return count;
}

int32_t TklJLSJpegMark::write_color_transform(TStream* outstrm, int32_t transform)
{
    int32_t count = write_marker(outstrm, APP8);
    count += write_2_bytes(outstrm, 7);
    for (const char c : {'m', 'r', 'f', 'x'})
        count += write_n_bytes(outstrm, c, 1);
    count += write_n_bytes(outstrm, transform, 1);
    return count;
}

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
        const int32_t before = count - 1;
        do {
            c = FBitIO->mygetc();
            if (c < 0)
                return -1;
            ++count;
        } while (c == 0xFF);
        if (c & 0x80) {
            *mkp = 0xFF00 + c;
            if (skipped)
                *skipped = before;
            return count;
        }
    }
}

uint32_t TklJLSJpegMark::read_n_bytes(TStream* /*instrm*/, int32_t n)
{
    uint32_t value = 0;
    for (int32_t i = 0; i < n; ++i)
        value = (value << 8) | static_cast<uint32_t>(FBitIO->mygetc());
    return value;
}

int32_t TklJLSJpegMark::read_marker(TStream* instrm, pint mkp)
{
    const int64_t mark = FBitIO->pastend;
    const uint32_t value = read_n_bytes(instrm, 2);
    if (ran_out_since(mark))
        return -1;
    if ((value >> 8) != 0xFF)
        codec_error(Format("read_marker: Expected marker, got %04x\\n", value));
    *mkp = static_cast<int32_t>(value);
    return 2;
}

int32_t TklJLSJpegMark::read_jpegls_frame(TStream* instrm, Pjpeg_ls_header jp)
{
    const int64_t mark = FBitIO->pastend;
    const int32_t Lf = static_cast<int32_t>(read_n_bytes(instrm, 2));
    const int32_t P = static_cast<int32_t>(read_n_bytes(instrm, 1));
    check_field_range(P, "bpp", 2, 16);
    jp->alp = 1 << P;
    jp->rows = static_cast<int32_t>(read_n_bytes(instrm, 2));
    jp->columns = static_cast<int32_t>(read_n_bytes(instrm, 2));
    const int32_t Nf = static_cast<int32_t>(read_n_bytes(instrm, 1));
    check_field_range(Nf, "COMP", 1, MAX_COMPONENTS);
    jp->comp = Nf;
    for (int32_t i = 0; i < Nf; ++i) {
        const int32_t id = static_cast<int32_t>(read_n_bytes(instrm, 1));
        const int32_t sampling = static_cast<int32_t>(read_n_bytes(instrm, 1));
        const int32_t Tq = static_cast<int32_t>(read_n_bytes(instrm, 1));
        check_field_range(Tq, "Tq", 0, 0);
        check_field_range(sampling >> 4, "sampling(x)", 1, 4);
        check_field_range(sampling & 0x0F, "sampling(y)", 1, 4);
        jp->samplingx[i] = sampling >> 4;
        jp->samplingy[i] = sampling & 0x0F;
        jp->comp_ids[i] = id;
    }
    if (ran_out_since(mark))
        codec_error("read_jpegls_frame: EOF while reading frame marker");
    if (Lf != 3 * Nf + 8)
        codec_error(Format("read_jpegls_frame: inconsistent marker length: expected %d, got %d", 3 * Nf + 8, Lf));
    return 8 + 3 * Nf;
}

int32_t TklJLSJpegMark::read_jpegls_scan(TStream* instrm, Pjpeg_ls_header jp)
{
    const int64_t mark = FBitIO->pastend;
    const int32_t Ls = static_cast<int32_t>(read_n_bytes(instrm, 2));
    const int32_t Ns = static_cast<int32_t>(read_n_bytes(instrm, 1));
    check_field_range(Ns, "scan components", 1, MAX_COMPONENTS);
    jp->comp = Ns;
    for (int32_t i = 0; i < Ns; ++i) {
        const int32_t id = static_cast<int32_t>(read_n_bytes(instrm, 1));
        const int32_t selector = static_cast<int32_t>(read_n_bytes(instrm, 1));
        jp->comp_ids[i] = id;
        jp->table_ids[i] = selector;
    }
    jp->NEAR = static_cast<int32_t>(read_n_bytes(instrm, 1));
    check_field_range(jp->NEAR, "NEAR", 0, 255);
    jp->color_mode = static_cast<int32_t>(read_n_bytes(instrm, 1));
    check_field_range(jp->color_mode, "INTERLEAVE", 0, 2);
    if (jp->comp == 1 && jp->color_mode != 0)
        jp->color_mode = 0;
    if (jp->comp > 1 && jp->color_mode == 0)
        codec_error(Format("Interleave for multi-component scan must be nonzero: got %d", jp->color_mode));
    jp->shift = static_cast<int32_t>(read_n_bytes(instrm, 1));
    check_field_range(jp->shift, "SHIFT", 0, 15);
    if (ran_out_since(mark))
        codec_error("read_jpegls_scan: EOF while reading frame marker");
    if (Ls != 2 * Ns + 6)
        codec_error(Format("read_jpegls_scan: inconsistent marker length: expected %d, got %d", 2 * Ns + 6, Ls));
    return 6 + 2 * Ns;
}

int32_t TklJLSJpegMark::read_jpegls_extmarker(TStream* instrm, Pjpeg_ls_header jp)
{
    const int64_t mark = FBitIO->pastend;
    const int32_t Ll = static_cast<int32_t>(read_n_bytes(instrm, 2));
    const int32_t type = static_cast<int32_t>(read_n_bytes(instrm, 1));
    if (type == 1) {
        if (Ll != 13)
            codec_error(Format("read_jpegls_extmarker: bad marker length %d", Ll));
        jp->alp = static_cast<int32_t>(read_n_bytes(instrm, 2)) + 1;
        jp->T1 = static_cast<int32_t>(read_n_bytes(instrm, 2));
        jp->T2 = static_cast<int32_t>(read_n_bytes(instrm, 2));
        jp->T3 = static_cast<int32_t>(read_n_bytes(instrm, 2));
        jp->RES = static_cast<int32_t>(read_n_bytes(instrm, 2));
        if (ran_out_since(mark))
            codec_error("read_jpegls_extmarker: EOF while reading frame marker");
        return 13;
    }
    if (type == LSE_OVERSIZE) {
        const int32_t Wxy = static_cast<int32_t>(read_n_bytes(instrm, 1));
        check_field_range(Wxy, "Wxy", 2, 4);
        if (Ll != 4 + 2 * Wxy)
            codec_error(Format("read_jpegls_extmarker: bad marker length %d", Ll));
        const uint32_t rows = read_n_bytes(instrm, Wxy);
        const uint32_t columns = read_n_bytes(instrm, Wxy);
        if (ran_out_since(mark))
            codec_error("read_jpegls_extmarker: EOF while reading frame marker");
        if (rows > static_cast<uint32_t>(MAX_DIMENSION) || columns > static_cast<uint32_t>(MAX_DIMENSION))
            codec_error(Format("Image dimensions %d x %d exceed this implementation's largest, %d", columns, rows,
                               MAX_DIMENSION));
        jp->Wxy = Wxy;
        jp->rows = static_cast<int32_t>(rows);
        jp->columns = static_cast<int32_t>(columns);
        return Ll;
    }
    if (type != LSE_MAPPING_TABLE)
        codec_error(Format("LSE marker type %i not supported in this implementation", type));
    jp->need_table = 1;
    jp->TID = read_n_bytes(instrm, 1);
    jp->Wt = read_n_bytes(instrm, 1);
    if (jp->Wt < 1 || jp->Wt > 3)
        codec_error("Width of mapping table entries must be either 1,2 or 3 in this implementation. Sorry!");
    if (jp->TID >= MAX_TABLES || !jp->TABLE)
        codec_error(Format("Mapping table identifier %d not supported in this implementation.", jp->TID));
    const int32_t Wt = static_cast<int32_t>(jp->Wt);
    const int32_t entries = (Ll - 5) / Wt;
    if (Ll < 5 + Wt)
        codec_error(Format("read_jpegls_extmarker: bad marker length %d", Ll));
    jp->MAXTAB = static_cast<uint32_t>(entries - 1);
    uint32_t*& slot = (*jp->TABLE)[jp->TID];
    std::free(slot);
    slot = nullptr;
    slot = static_cast<uint32_t*>(safecalloc(entries, 4));
    for (int32_t i = 0; i < entries; ++i) {
        slot[i] = read_n_bytes(instrm, Wt);
        if (ran_out_since(mark))
            codec_error("read_jpegls_extmarker: EOF while reading frame marker");
    }
    return 5 + entries * Wt;
}

int32_t TklJLSJpegMark::read_jpegls_restartmarker(TStream* instrm, Pjpeg_ls_header jp)
{
    const int64_t mark = FBitIO->pastend;
    const int32_t Lr = static_cast<int32_t>(read_n_bytes(instrm, 2));
    // The interval takes 1 to 4 bytes; any other length would read beyond the segment or
    // overflow the interval.
    if (Lr < 3 || Lr > 6)
        codec_error(Format("read_jpegls_restartmarker: bad marker length %d", Lr));
    const uint32_t interval = read_n_bytes(instrm, Lr - 2);
    if (ran_out_since(mark))
        codec_error("read_jpegls_restartmarker: EOF while reading restart interval");
    jp->restart_interval = interval > INT32_MAX ? INT32_MAX : static_cast<int32_t>(interval);
    return Lr;
}

int32_t TklJLSJpegMark::read_jpegls_dnl(TStream* instrm, Pjpeg_ls_header jp)
{
    const int64_t mark = FBitIO->pastend;
    const int32_t Ld = static_cast<int32_t>(read_n_bytes(instrm, 2));
    // The number of lines takes 2 to 4 bytes.
    if (Ld < 4 || Ld > 6)
        codec_error(Format("read_jpegls_dnl: bad marker length %d", Ld));
    const uint32_t lines = read_n_bytes(instrm, Ld - 2);
    if (ran_out_since(mark))
        codec_error("read_jpegls_dnl: EOF while reading number of lines");
    if (lines == 0 || lines > static_cast<uint32_t>(MAX_DIMENSION))
        codec_error(Format("Allowed range for %s is [%d..%d]: got %d", "number of lines", 1, MAX_DIMENSION, lines));
    jp->rows = static_cast<int32_t>(lines);
    return Ld;
}

int32_t TklJLSJpegMark::read_application_segment(TStream* instrm, int32_t marker, Pjpeg_ls_header jp)
{
    const int32_t length = static_cast<int32_t>(read_n_bytes(instrm, 2));
    int32_t read = 2;
    if (marker == APP8 && length == 7) {
        char id[4];
        for (char& c : id)
            c = static_cast<char>(FBitIO->mygetc());
        const int32_t transform = FBitIO->mygetc();
        read = 7;
        if (std::string_view(id, 4) == "mrfx" && transform >= 0)
            jp->color_transform = transform;
    }
    for (; read < length; ++read)
        if (FBitIO->mygetc() < 0)
            break;
    return length;
}

}  // namespace jls_internal
