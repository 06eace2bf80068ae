#pragma once
// Markers and marker segments: writes them straight to a stream, reads them through the bit
// reader's buffer so that header bytes and coded data come from one read position.
#include "klJLSBitIO.h"
#include "klJLSGlobal.h"

namespace jls_internal {

constexpr int32_t SOI = 0xFFD8;
constexpr int32_t EOI = 0xFFD9;
constexpr int32_t RST0 = 0xFFD0;
constexpr int32_t SOS = 0xFFDA;
constexpr int32_t DRI = 0xFFDD;
constexpr int32_t SOF_LS = 0xFFF7;
constexpr int32_t LSE = 0xFFF8;
constexpr int32_t DNL = 0xFFDC;
constexpr int32_t APP8 = 0xFFE8;

// Preset-parameters segment types this codec reads (and, but for the table, writes).
constexpr int32_t LSE_PARAMETERS = 1;
constexpr int32_t LSE_MAPPING_TABLE = 2;
constexpr int32_t LSE_OVERSIZE = 4;

// Application segments (APP0 to APP15) and comments carry nothing the samples depend on, but
// for one kind of APP8 (see read_application_segment).
inline bool is_app_or_comment(int32_t marker) { return (marker >= 0xFFE0 && marker <= 0xFFEF) || marker == 0xFFFE; }

void check_field_range(int32_t value, const char* label, int32_t lo, int32_t hi);

// The number of lines the DNL segment after a scan gives, searched from the start of the scan's
// coded data: the first marker there that is not a restart marker. 0 when that is another
// marker, the segment is malformed, or the bytes end first.
int32_t find_dnl_lines(const uint8_t* bytes, size_t size);

class TklJLSJpegMark {
public:
    // Marker segments need only the bit I/O; the image record is still accepted from callers that pass it.
    explicit TklJLSJpegMark(TklJLSBitIO* ABitIO, PImageInfo /*unused*/ = nullptr) : FBitIO(ABitIO) {}

    int32_t write_n_bytes(TStream* outstrm, int32_t value, int32_t n);
    int32_t write_2_bytes(TStream* outstrm, int32_t value) { return write_n_bytes(outstrm, value, 2); }
    int32_t write_marker(TStream* outstrm, int32_t marker) { return write_n_bytes(outstrm, marker, 2); }
    int32_t write_jpegls_frame(TStream* outstrm, const Tjpeg_ls_header* jp);
    int32_t write_jpegls_scan(TStream* outstrm, const Tjpeg_ls_header* jp);
    int32_t write_jpegls_extmarker(TStream* outstrm, const Tjpeg_ls_header* jp, int32_t IDtype);
    int32_t write_jpegls_restartmarker(TStream* outstrm, const Tjpeg_ls_header* jp);
    // The APP8 segment that announces samples coded through colour transform 1, 2 or 3.
    int32_t write_color_transform(TStream* outstrm, int32_t transform);

    // Any number of 0xFF fill bytes may stand before a marker; they count as the marker's.
    // `skipped`, when given, receives the bytes before the marker and its fill bytes.
    int32_t seek_marker(TStream* instrm, pint mkp, int32_t* skipped = nullptr);
    uint32_t read_n_bytes(TStream* instrm, int32_t n);
    int32_t read_marker(TStream* instrm, pint mkp);
    int32_t read_jpegls_frame(TStream* instrm, Pjpeg_ls_header jp);
    int32_t read_jpegls_scan(TStream* instrm, Pjpeg_ls_header jp);
    int32_t read_jpegls_extmarker(TStream* instrm, Pjpeg_ls_header jp);
    int32_t read_jpegls_restartmarker(TStream* instrm, Pjpeg_ls_header jp);
    // A DNL segment: the number of lines into jp->rows.
    int32_t read_jpegls_dnl(TStream* instrm, Pjpeg_ls_header jp);
    // An application or comment segment, passed over but for an APP8 "mrfx" segment, whose
    // colour transform goes into jp->color_transform. Returns its length.
    int32_t read_application_segment(TStream* instrm, int32_t marker, Pjpeg_ls_header jp);

private:
    // True when a byte read since `mark` lay beyond the end of the input.
    bool ran_out_since(int64_t mark) const { return FBitIO->pastend > mark; }

    TklJLSBitIO* FBitIO;
};

}  // namespace jls_internal
