// murmeltide-cli filter: the synthesis output filters over an audio file, written as WAV.
//
//   murmeltide-cli filter --high-pass 80 in.wav out.wav
//   murmeltide-cli filter --chain --shelf -3 --low-pass in.wav out.wav

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Cli.hpp"
#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/audio/AudioWAV.hpp"
#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/tts/frontend/AudioPostProcessor.hpp"

namespace murmeltide::cli {
namespace {

constexpr char kFilterUsage[] =
    "Usage: murmeltide-cli filter --high-pass HZ | --chain [--shelf DB] [--low-pass]\n"
    "                             [--rate HZ] IN OUT.wav\n"
    "  --high-pass  a first-order high-pass at HZ\n"
    "  --chain      the output chain: high-pass at 80 Hz, a 6 kHz shelf of DB when below 0,\n"
    "               and with --low-pass a 10 kHz low-pass\n"
    "  --rate       the rate the file is read and filtered at (default 24000, the synthesis rate)\n"
    "  OUT is written as mono 16-bit WAV\n";

// Takes the option's spelling so that the error names it. Text that is not entirely a finite
// number, such as "80Hz", is refused.
float number(const std::string& option, const std::string& text) {
    const auto v = finiteNumber(text);
    if (!v)
        throw UsageError(option + " needs a number");
    return static_cast<float>(*v);
}

// Parses and checks everything first, then reads, filters and writes. The output is written last,
// so a failure in reading or filtering leaves an existing OUT untouched.
int filter(const Args& args) {
    // Optional, so that "not given" stays distinct from a value of 0 when the two modes are
    // compared below.
    std::optional<float> highPass;
    bool chain = false, lowPass = false;
    float shelf = 0.0f, rate = 24000.0f;
    std::vector<std::string> files;
    OptionParser()
        .value("--high-pass", [&](const std::string& v) { highPass = number("--high-pass", v); })
        .flag("--chain", chain)
        .value("--shelf", [&](const std::string& v) { shelf = number("--shelf", v); })
        .flag("--low-pass", lowPass)
        .value("--rate",
               [&](const std::string& v) {
                   rate = number("--rate", v);
                   // The bounds themselves are allowed: 1 and 768000 pass, 0.5 does not.
                   if (!(rate >= 1.0f && rate <= 768000.0f))
                       throw UsageError("--rate needs a rate from 1 to 768000 Hz");
               })
        .operands(files, 2, "needs an input file and an output file")
        .parse(args);
    // The two sides are equal when both modes are given or neither is, so this one test refuses
    // both cases.
    if (highPass.has_value() == chain)
        throw UsageError("choose one of --high-pass and --chain");
    // The parser already stops at a third operand; this catches none or one.
    if (files.size() != 2)
        throw UsageError("needs an input file and an output file");
    // The file is converted to the filter rate while it is read. The same rate then goes to the
    // filter and to the WAV, and the three must agree or cutoffs and playback speed would shift.
    std::vector<float> samples = AudioConverter(rate, false).resampleAudioFile(files[0]);
    namespace post = murmeltide::tts::AudioPostProcessor;
    // Either filter changes samples in place, and the WAV below is made from that same vector.
    if (highPass)
        post::applyHighPassFilter(samples, rate, *highPass);
    else
        post::applyOutputChain(samples, rate, shelf, lowPass);
    const std::vector<std::uint8_t> wav = AudioWAV::data(samples, rate, false);
    // The view points into wav without copying, so wav has to live until the write returns.
    writeWholeFile(files[1],
                   std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()));
    return 0;
}

}  // namespace

const Command kFilterCommand{"filter", filter, kFilterUsage,
                             "the synthesis output filters over an audio file"};

}  // namespace murmeltide::cli
