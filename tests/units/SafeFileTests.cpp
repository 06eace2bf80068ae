// All-or-nothing file output: a write that fails part-way, or never commits, must leave the
// old file exactly as it was and no temporary file beside it.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../platform/Errors.h"
#include "../platform/SafeFile.h"
#include "../platform/System.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Every test starts with a scratch folder holding one file with known contents, so one entry left
// at the end means no temporary stayed behind.
class SafeFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        FTarget = (FFolder / "target.jls").string();
        std::ofstream(FTarget, std::ios::binary) << "old contents";
    }

    std::string Contents() const
    {
        std::ifstream in(FTarget, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    size_t FilesInFolder() const { return static_cast<size_t>(std::distance(fs::directory_iterator(FFolder), {})); }

    const ScratchDirectory FScratch;
    // Initialised from FScratch, so it must stay declared after it: members are built in
    // declaration order.
    const fs::path FFolder = FScratch.Path();
    std::string FTarget;
};

TEST_F(SafeFile, ReplacesTheTargetOnlyOnCommit)
{
    {
        TSafeFileStream file(FTarget);
        file.Write("new", 3);
        EXPECT_EQ(Contents(), "old contents");
        file.Commit();
    }
    // Checked outside the block, once the stream's destructor has run and had its chance to leave
    // or remove files.
    EXPECT_EQ(Contents(), "new");
    EXPECT_EQ(FilesInFolder(), 1u);
}

TEST_F(SafeFile, AbandonedWriteLeavesTargetAndNoTemporary)
{
    {
        // No Commit follows; the end of the block alone has to discard the write.
        TSafeFileStream file(FTarget);
        file.Write("new", 3);
    }
    EXPECT_EQ(Contents(), "old contents");
    EXPECT_EQ(FilesInFolder(), 1u);
}

TEST_F(SafeFile, WriteBeyondFileSizeLimitFailsAndKeepsTarget)
{
#if defined(_WIN32)
    GTEST_SKIP() << "a file size limit is a POSIX resource limit";
#else
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limited = saved;
    // Lowers the soft limit alone, so the old value can be set again without privileges.
    limited.rlim_cur = 1000;
    // Past the limit the system raises SIGXFSZ, which by default ends the process; ignored, the
    // write fails with an error instead.
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    // 5000 bytes against a limit of 1000, so the write has to break off part-way.
    const std::vector<char> bytes(5000, 'x');
    std::string message;
    try {
        SaveFileSafely(FTarget, bytes.data(), static_cast<int64_t>(bytes.size()));
    } catch (const EStreamError& e) {
        message = e.what();
    }
    // Limit and handler belong to the whole process, so both are put back before the checks read
    // files and later tests write them.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    EXPECT_NE(message.find("target.jls"), std::string::npos) << message;
    EXPECT_EQ(Contents(), "old contents");
    EXPECT_EQ(FilesInFolder(), 1u);
#endif
}

TEST_F(SafeFile, UnwritableFolderIsRefusedWithTheTargetsName)
{
    // The folder "missing" is not created, so no file can be made in it.
    const std::string target = (FFolder / "missing" / "x.jls").string();
    try {
        TSafeFileStream file(target);
        FAIL() << "expected a refusal";
    } catch (const EStreamError& e) {
        EXPECT_NE(std::string(e.what()).find(target), std::string::npos) << e.what();
    }
}

}  // namespace
