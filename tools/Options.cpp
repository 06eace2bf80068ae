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
constexpr unsigned CONVERT = ENCODE | DECODE;
constexpr unsigned ALL = ENCODE | DECODE | INFO | BENCH;

int32_t Number(const std::string& option, const std::string& text, int64_t low, int64_t high)
{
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
    std::function<void(TCommandLine&, const std::string& option, const std::string& value)> Apply;
};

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
    {"--format", nullptr, "F", DECODE, "with -o: pgm (.pgm or .ppm as the image needs, the default),\npnm or png",
     [](TCommandLine& l, const std::string& o, const std::string& v) {
         if (v != "pgm" && v != "ppm" && v != "pnm" && v != "png")
             throw EUsageError("option " + o + " must be pgm, pnm or png, got '" + v + "'");
         l.OutputFormat = v == "ppm" ? "pgm" : v;
     }},
    {"-r", "--recursive", nullptr, CONVERT | INFO,
     "walk directories among the inputs for the files the command reads\n(encode: .pgm .ppm .pnm .pam .png; decode, info: .jls)",
     [](TCommandLine& l, const std::string&, const std::string&) { l.Recursive = true; }},
    {"--files-from", nullptr, "FILE", CONVERT | INFO, "also take the inputs listed in FILE, one a line ('-': standard input)",
     [](TCommandLine& l, const std::string& o, const std::string& v) {
         if (v.empty())
             throw EUsageError("option " + o + " needs a file");
         l.FilesFrom = v;
     }},
    {"-0", "--null", nullptr, CONVERT | INFO, "the --files-from list is separated by NULs, not lines",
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
    {"--skip-existing", nullptr, nullptr, CONVERT, "leave inputs whose output exists alone, counted as skipped",
     [](TCommandLine& l, const std::string&, const std::string&) { l.SkipExisting = true; }},
    {"--verify", nullptr, nullptr, ENCODE, "decode each stream in memory and compare every sample before\nwriting it",
     [](TCommandLine& l, const std::string&, const std::string&) { l.Verify = true; }},
    {"--no-keep", nullptr, nullptr, CONVERT,
     "do not copy the input's modification time and permission bits\nto the output (default: copy them)",
     [](TCommandLine& l, const std::string&, const std::string&) { l.KeepAttributes = false; }},
    {"-j", "--jobs", "N", CONVERT,
     "parallel jobs in a batch (default: the CPUs this process may use);\n"
     "with more than one job each file is coded with one thread\nunless --threads says otherwise",
     [](TCommandLine& l, const std::string& o, const std::string& v) { l.Jobs = Number(o, v, 1, 1024); }},
    {"--threads", nullptr, "N", CONVERT | BENCH,
     "threads coding one image, 0 to 1024 (default 0: decode with the\n"
     "CPUs this process may use, encode with 1); encoding with more\n"
     "than one writes stripes separated by restart markers",
     [](TCommandLine& l, const std::string& o, const std::string& v) { l.Threads = Number(o, v, 0, 1024); }},
    {"--json", nullptr, nullptr, INFO, "one JSON object a line per file instead of text",
     [](TCommandLine& l, const std::string&, const std::string&) { l.Json = true; }},
    {"--repeat", nullptr, "R", BENCH, "runs of each, the best counts (default 5)",
     [](TCommandLine& l, const std::string& o, const std::string& v) { l.Repeat = Number(o, v, 1, 1000000); }},
    {"-q", "--quiet", nullptr, ALL, "print nothing but errors",
     [](TCommandLine& l, const std::string&, const std::string&) { l.Quiet = true; }},
    {"--verbose", nullptr, nullptr, ALL, "print the coding parameters and marker-segment bytes to standard error",
     [](TCommandLine& l, const std::string&, const std::string&) { l.Verbose = true; }},
    {"-h", "--help", nullptr, ALL, "this text",
     [](TCommandLine& l, const std::string&, const std::string&) { l.Help = true; }},
};

const char* const COMMAND_NAMES[] = {"", "encode", "decode", "info", "bench"};

TCommand CommandFromName(const std::string& name)
{
    for (TCommand command : {TCommand::Encode, TCommand::Decode, TCommand::Info, TCommand::Bench})
        if (name == CommandName(command))
            return command;
    throw EUsageError("unknown command '" + name + "'");
}

void RequireImageName(const std::string& fileName)
{
    if (!ImageFormatFromName(fileName))
        throw EUsageError(fileName + ": unknown image format (use .pgm, .ppm, .pnm, .pam or .png)");
}

bool EndsWithJls(const std::string& fileName)
{
    if (fileName.size() < 4)
        return false;
    std::string end = fileName.substr(fileName.size() - 4);
    std::transform(end.begin(), end.end(), end.begin(), [](unsigned char c) { return std::tolower(c); });
    return end == ".jls";
}

void CheckFiles(const TCommandLine& line)
{
    const auto& files = line.Files;
    const bool batch = line.Batch();
    const std::string name = CommandName(line.Command);
    const bool listed = !line.FilesFrom.empty();
    switch (line.Command) {
    case TCommand::Encode:
    case TCommand::Decode:
        if (!batch && (listed || line.Recursive))
            throw EUsageError(std::string(listed ? "--files-from" : "-r") + " needs -o DIR");
        if (!batch && (!line.BaseDirectory.empty() || line.SkipExisting))
            throw EUsageError(std::string(line.SkipExisting ? "--skip-existing" : "--base") + " applies with -o DIR");
        if (batch && files.empty() && !listed)
            throw EUsageError(name + " -o DIR needs at least one input file");
        if (!batch && files.size() != 2)
            throw EUsageError(name + " needs INPUT and OUTPUT (or -o DIR INPUT...)");
        if (batch && std::find(files.begin(), files.end(), "-") != files.end())
            throw EUsageError("'-' cannot be an input with -o DIR");
        if (line.Force && line.SkipExisting)
            throw EUsageError("--force and --skip-existing exclude each other");
        if (line.Command == TCommand::Encode && !batch) {
            RequireImageName(files[0]);
            if (files[1] != "-" && !EndsWithJls(files[1]) && !line.Force)
                throw EUsageError(files[1] + ": an encoded file's name ends in .jls (use --force to write it anyway)");
        }
        if (line.Command == TCommand::Decode && !batch)
            RequireImageName(files[1]);
        break;
    case TCommand::Info:
        if (files.empty() && !listed)
            throw EUsageError("info needs at least one INPUT.jls");
        break;
    case TCommand::Bench:
        if (files.empty())
            throw EUsageError("bench needs at least one input image");
        for (const auto& file : files)
            RequireImageName(file);
        break;
    case TCommand::None:
        break;
    }
}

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
        names += names.size() < COLUMN ? std::string(COLUMN - names.size(), ' ') : "\n" + std::string(COLUMN, ' ');
        std::string help = spec.Help;
        for (size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1))
            help.insert(at + 1, std::string(COLUMN, ' '));
        text += names + help + "\n";
    }
    return text;
}

}  // namespace

const char* CommandName(TCommand command) { return COMMAND_NAMES[static_cast<int>(command)]; }

TCommandLine ParseCommandLine(const std::vector<std::string>& arguments)
{
    TCommandLine line;
    size_t i = 0;
    // Before the command: --help, --version and --verbose.
    for (; i < arguments.size() && line.Command == TCommand::None; ++i) {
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
        if (!line.Help && !line.Version)
            throw EUsageError("no command given");
        return line;
    }

    bool optionsEnded = false;
    bool formatGiven = false;
    for (; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
            line.Files.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        std::string option = argument;
        std::optional<std::string> value;
        if (const size_t equals = argument.find('='); argument.starts_with("--") && equals != std::string::npos) {
            option = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        } else if (argument.size() > 2 && argument[1] != '-') {
            // -j4, -oDIR
            option = argument.substr(0, 2);
            value = argument.substr(2);
        }
        const TOptionSpec* spec = FindOption(option);
        if (!spec || !(spec->Commands & Bit(line.Command)))
            throw EUsageError("unknown option " + option + " for " + CommandName(line.Command));
        if (spec->Value && !value) {
            if (i + 1 >= arguments.size())
                throw EUsageError("option " + option + " needs a value");
            value = arguments[++i];
        } else if (!spec->Value && value) {
            throw EUsageError("option " + option + " takes no value");
        }
        formatGiven = formatGiven || spec->Name == std::string("--format");
        spec->Apply(line, option, value.value_or(""));
    }
    if (line.Help)
        return line;
    if (formatGiven && !line.Batch())
        throw EUsageError("--format applies with -o DIR; otherwise OUTPUT's extension chooses the format");
    if (line.Quiet && line.Verbose)
        throw EUsageError("-q and --verbose exclude each other");
    CheckFiles(line);
    return line;
}

std::string HelpText(TCommand command)
{
    switch (command) {
    case TCommand::Encode:
        return "Usage: jls encode [options] INPUT OUTPUT.jls\n"
               "       jls encode [options] -o DIR [-r] [--files-from LIST] INPUT...\n"
               "Encodes a PGM/PPM/PAM or PNG image as JPEG-LS (the format read from the\n"
               "contents). An existing output is refused unless --force.\n" +
               OptionHelp(command) + "'-' as INPUT or OUTPUT means standard input or output (PNM).\n";
    case TCommand::Decode:
        return "Usage: jls decode [options] INPUT.jls OUTPUT\n"
               "       jls decode [options] -o DIR [--format pgm|pnm|png] [-r] INPUT...\n"
               "Decodes JPEG-LS into PGM/PPM or PNG, chosen by OUTPUT's extension. An\n"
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
               "add to the stream's size; the stream of N threads is decoded with both.\n" +
               OptionHelp(command);
    case TCommand::None:
        break;
    }
    return "Usage: jls COMMAND [options] FILE...\n"
           "JPEG-LS conversion, inspection and measurement.\n"
           "Commands:\n"
           "  encode   image (.pgm, .ppm, .pnm, .pam, .png) to .jls\n"
           "  decode   .jls to image\n"
           "  info     parameters of .jls files, from their headers\n"
           "  bench    encoding and decoding speed\n"
           "Options: --help, --version, --verbose. 'jls COMMAND --help' describes a command.\n"
           "Exit status: 0 success, 1 a file or its data at fault, 2 usage error.\n";
}

std::string OptionNames(TCommand command)
{
    std::string text;
    if (command == TCommand::None)
        return "encode\ndecode\ninfo\nbench\n--help\n--version\n--verbose\n";
    for (const auto& spec : OPTIONS)
        if (spec.Commands & Bit(command)) {
            text += std::string(spec.Name) + "\n";
            if (spec.Alias)
                text += std::string(spec.Alias) + "\n";
        }
    return text;
}
