#pragma once
// Whole archives: the inputs gathered from the arguments, a list and directory walks; each
// output placed under -o DIR at its input's mirrored path; the jobs run in parallel, each file
// reported as -v and --json ask, and all counted in one summary.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Convert.h"
#include "Options.h"

struct TBatchInput {
    std::string Path;
    // The output's path under -o DIR without extension (with it under --keep-extension);
    // empty outside a batch.
    std::string Target;
    // Why the input cannot be converted (a duplicate target, a directory without -r, a
    // dangling link), or empty.
    std::string Error;
};

struct TWalkNotes {
    // Symbolic links to directories passed over (no -L).
    uint64_t LinksNotFollowed = 0;
};

// The inputs of the command line in order: its files, then the --files-from list; with -r
// the files of each directory, sorted, that the command reads, less those --include and
// --exclude leave out. Raises EDataError when the list cannot be read.
std::vector<TBatchInput> CollectInputs(const TCommandLine& line, TWalkNotes* notes = nullptr);

// The CPUs this process may run on.
int32_t AvailableCpus();

// Runs convert(input, target, fileLine) for every input on -j jobs; prints each file's line
// (-v), record (--json) and the summary unless -q. fileLine is the command line with the
// threads of each file settled: 1 unless --threads when more than one job runs, so that the
// jobs do not oversubscribe the machine. finish, when given, runs after the last file with
// the results of those converted. Returns 0 when no input failed, else 1.
using TConvertFunction = std::function<TConversion(const std::string& input, const std::string& target,
                                                   const TCommandLine& fileLine)>;
int RunBatch(const TCommandLine& line, const TConvertFunction& convert,
             const std::function<void(const std::vector<TConversion>&)>& finish = {});

// For single files: the file's -v line and --json record, as in a batch.
void ReportFile(const TCommandLine& line, const std::string& input, const TConversion* result,
                const std::string& error);
