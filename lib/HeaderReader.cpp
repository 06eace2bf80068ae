/*
 * Parses a stream's headers with the codec's marker reader and turns the raw fields into the
 * public info record. The stream start supplies frame, scan and preset values; from these come the
 * precision, thresholds and image size, in that order, and then each component's plane size. The
 * record is written only after every check has passed, so a failed call leaves it untouched and
 * reports through the fault alone.
 */
#include "HeaderReader.h"

#include <algorithm>
#include <bit>

#include "ByteStreams.h"
#include "codec/klJLSJpegmark.h"

namespace jls_internal {

namespace {

// Rounds up for positive operands: 5 over 2 gives (5 + 2 - 1) / 2 = 3. The 64-bit operand holds a
// dimension times a sampling factor without overflow.
int32_t ceil_div(int64_t a, int64_t b) { return static_cast<int32_t>((a + b - 1) / b); }

}  // namespace

bool ReadHeader(const void* data, size_t size, jls_info& info, TklJLSFault& fault)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    TSpanReader input(data, size);
    TklJLSBitIO io(&input);
    TklJLSJpegMark reader(&io);
    io.bufiinit();
    TklJLSMappingTables tables;
    TklJLSStreamStart start;
    try {
        if (!reader.read_stream_start(&input, start, tables, fault))
            return false;
    } catch (const ECodecError& error) {
        fault.kind = error.Fault();
        fault.message = error.what();
        return false;
    }
    Tjpeg_ls_header& frame = start.frame;
    const Tjpeg_ls_header& scan = start.scan;
    const TklJLSPresets& presets = start.presets;
    // The alphabet size counts as a power of two here, so its trailing zero bits are the
    // precision: 256 gives 8.
    const int32_t precision = std::countr_zero(static_cast<uint32_t>(frame.alp));
    // Preset parameters' fields of 0 select the defaults.
    const int32_t alpha = presets.MAXVAL != 0 ? presets.MAXVAL + 1 : frame.alp;
    int32_t T1 = presets.T1, T2 = presets.T2, T3 = presets.T3;
    default_thresholds(alpha, scan.NEAR, T1, T2, T3);
    // Dimensions beyond 65535 come in an oversize-dimensions segment; a height of 0 from the
    // DNL segment after the first scan, when the bytes given reach it (else it stays 0).
    if (frame.columns == 0)
        frame.columns = presets.oversize_columns;
    if (frame.rows == 0)
        frame.rows = presets.oversize_rows;
    if (frame.columns == 0) {
        fault.kind = TCodecFault::InvalidStream;
        fault.message = "Image size must be positive for this implementation.";
        return false;
    }
    if (frame.rows == 0) {
        // The input has already been read ahead into the bit reader's buffer, so its position less
        // the buffered bytes plus the index within them is where parsing stopped.
        const size_t position = static_cast<size_t>(input.Position() - io.truebufsize + io.fp);
        frame.rows = find_dnl_lines(bytes + position, size - position);
    }

    info = {};
    info.width = frame.columns;
    info.height = frame.rows;
    info.components = frame.comp;
    info.bits_per_sample = precision;
    info.maxval = alpha - 1;
    info.near = scan.NEAR;
    info.interleave = static_cast<jls_interleave>(frame.comp == 1 ? 0 : scan.color_mode);
    info.t1 = T1;
    info.t2 = T2;
    info.t3 = T3;
    info.reset = presets.RESET != 0 ? presets.RESET : DEFAULT_RESET;
    info.restart_interval = presets.restart_interval;
    info.scans = info.interleave == JLS_INTERLEAVE_NONE ? frame.comp : 1;
    info.mapping_table = presets.tables;
    info.color_transform = presets.color_transform;
    // Bounds both loops below, which index fixed-size arrays.
    const int32_t components = std::min(frame.comp, static_cast<int32_t>(MAX_COMPONENTS));
    int32_t hmax = 1, vmax = 1;
    for (int32_t i = 0; i < components; ++i) {
        hmax = std::max(hmax, frame.samplingx[i]);
        vmax = std::max(vmax, frame.samplingy[i]);
    }
    // Needs the final maxima, hence a second pass. With 5 columns and a horizontal factor of 1
    // against a largest of 2, a plane is 3 samples wide.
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
