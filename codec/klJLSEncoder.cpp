/*
 * Codes an image, read as raw samples, into a JPEG-LS stream. A run checks its parameters first,
 * fills the frame and scan headers from them, writes the leading markers and then codes the scans,
 * either row by row on one thread or as independent stripes on several. Both paths end in the same
 * row coder, which works on a lane's pair of lines, the current and the previous one, and swaps
 * them after each row. The parallel path makes its stripes out of restart intervals, codes each
 * into a memory buffer and joins the buffers in order. Refusals leave through codec_error, so
 * cleanup sits in destructors.
 */
#include "klJLSEncoder.h"

#include <algorithm>
#include <numeric>
#include <new>

#include "../platform/Format.h"
#include "../platform/SafeFile.h"
#include "klJLSColorTransform.h"
#include "klJLSRows.h"

namespace jls_internal {

namespace {

const char* mode_name(int32_t mode)
{
    switch (mode) {
    case 0:
        return "plane by plane";
    case 1:
        return "line intlv";
    case 2:
        return "sample intlv";
    default:
        return "";
    }
}

}  // namespace

TklJLSEncoder::TklJLSEncoder() { set_encoder_defaults(); }

// Thresholds of 0 are what prepare_encoding later hands to compute_default_thresholds.
void TklJLSEncoder::set_encoder_defaults()
{
    color_mode = 1;
    need_lse = need_table = need_restart = restart_interval = 0;
    FImageInfo.components = 0;
    FT1 = FT2 = FT3 = 0;
    FImageInfo.RESET = DEFAULT_RESET;
    FImageInfo.NEAR = 0;
    lossy = false;
    // Holds MAXVAL, not the alphabet size: 255 here means 256 sample values.
    alpha0 = 255;
}

// Order matters here: the coding values are derived before NEAR, the thresholds and the sample
// size are used, and component sizes are known before the plane offsets are summed. It takes
// FInputStart from the stream that is current, so any replacement of FInputStream has to come
// first.
void TklJLSEncoder::prepare_encoding()
{
    lossy = FImageInfo.NEAR != 0;
    if ((color_mode == 1 || color_mode == 2) && FImageInfo.components == 1) {
        FLog.Add("Single component received: Color mode changed to PLANE INTERLEAVED");
        color_mode = 0;
    }
    // Refused before anything is written: the tables cover alphabets of 2 to 65536 values, and
    // the line buffers need a real size.
    check_field_range(FImageInfo.components, "frame components", 1, MAX_COMPONENTS);
    check_field_range(FImageInfo.height, "rows", 1, MAX_DIMENSION);
    check_field_range(FImageInfo.width, "columns", 1, MAX_DIMENSION);
    // Not every decoder reads more in one sample-interleaved scan.
    if (color_mode == 2 && FImageInfo.components > MAX_SAMPLE_INTERLEAVED)
        codec_error(TCodecFault::InvalidParameter, Format("Sample interleaved scans hold at most %d components: got %d",
                                                          MAX_SAMPLE_INTERLEAVED, FImageInfo.components));
    if (alpha0 < 1 || alpha0 > 65535)
        codec_error(TCodecFault::InvalidParameter, Format("MAXVAL must be between 1 and 65535, got %d", alpha0));
    const int32_t alpha = alpha0 + 1;
    const int32_t MAXVAL = alpha0;
    if (!derive_coding_values(alpha))
        FLog.Add(Format("Sorry, this version has been optimized for alphabet size = power of 2, got %d", alpha));
    if (FEnableLog)
        FLog.Add(Format("Image: cols=%d rows=%d alpha=%d comp=%d mode=%d (%s)", FImageInfo.width, FImageInfo.height,
                        alpha, FImageInfo.components, color_mode, mode_name(color_mode)));
    if (lossy && FEnableLog)
        FLog.Add(Format("Near-lossless mode: NEAR = %d  beta = %d  qbeta = %d", FImageInfo.NEAR, FImageInfo.beta,
                        FImageInfo.qbeta));
    // Only parameters that a decoder accepts are written; the defaults always are.
    check_field_range(FImageInfo.NEAR, "NEAR", 0, std::min(255, MAXVAL / 2));
    compute_default_thresholds(alpha, FImageInfo.NEAR, FT1, FT2, FT3);
    // Each check takes its lower bound from the one before, which together keeps NEAR < T1 <= T2
    // <= T3 <= MAXVAL. With MAXVAL 255, NEAR itself may reach min(255, 127) = 127.
    check_field_range(FT1, "T1", FImageInfo.NEAR + 1, MAXVAL);
    check_field_range(FT2, "T2", FT1, MAXVAL);
    check_field_range(FT3, "T3", FT2, MAXVAL);
    check_field_range(FImageInfo.RESET, "RESET", 3, std::max(255, MAXVAL));
    // The frame carries a precision of at least 2; any other alphabet goes into a preset-parameters segment.
    if ((1 << bpp) != alpha)
        need_lse = 1;
    for (int32_t i = 0; i < FImageInfo.components; ++i) {
        // A factor of 0 counts as not set and passes as 1.
        check_field_range(samplingx[i] == 0 ? 1 : samplingx[i], "sampling(x)", 1, 4);
        check_field_range(samplingy[i] == 0 ? 1 : samplingy[i], "sampling(y)", 1, 4);
    }
    size_components();
    // Equal factors code every component at full size; the frame then says 1 for all.
    if (!FSubsampled)
        for (int32_t i = 0; i < FImageInfo.components; ++i)
            samplingx[i] = samplingy[i] = 1;
    if (FSubsampled && color_mode == 2)
        codec_error(TCodecFault::InvalidParameter,
                    "Sample interleaved scans need the same sampling factors in every component");
    // Subsampled components come as planes one after the other, each at its own size.
    const int64_t sampleBytes = FImageInfo.bpp16 ? 2 : 1;
    FInputStart = FInputStream->Position();
    // Each entry is the byte offset of a plane from FInputStart, and the one after the last is the
    // size of all samples. Three 8-bit planes of 4x4, 2x2 and 2x2 samples give 0, 16, 20, 24.
    FPlaneOffset[0] = 0;
    for (int32_t i = 0; i < FImageInfo.components; ++i)
        FPlaneOffset[i + 1] =
            FPlaneOffset[i] + static_cast<int64_t>(FComponentWidth[i]) * FComponentHeight[i] * sampleBytes;
    FLane.alloc_lines(FImageInfo.components, FImageInfo.width);
    alloc_component_lines();
    // Two bytes per sample for a full row of all components, the largest read that
    // read_sample_line makes, whatever the mode or sample size.
    FRowBytes.assign(static_cast<size_t>(FImageInfo.width) * static_cast<size_t>(FImageInfo.components) * 2, 0);
    FBitIO->bitoinit();
}

bool TklJLSEncoder::Execute()
{
    return execute_run([this] { return run(); });
}

// The return value is only ever true; a run that cannot go on leaves through codec_error instead.
bool TklJLSEncoder::run()
{
    TklJLSBaseCodec::Execute();
    all_header = 0;
    // Whatever happens below, nothing this run allocated outlives it.
    // The restart interval chosen for stripes is this run's alone.
    struct Release {
        TklJLSEncoder* codec;
        int32_t interval, restart;
        // Runs on an exception too, so an interval picked for this run's thread count does not
        // turn into a setting for the next run.
        ~Release()
        {
            codec->release_run();
            codec->restart_interval = interval;
            codec->need_restart = restart;
        }
    } release{this, restart_interval, need_restart};

    // Samples to code through a colour transform are transformed in a copy, which the run reads.
    TStream* const input = FInputStream;
    std::unique_ptr<TSpanReader> transformed;
    // Declared after the reader, so it is destroyed before it: FInputStream points back at the
    // caller's stream by the time the reader goes away.
    struct RestoreInput {
        TklJLSEncoder* codec;
        TStream* input;
        ~RestoreInput()
        {
            codec->FInputStream = input;
            codec->FTransformed = {};
        }
    } restoreInput{this, input};
    if (FColorTransform != 0)
        transformed = transform_input();
    if (transformed)
        FInputStream = transformed.get();

    // Has to follow the switch of FInputStream, because the input start it records must belong to
    // the stream the rows are read from.
    prepare_encoding();
    const int32_t C = FImageInfo.components;
    const int32_t alpha = FImageInfo.alpha;
    const int32_t NEAR = FImageInfo.NEAR;
    // Read from color_mode only now, since prepare_encoding turns a single-component image into
    // plane by plane.
    number_of_scans = color_mode == 0 ? C : 1;
    if (FColorTransform != 0 && FSubsampled)
        codec_error(TCodecFault::InvalidParameter,
                    Format("Colour transform %d needs components of one size", FColorTransform));

    alloc_headers(number_of_scans);
    head_frame->columns = FImageInfo.width;
    head_frame->rows = FImageInfo.height;
    head_frame->alp = alpha;
    head_frame->comp = C;
    for (int32_t i = 0; i < C; ++i) {
        // Component identifiers count from 1; the scan headers below use the same numbering, so
        // plane by plane scan 0 names component 1.
        head_frame->comp_ids[i] = i + 1;
        head_frame->samplingx[i] = samplingx[i];
        head_frame->samplingy[i] = samplingy[i];
    }
    head_frame->NEAR = NEAR;
    head_frame->need_lse = need_lse;
    head_frame->color_mode = color_mode;
    head_frame->shift = shift;
    for (int32_t s = 0; s < number_of_scans; ++s) {
        Tjpeg_ls_header& scan = *head_scan[s];
        scan.alp = alpha;
        scan.NEAR = NEAR;
        scan.T1 = FT1;
        scan.T2 = FT2;
        scan.T3 = FT3;
        scan.RES = FImageInfo.RESET;
        scan.shift = shift;
        scan.color_mode = color_mode;
        if (color_mode == 0) {
            scan.comp = 1;
            scan.comp_ids[0] = s + 1;
        } else {
            scan.comp = C;
            for (int32_t k = 0; k < C; ++k)
                scan.comp_ids[k] = k + 1;
        }
    }

    // Grouped components stay on one thread: encode_group seeks in the one input stream and keeps
    // its lines in members, not in a lane.
    const int32_t threads = FGrouped ? 1 : run_threads();
    // An interval set by the caller is kept and becomes the stripe size. Otherwise, 8 threads and
    // 3 scans have gcd 1, giving 8 stripes per scan and 24 in all, 3 for each thread; 8 threads
    // and 4 scans have gcd 4, giving 2 stripes per scan and 8 in all.
    if (threads > 1 && !(need_restart && restart_interval > 0)) {
        // Stripes for the threads, restart markers between them: as many per scan as threads,
        // or, plane by plane, as many as share the threads evenly among the planes.
        const int32_t stripes = threads / std::gcd(number_of_scans, threads);
        int32_t rows = 0;
        // One interval serves every scan, so the tallest sets it; a scan with fewer rows simply
        // has fewer stripes.
        for (int32_t s = 0; s < number_of_scans; ++s)
            rows = std::max(rows, rows_of_scan(s));
        if (stripes > 1 && rows > 1) {
            // Rounded up so that no more than the wanted stripes result: 100 rows in 8 stripes
            // give 13 rows each, with 9 left for the last.
            restart_interval = (rows + stripes - 1) / stripes;
            need_restart = 1;
        }
    }

    TStream* out = FOutputStream;
    all_header += FJpeg->write_marker(out, SOI);
    if (FColorTransform != 0)
        all_header += FJpeg->write_color_transform(out, FColorTransform);
    all_header += FJpeg->write_jpegls_frame(out, head_frame);
    // The frame header has 16 bits for each dimension, so larger ones travel in a segment of their
    // own behind it.
    if (head_frame->rows > 65535 || head_frame->columns > 65535)
        all_header += FJpeg->write_jpegls_extmarker(out, head_frame, LSE_OVERSIZE);
    // A table that cannot be built ends the run: nothing is coded with stale tables.
    if (build_context_tables() != 0 || (lossy && build_quant_tables(alpha, NEAR) != 0))
        codec_error(FFault.kind, FFault.message);

    // Evaluated after the stripe choice above, which may have switched restart markers on.
    const bool restarts = need_restart && restart_interval > 0;
    if (threads > 1)
        encode_in_parallel(threads, restarts);
    else
        encode_scans(restarts);

    // The planes were read line by line out of order; what follows them is left unread.
    if (FGrouped)
        FInputStream->SetPosition(FInputStart + FPlaneOffset[C]);
    all_header += FJpeg->write_marker(out, EOI);
    FMarkerBytes = all_header;
    // transform_input put the caller's stream back to where it started; this moves it past the
    // samples, where a run without a transform would leave it.
    if (transformed)
        input->SetPosition(input->Position() + transformed->Size());
    FMelcode->close_process_run();
    close_encoding();
    if (restarts)
        FLog.Add(Format("Used restart markers with restart interval : %d", restart_interval));
    if (FEnableLog)
        FLog.Add(Format("Marker segment bytes: %d", all_header));
    return true;
}

// Shared by both coding paths. The preset parameters and the restart interval must stand before
// the scan header, because coded data follows that header directly.
void TklJLSEncoder::write_scan_headers(int32_t s, bool restarts)
{
    TStream* out = FOutputStream;
    if (need_lse)
        all_header += FJpeg->write_jpegls_extmarker(out, head_scan[s], 1);
    if (restarts) {
        head_scan[s]->restart_interval = restart_interval;
        all_header += FJpeg->write_jpegls_restartmarker(out, head_scan[s]);
    }
    if (FEnableLog)
        FLog.Add(Format("Parameters: T1=%d T2=%d T3=%d RESET=%d limit=%d", FT1, FT2, FT3, FImageInfo.RESET,
                        FImageInfo.limit));
    check_header_support(head_frame, head_scan[0], 0, FLog);
    all_header += FJpeg->write_jpegls_scan(out, head_scan[s]);
}

// Codes straight from the input stream to the output stream with the codec's own lane, resetting
// the coder state at each scan and each restart interval.
void TklJLSEncoder::encode_scans(bool restarts)
{
    for (int32_t s = 0; s < number_of_scans; ++s) {
        write_scan_headers(s, restarts);
        reset_lane(FLane, lossy);
        clear_component_lines();
        int32_t marker = 0;
        const int32_t rows = rows_of_scan(s);
        for (int32_t row = 1; row <= rows; ++row) {
            encode_row(FLane, s, nullptr);
            // Rows count from 1 here, so the marker follows a full interval, and none follows the
            // last row: 26 rows at interval 13 get one marker, after row 13.
            if (restarts && row % restart_interval == 0 && row < rows) {
                // The pending bits must be out, ending on a whole byte, before the marker is
                // written.
                FBitIO->bitoflush();
                FJpeg->write_marker(FOutputStream, RST0 + marker);
                // There are eight restart markers, RST0 to RST7, used in rotation.
                marker = (marker + 1) % 8;
                // The next interval starts from fresh state, which is what allows it to be coded
                // or decoded without the ones before it.
                reset_lane(FLane, lossy);
                clear_component_lines();
            }
        }
        FBitIO->bitoflush();
    }
}

// Reads the whole image into FTransformed, transforms it there and returns a reader over it. The
// caller's stream goes back to its start position; run() moves it on at the end.
std::unique_ptr<TSpanReader> TklJLSEncoder::transform_input()
{
    const int32_t maxval = alpha0;
    if (const char* refusal = color_transform_refusal(FColorTransform, FImageInfo.components, maxval, FImageInfo.NEAR))
        codec_error(TCodecFault::InvalidParameter, Format("Colour transform %d %s", FColorTransform, refusal));
    // prepare_encoding checks these too, but runs later, and the buffer size below already depends
    // on them.
    check_field_range(FImageInfo.height, "rows", 1, MAX_DIMENSION);
    check_field_range(FImageInfo.width, "columns", 1, MAX_DIMENSION);
    const int32_t sampleBytes = maxval > 255 ? 2 : 1;
    const int64_t bytes = static_cast<int64_t>(FImageInfo.width) * FImageInfo.height * 3 * sampleBytes;
    FTransformed.resize(static_cast<size_t>(bytes));
    const int64_t start = FInputStream->Position();
    if (FInputStream->Read(FTransformed.data(), bytes) != bytes)
        codec_error(TCodecFault::InvalidArgument, "Input file is truncated");
    FInputStream->SetPosition(start);
    // The transform works modulo the alphabet: a sample above MAXVAL would wrap unseen.
    for (int64_t i = 0; i < bytes; i += sampleBytes) {
        const size_t at = static_cast<size_t>(i);
        // Two-byte samples are stored low byte first: 0x34, 0x12 reads as 0x1234.
        const int32_t value = sampleBytes == 1 ? FTransformed[at] : FTransformed[at] | FTransformed[at + 1] << 8;
        if (value > maxval)
            codec_error(TCodecFault::SampleRange, Format("Sample value %d exceeds MAXVAL %d", value, maxval));
    }
    color_transform_buffer(false, FColorTransform, maxval, sampleBytes, color_mode == 0, FTransformed.data(),
                           FImageInfo.width, FImageInfo.height);
    return std::make_unique<TSpanReader>(FTransformed.data(), FTransformed.size());
}

// Works in three steps: list a task for each interval of each scan, code the tasks into separate
// buffers in whatever order the threads take them, then write the buffers out in list order.
void TklJLSEncoder::encode_in_parallel(int32_t threads, bool restarts)
{
    int64_t available = FPlaneOffset[FImageInfo.components];
    const uint8_t* samples = input_bytes(FInputStart, available);

    struct TTask {
        int32_t scan;
        int32_t interval;
    };
    std::vector<TTask> tasks;
    for (int32_t s = 0; s < number_of_scans; ++s) {
        const int32_t rows = rows_of_scan(s);
        const int32_t interval = restarts ? restart_interval : rows;
        // With 100 rows and an interval of 13, i runs from 0 to 7, as 7 * 13 = 91 is still below
        // 100. Without restarts, the interval equals the row count and the scan is one task.
        for (int32_t i = 0; i * interval < rows; ++i)
            tasks.push_back({s, i});
    }
    // The list is only grown here and may hold more buffers than there are tasks, so the loops
    // below go by the tasks and not by the buffers.
    std::vector<TMemoryStream>& stripes = FLentStripes ? *FLentStripes : FStripes;
    if (stripes.size() < tasks.size())
        stripes.resize(tasks.size());
    TklJLSThreadPool* pool = thread_pool(threads);
    // Sized by the pool's own thread count, since the lane index passed to each task comes from
    // the pool.
    prepare_lanes(pool->Threads(), FImageInfo.components);
    run_tasks(*pool, static_cast<int32_t>(tasks.size()), [&](int32_t t, int32_t laneIndex) {
        const TTask& task = tasks[static_cast<size_t>(t)];
        encode_stripe(*FLanes[static_cast<size_t>(laneIndex)], task.scan, task.interval, restarts, samples, available,
                      stripes[static_cast<size_t>(t)]);
    });

    // The stripes in order, each scan's behind its headers, restart markers between them.
    FBitIO->flushbuff();
    // Runs on across the scans: tasks are listed scan by scan, so each scan's loop stops at the
    // first task of the next. The marker number, in contrast, starts again at 0 with each scan.
    size_t t = 0;
    for (int32_t s = 0; s < number_of_scans; ++s) {
        write_scan_headers(s, restarts);
        for (int32_t marker = 0; t < tasks.size() && tasks[t].scan == s; ++t) {
            // The first interval follows the scan header directly; the marker stands in front of
            // each later one.
            if (tasks[t].interval > 0) {
                FJpeg->write_marker(FOutputStream, RST0 + marker);
                marker = (marker + 1) % 8;
            }
            const TMemoryStream& stripe = stripes[t];
            FOutputStream->Write(stripe.Memory(), stripe.Size());
        }
    }
    // The stripes read the samples from memory, so the stream is moved past them here, as reading
    // row by row would have done.
    FInputStream->SetPosition(FInputStart + FPlaneOffset[FImageInfo.components]);
    if (FEnableLog)
        FLog.Add(Format("Coded %d stripes on %d threads", static_cast<int32_t>(tasks.size()), pool->Threads()));
}

// Codes one restart interval, or a whole scan without restarts, using the lane's own bit writer
// and state. Codec members are only read here, since other stripes run at the same time.
void TklJLSEncoder::encode_stripe(TklJLSLane& lane, int32_t scan, int32_t interval, bool restarts,
                                  const uint8_t* samples, int64_t available, TMemoryStream& coded)
{
    // The buffer may still hold an earlier stripe, and its whole size is written to the output
    // afterwards.
    coded.SetSize(0);
    coded.SetPosition(0);
    TklJLSBitIO& io = *lane.bitio;
    io.FOutputStream = &coded;
    io.bitoinit();
    *lane.info = FImageInfo;
    reset_lane(lane, lossy);
    const int32_t rows = rows_of_scan(scan);
    // Rows count from 0 here: interval 7 of 13 rows in a scan of 100 covers rows 91 to 99, the end
    // being cut from 104 to 100.
    const int32_t first = restarts ? interval * restart_interval : 0;
    const int32_t last = restarts ? std::min(first + restart_interval, rows) : rows;
    const int64_t sampleBytes = FImageInfo.bpp16 ? 2 : 1;
    const int64_t rowBytes = (color_mode == 0 ? FComponentWidth[scan]
                                              : static_cast<int64_t>(FImageInfo.width) * FImageInfo.components) *
                             sampleBytes;
    // Interleaved rows hold all components, so only plane by plane scans start at an offset.
    const int64_t plane = color_mode == 0 ? FPlaneOffset[scan] : 0;
    // Room for the stripe's samples, reserved rather than grown: coded data is seldom larger,
    // and a growing buffer is copied and its fresh pages faulted in again at every step, on
    // every thread at once. Only address space: pages count when written. Where even that is
    // refused, the buffer grows as before.
    try {
        coded.SetCapacity((last - first) * rowBytes + 4096);
    } catch (const std::bad_alloc&) {
    }
    for (int32_t row = first; row < last; ++row) {
        const int64_t offset = plane + row * rowBytes;
        // Checked before the row is touched, because encode_row gets a bare pointer and cannot
        // tell where the samples end.
        if (offset + rowBytes > available)
            codec_error(TCodecFault::InvalidArgument, "Input file is truncated");
        encode_row(lane, scan, samples + offset);
    }
    io.bitoflush();
}

void TklJLSEncoder::check_row_values(const Pixel* line, int32_t n) const
{
    // A sample above MAXVAL has no code and would index the tables out of range.
    const int32_t maxval = FImageInfo.alpha - 1;
    // Walks the row in order, so the error names the first sample out of range; load_row calls
    // this only after finding that there is one.
    for (int32_t i = 0; i < n; ++i)
        if (line[i] > maxval)
            codec_error(TCodecFault::SampleRange, Format("Sample value %d exceeds MAXVAL %d", line[i], maxval));
}

// Codes the next row of a scan from `source`, or from the input stream when `source` is null.
// Grouped components ignore both `scan` and `source`, and one call then codes a whole group of
// lines.
void TklJLSEncoder::encode_row(TklJLSLane& lane, int32_t scan, const uint8_t* source)
{
    if (FGrouped) {
        encode_group();
        return;
    }
    const int32_t C = FImageInfo.components;
    if (color_mode == 0) {
        const int32_t W = FComponentWidth[scan];
        // Samples start behind a left border: at index 5 for a single component, and at 4 + C when
        // interleaved, which is 7 for three components.
        load_row(lane.cscanline + 5, W, source);
        fill_line_left(lane.pscanline, lane.cscanline);
        lane.doscanline(lossy, lane.pscanline, lane.cscanline, W, scan);
        // The right border is filled before the swap, since this line is the previous one for the
        // next row, whose contexts look beyond the last column.
        fill_line_right(lane.cscanline, W);
        lane.swap_lines();
        return;
    }
    const int32_t W = FImageInfo.width;
    load_row(lane.cscanline + 4 + C, W * C, source);
    lane.fill_left_border(C);
    if (color_mode == 1) {
        // Each component's line is coded in place, its samples C apart.
        for (int32_t j = 0; j < C; ++j)
            lane.doscanline(lossy, lane.pscanline + j, lane.cscanline + j, W, j, C);
    } else {
        lane.doscanline_pixel(lossy, lane.pscanline, lane.cscanline, W * C);
    }
    lane.fill_right_border(C, W);
    lane.swap_lines();
}

// Takes up to samplingy lines of each component in turn; lines.row carries each component's
// position from one group to the next. With factors 2, 1, 1 and heights 5, 3, 3, three groups take
// 2, 2 and 1 lines of the first component and one line each of the others.
void TklJLSEncoder::encode_group()
{
    const int64_t sampleBytes = FImageInfo.bpp16 ? 2 : 1;
    for (int32_t i = 0; i < FImageInfo.components; ++i) {
        TComponentLines& lines = FComponentLines[static_cast<size_t>(i)];
        const int32_t W = FComponentWidth[i];
        for (int32_t v = 0; v < samplingy[i] && lines.row < FComponentHeight[i]; ++v, ++lines.row) {
            const int64_t line = static_cast<int64_t>(lines.row) * W * sampleBytes;
            // The planes lie one after the other in the input while the group jumps between them,
            // so each line needs its own seek.
            FInputStream->SetPosition(FInputStart + FPlaneOffset[i] + line);
            read_sample_line(lines.current + 5, W, FInputStream);
            fill_line_left(lines.previous, lines.current);
            FLane.doscanline(lossy, lines.previous, lines.current, W, i);
            fill_line_right(lines.current, W);
            std::swap(lines.previous, lines.current);
        }
    }
}

void TklJLSEncoder::load_row(PPixel line, int32_t n, const uint8_t* source)
{
    const int64_t bytes = static_cast<int64_t>(n) * (FImageInfo.bpp16 ? 2 : 1);
    if (!source) {
        // An input that keeps its bytes in memory is read in place, without a copy of the row.
        const int64_t position = FInputStream->Position();
        source = FInputStream->ReadSpan(position, bytes);
        if (!source) {
            read_sample_line(line, n, FInputStream);
            return;
        }
        // Moves past the row read in place, so that the next call finds the following one.
        FInputStream->SetPosition(position + bytes);
    }
    // Widening also yields the row's largest sample, so a row within range needs no second pass.
    const Pixel largest = FImageInfo.bpp16 ? widen_row16(line, source, n) : widen_row8(line, source, n);
    if (largest > FImageInfo.alpha - 1)
        check_row_values(line, n);
}

// Fallback for streams that offer no span. It calls load_row again with a non-null source, so the
// two do not recurse further. FRowBytes is shared by the codec, which limits this to the
// one-thread path.
void TklJLSEncoder::read_sample_line(PPixel line, int32_t n, TStream* stream)
{
    const int64_t bytes = static_cast<int64_t>(n) * (FImageInfo.bpp16 ? 2 : 1);
    if (stream->Read(FRowBytes.data(), bytes) < bytes)
        codec_error(TCodecFault::InvalidArgument, "Input file is truncated");
    load_row(line, n, FRowBytes.data());
}

// Flushes before asking for the position, so the result counts the last bytes as well.
int64_t TklJLSEncoder::close_encoding()
{
    FBitIO->bitoflush();
    FBitIO->fclose(FInputStream);
    FBitIO->fclose(FOutputStream);
    const int64_t position = FBitIO->ftell(FOutputStream);
    return position;
}

// Copies the whole output through memory and leaves the output stream's position behind the bytes
// read. Commit comes last, once everything has been written.
void TklJLSEncoder::SaveToFile(const std::string& AFileName)
{
    TSafeFileStream file(AFileName);
    std::vector<uint8_t> bytes(static_cast<size_t>(FOutputStream->Size()));
    FOutputStream->SetPosition(0);
    const int64_t read = FOutputStream->Read(bytes.data(), static_cast<int64_t>(bytes.size()));
    file.Write(bytes.data(), read);
    file.Commit();
}

}  // namespace jls_internal
