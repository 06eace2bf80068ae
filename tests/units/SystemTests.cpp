// The system layer: the same answers from its POSIX and its Windows implementation.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../platform/System.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

TEST(System, PatternsMatchAsTheShellDoes)
{
    // One row for each rule: both wildcards, sets, ranges, negation, a ']' standing first in a
    // set, and empty patterns and texts.
    struct Case {
        const char* Pattern;
        const char* Text;
        bool Matches;
    } cases[] = {
        {"*.pgm", "scan.pgm", true},
        {"*.pgm", "scan.pgm.jls", false},
        {"scan?.pgm", "scan1.pgm", true},
        {"scan?.pgm", "scan.pgm", false},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[!a-c]x", "dx", true},
        {"[!a-c]x", "ax", false},
        {"[]]x", "]x", true},
        // An unclosed set is a '[' like any other character.
        {"[ab", "[ab", true},
        // '*' crosses folders: a pattern of a whole path matches at any depth.
        {"archive/*.pgm", "archive/2024/a.pgm", true},
        {"*a*b", "xaxxb", true},
        {"*a*b", "xaxxbc", false},
        {"", "", true},
        {"*", "", true},
        {"?", "", false},
    };
    // The failure text names pattern and input, as the line number is the same for all rows.
    for (const auto& c : cases)
        EXPECT_EQ(MatchesPattern(c.Pattern, c.Text), c.Matches) << c.Pattern << " on " << c.Text;
}

// Gives each test its own folder and a way to put small files in it.
class SystemFiles : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& contents) const
    {
        const std::string path = (FFolder / name).string();
        // The unnamed stream is closed at the end of the statement, so the file is complete before
        // its path is returned.
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }

    const ScratchDirectory FScratch;
    const fs::path FFolder = FScratch.Path();
};

TEST_F(SystemFiles, TwoNamesOfOneFileAreTheSameFileAndOthersAreNot)
{
    // Both files hold the same three bytes, so a comparison by size or contents would wrongly call
    // them one file.
    const std::string first = Write("a", "one");
    const std::string other = Write("b", "one");
    const std::string link = (FFolder / "c").string();
    fs::create_hard_link(first, link);
    const auto a = FileStatusOf(first), b = FileStatusOf(other), c = FileStatusOf(link);
    // Stops the test here if a status is missing, since the lines below dereference all three.
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(a->SameFileAs(*c));
    EXPECT_FALSE(a->SameFileAs(*b));
    EXPECT_TRUE(a->Regular);
    EXPECT_EQ(a->Size, 3);
    const auto folder = FileStatusOf(FFolder.string());
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->Directory);
    EXPECT_FALSE(FileStatusOf((FFolder / "missing").string()));
}

TEST_F(SystemFiles, RenameReplacesAnExistingFileAndTimesAreCopied)
{
    const std::string source = Write("new", "new contents");
    const std::string target = Write("old", "old");
    // 400 days back, far from the source's fresh time: a rename that merely kept the source's time
    // could not pass for a copied one.
    const auto then = fs::last_write_time(target) - std::chrono::hours(24 * 400);
    fs::last_write_time(target, then);
    // Read before the rename, after which the path leads to the new file and the old times are
    // gone.
    const auto old = FileStatusOf(target);
    ASSERT_TRUE(old);
    ASSERT_EQ(RenameReplacing(source, target), 0);
    EXPECT_FALSE(fs::exists(source));
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new contents");
    // Closed so that the test holds no handle on the target while its times are being set.
    in.close();
    CopyFileAttributes(*old, target);
    const auto copied = FileStatusOf(target);
    ASSERT_TRUE(copied);
    // Compared with what was read before the rename, not with the time requested, since a file
    // system may round times when storing them.
    EXPECT_EQ(copied->ModifiedSeconds, old->ModifiedSeconds);
    EXPECT_EQ(copied->ModifiedNanoseconds, old->ModifiedNanoseconds);
}

}  // namespace
