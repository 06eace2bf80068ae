#pragma once
// The stream's layout, in one place: markers and marker segments, written straight to a stream
// and read through the bit reader's buffer (so that header bytes and coded data come from one
// read position); the sequence of segments up to a scan, which the decoder and the header
// reader share; and the same layout walked over bytes in memory, for the parallel decoder's
// planner, the search for a DNL segment and the library's segment list.
#include <cstddef>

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
constexpr int32_t LSE_TABLE_CONTINUED = 3;
constexpr int32_t LSE_OVERSIZE = 4;

// Application segments (APP0 to APP15) and comments carry nothing the samples depend on, but
// for one kind of APP8 (see read_application_segment).
inline bool is_app_or_comment(int32_t marker) { return (marker >= 0xFFE0 && marker <= 0xFFEF) || marker == 0xFFFE; }
inline bool is_restart(int32_t marker)
{
    return marker >= RST0 && marker <= RST0 + 7;
}
// Markers without a length field: start and end of image, restart markers, TEM.
inline bool stands_alone(int32_t marker)
{
    return marker == 0xFF01 || (marker >= RST0 && marker <= EOI);
}
// Frame headers of every JPEG process: SOF0 to SOF15 (but DHT, JPG and DAC), and SOF55.
inline bool is_frame_header(int32_t marker)
{
    return marker == SOF_LS ||
           (marker >= 0xFFC0 && marker <= 0xFFCF && marker != 0xFFC4 && marker != 0xFFC8 && marker != 0xFFCC);
}

// Raises the codec error "Allowed range for <label> is [lo..hi]: got <value>" of `kind`
// (stream readers: InvalidStream) when value lies outside.
void check_field_range(int32_t value, const char* label, int32_t lo, int32_t hi,
                       TCodecFault kind = TCodecFault::InvalidParameter);

// The layout of a stream held in memory, for code that has the bytes rather than a reader.
//
// A marker in coded data: a 0xFF followed by a byte of 0x80 or more (after any other 0xFF a
// stuffed 0 bit follows). `at` is its first 0xFF, fill bytes included; `code` the offset of its
// code byte, or the size when the bytes end within its fill bytes (marker 0).
struct TMarkerAt {
    int32_t marker = 0;
    size_t at = 0;
    size_t code = 0;
};
// The first marker in coded data from `from`; false when the bytes end first.
bool next_coded_marker(const uint8_t* bytes, size_t size, size_t from, TMarkerAt& found);

// The number of lines the DNL segment after a scan gives, searched from the start of the scan's
// coded data: the first marker there that is not a restart marker. 0 when that is another
// marker, the segment is malformed, or the bytes end first.
int32_t find_dnl_lines(const uint8_t* bytes, size_t size);

// A marker segment at an offset: fill bytes before it are skipped; `body` and `length` give
// what follows its length field (nothing for markers that stand alone); `next` is the offset
// after it.
struct TSegmentAt {
    int32_t marker = 0;
    size_t at = 0;
    size_t body = 0;
    size_t length = 0;
    size_t next = 0;
};
enum class TSegmentRead { Whole, NoMarker, CutShort };
// The segment at `at`. NoMarker when no marker stands there; CutShort (marker set) when its
// length field or body runs past the bytes.
TSegmentRead segment_at(const uint8_t* bytes, size_t size, size_t at, TSegmentAt& segment);
// An application or comment segment of `length` bytes of data, written at `out`; returns its size.
size_t put_segment(uint8_t* out, int32_t marker, const uint8_t* data, size_t length);

// Mapping tables by identifier, as preset-parameters segments load them: each entry's width
// in bytes and the number of entries.
struct TklJLSMappingTables {
    TABLE_ARRAY slots = {};
    uint32_t width[MAX_TABLES] = {};
    uint32_t entries[MAX_TABLES] = {};

    TklJLSMappingTables() = default;
    TklJLSMappingTables(const TklJLSMappingTables&) = delete;
    TklJLSMappingTables& operator=(const TklJLSMappingTables&) = delete;
    ~TklJLSMappingTables() { clear(); }
    void clear();
};

// What the segments that may stand before a scan header gave; 0 where none gave a value.
struct TklJLSPresets {
    // A preset-parameters segment (0 fields select the defaults).
    bool parameters = false;
    int32_t MAXVAL = 0, T1 = 0, T2 = 0, T3 = 0, RESET = 0;
    bool restart = false;
    int32_t restart_interval = 0;
    int32_t oversize_rows = 0, oversize_columns = 0;
    // The colour transform an APP8 segment announced.
    int32_t color_transform = 0;
    // At least one mapping table was loaded.
    bool tables = false;
    // The lines a DNL segment gave.
    int32_t dnl_rows = 0;
};

// A stream's start: its frame header, what the segments around it gave, and its first scan
// header, with the bytes of all those segments (and of anything skipped before them).
struct TklJLSStreamStart {
    Tjpeg_ls_header frame{};
    Tjpeg_ls_header scan{};
    TklJLSPresets presets;
    int32_t bytes = 0;
};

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

    // Reads a segment that may stand before a scan header (restart interval, preset
    // parameters, mapping table, application data, comment; a DNL segment when `dnl`) into
    // `presets` and `tables`, adding its bytes to `bytes`; false, reading nothing, for any
    // other marker. Malformed segments raise the codec error.
    bool read_table_segment(TStream* instrm, int32_t marker, TklJLSPresets& presets, TklJLSMappingTables& tables,
                            int32_t& bytes, bool dnl);
    // Reads a stream from its start to its first scan header, as every reader of streams does:
    // false, with the fault (its kind, message and marker) in `fault`, when the stream ends or
    // holds another marker first; malformed segments raise the codec error. `fault.frame` tells
    // whether the frame header's marker was reached.
    bool read_stream_start(TStream* instrm, TklJLSStreamStart& start, TklJLSMappingTables& tables, TklJLSFault& fault);

private:
    // True when a byte read since `mark` lay beyond the end of the input.
    bool ran_out_since(int64_t mark) const { return FBitIO->pastend > mark; }

    TklJLSBitIO* FBitIO;
};

}  // namespace jls_internal
