#pragma once
// The command line of jls: sub-command, options and file names, checked for usage errors
// (EUsageError) before any file is touched.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class TCommand { None, Encode, Decode, Info, Bench };

// What the encoder is asked for; unset values leave the encoder's own defaults.
struct TEncodeOptions {
    int32_t NEAR = 0;
    std::optional<int32_t> InterleavedMode;
    int32_t T1 = 0;
    int32_t T2 = 0;
    int32_t T3 = 0;
    std::optional<int32_t> RESET;
    int32_t RestartInterval = 0;
    // 0: the input's maxval.
    int32_t MAXVAL = 0;
};

struct TCommandLine {
    TCommand Command = TCommand::None;
    bool Help = false;
    bool Version = false;
    bool Verbose = false;
    TEncodeOptions Encode;
    // Batch mode when not empty.
    std::string OutputDirectory;
    // Batch decode: "pgm" (PGM or PPM as the image needs), "pnm" or "png".
    std::string OutputFormat = "pgm";
    // 0: one job per core.
    int32_t Jobs = 0;
    int32_t Repeat = 5;
    std::vector<std::string> Files;
};

// arguments: the command line without the program name.
TCommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The --help text of a command, or the general one for TCommand::None.
std::string HelpText(TCommand command);

const char* CommandName(TCommand command);
