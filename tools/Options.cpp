#include "Options.h"

#include <algorithm>
#include <charconv>

#include "ImageFile.h"
#include "ToolErrors.h"

namespace {

struct TOptionSpec {
    const char* Name;
    bool TakesValue;
    // Commands that accept it, as a mask of 1 << TCommand.
    unsigned Commands;
};

constexpr unsigned Bit(TCommand command) { return 1u << static_cast<unsigned>(command); }
constexpr unsigned ENCODE = Bit(TCommand::Encode);
constexpr unsigned DECODE = Bit(TCommand::Decode);
constexpr unsigned BENCH = Bit(TCommand::Bench);
constexpr unsigned ALL = Bit(TCommand::Encode) | Bit(TCommand::Decode) | Bit(TCommand::Info) | Bit(TCommand::Bench);

constexpr TOptionSpec OPTIONS[] = {
    {"--near", true, ENCODE | BENCH},   {"--ilv", true, ENCODE | BENCH},  {"--t1", true, ENCODE},
    {"--t2", true, ENCODE},             {"--t3", true, ENCODE},           {"--reset", true, ENCODE},
    {"--restart", true, ENCODE},        {"--maxval", true, ENCODE},       {"-o", true, ENCODE | DECODE},
    {"-j", true, ENCODE | DECODE},      {"--format", true, DECODE},       {"--repeat", true, BENCH},
    {"--verbose", false, ALL},          {"--help", false, ALL},           {"-h", false, ALL},
};

int32_t Number(const std::string& option, const std::string& text, int32_t low, int32_t high)
{
    int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || text.empty())
        throw EUsageError("option " + option + " needs a number, got '" + text + "'");
    if (value < low || value > high)
        throw EUsageError("option " + option + " must be in " + std::to_string(low) + ".." +
                          std::to_string(high) + ", got " + text);
    return value;
}

void Apply(TCommandLine& line, const std::string& option, const std::string& value)
{
    TEncodeOptions& encode = line.Encode;
    if (option == "--near")
        encode.NEAR = Number(option, value, 0, 255);
    else if (option == "--ilv")
        encode.InterleavedMode = Number(option, value, 0, 2);
    else if (option == "--t1")
        encode.T1 = Number(option, value, 0, 65535);
    else if (option == "--t2")
        encode.T2 = Number(option, value, 0, 65535);
    else if (option == "--t3")
        encode.T3 = Number(option, value, 0, 65535);
    else if (option == "--reset")
        encode.RESET = Number(option, value, 0, 65535);
    else if (option == "--restart")
        encode.RestartInterval = Number(option, value, 0, 65535);
    else if (option == "--maxval")
        encode.MAXVAL = Number(option, value, 1, 65535);
    else if (option == "-j")
        line.Jobs = Number(option, value, 1, 1024);
    else if (option == "--repeat")
        line.Repeat = Number(option, value, 1, 1000000);
    else if (option == "-o") {
        if (value.empty())
            throw EUsageError("option -o needs a directory");
        line.OutputDirectory = value;
    } else if (option == "--format") {
        if (value != "pgm" && value != "ppm" && value != "pnm" && value != "png")
            throw EUsageError("option --format must be pgm, pnm or png, got '" + value + "'");
        line.OutputFormat = value == "ppm" ? "pgm" : value;
    } else if (option == "--verbose")
        line.Verbose = true;
    else if (option == "--help" || option == "-h")
        line.Help = true;
}

TCommand CommandFromName(const std::string& name)
{
    if (name == "encode")
        return TCommand::Encode;
    if (name == "decode")
        return TCommand::Decode;
    if (name == "info")
        return TCommand::Info;
    if (name == "bench")
        return TCommand::Bench;
    throw EUsageError("unknown command '" + name + "'");
}

void RequireImageName(const std::string& fileName)
{
    if (!ImageFormatFromName(fileName))
        throw EUsageError(fileName + ": unknown image format (use .pgm, .ppm, .pnm or .png)");
}

void CheckFiles(const TCommandLine& line)
{
    const auto& files = line.Files;
    const bool batch = !line.OutputDirectory.empty();
    const std::string name = CommandName(line.Command);
    switch (line.Command) {
    case TCommand::Encode:
    case TCommand::Decode:
        if (batch && files.empty())
            throw EUsageError(name + " -o DIR needs at least one input file");
        if (!batch && files.size() != 2)
            throw EUsageError(name + " needs INPUT and OUTPUT (or -o DIR INPUT...)");
        if (batch && std::find(files.begin(), files.end(), "-") != files.end())
            throw EUsageError("'-' cannot be an input with -o DIR");
        if (line.Command == TCommand::Encode)
            for (size_t i = 0; i < (batch ? files.size() : 1); ++i)
                RequireImageName(files[i]);
        if (line.Command == TCommand::Decode && !batch)
            RequireImageName(files[1]);
        break;
    case TCommand::Info:
        if (files.size() != 1)
            throw EUsageError("info needs exactly one INPUT.jls");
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

}  // namespace

const char* CommandName(TCommand command)
{
    switch (command) {
    case TCommand::Encode:
        return "encode";
    case TCommand::Decode:
        return "decode";
    case TCommand::Info:
        return "info";
    case TCommand::Bench:
        return "bench";
    case TCommand::None:
        break;
    }
    return "";
}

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
        const TOptionSpec* spec = nullptr;
        for (const auto& candidate : OPTIONS)
            if (option == candidate.Name)
                spec = &candidate;
        if (!spec || !(spec->Commands & Bit(line.Command)))
            throw EUsageError("unknown option " + option + " for " + CommandName(line.Command));
        if (spec->TakesValue && !value) {
            if (i + 1 >= arguments.size())
                throw EUsageError("option " + option + " needs a value");
            value = arguments[++i];
        } else if (!spec->TakesValue && value) {
            throw EUsageError("option " + option + " takes no value");
        }
        formatGiven = formatGiven || option == "--format";
        Apply(line, option, value.value_or(""));
    }
    if (line.Help)
        return line;
    if (formatGiven && line.OutputDirectory.empty())
        throw EUsageError("--format applies with -o DIR; otherwise OUTPUT's extension chooses the format");
    CheckFiles(line);
    return line;
}

std::string HelpText(TCommand command)
{
    switch (command) {
    case TCommand::Encode:
        return "Usage: jls encode [options] INPUT OUTPUT.jls\n"
               "       jls encode [options] -o DIR INPUT...\n"
               "Encodes a PGM/PPM (.pgm, .ppm, .pnm) or PNG (.png) image as JPEG-LS.\n"
               "  --near N        allowed error NEAR (default 0, lossless)\n"
               "  --ilv 0|1|2     interleave mode for colour images: 0 plane by plane, 1 line,\n"
               "                  2 sample (default: the encoder's own)\n"
               "  --t1 N --t2 N --t3 N\n"
               "                  thresholds (0 = default; nonzero writes preset parameters)\n"
               "  --reset N       RESET (the codec's property rule applies)\n"
               "  --restart N     restart interval in rows (0 = none)\n"
               "  --maxval N      MAXVAL (default: the input's maxval)\n"
               "  -o DIR          write each INPUT to DIR as NAME.jls\n"
               "  -j N            parallel jobs with -o (default: all cores)\n"
               "  --verbose       print the codec's log to standard error\n"
               "'-' as INPUT or OUTPUT means standard input or output (PNM).\n";
    case TCommand::Decode:
        return "Usage: jls decode INPUT.jls OUTPUT\n"
               "       jls decode -o DIR [--format pgm|png] INPUT...\n"
               "Decodes JPEG-LS into PGM/PPM or PNG, chosen by OUTPUT's extension.\n"
               "  -o DIR          write each INPUT to DIR under its base name\n"
               "  --format F      with -o: pgm (.pgm or .ppm as the image needs, the default),\n"
               "                  pnm or png\n"
               "  -j N            parallel jobs with -o (default: all cores)\n"
               "  --verbose       print the codec's log to standard error\n"
               "'-' as INPUT or OUTPUT means standard input or output (PNM).\n";
    case TCommand::Info:
        return "Usage: jls info INPUT.jls\n"
               "Prints the stream's parameters, one 'name: value' per line.\n"
               "  --verbose       print the codec's log to standard error\n";
    case TCommand::Bench:
        return "Usage: jls bench [--near N] [--ilv 0|1|2] [--repeat R] INPUT...\n"
               "Encodes and decodes each image in memory, checks the result and prints\n"
               "  FILE raw=BYTES jls=BYTES bps=BITS_PER_SAMPLE enc=X.XMB/s dec=Y.YMB/s\n"
               "with bps the coded bits per sample and the best speeds of R runs (default 5).\n"
               "  --verbose       print the codec's log to standard error\n";
    case TCommand::None:
        break;
    }
    return "Usage: jls COMMAND [options] FILE...\n"
           "JPEG-LS conversion, inspection and measurement.\n"
           "Commands:\n"
           "  encode   image (.pgm, .ppm, .pnm, .png) to .jls\n"
           "  decode   .jls to image\n"
           "  info     parameters of a .jls file\n"
           "  bench    encoding and decoding speed\n"
           "Options: --help, --version, --verbose. 'jls COMMAND --help' describes a command.\n"
           "Exit status: 0 success, 1 a file or its data at fault, 2 usage error.\n";
}
