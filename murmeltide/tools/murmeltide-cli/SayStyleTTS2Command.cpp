// murmeltide-cli say --engine styletts2: speech in the speaking style of a reference recording,
// from English text, an IPA string (--ipa) or symbol ids as they stand (--token-ids).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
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

// Speaks with a StyleTTS2 model in the style of a reference recording and hands the engine to the
// tool as one table entry. Text requests go through make, which returns a loaded synthesizer.
// Symbol ids take their own path, sayTokenIds, which parses the list, loads the manager,
// synthesizes and reports the speech itself. Both paths share load, so neither gets a manager
// without a reference having been given.
constexpr char kUsage[] =
    "       murmeltide-cli say --engine styletts2 --reference REF [--ipa | --token-ids 0,43,44]\n"
    "                          [--seed N] [--alpha A] [--beta B] TEXT -o OUT.wav\n"
    "  --reference      styletts2: the recording whose speaking style is taken (any audio format)\n"
    "  --ipa            styletts2: TEXT is an IPA phoneme string (at most 255 symbols)\n"
    "  --token-ids      styletts2: speak these symbol ids as they stand (no TEXT)\n"
    "  --seed N         styletts2: the diffusion noise's seed (0, the default, is a fixed seed);\n"
    "                   pocket: the sampling seed (default: a fresh random one)\n"
    "  --alpha, --beta  styletts2: the predicted style's weight in the acoustic and prosodic\n"
    "                   halves (default 0.3 and 0.7; 0 keeps the reference's style)\n";

// Cuts the list at its commas, and a search that finds no comma is clamped to the list's length.
// For "0,43,44" the items start at 0, 2 and 5; the last one ends at 7, which sets from to 8 and
// stops the loop. Because the test is <=, an empty list or a trailing comma still yields one empty
// item for wholeNumber to judge.
std::vector<std::int32_t> tokenIds(const std::string& list) {
    std::vector<std::int32_t> ids;
    std::size_t from = 0;
    while (from <= list.size()) {
        const std::size_t comma = std::min(list.find(',', from), list.size());
        const std::string item = list.substr(from, comma - from);
        const auto id = wholeNumber(item);
        // The range is checked before the cast below, so an id too large for 32 bits is refused
        // instead of being changed by the conversion.
        if (!id || *id < std::numeric_limits<std::int32_t>::min() ||
            *id > std::numeric_limits<std::int32_t>::max()) {
            throw UsageError("--token-ids needs a number, not '" + item + "'");
        }
        ids.push_back(static_cast<std::int32_t>(*id));
        from = comma + 1;
    }
    return ids;
}

std::unique_ptr<StyleTTS2Manager> load(const SayOptions& o) {
    // Tested before the models are loaded, so a forgotten reference is reported without that wait.
    // Callers may dereference the reference once load has returned.
    if (!o.request.reference)
        throw UsageError("--reference REF and -o OUT.wav are needed");
    auto manager = std::make_unique<StyleTTS2Manager>(StyleTTS2EngineConfig{.directory = o.models});
    manager->loadModels();
    return manager;
}

std::unique_ptr<SpeechSynthesizer> make(const SayOptions& o) {
    return load(o);
}

// --token-ids: the ids go to the model as they stand, which no text request carries.
std::optional<int> sayTokenIds(const SayOptions& o) {
    // An empty result means the option was not given and nothing was done here; otherwise the
    // result holds the exit code from reportSpeech.
    if (!o.tokenIds)
        return std::nullopt;
    if (o.text)
        throw UsageError("TEXT and --token-ids exclude each other");
    // Parsed ahead of load, so a malformed list fails before any model is read.
    const std::vector<std::int32_t> ids = tokenIds(*o.tokenIds);
    const SynthesisRequest& r = o.request;
    const auto started = std::chrono::steady_clock::now();
    const std::unique_ptr<StyleTTS2Manager> manager = load(o);
    const auto loaded = std::chrono::steady_clock::now();
    // Options left out fall back to seed 0 and the model's own two style weights, so repeated runs
    // without --seed start from the same seed.
    SynthesizedSpeech speech{
        .samples = manager->synthesize(ids, *r.reference, r.seed.value_or(0),
                                       r.acousticStyleWeight.value_or(StyleTTS2Constants::alpha),
                                       r.prosodicStyleWeight.value_or(StyleTTS2Constants::beta)),
        .sampleRate = StyleTTS2Constants::sampleRate};
    speech.wav = AudioWAV::data(speech.samples, speech.sampleRate, false);
    // Loading time is passed in milliseconds, the time since then in seconds. The second figure
    // covers synthesis and WAV encoding, as the clock is read after both.
    return reportSpeech(
        o, speech, std::chrono::duration<double, std::milli>(loaded - started).count(),
        std::chrono::duration<double>(std::chrono::steady_clock::now() - loaded).count());
}

}  // namespace

const SayEngine kStyleTTS2Engine{"styletts2", make, kUsage, sayTokenIds};

}  // namespace murmeltide::cli
