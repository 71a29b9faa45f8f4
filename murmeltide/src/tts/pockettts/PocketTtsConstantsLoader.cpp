#include "murmeltide/tts/pockettts/PocketTtsConstantsLoader.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/ml/MLMultiArray.hpp"
#include "tts/frontend/UnicodeText.hpp"
#include "tts/pockettts/SignedDecimal.hpp"

namespace murmeltide::tts::pockettts::PocketTtsConstantsLoader {

namespace fs = std::filesystem;

namespace {

const AppLogger& logger() {
    static const AppLogger instance("PocketTtsConstantsLoader");
    return instance;
}

std::string describe(LoadError::Kind kind, const std::string& payload, std::int64_t expected,
                     std::int64_t actual) {
    switch (kind) {
        case LoadError::Kind::fileNotFound:
            return "File not found: " + payload;
        case LoadError::Kind::invalidSize:
            return "Invalid size: " + payload + " (expected " + std::to_string(expected) +
                   ", actual " + std::to_string(actual) + ")";
        case LoadError::Kind::malformed:
            return "Malformed: " + payload;
        case LoadError::Kind::tokenizerLoadFailed:
            return "Tokenizer load failed: " + payload;
    }
    return payload;
}

std::vector<float> floatsAt(std::string_view bytes, std::size_t offset, std::size_t count) {
    std::vector<float> values(count);
    if (count)
        std::memcpy(values.data(), bytes.data() + offset, count * sizeof(float));
    return values;
}

enum class CountRule { exactly, multiple };

std::vector<float> readRawFloats(const fs::path& folder, const std::string& stem, CountRule rule,
                                 std::int64_t width) {
    const fs::path path = folder / (stem + ".bin");
    if (!fs::exists(path))
        throw LoadError::fileNotFound(stem);
    const std::string bytes = readWholeFile(path);
    const auto n = std::int64_t(bytes.size() / 4);
    const bool ok = rule == CountRule::exactly ? n == width : (n > 0 && n % width == 0);
    if (!ok)
        throw LoadError::invalidSize(stem, width, n);
    return floatsAt(bytes, 0, std::size_t(n));
}

// A JSON number as the header's integers are read: booleans count as 1 or 0, fractions are cut.
// Values outside the signed 64-bit range have no position in any file and are refused.
std::optional<std::int64_t> headerInteger(const nlohmann::json& value) {
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return std::int64_t(u);
    }
    if (value.is_number_float()) {
        const double d = std::trunc(value.get<double>());
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
            return std::nullopt;
        return std::int64_t(d);
    }
    return std::nullopt;
}

std::int64_t readInt64LE(std::string_view bytes, std::int64_t offset) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | std::uint8_t(bytes[std::size_t(offset + i)]);
    return std::int64_t(v);
}

}  // namespace

LoadError::LoadError(Kind kind, std::string payload, std::int64_t expected, std::int64_t actual)
    : MurmeltideError(describe(kind, payload, expected, actual)),
      kind_(kind),
      payload_(std::move(payload)),
      expected_(expected),
      actual_(actual) {}

PocketTtsConstantsBundle load(const fs::path& languageRoot) {
    const fs::path folder = languageRoot / "constants_bin";
    auto bos = readRawFloats(folder, "bos_emb", CountRule::exactly, 32);
    auto table = readRawFloats(folder, "text_embed_table", CountRule::multiple, 1024);

    const fs::path tokenizerPath = folder / "tokenizer.model";
    if (!fs::exists(tokenizerPath))
        throw LoadError::fileNotFound("tokenizer.model");
    const std::string tokenizerBytes = readWholeFile(tokenizerPath);
    std::optional<SentencePieceTokenizer> tokenizer;
    try {
        tokenizer.emplace(tokenizerBytes);
    } catch (const std::exception& e) {
        throw LoadError::tokenizerLoadFailed(e.what());
    }

    std::optional<std::vector<float>> bosBeforeVoice;
    if (!fs::exists(folder / "bos_before_voice.bin")) {
        logger().debug(
            "PocketTTS constants_bin/bos_before_voice.bin not present; cloned-voice v1 prefill "
            "will fail until the language pack is updated");
    } else {
        bosBeforeVoice = readRawFloats(folder, "bos_before_voice", CountRule::exactly, 1024);
    }

    logger().info("Loaded PocketTTS constants from " + languageRoot.filename().string());
    return {std::move(bos), std::move(table), std::move(*tokenizer), std::move(bosBeforeVoice)};
}

std::string sanitizeVoiceName(std::string_view name) {
    std::string out;
    const auto* s = reinterpret_cast<const std::uint8_t*>(name.data());
    const auto length = std::int32_t(std::min<std::size_t>(name.size(), INT32_MAX));
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0)
            continue;  // invalid UTF-8 is neither letter nor number
        const auto category = u_charType(c);
        const bool letter = category >= U_UPPERCASE_LETTER && category <= U_OTHER_LETTER;
        if (letter || unicode::isNumeric(c) || c == '_')
            out.append(name.substr(std::size_t(start), std::size_t(i - start)));
    }
    return out;
}

std::map<std::string, SafetensorsTensor> readSafetensorsHeader(std::string_view bytes,
                                                               std::string_view nameView) {
    const std::string name(nameView);
    const auto n = std::int64_t(bytes.size());
    if (n < 8)
        throw LoadError::invalidSize(name + ".safetensors: too small", 8, n);
    std::uint64_t headerLength = 0;
    for (int i = 7; i >= 0; --i)
        headerLength = (headerLength << 8) | std::uint8_t(bytes[std::size_t(i)]);
    if (headerLength >= (std::uint64_t(1) << 63))
        throw LoadError::invalidSize(name + ".safetensors: header length " +
                                         std::to_string(headerLength) + " exceeds Int.max",
                                     std::numeric_limits<std::int64_t>::max(), n);
    const auto L = std::int64_t(headerLength);
    if (n - 8 < L)
        throw LoadError::invalidSize(name + ".safetensors: header overflow", n, L);

    nlohmann::json header;
    try {
        header = nlohmann::json::parse(bytes.substr(8, std::size_t(L)));
    } catch (const nlohmann::json::exception& e) {
        throw LoadError::malformed(name + ".safetensors: header JSON parse failed: " + e.what());
    }
    if (!header.is_object())
        throw LoadError::malformed(name + ".safetensors: header is not a JSON object");

    std::map<std::string, SafetensorsTensor> tensors;
    for (const auto& [key, value] : header.items()) {
        if (key == "__metadata__" || !value.is_object())
            continue;
        const auto dtype = value.find("dtype");
        const auto shape = value.find("shape");
        const auto offsets = value.find("data_offsets");
        if (value.empty() || dtype == value.end() || !dtype->is_string() || shape == value.end() ||
            !shape->is_array() || offsets == value.end() || !offsets->is_array() ||
            offsets->size() != 2)
            throw LoadError::malformed(name + ".safetensors: malformed entry '" + key + "'");

        SafetensorsTensor tensor;
        tensor.dtype = dtype->get<std::string>();
        for (const auto& dimension : *shape) {
            const auto d = headerInteger(dimension);
            if (!d)
                throw LoadError::malformed(name + ".safetensors: bad shape for '" + key + "'");
            tensor.shape.push_back(*d);
        }
        const auto begin = headerInteger((*offsets)[0]);
        const auto end = headerInteger((*offsets)[1]);
        if (!begin || !end)
            throw LoadError::malformed(name + ".safetensors: bad offsets for '" + key + "'");
        if (*end < *begin)
            throw LoadError::invalidSize(name + ".safetensors: negative span for '" + key + "'",
                                         *begin, *end);
        // A span that starts before the data section would read the header (or before the
        // file) as tensor data.
        if (*begin < 0)
            throw LoadError::invalidSize(name + ".safetensors: negative offset for '" + key + "'",
                                         0, *begin);
        // L and end are both below 2^63 here, so their sum cannot wrap in unsigned arithmetic.
        const std::uint64_t last = 8 + std::uint64_t(L) + std::uint64_t(*end);
        if (last > std::uint64_t(n)) {
            const auto actual = last > std::uint64_t(std::numeric_limits<std::int64_t>::max())
                                    ? std::numeric_limits<std::int64_t>::max()
                                    : std::int64_t(last);
            throw LoadError::invalidSize(name + ".safetensors: tensor '" + key + "' overflows file",
                                         n, actual);
        }
        tensor.byteOffset = 8 + L + *begin;
        tensor.byteCount = *end - *begin;
        tensors.emplace(key, std::move(tensor));
    }
    return tensors;
}

PocketTtsVoiceCacheSnapshot readVoiceLayers(std::string_view bytes, std::string_view nameView) {
    const std::string name(nameView);
    const auto tensors = readSafetensorsHeader(bytes, name);

    constexpr std::string_view prefix = "transformer.layers.";
    std::map<std::int64_t, const SafetensorsTensor*> caches, offsets;
    for (const auto& [key, tensor] : tensors) {
        if (!key.starts_with(prefix))
            continue;
        const std::string_view rest = std::string_view(key).substr(prefix.size());
        const auto dot = rest.find('.');
        if (dot == std::string_view::npos)
            continue;
        const auto index = parseSignedDecimal(rest.substr(0, dot));
        if (!index)
            continue;
        const std::string_view suffix = rest.substr(dot);
        // Two spellings of one index ("01", "1"): the first in key order is kept.
        if (suffix == ".self_attn/cache")
            caches.emplace(*index, &tensor);
        else if (suffix == ".self_attn/offset")
            offsets.emplace(*index, &tensor);
    }

    if (caches.empty())
        throw LoadError::invalidSize(
            name + ".safetensors: no transformer.layers.*.self_attn/cache entries", 1, 0);
    std::vector<std::int64_t> cacheIndices, offsetIndices;
    for (const auto& entry : caches)
        cacheIndices.push_back(entry.first);
    for (const auto& entry : offsets)
        offsetIndices.push_back(entry.first);
    if (cacheIndices != offsetIndices)
        throw LoadError::malformed(
            name + ".safetensors: cache/offset layer indices differ (caches: " +
            shapeDescription(cacheIndices) + ", offsets: " + shapeDescription(offsetIndices) + ")");
    for (std::size_t p = 0; p < cacheIndices.size(); ++p)
        if (cacheIndices[p] != std::int64_t(p))
            throw LoadError::invalidSize(name +
                                             ".safetensors: layer indices not contiguous (gap at " +
                                             std::to_string(p) + ")",
                                         std::int64_t(p), cacheIndices[p]);

    const auto& shape0 = caches.begin()->second->shape;
    if (shape0.size() != 5 || shape0[0] != 2 || shape0[1] != 1 || shape0[3] != 16 ||
        shape0[4] != 64)
        throw LoadError::malformed(name + ".safetensors: unexpected cache shape " +
                                   shapeDescription(shape0));

    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = shape0[2];
    for (const auto& [i, cache] : caches) {
        const std::string layer = std::to_string(i);
        if (cache->shape != shape0)
            throw LoadError::malformed(name + ".safetensors: cache shape mismatch at layer " +
                                       layer + " (" + shapeDescription(cache->shape) + " vs " +
                                       shapeDescription(shape0) + ")");
        if (cache->dtype != "F32")
            throw LoadError::malformed(name + ".safetensors: layer " + layer + " cache dtype " +
                                       cache->dtype + " (want F32)");
        const SafetensorsTensor& offset = *offsets.at(i);
        if (offset.dtype != "I64" || offset.shape != std::vector<std::int64_t>{1})
            throw LoadError::malformed(name + ".safetensors: layer " + layer + " offset " +
                                       "shape/dtype unexpected (" + shapeDescription(offset.shape) +
                                       ", " + offset.dtype + ")");
        // The value is read from the entry's own span only.
        if (offset.byteCount < 8)
            throw LoadError::invalidSize(
                name + ".safetensors: layer " + layer + " offset span too short", 8,
                offset.byteCount);
        snapshot.layers.push_back(
            {floatsAt(bytes, std::size_t(cache->byteOffset), std::size_t(cache->byteCount / 4)),
             readInt64LE(bytes, offset.byteOffset)});
    }
    return snapshot;
}

PocketTtsVoiceData loadVoice(std::string_view name, const fs::path& languageRoot) {
    const std::string sanitized = sanitizeVoiceName(name);
    if (sanitized.empty())
        throw LoadError::fileNotFound("invalid voice name: " + std::string(name));
    const fs::path path = languageRoot / "constants_bin" / (sanitized + ".safetensors");
    if (!fs::exists(path))
        throw LoadError::fileNotFound(sanitized + ".safetensors");
    auto snapshot = readVoiceLayers(readWholeFile(path), sanitized);
    logger().info("Loaded PocketTTS voice '" + sanitized + "' from safetensors (" +
                  std::to_string(snapshot.layers.size()) +
                  " layers, seq=" + std::to_string(snapshot.cacheSeqLen) + ")");
    return {{}, 0, std::move(snapshot)};
}

}  // namespace murmeltide::tts::pockettts::PocketTtsConstantsLoader
