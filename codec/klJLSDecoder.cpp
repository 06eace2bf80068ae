/*
 * Decodes a JPEG-LS stream into raw samples. run() makes one or two attempts through run_once(),
 * which reads the headers with initialize(), decodes the scans row by row or hands them to
 * decode_in_parallel(), then checks the trailing markers and undoes a colour transform. Presets
 * and mapping tables carry over from one scan header to the next, while the values derived from
 * NEAR are rebuilt by prepare_scan() for each scan. A parallel attempt that meets something
 * unexpected is discarded, and one thread decodes the stream again from the same positions.
 */
#include "klJLSDecoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "../platform/Format.h"
#include "klJLSColorTransform.h"
#include "klJLSRows.h"

namespace jls_internal {

namespace {

// Bytes the bit reader may hand out past the end of the input while the last row is read
// (its look-ahead, read again after it is handed back); more means the coded data ended early.
constexpr int64_t MAX_BYTES_PAST_END = 64;

}  // namespace

TklJLSDecoder::~TklJLSDecoder() { release_tables(); }

// FMapping takes its pointers from FTables.slots, so both are reset together; a pointer left
// behind would refer to a table that is gone.
void TklJLSDecoder::release_tables()
{
    FTables.clear();
    for (auto& mapping : FMapping)
        mapping = nullptr;
    FMapped = false;
}

// Returns 1 when the segment was read and accepted, 0 when the marker is not one that
// read_table_segment() takes, and -1 when the segment was refused and the fault recorded. The
// segment is read into a copy of the presets, and FPresets changes only after the checks have
// passed.
int32_t TklJLSDecoder::read_later_segment(int32_t marker, int32_t& headerBytes)
{
    // Only what stood before the first scan may set MAXVAL or a colour transform.
    TklJLSPresets given = FPresets;
    // Both fields are cleared in the copy so that, after the read, they tell what this segment
    // brought and not what an earlier one left behind.
    given.parameters = false;
    given.dnl_rows = 0;
    if (!FJpeg->read_table_segment(FInputStream, marker, given, FTables, headerBytes, true))
        return 0;
    if (given.parameters) {
        got_lse = 1;
        // A MAXVAL of 0 stands for "not given", and repeating the value in force is accepted. Only
        // a different value is refused, because the sample width and the alphabet were settled by
        // the first header.
        if (given.MAXVAL != 0 && given.MAXVAL != FImageInfo.alpha - 1) {
            refuse(
                TCodecFault::Unsupported,
                Format("Got MAXVAL=%d after MAXVAL=%d: cannot change parameters between scans in this implementation.",
                       given.MAXVAL, FImageInfo.alpha - 1));
            return -1;
        }
        given.MAXVAL = FPresets.MAXVAL;
    }
    if (given.dnl_rows != 0 && given.dnl_rows != FImageInfo.height) {
        refuse(TCodecFault::InvalidStream,
               Format("The DNL segment gives %d lines after %d were decoded", given.dnl_rows, FImageInfo.height));
        return -1;
    }
    given.color_transform = FPresets.color_transform;
    FPresets = given;
    got_table = got_table || given.tables;
    if (given.restart) {
        got_restart = 1;
        restart_interval = given.restart_interval;
    }
    return 1;
}

// Used when neither the frame nor an oversize segment gave a height. It must run after the first
// scan's header has been read, since the search starts at the reader's current position.
// initialize() takes a result of 0 as "no DNL segment found".
int32_t TklJLSDecoder::lines_from_dnl()
{
    // The coded data up to the DNL segment is searched, in memory.
    const int64_t position = input_position();
    int64_t size = FInputStream->Size() - position;
    const uint8_t* bytes = input_bytes(position, size);
    return find_dnl_lines(bytes, static_cast<size_t>(size));
}

// Returns the count of marker segment bytes read so far, or 10 after a failure, which run_once()
// compares against. The steps depend on each other: dimensions and MAXVAL must be final before
// prepare_scan(0) derives the coding values, and that must succeed before the line buffers are
// allocated.
int32_t TklJLSDecoder::initialize()
{
    auto fail = [this](TCodecFault kind, const std::string& message) {
        refuse(kind, message);
        return 10;
    };
    FBitIO->bufiinit();
    alloc_headers(1);
    TklJLSStreamStart start;
    // The reader fills FFault itself on failure, so the message is only copied to the log here and
    // does not go through fail().
    if (!FJpeg->read_stream_start(FInputStream, start, FTables, FFault)) {
        FLog.Add(FFault.message);
        return 10;
    }
    FFault.scan = 1;
    FPresets = start.presets;
    got_lse = FPresets.parameters;
    got_table = FPresets.tables;
    if (FPresets.restart) {
        got_restart = 1;
        restart_interval = FPresets.restart_interval;
    }
    FColorTransform = FPresets.color_transform;
    *head_frame = start.frame;
    Tjpeg_ls_header& scan = *head_scan[0];
    scan = start.scan;
    const int32_t total = start.bytes;
    shift = scan.shift;
    if (shift != 0)
        return fail(TCodecFault::Unsupported, Format("Got shift = %d != 0 : not implemented.", shift));
    color_mode = scan.color_mode;
    // Dimensions beyond 65535 come in an oversize-dimensions segment, and a height of 0 from
    // the DNL segment after the first scan.
    if (head_frame->columns == 0)
        head_frame->columns = FPresets.oversize_columns;
    if (head_frame->rows == 0)
        head_frame->rows = FPresets.oversize_rows;
    if (head_frame->rows == 0 && head_frame->columns != 0) {
        head_frame->rows = lines_from_dnl();
        if (head_frame->rows == 0)
            return fail(TCodecFault::InvalidStream,
                        "The frame gives no height and no DNL segment follows the first scan");
    }
    FImageInfo.width = head_frame->columns;
    FImageInfo.height = head_frame->rows;
    FImageInfo.components = head_frame->comp;
    // Plane by plane, each component has a scan of its own; in the two interleaved modes a single
    // scan carries them all.
    number_of_scans = color_mode == 0 ? FImageInfo.components : 1;
    alloc_headers(number_of_scans);
    for (int32_t s = 1; s < number_of_scans; ++s)
        head_scan[s]->TABLE = &FTables.slots;
    // `alp` arrives as the size of the alphabet that the frame's precision allows, and a preset
    // MAXVAL may only lower it. For 8-bit samples `largest` is 255; a preset MAXVAL of 100 then
    // makes `alp` 101 for the frame and the scan.
    const int32_t largest = head_frame->alp - 1;
    const int32_t MAXVAL = FPresets.MAXVAL != 0 ? FPresets.MAXVAL : largest;
    if (MAXVAL < 1 || MAXVAL > largest)
        return fail(TCodecFault::InvalidStream,
                    Format("Allowed range for MAXVAL is [%d..%d]: got %d", 1, largest, MAXVAL));
    head_frame->alp = scan.alp = MAXVAL + 1;
    // Despite its name this holds MAXVAL, one less than the alphabet size. undo_color_transform()
    // later passes it on as `maxval`, where it serves as a bit mask.
    alpha0 = MAXVAL;
    if (head_frame->rows == 0 || head_frame->columns == 0)
        return fail(TCodecFault::InvalidStream, "Image size must be positive for this implementation.");

    for (int32_t i = 0; i < FImageInfo.components; ++i) {
        samplingx[i] = head_frame->samplingx[i];
        samplingy[i] = head_frame->samplingy[i];
    }
    size_components();
    if (FSubsampled && color_mode == 2)
        return fail(TCodecFault::Unsupported,
                    "Sample interleaved scans need the same sampling factors in every component");
    // Checked before any sample is decoded: the transform is undone after the last scan, and a
    // stream that cannot be undone should not cost a whole decode first.
    if (FColorTransform != 0) {
        if (const char* refusal = color_transform_refusal(FColorTransform, FImageInfo.components, MAXVAL, scan.NEAR))
            return fail(TCodecFault::Unsupported, Format("Colour transform %d %s", FColorTransform, refusal));
        if (FSubsampled)
            return fail(TCodecFault::Unsupported,
                        Format("Colour transform %d needs components of one size", FColorTransform));
    }

    // Both functions record their own fault, so the plain failure code is enough here.
    if (!check_scan_components(0) || !prepare_scan(0))
        return 10;
    // What this decoder reads beyond the original checks is only logged.
    check_header_support(head_frame, &scan, 0, FLog);
    if (FEnableLog) {
        static const char* const names[] = {"plane by plane", "line intlv", "sample intlv"};
        FLog.Add(Format("Image: cols=%d rows=%d alpha=%d comp=%d mode=%d (%s)", FImageInfo.width, FImageInfo.height,
                        FImageInfo.alpha, FImageInfo.components, color_mode, names[color_mode]));
        FLog.Add(Format("Parameters: Ta=%d Tb=%d Tc=%d RESET=%d limit=%d", FT1, FT2, FT3, FImageInfo.RESET,
                        FImageInfo.limit));
    }
    initbuffers(FImageInfo.components);
    return total;
}

// Compares the component ids of scan `s` with the frame's. The output layout depends on this
// order: planes are written in scan order and interleaved samples in frame order, with no
// reordering afterwards.
bool TklJLSDecoder::check_scan_components(int32_t s)
{
    // Other selections of components are valid streams this decoder does not decode.
    auto fail = [this](const char* message) {
        refuse(TCodecFault::Unsupported, message);
        return false;
    };
    const Tjpeg_ls_header& scan = *head_scan[s];
    const Tjpeg_ls_header& frame = *head_frame;
    // Scan s of a plane-by-plane image selects the frame's s-th component; one scan of
    // interleaved components selects them all, in frame order.
    if (s > 0) {
        if (scan.color_mode != 0 || scan.comp != 1 || scan.comp_ids[0] != frame.comp_ids[s])
            return fail("This implementation supports multiple scans only in PLANE INTERLEAVED mode.");
        return true;
    }
    // The right side of the `||` runs only when the ids differ, so fail() records a fault just in
    // that case and supplies the false result.
    if (color_mode == 0)
        return scan.comp_ids[0] == frame.comp_ids[0] ||
               fail("Components id in multiple scan not compatible with this implementation.");
    if (scan.comp != frame.comp)
        return fail("In this implementation, when single scan, all components must be in the scan.");
    for (int32_t i = 0; i < scan.comp; ++i)
        if (scan.comp_ids[i] != frame.comp_ids[i])
            return fail("Components id in single scan not compatible with this implementation.");
    return true;
}

// Derives what the coding of scan `s` needs from its header and the presets in force. initialize()
// calls it for the first scan and read_later_scan_header() for the others. It overwrites the
// codec's tables, which is why plan_scan() copies them before the next header is read. False means
// that the scan must not be decoded.
bool TklJLSDecoder::prepare_scan(int32_t s)
{
    auto in_range = [this](int32_t value, const char* label, int32_t lo, int32_t hi) {
        if (value >= lo && value <= hi)
            return true;
        refuse(TCodecFault::InvalidStream, Format("Allowed range for %s is [%d..%d]: got %d", label, lo, hi, value));
        return false;
    };
    FScan = s;
    Tjpeg_ls_header& scan = *head_scan[s];
    const int32_t alpha = head_frame->alp;
    const int32_t MAXVAL = alpha - 1;
    // The upper bound follows the alphabet: MAXVAL 255 allows a NEAR of up to 127, while MAXVAL
    // 4095 would give 2047 and is held at 255.
    if (!in_range(scan.NEAR, "NEAR", 0, std::min(255, MAXVAL / 2)))
        return false;
    // What depends on NEAR is derived again for every scan: NEAR may change between the scans
    // of a plane-by-plane image.
    FImageInfo.NEAR = scan.NEAR;
    scan.alp = alpha;
    derive_coding_values(alpha);
    // The presets are copied anew for each scan, so that defaults computed for one scan's NEAR are
    // not taken for explicit thresholds by the next.
    scan.T1 = FPresets.T1;
    scan.T2 = FPresets.T2;
    scan.T3 = FPresets.T3;
    compute_default_thresholds(alpha, scan.NEAR, scan.T1, scan.T2, scan.T3);
    scan.RES = FPresets.RESET != 0 ? FPresets.RESET : DEFAULT_RESET;
    // Each threshold is the lower bound of the next, which enforces NEAR + 1 <= T1 <= T2 <= T3 <=
    // MAXVAL. The tables below are built only once that order holds.
    if (!in_range(FT1, "T1", scan.NEAR + 1, MAXVAL) || !in_range(FT2, "T2", FT1, MAXVAL) ||
        !in_range(FT3, "T3", FT2, MAXVAL) || !in_range(scan.RES, "RESET", 3, std::max(255, MAXVAL)))
        return false;
    FImageInfo.RESET = scan.RES;
    if (build_context_tables() != 0)
        return false;
    if (lossy && build_quant_tables(alpha, scan.NEAR) != 0)
        return false;
    return check_mapping_tables(s);
}

// Resolves the scan's table selectors to pointers in FMapping and settles the width of an output
// sample. Selector 0 means that the component's samples are written unmapped. FMapped ends up true
// if at least one component of this scan has a table, which sends its rows through the slower
// mapped path.
bool TklJLSDecoder::check_mapping_tables(int32_t s)
{
    const Tjpeg_ls_header& scan = *head_scan[s];
    FMapped = false;
    for (int32_t k = 0; k < scan.comp; ++k) {
        // A plane-by-plane scan holds one component, the s-th of the frame, although its selector
        // is the first in the scan header.
        const int32_t component = color_mode == 0 ? s : k;
        const int32_t selector = scan.table_ids[k];
        FMapping[component] = nullptr;
        int32_t bytes = FImageInfo.bpp16 ? 2 : 1;
        if (selector != 0) {
            if (selector >= MAX_TABLES || !FTables.slots[selector]) {
                refuse(TCodecFault::InvalidStream,
                       Format("Component %d selects mapping table %d, which the stream does not hold", scan.comp_ids[k],
                              selector));
                return false;
            }
            if (FImageInfo.bpp16)
                codec_error(TCodecFault::Unsupported,
                            "Sorry, mapping tables are only supported for 8 bpp images in this implementation.");
            FMapping[component] = FTables.slots[selector];
            FMappingEntries[component] = FTables.entries[selector];
            FMappingTable[component] = selector;
            bytes = static_cast<int32_t>(FTables.width[selector]);
        }
        FMapped = FMapped || FMapping[component] != nullptr;
        // The sample buffer has one sample width; a table whose entries need another cannot be written.
        if (s == 0 && k == 0) {
            // The first component of the first scan fixes the width for the whole image. If its
            // table has 3-byte entries and the next component is unmapped at 1 byte, the
            // comparison below refuses the stream.
            FSampleBytes = bytes;
        } else if (bytes != FSampleBytes) {
            refuse(TCodecFault::Unsupported,
                   Format("Component %d would give samples of %d bytes in an image of %d-byte samples",
                          scan.comp_ids[k], bytes, FSampleBytes));
            return false;
        }
    }
    return true;
}

// Needs the final width and FGrouped, so initialize() calls it last.
void TklJLSDecoder::initbuffers(int32_t comp)
{
    FLane.alloc_lines(comp, FImageInfo.width);
    // Three bytes per sample is the widest form that output_bytes() writes, so one row of all
    // components fits whatever the mapping: 100 pixels of 3 components take 900 bytes.
    FRowBytes.assign(static_cast<size_t>(FImageInfo.width) * static_cast<size_t>(comp) * 3, 0);
    alloc_component_lines();
    FPlanes.clear();
    // Filled only when the rows of several components arrive in groups. Otherwise it stays empty,
    // and the loop in run_once() that appends the later planes has nothing to write.
    FPlanes.resize(FGrouped ? static_cast<size_t>(comp) : 0);
    FBitIO->createzeroLUT();
}

void TklJLSDecoder::swaplines() { FLane.swap_lines(); }

void TklJLSDecoder::closebuffers()
{
    FLane.line0 = {};
    FLane.line1 = {};
    FLane.pscanline = FLane.cscanline = nullptr;
    FComponentLines.clear();
    FPlanes.clear();
}

bool TklJLSDecoder::Execute()
{
    return execute_run([this] { return run(); });
}

// Puts the bit reader, the lane's adaptive state and the component lines back to their starting
// point. The encoder does the same at the start of a scan and after a restart marker; state
// carried over would make the two sides disagree from the next sample on.
void TklJLSDecoder::start_interval()
{
    FBitIO->bitiinit();
    reset_lane(FLane, lossy);
    clear_component_lines();
}

// Positions, output size, log and fault are saved before a decode on several threads, because that
// attempt may move or fill them and then be given up. The second attempt must start as if the
// first had not happened.
bool TklJLSDecoder::run()
{
    bool decoded = false;
    const int32_t threads = run_threads();
    if (threads > 1) {
        const int64_t inputStart = FInputStream->Position();
        const int64_t outputStart = FOutputStream->Position();
        const int64_t outputSize = FOutputStream->Size();
        const TStringList log = FLog;
        const TklJLSFault fault = FFault;
        // True means that the attempt gave a final answer, which may well be a refused stream;
        // `decoded` tells the two apart. Only false leads to the second attempt.
        if (run_once(threads, decoded))
            return decoded;
        FOutputStream->ReleaseSpan(outputSize);
        // The stream is not as a decode on several threads expects: one thread decodes it, and
        // fails, or not, exactly as it always does.
        FLog = log;
        FFault = fault;
        FInputStream->SetPosition(inputStart);
        FOutputStream->SetPosition(outputStart);
    }
    // The return value can be ignored: false comes only from decode_in_parallel(), which is not
    // called for one thread.
    run_once(1, decoded);
    return decoded;
}

// Makes one complete attempt. The return value says whether the outcome stands, and `decoded`
// whether the image is complete; it is set as the very last step, so the early exits report a
// failed decode without further work.
bool TklJLSDecoder::run_once(int32_t threads, bool& decoded)
{
    TklJLSBaseCodec::Execute();
    decoded = false;
    // Its destructor runs on every way out, including exceptions, so that tables and line buffers
    // of one attempt are not seen by the next.
    struct Release {
        TklJLSDecoder* codec;
        ~Release()
        {
            codec->release_run();
            codec->release_tables();
            codec->FComponentLines.clear();
            codec->FPlanes.clear();
        }
    } release{this};
    release_tables();
    FBitIO->bufiinit();
    // Kept because writing rows moves the position, and undo_color_transform() has to find the
    // first sample again.
    const int64_t outputStart = FOutputStream->Position();
    int32_t headerBytes = initialize();
    if (headerBytes == 10)
        return true;

    for (int32_t s = 0; s < number_of_scans; ++s) {
        if (s == 0 && threads > 1) {
            // Tried once, before the first scan, and covers all scans together, hence the `break`
            // on success. NotTried is returned before any later header is read, so `headerBytes`
            // and the input are unchanged and the loop simply goes on.
            const TParallel parallel = decode_in_parallel(threads, headerBytes);
            if (parallel == TParallel::Refused)
                return false;
            if (parallel == TParallel::Done)
                break;
        }
        if (s > 0 && !read_later_scan_header(s, headerBytes))
            return true;
        // Evaluated again for each scan, because a segment between two scans may set another
        // interval.
        const bool restarts = got_restart && restart_interval > 0;
        // Every scan, and every restart interval within it, starts afresh.
        start_interval();
        const int32_t rows = rows_of_scan(s);
        int32_t marker = 0;
        const TRowCoding how = row_coding();
        // Rows count from 1 so that the remainder test below falls after a full interval. With 32
        // rows and an interval of 16, a marker is expected after row 16 but not after row 32,
        // where the scan ends.
        for (int32_t row = 1; row <= rows; ++row) {
            decode_row(FLane, how, nullptr);
            // Tested after each row, so a truncated stream stops near the point where its data ran
            // out and does not fill the rest of the image with invented rows.
            if (FBitIO->pastend > MAX_BYTES_PAST_END) {
                refuse(TCodecFault::TruncatedStream,
                       Format("Compressed data ended early: scan %d stopped at row %d of %d", s + 1, row, rows));
                FFault.row = row;
                FFault.rows = rows;
                FOutputStream->SetPosition(0);
                return true;
            }
            if (restarts && row % restart_interval == 0 && row < rows) {
                // The bit reader may have looked ahead beyond the interval's last code. It has to
                // return to a byte boundary first, or the two bytes read next would not be the
                // marker.
                FBitIO->bitiflush();
                const int32_t high = FBitIO->mygetc();
                int32_t low = FBitIO->mygetc();
                // Fill bytes may stand before the marker.
                while (high == 0xFF && low == 0xFF)
                    low = FBitIO->mygetc();
                const int32_t found = (high & 0xFF) << 8 | (low & 0xFF);
                // A negative value from mygetc() is tested separately, since the masks above would
                // turn -1 into an ordinary 0xFF.
                if (high < 0 || low < 0 || found != RST0 + marker) {
                    refuse(TCodecFault::InvalidStream,
                           Format("Expected restart marker %04x, found %04x", RST0 + marker, found));
                    FOutputStream->SetPosition(0);
                    return true;
                }
                // Restart markers are numbered 0 to 7 and then begin again at 0. A wrong number
                // shows that an interval was lost or repeated.
                marker = (marker + 1) % 8;
                start_interval();
            }
        }
        FBitIO->bitiflush();
    }
    // Line-interleaved subsampled components: the planes after the first follow it.
    for (size_t i = 1; i < FPlanes.size(); ++i)
        FOutputStream->Write(FPlanes[i].data(), static_cast<int64_t>(FPlanes[i].size()));

    // Done before the trailing markers are checked, so that the refusals below also leave the
    // output at its start.
    FOutputStream->SetPosition(0);
    int32_t marker = 0;
    for (;;) {
        int32_t skipped = 0;
        const int32_t count = FJpeg->seek_marker(FInputStream, &marker, &skipped);
        if (count < 0) {
            refuse(TCodecFault::TruncatedStream, "Did not get EOI at end of compressed image");
            return true;
        }
        // Bytes between the scan and the next marker mean that the decoder stopped somewhere other
        // than the encoder did, so the image is refused even though all rows were produced.
        if (skipped > 0) {
            refuse_extra_bytes(skipped);
            return true;
        }
        headerBytes += count;
        // The DNL segment of a one-scan image stands before EOI.
        if (marker != DNL || number_of_scans != 1)
            break;
        if (read_later_segment(marker, headerBytes) < 0)
            return true;
    }
    if (marker != EOI) {
        refuse(TCodecFault::InvalidStream, "In this implementation last marker must be EOI");
        return true;
    }
    if (got_restart)
        FLog.Add(Format("Restart markers were found with a restart interval of %i", restart_interval));
    if (FEnableLog)
        FLog.Add(Format("Marker segment bytes: %d", headerBytes));
    if (FColorTransform != 0 && !undo_color_transform(outputStart))
        return true;
    FMelcode->close_process_run();
    closebuffers();
    FMarkerBytes = headerBytes;
    decoded = true;
    return true;
}

// Transforms the finished samples as one block, after the last scan: with separate planes a
// pixel's three values come together only then. The caller has passed color_transform_refusal(),
// so three components of equal size can be assumed.
bool TklJLSDecoder::undo_color_transform(int64_t outputStart)
{
    // The cast on the first factor makes the whole product 64-bit; large images would overflow 32
    // bits.
    const int64_t bytes = static_cast<int64_t>(FImageInfo.width) * FImageInfo.height * 3 * FSampleBytes;
    std::vector<uint8_t> copy;
    uint8_t* samples = FOutputStream->WriteSpan(outputStart, bytes);
    // An output that does not lend its memory is read back, transformed in a copy and written over
    // the same place. Below, a non-empty `copy` is the sign that this second route was taken.
    if (!samples) {
        copy.resize(static_cast<size_t>(bytes));
        FOutputStream->SetPosition(outputStart);
        if (FOutputStream->Read(copy.data(), bytes) != bytes) {
            refuse(TCodecFault::InvalidArgument,
                   "The decoded samples cannot be read back to undo their colour transform");
            return false;
        }
        samples = copy.data();
    }
    color_transform_buffer(true, FColorTransform, alpha0, FSampleBytes, color_mode == 0, samples, FImageInfo.width,
                           FImageInfo.height);
    if (!copy.empty()) {
        FOutputStream->SetPosition(outputStart);
        FOutputStream->Write(copy.data(), bytes);
    }
    FOutputStream->SetPosition(0);
    return true;
}

// Returns false in every case so that a caller can refuse and return in one statement.
bool TklJLSDecoder::refuse_extra_bytes(int32_t extra)
{
    FLog.Add(Format("*** WARNING: %d extra bytes between end of scan and next marker.", extra));
    FLog.Add("***          Added to marker segment count.");
    // The warning's second line does not say why the stream is refused: the fault does.
    FFault.kind = TCodecFault::InvalidStream;
    FFault.message = Format("Stream refused: %d extra bytes between end of scan and next marker", extra);
    return false;
}

// Reads on from the end of the previous scan to the next SOS, applying table segments on the way,
// then checks and prepares scan `s`. A marker that is neither SOS nor a table segment is refused.
// On success the reader stands at the scan's coded data and the codec's tables belong to the new
// scan.
bool TklJLSDecoder::read_later_scan_header(int32_t s, int32_t& headerBytes)
{
    auto fail = [this](TCodecFault kind, const std::string& message) {
        refuse(kind, message);
        return false;
    };
    FFault.scan = s + 1;
    alloc_headers(s + 1);
    // The new header shares the one set of mapping tables, so tables that arrive between scans are
    // visible through it.
    head_scan[s]->TABLE = &FTables.slots;
    for (;;) {
        int32_t marker = 0;
        int32_t skipped = 0;
        const int32_t count = FJpeg->seek_marker(FInputStream, &marker, &skipped);
        if (count < 0)
            return fail(TCodecFault::TruncatedStream, "*** Premature End of File seeking SOS marker.");
        if (skipped > 0)
            return refuse_extra_bytes(skipped);
        headerBytes += count;
        if (marker == SOS)
            break;
        const int32_t read = read_later_segment(marker, headerBytes);
        if (read < 0)
            return false;
        if (read == 0)
            return fail(TCodecFault::InvalidStream, Format("Expecting SOS (%x), got %x", SOS, marker));
    }
    Tjpeg_ls_header& scan = *head_scan[s];
    headerBytes += FJpeg->read_jpegls_scan(FInputStream, &scan);
    if (scan.shift != 0)
        return fail(TCodecFault::Unsupported, Format("Got shift = %d != 0 : not implemented.", scan.shift));
    return check_scan_components(s) && prepare_scan(s);
}

// Decodes the next row of the scan in three steps whose order matters: the left border is filled
// from the previous line before decoding, the row is written out, and the lines are swapped last
// so that this row becomes the next one's context. With a null `out` the row goes to the output
// stream, otherwise to that memory. Grouped rows ignore both `lane` and `out`, which is why
// decode_in_parallel() does not attempt them.
void TklJLSDecoder::decode_row(TklJLSLane& lane, const TRowCoding& how, uint8_t* out)
{
    if (FGrouped) {
        decode_group(how);
        return;
    }
    const int32_t C = FImageInfo.components;
    if (color_mode == 0) {
        const int32_t W = FComponentWidth[how.scan];
        fill_line_left(lane.pscanline, lane.cscanline);
        lane.undoscanline(how.lossy, lane.pscanline, lane.cscanline, W, how.scan);
        // Samples start behind a border of 4 + C entries, which is 5 for a single component and 7
        // for three interleaved ones.
        emit_line(lane.cscanline + 5, W, how.scan, how.mapped, out);
        fill_line_right(lane.cscanline, W);
        lane.swap_lines();
        return;
    }
    const int32_t W = FImageInfo.width;
    lane.fill_left_border(C);
    if (color_mode == 1) {
        // Each component's line is decoded in place, its samples C apart.
        for (int32_t j = 0; j < C; ++j)
            lane.undoscanline(how.lossy, lane.pscanline + j, lane.cscanline + j, W, j, C);
    } else {
        lane.undoscanline_pixel(how.lossy, lane.pscanline, lane.cscanline, W * C);
    }
    // Both interleaved modes leave the line in pixel order, so one call writes all components. The
    // -1 makes output_bytes() work out the component from the sample's index.
    emit_line(lane.cscanline + 4 + C, W * C, -1, how.mapped, out);
    lane.fill_right_border(C, W);
    lane.swap_lines();
}

// Decodes one group of a line-interleaved scan whose components may differ in size. Vertical
// factors 2, 1, 1 give two lines of component 0, then one each of components 1 and 2. Each
// component counts its own rows across calls and stops at its own height, so the last group may be
// shorter. Component 0 is written at once; the others wait in FPlanes until the scan is over.
void TklJLSDecoder::decode_group(const TRowCoding& how)
{
    const int32_t C = FImageInfo.components;
    for (int32_t i = 0; i < C; ++i) {
        TComponentLines& lines = FComponentLines[static_cast<size_t>(i)];
        const int32_t W = FComponentWidth[i];
        for (int32_t v = 0; v < samplingy[i] && lines.row < FComponentHeight[i]; ++v, ++lines.row) {
            fill_line_left(lines.previous, lines.current);
            FLane.undoscanline(how.lossy, lines.previous, lines.current, W, i);
            const int64_t bytes = output_bytes(lines.current + 5, W, i, how.mapped, FRowBytes.data());
            if (i == 0) {
                FOutputStream->Write(FRowBytes.data(), bytes);
            } else {
                std::vector<uint8_t>& plane = FPlanes[static_cast<size_t>(i)];
                plane.insert(plane.end(), FRowBytes.data(), FRowBytes.data() + bytes);
            }
            fill_line_right(lines.current, W);
            std::swap(lines.previous, lines.current);
        }
    }
}

// Sends one decoded row to the caller's memory, straight into the output's memory, or through
// FRowBytes and a write, in that order of preference.
void TklJLSDecoder::emit_line(const Pixel* line, int32_t cols, int32_t component, bool mapped, uint8_t* out)
{
    if (out) {
        output_bytes(line, cols, component, mapped, out);
        return;
    }
    if (!mapped) {
        // An output that lends its memory takes the row in place. (Mapped rows may be refused
        // part way: they go through the row buffer, so that no part of one is written.)
        const int64_t bytes = static_cast<int64_t>(cols) * (FImageInfo.bpp16 ? 2 : 1);
        const int64_t position = FOutputStream->Position();
        if (uint8_t* span = FOutputStream->WriteSpan(position, bytes)) {
            output_bytes(line, cols, component, false, span);
            // Filling the span does not go through Write(), so the position is moved by hand for
            // the next row.
            FOutputStream->SetPosition(position + bytes);
            return;
        }
    }
    // output_bytes() is an argument of the call, so it has filled the row buffer and returned its
    // length before Write() starts.
    FOutputStream->Write(FRowBytes.data(), output_bytes(line, cols, component, mapped, FRowBytes.data()));
}

// Converts one row of decoded samples to output bytes and returns their count. It changes nothing
// in the codec, so several threads can call it at once with different `out` buffers. `component`
// is the component of the whole row, or negative for an interleaved row.
int64_t TklJLSDecoder::output_bytes(const Pixel* line, int32_t cols, int32_t component, bool mapped,
                                    uint8_t* out) const
{
    if (!mapped) {
        if (FImageInfo.bpp16) {
            narrow_row16(out, line, cols);
            return 2 * static_cast<int64_t>(cols);
        }
        narrow_row8(out, line, cols);
        return cols;
    }
    const int32_t C = FImageInfo.components;
    int64_t n = 0;
    for (int32_t i = 0; i < cols; ++i) {
        const int32_t c = component >= 0 ? component : i % C;
        uint32_t value = line[i];
        if (const uint32_t* table = FMapping[c]) {
            // Checked before the look-up, since a decoded sample may exceed a short table: with 16
            // entries the sample 16 is already refused.
            if (value >= FMappingEntries[c])
                codec_error(TCodecFault::InvalidStream,
                            Format("Mapping table %d has no entry for sample %d", FMappingTable[c], line[i]));
            value = table[value];
        }
        // Two-byte values are written least significant byte first, three-byte ones most
        // significant first: 0x1234 gives 34 12, but 0x112233 gives 11 22 33.
        if (FSampleBytes == 1) {
            out[n++] = static_cast<uint8_t>(value);
        } else if (FSampleBytes == 2) {
            out[n++] = static_cast<uint8_t>(value);
            out[n++] = static_cast<uint8_t>(value >> 8);
        } else {
            out[n++] = static_cast<uint8_t>(value >> 16);
            out[n++] = static_cast<uint8_t>(value >> 8);
            out[n++] = static_cast<uint8_t>(value);
        }
    }
    return n;
}

// The stream's position is that of the end of the buffered block, so the block's size is taken off
// and the index within it added. With 4096 bytes read, all still in the buffer, and 200 used, the
// result is 200.
int64_t TklJLSDecoder::input_position() const
{
    return FInputStream->Position() - FBitIO->truebufsize + FBitIO->fp;
}

// Finds where the restart intervals of scan `s` lie, without decoding them, and gathers what their
// decoding needs. The scan's header must just have been read, as the search starts at
// input_position(). Returns null when the number of intervals found differs from what the row
// count requires.
std::unique_ptr<TklJLSDecoder::TScanPlan> TklJLSDecoder::plan_scan(int32_t s, const uint8_t* bytes, int64_t size)
{
    auto plan = std::make_unique<TScanPlan>();
    plan->how = row_coding();
    // The scan's own copy of its values and tables: the next scan's header rebuilds the codec's.
    plan->info = FImageInfo;
    // The tables are indexed with signed values, so the working pointers stand at entry alpha - 1:
    // for alpha 256, index 0 is entry 255 and indexes down to -255 stay inside. They must point
    // into the plan's own vectors, not the codec's.
    const int64_t tableOffset = FImageInfo.alpha - 1;
    if (lossy) {
        plan->qdiv = FQdiv;
        plan->qmul = FQmul;
        plan->info.qdiv0 = plan->qdiv.data();
        plan->info.qdiv = plan->qdiv.data() + tableOffset;
        plan->info.qmul0 = plan->qmul.data();
        plan->info.qmul = plan->qmul.data() + tableOffset;
    }
    if (FImageInfo.alpha > 256) {
        plan->regions = FRegions;
        plan->info.region_of_negated = plan->regions.data() + tableOffset;
    }
    plan->rows = rows_of_scan(s);
    // Without restarts the whole scan counts as one interval, so that both cases share the code
    // below.
    plan->interval = got_restart && restart_interval > 0 ? restart_interval : plan->rows;
    // Rounded up, since the last interval may be short: 100 rows at an interval of 16 make 7
    // intervals.
    const int64_t intervals = (static_cast<int64_t>(plan->rows) + plan->interval - 1) / plan->interval;
    // Coded data holds no 0xFF followed by a byte of 0x80 or more: the first such pair is a
    // marker. Restart markers divide the scan; any other marker ends it.
    int64_t p = input_position();
    // The two lists run in parallel: `starts` has the first data byte of an interval and `markers`
    // the place where the marker before it begins. The first interval has no marker, so both hold
    // its start.
    plan->starts.push_back(p);
    plan->markers.push_back(p);
    TMarkerAt found;
    for (;;) {
        if (!next_coded_marker(bytes, static_cast<size_t>(size), static_cast<size_t>(p), found)) {
            plan->dataEnd = size;
            break;
        }
        // A restart marker beyond the expected number ends the data like any other marker.
        if (!is_restart(found.marker) || static_cast<int64_t>(plan->starts.size()) >= intervals) {
            plan->dataEnd = static_cast<int64_t>(found.at);
            break;
        }
        p = static_cast<int64_t>(found.code) + 1;
        plan->starts.push_back(p);
        plan->markers.push_back(static_cast<int64_t>(found.at));
    }
    if (static_cast<int64_t>(plan->starts.size()) != intervals)
        return nullptr;
    const int64_t cols =
        color_mode == 0 ? FComponentWidth[s] : static_cast<int64_t>(FImageInfo.width) * FImageInfo.components;
    plan->rowBytes = cols * FSampleBytes;
    return plan;
}

// Decodes all scans and restart intervals as independent tasks. NotTried leaves everything for the
// usual loop; Refused means that the attempt was begun and must be undone by run(); Done leaves
// both streams where the one-thread loop would have left them.
TklJLSDecoder::TParallel TklJLSDecoder::decode_in_parallel(int32_t threads, int32_t& headerBytes)
{
    const bool restarts = got_restart && restart_interval > 0;
    // A single scan is worth splitting only if a restart marker divides it. Several scans qualify
    // without restarts, because they are independent of each other.
    if (FGrouped || (number_of_scans == 1 && !(restarts && rows_of_scan(0) > restart_interval)))
        return TParallel::NotTried;

    // The rows go straight into the output's memory; an output without any is written row by row.
    int64_t outputBytes = 0;
    for (int32_t s = 0; s < number_of_scans; ++s) {
        const int64_t cols = color_mode == 0 ? FComponentWidth[s]
                                             : static_cast<int64_t>(FImageInfo.width) * FImageInfo.components;
        outputBytes += cols * FSampleBytes * rows_of_scan(s);
    }
    const int64_t outputStart = FOutputStream->Position();
    uint8_t* out = FOutputStream->WriteSpan(outputStart, outputBytes);
    if (!out)
        return TParallel::NotTried;
    // Refused, the rows written here are cleared, so that what the one-thread decode that
    // follows does not reach holds no trace of this attempt.
    struct TClear {
        uint8_t* out;
        int64_t bytes;
        bool keep = false;
        ~TClear()
        {
            if (!keep)
                std::memset(out, 0, static_cast<size_t>(bytes));
        }
    } clear{out, outputBytes};

    // The whole input as memory, counted from the stream's start.
    const int64_t size = FInputStream->Size();
    int64_t held = size;
    const uint8_t* bytes = input_bytes(0, held);
    if (held != size)
        return TParallel::Refused;

    // Every scan's header is read before any scan is decoded; each scan's data ends where the
    // next marker that is not a restart marker begins.
    // A header that fails here would fail one thread only after the scans before it, which may
    // fail first: the one-thread decode decides.
    std::vector<std::unique_ptr<TScanPlan>> plans;
    int64_t planned = 0;
    try {
        for (int32_t s = 0; s < number_of_scans; ++s) {
            if (s > 0) {
                // The reader jumps over the coded data of the scan before. Its buffer has to be
                // started afresh, or the header would be read from bytes buffered at the old
                // position.
                FInputStream->SetPosition(plans.back()->dataEnd);
                FBitIO->bufiinit();
                if (!read_later_scan_header(s, headerBytes))
                    return TParallel::Refused;
            }
            std::unique_ptr<TScanPlan> plan = plan_scan(s, bytes, size);
            if (!plan)
                return TParallel::Refused;
            // The scans' rows follow each other in the output, so each plan begins where the rows
            // of the previous one end.
            plan->outputOffset = planned;
            planned += plan->rowBytes * plan->rows;
            plans.push_back(std::move(plan));
        }
    } catch (const ECodecError&) {
        return TParallel::Refused;
    }

    struct TTask {
        const TScanPlan* plan;
        int32_t interval;
    };
    std::vector<TTask> tasks;
    for (const auto& plan : plans)
        for (int32_t i = 0; i < static_cast<int32_t>(plan->starts.size()); ++i)
            tasks.push_back({plan.get(), i});
    // Sized before the tasks run, so that each task writes to an element of its own and the vector
    // does not move meanwhile.
    std::vector<TIntervalResult> results(tasks.size());
    TklJLSThreadPool* pool = thread_pool(threads);
    prepare_lanes(pool->Threads(), FImageInfo.components);
    run_tasks(*pool, static_cast<int32_t>(tasks.size()), [&](int32_t t, int32_t laneIndex) {
        const TTask& task = tasks[static_cast<size_t>(t)];
        decode_interval(*FLanes[static_cast<size_t>(laneIndex)], *task.plan, task.interval, bytes, size, out,
                        results[static_cast<size_t>(t)]);
    });

    // Each interval must end where the one-thread decode would have found the next restart
    // marker, with the number it expects, or, the last, where its scan's data ends.
    for (size_t t = 0; t < tasks.size(); ++t) {
        const TScanPlan& plan = *tasks[t].plan;
        const size_t next = static_cast<size_t>(tasks[t].interval) + 1;
        const TIntervalResult& result = results[t];
        if (!result.ok)
            return TParallel::Refused;
        // Interval `next` is preceded by restart marker number next - 1, modulo 8: interval 1
        // expects 0xD0 and interval 9 expects 0xD0 again. The byte just before its start holds
        // that code.
        if (next < plan.starts.size()) {
            const int64_t code = plan.starts[next] - 1;
            if (result.end != plan.markers[next] || bytes[code] != 0xD0 + static_cast<int32_t>((next - 1) % 8))
                return TParallel::Refused;
        } else if (result.end != plan.dataEnd) {
            return TParallel::Refused;
        }
    }
    // Set only after every interval has passed; an earlier return lets the destructor clear the
    // rows.
    clear.keep = true;
    // Places the input at the end of the last scan's data, where run_once() goes on to look for
    // EOI.
    FInputStream->SetPosition(plans.back()->dataEnd);
    FBitIO->bufiinit();
    FOutputStream->SetPosition(outputStart + outputBytes);
    if (FEnableLog)
        FLog.Add(Format("Decoded %d scans and restart intervals on %d threads", static_cast<int32_t>(tasks.size()),
                        pool->Threads()));
    return TParallel::Done;
}

// Runs on a pool thread and writes only to its lane, its result and its own rows of `out`, while
// the plan is just read. `result.ok` turns true as the final step, so leaving early for whatever
// reason counts as a failure.
void TklJLSDecoder::decode_interval(TklJLSLane& lane, const TScanPlan& plan, int32_t interval, const uint8_t* bytes,
                                    int64_t size, uint8_t* out, TIntervalResult& result)
{
    result.ok = false;
    try {
        // A few bytes before the interval go through the reader first, so that it holds them
        // behind its position as it does when it has read up to there.
        const int64_t start = plan.starts[static_cast<size_t>(interval)];
        // The first interval may lie closer to the start of the input than the look-back reaches,
        // so the count is limited to the bytes that exist.
        const int64_t before = std::min<int64_t>(start, BIT_LOOKBACK);
        TSpanReader reader(bytes + start - before, static_cast<size_t>(size - start + before));
        TklJLSBitIO& io = *lane.bitio;
        io.FInputStream = &reader;
        io.bufiinit();
        for (int64_t i = 0; i < before; ++i)
            io.mygetc();
        *lane.info = plan.info;
        io.bitiinit();
        reset_lane(lane, plan.how.lossy);
        const int32_t first = interval * plan.interval;
        // The last interval takes what is left: of 100 rows at an interval of 16, interval 6
        // covers rows 96 to 99.
        const int32_t last = std::min(first + plan.interval, plan.rows);
        for (int32_t row = first; row < last; ++row) {
            decode_row(lane, plan.how, out + plan.outputOffset + row * plan.rowBytes);
            if (io.pastend > MAX_BYTES_PAST_END)
                return;
        }
        io.bitiflush();
        // The same sum as in input_position(), shifted by the place where this reader's span
        // begins, so that it can be compared with the plan's positions in the whole input.
        result.end = start - before + reader.Position() - io.truebufsize + io.fp;
        result.ok = true;
    } catch (...) {
        // The one-thread decode meets the same fault and reports it.
    }
}

// The component is the current scan's when planes are coded one by one, and -1 for interleaved
// rows. The row buffer is overwritten.
void TklJLSDecoder::write_one_line(const Pixel* line, int32_t cols, TStream* outfile)
{
    outfile->Write(FRowBytes.data(), output_bytes(line, cols, color_mode == 0 ? FScan : -1, FMapped, FRowBytes.data()));
}

}  // namespace jls_internal
