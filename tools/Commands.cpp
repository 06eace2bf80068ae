// encode and decode: one file, or a batch of them.
#include "Commands.h"

#include "Batch.h"
#include "Console.h"
#include "Convert.h"

int RunEncode(const TCommandLine& line)
{
    if (!line.Batch())
        return RunReportingErrors(line.Files[0], [&] { EncodeFile(line.Files[0], line.Files[1], line); }) ? 0 : 1;
    return RunBatch(line, [&](const std::string& input, const std::string& target) {
        return EncodeFile(input, target + ".jls", line);
    });
}

int RunDecode(const TCommandLine& line)
{
    if (!line.Batch())
        return RunReportingErrors(line.Files[0], [&] { DecodeFile(line.Files[0], line.Files[1], line); }) ? 0 : 1;
    const std::string extension = line.OutputFormat == "png" ? ".png" : line.OutputFormat == "pnm" ? ".pnm" : "";
    return RunBatch(line, [&](const std::string& input, const std::string& target) {
        return DecodeFile(input, target + extension, line);
    });
}
