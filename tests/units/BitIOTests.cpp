// Bit stuffing on the way out, its removal on the way in, and handing the bytes read ahead
// back to the byte reader so that the marker after the coded data is found.
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <random>

#include "Bytes.h"
#include "klJLSBitIO.h"

using namespace jls_internal;

namespace {

struct Code {
    enum Kind { Bits, Ones, Zeros } kind;
    int32_t value;
    int32_t n;
};
Code Bits(int32_t value, int32_t n) { return {Code::Bits, value, n}; }
Code Ones(int32_t n) { return {Code::Ones, 0, n}; }
Code Zeros(int32_t n) { return {Code::Zeros, 0, n}; }

void Put(TklJLSBitIO& io, const Code& code)
{
    switch (code.kind) {
    case Code::Bits: io.putbits(code.value, code.n); break;
    case Code::Ones: io.put_ones(code.n); break;
    case Code::Zeros: io.put_zeros(code.n); break;
    }
}

// What reaches the stream for the codes, flushed.
Bytes Written(const std::vector<Code>& codes)
{
    TMemoryStream out;
    TklJLSBitIO io(nullptr, &out);
    io.bitoinit();
    for (const Code& code : codes)
        Put(io, code);
    io.bitoflush();
    return out.Bytes();
}

// Reads bits the way the decoders do: look at the top of the register, then consume.
class BitReader {
public:
    explicit BitReader(const Bytes& bytes) : FStream(bytes), FIO(&FStream, nullptr)
    {
        FIO.bufiinit();
        FIO.createzeroLUT();
    }
    TklJLSBitIO& io() { return FIO; }
    void Start() { FIO.bitiinit(); }
    // At least 17 bits are unread after every refill, so 16 can always be taken.
    uint32_t Get(int32_t n)
    {
        if (n == 0)
            return 0;
        if (n > 16) {
            const uint32_t high = Get(n - 16);
            return high << 16 | Get(16);
        }
        const uint32_t value = FIO.reg >> (32 - n);
        FIO.fillbuffer(n);
        return value;
    }
    // Reads a code back; false when the bits differ.
    bool Matches(const Code& code)
    {
        if (code.kind == Code::Bits)
            return Get(code.n) == static_cast<uint32_t>(code.value);
        const uint32_t all = code.kind == Code::Ones ? 0xFFFF : 0;
        for (int32_t left = code.n; left > 0; left -= 16) {
            const int32_t n = std::min(left, 16);
            if (Get(n) != (all >> (16 - n)))
                return false;
        }
        return true;
    }

private:
    TMemoryStream FStream;
    TklJLSBitIO FIO;
};

struct WriteCase {
    const char* what;
    std::vector<Code> codes;
    const char* bytes;
};

TEST(BitWriter, StuffsAZeroBitAfterEveryFF)
{
    const WriteCase cases[] = {
        {"nothing", {}, ""},
        {"whole byte, nothing pending", {Bits(0xAB, 8)}, "AB"},
        {"padding with zeros", {Bits(0x5, 3)}, "A0"},
        {"FF alone: its stuffed bit makes a 00 byte", {Bits(0xFF, 8)}, "FF 00"},
        {"7 data bits after FF fill its successor", {Bits(0xFF, 8), Bits(0x7F, 7)}, "FF 7F"},
        {"16 ones", {Bits(0xFFFF, 16)}, "FF 7F 80"},
        {"9 ones", {Bits(0x1FF, 9)}, "FF 40"},
        {"FF inside a code", {Bits(0x0FF0, 16)}, "0F F0"},
        {"FF across two codes", {Bits(0xF, 4), Bits(0xF, 4), Bits(0x1, 1)}, "FF 40"},
        {"24 ones in one call", {Ones(24)}, "FF 7F FF 40"},
        {"50 ones in three calls", {Ones(50)}, "FF 7F FF 7F FF 7F F8"},
        {"no ones", {Ones(0)}, ""},
        {"zeros after 7 pending ones", {Ones(7), Zeros(1)}, "FE"},
        {"many zeros after 7 pending ones", {Ones(7), Zeros(9)}, "FE 00"},
        {"zeros after an FF", {Ones(8), Zeros(3)}, "FF 00"},
        {"zeros between ones", {Ones(4), Zeros(20), Ones(4)}, "F0 00 00 F0"},
        {"no zeros", {Bits(0x3, 2), Zeros(0)}, "C0"},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Hex(Written(c.codes)), c.bytes);
    }
}

TEST(BitWriter, AssertsOnCodesThatDoNotFit)
{
    TMemoryStream out;
    TklJLSBitIO io(nullptr, &out);
    io.bitoinit();
    EXPECT_THROW(io.putbits(4, 2), EAssertionFailed);
    EXPECT_THROW(io.putbits(0, 25), EAssertionFailed);
    EXPECT_THROW(io.putbits(1, -1), EAssertionFailed);
    EXPECT_THROW(io.putbits(-1, 3), EAssertionFailed);
    EXPECT_NO_THROW(io.putbits(0xFFFFFF, 24));
}

// Many codes, rich in 1 bits, over several buffer chunks: no marker appears inside the coded
// data, and reading gives back every code.
TEST(BitReader, ReadsBackWhatWasWrittenAcrossChunks)
{
    std::mt19937 random(2);
    std::vector<Code> codes;
    int64_t bits = 0;
    while (bits < 4 * BIT_BUFFER_SIZE * 8) {
        const int32_t pick = static_cast<int32_t>(random() % 10);
        if (pick < 4) {
            const int32_t n = static_cast<int32_t>(random() % 25);
            const int32_t all = (1 << n) - 1;
            const int32_t value = pick < 2 ? all : static_cast<int32_t>(random()) & all & ~(pick == 2 ? 1 : 0);
            codes.push_back(Bits(value, n));
        } else if (pick < 7) {
            codes.push_back(Ones(static_cast<int32_t>(random() % 60)));
        } else {
            codes.push_back(Zeros(static_cast<int32_t>(random() % (pick == 9 ? 60 : 5))));
        }
        bits += codes.back().n;
    }
    const Bytes stream = Written(codes);
    ASSERT_GT(stream.size(), 3u * BIT_BUFFER_SIZE);
    for (size_t i = 0; i + 1 < stream.size(); ++i)
        ASSERT_FALSE(stream[i] == 0xFF && stream[i + 1] >= 0x80) << "marker at " << i;
    EXPECT_NE(stream.back(), 0xFF);

    BitReader reader(stream);
    reader.Start();
    for (size_t i = 0; i < codes.size(); ++i)
        ASSERT_TRUE(reader.Matches(codes[i])) << "code " << i << " of " << codes.size();
}

TEST(BitReader, HoldsBackAnFFWithoutRoomForItsSuccessor)
{
    BitReader reader(FromHex("AB CD EF FF 7F 80"));
    reader.Start();
    EXPECT_EQ(reader.io().bits, 0);  // 24 unread bits: no room for FF and the byte after it
    EXPECT_EQ(reader.io().reg, 0xABCDEF00u);
    EXPECT_EQ(reader.io().fp, 3);  // the FF is read again
    EXPECT_EQ(reader.Get(8), 0xABu);
    EXPECT_EQ(reader.Get(16), 0xCDEFu);
    EXPECT_EQ(reader.Get(8), 0xFFu);
    EXPECT_EQ(reader.Get(7), 0x7Fu);  // the stuffed bit is gone
    EXPECT_EQ(reader.Get(8), 0x80u);
}

TEST(BitReader, AssertsWhenConsumingMoreThanIsUnread)
{
    BitReader reader(FromHex("12 34 56 78 9A"));
    reader.Start();
    const int32_t unread = 24 - reader.io().bits;
    EXPECT_THROW(reader.io().fillbuffer(unread + 1), EAssertionFailed);
    EXPECT_NO_THROW(reader.io().fillbuffer(unread));
}

struct FlushCase {
    const char* what;
    std::vector<Code> codes;
};

// Ways for the coded data of a scan to end.
const FlushCase flushCases[] = {
    {"no coded bits", {}},
    {"one whole byte", {Bits(0xAB, 8)}},
    {"a byte and a half", {Bits(0xABC, 12)}},
    {"one bit", {Bits(1, 1)}},
    {"ending with FF and its padding byte", {Bits(0xFF, 8)}},
    {"FF and its 7-bit successor", {Bits(0xFF, 8), Bits(0x7F, 7)}},
    {"16 ones", {Ones(16)}},
    {"30 ones", {Ones(30)}},
    {"zeros at the end", {Bits(0x1234, 16), Zeros(3)}},
    {"a marker-like pair of codes", {Bits(0xFF, 8), Bits(0x6A, 7), Bits(0xFF, 8)}},
};

// Reads the codes of `stream` back, flushes, and returns the next `count` bytes of the byte reader.
Bytes BytesAfterFlush(const Bytes& stream, const std::vector<Code>& codes, size_t count)
{
    BitReader reader(stream);
    reader.Start();
    for (size_t i = 0; i < codes.size(); ++i)
        if (!reader.Matches(codes[i])) {
            ADD_FAILURE() << "code " << i << " read back wrong";
            return {};
        }
    reader.io().bitiflush();
    Bytes next;
    for (size_t i = 0; i < count; ++i)
        next.push_back(static_cast<uint8_t>(reader.io().mygetc()));
    return next;
}

// Filler bytes for coded data: never FF, so each is one 8-bit code.
std::vector<Code> Filler(int32_t count)
{
    std::vector<Code> codes;
    for (int32_t i = 0; i < count; ++i)
        codes.push_back(Bits((i * 37 + 1) % 255, 8));
    return codes;
}

std::vector<Code> Concat(std::vector<Code> a, const std::vector<Code>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// After the coded data of a scan, bitiflush must hand back the read-ahead bytes so that the
// marker behind the data is read next, whatever the last coded bits were.
TEST(BitReader, FlushGivesBackTheMarkerReadAhead)
{
    for (const FlushCase& c : flushCases) {
        SCOPED_TRACE(c.what);
        const Bytes data = Written(c.codes);
        EXPECT_EQ(Hex(BytesAfterFlush(data + FromHex("FF D9 42"), c.codes, 3)), "FF D9 42");
        // The marker ends a short input: zeros pad the rest of the chunk.
        EXPECT_EQ(Hex(BytesAfterFlush(data + FromHex("FF D9"), c.codes, 3)), "FF D9 00");
    }
}

// The same across the 16380-byte chunk boundary: the FF that ends the data, its successor and
// the marker fall on either side of it, and the look-back bytes carry what lies before.
TEST(BitReader, FlushWorksAcrossTheChunkBoundary)
{
    const int32_t starts[] = {16375, 16376, 16377, 16378, 16379, 16380, 2 * BIT_BUFFER_SIZE - 1};
    for (int32_t start : starts) {
        for (bool tail : {false, true}) {
            SCOPED_TRACE(testing::Message() << "FF at " << start << (tail ? ", 7 bits after it" : ""));
            std::vector<Code> codes = Concat(Filler(start), {Bits(0xFF, 8)});
            if (tail)
                codes.push_back(Bits(0x2A, 7));
            // Bytes enough behind the marker that the read-ahead stays inside the input.
            const Bytes stream = Written(codes) + FromHex("FF D9 42 43 44 45");
            const auto at = static_cast<size_t>(start);
            ASSERT_EQ(stream[at], 0xFF);
            ASSERT_EQ(stream[at + 1], tail ? 0x2A : 0x00);
            EXPECT_EQ(Hex(BytesAfterFlush(stream, codes, 3)), "FF D9 42");
        }
    }
}

// An input that ends with the marker at, or one byte before, the end of a chunk: the read-ahead
// goes past the input and must still find its bytes in the buffer to give them back.
TEST(BitReader, FlushGivesBackTheMarkerAtTheEndOfTheInput)
{
    for (int32_t size : {BIT_BUFFER_SIZE, BIT_BUFFER_SIZE - 1, 2 * BIT_BUFFER_SIZE}) {
        for (const FlushCase& c : flushCases) {
            SCOPED_TRACE(testing::Message() << c.what << ", input of " << size << " bytes");
            const int32_t fill = size - 2 - static_cast<int32_t>(Written(c.codes).size());
            const std::vector<Code> codes = Concat(Filler(fill), c.codes);
            const Bytes stream = Written(codes) + FromHex("FF D9");
            ASSERT_EQ(stream.size(), static_cast<size_t>(size));
            EXPECT_EQ(Hex(BytesAfterFlush(stream, codes, 2)), "FF D9");
        }
    }
}

TEST(BitReader, FlushLeavesEverythingWhenTheRegisterDoesNotMatch)
{
    BitReader reader(FromHex("12 34 56 78 9A BC DE"));
    reader.Start();
    reader.Get(12);
    TklJLSBitIO& io = reader.io();
    const int32_t unread = 24 - io.bits;
    io.reg ^= 1u << (32 - unread);  // the last unread bit, inside the whole bytes
    const uint32_t reg = io.reg;
    const int32_t fp = io.fp, bits = io.bits;
    io.bitiflush();
    EXPECT_EQ(io.fp, fp);
    EXPECT_EQ(io.bits, bits);
    EXPECT_EQ(io.reg, reg);
}

// The bytes of the input, then zeros to the end of its last chunk and one chunk more, then the
// end value; pastend counts every byte handed out that the input did not hold.
TEST(ByteReader, EndsWithPaddingThenTheEndValue)
{
    const int32_t sizes[] = {0, 1, 3, BIT_BUFFER_SIZE, BIT_BUFFER_SIZE + 1};
    for (int32_t size : sizes) {
        SCOPED_TRACE(testing::Message() << size << " bytes");
        Bytes input(static_cast<size_t>(size));
        for (size_t i = 0; i < input.size(); ++i)
            input[i] = static_cast<uint8_t>(i * 7 + 1);
        BitReader reader(input);
        TklJLSBitIO& io = reader.io();
        for (size_t i = 0; i < input.size(); ++i)
            ASSERT_EQ(io.mygetc(), input[i]) << i;
        EXPECT_EQ(io.pastend, 0);
        const int32_t paddingEnd = ((size + BIT_BUFFER_SIZE - 1) / BIT_BUFFER_SIZE + 1) * BIT_BUFFER_SIZE;
        for (int32_t i = size; i < paddingEnd; ++i) {
            ASSERT_EQ(io.mygetc(), 0) << i;
            ASSERT_EQ(io.pastend, i - size + 1) << i;
        }
        EXPECT_EQ(io.mygetc(), -1);
        EXPECT_EQ(io.mygetc(), -1);
        EXPECT_EQ(io.pastend, paddingEnd - size + 2);
    }
}

TEST(ByteReader, PutBackByteIsReadNext)
{
    BitReader reader(FromHex("01 02 03"));
    TklJLSBitIO& io = reader.io();
    EXPECT_EQ(io.mygetc(), 0x01);
    EXPECT_EQ(io.mygetc(), 0x02);
    io.myungetc(0x99, nullptr);
    EXPECT_EQ(io.mygetc(), 0x99);
    EXPECT_EQ(io.mygetc(), 0x03);
}

TEST(BitReader, ZeroTableCountsLeadingZeros)
{
    TklJLSBitIO io;
    io.createzeroLUT();
    for (int v = 0; v < 256; ++v)
        EXPECT_EQ(io.zeroLUT[v], std::countl_zero(static_cast<uint8_t>(v))) << v;
}

}  // namespace
