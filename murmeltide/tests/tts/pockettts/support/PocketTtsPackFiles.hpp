#pragma once

// Language-pack files in their real formats, built in memory for the tests and the fuzz corpus.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace pockettts_fixtures {

inline std::string floatBytes(const std::vector<float>& values) {
    std::string bytes(values.size() * 4, '\0');
    if (!values.empty())
        std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

inline std::string int64Bytes(std::int64_t value) {
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i)
        bytes[i] = char(std::uint64_t(value) >> (8 * i));
    return bytes;
}

// A SentencePiece model with one piece per text, each scored -1.
inline std::string tokenizerModel(const std::vector<std::string>& pieces) {
    auto delimited = [](int field, const std::string& body) {
        return std::string(1, char(field << 3 | 2)) + char(body.size()) + body;
    };
    std::string model;
    for (const auto& text : pieces) {
        const float score = -1;
        std::string body = delimited(1, text) + "\x15" + std::string(4, '\0');
        std::memcpy(body.data() + body.size() - 4, &score, 4);
        model += delimited(1, body);
    }
    return model;
}

// A safetensors file: the header as given, then the data section.
inline std::string safetensors(const std::string& header, const std::string& data) {
    return int64Bytes(std::int64_t(header.size())) + header + data;
}

// A voice of `layers` layers with T positions; layer i's cache holds i + k / 1000 at k and its
// offset is offsets[i] (or i when not given).
inline std::string voiceFile(int layers, int positions,
                             const std::vector<std::int64_t>& offsets = {}) {
    nlohmann::ordered_json header = nlohmann::ordered_json::object();
    header["__metadata__"] = {{"format", "pt"}};
    std::string data;
    const std::size_t count = std::size_t(positions) * 2048;
    for (int i = 0; i < layers; ++i) {
        std::vector<float> cache(count);
        for (std::size_t k = 0; k < count; ++k)
            cache[k] = float(i) + float(k % 1000) / 1000.0f;
        const auto begin = data.size();
        data += floatBytes(cache);
        header["transformer.layers." + std::to_string(i) + ".self_attn/cache"] = {
            {"dtype", "F32"},
            {"shape", {2, 1, positions, 16, 64}},
            {"data_offsets", {begin, data.size()}}};
        const auto offsetBegin = data.size();
        data += int64Bytes(i < int(offsets.size()) ? offsets[i] : i);
        header["transformer.layers." + std::to_string(i) + ".self_attn/offset"] = {
            {"dtype", "I64"}, {"shape", {1}}, {"data_offsets", {offsetBegin, data.size()}}};
    }
    return safetensors(header.dump(), data);
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace pockettts_fixtures
