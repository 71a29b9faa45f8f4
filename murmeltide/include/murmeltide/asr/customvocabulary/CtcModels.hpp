#pragma once

// The CTC model set the keyword spotter runs: a mel-spectrogram front end, an audio encoder with
// a CTC head, and the vocabulary of the CTC output ("vocab.json").

#include <array>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "murmeltide/asr/TdtDecoder.hpp"
#include "murmeltide/hub/Repo.hpp"
#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide {

enum class CtcModelVariant { ctc110m, ctc06b };

namespace ctcModelVariant {
const std::array<CtcModelVariant, 2>& allCases();
std::string rawValue(CtcModelVariant variant);                      // "ctc110m", "ctc06b"
std::optional<CtcModelVariant> fromRawValue(std::string_view raw);  // exact match only
std::string displayName(CtcModelVariant variant);  // "Parakeet CTC 110M (hybrid)", ...
Repo repo(CtcModelVariant variant);
}  // namespace ctcModelVariant

// A loaded set: complete or not made at all. Every load makes new model instances.
struct CtcModels {
    MLModelPtr melSpectrogram;
    MLModelPtr encoder;
    MLModelConfiguration configuration;
    Vocabulary vocabulary;  // token id -> piece; its size is the CTC blank id
    CtcModelVariant variant = CtcModelVariant::ctc110m;

    // $XDG_DATA_HOME/Murmeltide/Models/<the variant's cache folder>; creates nothing.
    static std::filesystem::path defaultCacheDirectory(CtcModelVariant variant);
    // Both compiled models and "vocab.json" exist in the folder.
    static bool modelsExist(const std::filesystem::path& folder);
    // cpuAndNeuralEngine with low-precision accumulation on the GPU allowed.
    static MLModelConfiguration defaultConfiguration();
    // folder/"vocab.json": an object from decimal ids to pieces. Another shape gives an empty
    // vocabulary; a missing file throws AsrModelsError::modelNotFound; read and parse errors
    // pass unchanged.
    static Vocabulary loadVocabulary(const std::filesystem::path& folder);

    // The folder's two models and vocabulary as they lie: nothing is fetched. A model that does
    // not load as it is gets compiled once.
    static CtcModels load(const std::filesystem::path& folder, CtcModelVariant variant);
    // Both model folders made present through the hub client (each under its own retry; a
    // folder already present is used as it is), then both models through the hub's loader (one
    // the hub delivered that fails to load is fetched once more) and the folder's "vocab.json".
    // `force` fetches the set again first, each file swapped in once whole. No folder means the
    // variant's cache folder.
    static CtcModels downloadAndLoad(const std::optional<std::filesystem::path>& folder,
                                     CtcModelVariant variant, std::stop_token stop = {},
                                     bool force = false);
};

}  // namespace murmeltide
