#pragma once
// Whole archives: the inputs gathered from the arguments, a list and directory walks; each
// output placed under -o DIR at its input's mirrored path; the jobs run in parallel and
// counted in one summary line.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Convert.h"
#include "Options.h"

struct TBatchInput {
    std::string Path;
    // The output's path under -o DIR without extension; empty outside a batch.
    std::string Target;
    // Why the input cannot be converted (a duplicate target, a directory without -r), or empty.
    std::string Error;
};

// The inputs of the command line in order: its files, then the --files-from list; with -r
// the files of each directory, sorted, that the command reads. Raises EDataError when the
// list cannot be read.
std::vector<TBatchInput> CollectInputs(const TCommandLine& line);

// The CPUs this process may run on.
int32_t AvailableCpus();

// Runs convert(input, target, fileLine) for every input on -j jobs; prints the summary unless
// -q. fileLine is the command line with the threads of each file settled: 1 unless --threads
// when more than one job runs, so that the jobs do not oversubscribe the machine. Returns 0
// when no input failed, else 1.
int RunBatch(const TCommandLine& line,
             const std::function<TConversion(const std::string& input, const std::string& target,
                                             const TCommandLine& fileLine)>& convert);
