#pragma once

// The text builders the generated streaming sets share: manifests, files, the tone vocabulary and
// the TorchScript that hears tone words in log-mel frames.

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace murmeltide::testing::detail {

nlohmann::json feature(const std::string& name, const std::string& type,
                       const std::vector<std::int64_t>& shape);
std::string manifest(const std::vector<nlohmann::json>& inputs,
                     const std::vector<nlohmann::json>& outputs);
void writeText(const std::filesystem::path& file, const std::string& text);
// The tone words by id, then `extra`, as a JSON object of decimal ids.
std::string wordVocabulary(const std::map<std::int64_t, std::string>& extra);
// The word of each encoder frame from mel frames [first, first + frames x 8): the loudest band's
// group, -1 below `threshold`; leaves it in `word`.
std::string wordsOfMel(const std::string& mel, const std::string& first, const std::string& frames,
                       const std::string& threshold);

}  // namespace murmeltide::testing::detail
