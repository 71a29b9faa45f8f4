/*
 * Holds the parts that take an audio file to text: language and prompt tables, the log-mel front
 * end, vocabulary reading, detokenising and model loading. CohereAsr ties them to a pipeline:
 * loadModels publishes a model set, and transcribeFile takes a snapshot of it, resamples the file
 * and runs the short or long path. Calling transcribeFile before loadModels throws. The model set
 * is shared through a pointer guarded by modelsTurn_, while FFT plans are created and destroyed
 * under a process-wide planner mutex.
 */
#include "murmeltide/asr/cohere/CohereAsr.hpp"

#include <fftw3.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "../../audio/FftwPlanner.hpp"
#include "../HorizontalSpace.hpp"
#include "../VocabularyFile.hpp"
#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/audio/AudioMelSpectrogram.hpp"
#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/hub/Repo.hpp"
#include "murmeltide/ml/MLModelConfigurationUtils.hpp"

namespace fs = std::filesystem;

namespace murmeltide {

namespace {

std::string describe(CohereAsrError::Kind kind, const std::string& message) {
    switch (kind) {
        case CohereAsrError::Kind::modelNotFound:
            return "Model not found: " + message;
        case CohereAsrError::Kind::encodingFailed:
            return "Encoding failed: " + message;
        case CohereAsrError::Kind::decodingFailed:
            return "Decoding failed: " + message;
        case CohereAsrError::Kind::invalidInput:
            return "Invalid input: " + message;
        // Leaves the switch for the shared return below, which also gives any value outside the
        // enum a usable message.
        case CohereAsrError::Kind::generationFailed:
            break;
    }
    return "Generation failed: " + message;
}

struct LanguageRow {
    std::string_view raw, display;
    std::int64_t token;
};

// Rows are found by position, so their order must match both the Language enum and allLanguages.
// Inserting a row in one place only would pair languages with the wrong token.
constexpr std::array<LanguageRow, 14> kLanguages = {{
    {"en", "English", 62},
    {"fr", "French", 69},
    {"de", "German", 76},
    {"es", "Spanish", 169},
    {"it", "Italian", 97},
    {"pt", "Portuguese", 149},
    {"nl", "Dutch", 60},
    {"pl", "Polish", 148},
    {"el", "Greek", 77},
    {"ar", "Arabic", 28},
    {"ja", "Japanese", 98},
    {"zh", "Chinese", 50},
    {"vi", "Vietnamese", 194},
    {"ko", "Korean", 110},
}};

const LanguageRow& rowOf(CohereAsrConfig::Language language) {
    return kLanguages[static_cast<std::size_t>(language)];
}

const AppLogger& pipelineLogger() {
    // Built on first use; C++ makes that initialisation happen once even when several threads
    // arrive together.
    static const AppLogger logger("CoherePipeline");
    return logger;
}

}  // namespace

// The base class receives the prefixed text while message_ keeps the bare one. Bases are
// initialised before members, so describe reads message before it is moved from.
CohereAsrError::CohereAsrError(Kind kind, std::string message)
    : MurmeltideError(describe(kind, message)), kind_(kind), message_(std::move(message)) {}

// ---- languages and prompt -------------------------------------------------------------------

std::string_view CohereAsrConfig::rawValue(Language language) noexcept {
    return rowOf(language).raw;
}

std::string_view CohereAsrConfig::displayName(Language language) noexcept {
    return rowOf(language).display;
}

std::int64_t CohereAsrConfig::tokenId(Language language) noexcept {
    return rowOf(language).token;
}

std::optional<CohereAsrConfig::Language> CohereAsrConfig::languageFromRawValue(
    std::string_view raw) noexcept {
    for (std::size_t i = 0; i < kLanguages.size(); ++i) {
        if (kLanguages[i].raw == raw) {
            // The index found in kLanguages is reused in allLanguages, which holds only while the
            // two run in step.
            return allLanguages[i];
        }
    }
    return std::nullopt;
}

std::array<std::int64_t, 10> CohereAsrConfig::promptTokenIds(Language language) noexcept {
    // The language token fills two neighbouring places: for French, the fifth and sixth ids are
    // both 69.
    const std::int64_t l = tokenId(language);
    return {
        SpecialTokens::promptStart, 7, SpecialTokens::startOfTranscript, 16, l, l, 5, 9, 11, 13};
}

// ---- front end ------------------------------------------------------------------------------

struct CohereMelSpectrogram::Fft {
    fftwf_plan plan = nullptr;
    int n = 0;
    ~Fft() {
        if (plan) {
            // FFTW's planner state is global, so destroying a plan must take the same lock as
            // making one. A null plan, left by a constructor that threw, skips this.
            std::lock_guard lock(detail::plannerMutex());
            fftwf_destroy_plan(plan);
        }
    }
};

std::vector<std::vector<float>> CohereMelSpectrogram::makeMelFilterbank(std::int64_t sampleRate,
                                                                        std::int64_t nFFT,
                                                                        std::int64_t nMels,
                                                                        float fMin, float fMax) {
    // Index of the last bin, not the bin count: a 512-point FFT gives n = 256 and 257 weights per
    // filter.
    const std::int64_t n = nFFT / 2;
    const float melMin = AudioMelSpectrogram::hzToMel(fMin);
    const float melMax = AudioMelSpectrogram::hzToMel(fMax);
    // nMels filters need nMels + 2 edges, evenly spaced in mel. Filter m rises from edge m to its
    // peak at m + 1 and falls to zero at m + 2, so neighbours overlap.
    std::vector<float> hz(static_cast<std::size_t>(std::max<std::int64_t>(nMels + 2, 0)));
    for (std::int64_t i = 0; i < nMels + 2; ++i) {
        hz[static_cast<std::size_t>(i)] = AudioMelSpectrogram::melToHz(
            melMin + static_cast<float>(i) * (melMax - melMin) / static_cast<float>(nMels + 1));
    }
    bool guarded = false;
    for (std::int64_t m = 0; m < nMels; ++m) {
        const float l = hz[m], c = hz[m + 1], r = hz[m + 2];
        // Written as !(x > limit) rather than x <= limit so that a NaN edge also selects the
        // guarded form.
        guarded = guarded || !(c - l > 1e-10f) || !(r - c > 1e-10f) || !(r - l > 1e-10f);
    }
    // The shared filterbank has the same scale and weights; only filters of (nearly) zero width,
    // which it divides by, need the guarded form below.
    if (!guarded && nFFT <= 1 << 20 && nMels <= 1 << 16 && sampleRate <= 1 << 30) {
        // The upper bounds in the condition keep these three values within int; larger settings
        // use the 64-bit loop below.
        return AudioMelSpectrogram::makeMelFilterbank(static_cast<int>(nFFT),
                                                      static_cast<int>(nMels),
                                                      static_cast<int>(sampleRate), fMin, fMax);
    }
    std::vector<std::vector<float>> bank(static_cast<std::size_t>(std::max<std::int64_t>(nMels, 0)),
                                         std::vector<float>(static_cast<std::size_t>(n + 1), 0.0f));
    for (std::int64_t m = 0; m < nMels; ++m) {
        const float l = hz[m], c = hz[m + 1], r = hz[m + 2];
        // Dividing by the width gives each triangle the same area: edges at 100 and 300 Hz give 2
        // / 200 = 0.01. For a width of 1e-10 or less the scale stops at 2e10, the value reached at
        // that limit.
        const float scale = r - l <= 1e-10f ? 2e10f : 2.0f / (r - l);
        for (std::int64_t k = 0; k <= n; ++k) {
            // Centre frequency of bin k: at 16000 Hz with 512 points, bin 16 lies at 500 Hz.
            const float f =
                static_cast<float>(k) * static_cast<float>(sampleRate) / static_cast<float>(nFFT);
            float w = 0.0f;
            if (l <= f && f <= r) {
                // The lower limit on each divisor keeps a side of zero width from dividing by
                // zero.
                w = f <= c ? (f - l) / std::max(1e-10f, c - l) : (r - f) / std::max(1e-10f, r - c);
            }
            bank[m][k] = w * scale;
        }
    }
    return bank;
}

CohereMelSpectrogram::CohereMelSpectrogram(Config config)
    : config_(config), fft_(std::make_unique<Fft>()) {
    // The hop is a divisor in frameCount and compute, so zero must be stopped here.
    if (config_.hopLength < 1) {
        throw CohereAsrError::invalidInput("hop length must be at least 1");
    }
    // The window formula divides by winLength - 1, which would be zero for a length of 1.
    if (config_.winLength < 2) {
        throw CohereAsrError::invalidInput("window length must be at least 2");
    }
    // This bound also ends the doubling below before nFFT_ could outgrow the int that FFTW takes.
    if (config_.winLength > (std::int64_t{1} << 24)) {
        throw CohereAsrError::invalidInput("window length too large");
    }
    while (nFFT_ < config_.winLength) {
        nFFT_ *= 2;
    }
    const std::int64_t window = config_.winLength;
    paddedWindow_.assign(static_cast<std::size_t>(nFFT_), 0.0f);
    // The window sits in the middle of the FFT frame with zeros around it: 400 samples in 512
    // points start at offset 56.
    const std::int64_t off = (nFFT_ - window) / 2;
    for (std::int64_t i = 0; i < window; ++i) {
        // 6.283185 as written, not the float nearest 2 pi: the encoder was trained on this window.
        paddedWindow_[static_cast<std::size_t>(off + i)] =
            0.5f *
            (1.0f - std::cos(6.283185f * static_cast<float>(i) / static_cast<float>(window - 1)));
    }
    melFilter_ =
        makeMelFilterbank(config_.sampleRate, nFFT_, config_.nMels, config_.fMin, config_.fMax);
    fft_->n = static_cast<int>(nFFT_);
    // These buffers serve only for planning and die with the constructor. FFTW_UNALIGNED is what
    // lets compute run the plan on its own vectors, whatever their alignment.
    std::vector<float> in(static_cast<std::size_t>(nFFT_));
    std::vector<fftwf_complex> out(static_cast<std::size_t>(nFFT_ / 2 + 1));
    {
        std::lock_guard lock(detail::plannerMutex());
        fft_->plan =
            fftwf_plan_dft_r2c_1d(fft_->n, in.data(), out.data(), FFTW_ESTIMATE | FFTW_UNALIGNED);
    }
    if (!fft_->plan) {
        throw CohereAsrError::invalidInput("FFT setup failed for n=" + std::to_string(nFFT_));
    }
}

// Defined here because unique_ptr needs the complete Fft type to delete it, and Fft is completed
// only in this source.
CohereMelSpectrogram::~CohereMelSpectrogram() = default;

std::pair<std::int64_t, std::int64_t> CohereMelSpectrogram::frameCount(
    std::int64_t sampleCount) const noexcept {
    const std::int64_t n = std::max<std::int64_t>(sampleCount, 0);
    // Whole hops and the samples left over: 16050 samples at a hop of 160 give {100, 50}. A
    // negative count is treated as zero.
    return {n / config_.hopLength, n % config_.hopLength};
}

CohereMelSpectrogram::Output CohereMelSpectrogram::compute(std::span<const float> samples) const {
    // The buffers below are local and the plan is run on them through the new-array call, so
    // concurrent calls share no scratch memory.
    const std::int64_t hop = config_.hopLength;
    const auto count = static_cast<std::int64_t>(samples.size());
    Output result;
    result.validFrames = count / hop;
    // Pre-emphasis and centring with nFFT / 2 zeros on each side.
    const std::int64_t half = nFFT_ / 2;
    std::vector<float> padded(static_cast<std::size_t>(count + 2 * half), 0.0f);
    for (std::int64_t i = 0; i < count; ++i) {
        // The first sample has no predecessor and passes unchanged. With a factor of 0.97, the
        // input 0.5, 0.5 becomes 0.5, 0.015.
        const bool emphasise = config_.preemph != 0.0f && count >= 2 && i > 0;
        padded[half + i] = emphasise ? samples[i] - config_.preemph * samples[i - 1] : samples[i];
    }
    // For an even nFFT_ the padding cancels and this is count / hop + 1, one more than
    // validFrames: 1600 samples at a hop of 160 give 11 frames, 10 of them valid. Empty input
    // still gives one frame.
    const std::int64_t frames = (static_cast<std::int64_t>(padded.size()) - nFFT_) / hop + 1;
    const std::int64_t bins = nFFT_ / 2 + 1;
    // Bin-major spectrum: |X_k| ^ magPower, X the DFT of the windowed frame.
    std::vector<float> spectrum(static_cast<std::size_t>(bins * frames));
    std::vector<float> frame(static_cast<std::size_t>(nFFT_));
    std::vector<fftwf_complex> out(static_cast<std::size_t>(bins));
    const bool square = config_.magPower == 2.0f;
    for (std::int64_t t = 0; t < frames; ++t) {
        const float* src = padded.data() + t * hop;
        for (std::int64_t i = 0; i < nFFT_; ++i) {
            frame[i] = src[i] * paddedWindow_[i];
        }
        fftwf_execute_dft_r2c(fft_->plan, frame.data(), out.data());
        for (std::int64_t k = 0; k < bins; ++k) {
            const float re = out[k][0], im = out[k][1];
            const float power = re * re + im * im;
            // A magPower of 2 is the power itself, which saves a square root and a pow for every
            // bin.
            spectrum[k * frames + t] =
                square ? power : std::pow(std::sqrt(power), config_.magPower);
        }
    }
    result.mel.assign(static_cast<std::size_t>(std::max<std::int64_t>(config_.nMels, 0)),
                      std::vector<float>(static_cast<std::size_t>(frames), 0.0f));
    for (std::int64_t m = 0; m < config_.nMels; ++m) {
        std::vector<float>& row = result.mel[m];
        const std::vector<float>& weights = melFilter_[m];
        for (std::int64_t k = 0; k < bins; ++k) {
            const float w = weights[k];
            // Bins outside the filter's triangle add nothing, so their whole row of frames is
            // skipped.
            if (w == 0.0f) {
                continue;
            }
            // All frames of one bin lie side by side, so the inner loop reads memory in order.
            const float* s = spectrum.data() + k * frames;
            for (std::int64_t t = 0; t < frames; ++t) {
                row[t] += w * s[t];
            }
        }
        for (float& v : row) {
            // The guard is added before the logarithm so that a silent band does not become minus
            // infinity.
            v = std::log(v + config_.logZeroGuard);
        }
        const std::int64_t valid = std::min(result.validFrames, frames);
        // The variance divides by valid - 1, so at least two frames are needed; a single valid
        // frame keeps its plain log value.
        if (valid >= 2) {
            double sum = 0.0;
            for (std::int64_t t = 0; t < valid; ++t)
                sum += row[t];
            const float mean = static_cast<float>(sum / static_cast<double>(valid));
            double squares = 0.0;
            for (std::int64_t t = 0; t < valid; ++t)
                squares += (row[t] - mean) * (row[t] - mean);
            // Sample deviation over the valid frames only. Values 1 and 3 have mean 2 and sigma
            // 1.414, giving about -0.707 and 0.707. A non-finite sigma becomes 0, which leaves
            // cmvnEpsilon alone as the divisor, as for a constant row.
            float sigma = static_cast<float>(std::sqrt(squares / static_cast<double>(valid - 1)));
            if (!std::isfinite(sigma))
                sigma = 0.0f;
            for (std::int64_t t = 0; t < valid; ++t)
                row[t] = (row[t] - mean) / (sigma + config_.cmvnEpsilon);
        }
        // Frames past the valid count are cleared last, so they hold exactly zero rather than a
        // log value outside the statistics.
        std::fill(row.begin() + std::max<std::int64_t>(valid, 0), row.end(), 0.0f);
    }
    return result;
}

CohereMelSpectrogram::Output CohereMelSpectrogram::padOrTrim(std::vector<std::vector<float>> mel,
                                                             std::int64_t validFrames,
                                                             std::int64_t target) {
    // With no rows there are no frames to count, so the valid length is reported as 0 whatever was
    // passed.
    if (mel.empty()) {
        return {std::move(mel), 0};
    }
    // A negative target would turn into a huge size in the cast below.
    target = std::max<std::int64_t>(target, 0);
    for (auto& row : mel) {
        row.resize(static_cast<std::size_t>(target), 0.0f);
    }
    // Trimming can cut into valid frames, padding never adds any: 120 valid frames with target 100
    // become 100, while 80 stay 80 with zeros behind them.
    return {std::move(mel), std::min(target, validFrames)};
}

// ---- vocabulary -----------------------------------------------------------------------------

CoherePipeline::Vocabulary CoherePipeline::parseVocabulary(const std::string& text) {
    const nlohmann::json doc = detail::parseJsonDocument(text, "vocab.json");
    // Stricter than detail::parseVocabulary: an array is refused, and one value that is not a
    // string rejects the whole document.
    const bool allStrings =
        doc.is_object() &&
        std::all_of(doc.begin(), doc.end(), [](const auto& v) { return v.is_string(); });
    if (!allStrings) {
        throw CohereAsrError::modelNotFound("Invalid vocab.json format");
    }
    Vocabulary vocabulary;
    for (const auto& [key, value] : doc.items()) {
        // Ids stay 64-bit here to match the token ids detokenize looks up. Keys that are not
        // decimal numbers are skipped without an error.
        if (const auto id = detail::vocabularyKey64(key)) {
            vocabulary[*id] = value.template get<std::string>();
        }
    }
    pipelineLogger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) +
                          " tokens");
    return vocabulary;
}

CoherePipeline::Vocabulary CoherePipeline::loadVocabulary(const fs::path& folder) {
    return parseVocabulary(readWholeFile(folder / "vocab.json"));
}

namespace {

std::optional<char> bytePiece(std::string_view piece) {
    // Only the exact six-character form counts, such as "<0xC3>", which gives 12 * 16 + 3 = 195.
    // Anything else returns nullopt and is treated by detokenize as ordinary text.
    if (piece.size() != 6 || piece.substr(0, 3) != "<0x" || piece.back() != '>') {
        return std::nullopt;
    }
    int value = 0;
    for (char c : piece.substr(3, 2)) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + digit;
    }
    return static_cast<char>(value);
}

void flushBytes(std::string& pending, std::string& text) {
    if (pending.empty())
        return;
    std::string valid;
    // The run is decoded as a whole because one character may span several pieces: "<0xC3>" and
    // "<0xA9>" together make "é", but each alone would be ill-formed.
    icu::UnicodeString::fromUTF8(pending).toUTF8String(valid);  // ill-formed bytes become U+FFFD
    text += valid;
    pending.clear();
}

}  // namespace

std::string CoherePipeline::detokenize(std::span<const std::int64_t> ids,
                                       const Vocabulary& vocabulary) {
    std::string text, pending;
    for (const std::int64_t id : ids) {
        // Skipped ids, here and in the next check, do not flush pending, so one falling between
        // two byte pieces does not split their character.
        if (id <= CohereAsrConfig::SpecialTokens::lastUnrendered)
            continue;
        const auto it = vocabulary.find(id);
        if (it == vocabulary.end() || it->second.empty() || it->second.starts_with("<|"))
            continue;
        if (const auto byte = bytePiece(it->second)) {
            pending.push_back(*byte);
            continue;
        }
        // Held bytes must go out before this piece, or they would land after text that follows
        // them.
        flushBytes(pending, text);
        text += it->second;
    }
    // Writes out bytes left when the sequence ends on a byte piece.
    flushBytes(pending, text);
    return detail::trimBlanksAndTabs(detail::replaceWordBoundaries(text));
}

CoherePipeline::LoadedModels CoherePipeline::LoadedModels::downloadAndLoad(
    const std::optional<fs::path>& root) {
    const Repo repo = Repo::cohereTranscribeCoreml;
    // The argument of value_or is evaluated even when a root is given, so the default directory is
    // looked up either way.
    const fs::path models = root.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const fs::path folder = models / repo::folderName(repo);
    // A complete set in the cache is loaded as it is, offline too: the hub is asked only for
    // what is missing.
    if (ModelHub::missingModels(folder, ModelNames::CohereTranscribe::requiredModels()).empty())
        pipelineLogger().info("Using cached Cohere models at " + folder.string());
    else
        ModelHub::download(repo, models, std::nullopt, {});
    // The download is given the models root, while loading reads the repository's folder beneath
    // it; cached and fresh sets both go through this call.
    return load(folder, DecoderVariant::v2);
}

CohereAsr::CohereAsr(CohereRecognitionConfig config) : config_(config) {}

void CohereAsr::loadModels(CoherePipeline::LoadedModels models) {
    // The set is built before the lock is taken, so the lock covers only the pointer change. A
    // transcription already running keeps the old set alive through its own shared_ptr.
    auto set = std::make_shared<const CoherePipeline::LoadedModels>(std::move(models));
    const std::lock_guard lock(modelsTurn_);
    models_ = std::move(set);
}

std::string CohereAsr::transcribeFile(const fs::path& file) {
    std::shared_ptr<const CoherePipeline::LoadedModels> models;
    {
        // Only the pointer copy is locked; resampling and inference run without holding up
        // loadModels.
        const std::lock_guard lock(modelsTurn_);
        models = models_;
    }
    // Checked before the file is opened, so a missing model set is reported without decoding any
    // audio.
    if (!models)
        throw ASRError::notInitialized();
    const std::vector<float> samples = AudioConverter().resampleAudioFile(file);
    // Binds by position, so the order of the fields in CohereRecognitionConfig matters here.
    const auto& [language, longAudio] = config_;
    const auto result = longAudio
                            ? pipeline_.transcribeLong(samples, *models, language, 98, 1.0f, 0)
                            : pipeline_.transcribe(samples, *models, language, 98, 1.0f, 0);
    return result.text;
}

}  // namespace murmeltide
