// murmeltide-cli filter: the synthesis output filters over an audio file, written as WAV.
//
//   murmeltide-cli filter --high-pass 80 in.wav out.wav
//   murmeltide-cli filter --chain --shelf -3 --low-pass in.wav out.wav

#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/audio/AudioWAV.hpp"
#include "murmeltide/tts/frontend/AudioPostProcessor.hpp"

namespace {

const char* kFilterUsage =
    "Usage: murmeltide-cli filter --high-pass HZ | --chain [--shelf DB] [--low-pass]\n"
    "                             [--rate HZ] IN OUT.wav\n"
    "  --high-pass  a first-order high-pass at HZ\n"
    "  --chain      the output chain: high-pass at 80 Hz, a 6 kHz shelf of DB when below 0,\n"
    "               and with --low-pass a 10 kHz low-pass\n"
    "  --rate       the rate the file is read and filtered at (default 24000, the synthesis rate)\n"
    "  OUT is written as mono 16-bit WAV\n";

float number(std::string_view option, const char* text) {
    std::size_t used = 0;
    const float v = std::stof(text, &used);
    if (used != std::string_view(text).size())
        throw std::invalid_argument(std::string(option) + " needs a number");
    return v;
}

}  // namespace

int runFilterCommand(int argc, char** argv) {
    std::optional<float> highPass;
    bool chain = false, lowPass = false;
    float shelf = 0.0f, rate = 24000.0f;
    std::vector<std::string> files;
    try {
        for (int i = 0; i < argc; ++i) {
            const std::string_view arg = argv[i];
            auto value = [&] {
                if (i + 1 >= argc)
                    throw std::invalid_argument(std::string(arg) + " needs a value");
                return number(arg, argv[++i]);
            };
            if (arg == "-h" || arg == "--help") {
                std::printf("%s", kFilterUsage);
                return 0;
            } else if (arg == "--high-pass") {
                highPass = value();
            } else if (arg == "--chain") {
                chain = true;
            } else if (arg == "--shelf") {
                shelf = value();
            } else if (arg == "--low-pass") {
                lowPass = true;
            } else if (arg == "--rate") {
                rate = value();
                if (!(rate >= 1.0f && rate <= 768000.0f))
                    throw std::invalid_argument("--rate needs a rate from 1 to 768000 Hz");
            } else if (arg.substr(0, 2) == "--") {
                throw std::invalid_argument("unknown option " + std::string(arg));
            } else {
                files.emplace_back(arg);
            }
        }
        if (highPass.has_value() == chain)
            throw std::invalid_argument("choose one of --high-pass and --chain");
        if (files.size() != 2)
            throw std::invalid_argument("needs an input file and an output file");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "murmeltide-cli filter: %s\n\n%s", e.what(), kFilterUsage);
        return 2;
    }
    try {
        std::vector<float> samples =
            murmeltide::AudioConverter(rate, false).resampleAudioFile(files[0]);
        namespace post = murmeltide::tts::AudioPostProcessor;
        if (highPass)
            post::applyHighPassFilter(samples, rate, *highPass);
        else
            post::applyOutputChain(samples, rate, shelf, lowPass);
        const std::vector<std::uint8_t> wav = murmeltide::AudioWAV::data(samples, rate, false);
        std::ofstream out(files[1], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
        if (!out.flush())
            throw std::runtime_error("cannot write " + files[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "murmeltide-cli filter: %s\n", e.what());
        return 2;
    }
    return 0;
}
