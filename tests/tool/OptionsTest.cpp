// The command line: what each form sets, and which are usage errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "Options.h"
#include "ToolErrors.h"

namespace {

// Splits on runs of whitespace, with no quoting or escaping, so a table row cannot express an
// argument that contains a space or is empty. An empty string gives an empty vector, which the "no
// command" row below depends on.
std::vector<std::string> Split(const std::string& text)
{
    std::istringstream stream(text);
    std::vector<std::string> words;
    for (std::string word; stream >> word;)
        words.push_back(word);
    return words;
}

TEST(CommandLine, SetsWhatEachFormAsksFor)
{
    using Files = std::vector<std::string>;
    // Arguments holds the words after the program name, starting with the command or a global
    // option. Check runs only on a successful parse and looks at the fields that its row is about,
    // not at the whole result.
    struct Case {
        const char* Arguments;
        std::function<void(const TCommandLine&)> Check;
    } cases[] = {
        {"encode --near 3 --ilv 0 --t1 5 --t2=9 --t3 30 --reset 32 --restart 8 --maxval 4095 a.pgm b.jls",
         [](const TCommandLine& line) {
             EXPECT_EQ(line.Command, TCommand::Encode);
             EXPECT_EQ(line.Encode.NEAR, 3);
             EXPECT_EQ(line.Encode.InterleavedMode, 0);
             EXPECT_EQ(line.Encode.T1, 5);
             // This row mixes both spellings of a long option's value: --t2=9 joins it with an
             // equals sign, while the others take the next word.
             EXPECT_EQ(line.Encode.T2, 9);
             EXPECT_EQ(line.Encode.T3, 30);
             EXPECT_EQ(line.Encode.RESET, 32);
             EXPECT_EQ(line.Encode.RestartInterval, 8);
             EXPECT_EQ(line.Encode.MAXVAL, 4095);
             EXPECT_EQ(line.Files, (Files{"a.pgm", "b.jls"}));
         }},
        {"encode a.png b.jls",
         [](const TCommandLine& line) {
             // Interleave mode 0 is a real choice, as the first row shows, so absence has to be an
             // empty optional and not a zero. MAXVAL can use plain 0 for "not given" because
             // --maxval 0 is refused as out of range.
             EXPECT_FALSE(line.Encode.InterleavedMode.has_value());
             EXPECT_FALSE(line.Encode.RESET.has_value());
             EXPECT_EQ(line.Encode.MAXVAL, 0);
         }},
        {"decode -o out --format png -j4 a.jls b.jls",
         [](const TCommandLine& line) {
             EXPECT_EQ(line.OutputDirectory, "out");
             EXPECT_EQ(line.OutputFormat, "png");
             EXPECT_EQ(line.Jobs, 4);
             EXPECT_EQ(line.Files, (Files{"a.jls", "b.jls"}));
         }},
        {"decode -o out a.jls", [](const TCommandLine& line) { EXPECT_EQ(line.OutputFormat, "pgm"); }},
        // Short flags bundled; the first that takes a value takes the rest, or the next word.
        {"encode -qrvnLj3 -o out --include *.png --exclude tmp* --include *.pgm d",
         [](const TCommandLine& line) {
             // In -qrvnLj3 the letters q, r, v, n and L each set a flag, then j takes a value and
             // so consumes the remaining "3".
             EXPECT_TRUE(line.Quiet && line.Recursive && line.ListFiles && line.DryRun && line.FollowLinks);
             EXPECT_EQ(line.Jobs, 3);
             // Repeated patterns accumulate in the order given, even with an --exclude between
             // them; a later --include does not replace an earlier one.
             EXPECT_EQ(line.Include, (Files{"*.png", "*.pgm"}));
             EXPECT_EQ(line.Exclude, (Files{"tmp*"}));
         }},
        {"encode -rfo out --rm --checksum --keep-extension --manifest m d",
         [](const TCommandLine& line) {
             // In -rfo nothing follows the o, so it takes the next word, "out". The row never
             // passes --verify, yet Verify must be set: it has to follow from the other options
             // given.
             EXPECT_TRUE(line.Recursive && line.Force && line.RemoveSources && line.Verify && line.Checksum &&
                         line.KeepExtension);
             EXPECT_EQ(line.OutputDirectory, "out");
             EXPECT_EQ(line.Manifest, "m");
         }},
        {"test -rj 2 --manifest m --json", [](const TCommandLine& line) {
             // No input file is named here. The manifest alone satisfies the command, whereas a
             // bare "test" is refused in the table below.
             EXPECT_EQ(line.Command, TCommand::Test);
             EXPECT_TRUE(line.Recursive && line.Json);
             EXPECT_EQ(line.Jobs, 2);
         }},
        {"bench --repeat 2 --near 1 a.png b.ppm",
         [](const TCommandLine& line) {
             EXPECT_EQ(line.Repeat, 2);
             EXPECT_EQ(line.Encode.NEAR, 1);
         }},
        {"--verbose info x.jls",
         [](const TCommandLine& line) {
             // --verbose is accepted ahead of the command. An option such as --near, which belongs
             // to particular commands, is unknown in that position.
             EXPECT_TRUE(line.Verbose);
             EXPECT_EQ(line.Files, (Files{"x.jls"}));
         }},
        {"encode - -", [](const TCommandLine& line) { EXPECT_EQ(line.Files, (Files{"-", "-"})); }},
        {"encode -- -odd.pgm out.jls", [](const TCommandLine& line) { EXPECT_EQ(line.Files[0], "-odd.pgm"); }},
        {"--help", [](const TCommandLine& line) { EXPECT_TRUE(line.Help); }},
        {"decode --help",
         [](const TCommandLine& line) {
             // Asking for help lifts the demand for operands: no file is named, and the parse must
             // still succeed and keep the command, so that the matching help can be chosen.
             EXPECT_TRUE(line.Help);
             EXPECT_EQ(line.Command, TCommand::Decode);
         }},
        {"--version", [](const TCommandLine& line) { EXPECT_TRUE(line.Version); }},
        {"encode -f --no-keep --drop-alpha --max-pixels 5000000000 -q a.pgm b.png",
         [](const TCommandLine& line) {
             // Besides setting Force, -f is what lets this row through, since encoding to b.png
             // without it is a usage error.
             EXPECT_TRUE(line.Force);
             EXPECT_FALSE(line.KeepAttributes);
             EXPECT_TRUE(line.DropAlpha);
             // 5000000000 is above 4294967295, the largest 32-bit unsigned value, so this fails if
             // the count is ever parsed or stored in 32 bits.
             EXPECT_EQ(line.MaxPixels, 5000000000u);
             EXPECT_TRUE(line.Quiet);
         }},
        {"encode a.pgm b.jls",
         [](const TCommandLine& line) {
             EXPECT_FALSE(line.Force);
             EXPECT_TRUE(line.KeepAttributes);
             // The defaults: 1 << 30 is 1073741824 pixels. Jobs is 0 when -j is absent, a value
             // the user cannot type because -j 0 is refused.
             EXPECT_EQ(line.MaxPixels, uint64_t(1) << 30);
             EXPECT_EQ(line.Jobs, 0);
         }},
        {"encode -r -o out --files-from - -0 --base in --skip-existing --verify --jobs=3 in",
         [](const TCommandLine& line) {
             EXPECT_TRUE(line.Recursive);
             // A lone dash is taken as the value of --files-from, not as an option or an input,
             // and the -0 after it is still read as a flag.
             EXPECT_EQ(line.FilesFrom, "-");
             EXPECT_TRUE(line.NulSeparated);
             EXPECT_EQ(line.BaseDirectory, "in");
             EXPECT_TRUE(line.SkipExisting);
             EXPECT_TRUE(line.Verify);
             EXPECT_EQ(line.Jobs, 3);
         }},
        {"info --json --files-from list", [](const TCommandLine& line) { EXPECT_TRUE(line.Json); }},
        {"encode --threads 4 a.pgm b.jls", [](const TCommandLine& line) { EXPECT_EQ(line.Threads, 4); }},
        {"decode --threads=1024 -o d a.jls", [](const TCommandLine& line) { EXPECT_EQ(line.Threads, 1024); }},
        {"bench --threads 0 a.pgm", [](const TCommandLine& line) { EXPECT_EQ(line.Threads, 0); }},
        {"decode a.jls b.pgm", [](const TCommandLine& line) { EXPECT_EQ(line.Threads, 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Arguments);
        // Nothing catches an exception here, so a row that is wrongly refused ends the whole test
        // and the rows after it do not run.
        c.Check(ParseCommandLine(Split(c.Arguments)));
    }
}

TEST(CommandLine, RefusesMisuseWithAReason)
{
    // Reason is a fragment that must occur somewhere in the message, so the wording around it may
    // change without touching this table.
    struct Case {
        const char* Arguments;
        const char* Reason;
    } cases[] = {
        {"", "no command"},
        {"frobnicate a b", "unknown command 'frobnicate'"},
        {"--near 3 encode a.pgm b.jls", "unknown option --near"},
        {"encode a.pgm", "needs INPUT and OUTPUT"},
        {"encode a.pgm b.jls c.jls", "needs INPUT and OUTPUT"},
        {"encode --near 256 a.pgm b.jls", "--near must be in 0..255"},
        {"encode --near x a.pgm b.jls", "--near needs a number"},
        {"encode --ilv 3 a.pgm b.jls", "--ilv must be in 0..2"},
        {"encode --maxval 0 a.pgm b.jls", "--maxval must be in 1..65535"},
        {"encode --t1 a.pgm b.jls", "--t1 needs a number"},
        {"encode a.pgm b.jls --restart", "--restart needs a value"},
        {"encode --verbose=1 a.pgm b.jls", "takes no value"},
        {"encode --format png a.pgm b.jls", "unknown option --format for encode"},
        {"bench --t1 3 a.pgm", "unknown option --t1 for bench"},
        {"encode a.bmp b.jls", "a.bmp: unknown image format"},
        {"decode a.jls b.txt", "b.txt: unknown image format"},
        {"decode --format png a.jls b.png", "--format applies with -o"},
        {"decode -o d --format bmp a.jls", "--format must be pgm, pnm, pam or png"},
        {"encode -o d", "at least one input"},
        {"encode -qx -o d a.pgm", "unknown option -x for encode"},
        {"encode --rm a.pgm b.jls", "--rm applies with -o DIR"},
        {"encode --skip-existing a.pgm b.jls", "--skip-existing applies with -o DIR"},
        {"decode --manifest m a.jls b.pgm", "unknown option --manifest for decode"},
        {"test", "test needs at least one INPUT.jls or --manifest FILE"},
        {"encode -o d a.pgm -", "'-' cannot be an input with -o"},
        {"encode -j 0 -o d a.pgm", "-j must be in"},
        {"info", "at least one INPUT.jls"},
        {"encode a.pgm b.png", "b.png: an encoded file's name ends in .jls (use --force"},
        {"encode --files-from list a.pgm b.jls", "--files-from needs -o DIR"},
        {"decode -r a b.pgm", "-r needs -o DIR"},
        {"encode --skip-existing a.pgm b.jls", "--skip-existing applies with -o DIR"},
        {"encode -f --skip-existing -o d a.pgm", "exclude each other"},
        {"encode --max-pixels 0 a.pgm b.jls", "--max-pixels needs a positive number"},
        {"encode -q --verbose a.pgm b.jls", "exclude each other"},
        {"info --verify a.jls", "unknown option --verify for info"},
        {"bench", "at least one input"},
        {"bench --repeat 0 a.pgm", "--repeat must be in"},
        {"encode --threads -1 a.pgm b.jls", "--threads must be in 0..1024, got -1"},
        {"decode --threads 1025 a.jls b.pgm", "--threads must be in 0..1024"},
        {"bench --threads two a.pgm", "--threads needs a number"},
        {"info --threads 2 a.jls", "unknown option --threads for info"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Arguments);
        try {
            ParseCommandLine(Split(c.Arguments));
            // Reached only if the parse did not throw. The failure is non-fatal, so the remaining
            // rows still run. An exception of another type is not caught below and would end the
            // test.
            ADD_FAILURE() << "accepted";
        } catch (const EUsageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.Reason), std::string::npos) << "got: " << e.what();
        }
    }
}

// Reads a file from the tools directory, whitespace included. A file that cannot be opened gives
// an empty string and no error, so callers must check for that themselves.
std::string SourceText(const char* name)
{
    std::ifstream file(std::string(JLS_TOOLS_DIR) + "/" + name);
    return {std::istreambuf_iterator<char>(file), {}};
}

TEST(CommandLine, EveryOptionIsInTheManPageAndTheCompletion)
{
    const std::string manPage = SourceText("jls.1");
    const std::string completion = SourceText("jls-completion.bash");
    ASSERT_FALSE(manPage.empty());
    ASSERT_FALSE(completion.empty());
    // This list is written by hand: a new command is not covered until it is added here.
    for (TCommand command : {TCommand::Encode, TCommand::Decode, TCommand::Info, TCommand::Bench, TCommand::Test}) {
        SCOPED_TRACE(CommandName(command));
        // The completion's list for the command, up to the next case.
        const size_t start = completion.find(std::string("    ") + CommandName(command) + ")\n        options=");
        // The search text fixes the script's layout, indentation and line break included, so
        // reformatting the completion fails here. Stopping matters too, because substr would throw
        // if start were npos.
        ASSERT_NE(start, std::string::npos);
        // Cutting at the next ";;" keeps an option listed for another command from satisfying this
        // one.
        std::string options = completion.substr(start, completion.find(";;", start) - start);
        // Turning quotes and newlines into spaces leaves names at the edges of the list delimited
        // like the rest: options='--a --b' becomes "options= --a --b ".
        std::replace_if(options.begin(), options.end(), [](char c) { return c == '\'' || c == '\n'; }, ' ');
        std::istringstream names(OptionNames(command));
        for (std::string name; std::getline(names, name);) {
            std::string roff;
            // The man page is expected to write each hyphen as \-, so --near is looked up as
            // \-\-near.
            for (char c : name)
                roff += c == '-' ? std::string("\\-") : std::string(1, c);
            EXPECT_NE(manPage.find(roff), std::string::npos) << name << " missing from jls.1";
            // The spaces on both sides demand a whole word; otherwise --files-from would count as
            // a match for a name like --files. The one appended to options covers a name at its
            // very end.
            EXPECT_NE((options + " ").find(" " + name + " "), std::string::npos) << name << " missing from the completion";
            EXPECT_NE(HelpText(command).find(name), std::string::npos) << name << " missing from --help";
        }
    }
}

}  // namespace
