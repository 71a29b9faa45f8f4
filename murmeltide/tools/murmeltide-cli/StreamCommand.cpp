// murmeltide-cli list and stream: the streaming recognisers' variants, and one of them fed a
// file in 100 ms buffers as a live source would.

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Cli.hpp"
#include "murmeltide/PunctuationCommitLayer.hpp"
#include "murmeltide/asr/streaming/StreamingEouAsrManager.hpp"
#include "murmeltide/asr/streaming/StreamingModelVariant.hpp"
#include "murmeltide/asr/streaming/StreamingNemotronAsrManager.hpp"
#include "murmeltide/asr/streaming/StreamingUnifiedAsrManager.hpp"
#include "murmeltide/asr/streaming/UnifiedAsrManager.hpp"
#include "murmeltide/common/StringUtils.hpp"
#include "murmeltide/hub/Repo.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace murmeltide::cli {
namespace {

namespace variants = murmeltide::streamingModelVariant;

// Lists the streaming variants, and runs one of them over a file as if its audio were arriving
// live. A variant name leads to a row of kRuns, whose function builds a StreamRun with its models
// loaded. The stream command then sets its callbacks, feeds the samples buffer by buffer and calls
// finish for the final text and timings. Partial texts and ends of utterance arrive through the
// callbacks, which share the report, the optional commit layer and the position up to which text
// is committed. With --json these events are collected in the report and printed once at the end.
constexpr std::size_t kBufferSamples = 1600;  // 100 ms at 16 kHz

constexpr char kListUsage[] =
    "Usage: murmeltide-cli list\n"
    "  the streaming variants (the names stream --variant takes), their recogniser family and\n"
    "  model repository, then the file recognisers' families (transcribe --family)\n";

constexpr char kStreamUsage[] =
    "Usage: murmeltide-cli stream --variant NAME [--json] [--commit MARKS] [--models DIR]\n"
    "                             [--offline] FILE.wav\n"
    "  feeds the file to a streaming recogniser in 100 ms buffers and prints its partial texts,\n"
    "  ends of utterance and final text\n"
    "  --variant   a streaming variant (murmeltide-cli list names them)\n"
    "  --json      one JSON object with the texts and the token timings\n"
    "  --commit    runs the partial texts through a commit layer committing at these marks\n"
    "  --models    the models folder (default: $XDG_DATA_HOME/Murmeltide/Models)\n"
    "  --offline   uses only what the models folder holds; no model hub requests\n";

// The widths in the format pad short names but do not cut long ones, so a long name shifts its
// row's later columns. The temporary strings live until printf returns, which keeps their c_str()
// pointers valid for the call.
int list(const Args& args) {
    OptionParser().parse(args);
    for (StreamingModelVariant v : variants::allCases()) {
        const Repo repo = variants::repo(v);
        std::printf("%-30s %-44s %-17s %s\n", std::string(variants::rawValue(v)).c_str(),
                    std::string(variants::displayName(v)).c_str(),
                    std::string(variants::rawValue(variants::engineFamily(v))).c_str(),
                    repo::rawValue(repo).c_str());
    }
    std::printf("\nFile recognisers (transcribe --family): %s\n", transcribeFamilyNames().c_str());
    return 0;
}

using EndOfUtterance = std::function<void(const std::string& text, std::int64_t atMs)>;

// One kind of streaming recogniser as the tool drives it, built as the catalogue builds it (the
// default model configuration, the entry's chunk size or window): loaded from the models folder
// (downloaded there when missing), fed through the shared interface, and finished with what only
// this kind reports.
class StreamRun {
public:
    // Virtual because runs are destroyed through a unique_ptr to this base.
    virtual ~StreamRun() = default;
    // Refers to the recogniser held inside the run, so it must not be used after the run is gone.
    virtual StreamingAsrManager& engine() = 0;
    // Only the end-of-utterance recogniser confirms ends of utterance.
    virtual void onEndOfUtterance(EndOfUtterance) {}
    // The final text and the token timings as the report shows them.
    virtual std::pair<std::string, json> finish() = 0;
};

// The chunk size is dereferenced without a test, so this run may be built only for a variant that
// has one; the match on the recogniser in loadedRun selects it. The end-of-utterance callback
// captures this, which stays valid because the run sits on the heap and is not moved.
class EouRun final : public StreamRun {
public:
    EouRun(StreamingModelVariant v, const std::optional<fs::path>& models)
        : m_({.chunkSize = *variants::eouChunkSize(v)}) {
        // This family is given its own subfolder of the models folder, where the other runs pass
        // the folder itself. Without a folder the loader gets nullopt. The chunk size is read back
        // from the manager so that the models fetched match its configuration.
        m_.loadModels(StreamingEouModels::downloadAndLoad(
            m_.chunkSize(),
            models ? std::optional(*models / "parakeet-eou-streaming") : std::nullopt,
            m_.configuration()));
    }
    StreamingAsrManager& engine() override { return m_; }
    void onEndOfUtterance(EndOfUtterance heard) override {
        // The recogniser's callback carries just the text, so the time is taken from the last
        // entry of its timestamp list, or 0 when that list is empty.
        m_.setEouCallback([this, heard = std::move(heard)](const std::string& text) {
            const auto times = m_.eouTimestampsMs();
            heard(text, times.empty() ? 0 : times.back());
        });
    }
    std::pair<std::string, json> finish() override {
        // A window of silence lets every sample of the file through a whole window, so the
        // token lists hold the file's tokens before finishing empties them.
        m_.appendSilence(static_cast<double>(streamingChunkSize::chunkSamples(m_.chunkSize())) /
                         16000.0);
        m_.processBufferedAudio();
        json timings = json::array();
        // Both lists are copied here, so the call to finish below cannot change what goes into the
        // report.
        const auto times = m_.tokenTimestampsMs();
        const auto pieces = m_.rawTokenStrings();
        // Tokens and times are paired by index up to the shorter list: five times with four pieces
        // give four entries.
        for (std::size_t i = 0; i < times.size() && i < pieces.size(); ++i) {
            timings.push_back({{"token", pieces[i]}, {"startMs", times[i]}});
        }
        return {m_.finish(), timings};
    }

private:
    StreamingEouAsrManager m_;
};

// Starts from an explicit array so that no timings are written as [] and not as null.
json timingsJson(const std::vector<TokenTiming>& timings) {
    json out = json::array();
    for (const TokenTiming& t : timings) {
        out.push_back(t.toJson());
    }
    return out;
}

// Text and timings come from a single finishing call, so both describe the same final state. The
// chunk size and model configuration given to the loader are read back from the manager, which
// keeps the two in step.
class NemotronRun final : public StreamRun {
public:
    NemotronRun(StreamingModelVariant v, const std::optional<fs::path>& models)
        : m_({.configuration = MLModelConfiguration{},
              .chunkSize = variants::nemotronChunkSize(v)}) {
        m_.loadModels(StreamingNemotronModels::downloadAndLoad(m_.requestedChunkSize(), models,
                                                               m_.mlConfiguration()));
    }
    StreamingAsrManager& engine() override { return m_; }
    std::pair<std::string, json> finish() override {
        auto [text, timings] = m_.finishWithTokenTimings();
        return {std::move(text), timingsJson(timings)};
    }

private:
    StreamingNemotronAsrManager m_;
};

// The window geometry is dereferenced untested, so the variant must be one that has it.
class UnifiedRun final : public StreamRun {
public:
    UnifiedRun(StreamingModelVariant v, const std::optional<fs::path>& models)
        : m_({.configuration = MLModelConfiguration{}, .geometry = *variants::unifiedConfig(v)}) {
        m_.loadModels(UnifiedModels::downloadAndLoad(m_.encoder(), models, m_.mlConfiguration()));
    }
    StreamingAsrManager& engine() override { return m_; }
    std::pair<std::string, json> finish() override {
        // Finishing comes first and the timings are taken afterwards, so they are collected once
        // the recogniser has ended its work.
        std::string text = m_.finish();
        return {std::move(text), timingsJson(m_.takeTokenTimings())};
    }

private:
    StreamingUnifiedAsrManager m_;
};

// The windowed file recogniser as the catalogue streams it: text at the end, no timings.
class UnifiedOfflineRun final : public StreamRun {
public:
    // The variant goes unused, but the parameter must stay: makeStreamRun constructs every kind of
    // run with the same two arguments.
    UnifiedOfflineRun(StreamingModelVariant, const std::optional<fs::path>& models)
        : m_(UnifiedAsrConfig{.configuration = MLModelConfiguration{}}) {
        m_.loadModels(UnifiedModels::downloadAndLoad(m_.encoder(), models, m_.mlConfiguration()));
    }
    StreamingAsrManager& engine() override { return m_; }
    std::pair<std::string, json> finish() override { return {m_.finish(), json::array()}; }

private:
    UnifiedAsrManager m_;
};

// Gives each run's constructor the same function signature, so that the table below can hold them
// as plain function pointers.
template <class Run>
std::unique_ptr<StreamRun> makeStreamRun(StreamingModelVariant v,
                                         const std::optional<fs::path>& models) {
    return std::make_unique<Run>(v, models);
}

// One row per kind of recogniser the catalogue builds.
const struct {
    // The key loadedRun compares with the variant's recogniser. A kind added to the catalogue
    // needs a row here, or streaming it ends in the logic_error.
    streamingModelVariant::Recogniser recogniser;
    std::unique_ptr<StreamRun> (*load)(StreamingModelVariant, const std::optional<fs::path>&);
} kRuns[] = {
    {streamingModelVariant::Recogniser::parakeetEou, makeStreamRun<EouRun>},
    {streamingModelVariant::Recogniser::nemotron, makeStreamRun<NemotronRun>},
    {streamingModelVariant::Recogniser::unifiedStreaming, makeStreamRun<UnifiedRun>},
    {streamingModelVariant::Recogniser::unifiedOffline, makeStreamRun<UnifiedOfflineRun>},
};

// Models are loaded inside the matching row's constructor, so a returned run is ready for audio
// and a loading failure leaves as an exception.
std::unique_ptr<StreamRun> loadedRun(StreamingModelVariant v,
                                     const std::optional<fs::path>& models) {
    for (const auto& row : kRuns) {
        if (row.recogniser == variants::recogniser(v)) {
            return row.load(v, models);
        }
    }
    throw std::logic_error("no stream run for this recogniser");
}

// Checks run from cheap to costly: options, then the variant's name, then the audio file, and last
// the models, which may have to be downloaded. A misspelt name or an unreadable file is thus
// reported before any download.
int stream(const Args& args) {
    std::optional<std::string> variantName, commitMarks;
    std::optional<fs::path> models;
    bool asJson = false;
    std::vector<std::string> files;
    OptionParser parser;
    parser.value("--variant", variantName)
        .value("--commit", commitMarks)
        .flag("--json", asJson)
        .operands(files, 1, "one file at a time");
    hubOptions(parser, models).parse(args);
    if (!variantName || files.empty()) {
        throw UsageError("stream needs --variant and a file");
    }
    const auto variant = variants::fromRawValue(*variantName);
    if (!variant) {
        throw UsageError("unknown variant \"" + *variantName +
                         "\" (murmeltide-cli list names them)");
    }
    const std::vector<float> samples = readAudio(files.front());
    const auto run = loadedRun(*variant, models);
    // Points into run, which owns the recogniser and has to outlive every use of this pointer.
    StreamingAsrManager* const engine = &run->engine();

    // Both lists start as empty arrays, so a file that gives no partials or ends of utterance
    // still has these keys in the JSON.
    json report = {{"variant", *variantName},
                   {"recogniser", engine->displayName()},
                   {"partials", json::array()},
                   {"endOfUtteranceMs", json::array()}};
    // Stays null without --commit, which is why each use below tests it.
    std::shared_ptr<PunctuationCommitLayer> layer;
    std::size_t committedUpTo = 0;  // bytes of the running transcript already committed
    std::string lastPartial;
    // Prints nothing with --json, because standard output must then hold the one JSON object
    // alone.
    const auto show = [&](const CommitLayerUpdate& u) {
        if (!asJson) {
            std::printf("committed: \"%s\"  ghost: \"%s\"\n", u.committedText.c_str(),
                        u.ghostText.c_str());
        }
    };
    if (commitMarks) {
        std::set<std::string> marks;
        // Split into characters and not bytes, so a mark of several bytes stays whole. Repeated
        // marks merge in the set: ".?." gives two.
        for (const std::string& c : StringUtils::characters(*commitMarks)) {
            marks.insert(c);
        }
        // The file runs faster than it would live, so pauses commit nothing here.
        layer = PunctuationCommitLayer::create(1.0, marks, false);
    }
    // The callbacks here and below capture this function's locals by reference, so they may run
    // only while it does. They must be set before the first buffer is fed, or early events would
    // be lost.
    engine->setPartialCallback([&](const std::string& text) {
        lastPartial = text;
        report["partials"].push_back(text);
        if (!asJson) {
            std::printf("partial: %s\n", text.c_str());
        }
        if (layer) {
            // What follows the committed part; its leading blank is the word boundary the layer
            // already put after the commit.
            std::string uncommitted =
                committedUpTo <= text.size() ? text.substr(committedUpTo) : text;
            // A text of blanks alone has no such position; the search then returns npos and the
            // erase empties the string.
            uncommitted.erase(0, uncommitted.find_first_not_of(' '));
            const CommitLayerUpdate u = layer->processText(uncommitted);
            // The ghost is the uncommitted tail, so what precedes it counts as committed. If
            // "Hello. how" (10 bytes) leaves the ghost "how", the position becomes 7 and the next
            // partial "Hello. how are" passes on "how are". The min keeps the unsigned subtraction
            // from wrapping when the ghost is longer than the text.
            committedUpTo = text.size() - std::min(text.size(), u.ghostText.size());
            show(u);
        }
    });
    run->onEndOfUtterance([&](const std::string& text, std::int64_t at) {
        report["endOfUtteranceMs"].push_back(at);
        if (!asJson) {
            std::printf("end of utterance at %lld ms: %s\n", static_cast<long long>(at),
                        text.c_str());
        }
        if (layer) {
            // Closing the utterance deals with all the text seen so far, so the position moves to
            // the end of the last partial. The next partial then passes on just what was added
            // after it.
            const CommitLayerUpdate u = layer->handleEndOfUtterance();
            committedUpTo = lastPartial.size();
            show(u);
        }
    });
    // The last buffer takes what is left: 4000 samples go in as 1600, 1600 and 800. An empty file
    // skips the loop and goes straight to finishing.
    for (std::size_t at = 0; at < samples.size(); at += kBufferSamples) {
        const std::size_t n = std::min(kBufferSamples, samples.size() - at);
        AudioPCMBuffer buffer(AudioFormat::standard(16000), static_cast<std::uint32_t>(n));
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), n,
                    buffer.floatChannelData(0));
        buffer.setFrameLength(static_cast<std::uint32_t>(n));
        engine->appendAudio(buffer);
        // Run after every append, so that results can appear while the file is still being fed, as
        // they would from a live source.
        engine->processBufferedAudio();
    }

    // Finishing may still process audio and fire the callbacks, so it has to come before the layer
    // is closed and the report completed.
    auto [text, timings] = run->finish();
    if (layer) {
        // Closes the layer once more for text left after the last end of utterance. The
        // "committed" key is present only when a layer was used.
        const CommitLayerUpdate u = layer->handleEndOfUtterance();
        report["committed"] = u.committedText;
        show(u);
    }
    report["text"] = text;
    report["tokenTimings"] = timings;
    if (asJson) {
        std::printf("%s\n", report.dump(2).c_str());
    } else {
        std::printf("final: %s\n", text.c_str());
    }
    return 0;
}

}  // namespace

// The initialisers are positional: name, function, usage text, then summary.
const Command kListCommand{"list", list, kListUsage,
                           "the streaming variants and the file recognisers' families"};
const Command kStreamCommand{"stream", stream, kStreamUsage,
                             "a streaming recogniser fed the file in 100 ms buffers"};

}  // namespace murmeltide::cli
