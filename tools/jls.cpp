// jls: converts images to and from JPEG-LS, shows a stream's parameters, measures the codec.
#include <cstdio>
#include <string>
#include <vector>

#include "Commands.h"
#include "Console.h"
#include "Options.h"
#include "ToolErrors.h"
#include "platform/SafeFile.h"
#include "platform/System.h"

#ifndef JLS_VERSION
// Must be a string literal, because main joins it to "jls " at compile time.
#define JLS_VERSION "unknown"
#endif

int main(int argc, char** argv)
{
    // Comes first, before anything is written to the standard streams.
    UseBinaryStandardStreams();
    TCommandLine line;
    try {
        line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const EUsageError& e) {
        PrintError(e.what());
        std::fputs("Try 'jls --help'.\n", stderr);
        return 2;
    }
    // Help wins over the version when both are set, and either one ends the run before a command
    // starts.
    if (line.Help) {
        std::fputs(HelpText(line.Command).c_str(), stdout);
        return 0;
    }
    if (line.Version) {
        std::puts("jls " JLS_VERSION);
        return 0;
    }
    // Set up before the commands run, so that it is in force throughout their work.
    RemoveTemporaryFilesOnSignals();
    switch (line.Command) {
    case TCommand::Encode:
        return RunEncode(line);
    case TCommand::Decode:
        return RunDecode(line);
    case TCommand::Info:
        return RunInfo(line);
    case TCommand::Bench:
        return RunBench(line);
    case TCommand::Test:
        return RunTest(line);
    case TCommand::None:
        break;
    }
    // Reached when no command was given, which counts as a usage error.
    return 2;
}
