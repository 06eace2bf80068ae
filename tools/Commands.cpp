// encode and decode: one file, or a batch of them.
#include "Commands.h"

#include "Batch.h"
#include "Console.h"
#include "Convert.h"

int RunEncode(const TCommandLine& line)
{
    if (!line.Batch())
        return RunReportingErrors(line.Files[0], [&] { EncodeFile(line.Files[0], line.Files[1], line); }) ? 0 : 1;
    return RunBatch(line, [](const std::string& input, const std::string& target, const TCommandLine& fileLine) {
        return EncodeFile(input, target + ".jls", fileLine);
    });
}

int RunDecode(const TCommandLine& line)
{
    if (!line.Batch())
        return RunReportingErrors(line.Files[0], [&] { DecodeFile(line.Files[0], line.Files[1], line); }) ? 0 : 1;
    const std::string extension = line.OutputFormat == "png" ? ".png" : line.OutputFormat == "pnm" ? ".pnm" : "";
    return RunBatch(line, [&](const std::string& input, const std::string& target, const TCommandLine& fileLine) {
        return DecodeFile(input, target + extension, fileLine);
    });
}
