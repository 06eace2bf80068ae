#include "klJLSJpegmark.h"

#include <cstdlib>

#include "../platform/Format.h"

void check_field_range(int32_t value, const char* label, int32_t lo, int32_t hi)
{
    if (value < lo || value > hi)
        codec_error(Format("Allowed range for %s is [%d..%d]: got %d", label, lo, hi, value));
}

namespace {

// The header record holds component data for at most six components.
void check_component_count(int32_t comp)
{
    if (comp > MAX_COMPONENTS)
        codec_error(Format("Too many components: this implementation supports at most %d, got %d", MAX_COMPONENTS,
                           comp));
}

}  // namespace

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
    check_field_range(jp->comp, "frame components", 1, 255);
    check_component_count(jp->comp);
    count += write_2_bytes(outstrm, 8 + 3 * jp->comp);
    // A frame may not carry a precision below 2; a smaller alphabet travels in a preset-parameters segment.
    int32_t P = 2;
    while (P < 31 && (1 << P) < jp->alp)
        ++P;
    count += write_n_bytes(outstrm, P, 1);
    check_field_range(jp->rows, "rows", 1, 65535);
    check_field_range(jp->columns, "columns", 1, 65535);
    count += write_2_bytes(outstrm, jp->rows);
    count += write_2_bytes(outstrm, jp->columns);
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
    check_field_range(jp->comp, "scan components", 1, 4);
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
    if (IDtype != 1)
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

int32_t TklJLSJpegMark::seek_marker(TStream* /*instrm*/, pint mkp)
{
    int32_t count = 0;
    for (;;) {
        int32_t c = FBitIO->mygetc();
        if (c < 0)
            return -1;
        ++count;
        if (c != 0xFF)
            continue;
        c = FBitIO->mygetc();
        if (c < 0)
            return -1;
        ++count;
        if (c & 0x80) {
            *mkp = 0xFF00 + c;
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
    check_field_range(Nf, "COMP", 1, 255);
    check_component_count(Nf);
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
    check_field_range(Ns, "scan components", 1, 4);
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
    if (type != 2)
        codec_error(Format("LSE marker type %i not supported in this implementation", type));
    jp->need_table = 1;
    jp->TID = read_n_bytes(instrm, 1);
    jp->Wt = read_n_bytes(instrm, 1);
    if (jp->Wt < 1 || jp->Wt > 3)
        codec_error("Width of mapping table entries must be either 1,2 or 3 in this implementation. Sorry!");
    if (jp->TID >= MAX_COMPONENTS || !jp->TABLE)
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
