#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/tts/pockettts/PocketTtsConstantsLoader.hpp"
#include "murmeltide/tts/pockettts/PocketTtsTypes.hpp"

namespace murmeltide::tts::pockettts::PocketTtsResourceDownloader {

// <base>/Models/pocket-tts, the base being the synthesis cache unless given.
std::filesystem::path repositoryDirectory(const std::optional<std::filesystem::path>& base);

// The language root, downloading the pack unless every entry the placement needs is there.
// Throws the hub's DownloadError, filesystem errors, or PocketTTSError (modelNotFound).
std::filesystem::path ensureModels(PocketTtsLanguage language,
                                   const std::optional<std::filesystem::path>& base,
                                   PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                   const ModelHub::ProgressHandler& progress = {});
std::filesystem::path ensureMimiEncoder(const std::optional<std::filesystem::path>& base);
// The voice from the pack's constants_bin, fetched once when missing.
PocketTtsVoiceData ensureVoice(const std::string& name, PocketTtsLanguage language,
                               const std::filesystem::path& languageRoot);

// Paths of a pack listing left out of its download.
bool shouldSkipFile(const std::string& path);

}  // namespace murmeltide::tts::pockettts::PocketTtsResourceDownloader
