#pragma once
// The codec object: its properties, the caller's parameters, configure a run and report its
// results; it owns the coding components, the values fixed for a scan, the lanes its workers
// code with, and what a run reports (see "The state of a run, by owner" below). An error reaches
// the caller one way: where a run finds a fault it records its kind, message and place as
// Fault(), then either returns false with the message logged or raises ECodecError of that kind.
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "klJLSBitIO.h"
#include "klJLSGlobal.h"
#include "klJLSJpegmark.h"
#include "klJLSLossless.h"
#include "klJLSLossy.h"
#include "klJLSMelcode.h"
#include "klJLSThreadPool.h"

namespace jls_internal {

// What one thread codes rows with: the line coders (over their bit I/O, run-length coder and
// statistics), and the previous and current line. The codec's own components make one lane;
// each further thread has a lane owning components of its own.
struct TklJLSLane {
    TklJLSBitIO* bitio = nullptr;
    TImageInfo* info = nullptr;
    TklJLSMelcode* melcode = nullptr;
    TklJLSLossless* lossless = nullptr;
    TklJLSLossy* lossy = nullptr;
    // Lines of comp * (width + 7) samples; pscanline and cscanline sit comp samples in.
    std::vector<Pixel> line0, line1;
    PPixel pscanline = nullptr;
    PPixel cscanline = nullptr;

    void alloc_lines(int32_t comp, int32_t width);
    void swap_lines() { std::swap(pscanline, cscanline); }
    // Both lines all zeros, borders included: the start of every scan and restart interval.
    void clear_lines();
    // Borders of the current line: a copy of the row above's first pixel on the left, of the
    // line's own last pixel on the right (after coding).
    void fill_left_border(int32_t comp);
    void fill_right_border(int32_t comp, int32_t width);

    // One line through the scan's coder, the near-lossless one when `near`: a component's line
    // (its samples `stride` apart) or a sample-interleaved line of `no` samples.
    void doscanline(bool near, PPixel psl, PPixel sl, int32_t no, int32_t color, int32_t stride = 1)
    {
        near ? lossy->lossy_doscanline(psl, sl, no, color, stride)
             : lossless->lossless_doscanline(psl, sl, no, color, stride);
    }
    void undoscanline(bool near, PPixel psl, PPixel sl, int32_t no, int32_t color, int32_t stride = 1)
    {
        near ? lossy->lossy_undoscanline(psl, sl, no, color, stride)
             : lossless->lossless_undoscanline(psl, sl, no, color, stride);
    }
    void doscanline_pixel(bool near, PPixel psl, PPixel sl, int32_t no)
    {
        near ? lossy->lossy_doscanline_pixel(psl, sl, no) : lossless->lossless_doscanline_pixel(psl, sl, no);
    }
    void undoscanline_pixel(bool near, PPixel psl, PPixel sl, int32_t no)
    {
        near ? lossy->lossy_undoscanline_pixel(psl, sl, no) : lossless->lossless_undoscanline_pixel(psl, sl, no);
    }
};

// A lane for a thread of the pool: its components are its own.
struct TklJLSOwnLane : TklJLSLane {
    TklJLSOwnLane();
    TklJLSOwnLane(const TklJLSOwnLane&) = delete;
    TklJLSOwnLane& operator=(const TklJLSOwnLane&) = delete;

    TklJLSBitIO ownBitIO;
    TImageInfo ownInfo;
    TklJLSMelcode ownMelcode;
    TklJLSLossless ownLossless;
    TklJLSLossy ownLossy;
};

class TklJLSBaseCodec {
public:
    TklJLSBaseCodec();
    virtual ~TklJLSBaseCodec();
    TklJLSBaseCodec(const TklJLSBaseCodec&) = delete;
    TklJLSBaseCodec& operator=(const TklJLSBaseCodec&) = delete;

    virtual bool Execute() { return false; }

    int32_t Width() const { return FImageInfo.width; }
    void SetWidth(int32_t value) { FImageInfo.width = value; }
    int32_t Height() const { return FImageInfo.height; }
    void SetHeight(int32_t value) { FImageInfo.height = value; }
    int32_t Components() const { return FImageInfo.components; }
    void SetComponents(int32_t value) { FImageInfo.components = value; }
    int32_t NEAR() const { return FImageInfo.NEAR; }
    void SetNEAR(int32_t value) { FImageInfo.NEAR = value; }
    int32_t RESET() const { return FImageInfo.RESET; }
    void SetRESET(int32_t value);
    int32_t T1() const { return FT1; }
    void SetT1(int32_t value);
    int32_t T2() const { return FT2; }
    void SetT2(int32_t value);
    int32_t T3() const { return FT3; }
    void SetT3(int32_t value);
    int32_t MAXVAL() const { return alpha0; }
    void SetMAXVAL(int32_t value) { alpha0 = value == 0 ? 255 : value; }
    int32_t Limit() const { return FImageInfo.limit; }
    void SetLimit(int32_t value) { FImageInfo.limit = value; }
    int32_t Alpha() const { return FImageInfo.alpha; }
    void SetAlpha(int32_t value) { FImageInfo.alpha = value; }
    int32_t InterleavedMode() const { return color_mode; }
    void SetInterleavedMode(int32_t value) { color_mode = value; }
    int32_t RestartInterval() const { return restart_interval; }
    void SetRestartInterval(int32_t value);
    TStream* InputStream() const { return FInputStream; }
    void SetInputStream(TStream* value);
    TStream* OutputStream() const { return FOutputStream; }
    void SetOutputStream(TStream* value);
    bool EnableLog() const { return FEnableLog; }
    void SetEnableLog(bool value) { FEnableLog = value; }

    // Component i (0 to Components() - 1, frame order): its sampling factors H (SamplingX) and V
    // (SamplingY), 1 to 4, and its columns and rows, ceil(Width * H / Hmax) and
    // ceil(Height * V / Vmax). The encoder takes the factors from its caller (unset: 1); the
    // decoder reports the frame's. Sizes are valid once a run has started.
    int32_t SamplingX(int32_t i) const { return samplingx[i]; }
    void SetSamplingX(int32_t i, int32_t value);
    int32_t SamplingY(int32_t i) const { return samplingy[i]; }
    void SetSamplingY(int32_t i, int32_t value);
    int32_t ComponentWidth(int32_t i) const { return FComponentWidth[i]; }
    int32_t ComponentHeight(int32_t i) const { return FComponentHeight[i]; }
    // True when the components' factors differ: the sample buffer then holds one plane per
    // component in frame order, each at its own size, whatever the interleave mode.
    bool Subsampled() const { return FSubsampled; }

    // Threads that code one image: restart intervals, stripes and plane-by-plane scans side by
    // side, on a pool of the process's leased for the run. 0 asks for the default: the
    // processors this process may use when decoding, 1 when encoding. The output is the same
    // whatever the count, except that an encoder with more than one thread codes stripes
    // separated by restart markers.
    int32_t Threads() const { return FThreads; }
    void SetThreads(int32_t value);

    // The log lines of every run of this object, oldest first.
    const TStringList& Log() const { return FLog; }
    // Why the last run failed, and where: its kind and message, recorded where the fault was
    // found (a refusal that Execute reports with false and a log line, or the codec error it
    // raised). Kind None after a run that succeeded.
    const TklJLSFault& Fault() const { return FFault; }
    // Bytes of marker segments the last run wrote or read (markers, headers, what the decoder
    // skipped before a marker; not coded data or restart markers), once it succeeded.
    int64_t MarkerBytes() const { return FMarkerBytes; }
    // Processor seconds each thread of the last run spent on it: the calling thread's whole
    // run first, then each other thread of the pool's on the tasks it ran; one figure for a
    // run on the calling thread alone. Empty after a run that failed.
    const std::vector<double>& ThreadSeconds() const { return FThreadSeconds; }

    int32_t ceil_half_qbeta = 0;
    int32_t bpp = 0;
    int32_t quant = 0;
    int32_t lutmax = 0;
    bool lossy = false;

protected:
    // Derives the coding values from alpha and NEAR; returns false when alpha is not a
    // power of two (the callers decide what that means).
    bool derive_coding_values(int32_t alpha);
    void compute_default_thresholds(int32_t alpha, int32_t NEAR, int32_t& T1, int32_t& T2, int32_t& T3);
    int32_t build_context_tables();
    int32_t build_quant_tables(int32_t alpha, int32_t NEAR);
    void reset_context_stats(int32_t range) { reset_context_stats(FImageInfo, range); }
    static void reset_context_stats(TImageInfo& info, int32_t range);
    // Every scan, and every restart interval within it, starts afresh: the lane's statistics
    // (near-lossless ones over the quantised range), run state and lines.
    static void reset_lane(TklJLSLane& lane, bool near);

    // One component's pair of lines, for line-interleaved scans of subsampled components.
    struct TComponentLines {
        std::vector<Pixel> first, second;
        Pixel* previous = nullptr;
        Pixel* current = nullptr;
        int32_t row = 0;
    };
    // Sizes the components from their sampling factors (unset factors become 1).
    void size_components();
    // Rows of scan s in its row loop: the component's own in plane-by-plane scans, groups
    // of lines in line-interleaved scans of subsampled components, else the image's.
    int32_t rows_of_scan(int32_t s) const;
    void alloc_component_lines();
    void clear_component_lines();
    // A single-component line's borders: a copy of the row above's first sample on the
    // left, of the line's own last sample on the right (after coding).
    static void fill_line_left(Pixel* previous, Pixel* current) { current[3] = current[4] = previous[5]; }
    static void fill_line_right(Pixel* current, int32_t width) { current[5 + width] = current[4 + width]; }

    // The threads a run may use: the property, with its default resolved; and the pool that
    // gives them, leased from the process's for the rest of the run.
    int32_t run_threads() const;
    TklJLSThreadPool* thread_pool(int32_t threads);
    // pool.Run, its threads' processor time added to ThreadSeconds.
    void run_tasks(TklJLSThreadPool& pool, int32_t count, const std::function<void(int32_t, int32_t)>& task);
    virtual int32_t default_threads() const { return 1; }

    // Logs `message` as the reason a run stops and records it as the run's fault.
    void refuse(TCodecFault kind, const std::string& message);
    // Runs one Execute: the last run's fault and counts cleared, an image too large for memory
    // turned into the codec's error (not an escaping bad_alloc), and any codec error recorded as
    // the run's fault on its way out.
    template <typename Run>
    bool execute_run(Run&& run)
    {
        FFault = {};
        FMarkerBytes = 0;
        const TRunClock clock(*this);
        try {
            try {
                return run();
            } catch (const std::bad_alloc&) {
                codec_error(TCodecFault::OutOfMemory, "Out of memory for the image");
            }
        } catch (const ECodecError& error) {
            FFault.kind = error.Fault();
            FFault.message = error.what();
            throw;
        }
    }
    // Times the calling thread over a run into ThreadSeconds()[0]; clears the figures when the
    // run fails.
    class TRunClock {
    public:
        explicit TRunClock(TklJLSBaseCodec& codec);
        ~TRunClock();
        TRunClock(const TRunClock&) = delete;
        TRunClock& operator=(const TRunClock&) = delete;

    private:
        TklJLSBaseCodec& FCodec;
        double FStart;
        int FExceptions;
    };
    // The input's bytes [from, from + size) as memory, for what reads ahead of the bit reader:
    // the stream's own where it lends them, else a copy kept to the end of the run. `size`
    // shrinks to what the stream holds; the stream's position stays where it was.
    const uint8_t* input_bytes(int64_t from, int64_t& size);
    // At least `count` lanes in FLanes, their lines sized for comp components.
    void prepare_lanes(int32_t count, int32_t comp);
    // The frame header and the first `scans` scan headers (more on a later call), zero-filled
    // but for RESET's default.
    void alloc_headers(int32_t scans);
    void release_run();

    // The state of a run, by owner.
    //
    // The caller's parameters, which the properties set (the decoder's report the stream's
    // after a run): FImageInfo's width, height, components, NEAR and RESET, where the coders read
    // them; the rest here.
    TStream* FInputStream = nullptr;
    TStream* FOutputStream = nullptr;
    bool FEnableLog = false;
    int32_t FThreads = 0;
    int32_t alpha0 = 0;
    int32_t FT3 = 0, FT2 = 0, FT1 = 0;
    int32_t color_mode = 0;
    int32_t restart_interval = 0;
    int32_t samplingx[MAX_COMPONENTS] = {};
    int32_t samplingy[MAX_COMPONENTS] = {};

    // Fixed for a scan, read by every worker: the headers; FImageInfo's coding values (alpha,
    // limit, qbpp, NEAR's values) and context tables (vLUT, classmap, thresholds), derived by
    // derive_coding_values and build_context_tables; the quantisation and region tables; the
    // components' sizes. Owned here for one Execute, so that an error passing through frees it;
    // the headers in a deque, so that those added as a stream reveals its scans stay in place.
    std::deque<Tjpeg_ls_header> FHeaders;
    Pjpeg_ls_header head_frame = nullptr;
    Pjpeg_ls_header head_scan[MAX_COMPONENTS] = {};
    int32_t number_of_scans = 0;
    int32_t need_lse = 0;
    int32_t need_table = 0;
    int32_t need_restart = 0;
    std::vector<int32_t> FQdiv, FQmul;
    std::vector<uint8_t> FRegions;
    int32_t FComponentWidth[MAX_COMPONENTS] = {};
    int32_t FComponentHeight[MAX_COMPONENTS] = {};
    int32_t FMaxSamplingY = 1;
    bool FSubsampled = false;
    // Line-interleaved scans of subsampled components code groups of lines: Vi lines of
    // each component i in turn, each in its own pair of lines.
    bool FGrouped = false;

    // What each worker owns, as a lane (TklJLSLane): its bit I/O, its run-length state, its
    // statistics (the N, A, B, C and code states of its TImageInfo, reset at every scan and
    // restart interval), its two lines. The codec's own components below make FLane, the lane
    // of runs on one thread, over FImageInfo; each thread of a pool run has a lane of its own
    // in FLanes, starting from a copy of the scan's FImageInfo.
    TklJLSBitIO* FBitIO;
    TklJLSJpegMark* FJpeg;
    TklJLSMelcode* FMelcode;
    TklJLSLossless* FLossless;
    TklJLSLossy* FLossy;
    TImageInfo FImageInfo;
    TklJLSLane FLane;
    std::vector<std::unique_ptr<TklJLSOwnLane>> FLanes;
    std::vector<TComponentLines> FComponentLines;

    // What a run reports, and the threads it leased (the process's pools own them).
    TStringList FLog;
    TklJLSFault FFault;
    int64_t FMarkerBytes = 0;
    std::vector<double> FThreadSeconds;
    std::unique_ptr<TPoolLease> FLease;
    std::vector<uint8_t> FInputCopy;
};

}  // namespace jls_internal
