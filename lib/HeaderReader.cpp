#include "HeaderReader.h"

#include <algorithm>
#include <cstdlib>

#include "ByteStreams.h"
#include "codec/klJLSJpegmark.h"
#include "platform/Format.h"

namespace jls_internal {

namespace {

int32_t ceil_div(int64_t a, int64_t b) { return static_cast<int32_t>((a + b - 1) / b); }

// Mapping tables read into `tables` are freed when the reading ends, however it ends.
struct TTables {
    TABLE_ARRAY slots = {};
    ~TTables()
    {
        for (auto* slot : slots)
            std::free(slot);
    }
};

// The marker segment up to the first scan header that the data ends in, or 0 when every one
// is whole: a header cut short is named as such rather than by the garbage read past its end.
int32_t cut_segment(const uint8_t* bytes, size_t size)
{
    size_t at = 2;
    while (at + 2 <= size) {
        if (bytes[at] != 0xFF) {
            ++at;
            continue;
        }
        const int32_t marker = 0xFF00 | bytes[at + 1];
        if (marker == 0xFFFF || marker == SOI || marker == EOI) {
            at += marker == 0xFFFF ? 1 : 2;
            continue;
        }
        if (at + 4 > size)
            return marker;
        const size_t length = static_cast<size_t>(bytes[at + 2]) << 8 | bytes[at + 3];
        if (at + 2 + length > size)
            return marker;
        if (marker == SOS)
            return 0;
        at += 2 + length;
    }
    return 0;
}

}  // namespace

bool THeaderReader::Read(const void* data, size_t size, jls_info& info, std::string& message)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (const int32_t marker = size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8 ? cut_segment(bytes, size) : 0) {
        message = Format("the stream is cut short in its marker segment %04X", marker);
        return false;
    }
    TSpanReader input(data, size);
    SetInputStream(&input);
    FBitIO->bufiinit();
    TTables tables;
    Tjpeg_ls_header frame{};
    Tjpeg_ls_header scan{};
    scan.RES = 64;
    scan.TABLE = &tables.slots;

    int32_t marker = 0;
    if (FJpeg->seek_marker(&input, &marker) < 0 || marker != SOI) {
        message = "no start-of-image marker: not a JPEG-LS stream";
        return false;
    }
    // Preset parameters, a restart interval, application and comment segments may come
    // before the frame header as well as after it.
    auto read_segment = [&](int32_t segment) {
        if (segment == DRI)
            FJpeg->read_jpegls_restartmarker(&input, &scan);
        else if (segment == LSE)
            FJpeg->read_jpegls_extmarker(&input, &scan);
        else if (is_app_or_comment(segment))
            FJpeg->read_application_segment(&input, segment, &scan);
        else
            return false;
        return true;
    };
    for (;;) {
        if (FJpeg->seek_marker(&input, &marker) < 0) {
            message = "the stream ends before its frame header";
            return false;
        }
        if (marker == SOF_LS)
            break;
        if (!read_segment(marker)) {
            message = Format("Marker %04x found where a JPEG-LS frame header (%04x) was expected", marker, SOF_LS);
            return false;
        }
    }
    // A MAXVAL already given by preset parameters stands; a field of 0 selects the default.
    const int32_t presetAlphabet = scan.alp;
    FJpeg->read_jpegls_frame(&input, &frame);
    scan.alp = presetAlphabet > 1 ? presetAlphabet : frame.alp;
    const int32_t precision = std::countr_zero(static_cast<uint32_t>(frame.alp));
    for (;;) {
        if (FJpeg->seek_marker(&input, &marker) < 0) {
            message = "the stream ends before its first scan";
            return false;
        }
        if (marker == SOS)
            break;
        read_segment(marker);
    }
    FJpeg->read_jpegls_scan(&input, &scan);
    // Preset parameters' fields of 0 select the defaults.
    if (scan.alp == 1)
        scan.alp = frame.alp;
    if (scan.RES == 0)
        scan.RES = 64;
    // Dimensions beyond 65535 come in an oversize-dimensions segment; a height of 0 from the
    // DNL segment after the first scan, when the bytes given reach it (else it stays 0).
    if (scan.Wxy != 0) {
        frame.columns = frame.columns == 0 ? scan.columns : frame.columns;
        frame.rows = frame.rows == 0 ? scan.rows : frame.rows;
    }
    if (frame.columns == 0) {
        message = "the image has no rows or no columns";
        return false;
    }
    if (frame.rows == 0) {
        const size_t position = static_cast<size_t>(input.Position() - FBitIO->truebufsize + FBitIO->fp);
        frame.rows = find_dnl_lines(bytes + position, size - position);
    }
    if (scan.alp < 2) {
        message = Format("MAXVAL must be at least 1, got %d", scan.alp - 1);
        return false;
    }
    compute_default_thresholds(scan.alp, scan.NEAR, scan.T1, scan.T2, scan.T3);

    info = {};
    info.width = frame.columns;
    info.height = frame.rows;
    info.components = frame.comp;
    info.bits_per_sample = precision;
    info.maxval = scan.alp - 1;
    info.near = scan.NEAR;
    info.interleave = static_cast<jls_interleave>(frame.comp == 1 ? 0 : scan.color_mode);
    info.t1 = scan.T1;
    info.t2 = scan.T2;
    info.t3 = scan.T3;
    info.reset = scan.RES;
    info.restart_interval = scan.restart_interval;
    info.scans = info.interleave == JLS_INTERLEAVE_NONE ? frame.comp : 1;
    info.mapping_table = scan.need_table;
    info.color_transform = scan.color_transform;
    const int32_t components = std::min(frame.comp, static_cast<int32_t>(MAX_COMPONENTS));
    int32_t hmax = 1, vmax = 1;
    for (int32_t i = 0; i < components; ++i) {
        hmax = std::max(hmax, frame.samplingx[i]);
        vmax = std::max(vmax, frame.samplingy[i]);
    }
    for (int32_t i = 0; i < components; ++i) {
        jls_component& component = info.component[i];
        component.id = frame.comp_ids[i];
        component.sampling_h = frame.samplingx[i];
        component.sampling_v = frame.samplingy[i];
        component.width = ceil_div(static_cast<int64_t>(frame.columns) * frame.samplingx[i], hmax);
        component.height = ceil_div(static_cast<int64_t>(frame.rows) * frame.samplingy[i], vmax);
        if (component.sampling_h != frame.samplingx[0] || component.sampling_v != frame.samplingy[0])
            info.subsampled = 1;
    }
    return true;
}

}  // namespace jls_internal
