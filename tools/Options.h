#pragma once
// The command line of jls: sub-command, options and file names, checked for usage errors
// (EUsageError) before any file is touched. One table of options serves parsing, --help and
// the shell completion.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class TCommand { None, Encode, Decode, Info, Bench, Test };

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
    // 0: none.
    int32_t ColorTransform = 0;
};

struct TCommandLine {
    TCommand Command = TCommand::None;
    bool Help = false;
    bool Version = false;
    // --verbose: the codec's parameters and marker segments.
    bool Verbose = false;
    // -v: one line per file.
    bool ListFiles = false;
    bool Quiet = false;
    TEncodeOptions Encode;
    bool DropAlpha = false;
    uint64_t MaxPixels = uint64_t(1) << 30;
    // Batch mode when not empty.
    std::string OutputDirectory;
    // Batch decode: "pgm" (PGM or PPM as the image needs), "pnm", "pam" or "png".
    std::string OutputFormat = "pgm";
    // Inputs are also read from this list ("-": standard input), one a line or NUL-separated.
    std::string FilesFrom;
    bool NulSeparated = false;
    bool Recursive = false;
    // Symbolic links to directories followed in walks.
    bool FollowLinks = false;
    // Shell patterns on the file names (and paths) found: --include keeps only matches.
    std::vector<std::string> Include;
    std::vector<std::string> Exclude;
    // Outputs mirror the inputs' paths relative to this directory.
    std::string BaseDirectory;
    bool Force = false;
    bool SkipExisting = false;
    // Outputs named NAME.EXT.jls, so that sources of one stem keep apart.
    bool KeepExtension = false;
    // The source's SHA-256 recorded in its output and compared by --skip-existing.
    bool Checksum = false;
    bool Verify = false;
    bool DryRun = false;
    // Sources removed once their outputs are written, flushed and verified.
    bool RemoveSources = false;
    // Decode to PNG: a MAXVAL that is not 2^b - 1 scaled to the full range.
    bool Scale = false;
    // encode, decode: written; test: checked.
    std::string Manifest;
    // Input modification time and permission bits copied to the output.
    bool KeepAttributes = true;
    bool Json = false;
    // 0: one job per CPU the process may use.
    int32_t Jobs = 0;
    // Threads per image; 0: the library's default (decode: the CPUs the process may use;
    // encode: 1), or 1 in a batch of more than one job.
    int32_t Threads = 0;
    int32_t Repeat = 5;
    std::vector<std::string> Files;

    bool Batch() const { return !OutputDirectory.empty(); }
};

// arguments: the command line without the program name.
TCommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The --help text of a command, or the general one for TCommand::None.
std::string HelpText(TCommand command);

// Every option of a command (or the commands, for TCommand::None), one a line, for completion.
std::string OptionNames(TCommand command);

const char* CommandName(TCommand command);
