// The memory stream the codec writes to: appends, overwrites and writes past the end must
// all leave the same bytes, and an emptied stream must not keep anything of what it held.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../platform/Streams.h"

namespace {

struct WriteCase {
    const char* name;
    int64_t position;  // where the write of "XY" starts in a stream holding "abcd"
    std::string expected;
};

TEST(MemoryStream, WritesAtEveryPosition)
{
    const WriteCase cases[] = {
        {"append", 4, std::string("abcdXY")},
        {"inside", 1, std::string("aXYd")},
        {"across the end", 3, std::string("abcXY")},
        {"past the end leaves zeros between", 6, std::string("abcd\0\0XY", 8)},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryStream stream;
        stream.Write("abcd", 4);
        stream.SetPosition(c.position);
        stream.Write("XY", 2);
        EXPECT_EQ(std::string(stream.Bytes().begin(), stream.Bytes().end()), c.expected);
        EXPECT_EQ(stream.Position(), c.position + 2);
    }
}

TEST(MemoryStream, EmptiedStreamIsWrittenAfresh)
{
    TMemoryStream stream;
    const std::vector<uint8_t> first(1000, 7);
    stream.Write(first.data(), static_cast<int64_t>(first.size()));
    stream.SetSize(0);
    stream.SetPosition(0);
    stream.Write("ab", 2);
    EXPECT_EQ(stream.Size(), 2);
    EXPECT_EQ(std::string(stream.Bytes().begin(), stream.Bytes().end()), "ab");
}

}  // namespace
