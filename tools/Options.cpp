/*
 * Turns the words of a command line into a TCommandLine, and writes the help and the option lists
 * from the same data. One table, OPTIONS, holds each option's spellings, the commands that take
 * it, its help and the function that stores its value; the parser, OptionHelp and OptionNames read
 * it. Parsing finds the command first, then applies options and gathers files, and checks last how
 * they combine, since they may come in any order. A mistake of the user's leaves as EUsageError.
 */
#include "Options.h"

#include <algorithm>
#include <charconv>
#include <functional>

#include "ImageFile.h"
#include "ToolErrors.h"

namespace {

constexpr unsigned Bit(TCommand command) { return 1u << static_cast<unsigned>(command); }
constexpr unsigned ENCODE = Bit(TCommand::Encode);
constexpr unsigned DECODE = Bit(TCommand::Decode);
constexpr unsigned INFO = Bit(TCommand::Info);
constexpr unsigned BENCH = Bit(TCommand::Bench);
constexpr unsigned TEST = Bit(TCommand::Test);
constexpr unsigned CONVERT = ENCODE | DECODE;
// Commands that read whole trees of files.
constexpr unsigned WALK = CONVERT | INFO | TEST;
constexpr unsigned ALL = ENCODE | DECODE | INFO | BENCH | TEST;

// The whole text has to be the number: from_chars stops at the x of '12x', and takes no leading
// blank or plus sign. '-3' does parse and is then refused by the range. Both limits must fit
// int32_t, since the result is cast to it.
int32_t Number(const std::string& option, const std::string& text, int64_t low, int64_t high)
{
    // Wider than the result, so that 4294967296 is read whole and gets the message about the
    // range, not the one about a missing number.
    int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || text.empty())
        throw EUsageError("option " + option + " needs a number, got '" + text + "'");
    if (value < low || value > high)
        throw EUsageError("option " + option + " must be in " + std::to_string(low) + ".." + std::to_string(high) +
                          ", got " + text);
    return static_cast<int32_t>(value);
}

struct TOptionSpec {
    const char* Name;
    // Another spelling, or null.
    const char* Alias;
    // The value's placeholder in --help; null for a flag.
    const char* Value;
    // Commands that accept it.
    unsigned Commands;
    // For --help; further lines start with '\n'.
    const char* Help;
    // Gets the option as the user spelled it, for use in errors, and an empty value for a flag.
    // Where a value has limits they are checked here, before it is stored.
    std::function<void(TCommandLine&, const std::string& option, const std::string& value)> Apply;
};

// Help lists the rows in this order. FindOption returns the first match, so a spelling must not
// occur twice; -v and --verbose are two options, not two names of one. An option given again
// overwrites its earlier value, except --include and --exclude, which add to their lists.
const TOptionSpec OPTIONS[] = {
    {"--near", nullptr, "N", ENCODE | BENCH, "allowed error NEAR (default 0, lossless)",
     [](TCommandLine& l, const std::string& o, const std::string& v) { l.Encode.NEAR = Number(o, v, 0, 255); }},
    {"--ilv", nullptr, "0|1|2", ENCODE | BENCH,
     "interleave mode of colour images: 0 plane by plane, 1 line,\n2 sample (default 1; one component is always 0)",
     [](TCommandLine& l, const std::string& o, const std::string& v) { l.Encode.InterleavedMode = Number(o, v, 0, 2); }},
    {"--t1", nullptr, "N", ENCODE, "threshold T1 (default 0: computed from MAXVAL and NEAR)",
     [](TCommandLine& l, const std::string& o, const std::string& v) { l.Encode.T1 = Number(o, v, 0, 65535); }},
    {"--t2", nullptr, "N", ENCODE, "threshold T2 (default 0: computed)",
     [](TCommandLine& l, const std::string& o, const std::string& v) { l.Encode.T2 = Number(o, v, 0, 65535); }},
    {"--t3", nullptr, "N", ENCODE, "threshold T3 (default 0: computed)",
     [](TCommandLine& l, const std::string& o, const std::string& v) { l.Encode.T3 = Number(o, v, 0, 65535); }},
    {"--reset", nullptr, "N", ENCODE, "RESET (default 64)",
     [](TCommandLine& l, const std::string& o, const std::string& v) { l.Encode.RESET = Number(o, v, 0, 65535); }},
    {"--restart", nullptr, "N", ENCODE, "restart interval in rows (default 0: none)",
     [](TCommandLine& l, const std::string& o, const std::string& v) {
         l.Encode.RestartInterval = Number(o, v, 0, 65535);
     }},
    {"--color-transform", nullptr, "0|1|2|3", ENCODE | BENCH,
     "code RGB through colour transform 1, 2 or 3 (default 0: none):\n"
     "photographs 10-30% smaller, lossless only; only some decoders\nread such files",
     [](TCommandLine& l, const std::string& o, const std::string& v) {
         l.Encode.ColorTransform = Number(o, v, 0, 3);
     }},
    {"--maxval", nullptr, "N", ENCODE, "MAXVAL (default: the input's maxval, or 2^b - 1 for a PNG of sBIT b)",
     [](TCommandLine& l, const std::string& o, const std::string& v) { l.Encode.MAXVAL = Number(o, v, 1, 65535); }},
    {"--drop-alpha", nullptr, nullptr, ENCODE | BENCH, "drop an alpha channel (default: refuse such images)",
     [](TCommandLine& l, const std::string&, const std::string&) { l.DropAlpha = true; }},
    {"--max-pixels", nullptr, "N", CONVERT | BENCH,
     "refuse images of more pixels at once, from their headers\n(default 1073741824)",
     [](TCommandLine& l, const std::string& o, const std::string& v) {
         // Not read with Number, whose int32_t could not hold a limit above 2147483647. from_chars
         // into an unsigned type refuses a minus sign, and 0 is refused here instead of standing
         // for no limit.
         uint64_t value = 0;
         const auto [stop, error] = std::from_chars(v.data(), v.data() + v.size(), value);
         if (error != std::errc() || stop != v.data() + v.size() || v.empty() || value == 0)
             throw EUsageError("option " + o + " needs a positive number, got '" + v + "'");
         l.MaxPixels = value;
     }},
    {"-o", "--output-dir", "DIR", CONVERT,
     "batch: write each INPUT under DIR, at its path relative to the\n"
     "directory it was found under (-r), to --base, or as given when\n"
     "relative; an absolute path without --base keeps its name only",
     [](TCommandLine& l, const std::string& o, const std::string& v) {
         if (v.empty())
             throw EUsageError("option " + o + " needs a directory");
         l.OutputDirectory = v;
     }},
    {"--format", nullptr, "F", DECODE,
     "with -o: pgm (.pgm or .ppm as the image needs, the default),\npnm, pam or png",
     [](TCommandLine& l, const std::string& o, const std::string& v) {
         if (v != "pgm" && v != "ppm" && v != "pnm" && v != "pam" && v != "png")
             throw EUsageError("option " + o + " must be pgm, pnm, pam or png, got '" + v + "'");
         // ppm is taken as another word for pgm, which covers both extensions, so the code that
         // uses OutputFormat need not know it.
         l.OutputFormat = v == "ppm" ? "pgm" : v;
     }},
    {"--scale", nullptr, nullptr, DECODE,
     "to PNG, scale a MAXVAL that is not 2^b - 1 to PNG's full range\n(default: refuse, since PNG cannot keep it)",
     [](TCommandLine& l, const std::string&, const std::string&) { l.Scale = true; }},
    {"-r", "--recursive", nullptr, WALK,
     "walk directories among the inputs for the files the command reads\n"
     "(encode: .pgm .ppm .pnm .pam .pbm .png .tif .tiff; others: .jls)",
     [](TCommandLine& l, const std::string&, const std::string&) { l.Recursive = true; }},
    {"-L", "--follow-links", nullptr, WALK,
     "follow symbolic links to directories in walks (default: count\nthem in the summary and pass over them)",
     [](TCommandLine& l, const std::string&, const std::string&) { l.FollowLinks = true; }},
    {"--include", nullptr, "PATTERN", WALK,
     "take only the files whose name or path matches the shell PATTERN\n(repeatable)",
     [](TCommandLine& l, const std::string&, const std::string& v) { l.Include.push_back(v); }},
    {"--exclude", nullptr, "PATTERN", WALK,
     "leave out files and directories whose name or path matches the\nshell PATTERN (repeatable)",
     [](TCommandLine& l, const std::string&, const std::string& v) { l.Exclude.push_back(v); }},
    {"--files-from", nullptr, "FILE", WALK, "also take the inputs listed in FILE, one a line ('-': standard input)",
     [](TCommandLine& l, const std::string& o, const std::string& v) {
         // CheckFiles takes an empty FilesFrom for a list that was not asked for, so
         // '--files-from=' has to fail here or it would be ignored without a word.
         if (v.empty())
             throw EUsageError("option " + o + " needs a file");
         l.FilesFrom = v;
     }},
    {"-0", "--null", nullptr, WALK, "the --files-from list is separated by NULs, not lines",
     [](TCommandLine& l, const std::string&, const std::string&) { l.NulSeparated = true; }},
    {"--base", nullptr, "DIR", CONVERT, "with -o: outputs mirror the inputs' paths relative to DIR",
     [](TCommandLine& l, const std::string& o, const std::string& v) {
         if (v.empty())
             throw EUsageError("option " + o + " needs a directory");
         l.BaseDirectory = v;
     }},
    {"-f", "--force", nullptr, CONVERT,
     "overwrite existing outputs, and let encode write a name without .jls\n(default: refuse both)",
     [](TCommandLine& l, const std::string&, const std::string&) { l.Force = true; }},
    {"--skip-existing", nullptr, nullptr, CONVERT,
     "with -o: leave an input alone, counted as skipped, when its output\n"
     "was made from it as it is now (name, size, modification time and\n"
     "with --checksum its SHA-256); an output of an older version of it\nis made again",
     [](TCommandLine& l, const std::string&, const std::string&) { l.SkipExisting = true; }},
    {"--checksum", nullptr, nullptr, CONVERT,
     "with -o: record each input's SHA-256 in its output, and let\n--skip-existing compare it",
     [](TCommandLine& l, const std::string&, const std::string&) { l.Checksum = true; }},
    {"--keep-extension", nullptr, nullptr, CONVERT,
     "with -o: name outputs NAME.EXT.jls (decode: NAME.jls.EXT), so that\n"
     "inputs of one stem (a.pgm, a.png) have outputs of their own",
     [](TCommandLine& l, const std::string&, const std::string&) { l.KeepExtension = true; }},
    {"--verify", nullptr, nullptr, ENCODE,
     "decode each stream in memory and compare every sample with the\ninput's, at the depth stored, before writing it",
     [](TCommandLine& l, const std::string&, const std::string&) { l.Verify = true; }},
    {"--rm", nullptr, nullptr, ENCODE,
     "with -o: remove each input once its output is written, flushed to\ndisk and verified (implies --verify)",
     [](TCommandLine& l, const std::string&, const std::string&) { l.RemoveSources = l.Verify = true; }},
    {"-n", "--dry-run", nullptr, CONVERT,
     "with -o: print what would be converted, one line per file, and\nwrite nothing",
     [](TCommandLine& l, const std::string&, const std::string&) { l.DryRun = true; }},
    {"--manifest", nullptr, "FILE", ENCODE | TEST,
     "encode with -o: write a manifest of the run (each input and output\n"
     "path, their sizes, the SHA-256 of the input's samples and of the\n"
     "output); test: check the outputs it lists again",
     [](TCommandLine& l, const std::string& o, const std::string& v) {
         if (v.empty())
             throw EUsageError("option " + o + " needs a file");
         l.Manifest = v;
     }},
    {"--no-keep", nullptr, nullptr, CONVERT,
     "do not copy the input's modification time and permission bits\nto the output (default: copy them)",
     [](TCommandLine& l, const std::string&, const std::string&) { l.KeepAttributes = false; }},
    {"-j", "--jobs", "N", CONVERT | TEST,
     "parallel jobs in a batch (default: the CPUs this process may use);\n"
     "with more than one job each file is coded with one thread\nunless --threads says otherwise",
     [](TCommandLine& l, const std::string& o, const std::string& v) { l.Jobs = Number(o, v, 1, 1024); }},
    {"--threads", nullptr, "N", CONVERT | BENCH | TEST,
     "threads coding one image, 0 to 1024 (default 0: decode with the\n"
     "CPUs this process may use, encode with 1); encoding with more\n"
     "than one writes stripes separated by restart markers",
     [](TCommandLine& l, const std::string& o, const std::string& v) { l.Threads = Number(o, v, 0, 1024); }},
    {"--json", nullptr, nullptr, WALK,
     "one JSON object a line per file on standard output, and for\n"
     "encode, decode and test a last one with the summary (bytes of\n"
     "names that are not UTF-8 as \\udcXX)",
     [](TCommandLine& l, const std::string&, const std::string&) { l.Json = true; }},
    {"--repeat", nullptr, "R", BENCH, "runs of each, the best counts (default 5)",
     [](TCommandLine& l, const std::string& o, const std::string& v) { l.Repeat = Number(o, v, 1, 1000000); }},
    {"-q", "--quiet", nullptr, ALL, "print nothing but errors and warnings",
     [](TCommandLine& l, const std::string&, const std::string&) { l.Quiet = true; }},
    {"-v", nullptr, nullptr, CONVERT | TEST, "one line per file: name, bytes in and out, ratio, time",
     [](TCommandLine& l, const std::string&, const std::string&) { l.ListFiles = true; }},
    {"--verbose", nullptr, nullptr, ALL, "print the coding parameters and marker-segment bytes to standard error",
     [](TCommandLine& l, const std::string&, const std::string&) { l.Verbose = true; }},
    {"-h", "--help", nullptr, ALL, "this text",
     [](TCommandLine& l, const std::string&, const std::string&) { l.Help = true; }},
};

// Indexed by TCommand's value in CommandName, so the order has to follow the enumeration; a new
// command needs its name here as well as a place in the list CommandFromName tries.
const char* const COMMAND_NAMES[] = {"", "encode", "decode", "info", "bench", "test"};

// Goes through CommandName, so that each spelling is kept once. None is left out of the list, so
// an empty argument is an unknown command rather than no command at all.
TCommand CommandFromName(const std::string& name)
{
    for (TCommand command : {TCommand::Encode, TCommand::Decode, TCommand::Info, TCommand::Bench, TCommand::Test})
        if (name == CommandName(command))
            return command;
    throw EUsageError("unknown command '" + name + "'");
}

void RequireImageName(const std::string& fileName)
{
    if (!ImageFormatFromName(fileName))
        throw EUsageError(fileName + ": unknown image format (use .pgm, .ppm, .pnm, .pam or .png)");
}

void RequireReadableImageName(const std::string& fileName)
{
    // Reading takes more formats than writing: .pbm, .tif and .tiff are inputs only, hence a
    // second test and a message of its own.
    if (!ImageFormatFromName(fileName) && !IsInputImageName(fileName))
        throw EUsageError(fileName + ": unknown image format (use .pgm, .ppm, .pnm, .pam, .pbm, .png, .tif or .tiff)");
}

bool EndsWithJls(const std::string& fileName)
{
    // Keeps the subtraction below from wrapping round for a name shorter than the extension.
    if (fileName.size() < 4)
        return false;
    std::string end = fileName.substr(fileName.size() - 4);
    // Lower case makes A.JLS pass as well. The lambda takes unsigned char because tolower is
    // undefined for most negative values, which a char of a UTF-8 name can be.
    std::transform(end.begin(), end.end(), end.begin(), [](unsigned char c) { return std::tolower(c); });
    return end == ".jls";
}

// Checks how files and options fit together, which no single Apply can see. It runs after the last
// argument, as options may stand before or after the files and each other, and throws at the first
// rule broken, so the order of the tests decides which message the user gets.
void CheckFiles(const TCommandLine& line)
{
    const auto& files = line.Files;
    const bool batch = line.Batch();
    const std::string name = CommandName(line.Command);
    const bool listed = !line.FilesFrom.empty();
    switch (line.Command) {
    case TCommand::Encode:
    case TCommand::Decode:
        // Without -o the two names are one input and one output, so a list or a walk would have
        // nowhere to put its results. With both given, --files-from is the one named.
        if (!batch && (listed || line.Recursive))
            throw EUsageError(std::string(listed ? "--files-from" : "-r") + " needs -o DIR");
        // One list serves both commands: decode cannot have set --rm or --manifest, since the
        // parser refuses options outside a row's Commands. At least one element has to spell out
        // std::pair, because the bare braces of the others give the compiler no type to deduce.
        for (const auto& [given, option] : {std::pair{!line.BaseDirectory.empty(), "--base"},
                                            {line.SkipExisting, "--skip-existing"}, {line.Checksum, "--checksum"},
                                            {line.KeepExtension, "--keep-extension"}, {line.RemoveSources, "--rm"},
                                            {line.DryRun, "--dry-run"}, {!line.Manifest.empty(), "--manifest"}})
            if (!batch && given)
                throw EUsageError(std::string(option) + " applies with -o DIR");
        if (batch && files.empty() && !listed)
            throw EUsageError(name + " -o DIR needs at least one input file");
        // Exactly two also makes files[0] and files[1] valid in the checks below.
        if (!batch && files.size() != 2)
            throw EUsageError(name + " needs INPUT and OUTPUT (or -o DIR INPUT...)");
        // Outputs of a batch are named after their inputs, and standard input has no name.
        if (batch && std::find(files.begin(), files.end(), "-") != files.end())
            throw EUsageError("'-' cannot be an input with -o DIR");
        if (line.Force && line.SkipExisting)
            throw EUsageError("--force and --skip-existing exclude each other");
        if (line.Command == TCommand::Encode && !batch) {
            RequireReadableImageName(files[0]);
            // Catches 'jls encode a.pgm b.pgm', which would otherwise put a JPEG-LS stream under
            // an image's name. '-' has no extension to check.
            if (files[1] != "-" && !EndsWithJls(files[1]) && !line.Force)
                throw EUsageError(files[1] + ": an encoded file's name ends in .jls (use --force to write it anyway)");
        }
        // Only the output's name matters here, as it chooses the format; the input's is not looked
        // at. In a batch --format chooses instead.
        if (line.Command == TCommand::Decode && !batch)
            RequireImageName(files[1]);
        break;
    case TCommand::Info:
        if (files.empty() && !listed)
            throw EUsageError("info needs at least one INPUT.jls");
        break;
    case TCommand::Test:
        // A manifest alone is enough, since it names outputs to check.
        if (files.empty() && !listed && line.Manifest.empty())
            throw EUsageError("test needs at least one INPUT.jls or --manifest FILE");
        break;
    case TCommand::Bench:
        if (files.empty())
            throw EUsageError("bench needs at least one input image");
        // Each name is checked before the command line is returned, so a wrong one at the end
        // stops the run before the first image is measured.
        for (const auto& file : files)
            RequireReadableImageName(file);
        break;
    case TCommand::None:
        break;
    }
}

// Exact spellings only, with no abbreviations: --thread is not --threads. The pointer is into
// OPTIONS and stays valid while the program runs; null means no such option, and a match says
// nothing yet about the command.
const TOptionSpec* FindOption(const std::string& option)
{
    for (const auto& spec : OPTIONS)
        if (option == spec.Name || (spec.Alias && option == spec.Alias))
            return &spec;
    return nullptr;
}

std::string OptionHelp(TCommand command)
{
    std::string text;
    for (const auto& spec : OPTIONS) {
        if (!(spec.Commands & Bit(command)))
            continue;
        std::string names = std::string("  ") + spec.Name + (spec.Alias ? std::string(", ") + spec.Alias : "");
        if (spec.Value)
            names += std::string(" ") + spec.Value;
        constexpr size_t COLUMN = 26;
        // '  --near N' is 10 characters and gets 16 blanks; '  --color-transform 0|1|2|3' is 27,
        // so its help begins on the next line. At exactly 26 it moves down too, as no blank would
        // be left between the two columns.
        names += names.size() < COLUMN ? std::string(COLUMN - names.size(), ' ') : "\n" + std::string(COLUMN, ' ');
        std::string help = spec.Help;
        // Indents the further lines of the help to the same column. The search goes on from at +
        // 1, past the newline just handled; the blanks put in hold no newline, so the loop ends.
        for (size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1))
            help.insert(at + 1, std::string(COLUMN, ' '));
        text += names + help + "\n";
    }
    return text;
}

}  // namespace

const char* CommandName(TCommand command) { return COMMAND_NAMES[static_cast<int>(command)]; }

// Expects the arguments without the program's name, as the first one that does not start with '-'
// is taken for the command. The line returned has either passed the checks at the end or asks for
// help or the version and skipped them.
TCommandLine ParseCommandLine(const std::vector<std::string>& arguments)
{
    TCommandLine line;
    // Shared by both loops: the first leaves it just after the command, and the second goes on
    // from there.
    size_t i = 0;
    // Before the command: --help, --version and --verbose.
    for (; i < arguments.size() && line.Command == TCommand::None; ++i) {
        // Compared by hand, because a row of OPTIONS holds only for given commands and none is
        // known yet. --version is known only here, so 'jls encode --version' is an unknown option,
        // and so is the -q of 'jls -q encode'.
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h")
            line.Help = true;
        else if (argument == "--version")
            line.Version = true;
        else if (argument == "--verbose")
            line.Verbose = true;
        else if (!argument.empty() && argument[0] == '-')
            throw EUsageError("unknown option " + argument);
        else
            line.Command = CommandFromName(argument);
    }
    if (line.Command == TCommand::None) {
        // Help and version need no command; the caller gets a line whose Command is still None.
        if (!line.Help && !line.Version)
            throw EUsageError("no command given");
        return line;
    }

    bool optionsEnded = false;
    // Noted during the loop, as -o may still follow --format; the check comes after the last
    // argument.
    bool formatGiven = false;
    for (; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A lone '-' is a file name meaning a standard stream. An empty argument goes to the files
        // too, and after '--' so does a name such as -a.pgm.
        if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
            line.Files.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // Looks the option up, settles its value, stores it, and returns whether the option takes
        // a value, which ends a bundle of short ones. It captures i by reference: taking the next
        // argument as the value moves the outer loop past it. valueMayFollow tells whether the
        // option stands at the end of its argument, the only place from which a value can follow.
        const auto apply = [&](const std::string& option, std::optional<std::string> value, bool valueMayFollow) {
            const TOptionSpec* spec = FindOption(option);
            // An option of another command gets the same answer as one that does not exist: 'jls
            // info --near 2' stops here.
            if (!spec || !(spec->Commands & Bit(line.Command)))
                throw EUsageError("unknown option " + option + " for " + CommandName(line.Command));
            if (spec->Value && !value) {
                if (!valueMayFollow || i + 1 >= arguments.size())
                    throw EUsageError("option " + option + " needs a value");
                // Taken whatever it looks like, so '--files-from -' gets its '-' and '--exclude
                // -old' its pattern.
                value = arguments[++i];
            } else if (!spec->Value && value) {
                throw EUsageError("option " + option + " takes no value");
            }
            formatGiven = formatGiven || spec->Name == std::string("--format");
            spec->Apply(line, option, value.value_or(""));
            return spec->Value != nullptr;
        };
        // The first '=' splits, so --include=a=b has the value a=b. '--near=' has an empty value,
        // which is not a missing one: the next argument is left alone and Number refuses the text.
        // Short options do not split: -o=x names the directory '=x'.
        if (const size_t equals = argument.find('='); argument.starts_with("--") && equals != std::string::npos) {
            apply(argument.substr(0, equals), argument.substr(equals + 1), false);
        } else if (argument.starts_with("--") || argument.size() == 2) {
            apply(argument, std::nullopt, true);
        } else {
            // Short options bundled: -qr; the first that takes a value takes the rest (-j4,
            // -oDIR, -rj4) or the next argument.
            for (size_t at = 1; at < argument.size(); ++at) {
                const std::string option = std::string("-") + argument[at];
                const TOptionSpec* spec = FindOption(option);
                // An unknown letter, whose spec is null, falls through to apply, which raises the
                // error.
                if (spec && spec->Value && at + 1 < argument.size()) {
                    apply(option, argument.substr(at + 1), false);
                    break;
                }
                if (apply(option, std::nullopt, at + 1 == argument.size()))
                    break;
            }
        }
    }
    // Before the checks, so that 'jls encode --help' works without files. Bad options met on the
    // way have already thrown.
    if (line.Help)
        return line;
    if (formatGiven && !line.Batch())
        throw EUsageError("--format applies with -o DIR; otherwise OUTPUT's extension chooses the format");
    if (line.Quiet && line.Verbose)
        throw EUsageError("-q and --verbose exclude each other");
    CheckFiles(line);
    return line;
}

// The options' part comes from OptionHelp, so a new row in OPTIONS shows up by itself; the text
// around it is kept by hand. Encode and decode add the line on '-' after the options.
std::string HelpText(TCommand command)
{
    switch (command) {
    case TCommand::Encode:
        return "Usage: jls encode [options] INPUT OUTPUT.jls\n"
               "       jls encode [options] -o DIR [-r] [--files-from LIST] INPUT...\n"
               "Encodes a PGM/PPM/PAM, PBM, PNG or TIFF image as JPEG-LS (the format read\n"
               "from the contents). An existing output is refused unless --force. In a\n"
               "batch each output records its input, so that no two inputs share one and\n"
               "--skip-existing knows what is done.\n" +
               OptionHelp(command) + "'-' as INPUT or OUTPUT means standard input or output (PNM).\n";
    case TCommand::Decode:
        return "Usage: jls decode [options] INPUT.jls OUTPUT\n"
               "       jls decode [options] -o DIR [--format pgm|pnm|png] [-r] INPUT...\n"
               "Decodes JPEG-LS into PGM/PPM, PAM or PNG, chosen by OUTPUT's extension. An\n"
               "existing output is refused unless --force. Subsampled components are\n"
               "written at full size, each sample repeated Hmax/Hi times across and\n"
               "Vmax/Vi times down.\n" +
               OptionHelp(command) + "'-' as INPUT or OUTPUT means standard input or output (PNM).\n";
    case TCommand::Info:
        return "Usage: jls info [options] INPUT.jls...\n"
               "Prints each stream's parameters from its headers, without decoding it,\n"
               "with each component's identifier, sampling factors and size.\n" +
               OptionHelp(command);
    case TCommand::Bench:
        return "Usage: jls bench [options] INPUT...\n"
               "Encodes and decodes each image in memory, checks the result and prints\n"
               "  FILE raw=BYTES jls=BYTES bps=BITS_PER_SAMPLE enc=X.XMB/s dec=Y.YMB/s\n"
               "with bps the coded bits per sample and the best speeds of R runs. With\n"
               "--threads N it codes with N threads and one, and the line goes on with\n"
               "  threads=N enc xE.EE dec xD.DD jls +S.SS%\n"
               "the speed-ups of N threads over one, and what the stripes of N threads\n"
               "add to the stream's size; the stream of N threads is decoded with both.\n"
               "Two lines follow, from the processor time each thread used:\n"
               "  enc cpu one=T1ms threads=T1,T2,...ms bound=xB.BB extra=+E.E%\n"
               "  dec cpu ...\n"
               "one thread's time, each of N threads' (the calling thread's first), the\n"
               "speed-up their busiest allows (one's time over it) and the time N threads\n"
               "add to one's; unlike the speed-ups, these hold on a busy or shared machine.\n" +
               OptionHelp(command);
    case TCommand::Test:
        return "Usage: jls test [options] INPUT.jls...\n"
               "       jls test [options] --manifest FILE [INPUT.jls...]\n"
               "Decodes every stream to its end in memory, as gzip -t does, and reports\n"
               "those that fail; directories are walked with -r. With --manifest, every\n"
               "output the manifest lists is checked again: its size and SHA-256, and\n"
               "the SHA-256 of its decoded samples against the input's.\n" +
               OptionHelp(command);
    case TCommand::None:
        break;
    }
    // The text for no command; its list of commands is written out and has to follow COMMAND_NAMES
    // by hand.
    return "Usage: jls COMMAND [options] FILE...\n"
           "JPEG-LS conversion, inspection and measurement.\n"
           "Commands:\n"
           "  encode   image (.pgm, .ppm, .pnm, .pam, .pbm, .png, .tif) to .jls\n"
           "  decode   .jls to image\n"
           "  info     parameters of .jls files, from their headers\n"
           "  test     decode .jls files to their end and report those that fail\n"
           "  bench    encoding and decoding speed\n"
           "Options: --help, --version, --verbose. 'jls COMMAND --help' describes a command.\n"
           "Exit status: 0 success, 1 a file or its data at fault, 2 usage error.\n";
}

// Bare spellings, one a line, the name before its alias, without values or help; an option appears
// only for commands whose bit its row carries.
std::string OptionNames(TCommand command)
{
    std::string text;
    // Before a command the table does not apply, so this list is fixed text: a new command, or a
    // new option in ParseCommandLine's first loop, has to be added here as well.
    if (command == TCommand::None)
        return "encode\ndecode\ninfo\nbench\ntest\n--help\n--version\n--verbose\n";
    for (const auto& spec : OPTIONS)
        if (spec.Commands & Bit(command)) {
            text += std::string(spec.Name) + "\n";
            if (spec.Alias)
                text += std::string(spec.Alias) + "\n";
        }
    return text;
}
