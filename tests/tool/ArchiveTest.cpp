// jls over whole archives and hostile files: mirrored outputs, lists, reruns, verification,
// signals, kept attributes, headers read without decoding, size bombs.
#include <gtest/gtest.h>
#include <zlib.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <functional>
#include <mutex>
#include <sstream>
#include <regex>
#include <thread>

#include "Batch.h"
#include "StreamMetadata.h"
#include "platform/System.h"

#include "ToolTestSupport.h"

namespace {

namespace fs = std::filesystem;

// Every regular file under the directory, as paths relative to it, sorted.
std::vector<std::string> Tree(const fs::path& root)
{
    std::vector<std::string> files;
    if (!fs::exists(root))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files.push_back(entry.path().lexically_relative(root).generic_string());
    std::sort(files.begin(), files.end());
    return files;
}

void WritePgm(const fs::path& path, int seed)
{
    fs::create_directories(path.parent_path());
    WriteBytes(path, PnmBytes(MakeTestImage(16 + seed, 8, 1, 255), false));
}

TEST(Archive, OutputsMirrorInputPathsSoSameNamesDoNotCollide)
{
    struct Case {
        const char* Name;
        std::vector<std::string> Arguments;  // ARCHIVE and LIST stand for the scratch paths
        std::string List;
        bool Nul;
        std::vector<std::string> Outputs;
    } cases[] = {
        {"directory walk", {"-r", "ARCHIVE"}, "", false,
         {"p1/IM0001.jls", "p1/sub dir/IM 2.jls", "p2/IM0001.jls"}},
        {"list of lines with --base", {"--files-from", "LIST", "--base", "ARCHIVE"},
         "ARCHIVE/p1/IM0001.pgm\nARCHIVE/p2/IM0001.pgm\nARCHIVE/p1/sub dir/IM 2.pgm\n", false,
         {"p1/IM0001.jls", "p1/sub dir/IM 2.jls", "p2/IM0001.jls"}},
        {"NUL-separated list", {"--files-from", "LIST", "-0", "--base", "ARCHIVE"},
         std::string("ARCHIVE/p1/sub dir/IM 2.pgm") + '\0' + "ARCHIVE/p2/IM0001.pgm" + '\0', true,
         {"p1/sub dir/IM 2.jls", "p2/IM0001.jls"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchDirectory directory;
        const fs::path archive = directory / "archive";
        WritePgm(archive / "p1" / "IM0001.pgm", 1);
        WritePgm(archive / "p2" / "IM0001.pgm", 2);
        WritePgm(archive / "p1" / "sub dir" / "IM 2.pgm", 3);
        WriteBytes(archive / "notes.txt", {'x'});
        const auto substitute = [&](std::string text) {
            for (size_t at; (at = text.find("ARCHIVE")) != std::string::npos;)
                text.replace(at, 7, archive.string());
            for (size_t at; (at = text.find("LIST")) != std::string::npos;)
                text.replace(at, 4, (directory / "list").string());
            return text;
        };
        WriteBytes(directory / "list", [&] {
            const std::string list = substitute(c.List);
            return std::vector<uint8_t>(list.begin(), list.end());
        }());
        std::vector<std::string> arguments{"encode", "-o", (directory / "out").string()};
        for (const auto& argument : c.Arguments)
            arguments.push_back(substitute(argument));
        const TRun run = Jls(arguments);
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_EQ(Tree(directory / "out"), c.Outputs);
        EXPECT_NE(run.Err.find(std::to_string(c.Outputs.size()) + " converted, 0 skipped, 0 failed"), std::string::npos)
            << run.Err;
    }
}

// An 8-bit photo whose sBIT chunk claims 4 bits: the samples use all 8.
std::vector<uint8_t> LyingSignificantBitsPng()
{
    const TestImage photo = MakeTestImage(24, 16, 1, 255);
    TPngFixture fixture{photo.width, photo.height, 0, 8, {}, {}, false, 4, false};
    for (uint16_t value : photo.samples)
        fixture.Rows.push_back(static_cast<uint8_t>(value));
    return PngBytes(fixture);
}

// An archivist's tree run through the batch paths again and again, as slices of one archive
// run at different times would: two inputs of one stem, a lying sBIT, a source changed between
// runs, a dangling link and a link to a directory elsewhere.
TEST(Archive, EveryInputHasItsOwnOutputAcrossRunsAndResumeKnowsWhatIsDone)
{
#if defined(_WIN32)
    GTEST_SKIP() << "symbolic links, which wine does not make";
#endif
    ScratchDirectory directory;
    const fs::path archive = directory / "archive";
    WritePgm(archive / "a.pgm", 1);
    WriteBytes(archive / "a.png", PngBytes(MakeTestImage(20, 8, 3, 255)));
    WriteBytes(archive / "lie.png", LyingSignificantBitsPng());
    WritePgm(archive / "changed.pgm", 2);
    WritePgm(archive / "sub" / "b.pgm", 3);
    WritePgm(directory / "elsewhere" / "c.pgm", 4);
    fs::create_symlink("missing.pgm", archive / "dangling.pgm");
    fs::create_symlink("../elsewhere", archive / "linked");
    const std::string out = (directory / "out").string();
    const std::string a = (archive / "a.png").string();
    struct Step {
        const char* Name;
        std::vector<std::string> Arguments;
        // Done before the run.
        std::function<void()> Before;
        int ExitCode;
        std::vector<std::string> Messages;
        // Files under out/ afterwards; empty: not checked.
        std::vector<std::string> Outputs;
    } steps[] = {
        {"first run",
         {"encode", "-r", "-o", out, archive.string()},
         {},
         1,
         {"a.png: has the same output as " + (archive / "a.pgm").string(),
          "dangling.pgm: is a symbolic link to nothing", "lie.png: warning: its sBIT chunk gives 4 significant bits",
          "4 converted, 0 skipped, 2 failed",
          "1 symbolic links to directories not followed (-L follows them)"},
         {"a.jls", "changed.jls", "lie.jls", "sub/b.jls"}},
        {"another slice with the other input of the stem", {"encode", "-o", out, "--base", archive.string(), "--skip-existing", a}, {}, 1,
         {"a.jls: is the output of a.pgm, another input of the same name", "0 converted, 0 skipped, 1 failed"}, {}},
        {"--force does not replace another input's output", {"encode", "-o", out, "--base", archive.string(), "-f", a}, {}, 1,
         {"is the output of a.pgm"}, {}},
        {"a rerun skips what is done and converts a changed source",
         {"encode", "-r", "-o", out, "--skip-existing", "-v", archive.string()},
         [&] { WritePgm(archive / "changed.pgm", 5); },
         1,
         {"changed.pgm -> " + out + "/changed.jls: ", "a.pgm -> " + out + "/a.jls: skipped",
          "1 converted, 3 skipped, 2 failed"},
         {"a.jls", "changed.jls", "lie.jls", "sub/b.jls"}},
        {"a source touched since is converted again",
         {"encode", "-r", "-o", out, "--skip-existing", "--include", "*.pgm", archive.string()},
         [&] { fs::last_write_time(archive / "a.pgm", fs::last_write_time(archive / "a.pgm") + std::chrono::seconds(5)); },
         1,
         {"1 converted, 2 skipped, 1 failed"},
         {}},
        {"with checksums a touched but equal source is skipped",
         {"encode", "-r", "-o", out, "--skip-existing", "--checksum", "--include", "*.pgm", archive.string()},
         [&] {
             // Outputs without a checksum are made again once, then compared by it.
             ASSERT_EQ(Jls({"encode", "-q", "-r", "-o", out, "-f", "--checksum", "--include", "*.pgm", archive.string()}).ExitCode, 1);
             fs::last_write_time(archive / "a.pgm", fs::last_write_time(archive / "a.pgm") + std::chrono::seconds(5));
         },
         1,
         {"0 converted, 3 skipped, 1 failed"},
         {}},
        {"--keep-extension gives each input its own output, and -L follows the link",
         {"encode", "-r", "-L", "--keep-extension", "--exclude", "dangling*", "-o", (directory / "kept").string(),
          archive.string()},
         {},
         0,
         {"6 converted, 0 skipped, 0 failed"},
         {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Name);
        if (step.Before)
            step.Before();
        const TRun run = Jls(step.Arguments);
        EXPECT_EQ(run.ExitCode, step.ExitCode) << run.Err;
        for (const auto& message : step.Messages)
            EXPECT_NE(run.Err.find(message), std::string::npos) << message << " not in:\n" << run.Err;
        if (!step.Outputs.empty()) {
            EXPECT_EQ(Tree(directory / "out"), step.Outputs);
        }
    }
    EXPECT_EQ(Tree(directory / "kept"), (std::vector<std::string>{"a.pgm.jls", "a.png.jls", "changed.pgm.jls",
                                                                   "lie.png.jls", "linked/c.pgm.jls", "sub/b.pgm.jls"}));
    // Nothing of the lying PNG was dropped: it decodes to its 8-bit samples.
    ASSERT_EQ(Jls({"decode", (directory / "out" / "lie.jls").string(), (directory / "lie.pgm").string()}).ExitCode, 0);
    const TestImage photo = MakeTestImage(24, 16, 1, 255);
    EXPECT_EQ(ReadImageFileForTest(directory / "lie.pgm").samples, photo.samples);
    EXPECT_EQ(ReadImageFileForTest(directory / "lie.pgm").maxval, 255);
}

// --verify compares with the file's samples as stored, also when sBIT narrowed them; a MAXVAL
// that PNG cannot keep goes to PGM or PAM, or is scaled when asked.
TEST(Archive, DepthAndMaxvalAreKeptOrTheRunSaysWhy)
{
    ScratchDirectory directory;
    TPngFixture zeroExtended{3, 1, 0, 16, {0xFF, 0xF0, 0x12, 0x30, 0x00, 0x00}, {}, false, 12, false};
    WriteBytes(directory / "zero.png", PngBytes(zeroExtended));
    WriteBytes(directory / "m100.pgm", {'P', '2', ' ', '4', ' ', '1', ' ', '1', '0', '0', ' ', '0', ' ', '5', '0', ' ',
                                        '9', '8', ' ', '1', '0', '0', '\n'});
    const auto path = [&](const char* name) { return (directory / name).string(); };
    struct Case {
        std::vector<std::string> Arguments;
        int ExitCode;
        const char* Message;
    } cases[] = {
        {{"encode", "--verify", path("zero.png"), path("zero.jls")}, 0, ""},
        {{"encode", path("m100.pgm"), path("m100.jls")}, 0, ""},
        {{"decode", path("m100.jls"), path("m100.png")}, 1,
         "MAXVAL 100 is not 2^b - 1, which PNG cannot keep: decode to .pgm, .ppm or .pam"},
        {{"decode", "-o", path("batch"), "--format", "png", path("m100.jls")}, 1, "MAXVAL 100 is not 2^b - 1"},
        {{"decode", path("m100.jls"), path("m100.pam")}, 0, ""},
        {{"decode", "--scale", path("m100.jls"), path("scaled.png")}, 0, ""},
        {{"decode", path("zero.jls"), path("zero-back.png")}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Arguments[0] + " " + c.Arguments[c.Arguments.size() - 1]);
        const TRun run = Jls(c.Arguments);
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err;
        EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
    }
    EXPECT_FALSE(fs::exists(directory / "m100.png"));
    EXPECT_FALSE(fs::exists(directory / "batch" / "m100.png"));
    EXPECT_TRUE(ReadText(directory / "m100.pam").starts_with("P7\n"));
    EXPECT_EQ(ReadImageFileForTest(directory / "m100.pam").samples, (std::vector<uint16_t>{0, 50, 98, 100}));
    EXPECT_EQ(ReadImageFileForTest(directory / "scaled.png").samples, (std::vector<uint16_t>{0, 128, 250, 255}));
    // Zero-extended 12-bit samples are coded at 12 bits and written back by bit replication.
    const TestImage back = ReadImageFileForTest(directory / "zero-back.png");
    EXPECT_EQ(back.maxval, 4095);
    EXPECT_EQ(back.samples, (std::vector<uint16_t>{4095, 0x123, 0}));
}

// gzip -t for streams: every stream decoded to its end, and a manifest checked again later.
TEST(Archive, TestDecodesEveryStreamToItsEndAndChecksAManifest)
{
    ScratchDirectory directory;
    const fs::path archive = directory / "archive";
    WritePgm(archive / "a.pgm", 1);
    fs::create_directories(archive / "p");
    WriteBytes(archive / "p" / "b.ppm", PnmBytes(MakeTestImage(40, 30, 3, 255), false));
    WriteBytes(archive / "p" / "c.pgm", PnmBytes(MakeTestImage(30, 20, 1, 4095), false));
    const fs::path out = directory / "out";
    const std::string manifest = (out / "MANIFEST").string();
    ASSERT_EQ(Jls({"encode", "-q", "-r", "-o", out.string(), "--manifest", manifest, archive.string()}).ExitCode, 0);
    ASSERT_EQ(Jls({"encode", "-q", "--near", "2", "-o", (out / "lossy").string(), "--base", archive.string(),
                   "--manifest", (out / "lossy" / "MANIFEST").string(), (archive / "a.pgm").string()})
                  .ExitCode,
              0);
    // A rerun lists what it converts and keeps what the manifest listed.
    WritePgm(archive / "d.pgm", 2);
    ASSERT_EQ(Jls({"encode", "-q", "-r", "-o", out.string(), "--skip-existing", "--manifest", manifest, archive.string()})
                  .ExitCode,
              0);
    const std::string listed = ReadText(manifest);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 5) << listed;
    // The tree moves with its manifest.
    fs::rename(out, directory / "moved");
    const fs::path moved = directory / "moved";
    const std::vector<uint8_t> whole = ReadBytes(moved / "p" / "b.jls");
    struct Case {
        const char* Name;
        std::function<void()> Damage;
        std::vector<std::string> Arguments;
        int ExitCode;
        std::string Message;
    } cases[] = {
        {"intact tree", {}, {"-r", moved.string()}, 0, "5 passed, 0 failed"},
        {"intact manifest", {}, {"--manifest", (moved / "MANIFEST").string()}, 0, "4 passed, 0 failed"},
        {"lossy manifest", {}, {"--manifest", (moved / "lossy" / "MANIFEST").string()}, 0, "1 passed, 0 failed"},
        {"truncated stream",
         [&] { WriteBytes(moved / "p" / "b.jls", std::vector<uint8_t>(whole.data(), whole.data() + whole.size() / 2)); },
         {"-r", moved.string()}, 1, "b.jls: "},
        {"truncated stream against the manifest", {}, {"--manifest", (moved / "MANIFEST").string()}, 1,
         "b.jls: has " + std::to_string(whole.size() / 2) + " bytes, the manifest says " + std::to_string(whole.size())},
        {"a bit flipped in the coded data",
         [&] {
             std::vector<uint8_t> flipped = whole;
             flipped[flipped.size() - 10] ^= 0x01;
             WriteBytes(moved / "p" / "b.jls", flipped);
         },
         {"--manifest", (moved / "MANIFEST").string()}, 1, "b.jls: differs from the output the manifest lists"},
        {"a stream that was replaced", [&] {
             // Removed first: MinGW's copy_file does not overwrite.
             fs::remove(moved / "a.jls");
             fs::copy_file(moved / "lossy" / "a.jls", moved / "a.jls");
         },
         {"--manifest", (moved / "MANIFEST").string()}, 1, "a.jls: has "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Damage)
            c.Damage();
        std::vector<std::string> arguments{"test"};
        arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
        const TRun run = Jls(arguments);
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err;
        EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
    }
    // info reads headers only: the truncated stream passes it.
    EXPECT_EQ(Jls({"info", "-q", (moved / "p" / "b.jls").string()}).ExitCode, 0);
}

// One JSON record per file and a summary; names that are not UTF-8 come back byte for byte
// through surrogate escapes, and control characters in names are escaped in messages.
TEST(Archive, JsonRecordsAndMessagesKeepOddNamesReadable)
{
#if defined(_WIN32)
    GTEST_SKIP() << "names of any bytes but '/' and NUL are POSIX's; Windows refuses control characters";
#endif
    ScratchDirectory directory;
    const std::string odd = std::string("odd\xff") + "\x1b" + "name\n.pgm";
    WritePgm(directory / "in" / odd, 1);
    WriteBytes(directory / "in" / "bad.pgm", {'P', '5', '\n'});
    const TRun run = Jls({"encode", "--json", "-r", "-o", (directory / "out").string(), (directory / "in").string()});
    EXPECT_EQ(run.ExitCode, 1);
    std::istringstream lines(run.Out);
    std::vector<std::string> records;
    for (std::string line; std::getline(lines, line);)
        records.push_back(line);
    ASSERT_EQ(records.size(), 3u) << run.Out;
    EXPECT_NE(records[0].find("\"status\":\"failed\""), std::string::npos) << records[0];
    EXPECT_NE(records[1].find("odd\\udcff\\u001bname\\u000a.pgm\",\"status\":\"converted\""), std::string::npos)
        << records[1];
    EXPECT_TRUE(records[2].starts_with("{\"summary\":{\"converted\":1,\"skipped\":0,\"failed\":1,")) << records[2];
    // The error line names the file on one line.
    const TRun dry = Jls({"encode", "-n", "-o", (directory / "out2").string(), (directory / "in" / odd).string(), "x.pgm"});
    EXPECT_EQ(dry.ExitCode, 1);
    EXPECT_NE(dry.Out.find("odd\xff\\x1Bname\\n.pgm -> "), std::string::npos) << dry.Out;
    EXPECT_NE(dry.Err.find("jls: x.pgm: cannot open file"), std::string::npos) << dry.Err;
    EXPECT_FALSE(fs::exists(directory / "out2"));
}

// A PNG chunk of a type and its data.
std::vector<uint8_t> PngChunk(const char* type, const std::string& data)
{
    std::vector<uint8_t> chunk;
    chunk.reserve(data.size() + 12);
    for (int i = 0; i < 4; ++i)  // big-endian length
        chunk.push_back(static_cast<uint8_t>(data.size() >> (24 - 8 * i)));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    const uint32_t crc = static_cast<uint32_t>(crc32(crc32(0, chunk.data() + 4, 4), chunk.data() + 8, static_cast<unsigned>(data.size())));
    for (int i = 0; i < 4; ++i)
        chunk.push_back(static_cast<uint8_t>(crc >> (24 - 8 * i)));
    return chunk;
}

// What a PNG says of its picture goes into the stream as other software reads it (JFIF
// density, COM text), comes back into a PNG, and is listed by info; what has no place is named.
TEST(Archive, ResolutionAndTextTravelFromPngToStreamAndBack)
{
    ScratchDirectory directory;
    std::vector<uint8_t> png = PngBytes(MakeTestImage(8, 4, 1, 255));
    // After IHDR (8 + 25 bytes): pHYs of 300 dpi across and 10001 per metre down, gAMA, text.
    const auto at = png.begin() + 33;
    std::vector<uint8_t> chunks;
    for (const auto& chunk : {PngChunk("pHYs", std::string("\0\0\x2E\x23\0\0\x27\x11\x01", 9)),
                              PngChunk("gAMA", std::string("\0\0\xB1\x8F", 4)),
                              PngChunk("tEXt", std::string("Title\0A scan of p. 3", 20))})
        chunks.insert(chunks.end(), chunk.begin(), chunk.end());
    png.insert(at, chunks.begin(), chunks.end());
    WriteBytes(directory / "in.png", png);
    const TRun encode = Jls({"encode", (directory / "in.png").string(), (directory / "x.jls").string()});
    EXPECT_EQ(encode.ExitCode, 0);
    EXPECT_NE(encode.Err.find("in.png: warning: left out of the stream, which has no place for them: gAMA"),
              std::string::npos) << encode.Err;
    // 11811 per metre is 300 dpi, but 10001 is neither whole dots per inch nor per centimetre:
    // both are rounded to dots per centimetre, and that is named too.
    EXPECT_NE(encode.Err.find("pHYs (resolution rounded"), std::string::npos) << encode.Err;
    const TRun info = Jls({"info", (directory / "x.jls").string()});
    EXPECT_NE(info.Out.find("text: Title: A scan of p. 3\n"), std::string::npos) << info.Out;
    EXPECT_NE(info.Out.find("resolution: "), std::string::npos) << info.Out;
    ASSERT_EQ(Jls({"decode", (directory / "x.jls").string(), (directory / "back.png").string()}).ExitCode, 0);
    const std::vector<uint8_t> back = ReadBytes(directory / "back.png");
    const TRawImage read = ReadPng(back);
    ASSERT_EQ(read.Metadata.Text.size(), 1u);
    EXPECT_EQ(read.Metadata.Text[0].Keyword, "Title");
    EXPECT_EQ(read.Metadata.Text[0].Text, "A scan of p. 3");
    EXPECT_TRUE(read.Metadata.ResolutionPerMetre);
    EXPECT_EQ(read.Metadata.ResolutionX, 11800u);
    EXPECT_EQ(read.Metadata.ResolutionY, 10000u);

    // A resolution of whole dots per inch comes back exactly.
    const TRun exact = Jls({"encode", "-f", (directory / "back.png").string(), (directory / "x.jls").string()});
    EXPECT_EQ(exact.ExitCode, 0);
    EXPECT_EQ(exact.Err, "");
}

// ICC profiles of any size travel in APP2 "ICC_PROFILE" segments of at most 64 kB, read back
// in sequence order; text of other software's COM segments is read whatever its form.
TEST(Archive, IccProfilesAndForeignCommentsSurviveTheStream)
{
    ScratchDirectory directory;
    WritePgm(directory / "in.pgm", 0);
    ASSERT_EQ(Jls({"encode", (directory / "in.pgm").string(), (directory / "x.jls").string()}).ExitCode, 0);
    const std::vector<uint8_t> stream = ReadBytes(directory / "x.jls");
    TImageMetadata metadata;
    for (int i = 0; i < 150000; ++i)
        metadata.IccProfile.push_back(static_cast<uint8_t>(i * 7));
    metadata.Text = {{"Author", "Someone"}};
    metadata.ResolutionX = metadata.ResolutionY = 11811;
    metadata.ResolutionPerMetre = true;
    std::vector<std::string> notKept;
    std::vector<TStreamSegment> segments = MetadataSegments(metadata, notKept);
    EXPECT_TRUE(notKept.empty());
    ASSERT_EQ(segments.size(), 5u);
    // Chunks out of order, and a comment of no keyword.
    std::swap(segments[1], segments[3]);
    segments.push_back({0xFE, {'p', 'l', 'a', 'i', 'n'}});
    const std::vector<uint8_t> carried = StreamWithSegments(stream, segments);
    const TImageMetadata read = MetadataOfStream(carried.data(), carried.size());
    EXPECT_EQ(read.IccProfile, metadata.IccProfile);
    EXPECT_EQ(read.ResolutionX, 11811u);
    ASSERT_EQ(read.Text.size(), 2u);
    EXPECT_EQ(read.Text[1].Keyword, "Comment");
    EXPECT_EQ(read.Text[1].Text, "plain");
    WriteBytes(directory / "icc.jls", carried);
    const TRun info = Jls({"info", (directory / "icc.jls").string()});
    EXPECT_NE(info.Out.find("ICC profile: 150000 bytes\n"), std::string::npos) << info.Out;
    ASSERT_EQ(Jls({"decode", (directory / "icc.jls").string(), (directory / "back.pgm").string()}).ExitCode, 0);
    EXPECT_EQ(ReadImageFileForTest(directory / "back.pgm").samples, ReadImageFileForTest(directory / "in.pgm").samples);
}

TEST(Archive, RerunSkipsFinishedFilesAndExistingOutputsNeedForce)
{
    ScratchDirectory directory;
    const fs::path archive = directory / "archive";
    for (int i = 0; i < 4; ++i)
        WritePgm(archive / ("d" + std::to_string(i % 2)) / ("f" + std::to_string(i) + ".pgm"), i);
    const std::string out = (directory / "out").string();
    const TRun first = Jls({"encode", "-r", "-o", out, "-j", "2", archive.string()});
    EXPECT_NE(first.Err.find("4 converted, 0 skipped, 0 failed"), std::string::npos) << first.Err;
    // An interrupted run: one output lost.
    fs::remove(directory / "out" / "d1" / "f3.jls");
    const auto before = fs::last_write_time(directory / "out" / "d0" / "f0.jls");
    struct Case {
        std::vector<std::string> Options;
        int ExitCode;
        const char* Summary;
    } cases[] = {
        {{"--skip-existing"}, 0, "1 converted, 3 skipped, 0 failed"},
        {{}, 1, "0 converted, 0 skipped, 4 failed"},
        {{"--force"}, 0, "4 converted, 0 skipped, 0 failed"},
        {{"--skip-existing", "-q"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Summary);
        std::vector<std::string> arguments{"encode", "-r", "-o", out};
        arguments.insert(arguments.end(), c.Options.begin(), c.Options.end());
        arguments.push_back(archive.string());
        const TRun run = Jls(arguments);
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err;
        if (*c.Summary) {
            EXPECT_NE(run.Err.find(c.Summary), std::string::npos) << run.Err;
        } else {
            EXPECT_EQ(run.Err, "");
        }
        if (c.ExitCode == 0 && c.Options[0] == "--skip-existing") {
            EXPECT_EQ(fs::last_write_time(directory / "out" / "d0" / "f0.jls"), before);
        }
        EXPECT_EQ(Tree(directory / "out").size(), 4u);
    }
}

TEST(Archive, VerifyChecksTheStreamBeforeWritingIt)
{
    ScratchDirectory directory;
    WriteBytes(directory / "in.ppm", PnmBytes(MakeTestImage(64, 40, 3, 255), false));
    struct Case {
        const char* Name;
        std::vector<std::string> Options;
        // The test seam damages the coded stream in memory after coding.
        bool DamageStream;
        int ExitCode;
        const char* Error;
    } cases[] = {
        {"lossless", {}, false, 0, ""},
        {"near-lossless, plane by plane", {"--near", "3", "--ilv", "0"}, false, 0, ""},
        {"damaged stream", {}, true, 1, "verification failed"},
        {"damaged near-lossless stream", {"--near", "2"}, true, 1, "verification failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> arguments{"encode", "--verify"};
        arguments.insert(arguments.end(), c.Options.begin(), c.Options.end());
        arguments.insert(arguments.end(), {(directory / "in.ppm").string(), (directory / "out.jls").string()});
        TJlsSetting setting;
        if (c.DamageStream)
            setting.Environment.push_back("JLS_TEST_DAMAGE_STREAM=1");
        const TRun run = Jls(arguments, setting);
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err;
        EXPECT_NE(run.Err.find(c.Error), std::string::npos) << run.Err;
        EXPECT_EQ(fs::exists(directory / "out.jls"), c.ExitCode == 0);
        fs::remove(directory / "out.jls");
    }
}

// directory/archive holding count colour images large enough for a batch to take a while.
fs::path LargeFiles(const ScratchDirectory& directory, int count)
{
    const fs::path archive = directory / "archive";
    fs::create_directories(archive);
    const std::vector<uint8_t> image = PnmBytes(MakeTestImage(600, 400, 3, 255), false);
    for (int i = 0; i < count; ++i)
        WriteBytes(archive / ("f" + std::to_string(i) + ".ppm"), image);
    return archive;
}

TEST(Archive, TerminationMidBatchLeavesNoTemporaryFile)
{
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX signals";
#else
    ScratchDirectory directory;
    const fs::path archive = LargeFiles(directory, 60);
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        const fs::path out = directory / ("out" + std::to_string(signal));
        const int pid = StartJls({"encode", "-r", "-j", "2", "-o", out.string(), archive.string()});
        // Until the batch is under way.
        for (int wait = 0; wait < 2000 && Tree(out).size() < 3; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        kill(pid, signal);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
        const std::vector<std::string> left = Tree(out);
        EXPECT_LT(left.size(), 60u) << "the batch ended before the signal";
        for (const auto& name : left)
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
#endif
}

// A process killed outright leaves its temporary file; the next run writing into that folder
// removes it once the process is gone, and leaves those of live processes alone.
TEST(Archive, AKilledRunLeavesNothingThatARerunDoesNotClear)
{
    ScratchDirectory directory;
    const fs::path archive = LargeFiles(directory, 16);
    const fs::path out = directory / "out";
    const int pid = StartJls({"encode", "-r", "-j", "2", "-o", out.string(), archive.string()});
    for (int wait = 0; wait < 2000 && Tree(out).size() < 3; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    KillJls(pid);
    // As a process killed while writing leaves them: one of a process gone, one of a live one.
    const std::string host = ThisHostName();
    const std::string abandoned = "f0.jls.tmp-" + host + "-" + std::to_string(EndedProcessId()) + "-0";
    const std::string live = "f1.jls.tmp-" + host + "-" + std::to_string(ThisProcessId()) + "-0";
    WriteBytes(out / abandoned, {1, 2});
    WriteBytes(out / live, {1, 2});
    const TRun rerun = Jls({"encode", "-q", "-r", "-o", out.string(), "--skip-existing", archive.string()});
    EXPECT_EQ(rerun.ExitCode, 0) << rerun.Err;
    std::vector<std::string> left = Tree(out);
    EXPECT_EQ(left.size(), 17u);
    EXPECT_EQ(std::count(left.begin(), left.end(), live), 1);
    EXPECT_EQ(std::count(left.begin(), left.end(), abandoned), 0);
    fs::remove(out / live);
    // Every output is whole.
    const TRun test = Jls({"test", "-r", out.string()});
    EXPECT_EQ(test.ExitCode, 0) << test.Err;
    EXPECT_NE(test.Err.find("16 passed, 0 failed"), std::string::npos) << test.Err;
}

TEST(Archive, ModificationTimeAndPermissionsAreCopiedUnlessNoKeep)
{
    ScratchDirectory directory;
    const fs::path input = directory / "in.pgm";
    WritePgm(input, 0);
    fs::permissions(input, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    auto then = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(input, then);
    // As the file system keeps it: NTFS in steps of 100 ns.
    then = fs::last_write_time(input);
    struct Case {
        const char* Command;
        const char* Input;
        const char* Output;
        bool Keep;
    } cases[] = {
        {"encode", "in.pgm", "a.jls", true},
        {"encode", "in.pgm", "b.jls", false},
        {"decode", "a.jls", "c.png", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Output);
        std::vector<std::string> arguments{c.Command, (directory / c.Input).string(), (directory / c.Output).string()};
        if (!c.Keep)
            arguments.insert(arguments.begin() + 1, "--no-keep");
        const TRun run = Jls(arguments);
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        const fs::path output = directory / c.Output;
        EXPECT_EQ(fs::last_write_time(output) == then, c.Keep);
#if !defined(_WIN32)
        // Windows has no permission bits to keep.
        EXPECT_EQ(fs::status(output).permissions() == fs::status(input).permissions(), c.Keep);
#endif
    }
}

// "name":value of a JSON object printed on one line.
std::string JsonField(const std::string& line, const std::string& name)
{
    std::smatch match;
    if (std::regex_search(line, match, std::regex("\"" + name + "\":(\\[\\[.*?\\]\\]|\\[[^\\]]*\\]|\"[^\"]*\"|[^,}]+)")))
        return match[1].str();
    return "(missing)";
}

TEST(Archive, InfoReadsHeadersOfManyFilesAndMatchesTheDecoder)
{
    ScratchDirectory directory;
    WriteBytes(directory / "grey.pgm", PnmBytes(MakeTestImage(33, 17, 1, 4095), false));
    ASSERT_EQ(Jls({"encode", "--near", "2", "--restart", "3", (directory / "grey.pgm").string(),
                   (directory / "grey.jls").string()})
                  .ExitCode,
              0);
    const fs::path foreign = fs::path(JLS_VECTORS) / "foreign" / "jls";
    struct Case {
        fs::path File;
        std::vector<std::pair<std::string, std::string>> Fields;
    } cases[] = {
        {directory / "grey.jls",
         {{"width", "33"}, {"height", "17"}, {"components", "1"}, {"bits_per_sample", "12"}, {"maxval", "4095"},
          {"near", "2"}, {"restart_interval", "3"}, {"reset", "64"}}},
        // Ids from 0, and segments before the frame header.
        {foreign / "ids0_ilv1_e2.jls",
         {{"component_ids", "[0,1,2]"}, {"near", "2"}, {"interleave", "1"}, {"sampling", "[[1,1],[1,1],[1,1]]"}}},
        {foreign / "sub_ilv1_e0.jls",
         {{"components", "3"}, {"interleave", "1"}, {"sampling", "[[2,2],[1,2],[1,1]]"},
          {"component_sizes", "[[128,96],[64,96],[64,48]]"}}},
        // Zero fields of the preset parameters mean the defaults.
        {foreign / "lse_zero_fields.jls",
         {{"maxval", "255"}, {"t1", "3"}, {"t2", "7"}, {"t3", "21"}, {"reset", "64"}}},
    };
    std::vector<std::string> arguments{"info", "--json"};
    for (const auto& c : cases)
        arguments.push_back(c.File.generic_string());
    const TRun run = Jls(arguments);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    std::istringstream lines(run.Out);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File.filename().string());
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_TRUE(line.starts_with("{") && line.ends_with("}")) << line;
        EXPECT_EQ(JsonField(line, "file"), "\"" + c.File.generic_string() + "\"");
        for (const auto& [name, value] : c.Fields)
            EXPECT_EQ(JsonField(line, name), value) << name << " in " << line;
    }
    // The decoder agrees on what the header says.
    ASSERT_EQ(Jls({"decode", (directory / "grey.jls").string(), (directory / "back.pgm").string()}).ExitCode, 0);
    const TestImage decoded = ReadImageFileForTest(directory / "back.pgm");
    EXPECT_EQ(decoded.width, 33);
    EXPECT_EQ(decoded.height, 17);
    EXPECT_EQ(decoded.maxval, 4095);

#if !defined(_WIN32)
    // Standard output that cannot be written fails the run (Windows has no full device).
    TJlsSetting full;
    full.Stdout = "/dev/full";
    const TRun failed = Jls({"info", (directory / "grey.jls").string()}, full);
    EXPECT_EQ(failed.ExitCode, 1);
    EXPECT_NE(failed.Err.find("standard output: cannot write"), std::string::npos) << failed.Err;
    EXPECT_EQ(Jls({"decode", (directory / "grey.jls").string(), "-"}, full).ExitCode, 1);
#endif
}

TEST(Archive, BinaryOutputToATerminalIsRefused)
{
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX pseudo-terminals";
#else
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    ScratchDirectory directory;
    WritePgm(directory / "in.pgm", 0);
    ASSERT_EQ(Jls({"encode", (directory / "in.pgm").string(), (directory / "x.jls").string()}).ExitCode, 0);
    TJlsSetting setting;
    setting.Stdout = ptsname(terminal);
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"encode", (directory / "in.pgm").string(), "-"}, {"decode", (directory / "x.jls").string(), "-"}}) {
        SCOPED_TRACE(arguments[0]);
        const TRun run = Jls(arguments, setting);
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_EQ(run.Err, "jls: standard output: will not write binary data to a terminal\n");
    }
    close(terminal);
#endif
}

// A stream of a small image whose frame header claims 65535 x 65535 pixels.
std::vector<uint8_t> JlsSizeBomb(const std::vector<uint8_t>& stream)
{
    std::vector<uint8_t> bomb = stream;
    for (size_t i = 2; i + 9 < bomb.size(); ++i)
        if (bomb[i] == 0xFF && bomb[i + 1] == 0xF7) {
            for (size_t j = i + 5; j < i + 9; ++j)
                bomb[j] = 0xFF;
            break;
        }
    return bomb;
}

// GCC names the address sanitizer by a macro, clang by a feature.
#if defined(__SANITIZE_ADDRESS__)
#define ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ADDRESS_SANITIZER 1
#endif
#endif

TEST(Archive, SizeBombsAreRefusedWithLittleMemory)
{
    ScratchDirectory directory;
    WriteBytes(directory / "small.pgm", PnmBytes(MakeTestImage(64, 64, 1, 255), false));
    ASSERT_EQ(Jls({"encode", (directory / "small.pgm").string(), (directory / "small.jls").string()}).ExitCode, 0);
    WriteBytes(directory / "bomb.jls", JlsSizeBomb(ReadBytes(directory / "small.jls")));
    WriteBytes(directory / "bomb.png", PngSizeBomb());
    constexpr long LIMIT_KB = 100 * 1024;
    struct Case {
        const char* Name;
        std::vector<std::string> Arguments;
        int ExitCode;
        const char* Message;
    } cases[] = {
        {"PNG bomb", {"encode", "bomb.png", "out.jls"}, 1, "65535 x 65535 pixels exceeds the limit of 1073741824 pixels (see --max-pixels)"},
        {"PNG bomb past a raised limit", {"encode", "--max-pixels", "5000000000", "bomb.png", "out.jls"}, 1,
         "cannot hold them"},
        {"JPEG-LS bomb", {"decode", "bomb.jls", "out.pgm"}, 1, "65535 x 65535 pixels exceeds the limit"},
        {"JPEG-LS bomb, info", {"info", "bomb.jls"}, 0, ""},
        // Samples are taken as the data fills them, not zeroed from the header's claim.
        {"JPEG-LS bomb past a raised limit", {"decode", "--max-pixels", "5000000000", "bomb.jls", "out.pgm"}, 1,
         "bomb.jls"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> arguments;
        for (const auto& argument : c.Arguments)
            arguments.push_back(argument.find('.') == std::string::npos ? argument : (directory / argument).string());
        const TRun run = Jls(arguments);
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err;
        EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
#ifdef ADDRESS_SANITIZER
        // The address sanitizer maps shadow memory for the whole claimed buffer.
        const bool measured = std::string(c.Name) != "JPEG-LS bomb past a raised limit";
#else
        const bool measured = true;
#endif
        if (measured) {
            EXPECT_LT(run.MaxResidentKB, LIMIT_KB);
        }
        if (c.ExitCode == 0) {
            EXPECT_NE(run.Out.find("width: 65535"), std::string::npos) << run.Out;
        }
    }
}

TEST(Archive, SignificantBitsSurviveAPngRoundTrip)
{
    for (int bits : {1, 2, 4, 5, 12}) {
        SCOPED_TRACE(bits);
        ScratchDirectory directory;
        const int maxval = (1 << bits) - 1;
        const TestImage image = MakeTestImage(21, 13, bits >= 5 ? 3 : 1, maxval);
        // Stored at 8 or 16 bits with sBIT, as scanners write them.
        TPngFixture fixture{image.width, image.height, image.components == 1 ? 0 : 2, bits > 8 ? 16 : 8, {}, {}, false,
                            bits, false};
        const int depth = fixture.BitDepth;
        for (uint16_t value : image.samples) {
            uint32_t scaled = 0;
            for (int shift = depth - bits; shift > -bits; shift -= bits)
                scaled |= static_cast<uint32_t>(shift >= 0 ? value << shift : value >> -shift);
            if (depth == 16)
                fixture.Rows.push_back(static_cast<uint8_t>(scaled >> 8));
            fixture.Rows.push_back(static_cast<uint8_t>(scaled));
        }
        WriteBytes(directory / "in.png", PngBytes(fixture));
        ASSERT_EQ(Jls({"encode", (directory / "in.png").string(), (directory / "x.jls").string()}).ExitCode, 0);
        const TRun info = Jls({"info", "--json", (directory / "x.jls").string()});
        EXPECT_EQ(JsonField(info.Out, "maxval"), std::to_string(maxval));
        ASSERT_EQ(Jls({"decode", (directory / "x.jls").string(), (directory / "out.png").string()}).ExitCode, 0);
        const TPngLayout in = PngLayoutOf(ReadBytes(directory / "in.png"));
        const TPngLayout out = PngLayoutOf(ReadBytes(directory / "out.png"));
        EXPECT_EQ(out.Rows, in.Rows) << "a lossless PNG round trip is sample for sample";
        EXPECT_EQ(out.SignificantBits, bits);
        EXPECT_EQ(out.BitDepth, depth);
    }
}

// Jobs that each started every CPU's threads would oversubscribe the machine: with more than
// one job a file gets one thread unless --threads says otherwise.
TEST(Archive, JobsCodeEachFileWithOneThreadUnlessAsked)
{
    struct Case {
        int32_t Jobs;
        int32_t Threads;
        size_t Inputs;
        int32_t Expected;
    } cases[] = {
        {2, 0, 3, 1},
        {2, 3, 3, 3},
        {1, 0, 3, 0},
        // One input runs one job, whatever -j says.
        {4, 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("-j " + std::to_string(c.Jobs) + " --threads " + std::to_string(c.Threads) + ", " +
                     std::to_string(c.Inputs) + " inputs");
        ScratchDirectory directory;
        TCommandLine line;
        line.Command = TCommand::Encode;
        line.Quiet = true;
        line.OutputDirectory = (directory / "out").string();
        line.Jobs = c.Jobs;
        line.Threads = c.Threads;
        for (size_t i = 0; i < c.Inputs; ++i)
            line.Files.push_back("in" + std::to_string(i) + ".pgm");
        std::mutex mutex;
        std::vector<int32_t> seen;
        EXPECT_EQ(RunBatch(line,
                           [&](const std::string&, const std::string&, const TCommandLine& fileLine) {
                               const std::lock_guard<std::mutex> lock(mutex);
                               seen.push_back(fileLine.Threads);
                               return TConversion{};
                           }),
                  0);
        EXPECT_EQ(seen, std::vector<int32_t>(c.Inputs, c.Expected));
    }
}

}  // namespace
