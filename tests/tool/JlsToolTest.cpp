// jls driven as scripts drive it: through the built binary, its files, streams and exit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>

#include "ToolTestSupport.h"

namespace {

namespace fs = std::filesystem;

// Success means exit code 0 and also a silent standard error, so an unexpected warning fails the
// test as well. A run that is meant to print there, such as one with --verbose, has to check its
// exit code itself.
void ExpectSucceeded(const TRun& run)
{
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
}

// The value of "name: value" in info's output.
std::string InfoValue(const std::string& info, const std::string& name)
{
    // The first line that begins with the whole name and ": " wins, so a name that is only the
    // start of a longer one does not match. A missing line gives "(missing)", which differs from
    // the expected values and shows in the failure message.
    std::istringstream lines(info);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(name + ": "))
            return line.substr(name.size() + 2);
    return "(missing)";
}

// The extension decides the format: .png gives PNG, anything else PNM. The PNM header is written
// with comments, so each encode from such a file also exercises comment skipping.
void WriteImage(const fs::path& path, const TestImage& image)
{
    WriteBytes(path, path.extension() == ".png" ? PngBytes(image) : PnmBytes(image, true));
}

TestImage ReadImage(const fs::path& path) { return ReadImageFileForTest(path); }

// Checks the bound of near-lossless coding: no sample may differ by more than NEAR, and NEAR 0
// demands equality. MAXVAL is passed separately because encoding with --maxval changes it while
// the samples stay as they were.
void ExpectWithinNEAR(const TestImage& actual, const TestImage& expected, int NEAR, int MAXVAL)
{
    ASSERT_EQ(actual.width, expected.width);
    ASSERT_EQ(actual.height, expected.height);
    ASSERT_EQ(actual.components, expected.components);
    EXPECT_EQ(actual.maxval, MAXVAL);
    ASSERT_EQ(actual.samples.size(), expected.samples.size());
    // The 16-bit samples are promoted to int before the subtraction, so a decoded value below the
    // expected one gives a small negative difference and not a wrapped one.
    for (size_t i = 0; i < expected.samples.size(); ++i)
        ASSERT_LE(std::abs(actual.samples[i] - expected.samples[i]), NEAR)
            << "sample " << i << ": expected " << expected.samples[i] << ", got " << actual.samples[i];
}

// Each row goes through encode, info and decode as separate runs of the tool. The info step pins
// the parameters in the stream itself; without it, an encoder and decoder that agreed on a wrong
// mode would still pass.
TEST(JlsTool, RoundTripsGreyAndColourThroughEachFormatAndInterleaveMode)
{
    struct Case {
        const char* Name;
        int Components;
        int MAXVAL;
        const char* Input;
        const char* Output;
        int Ilv;  // -1: the encoder's default
        int NEAR;
    } cases[] = {
        {"grey 8-bit PGM", 1, 255, "pgm", "pgm", -1, 0},
        {"grey 12-bit PGM", 1, 4095, "pgm", "pgm", -1, 0},
        {"grey 16-bit PGM to PNG", 1, 65535, "pgm", "png", -1, 0},
        {"grey 8-bit PNG", 1, 255, "png", "png", -1, 0},
        {"grey 16-bit PNG to PGM", 1, 65535, "png", "pgm", -1, 0},
        {"colour PPM plane by plane", 3, 255, "ppm", "ppm", 0, 0},
        {"colour PPM line interleaved to PNG", 3, 255, "ppm", "png", 1, 0},
        {"colour PPM sample interleaved", 3, 255, "ppm", "ppm", 2, 0},
        {"colour PNG, default interleave", 3, 255, "png", "ppm", -1, 0},
        {"colour PNG plane by plane, NEAR 2", 3, 255, "png", "png", 0, 2},
        {"grey 12-bit PGM, NEAR 3", 1, 4095, "pgm", "pgm", -1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh directory for each case keeps the names free: the tool refuses to overwrite an
        // existing output unless forced, and every case writes x.jls.
        ScratchDirectory directory;
        const TestImage image = MakeTestImage(37, 23, c.Components, c.MAXVAL);
        const fs::path input = directory / (std::string("in.") + c.Input);
        const fs::path output = directory / (std::string("out.") + c.Output);
        WriteImage(input, image);
        std::vector<std::string> encode{"encode", "--near", std::to_string(c.NEAR)};
        // Leaving the option out entirely is what tests the default; the value -1 never reaches
        // the command line.
        if (c.Ilv >= 0)
            encode.insert(encode.end(), {"--ilv", std::to_string(c.Ilv)});
        encode.insert(encode.end(), {input.string(), (directory / "x.jls").string()});
        ExpectSucceeded(Jls(encode));

        const TRun info = Jls({"info", (directory / "x.jls").string()});
        ExpectSucceeded(info);
        // One component is always mode 0. Colour takes the mode asked for, or 1 by default, so the
        // colour PNG row with -1 must show 1.
        const int expectedMode = c.Components == 1 ? 0 : c.Ilv >= 0 ? c.Ilv : 1;
        EXPECT_EQ(InfoValue(info.Out, "interleave mode"), std::to_string(expectedMode));
        EXPECT_EQ(InfoValue(info.Out, "NEAR"), std::to_string(c.NEAR));
        EXPECT_EQ(InfoValue(info.Out, "MAXVAL"), std::to_string(c.MAXVAL));

        ExpectSucceeded(Jls({"decode", (directory / "x.jls").string(), output.string()}));
        ExpectWithinNEAR(ReadImage(output), image, c.NEAR, c.MAXVAL);
        // The input had header comments and the expected bytes have none, so "byte for byte"
        // refers to the plain header that decode writes. PNG is left out because its compressed
        // bytes may differ for the same samples.
        if (c.NEAR == 0 && output.extension() != ".png") {
            EXPECT_EQ(ReadBytes(output), PnmBytes(image, false)) << "a lossless PNM round trip is byte for byte";
        }
    }
}

// Gives every coding option a value of its own and reads them back from the stream with info. A
// swapped or dropped option would show under its name.
TEST(JlsTool, EncodeOptionsReachTheStream)
{
    ScratchDirectory directory;
    const TestImage image = MakeTestImage(40, 30, 1, 255);
    WriteImage(directory / "in.pgm", image);
    const std::string stream = (directory / "x.jls").string();
    // The image has MAXVAL 255, and --maxval raises it to 4095 without touching the samples. That
    // is why info must report 12 bits per sample and the decoded file is compared at MAXVAL 4095.
    ExpectSucceeded(Jls({"encode", "--near", "1", "--t1", "5", "--t2", "9", "--t3", "30", "--restart", "4",
                         "--maxval", "4095", (directory / "in.pgm").string(), stream}));
    const TRun info = Jls({"info", stream});
    ExpectSucceeded(info);
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"NEAR", "1"}, {"T1", "5"}, {"T2", "9"}, {"T3", "30"}, {"restart interval", "4"},
             {"MAXVAL", "4095"}, {"bits per sample", "12"}})
        EXPECT_EQ(InfoValue(info.Out, name), value) << name;
    ExpectSucceeded(Jls({"decode", stream, (directory / "out.pgm").string()}));
    ExpectWithinNEAR(ReadImageFileForTest(directory / "out.pgm"), image, 1, 4095);
}

// The second and third arguments of Jls are the files used as standard input and output. With "-"
// there is no extension to choose a format by, so decode must choose PPM from the three
// components.
TEST(JlsTool, DashMeansStandardInputAndOutput)
{
    ScratchDirectory directory;
    const TestImage image = MakeTestImage(16, 9, 3, 255);
    WriteBytes(directory / "in.ppm", PnmBytes(image, true));
    // The stream goes to standard output, so any message printed there would corrupt it and make
    // the decode below fail.
    ExpectSucceeded(Jls({"encode", "--ilv", "0", "-", "-"}, directory / "in.ppm", directory / "x.jls"));
    ExpectSucceeded(Jls({"decode", "-", "-"}, directory / "x.jls", directory / "out.ppm"));
    EXPECT_EQ(ReadBytes(directory / "out.ppm"), PnmBytes(image, false));
}

// Runs info on stored streams whose parameters are known, so it does not depend on the encoder.
// Each row lists only the lines that make its stream special; the first row covers a full set.
TEST(JlsTool, InfoDescribesReferenceStreams)
{
    struct Case {
        const char* Vector;
        std::vector<std::pair<std::string, std::string>> Lines;
    } cases[] = {
        {"camera_e0",
         {{"width", "256"}, {"height", "256"}, {"components", "1"}, {"bits per sample", "8"}, {"MAXVAL", "255"},
          {"NEAR", "0"}, {"interleave mode", "0"}, {"T1", "3"}, {"T2", "7"}, {"T3", "21"}, {"RESET", "64"},
          {"restart interval", "0"}, {"scans", "1"}, {"component ids", "1"}, {"sampling", "1x1"}}},
        {"camera_t5_9_30", {{"T1", "5"}, {"T2", "9"}, {"T3", "30"}}},
        {"astronaut_ilv0_e2", {{"components", "3"}, {"NEAR", "2"}, {"interleave mode", "0"}, {"scans", "3"}}},
        {"astronaut_ilv2_e0", {{"interleave mode", "2"}, {"scans", "1"}}},
        {"hubble16_e0", {{"bits per sample", "16"}, {"MAXVAL", "65535"}}},
        {"text1bit_e0", {{"MAXVAL", "1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Vector);
        const fs::path file = fs::path(JLS_VECTORS) / "jls" / (std::string(c.Vector) + ".jls");
        const TRun info = Jls({"info", file.string()});
        ExpectSucceeded(info);
        for (const auto& [name, value] : c.Lines)
            EXPECT_EQ(InfoValue(info.Out, name), value) << name;
        // The size is that of the whole file in bytes, headers included.
        EXPECT_EQ(std::stoul(InfoValue(info.Out, "size")), fs::file_size(file));
        // Bits per pixel divides by width and height only, not by components: a 256 x 256 image in
        // 8192 bytes has 1.0. For a colour stream the figure therefore covers all three samples of
        // a pixel.
        EXPECT_NEAR(std::stod(InfoValue(info.Out, "bits per pixel")),
                    8.0 * static_cast<double>(fs::file_size(file)) / std::stod(InfoValue(info.Out, "width")) /
                        std::stod(InfoValue(info.Out, "height")),
                    1e-3);
    }
}

// The integers of a JSON array of pairs such as [[1,2],[3,4]], in order.
std::vector<int> JsonIntegers(const std::string& line, const std::string& name)
{
    // The search includes the quotes, colon and bracket, so a name that merely ends in the wanted
    // text does not match. The name plus its two quotes and colon is name.size() + 3 characters,
    // which is where the array begins.
    const size_t start = line.find("\"" + name + "\":[");
    // An empty result is not an error here. Callers compare its length with the number of
    // components before they index it.
    if (start == std::string::npos)
        return {};
    // The end is the first "]]", so the array has to be nested. For a flat array the search would
    // run on into later fields.
    const size_t end = line.find("]]", start);
    std::vector<int> values;
    const std::string text = line.substr(start + name.size() + 3, end - start - name.size() - 3);
    // The regex and the text have to be named locals: sregex_iterator keeps references to both
    // while it advances. The pattern takes digits only, so a minus sign would be lost.
    const std::regex number(R"(\d+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), number); it != std::sregex_iterator(); ++it)
        values.push_back(std::stoi(it->str()));
    return values;
}

// Another encoder's streams: each decodes to the image that encoder decoded. A subsampled
// stream is written at full size, each component's samples repeated Hmax/Hi times across and
// Vmax/Vi times down, and info lists each component's size and factors.
TEST(JlsTool, EveryForeignVectorDecodesAndShowsEachComponent)
{
    const fs::path foreign = fs::path(JLS_VECTORS) / "foreign";
    std::ifstream manifest(foreign / "MANIFEST.tsv");
    ASSERT_TRUE(manifest) << foreign;
    std::string row;
    // The first row holds the column titles and is dropped.
    std::getline(manifest, row);
    int cases = 0;
    ScratchDirectory directory;
    while (std::getline(manifest, row)) {
        std::vector<std::string> fields;
        std::istringstream columns(row);
        for (std::string field; std::getline(columns, field, '\t');)
            fields.push_back(field);
        // Five columns are required before any is used; the first is the stream's name and the
        // fifth the list of expected images. ASSERT stops the test here, since a row of another
        // shape would make the indexing below invalid.
        ASSERT_EQ(fields.size(), 5u) << row;
        const std::string name = fields[0];
        SCOPED_TRACE(name);
        ++cases;
        const fs::path stream = foreign / "jls" / (name + ".jls");
        std::vector<TestImage> expected;
        // Splits the list at commas. For "a.pgm,b.pgm" the first pass takes 0 to 5 and the second
        // 6 to 11; then from is 12, past the length of 11, and the loop ends. Without the min, a
        // missing comma would give npos, and adding 1 would wrap to 0 and repeat forever.
        for (size_t from = 0, comma; from <= fields[4].size(); from = comma + 1) {
            comma = std::min(fields[4].find(',', from), fields[4].size());
            expected.push_back(ReadImage(foreign / "expected" / fields[4].substr(from, comma - from)));
        }
        // The JSON form is used because sampling and sizes are lists of pairs there, which
        // JsonIntegers flattens to two numbers per component: horizontal then vertical, width then
        // height.
        const TRun info = Jls({"info", "--json", stream.string()});
        ExpectSucceeded(info);
        const std::vector<int> sampling = JsonIntegers(info.Out, "sampling");
        const std::vector<int> sizes = JsonIntegers(info.Out, "component_sizes");
        for (const auto& format : {".pnm", ".png"}) {
            const fs::path output = directory / (name + format);
            ExpectSucceeded(Jls({"decode", stream.string(), output.string()}));
            const TestImage decoded = ReadImage(output);
            // One expected file means that the decoded image can be compared whole. Equal samples,
            // width and components also fix the height. Several files mean one grey plane per
            // component, compared after upsampling below.
            if (expected.size() == 1) {
                EXPECT_EQ(decoded.samples, expected[0].samples);
                EXPECT_EQ(decoded.width, expected[0].width);
                EXPECT_EQ(decoded.components, expected[0].components);
                continue;
            }
            // One plane per component, at its own size.
            ASSERT_EQ(decoded.components, static_cast<int>(expected.size()));
            // These checks come before the loops because JsonIntegers returns an empty list for a
            // missing field.
            ASSERT_EQ(sampling.size(), 2 * expected.size()) << info.Out;
            ASSERT_EQ(sizes.size(), 2 * expected.size()) << info.Out;
            int hmax = 1, vmax = 1;
            for (size_t c = 0; c < expected.size(); ++c) {
                hmax = std::max(hmax, sampling[2 * c]);
                vmax = std::max(vmax, sampling[2 * c + 1]);
            }
            // Separate planes are listed for subsampled streams, so some factor must exceed 1. If
            // all were 1, the mapping below would be the plain identity and would test nothing.
            EXPECT_TRUE(hmax > 1 || vmax > 1) << info.Out;
            for (size_t c = 0; c < expected.size(); ++c) {
                const TestImage& plane = expected[c];
                EXPECT_EQ(sizes[2 * c], plane.width);
                EXPECT_EQ(sizes[2 * c + 1], plane.height);
                for (int y = 0; y < decoded.height; ++y)
                    for (int x = 0; x < decoded.width; ++x) {
                        // Maps a full-size position back to the component's own grid. With a
                        // factor of 1 against a maximum of 2, x = 0, 1, 2, 3 gives 0, 0, 1, 1. The
                        // multiplication must come before the integer division: 1 / 2 first would
                        // give 0 for every x.
                        const int px = x * sampling[2 * c] / hmax, py = y * sampling[2 * c + 1] / vmax;
                        // The decoded image is interleaved, so the pixel index is multiplied by
                        // the number of components and c added, while the expected plane has one
                        // sample per pixel. ASSERT stops at the first difference instead of
                        // reporting thousands.
                        ASSERT_EQ(decoded.samples[static_cast<size_t>(y * decoded.width + x) * expected.size() + c],
                                  plane.samples[static_cast<size_t>(py * plane.width + px)])
                            << "component " << c << " at " << x << "," << y;
                    }
            }
        }
    }
    // An empty manifest would otherwise pass without having decoded anything.
    EXPECT_GT(cases, 0);
}

// Streams as other software writes them decode to their images; info gives the height a DNL
// segment holds and the colour transform, and encode writes a transform that decodes back.
TEST(JlsTool, EveryFieldVectorDecodes)
{
    const fs::path field = fs::path(JLS_VECTORS) / "field";
    std::ifstream manifest(field / "MANIFEST.tsv");
    ASSERT_TRUE(manifest) << field;
    std::string row;
    std::getline(manifest, row);
    ScratchDirectory directory;
    while (std::getline(manifest, row)) {
        std::istringstream columns(row);
        std::string name, expectedName;
        // Only the first two columns are read; any further ones in the row are ignored.
        std::getline(columns, name, '\t');
        std::getline(columns, expectedName, '\t');
        SCOPED_TRACE(name);
        const fs::path stream = field / "jls" / (name + ".jls");
        const TestImage expected = ReadImage(field / "expected" / expectedName);
        const TRun info = Jls({"info", "--json", stream.string()});
        ExpectSucceeded(info);
        // Reads one plain integer from the JSON output. A missing key gives -1, which equals
        // neither a height nor a transform number, so it fails with the output shown.
        const auto number = [&](const std::string& key) {
            const size_t at = info.Out.find("\"" + key + "\":");
            return at == std::string::npos ? -1 : std::stoi(info.Out.substr(at + key.size() + 3));
        };
        EXPECT_EQ(number("height"), expected.height) << info.Out;
        // For streams whose names start with "ct" the third character is the transform number, so
        // a name starting "ct2" must report 2. All others must report 0.
        EXPECT_EQ(number("color_transform"), name.starts_with("ct") ? name[2] - '0' : 0) << info.Out;
        const fs::path output = directory / (name + ".pnm");
        ExpectSucceeded(Jls({"decode", stream.string(), output.string()}));
        const TestImage decoded = ReadImage(output);
        EXPECT_EQ(decoded.width, expected.width);
        EXPECT_EQ(decoded.samples, expected.samples);
        // Takes the decoded image round once more through this tool's own encoder with the same
        // transform. Comparing with the original expected samples, and not with the first
        // decoding, ties both directions to the reference.
        if (name.starts_with("ct")) {
            const fs::path again = directory / (name + ".jls");
            ExpectSucceeded(Jls({"encode", "--color-transform", name.substr(2, 1), output.string(), again.string()}));
            const fs::path back = directory / (name + ".again.pnm");
            ExpectSucceeded(Jls({"decode", again.string(), back.string()}));
            // The transform must be lossless, so the samples are equal and not merely close.
            EXPECT_EQ(ReadImage(back).samples, expected.samples);
        }
    }
}

// Multispectral images: a PAM of more than four planes encodes in each interleave mode that
// holds them and decodes back to PAM; PGM, PPM and PNG cannot hold them and are refused.
TEST(JlsTool, ManyChannelPamRoundTrips)
{
    ScratchDirectory directory;
    // Eight planes at 12 bits, 432 samples in all. MAXVAL above 255 makes each take two bytes, so
    // the plane order and the byte order are tested together.
    const TestImage image = MakeTestImage(9, 6, 8, 4095);
    // The header is written out by hand with a tuple type other than the usual grey and RGB ones,
    // which the reader must accept for this depth.
    std::string pam = "P7\nWIDTH 9\nHEIGHT 6\nDEPTH 8\nMAXVAL 4095\nTUPLTYPE MULTISPECTRAL\nENDHDR\n";
    for (const uint16_t sample : image.samples) {
        // High byte first, as PAM requires. Appending through char keeps the bit pattern, and the
        // later copy to uint8_t restores the value.
        pam += static_cast<char>(sample >> 8);
        pam += static_cast<char>(sample & 0xFF);
    }
    const fs::path input = directory / "bands.pam";
    WriteBytes(input, std::vector<uint8_t>(pam.begin(), pam.end()));
    for (const char* ilv : {"0", "1"}) {
        SCOPED_TRACE(ilv);
        const fs::path stream = directory / (std::string("bands") + ilv + ".jls");
        ExpectSucceeded(Jls({"encode", "--ilv", ilv, input.string(), stream.string()}));
        EXPECT_EQ(InfoValue(Jls({"info", stream.string()}).Out, "components"), "8");
        const fs::path output = directory / (std::string("bands") + ilv + ".pam");
        ExpectSucceeded(Jls({"decode", stream.string(), output.string()}));
        EXPECT_EQ(ReadImage(output).samples, image.samples);
        // The refusal depends on the output name alone: the same stream has just decoded to .pam.
        // The exit code is 1 and not 2, since the command is well formed and it is the image that
        // does not fit the format.
        for (const char* refused : {".ppm", ".png"}) {
            const TRun run = Jls({"decode", stream.string(), (directory / (std::string("no") + refused)).string()});
            EXPECT_EQ(run.ExitCode, 1);
            EXPECT_NE(run.Err.find("8 components cannot be written as"), std::string::npos) << run.Err;
        }
    }
}

// Scripts read these lines, so the form is matched in full. Speeds vary from run to run and are
// checked only for their shape; sizes and rates are checked against the images.
TEST(JlsTool, BenchPrintsOneLinePerFileInTheFixedForm)
{
    ScratchDirectory directory;
    WriteImage(directory / "grey.pgm", MakeTestImage(50, 20, 1, 4095));
    WriteImage(directory / "colour.png", MakeTestImage(30, 20, 3, 255));
    for (const char* NEAR : {"0", "2"}) {
        SCOPED_TRACE(NEAR);
        const TRun run = Jls({"bench", "--near", NEAR, "--ilv", "0", "--repeat", "2",
                              (directory / "grey.pgm").string(), (directory / "colour.png").string()});
        ExpectSucceeded(run);
        // The four groups are the file, the raw bytes, the compressed bytes and the bits per
        // sample. regex_match needs the whole line, so even a trailing space would fail.
        const std::regex form(R"((\S+) raw=(\d+) jls=(\d+) bps=(\d+\.\d+) enc=\d+\.\dMB/s dec=\d+\.\dMB/s)");
        std::istringstream lines(run.Out);
        std::string line;
        // The lines must come in the order of the arguments. The raw size counts two bytes per
        // 12-bit sample: 50 x 20 x 2 = 2000 for the grey image, and 30 x 20 x 3 = 1800 for the
        // colour one.
        for (const auto& [name, samples, bytes] : {std::tuple{"grey.pgm", 50 * 20, 2}, {"colour.png", 30 * 20 * 3, 1}}) {
            ASSERT_TRUE(std::getline(lines, line));
            std::smatch match;
            ASSERT_TRUE(std::regex_match(line, match, form)) << line;
            EXPECT_EQ(match[1].str(), (directory / name).string());
            EXPECT_EQ(std::stol(match[2].str()), samples * bytes);
            // bps is per sample and not per pixel, hence the division by all samples including
            // components. The tolerance of 0.005 is the rounding error of two printed decimals.
            EXPECT_NEAR(std::stod(match[4].str()), 8.0 * std::stod(match[3].str()) / samples, 0.005);
        }
        // Two files give two lines and nothing after them, so a summary line would break the form.
        EXPECT_FALSE(std::getline(lines, line)) << "extra output: " << line;
    }
}

// The first line gains the thread count, the speed-ups and the change in size. Two more lines
// about processor time appear only when more than one thread is asked for, so that part of the
// pattern is optional and the test decides when it must be there.
TEST(JlsTool, BenchWithThreadsAddsTheSpeedUpsAndTheSizeOfStripes)
{
    ScratchDirectory directory;
    WriteImage(directory / "colour.ppm", MakeTestImage(60, 40, 3, 255));
    for (const char* threads : {"1", "2", "3"}) {
        SCOPED_TRACE(threads);
        const TRun run = Jls({"bench", "--threads", threads, "--repeat", "1", (directory / "colour.ppm").string()});
        ExpectSucceeded(run);
        // With more than one thread, each thread's processor time: the encoder's N threads, and
        // the decoder's one, since so small an image is decoded on the calling thread alone.
        const std::regex form(R"(\S+ raw=7200 jls=\d+ bps=\d+\.\d+ enc=\d+\.\dMB/s dec=\d+\.\dMB/s threads=(\d+) )"
                              R"(enc x\d+\.\d\d dec x\d+\.\d\d jls ([+-]\d+\.\d\d)%\n)"
                              R"((  enc cpu one=\d+ms threads=([\d,]+)ms bound=x\d+\.\d\d extra=[+-]\d+\.\d%\n)"
                              R"(  dec cpu one=\d+ms threads=(\d+)ms bound=x\d+\.\d\d extra=[+-]\d+\.\d%\n)?)");
        std::smatch match;
        ASSERT_TRUE(std::regex_match(run.Out, match, form)) << run.Out;
        EXPECT_EQ(match[1].str(), threads);
        // With one thread both encodings are the same, so the size cannot change and there is no
        // threaded time to set against it.
        if (std::string(threads) == "1") {
            EXPECT_EQ(match[2].str(), "+0.00");
            EXPECT_FALSE(match[3].matched) << run.Out;
        } else {
            ASSERT_TRUE(match[3].matched) << run.Out;
            const std::string figures = match[4].str();
            // One figure per encoder thread, separated by commas: "12,11,12" has two commas and
            // stands for three threads.
            EXPECT_EQ(std::count(figures.begin(), figures.end(), ',') + 1, std::stoi(threads)) << run.Out;
        }
    }
}

// Whatever the threads of the encoder and the decoder, the image comes back byte for byte;
// the thread count of a stream with restart markers changes nothing in what decodes from it.
TEST(JlsTool, ThreadsChangeNothingInTheImage)
{
    ScratchDirectory directory;
    // The 41 rows do not divide evenly by 2, 3 or 8, so the last stripe is shorter than the
    // others. That is where an error in the row count would show.
    const TestImage grey = MakeTestImage(64, 41, 1, 255);
    const TestImage colour = MakeTestImage(33, 25, 3, 4095);
    WriteImage(directory / "grey.pgm", grey);
    WriteImage(directory / "colour.ppm", colour);
    struct Case {
        const char* Input;
        const TestImage* Image;
        std::vector<std::string> Options;
        const char* Threads;
        // The restart interval asked for, or null.
        const char* Restart;
    } cases[] = {
        {"grey.pgm", &grey, {}, "2", nullptr},
        {"grey.pgm", &grey, {}, "3", nullptr},
        {"grey.pgm", &grey, {}, "3", "7"},
        {"grey.pgm", &grey, {"--verify"}, "8", nullptr},
        {"colour.ppm", &colour, {"--ilv", "0"}, "3", nullptr},
        {"colour.ppm", &colour, {"--ilv", "2"}, "2", "4"},
    };
    for (const auto& c : cases) {
        const std::string name = std::string(c.Input) + " " + c.Threads;
        SCOPED_TRACE(name);
        const fs::path stream = directory / "x.jls";
        // Every case writes the same x.jls, so -f is needed from the second one on. The stream of
        // the last case stays behind and serves as the second input of the batch further down.
        std::vector<std::string> encode{"encode", "-f", "--threads", c.Threads};
        encode.insert(encode.end(), c.Options.begin(), c.Options.end());
        if (c.Restart)
            encode.insert(encode.end(), {"--restart", c.Restart});
        encode.insert(encode.end(), {(directory / c.Input).string(), stream.string()});
        ExpectSucceeded(Jls(encode));
        const std::string interval = InfoValue(Jls({"info", stream.string()}).Out, "restart interval");
        if (c.Restart) {
            EXPECT_EQ(interval, c.Restart);
        } else if (c.Image->components == 1) {
            // Rounds up so that no more stripes than threads are needed: 41 rows give 21 for 2
            // threads, 14 for 3 and 6 for 8.
            const int stripeRows = (c.Image->height + std::stoi(c.Threads) - 1) / std::stoi(c.Threads);
            // The encoder may divide the image into stripes, marked by a restart interval of that
            // many rows, or leave it whole with interval 0. An interval asked for with --restart
            // takes precedence, as the branch above checks.
            EXPECT_TRUE(interval == "0" || interval == std::to_string(stripeRows)) << interval;
        }
        // Each stream is decoded with fewer and with more threads than wrote it, since the two
        // counts must be independent. Comparing whole files also covers the header.
        for (const char* threads : {"1", "2", "8"}) {
            const fs::path output = directory / (std::string("out") + threads + fs::path(c.Input).extension().string());
            ExpectSucceeded(Jls({"decode", "-f", "--threads", threads, stream.string(), output.string()}));
            EXPECT_EQ(ReadBytes(output), PnmBytes(*c.Image, false)) << "decoded with " << threads << " threads";
        }
    }

    // A foreign stream with restart markers, decoded singly and in a batch of two jobs.
    const fs::path vector = fs::path(JLS_VECTORS) / "foreign" / "jls" / "ids0_ilv2_ri3_e0.jls";
    ExpectSucceeded(Jls({"decode", "--threads", "1", vector.string(), (directory / "one.ppm").string()}));
    ExpectSucceeded(Jls({"decode", "--threads", "3", vector.string(), (directory / "three.ppm").string()}));
    // Both jobs write into a directory that the test has not made, so the tool has to create it.
    // The output name comes from the input's base name with .ppm for a colour image.
    ExpectSucceeded(Jls({"decode", "-q", "-j", "2", "-o", (directory / "batch").string(), vector.string(),
                         (directory / "x.jls").string()}));
    EXPECT_EQ(ReadBytes(directory / "three.ppm"), ReadBytes(directory / "one.ppm"));
    // A batch's output records its input in a header comment: the samples are compared.
    EXPECT_EQ(ReadImage(directory / "batch" / "ids0_ilv2_ri3_e0.ppm").samples,
              ReadImage(directory / "one.ppm").samples);

    // A value out of range is a usage error, so the exit code is 2 and the check comes before the
    // output file is created.
    const TRun refused = Jls({"decode", "--threads", "-2", vector.string(), (directory / "y.ppm").string()});
    EXPECT_EQ(refused.ExitCode, 2);
    EXPECT_NE(refused.Err.find("--threads must be in 0..1024"), std::string::npos) << refused.Err;
    EXPECT_FALSE(fs::exists(directory / "y.ppm"));
}

// Every failing command must name the file at fault, give a reason, exit with the right code and
// leave the directory as it was. Code 1 stands for a file or image that could not be processed and
// 2 for a wrong command line.
TEST(JlsTool, FailuresExitWithTheirCodeAndLeaveNoOutput)
{
    struct Case {
        const char* Name;
        std::vector<std::string> Arguments;
        int ExitCode;
        const char* FileAtFault;  // named by the message; null for usage errors
        // An empty reason is found in any text, so those rows check only the exit code, the file
        // named and the untouched directory.
        const char* Reason;
    } cases[] = {
        {"missing input", {"encode", "missing.pgm", "out.jls"}, 1, "missing.pgm", "cannot open"},
        {"truncated stream", {"decode", "truncated.jls", "out.pgm"}, 1, "truncated.jls", ""},
        {"non-image input", {"encode", "notes.pgm", "out.jls"}, 1, "notes.pgm", "not a PNM, PNG or TIFF image"},
        {"image given to decode", {"decode", "image.pgm", "out.pgm"}, 1, "image.pgm", ""},
        {"stream whose first marker is not SOI",
         {"decode", "eoi.jls", "out.pgm"},
         1,
         "eoi.jls",
         "Marker FFD9 found: first marker must be SOI (FFD8) in this implementation"},
        {"alpha channel", {"encode", "rgba.png", "out.jls"}, 1, "rgba.png", "PNG with alpha"},
        {"sample above --maxval",
         {"encode", "--maxval", "100", "image.pgm", "out.jls"},
         1,
         "image.pgm",
         "above MAXVAL 100"},
        {"output directory missing", {"encode", "image.pgm", "nowhere/out.jls"}, 1, "nowhere/out.jls", "cannot"},
        {"existing output refused", {"decode", "good.jls", "existing.pgm"}, 1, "existing.pgm", "exists (use --force"},
        {"existing output kept when forced decoding fails",
         {"decode", "--force", "truncated.jls", "existing.pgm"},
         1,
         "truncated.jls",
         ""},
        {"output is the input, forced",
         {"encode", "--force", "image.pgm", "image.pgm"},
         1,
         "image.pgm",
         "is the input itself"},
        {"output is the input under another name",
         {"encode", "--force", "image.pgm", "same.jls"},
         1,
         "same.jls",
         "is the input itself"},
        {"encode to an image name", {"encode", "image.pgm", "out.png"}, 2, nullptr, "ends in .jls"},
        {"image over --max-pixels",
         {"encode", "--max-pixels", "599", "image.pgm", "out.jls"},
         1,
         "image.pgm",
         "image of 30 x 20 pixels exceeds the limit of 599 pixels (see --max-pixels)"},
        {"stream over --max-pixels",
         {"decode", "--max-pixels", "599", "good.jls", "out.pgm"},
         1,
         "good.jls",
         "image of 30 x 20 pixels exceeds the limit of 599 pixels (see --max-pixels)"},
        {"output is a directory", {"decode", "good.jls", "folder.pgm"}, 1, "folder.pgm", "cannot write"},
        {"info of a stream cut in its header",
         {"info", "header.jls"},
         1,
         "header.jls",
         "EOF while reading frame marker"},
        {"bad option", {"encode", "--frobnicate", "image.pgm", "out.jls"}, 2, nullptr, "--frobnicate"},
        {"bad option value", {"encode", "--ilv", "5", "image.pgm", "out.jls"}, 2, nullptr, "--ilv"},
        {"unknown output format", {"decode", "good.jls", "out.bmp"}, 2, nullptr, "out.bmp: unknown image format"},
        {"no command", {}, 2, nullptr, "no command"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case starts from the same set of files in a new directory, so what one failed run
        // leaves behind cannot affect the next.
        ScratchDirectory directory;
        WriteImage(directory / "image.pgm", MakeTestImage(30, 20, 1, 255));
        WriteBytes(directory / "notes.pgm", {'h', 'e', 'l', 'l', 'o', '\n'});
        WriteBytes(directory / "rgba.png", PngBytes(TPngFixture{1, 1, 6 /* RGBA */, 8, {1, 2, 3, 4}, {}, false, 0, false}));
        WriteBytes(directory / "existing.pgm", {'o', 'l', 'd'});
        WriteBytes(directory / "eoi.jls", {0xFF, 0xD9, 0xFF, 0xD8});
        fs::create_directory(directory / "folder.pgm");
        // A hard link is the same file under a second name. Comparing paths cannot reveal that, so
        // the tool has to compare the files themselves; otherwise a forced encode would overwrite
        // its own input.
        fs::create_hard_link(directory / "image.pgm", directory / "same.jls");
        ExpectSucceeded(Jls({"encode", (directory / "image.pgm").string(), (directory / "good.jls").string()}));
        std::vector<uint8_t> stream = ReadBytes(directory / "good.jls");
        // Half the stream still has its header and breaks off in the image data. It is then cut to
        // 12 bytes to get one that ends within the header.
        stream.resize(stream.size() / 2);
        WriteBytes(directory / "truncated.jls", stream);
        stream.resize(12);
        WriteBytes(directory / "header.jls", stream);
        // Taken after all the inputs are in place and just before the run, so any difference
        // afterwards is the tool's doing, including a temporary file left over.
        const std::vector<std::string> before = directory.Files();

        // File names (those with an extension) are taken in the scratch directory.
        std::vector<std::string> arguments;
        // Option values such as "599" and command names contain no dot and pass unchanged, while
        // "nowhere/out.jls" becomes a path below the scratch directory. A new case with a dot in
        // an option value would be turned into a path here.
        for (const auto& argument : c.Arguments)
            arguments.push_back(argument.find('.') == std::string::npos ? argument : (directory / argument).string());
        const TRun run = Jls(arguments);
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err;
        // Usage errors have no file to name, so only the program's prefix is required.
        const std::string start = c.FileAtFault ? "jls: " + (directory / c.FileAtFault).string() + ": " : "jls: ";
        EXPECT_TRUE(run.Err.starts_with(start)) << "expected: " << start << "\ngot: " << run.Err;
        EXPECT_NE(run.Err.find(c.Reason), std::string::npos) << "expected: " << c.Reason << "\ngot: " << run.Err;
        EXPECT_EQ(directory.Files(), before) << "the failed run left or removed a file";
        // The list of names would not reveal an overwritten file, so the content is checked too.
        // In the forced decode of the truncated stream this shows that the old output survives
        // when decoding fails.
        EXPECT_EQ(ReadText(directory / "existing.pgm"), "old");
    }
}

// A batch must go on after a bad input: three of the five files are converted, two are reported,
// and the exit code still tells the script that something failed.
TEST(JlsTool, BatchConvertsEveryGoodFileAndReportsTheOthers)
{
    ScratchDirectory directory;
    const TestImage grey = MakeTestImage(20, 10, 1, 255);
    const TestImage wide = MakeTestImage(20, 10, 1, 1023);
    const TestImage colour = MakeTestImage(20, 10, 3, 255);
    WriteImage(directory / "grey.pgm", grey);
    WriteImage(directory / "wide.pgm", wide);
    WriteImage(directory / "colour.png", colour);
    // Only the magic number, so the format is recognised but the header is missing.
    WriteBytes(directory / "broken.ppm", {'P', '6', '\n'});
    fs::create_directory(directory / "other");
    // Its base name maps to grey.jls, just like grey.pgm, which comes earlier on the command line.
    // It holds the colour image, so if it had replaced the first output, the later comparison with
    // the grey samples would fail.
    WriteImage(directory / "other" / "grey.png", colour);

    const fs::path encoded = directory / "encoded";
    // The two jobs may finish in either order, so the messages are searched for and not compared
    // by position. Mode 2 is given for the whole batch and must not make the grey images fail.
    const TRun encode = Jls({"encode", "-q", "--ilv", "2", "-j", "2", "-o", encoded.string(),
                             (directory / "grey.pgm").string(), (directory / "broken.ppm").string(),
                             (directory / "wide.pgm").string(), (directory / "colour.png").string(),
                             (directory / "other" / "grey.png").string()});
    EXPECT_EQ(encode.ExitCode, 1);
    EXPECT_NE(encode.Err.find("jls: " + (directory / "broken.ppm").string() + ": "), std::string::npos) << encode.Err;
    EXPECT_NE(encode.Err.find("jls: " + (directory / "other" / "grey.png").string() + ": "), std::string::npos)
        << "a second input with the same base name must not overwrite the first one's output";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(encoded))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"colour.jls", "grey.jls", "wide.jls"}));

    // The format option names a family and not a fixed extension: with "pgm" the colour image
    // still comes out as .ppm. The 10-bit image must keep its MAXVAL of 1023 in both formats.
    struct Format {
        const char* Option;
        std::vector<std::pair<std::string, const TestImage*>> Outputs;
    } formats[] = {
        {"pgm", {{"colour.ppm", &colour}, {"grey.pgm", &grey}, {"wide.pgm", &wide}}},
        {"png", {{"colour.png", &colour}, {"grey.png", &grey}, {"wide.png", &wide}}},
    };
    for (const auto& format : formats) {
        SCOPED_TRACE(format.Option);
        const fs::path decoded = directory / (std::string("decoded-") + format.Option);
        ExpectSucceeded(Jls({"decode", "-q", "--format", format.Option, "-o", decoded.string(),
                             (encoded / "grey.jls").string(), (encoded / "wide.jls").string(),
                             (encoded / "colour.jls").string()}));
        for (const auto& [name, image] : format.Outputs) {
            SCOPED_TRACE(name);
            ExpectWithinNEAR(ReadImage(decoded / name), *image, 0, image->maxval);
        }
        // Counts the entries, so an extra or temporary file in the output directory is noticed
        // too.
        EXPECT_EQ(std::distance(fs::directory_iterator(decoded), fs::directory_iterator()), 3);
    }
}

// File names in any script, given in UTF-8, reach the files unchanged: on Windows through the
// manifest that makes UTF-8 the tool's code page.
TEST(JlsTool, NamesOutsideAsciiReachTheirFiles)
{
    ScratchDirectory directory;
    // Takes the UTF-8 form of the path explicitly, since string() would use the platform's narrow
    // encoding. The copy is needed because u8string has char8_t elements, while the command line
    // takes char.
    const auto utf8 = [](const fs::path& path) {
        const std::u8string name = path.u8string();
        return std::string(name.begin(), name.end());
    };
    const fs::path image = directory.Path() / u8"Bild-äöü-日本.pgm";
    const fs::path stream = directory.Path() / u8"Bild-äöü-日本.jls";
    const fs::path back = directory.Path() / u8"Bild-äöü-日本-2.pgm";
    // Written without comments, so that the decoded file, whose header has none, can be compared
    // byte for byte.
    WriteBytes(image, PnmBytes(MakeTestImage(16, 8, 1, 255), false));
    ExpectSucceeded(Jls({"encode", utf8(image), utf8(stream)}));
    ExpectSucceeded(Jls({"decode", utf8(stream), utf8(back)}));
    EXPECT_EQ(ReadBytes(back), ReadBytes(image));
}

// Help and version must succeed and print to standard output with nothing on standard error. Only
// a fragment of each text is fixed, so the rest of the wording is free to change.
TEST(JlsTool, HelpVersionAndVerbose)
{
    struct Case {
        std::vector<std::string> Arguments;
        const char* Out;
    } cases[] = {
        {{"--help"}, "Usage: jls COMMAND"},
        {{"encode", "--help"}, "--near N"},
        {{"decode", "--help"}, "--format"},
        {{"info", "--help"}, "jls info [options] INPUT.jls..."},
        {{"encode", "--help"}, "(default 1; one component is always 0)"},
        {{"encode", "--help"}, "-j, --jobs N"},
        {{"bench", "--help"}, "--repeat R"},
        {{"bench", "--help"}, "threads=N enc xE.EE dec xD.DD jls +S.SS%"},
        {{"decode", "--help"}, "--threads N"},
        {{"--version"}, "jls "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Arguments[0]);
        const TRun run = Jls(c.Arguments);
        ExpectSucceeded(run);
        EXPECT_NE(run.Out.find(c.Out), std::string::npos) << run.Out;
    }

    ScratchDirectory directory;
    WriteImage(directory / "in.pgm", MakeTestImage(8, 8, 1, 255));
    const TRun quiet = Jls({"encode", (directory / "in.pgm").string(), (directory / "a.jls").string()});
    ExpectSucceeded(quiet);
    // Verbose output goes to standard error, so this run cannot use ExpectSucceeded. Keeping it
    // there leaves standard output free for a stream written to "-".
    const TRun verbose = Jls({"encode", "--verbose", (directory / "in.pgm").string(), (directory / "b.jls").string()});
    EXPECT_EQ(verbose.ExitCode, 0);
    EXPECT_NE(verbose.Err.find("Marker segment bytes: "), std::string::npos) << verbose.Err;
    // Reporting must not influence the coding: both streams are identical.
    EXPECT_EQ(ReadBytes(directory / "a.jls"), ReadBytes(directory / "b.jls"));
}

}  // namespace
