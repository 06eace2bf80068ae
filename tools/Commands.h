#pragma once
// The sub-commands of jls. Each returns the exit code: 0 when every file went well, 1 when
// any failed (its message already printed).
#include "Options.h"

int RunEncode(const TCommandLine& line);
int RunDecode(const TCommandLine& line);
int RunTest(const TCommandLine& line);
int RunInfo(const TCommandLine& line);
int RunBench(const TCommandLine& line);
