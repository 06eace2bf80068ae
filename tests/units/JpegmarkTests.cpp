// Marker segments byte for byte, both ways, with the messages of every refusal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "Bytes.h"
#include "klJLSJpegmark.h"

using namespace jls_internal;

namespace {

// A marker layer that writes into a memory stream.
struct Writer {
    // The order of these members matters: io takes the address of out, and mark takes those of io
    // and info, and members are initialised in the order they are declared.
    TMemoryStream out;
    TImageInfo info{};
    TklJLSBitIO io{nullptr, &out};
    TklJLSJpegMark mark{&io, &info};

    // The leading :: is needed because this member hides the free function of the same name.
    std::string Hex() const { return ::Hex(out.Bytes()); }
};

// A marker layer that reads the given bytes through the bit reader, as the decoder does.
struct Reader {
    // The input must be declared ahead of io, which is given its address. The bytes are set in the
    // constructor's initialiser list, so they are in place when bufiinit runs.
    TMemoryStream in;
    TImageInfo info{};
    TklJLSBitIO io{&in, nullptr};
    TklJLSJpegMark mark{&io, &info};

    // bufiinit readies the bit reader before the first seek or read. It runs in the constructor
    // body, when the input and io both exist.
    explicit Reader(const Bytes& bytes) : in(bytes) { io.bufiinit(); }
    // Finds the segment's marker as the decoder does; the readers start behind it.
    int32_t Seek()
    {
        int32_t marker = 0;
        // The return value is dropped; a failed search shows as the 0 that marker started with,
        // which the callers compare with the marker they expect.
        mark.seek_marker(&in, &marker);
        return marker;
    }
};

// Gives the text of the codec error, or a fixed phrase when the action went through. An unexpected
// success thus fails the text comparison and reads clearly in the output.
std::string CodecErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const ECodecError& error) {
        return error.what();
    }
    return "(no codec error)";
}

// A frame with ids counted from 1 and no subsampling; fields not named here stay 0.
Tjpeg_ls_header Frame(int32_t alp, int32_t rows, int32_t columns, int32_t comp)
{
    Tjpeg_ls_header h{};
    h.alp = alp;
    h.rows = rows;
    h.columns = columns;
    h.comp = comp;
    // Tests ask for 256 components to provoke a refusal, so the loop stops at the arrays' size
    // while comp keeps the number asked for.
    for (int32_t i = 0; i < comp && i < MAX_COMPONENTS; ++i) {
        h.comp_ids[i] = i + 1;
        h.samplingx[i] = h.samplingy[i] = 1;
    }
    return h;
}

// Like Frame, but shift and the mapping table selectors stay 0. The same bound protects the id
// array when 256 components are asked for.
Tjpeg_ls_header Scan(int32_t comp, int32_t near, int32_t colorMode)
{
    Tjpeg_ls_header h{};
    h.comp = comp;
    h.NEAR = near;
    h.color_mode = colorMode;
    for (int32_t i = 0; i < comp && i < MAX_COMPONENTS; ++i)
        h.comp_ids[i] = i + 1;
    return h;
}

TEST(Markers, WriteNBytesBigEndian)
{
    Writer w;
    EXPECT_EQ(w.mark.write_marker(&w.out, EOI), 2);
    EXPECT_EQ(w.mark.write_2_bytes(&w.out, 0x1234), 2);
    // The number is cut into bytes from the top, so -2 comes out in two's complement as FF FF FF
    // FE. Each writer returns the count of bytes it wrote, which is 0 for a width of 0.
    EXPECT_EQ(w.mark.write_n_bytes(&w.out, -2, 4), 4);
    EXPECT_EQ(w.mark.write_n_bytes(&w.out, 0x123456, 3), 3);
    EXPECT_EQ(w.mark.write_n_bytes(&w.out, 7, 0), 0);
    EXPECT_EQ(w.Hex(), "FF D9 12 34 FF FF FF FE 12 34 56");

    Writer wide;
    EXPECT_EQ(CodecErrorOf([&] { wide.mark.write_n_bytes(&wide.out, 1, 5); }),
              "write_n_bytes: Only 32 bits variables supported.");
    // The width is checked before the first byte goes out, so a refused call leaves the stream
    // empty.
    EXPECT_EQ(wide.out.Size(), 0);
}

TEST(Markers, CheckFieldRange)
{
    EXPECT_NO_THROW(check_field_range(1, "rows", 1, 65535));
    EXPECT_NO_THROW(check_field_range(65535, "rows", 1, 65535));
    EXPECT_EQ(CodecErrorOf([] { check_field_range(65536, "rows", 1, 65535); }),
              "Allowed range for rows is [1..65535]: got 65536");
    // Both bounds belong to the allowed range, so a range of [0..0] admits just 0.
    EXPECT_EQ(CodecErrorOf([] { check_field_range(-1, "Tq", 0, 0); }), "Allowed range for Tq is [0..0]: got -1");
}

struct SeekCase {
    const char* bytes;
    // The bytes consumed up to and including the marker, or -1 when the input ends first.
    int32_t result;
    int32_t marker;   // stays 0 when none is found
    // Where the marker is the last thing in the input, the rows expect 0 from the next read; after
    // a search that ran to the end they expect -1.
    int32_t next;     // the byte read after the marker
    int32_t skipped;  // bytes before the marker and its fill bytes (-1: not set)
};

TEST(Markers, SeekMarker)
{
    // In 12 FF FF FF DA 05, one byte is skipped, two FF bytes are fill and FF DA is the marker: 1
    // + 2 + 2 = 5 consumed, 1 skipped. A byte below 80 after FF, such as 00 or 7F, makes it coded
    // data, and the search goes on.
    const SeekCase cases[] = {
        {"FF D8 12", 2, 0xFFD8, 0x12, 0},
        {"00 00 FF D9", 4, 0xFFD9, 0, 2},
        {"FF 00 FF D8 34", 4, 0xFFD8, 0x34, 2},  // FF 00 is stuffed data, not a marker
        {"FF 7F FF DA", 4, 0xFFDA, 0, 2},
        {"FF FF D9", 3, 0xFFD9, 0, 0},           // a fill byte before the marker
        {"12 FF FF FF DA 05", 5, 0xFFDA, 5, 1},  // fill bytes after other bytes
        {"12 34 FF F7", 4, 0xFFF7, 0, 2},
        {"01 02 03", -1, 0, -1, -1},
        {"", -1, 0, -1, -1},
        {"12 FF", -1, 0, -1, -1},  // FF as the last byte
        {"FF FF FF", -1, 0, -1, -1},
    };
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(c.bytes);
        Reader r(FromHex(c.bytes));
        int32_t marker = 0;
        // Starts at a value that a successful search cannot give, so a failed one can be seen to
        // leave it alone.
        int32_t skipped = -1;
        EXPECT_EQ(r.mark.seek_marker(&r.in, &marker, &skipped), c.result);
        EXPECT_EQ(marker, c.marker);
        EXPECT_EQ(skipped, c.skipped);
        EXPECT_EQ(r.io.mygetc(), c.next);
    }
}

// Unlike seek_marker, read_marker does not search: the marker must be the next two bytes. Other
// bytes are an error, while an input that ends too early gives -1 and leaves the marker at 0.
TEST(Markers, ReadMarker)
{
    const struct {
        const char* bytes;
        int32_t result, marker;
        const char* error;
    } cases[] = {
        {"FF D8", 2, 0xFFD8, nullptr},
        {"FF 01", 2, 0xFF01, nullptr},
        {"12 34", 0, 0, "read_marker: Expected marker, got 1234\\n"},
        {"00 0A", 0, 0, "read_marker: Expected marker, got 000A\\n"},
        {"FF", -1, 0, nullptr},
        {"", -1, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        Reader r(FromHex(c.bytes));
        int32_t marker = 0;
        if (c.error) {
            EXPECT_EQ(CodecErrorOf([&] { r.mark.read_marker(&r.in, &marker); }), c.error);
            continue;
        }
        EXPECT_EQ(r.mark.read_marker(&r.in, &marker), c.result);
        EXPECT_EQ(marker, c.marker);
    }
}

struct FrameCase {
    Tjpeg_ls_header header;
    const char* bytes;
};

// Unequal sampling factors show which half of the byte is which: x goes in the high four bits and
// y in the low four. Component 2 with x 2 and y 1 is 21, and component 3 with 4 and 3 is 43.
Tjpeg_ls_header ThreeComponentFrame()
{
    Tjpeg_ls_header h = Frame(4096, 0x1234, 0xABCD, 3);
    h.samplingx[1] = 2;
    h.samplingx[2] = 4;
    h.samplingy[2] = 3;
    return h;
}

TEST(FrameHeader, WrittenAndReadByteForByte)
{
    const FrameCase cases[] = {
        {Frame(256, 3, 5, 1), "FF F7 00 0B 08 00 03 00 05 01 01 11 00"},
        {ThreeComponentFrame(), "FF F7 00 11 0C 12 34 AB CD 03 01 11 00 02 21 00 03 43 00"},
        {Frame(65536, 65535, 1, 6),
         "FF F7 00 1A 10 FF FF 00 01 06 01 11 00 02 11 00 03 11 00 04 11 00 05 11 00 06 11 00"},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.bytes);
        Writer w;
        // The writer counts the two marker bytes and the reader does not, as Seek has already
        // taken them. For one component that is 13 written and 11 read, and 11 is also the
        // segment's length field.
        EXPECT_EQ(w.mark.write_jpegls_frame(&w.out, &c.header), 10 + 3 * c.header.comp);
        EXPECT_EQ(w.Hex(), c.bytes);

        Reader r(FromHex(c.bytes));
        ASSERT_EQ(r.Seek(), SOF_LS);
        Tjpeg_ls_header read{};
        EXPECT_EQ(r.mark.read_jpegls_frame(&r.in, &read), 8 + 3 * c.header.comp);
        EXPECT_EQ(read.alp, c.header.alp);
        EXPECT_EQ(read.rows, c.header.rows);
        EXPECT_EQ(read.columns, c.header.columns);
        EXPECT_EQ(read.comp, c.header.comp);
        for (int32_t i = 0; i < c.header.comp; ++i) {
            EXPECT_EQ(read.comp_ids[i], c.header.comp_ids[i]);
            EXPECT_EQ(read.samplingx[i], c.header.samplingx[i]);
            EXPECT_EQ(read.samplingy[i], c.header.samplingy[i]);
        }
    }
}

// The header stores a number of bits, not the alphabet, so reading gives back the next power of
// two: 5 values need 3 bits and return as 8. An alphabet of 2 is written with 2 bits and returns
// as 4.
TEST(FrameHeader, PrecisionIsAtLeastTwo)
{
    const struct {
        int32_t alp, precision, alpRead;
    } cases[] = {{2, 2, 4}, {3, 2, 4}, {4, 2, 4}, {5, 3, 8}, {256, 8, 256}, {257, 9, 512}, {1000, 10, 1024},
                 {4096, 12, 4096}, {65536, 16, 65536}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "alp " << c.alp);
        Writer w;
        const Tjpeg_ls_header frame = Frame(c.alp, 1, 1, 1);
        w.mark.write_jpegls_frame(&w.out, &frame);
        // Byte 4 is the precision, after two marker bytes and two length bytes.
        EXPECT_EQ(w.out.Bytes()[4], c.precision);

        Reader r(w.out.Bytes());
        r.Seek();
        Tjpeg_ls_header read{};
        r.mark.read_jpegls_frame(&r.in, &read);
        EXPECT_EQ(read.alp, c.alpRead);
    }
}

// Fields are checked on the way out, so a refusal leaves the part already written in the stream.
// Rows and columns are checked together before either is written, and a component's sampling
// factors before its id.
TEST(FrameHeader, WriterRefusesFieldsOutOfRange)
{
    const struct {
        const char* what;
        std::function<void(Tjpeg_ls_header&)> change;
        const char* message;
        const char* written;  // what is in the stream when the check fails
    } cases[] = {
        {"no components", [](Tjpeg_ls_header& h) { h.comp = 0; },
         "Allowed range for frame components is [1..255]: got 0", "FF F7"},
        {"256 components", [](Tjpeg_ls_header& h) { h.comp = 256; },
         "Allowed range for frame components is [1..255]: got 256", "FF F7"},
        {"no rows", [](Tjpeg_ls_header& h) { h.rows = 0; }, "Allowed range for rows is [1..2147483647]: got 0",
         "FF F7 00 11 08"},
        {"no columns", [](Tjpeg_ls_header& h) { h.columns = 0; },
         "Allowed range for columns is [1..2147483647]: got 0", "FF F7 00 11 08"},
        {"sampling(y) 0 in the first component", [](Tjpeg_ls_header& h) { h.samplingy[0] = 0; },
         "Allowed range for sampling(y) is [1..4]: got 0", "FF F7 00 11 08 00 04 00 05 03"},
        {"sampling(x) 5 in the second component", [](Tjpeg_ls_header& h) { h.samplingx[1] = 5; },
         "Allowed range for sampling(x) is [1..4]: got 5", "FF F7 00 11 08 00 04 00 05 03 01 11 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Tjpeg_ls_header frame = Frame(256, 4, 5, 3);
        // Applied to a valid frame of 4 rows, 5 columns and 3 components, so one field is wrong at
        // a time.
        c.change(frame);
        Writer w;
        EXPECT_EQ(CodecErrorOf([&] { w.mark.write_jpegls_frame(&w.out, &frame); }), c.message);
        EXPECT_EQ(w.Hex(), c.written);
    }
}

// Some rows hold two faults to fix which one is reported. Tq is checked before the sampling
// factors, and an input that ends early is reported as such even if the length is wrong as well.
// The length expected for 3 components is 8 + 3 * 3 = 17.
TEST(FrameHeader, ReaderRefusesBadSegments)
{
    const struct {
        const char* what;
        const char* bytes;
        const char* message;
    } cases[] = {
        {"precision 1", "FF F7 00 0B 01 00 03 00 05 01 01 11 00", "Allowed range for bpp is [2..16]: got 1"},
        {"precision 17", "FF F7 00 0B 11 00 03 00 05 01 01 11 00", "Allowed range for bpp is [2..16]: got 17"},
        {"no components", "FF F7 00 08 08 00 03 00 05 00", "Allowed range for COMP is [1..255]: got 0"},
        {"Tq before the sampling factors", "FF F7 00 0B 08 00 03 00 05 01 01 00 01",
         "Allowed range for Tq is [0..0]: got 1"},
        {"sampling(x) 5", "FF F7 00 0B 08 00 03 00 05 01 01 51 00", "Allowed range for sampling(x) is [1..4]: got 5"},
        {"sampling(y) 0", "FF F7 00 0B 08 00 03 00 05 01 01 10 00", "Allowed range for sampling(y) is [1..4]: got 0"},
        {"length 20 for 3 components", "FF F7 00 14 08 00 03 00 05 03 01 11 00 02 11 00 03 11 00",
         "read_jpegls_frame: inconsistent marker length: expected 17, got 20"},
        {"cut short", "FF F7 00 0B 08 00 03 00 05 01 01 11", "read_jpegls_frame: EOF while reading frame marker"},
        {"cut short, length wrong too", "FF F7 00 0C 08 00 03 00 05 01 01 11",
         "read_jpegls_frame: EOF while reading frame marker"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reader r(FromHex(c.bytes));
        // The reader starts behind the marker, so the seek must succeed before its errors mean
        // anything.
        ASSERT_EQ(r.Seek(), SOF_LS);
        Tjpeg_ls_header read{};
        EXPECT_EQ(CodecErrorOf([&] { r.mark.read_jpegls_frame(&r.in, &read); }), c.message);
    }
}

struct ScanCase {
    Tjpeg_ls_header header;
    const char* bytes;
};

TEST(ScanHeader, WrittenAndReadByteForByte)
{
    // Takes NEAR and shift to their largest values, FF and 0F, and gives the last component id 9
    // to show that ids are written as set, not counted.
    Tjpeg_ls_header shifted = Scan(4, 255, 1);
    shifted.shift = 15;
    shifted.comp_ids[3] = 9;
    const ScanCase cases[] = {
        {Scan(1, 0, 0), "FF DA 00 08 01 01 00 00 00 00"},
        {Scan(3, 2, 2), "FF DA 00 0C 03 01 00 02 00 03 00 02 02 00"},
        {shifted, "FF DA 00 0E 04 01 00 02 00 03 00 09 00 FF 01 0F"},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.bytes);
        Writer w;
        EXPECT_EQ(w.mark.write_jpegls_scan(&w.out, &c.header), 8 + 2 * c.header.comp);
        EXPECT_EQ(w.Hex(), c.bytes);

        Reader r(FromHex(c.bytes));
        ASSERT_EQ(r.Seek(), SOS);
        Tjpeg_ls_header read{};
        // Without the marker the segment is 6 + 2 * comp bytes, its own length field: 8 for one
        // component and 14 for four.
        EXPECT_EQ(r.mark.read_jpegls_scan(&r.in, &read), 6 + 2 * c.header.comp);
        EXPECT_EQ(read.comp, c.header.comp);
        EXPECT_EQ(read.NEAR, c.header.NEAR);
        EXPECT_EQ(read.color_mode, c.header.color_mode);
        EXPECT_EQ(read.shift, c.header.shift);
        for (int32_t i = 0; i < c.header.comp; ++i)
            EXPECT_EQ(read.comp_ids[i], c.header.comp_ids[i]);
    }
}

// Each component's mapping table selector is kept; whether the table exists is the decoder's
// question.
TEST(ScanHeader, MappingTableSelectorsAreRead)
{
    // Component 7 uses selector 0, and component 0 uses selector 5. The mixed values would expose
    // a reader that swaps the id and the selector.
    Reader r(FromHex("FF DA 00 0A 02 07 00 00 05 00 01 00"));
    r.Seek();
    Tjpeg_ls_header read{};
    EXPECT_EQ(r.mark.read_jpegls_scan(&r.in, &read), 10);
    EXPECT_EQ(read.comp_ids[0], 7);
    EXPECT_EQ(read.table_ids[0], 0);
    EXPECT_EQ(read.comp_ids[1], 0);
    EXPECT_EQ(read.table_ids[1], 5);
}

TEST(ScanHeader, OneComponentReadWithAnInterleaveIsPlaneByPlane)
{
    // The segment asks for interleave 2 with a single component. The reader accepts this and
    // stores 0, while the writer refuses the same combination, so what is read is not always what
    // could be written.
    Reader r(FromHex("FF DA 00 08 01 01 00 00 02 00"));
    r.Seek();
    Tjpeg_ls_header read{};
    EXPECT_EQ(r.mark.read_jpegls_scan(&r.in, &read), 8);
    EXPECT_EQ(read.color_mode, 0);
}

TEST(ScanHeader, WriterRefusesFieldsOutOfRange)
{
    const struct {
        const char* what;
        // A complete header, because the allowed interleave depends on the component count: one
        // component demands 0 and several demand 1 or 2.
        Tjpeg_ls_header header;
        const char* message;
    } cases[] = {
        {"no components", Scan(0, 0, 0), "Allowed range for scan components is [1..255]: got 0"},
        {"256 components", Scan(256, 0, 1), "Allowed range for scan components is [1..255]: got 256"},
        {"one component, sample interleaved", Scan(1, 0, 2), "Interleave for 1 component must be PLANE_INT: got 2"},
        {"three components, plane by plane", Scan(3, 0, 0),
         "Interleave for multi-component scan must be nonzero: got 0"},
        {"NEAR 256", Scan(1, 256, 0), "Allowed range for NEAR is [0..255]: got 256"},
        {"NEAR -1", Scan(1, -1, 0), "Allowed range for NEAR is [0..255]: got -1"},
        {"interleave 3", Scan(3, 0, 3), "Allowed range for INTERLEAVE is [0..2]: got 3"},
        {"shift 16",
         [] {
             Tjpeg_ls_header h = Scan(1, 0, 0);
             // Scan() leaves shift at 0, so this row builds its header in a lambda that is called
             // on the spot.
             h.shift = 16;
             return h;
         }(),
         "Allowed range for SHIFT is [0..15]: got 16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Writer w;
        EXPECT_EQ(CodecErrorOf([&] { w.mark.write_jpegls_scan(&w.out, &c.header); }), c.message);
    }
}

// The bad values sit in segments whose length field is right, so the length check cannot hide
// them. The row with length 9 has good values, and 6 + 2 * 1 = 8 is expected.
TEST(ScanHeader, ReaderRefusesBadSegments)
{
    const struct {
        const char* what;
        const char* bytes;
        const char* message;
    } cases[] = {
        {"no components", "FF DA 00 06 00 00 00 00", "Allowed range for scan components is [1..255]: got 0"},
        {"interleave 3", "FF DA 00 0C 03 01 00 02 00 03 00 00 03 00", "Allowed range for INTERLEAVE is [0..2]: got 3"},
        {"three components, plane by plane", "FF DA 00 0C 03 01 00 02 00 03 00 00 00 00",
         "Interleave for multi-component scan must be nonzero: got 0"},
        {"shift 16", "FF DA 00 08 01 01 00 00 00 10", "Allowed range for SHIFT is [0..15]: got 16"},
        {"length 9 for one component", "FF DA 00 09 01 01 00 00 00 00",
         "read_jpegls_scan: inconsistent marker length: expected 8, got 9"},
        {"cut short", "FF DA 00 08 01 01 00 00 00", "read_jpegls_scan: EOF while reading frame marker"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reader r(FromHex(c.bytes));
        ASSERT_EQ(r.Seek(), SOS);
        Tjpeg_ls_header read{};
        EXPECT_EQ(CodecErrorOf([&] { r.mark.read_jpegls_scan(&r.in, &read); }), c.message);
    }
}

// The segment stores the largest sample, not the alphabet: 256 is written as 00 FF and read back
// as 255 + 1. That is how 65536 fits into two bytes, as FF FF.
TEST(PresetParameters, WrittenAndReadByteForByte)
{
    const struct {
        int32_t alp, t1, t2, t3, reset;
        const char* bytes;
    } cases[] = {
        {256, 3, 7, 21, 64, "FF F8 00 0D 01 00 FF 00 03 00 07 00 15 00 40"},
        {65536, 18, 67, 276, 0x1234, "FF F8 00 0D 01 FF FF 00 12 00 43 01 14 12 34"},
        {16, 3, 5, 8, 64, "FF F8 00 0D 01 00 0F 00 03 00 05 00 08 00 40"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        Tjpeg_ls_header h{};
        h.alp = c.alp, h.T1 = c.t1, h.T2 = c.t2, h.T3 = c.t3, h.RES = c.reset;
        Writer w;
        EXPECT_EQ(w.mark.write_jpegls_extmarker(&w.out, &h, 1), 15);
        EXPECT_EQ(w.Hex(), c.bytes);

        Reader r(FromHex(c.bytes));
        ASSERT_EQ(r.Seek(), LSE);
        Tjpeg_ls_header read{};
        EXPECT_EQ(r.mark.read_jpegls_extmarker(&r.in, &read), 13);
        EXPECT_EQ(read.alp, c.alp);
        EXPECT_EQ(read.T1, c.t1);
        EXPECT_EQ(read.T2, c.t2);
        EXPECT_EQ(read.T3, c.t3);
        EXPECT_EQ(read.RES, c.reset);
        EXPECT_EQ(read.need_table, 0);
    }

    Writer other;
    Tjpeg_ls_header h{};
    // A segment type the writer does not produce gives 0 and writes nothing, with no exception.
    EXPECT_EQ(other.mark.write_jpegls_extmarker(&other.out, &h, 2), 0);
    EXPECT_EQ(other.out.Size(), 0);
}

// Mapping tables land in the slots of a table array that the test owns.
struct TableReader : Reader {
    TABLE_ARRAY tables{};
    Tjpeg_ls_header header{};

    // The header points at this object's own array, and the destructor frees its entries. A copy
    // would still point at the first object's array, and both would free the same tables.
    explicit TableReader(const Bytes& bytes) : Reader(bytes) { header.TABLE = &tables; }
    ~TableReader()
    {
        // Slots that no segment filled are still null, which std::free accepts. The destructor
        // also runs when a test expects a refusal, so a table allocated before the error is
        // released.
        for (uint32_t* table : tables)
            std::free(table);
    }
    // Seeks first, because the segment reader expects to start behind the marker. Errors pass
    // through to the caller.
    int32_t Read()
    {
        Seek();
        return mark.read_jpegls_extmarker(&in, &header);
    }
};

TEST(PresetParameters, MappingTablesAreRead)
{
    const struct {
        const char* bytes;
        // The segment's 5 header bytes plus the whole entries. In the first row the length is 10,
        // which leaves 5 bytes for entries of 2: two fit, so the result is 5 + 4 = 9 and the odd
        // byte 9A stays unread.
        int32_t result;
        uint32_t tid, width;
        std::vector<uint32_t> entries;
        int32_t next;  // the byte after the whole entries
    } cases[] = {
        {"FF F8 00 0A 02 01 02 12 34 56 78 9A", 9, 1, 2, {0x1234, 0x5678}, 0x9A},
        {"FF F8 00 08 02 00 01 07 08 09 EE", 8, 0, 1, {7, 8, 9}, 0xEE},
        {"FF F8 00 0B 02 05 03 12 34 56 AB CD EF", 11, 5, 3, {0x123456, 0xABCDEF}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        TableReader r(FromHex(c.bytes));
        EXPECT_EQ(r.Read(), c.result);
        EXPECT_EQ(r.header.need_table, 1);
        EXPECT_EQ(r.header.TID, c.tid);
        EXPECT_EQ(r.header.Wt, c.width);
        // MAXTAB is the highest index, one less than the number of entries.
        EXPECT_EQ(r.header.MAXTAB, c.entries.size() - 1);
        // Must stop the test on failure, since the next line reads through this pointer.
        ASSERT_NE(r.tables[c.tid], nullptr);
        EXPECT_EQ(std::vector<uint32_t>(r.tables[c.tid], r.tables[c.tid] + c.entries.size()), c.entries);
        EXPECT_EQ(r.io.mygetc(), c.next);
    }
}

// An oversize segment must have length 4 + 2 * Wxy, so with 2-byte dimensions 8 is right and 9 is
// refused. A table must hold at least one whole entry: length 6 leaves one byte for entries of
// two.
TEST(PresetParameters, ReaderRefusesBadSegments)
{
    const struct {
        const char* what;
        const char* bytes;
        const char* message;
    } cases[] = {
        {"parameters of length 12", "FF F8 00 0C 01 00 FF 00 03 00 07 00 15 00",
         "read_jpegls_extmarker: bad marker length 12"},
        {"parameters cut short", "FF F8 00 0D 01 00 FF 00 03 00 07 00 15 00",
         "read_jpegls_extmarker: EOF while reading frame marker"},
        {"type 3", "FF F8 00 05 03", "LSE marker type 3 not supported in this implementation"},
        {"type 0", "FF F8 00 05 00", "LSE marker type 0 not supported in this implementation"},
        {"table entries of 0 bytes", "FF F8 00 06 02 01 00 12",
         "Width of mapping table entries must be either 1,2 or 3 in this implementation. Sorry!"},
        {"table entries of 4 bytes", "FF F8 00 09 02 01 04 12 34 56 78",
         "Width of mapping table entries must be either 1,2 or 3 in this implementation. Sorry!"},
        {"oversize dimensions of 1 byte", "FF F8 00 06 04 01 03 05", "Allowed range for Wxy is [2..4]: got 1"},
        {"oversize dimensions of 5 bytes", "FF F8 00 0E 04 05 00 00 00 00 03 00 00 00 00 05",
         "Allowed range for Wxy is [2..4]: got 5"},
        {"oversize length wrong", "FF F8 00 09 04 02 00 03 00 05", "read_jpegls_extmarker: bad marker length 9"},
        {"oversize cut short", "FF F8 00 08 04 02 00 03 00", "read_jpegls_extmarker: EOF while reading frame marker"},
        {"oversize height beyond 2^31 - 1", "FF F8 00 0C 04 04 80 00 00 00 00 00 00 05",
         "Image dimensions 5 x 2147483648 exceed this implementation's largest, 2147483647"},
        {"no whole entry", "FF F8 00 06 02 01 02 12", "read_jpegls_extmarker: bad marker length 6"},
        {"length shorter than its header", "FF F8 00 02 02 01 01", "read_jpegls_extmarker: bad marker length 2"},
        {"table cut short", "FF F8 00 0B 02 01 02 12 34 56 78", "read_jpegls_extmarker: EOF while reading frame marker"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TableReader r(FromHex(c.bytes));
        EXPECT_EQ(CodecErrorOf([&] { r.Read(); }), c.message);
    }
}

// Intervals up to 65535 are written in two bytes and larger ones in four: 70000 is 00 01 11 70,
// with length 6.
TEST(RestartInterval, WrittenAndReadByteForByte)
{
    const struct {
        int32_t interval;
        const char* bytes;
    } cases[] = {
        {100, "FF DD 00 04 00 64"},
        {65535, "FF DD 00 04 FF FF"},
        {65536, "FF DD 00 06 00 01 00 00"},
        {70000, "FF DD 00 06 00 01 11 70"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval);
        Tjpeg_ls_header h{};
        h.restart_interval = c.interval;
        Writer w;
        // Byte 3 is the low half of the length field, which is enough for segments this short. The
        // writer returns two more than this because it counts the marker.
        const int32_t length = FromHex(c.bytes)[3];
        EXPECT_EQ(w.mark.write_jpegls_restartmarker(&w.out, &h), 2 + length);
        EXPECT_EQ(w.Hex(), c.bytes);

        Reader r(FromHex(c.bytes));
        ASSERT_EQ(r.Seek(), DRI);
        Tjpeg_ls_header read{};
        EXPECT_EQ(r.mark.read_jpegls_restartmarker(&r.in, &read), length);
        EXPECT_EQ(read.restart_interval, c.interval);
    }
}

// The interval's width is the length minus 2, so lengths 3 to 6 are read and 2 and 7 are refused.
// The writer never uses the widths 1 and 3, so they are tested here from bytes alone.
TEST(RestartInterval, ReaderTakesOneToFourBytes)
{
    const struct {
        const char* what;
        const char* bytes;
        int32_t interval;
        const char* message;  // nullptr: read
    } cases[] = {
        {"one byte", "FF DD 00 03 7F", 0x7F, nullptr},
        {"three bytes", "FF DD 00 05 01 02 03", 0x10203, nullptr},
        {"no interval", "FF DD 00 02 00 00", 0, "read_jpegls_restartmarker: bad marker length 2"},
        {"five bytes", "FF DD 00 07 00 00 00 00 01", 0, "read_jpegls_restartmarker: bad marker length 7"},
        {"cut short", "FF DD 00 04 00", 0, "read_jpegls_restartmarker: EOF while reading restart interval"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reader r(FromHex(c.bytes));
        ASSERT_EQ(r.Seek(), DRI);
        Tjpeg_ls_header read{};
        if (c.message) {
            EXPECT_EQ(CodecErrorOf([&] { r.mark.read_jpegls_restartmarker(&r.in, &read); }), c.message);
            continue;
        }
        EXPECT_EQ(r.mark.read_jpegls_restartmarker(&r.in, &read), FromHex(c.bytes)[3]);
        EXPECT_EQ(read.restart_interval, c.interval);
    }
}

// A segment whose last byte is the input's last byte is complete, wherever it falls against the
// bit reader's chunks; one byte fewer is an end of input.
TEST(SegmentReaders, TellTheEndOfInputFromBytesBeyondIt)
{
    const Bytes frame = FromHex("FF F7 00 0B 08 00 03 00 05 01 01 11 00");
    const Bytes parameters = FromHex("FF F8 00 0D 01 00 FF 00 03 00 07 00 15 00 40");
    // The frame takes 13 bytes and the parameters 15, or 14 when cut. A lead of the buffer size
    // minus one of these puts the end of that segment exactly on the end of the first chunk; minus
    // 5 splits the segments across two chunks, and the full size starts them in the second.
    const int32_t leads[] = {0, 100, BIT_BUFFER_SIZE - 15, BIT_BUFFER_SIZE - 14, BIT_BUFFER_SIZE - 13,
                             BIT_BUFFER_SIZE - 5, BIT_BUFFER_SIZE};
    for (int32_t lead : leads) {
        SCOPED_TRACE(testing::Message() << lead << " bytes before the segment");
        // Zero bytes cannot be taken for a marker, so the seek passes over them whatever their
        // number.
        const Bytes before(static_cast<size_t>(lead), 0x00);

        Reader whole(before + frame);
        ASSERT_EQ(whole.Seek(), SOF_LS);
        Tjpeg_ls_header header{};
        EXPECT_EQ(whole.mark.read_jpegls_frame(&whole.in, &header), 11);

        Reader complete(before + parameters);
        ASSERT_EQ(complete.Seek(), LSE);
        EXPECT_EQ(complete.mark.read_jpegls_extmarker(&complete.in, &header), 13);

        // Drops the last byte while the length field still says 13, so the reader has to notice
        // the end of the input by itself.
        Reader cut(before + Bytes(parameters.begin(), parameters.end() - 1));
        ASSERT_EQ(cut.Seek(), LSE);
        EXPECT_EQ(CodecErrorOf([&] { cut.mark.read_jpegls_extmarker(&cut.in, &header); }),
                  "read_jpegls_extmarker: EOF while reading frame marker");
    }
}

}  // namespace

// 70000 columns do not fit the frame's two bytes. Both dimensions are then written as 0, even the
// 3 rows that would fit, and the extra segment carries them in four bytes each, rows first.
TEST(OversizeDimensions, WrittenInFourBytesAndReadInAnyWidth)
{
    Tjpeg_ls_header frame = Frame(256, 3, 70000, 1);
    Writer w;
    EXPECT_EQ(w.mark.write_jpegls_frame(&w.out, &frame), 13);
    EXPECT_EQ(w.mark.write_jpegls_extmarker(&w.out, &frame, LSE_OVERSIZE), 14);
    // The frame says 0 for both dimensions; the segment gives them.
    EXPECT_EQ(w.Hex(), "FF F7 00 0B 08 00 00 00 00 01 01 11 00 FF F8 00 0C 04 04 00 00 00 03 00 01 11 70");

    const struct {
        const char* bytes;
        int32_t rows, columns;
    } cases[] = {
        {"FF F8 00 08 04 02 01 00 00 05", 256, 5},
        {"FF F8 00 0A 04 03 00 00 60 01 11 70", 96, 70000},
        {"FF F8 00 0C 04 04 7F FF FF FF 00 00 00 01", 2147483647, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        TableReader r(FromHex(c.bytes));
        r.Read();
        EXPECT_EQ(r.header.rows, c.rows);
        EXPECT_EQ(r.header.columns, c.columns);
        // A width other than 0 stays in the header as the sign that the dimensions came from an
        // oversize segment.
        EXPECT_NE(r.header.Wxy, 0);
    }
}

// The count takes the length minus 2 bytes, from two to four. A value of 0 is refused, although
// the field itself can hold it.
TEST(DefineNumberOfLines, ReadFromTwoToFourBytes)
{
    const struct {
        const char* bytes;
        int32_t rows;
        const char* message;
    } cases[] = {
        {"FF DC 00 04 01 00", 256, nullptr},
        {"FF DC 00 05 01 00 00", 65536, nullptr},
        {"FF DC 00 06 00 01 11 70", 70000, nullptr},
        {"FF DC 00 03 01", 0, "read_jpegls_dnl: bad marker length 3"},
        {"FF DC 00 04 00 00", 0, "Allowed range for number of lines is [1..2147483647]: got 0"},
        {"FF DC 00 04 01", 0, "read_jpegls_dnl: EOF while reading number of lines"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        Reader r(FromHex(c.bytes));
        ASSERT_EQ(r.Seek(), DNL);
        Tjpeg_ls_header read{};
        const std::string error = CodecErrorOf([&] { r.mark.read_jpegls_dnl(&r.in, &read); });
        EXPECT_EQ(error, c.message ? c.message : "(no codec error)");
        // The header starts zeroed and the refused rows expect 0, so a failed read must not store
        // a count.
        EXPECT_EQ(read.rows, c.rows);
    }
}

// The search works on raw bytes without a reader. It passes over coded data and restart markers,
// and stops at another kind of marker. The result 0 means no usable count was found, also when the
// segment is cut short, so nothing is thrown.
TEST(DefineNumberOfLines, FoundAfterCodedDataAndRestartMarkers)
{
    const struct {
        const char* bytes;
        int32_t lines;
    } cases[] = {
        {"12 FF 00 34 FF DC 00 04 01 00 FF D9", 256},   // a stuffed FF is not a marker
        {"12 FF D0 34 FF FF DC 00 05 01 00 00", 65536},  // past a restart marker; a fill byte
        {"12 34 FF D9", 0},                              // another marker first
        {"12 34 FF DC 00 04 01", 0},                     // the segment cut short
        {"12 34", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const Bytes bytes = FromHex(c.bytes);
        EXPECT_EQ(find_dnl_lines(bytes.data(), bytes.size()), c.lines);
    }
}

// Three things must agree before the transform is taken: the APP8 marker, the length 2 + 4 + 1 = 7
// and the four tag bytes. Each of the last three rows breaks one of them and expects 0.
TEST(ApplicationSegment, ColourTransformOnlyFromAnMrfxSegment)
{
    const struct {
        const char* bytes;
        int32_t transform;
    } cases[] = {
        {"FF E8 00 07 6D 72 66 78 02 FF D9", 2},
        {"FF E8 00 07 6D 72 66 78 04 FF D9", 4},     // read as given; the decoder refuses it
        {"FF E8 00 07 6D 72 66 79 02 FF D9", 0},     // another tag
        {"FF E9 00 07 6D 72 66 78 02 FF D9", 0},     // another application segment
        {"FF E8 00 08 6D 72 66 78 02 00 FF D9", 0},  // another length
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        Reader r(FromHex(c.bytes));
        // The marker found is handed on to the reader, which needs it to tell application segments
        // apart: FF E9 with the same content is ignored.
        const int32_t marker = r.Seek();
        Tjpeg_ls_header read{};
        r.mark.read_application_segment(&r.in, marker, &read);
        EXPECT_EQ(read.color_transform, c.transform);
        // The second seek finds the end marker placed behind each segment, so ignored segments
        // must be consumed in full as well.
        EXPECT_EQ(r.Seek(), EOI);  // the whole segment was passed over

        Writer w;
        if (c.transform != 0 && marker == APP8) {
            w.mark.write_color_transform(&w.out, c.transform);
            // The writer produces the segment alone, so the end marker that closes each test input
            // is added before the comparison.
            EXPECT_EQ(w.Hex() + " FF D9", c.bytes);
        }
    }
}
