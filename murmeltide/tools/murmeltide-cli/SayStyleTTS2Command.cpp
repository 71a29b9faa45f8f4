// murmeltide-cli say --engine styletts2: speech in the speaking style of a reference recording.
//
//   murmeltide-cli say --engine styletts2 --reference REF.wav [--ipa | --token-ids 0,43,44]
//                  [--seed N] [--alpha A] [--beta B] TEXT -o OUT.wav
//   common options: --models DIR (default: the synthesis cache's Models folder), --offline
// Its options are listed in say's usage (SayCommand.cpp).

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "SayEngines.hpp"
#include "murmeltide/audio/AudioWAV.hpp"
#include "murmeltide/tts/styletts2/StyleTTS2Manager.hpp"

namespace fs = std::filesystem;
using namespace murmeltide::tts;

namespace murmeltide::cli {
namespace {

template <class T>
T number(const std::string& option, const std::string& text) {
    try {
        std::size_t used = 0;
        T value;
        if constexpr (std::is_same_v<T, float>)
            value = std::stof(text, &used);
        else if constexpr (std::is_same_v<T, std::uint64_t>)
            value = text.starts_with("-") ? throw std::invalid_argument(text)
                                          : std::stoull(text, &used, 0);
        else {
            const long long wide = std::stoll(text, &used);
            if (wide < std::numeric_limits<T>::min() || wide > std::numeric_limits<T>::max())
                throw std::out_of_range(text);
            value = static_cast<T>(wide);
        }
        if (used != text.size())
            throw std::invalid_argument(text);
        if constexpr (std::is_same_v<T, float>)
            if (!std::isfinite(value))
                throw std::invalid_argument(text);
        return value;
    } catch (const std::exception&) {
        throw UsageError(option + " needs a number, not '" + text + "'");
    }
}

std::vector<std::int32_t> tokenIds(const std::string& list) {
    std::vector<std::int32_t> ids;
    std::size_t from = 0;
    while (from <= list.size()) {
        const std::size_t comma = std::min(list.find(',', from), list.size());
        ids.push_back(number<std::int32_t>("--token-ids", list.substr(from, comma - from)));
        from = comma + 1;
    }
    return ids;
}

// Through a temporary file, so that a failed write never leaves half a WAV behind.
void writeAtomically(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    const fs::path partial = path.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out)
            throw std::runtime_error("cannot write " + path.string());
    }
    fs::rename(partial, path);
}

}  // namespace

int sayStyleTTS2(const Args& args) {
    std::optional<fs::path> reference, models, out;
    std::optional<std::string> ids;
    std::vector<std::string> texts;
    bool ipa = false;
    std::uint64_t seed = 0;
    float alpha = StyleTTS2Constants::alpha, beta = StyleTTS2Constants::beta;
    OptionParser parser;
    parser.value("--engine", [](const std::string&) {})
        .flag("--ipa", ipa)
        .value("--reference", reference)
        .value("-o", out)
        .value("--token-ids", ids)
        .value("--seed", [&](const std::string& v) { seed = number<std::uint64_t>("--seed", v); })
        .value("--alpha", [&](const std::string& v) { alpha = number<float>("--alpha", v); })
        .value("--beta", [&](const std::string& v) { beta = number<float>("--beta", v); })
        .operands(texts, 1, "one TEXT only");
    hubOptions(parser, models).parse(args);
    const std::optional<std::string> text =
        texts.empty() ? std::nullopt : std::optional(texts.front());
    if (!reference || !out)
        throw UsageError("--reference REF and -o OUT.wav are needed");
    if (ids ? text.has_value() : !text)
        throw UsageError(ids ? "TEXT and --token-ids exclude each other"
                             : "TEXT or --token-ids is needed");
    const auto started = std::chrono::steady_clock::now();
    StyleTTS2Manager manager(models);
    manager.loadModels();
    const auto loaded = std::chrono::steady_clock::now();
    const std::vector<float> samples =
        ids   ? manager.synthesize(tokenIds(*ids), *reference, seed, alpha, beta)
        : ipa ? manager.synthesizeIpa(*text, *reference, seed, alpha, beta)
              : manager.synthesize(*text, *reference, seed, alpha, beta);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - loaded).count();
    writeAtomically(*out, AudioWAV::data(samples, StyleTTS2Constants::sampleRate, false));
    const double audio = static_cast<double>(samples.size()) / StyleTTS2Constants::sampleRate;
    std::printf("wrote %s: %.3f s of audio at %d Hz\n", out->c_str(), audio,
                StyleTTS2Constants::sampleRate);
    std::printf("load %.1f ms, synthesis %.1f ms, real-time factor %.3f\n",
                std::chrono::duration<double, std::milli>(loaded - started).count(), seconds * 1000,
                audio > 0 ? seconds / audio : 0.0);
    return 0;
}

}  // namespace murmeltide::cli
