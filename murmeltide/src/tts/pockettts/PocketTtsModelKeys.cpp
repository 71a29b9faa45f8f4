/*
 * Finds out which model outputs carry which part of the state, so that each output can be fed back
 * to the matching input of the next call. Where output names say little, discovery goes by exact
 * tensor shape and then sorts by the numbers inside the names, since index i has to mean the same
 * layer in each list. Models with fixed names skip this and get their keys from the layer count.
 * Whatever cannot be matched throws a DiscoveryError and is not guessed.
 */
#include "murmeltide/tts/pockettts/PocketTtsModelKeys.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>

#include "tts/pockettts/SignedDecimal.hpp"

namespace murmeltide::tts::pockettts {

namespace {

using Shape = std::vector<std::int64_t>;
// Compared for exact equality, rank included. A cache of another length is not recognised as one
// and shows up in discover as a wrong count.
const Shape kCacheShape = {2, 1, 512, 16, 64};
const Shape kPositionShape = {1};
const Shape kTransformerShape = {1, 1, 1024};
const Shape kEosShape = {1, 1, 1};
const Shape kAudioShape = {1, 1, 1920};

// Sort key for names without a usable number, which puts them behind the numbered ones.
constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();

bool isMultiArray(const MLFeatureDescription& feature) {
    return feature.type == MLFeatureType::multiArray;
}

// Sorts by the number key extracts, and by the name itself where numbers are equal, so the result
// does not depend on the incoming order.
template <typename Key>
void sortBy(std::vector<std::string>& names, Key&& key) {
    std::vector<std::pair<std::int64_t, std::string>> keyed;
    keyed.reserve(names.size());
    // std::move is a mere cast, and key has returned its number before the pair takes over the
    // string, so the name is still intact when it is read.
    for (auto& name : names)
        keyed.emplace_back(key(name).value_or(kLast), std::move(name));
    std::sort(keyed.begin(), keyed.end());
    names.clear();
    for (auto& [k, name] : keyed)
        names.push_back(std::move(name));
}

}  // namespace

namespace PocketTtsKeyOrder {

// Maps the odd numbers in cache names to layers: new_cache_1_x gives 0, new_cache_3_x gives 1 and
// new_cache_5_x gives 2. A name with another prefix, with no digits or with no underscore after
// them has no key and sorts last.
std::optional<std::int64_t> layerKey(const std::string& name) {
    constexpr std::string_view prefix = "new_cache_";
    if (!name.starts_with(prefix))
        return std::nullopt;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    const auto underscore = rest.find('_');
    if (underscore == std::string_view::npos || underscore == 0)
        return std::nullopt;
    const auto n = parseSignedDecimal(rest.substr(0, underscore));
    if (!n)
        return std::nullopt;
    return (*n - 1) / 2;  // truncates toward zero: 0, 1 and 2 all give layer 0
}

// Returns 123 for var_123 and nothing for a name that does not end in a number.
std::optional<std::int64_t> trailingNumber(const std::string& name) {
    // The run of numeric scalars at the end; a numeral outside ASCII in it spoils the number.
    const auto* s = reinterpret_cast<const std::uint8_t*>(name.data());
    std::int32_t i = std::int32_t(name.size());
    std::int32_t start = i;
    bool asciiOnly = true;
    while (i > 0) {
        std::int32_t j = i;
        UChar32 c;
        U8_PREV(s, 0, j, c);
        // Walks back one code point at a time, as stepping by bytes would split multi-byte
        // characters. Malformed UTF-8 ends the run. The numeric type covers more than digits: in
        // a½7 the run is ½7, and the result is nothing, not 7.
        if (c < 0 || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) == U_NT_NONE)
            break;
        if (c < '0' || c > '9')
            asciiOnly = false;
        i = j;
        start = j;
    }
    if (start == std::int32_t(name.size()) || !asciiOnly)
        return std::nullopt;
    const std::string_view digits = std::string_view(name).substr(std::size_t(start));
    return parseSignedDecimal(digits);
}

void sortByLayer(std::vector<std::string>& names) {
    sortBy(names, layerKey);
}
void sortByTrailingNumber(std::vector<std::string>& names) {
    sortBy(names, trailingNumber);
}

}  // namespace PocketTtsKeyOrder

// Sorts the multi-array outputs into roles by shape alone, then checks the counts against
// expectedLayers. It recognises joint caches, so vCacheKeys stays empty, and prefillConditioning
// builds joint tensors for such keys.
PocketTtsLayerKeys PocketTtsLayerKeys::discover(const MLModelDescription& description,
                                                bool isFlowLM, int expectedLayers,
                                                const std::string& modelName) {
    std::vector<std::string> caches, positions;
    std::optional<std::string> transformer, eos;
    for (const auto& [name, feature] : description.outputDescriptionsByName) {
        if (!isMultiArray(feature))
            continue;
        // Outputs of any other shape are ignored. For the transformer and end-of-speech shapes,
        // value_or keeps the first match and passes over later ones.
        if (feature.shape == kCacheShape)
            caches.push_back(name);
        else if (feature.shape == kPositionShape)
            positions.push_back(name);
        else if (feature.shape == kTransformerShape)
            transformer = transformer.value_or(name);
        else if (feature.shape == kEosShape)
            eos = eos.value_or(name);
    }
    // updateKVCache pairs the two lists by index, so both must be in layer order. Cache names
    // carry their number in the middle and position names at the end, hence two different sorts.
    PocketTtsKeyOrder::sortByLayer(caches);
    PocketTtsKeyOrder::sortByTrailingNumber(positions);
    const std::string where = "PocketTTS layer-key discovery on " + modelName + ": ";
    if (std::int64_t(caches.size()) != expectedLayers)
        throw DiscoveryError(DiscoveryError::Kind::shapeMismatch,
                             where + "expected " + std::to_string(expectedLayers) +
                                 " cache outputs, found " + std::to_string(caches.size()));
    if (std::int64_t(positions.size()) != expectedLayers)
        throw DiscoveryError(DiscoveryError::Kind::positionMismatch,
                             where + std::to_string(caches.size()) + " cache outputs but " +
                                 std::to_string(positions.size()) + " position outputs");
    if (!isFlowLM)
        return {std::move(caches), std::nullopt, std::move(positions), std::nullopt, std::nullopt};
    // Asked of the flow LM alone; the other models have returned above without these two outputs.
    if (!transformer || !eos)
        throw DiscoveryError(DiscoveryError::Kind::missingFlowLMOutputs,
                             "PocketTTS " + modelName + " missing flowlm outputs (transformer=" +
                                 (transformer ? "true" : "false") +
                                 ", eos=" + (eos ? "true" : "false") + ")");
    return {std::move(caches), std::nullopt, std::move(positions), std::move(transformer),
            std::move(eos)};
}

// Builds the names without looking at a model, so a mismatch first appears when updateKVCache
// misses an output. Setting vCacheKeys is what selects the split layout.
PocketTtsLayerKeys PocketTtsLayerKeys::fixed(int layerCount, bool isFlowLM) {
    PocketTtsLayerKeys keys;
    keys.vCacheKeys.emplace();
    for (int i = 0; i < layerCount; ++i) {
        keys.cacheKeys.push_back("new_k_cache" + std::to_string(i));
        keys.vCacheKeys->push_back("new_v_cache" + std::to_string(i));
        keys.positionKeys.push_back("new_position" + std::to_string(i));
    }
    if (isFlowLM) {
        keys.transformerOut = "transformer_out";
        keys.eosLogit = "is_eos";
    }
    return keys;
}

// The order matters: discover hands out outputs of equal shape in this sequence, so moving a name
// can pair it with another state's output without any error.
const std::vector<std::string>& PocketTtsMimiKeys::canonicalStateNames() {
    static const std::vector<std::string> names = {
        "upsample_partial", "attn0_cache",      "attn0_offset",     "attn1_cache",
        "attn1_offset",     "conv0_prev",       "conv0_first",      "convtr0_partial",
        "res0_conv0_prev",  "res0_conv0_first", "res0_conv1_prev",  "res0_conv1_first",
        "convtr1_partial",  "res1_conv0_prev",  "res1_conv0_first", "res1_conv1_prev",
        "res1_conv1_first", "convtr2_partial",  "res2_conv0_prev",  "res2_conv0_first",
        "res2_conv1_prev",  "res2_conv1_first", "conv_final_prev",  "conv_final_first"};
    return names;
}

// Pairs each known state input of the decoder with the output that carries its next value. An
// output of the same name wins; otherwise the shape decides, and among equal shapes the order of
// the numbers.
PocketTtsMimiKeys PocketTtsMimiKeys::discover(const MLModelDescription& description) {
    PocketTtsMimiKeys keys;
    const auto& outputs = description.outputDescriptionsByName;
    const auto audio = std::find_if(outputs.begin(), outputs.end(), [](const auto& entry) {
        return isMultiArray(entry.second) && entry.second.shape == kAudioShape;
    });
    if (audio == outputs.end())
        throw DiscoveryError(DiscoveryError::Kind::missingAudioOutput,
                             "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output");
    keys.audioOutput = audio->first;

    // Every multi-array input except latent counts as state, and its shape is kept for the
    // matching below.
    for (const auto& [name, feature] : description.inputDescriptionsByName)
        if (name != "latent" && isMultiArray(feature))
            keys.stateShapes.emplace(name, feature.shape);

    std::map<Shape, std::vector<std::string>> groups;
    for (const auto& [name, feature] : outputs) {
        // Leaves out the audio and the outputs named like a state input, so that the shape
        // matching cannot give them to another input.
        if (name == keys.audioOutput || keys.stateShapes.contains(name) || !isMultiArray(feature))
            continue;
        groups[feature.shape].push_back(name);
    }
    for (auto& [shape, names] : groups) {
        PocketTtsKeyOrder::sortByTrailingNumber(names);
        // Numbers 7, 9 and 12 become 12, 9, 7, so back() gives the lowest one left and pop_back
        // removes it without shifting the rest.
        std::reverse(names.begin(), names.end());  // taken from the back
    }

    for (const auto& input : canonicalStateNames()) {
        const auto state = keys.stateShapes.find(input);
        // A decoder need not have every canonical state; absent ones are skipped.
        if (state == keys.stateShapes.end())
            continue;
        if (outputs.contains(input) && input != keys.audioOutput) {
            keys.stateMapping.push_back({input, input});
            continue;
        }
        const auto group = groups.find(state->second);
        // A group also runs empty when more inputs than outputs share a shape, because each output
        // is given away once.
        if (group == groups.end() || group->second.empty())
            throw DiscoveryError(DiscoveryError::Kind::unmatchedStateInput,
                                 "PocketTTS Mimi decoder: no output of shape " +
                                     shapeDescription(state->second) + " for state input '" +
                                     input + "'");
        keys.stateMapping.push_back({input, group->second.back()});
        group->second.pop_back();
    }
    return keys;
}

}  // namespace murmeltide::tts::pockettts
