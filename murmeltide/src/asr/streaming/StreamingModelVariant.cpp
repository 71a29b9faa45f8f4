/*
 * Keeps one constant table of the speech model variants and answers questions about a variant from
 * its row. The enumerator's integer value is the row index, so a lookup by variant is a direct
 * array access, while a lookup by text scans the rows. Both factory functions go from the row's
 * recogniser to a concrete manager: createManager builds one without models, and
 * createLoadedManager calls it, then fetches and loads the set which that manager asks for.
 */
#include "murmeltide/asr/streaming/StreamingModelVariant.hpp"

#include "murmeltide/asr/streaming/StreamingEouAsrManager.hpp"
#include "murmeltide/asr/streaming/StreamingNemotronAsrManager.hpp"
#include "murmeltide/asr/streaming/StreamingUnifiedAsrManager.hpp"
#include "murmeltide/asr/streaming/UnifiedAsrManager.hpp"

namespace murmeltide::streamingModelVariant {

namespace {

// The recogniser decides which later fields carry meaning: eou for parakeetEou, nemotron for
// nemotron, the two frame counts for unifiedStreaming. createManager dereferences the matching
// optional without testing it, so a row must fill the one its recogniser needs.
struct Row {
    StreamingModelVariant variant;
    std::string_view raw;
    std::string_view displayName;
    EngineFamily family;
    Recogniser recogniser;
    Repo repo;
    std::optional<StreamingChunkSize> eou;
    std::optional<NemotronChunkSize> nemotron;
    // Unified streaming: chunk and right-context frames (0, 0 for the offline recogniser).
    std::int64_t chunkFrames;
    // In the unified streaming rows, chunk plus right context at 80 ms a frame gives the figure in
    // the name: 13 + 13 = 26 frames is 2080 ms, and 7 + 1 = 8 frames is 640 ms.
    std::int64_t rightFrames;
};

using S = StreamingModelVariant;
using F = EngineFamily;
using R = Recogniser;
constexpr std::optional<StreamingChunkSize> noEou;
constexpr std::optional<NemotronChunkSize> noNemotron;

// The catalogue as data, one row per variant in declaration order.
constexpr std::array<Row, 11> kRows{{
    {S::parakeetEou160ms, "parakeet-eou-160ms", "Parakeet EOU 120M (160ms)", F::parakeetEou,
     R::parakeetEou, Repo::parakeetEou160, StreamingChunkSize::ms160, noNemotron, 0, 0},
    {S::parakeetEou320ms, "parakeet-eou-320ms", "Parakeet EOU 120M (320ms)", F::parakeetEou,
     R::parakeetEou, Repo::parakeetEou320, StreamingChunkSize::ms320, noNemotron, 0, 0},
    {S::parakeetEou1280ms, "parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)", F::parakeetEou,
     R::parakeetEou, Repo::parakeetEou1280, StreamingChunkSize::ms1280, noNemotron, 0, 0},
    {S::nemotron2240ms, "nemotron-2240ms", "Nemotron 0.6B (2240ms)", F::nemotron, R::nemotron,
     Repo::nemotronStreaming2240, noEou, NemotronChunkSize::ms2240, 0, 0},
    {S::nemotron1120ms, "nemotron-1120ms", "Nemotron 0.6B (1120ms)", F::nemotron, R::nemotron,
     Repo::nemotronStreaming1120, noEou, NemotronChunkSize::ms1120, 0, 0},
    {S::nemotron560ms, "nemotron-560ms", "Nemotron 0.6B (560ms)", F::nemotron, R::nemotron,
     Repo::nemotronStreaming560, noEou, NemotronChunkSize::ms560, 0, 0},
    {S::parakeetUnified2080ms, "parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)",
     F::parakeetUnified, R::unifiedStreaming, Repo::parakeetUnified, noEou, noNemotron, 13, 13},
    {S::parakeetUnified1120ms, "parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)",
     F::parakeetUnified, R::unifiedStreaming, Repo::parakeetUnified, noEou, noNemotron, 7, 7},
    {S::parakeetUnified320ms, "parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)",
     F::parakeetUnified, R::unifiedStreaming, Repo::parakeetUnified, noEou, noNemotron, 2, 2},
    {S::parakeetUnified640ms, "parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)",
     F::parakeetUnified, R::unifiedStreaming, Repo::parakeetUnified, noEou, noNemotron, 7, 1},
    {S::parakeetUnifiedOffline15s, "parakeet-unified-offline-15s",
     "Parakeet Unified 0.6B (offline 15s batch)", F::parakeetUnified, R::unifiedOffline,
     Repo::parakeetUnified, noEou, noNemotron, 0, 0},
}};

// Checks at compile time that row i describes the enumerator with value i. Swapped rows fail, and
// so does an array bound raised to 12 without a new row: the spare row is zero-filled, so it has
// variant 0 at index 11.
constexpr bool inDeclarationOrder() {
    for (std::size_t i = 0; i < kRows.size(); ++i) {
        if (static_cast<std::size_t>(kRows[i].variant) != i) {
            return false;
        }
    }
    return true;
}
// A new variant needs a row at its place in the enum and a larger bound both on kRows and in
// allCases.
static_assert(inDeclarationOrder(), "one row per variant, in the order of StreamingModelVariant");

// Precondition: v is a listed enumerator, because the index is not checked. The reference stays
// valid for the whole run, since kRows has static storage.
const Row& row(StreamingModelVariant v) {
    return kRows[static_cast<std::size_t>(v)];
}

}  // namespace

std::string_view rawValue(EngineFamily family) noexcept {
    switch (family) {
        case EngineFamily::parakeetEou:
            return "parakeet-eou";
        case EngineFamily::nemotron:
            return "nemotron";
        case EngineFamily::parakeetUnified:
            return "parakeet-unified";
    }
    return {};
}

// Inverts rawValue by comparing with each family's name, so the spellings live in one place. The
// list of families is written by hand: a new one must be added here too, or its name gives
// nullopt.
std::optional<EngineFamily> engineFamilyFromRawValue(std::string_view raw) noexcept {
    for (EngineFamily f : {F::parakeetEou, F::nemotron, F::parakeetUnified}) {
        if (rawValue(f) == raw) {
            return f;
        }
    }
    return std::nullopt;
}

// Filled from kRows on the first call and then shared. Initialisation of a local static is
// thread-safe, so concurrent first calls are fine.
const std::array<StreamingModelVariant, 11>& allCases() {
    static const std::array<StreamingModelVariant, 11> all = [] {
        std::array<StreamingModelVariant, 11> cases{};
        for (std::size_t i = 0; i < cases.size(); ++i) {
            cases[i] = kRows[i].variant;
        }
        return cases;
    }();
    return all;
}

std::string_view rawValue(StreamingModelVariant variant) noexcept {
    return row(variant).raw;
}

// Matches the whole identifier, with case: "nemotron-560ms" finds a variant, while the family name
// "nemotron" gives nullopt.
std::optional<StreamingModelVariant> fromRawValue(std::string_view raw) noexcept {
    for (const Row& r : kRows) {
        if (r.raw == raw) {
            return r.variant;
        }
    }
    return std::nullopt;
}

std::string_view displayName(StreamingModelVariant variant) noexcept {
    return row(variant).displayName;
}
EngineFamily engineFamily(StreamingModelVariant variant) noexcept {
    return row(variant).family;
}
Recogniser recogniser(StreamingModelVariant variant) noexcept {
    return row(variant).recogniser;
}
// Not a unique key: the five parakeetUnified variants share one repository, while each EOU and
// Nemotron variant has its own.
Repo repo(StreamingModelVariant variant) noexcept {
    return row(variant).repo;
}
std::optional<StreamingChunkSize> eouChunkSize(StreamingModelVariant variant) noexcept {
    return row(variant).eou;
}
std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant) noexcept {
    return row(variant).nemotron;
}

// A chunk length of 0 marks a variant without streaming geometry, which covers the EOU, Nemotron
// and offline rows. For parakeetUnified640ms the result has chunkFrames 7 and rightFrames 1.
std::optional<UnifiedConfig> unifiedConfig(StreamingModelVariant variant) noexcept {
    const Row& r = row(variant);
    if (r.chunkFrames == 0) {
        return std::nullopt;
    }
    UnifiedConfig config;
    config.chunkFrames = r.chunkFrames;
    config.rightFrames = r.rightFrames;
    return config;
}

std::shared_ptr<StreamingAsrManager> createManager(
    StreamingModelVariant variant, const std::optional<MLModelConfiguration>& configuration) {
    // A missing configuration becomes a default-constructed one, so the Nemotron manager receives
    // a set value and does not apply its own cpuAndNeuralEngine fallback on this path.
    const MLModelConfiguration config = configuration.value_or(MLModelConfiguration{});
    const Row& r = row(variant);
    switch (r.recogniser) {
        case Recogniser::parakeetEou:
            return std::make_shared<StreamingEouAsrManager>(
                StreamingEouAsrConfig{.configuration = config, .chunkSize = *r.eou});
        case Recogniser::nemotron:
            return std::make_shared<StreamingNemotronAsrManager>(
                StreamingNemotronAsrConfig{.configuration = config, .chunkSize = *r.nemotron});
        case Recogniser::unifiedStreaming:
            // The dereference relies on unifiedStreaming rows having a non-zero chunkFrames.
            return std::make_shared<StreamingUnifiedAsrManager>(
                UnifiedAsrConfig{.configuration = config, .geometry = *unifiedConfig(variant)});
        case Recogniser::unifiedOffline:
            // It reads only the default configuration's front-end and decoder fields.
            return std::make_shared<UnifiedAsrManager>(UnifiedAsrConfig{.configuration = config});
    }
    return nullptr;
}

// If the download or the load throws, the new manager is released and the caller gets no
// half-loaded object.
std::shared_ptr<StreamingAsrManager> createLoadedManager(
    StreamingModelVariant variant, const std::optional<MLModelConfiguration>& configuration) {
    std::shared_ptr<StreamingAsrManager> manager = createManager(variant, configuration);
    // Each recogniser names the set it runs (chunk size, encoder) and its configuration.
    switch (row(variant).recogniser) {
        // The static_cast has no run-time check. It holds because createManager switches on the
        // same field of the same row, so both switches must change together.
        case Recogniser::parakeetEou: {
            auto& eou = static_cast<StreamingEouAsrManager&>(*manager);
            eou.loadModels(StreamingEouModels::downloadAndLoad(eou.chunkSize(), std::nullopt,
                                                               eou.configuration()));
            break;
        }
        case Recogniser::nemotron: {
            auto& nemotron = static_cast<StreamingNemotronAsrManager&>(*manager);
            // Chunk size and configuration are read back from the manager, so the files fetched
            // match what it was built with. The nullopt root selects the default models directory.
            nemotron.loadModels(StreamingNemotronModels::downloadAndLoad(
                nemotron.requestedChunkSize(), std::nullopt, nemotron.mlConfiguration()));
            break;
        }
        case Recogniser::unifiedStreaming: {
            auto& unified = static_cast<StreamingUnifiedAsrManager&>(*manager);
            unified.loadModels(UnifiedModels::downloadAndLoad(unified.encoder(), std::nullopt,
                                                              unified.mlConfiguration()));
            break;
        }
        case Recogniser::unifiedOffline: {
            auto& offline = static_cast<UnifiedAsrManager&>(*manager);
            offline.loadModels(UnifiedModels::downloadAndLoad(offline.encoder(), std::nullopt,
                                                              offline.mlConfiguration()));
            break;
        }
    }
    return manager;
}

}  // namespace murmeltide::streamingModelVariant
