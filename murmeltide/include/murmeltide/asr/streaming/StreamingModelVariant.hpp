#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "murmeltide/asr/StreamingAsrManager.hpp"
#include "murmeltide/asr/streaming/NemotronStreamingConfig.hpp"
#include "murmeltide/asr/streaming/StreamingChunkSize.hpp"
#include "murmeltide/asr/streaming/UnifiedConfig.hpp"
#include "murmeltide/hub/Repo.hpp"
#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide {

// The ready-made streaming configurations, in catalogue order.
enum class StreamingModelVariant {
    parakeetEou160ms,
    parakeetEou320ms,
    parakeetEou1280ms,
    nemotron2240ms,
    nemotron1120ms,
    nemotron560ms,
    parakeetUnified2080ms,
    parakeetUnified1120ms,
    parakeetUnified320ms,
    parakeetUnified640ms,
    parakeetUnifiedOffline15s,
};

namespace streamingModelVariant {

enum class EngineFamily { parakeetEou, nemotron, parakeetUnified };
// The recogniser an entry builds: the family's streaming one, or for the offline Unified entry
// the windowed file recogniser, which also streams (UnifiedAsrManager).
enum class Recogniser { parakeetEou, nemotron, unifiedStreaming, unifiedOffline };
// "parakeet-eou", "nemotron", "parakeet-unified".
std::string_view rawValue(EngineFamily family) noexcept;
std::optional<EngineFamily> engineFamilyFromRawValue(std::string_view raw) noexcept;

// The eleven variants in declaration order.
const std::array<StreamingModelVariant, 11>& allCases();
// "parakeet-eou-160ms" ... "parakeet-unified-offline-15s".
std::string_view rawValue(StreamingModelVariant variant) noexcept;
// Exact match only: letter case counts, and a name the catalogue lacks gives none.
std::optional<StreamingModelVariant> fromRawValue(std::string_view raw) noexcept;

// The catalogue's fixed name, e.g. "Parakeet EOU 120M (320ms)" (its recogniser names the 630 ms
// window it really uses).
std::string_view displayName(StreamingModelVariant variant) noexcept;
EngineFamily engineFamily(StreamingModelVariant variant) noexcept;
Recogniser recogniser(StreamingModelVariant variant) noexcept;
Repo repo(StreamingModelVariant variant) noexcept;
std::optional<StreamingChunkSize> eouChunkSize(StreamingModelVariant variant) noexcept;
std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant) noexcept;
// For the four unified streaming variants only.
std::optional<UnifiedConfig> unifiedConfig(StreamingModelVariant variant) noexcept;

// A new recogniser for the variant, not yet loaded; without a configuration a default one.
std::shared_ptr<StreamingAsrManager> createManager(
    StreamingModelVariant variant,
    const std::optional<MLModelConfiguration>& configuration = std::nullopt);
// createManager, then the entry's set (StreamingEouModels, StreamingNemotronModels or
// UnifiedModels) fetched into the default models folder where files are missing and given to
// the recogniser with its loadModels. The hub's or the load's error is thrown.
std::shared_ptr<StreamingAsrManager> createLoadedManager(
    StreamingModelVariant variant,
    const std::optional<MLModelConfiguration>& configuration = std::nullopt);

}  // namespace streamingModelVariant

}  // namespace murmeltide
