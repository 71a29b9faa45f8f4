/*
 * Turns a diarization model's JSON config into a checked LSEENDMetadata and back.
 * fromCreatorDefined takes the text out of the model's metadata map and hands it to decode, which
 * brings the keys to one spelling, checks the integers against a shared table of fields and throws
 * on the first value it cannot use. encode walks the same table, so an integer field added there
 * is both read and written. LSEENDState sizes its tensors from the result and relies on the ranges
 * enforced here.
 */
#include "murmeltide/diarization/lseend/LSEENDMetadata.hpp"

#include <cctype>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "murmeltide/common/NumberFormat.hpp"

namespace murmeltide {

namespace {

using E = LSEENDError;

// snake_case to lowerCamelCase: split at underscores, the first word lower case and every later
// one capitalised; leading and trailing underscores stay, and a key without an inner underscore
// (already lowerCamelCase) comes back unchanged.
std::string camelCase(const std::string& key) {
    const auto first = key.find_first_not_of('_');
    if (first == std::string::npos)
        return key;
    const auto last = key.find_last_not_of('_');
    // Without this return the loop below would lower the capitals of a key that is already right,
    // "chunkSize" becoming "chunksize".
    if (key.find('_', first) > last)
        return key;
    std::string out = key.substr(0, first);
    bool firstWord = true;
    for (std::size_t i = first; i <= last;) {
        // Runs of underscores count as one break: "enc_n_layers" gives "encNLayers", and so would
        // "enc__n_layers".
        if (key[i] == '_') {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end <= last && key[end] != '_')
            ++end;
        for (std::size_t k = i; k < end; ++k) {
            // toupper and tolower are undefined for a negative char, which a byte above 127 can
            // be, hence the cast.
            const auto c = static_cast<unsigned char>(key[k]);
            out += char(k == i && !firstWord ? std::toupper(c) : std::tolower(c));
        }
        firstWord = false;
        i = end;
    }
    return out + key.substr(last + 1);
}

struct Field {
    const char* name;
    std::int64_t LSEENDMetadata::*integer;
    std::int64_t least;  // the smallest usable value
};

const Field integerFields[] = {
    {"chunkSize", &LSEENDMetadata::chunkSize, 1},
    {"maxSpeakers", &LSEENDMetadata::maxSpeakers, 1},
    {"sampleRate", &LSEENDMetadata::sampleRate, 1},
    {"maxNspks", &LSEENDMetadata::maxNspks, 1},
    {"hopLength", &LSEENDMetadata::hopLength, 1},
    {"winLength", &LSEENDMetadata::winLength, 1},
    {"nMels", &LSEENDMetadata::nMels, 1},
    {"contextSize", &LSEENDMetadata::contextSize, 0},
    {"subsampling", &LSEENDMetadata::subsampling, 1},
    {"convDelay", &LSEENDMetadata::convDelay, 0},
    {"nUnits", &LSEENDMetadata::nUnits, 1},
    {"nHeads", &LSEENDMetadata::nHeads, 1},
    {"encNLayers", &LSEENDMetadata::encNLayers, 1},
    {"decNLayers", &LSEENDMetadata::decNLayers, 1},
    {"convKernelSize", &LSEENDMetadata::convKernelSize, 1},
};

// Sizes above this make the input and state shapes' products leave 64 bits.
constexpr std::int64_t kLargest = std::numeric_limits<std::int32_t>::max();

}  // namespace

// The smallest power of two not below winLength: 400 doubles from 1 up to 512, and 512 stays 512.
// The second loop condition stops at 2^62, before a further shift would overflow.
std::int64_t LSEENDMetadata::fftSize() const {
    if (winLength <= 0)
        return 0;
    std::int64_t n = 1;
    while (n < winLength && n <= (std::numeric_limits<std::int64_t>::max() >> 1))
        n <<= 1;
    return n;
}

LSEENDMetadata LSEENDMetadata::decode(const std::string& text) {
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        throw E::initializationFailed("The LS-EEND model's config is not a JSON object");
    // Pointers into json, which outlives the map. If a config spells one key both ways, the later
    // assignment wins; json keeps its keys sorted and 'S' sorts before '_', so "chunk_size" beats
    // "chunkSize".
    std::map<std::string, const nlohmann::json*> byName;
    for (const auto& [key, value] : json.items())
        byName[camelCase(key)] = &value;
    const auto value = [&](const char* name) -> const nlohmann::json& {
        const auto found = byName.find(name);
        if (found == byName.end())
            throw E::initializationFailed(std::string("The LS-EEND model's config has no key \"") +
                                          name + "\"");
        return *found->second;
    };
    LSEENDMetadata m;
    for (const Field& f : integerFields) {
        const auto& v = value(f.name);
        // An integer, or a number with an integral value that fits.
        const bool integral =
            v.is_number_integer() ||
            (v.is_number_float() && std::isfinite(v.get<double>()) &&
             std::trunc(v.get<double>()) == v.get<double>() && std::abs(v.get<double>()) < 9e18);
        if (!integral)
            throw E::initializationFailed(
                std::string("The LS-EEND model's config has no integer \"") + f.name + "\"");
        // An unsigned value past the limit becomes kLargest + 1 before the signed conversion, so
        // 18446744073709551615 is reported as 2147483648 and not as -1. The 9e18 bound above keeps
        // the cast from double inside 64 bits.
        const auto n =
            v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(kLargest)
                ? kLargest + 1
                : (v.is_number_float() ? std::int64_t(v.get<double>()) : v.get<std::int64_t>());
        if (n < f.least || n > kLargest) {
            throw E::initializationFailed(std::string("The LS-EEND model's config gives \"") +
                                          f.name + "\" " + std::to_string(n) +
                                          ", which the model cannot use");
        }
        m.*f.integer = n;
    }
    const auto& duration = value("frameDurationSeconds");
    if (!duration.is_number())
        throw E::initializationFailed(
            "The LS-EEND model's config has no number \"frameDurationSeconds\"");
    m.frameDurationSeconds = duration.get<float>();
    // Tested after the narrowing to float, since a tiny positive double such as 1e-60 turns into 0
    // there. The negated comparison also refuses NaN.
    if (!(m.frameDurationSeconds > 0) || !std::isfinite(m.frameDurationSeconds))
        throw E::initializationFailed(
            "The LS-EEND model's frame duration must be a positive number of seconds");
    // The table checks each integer alone, not one against another. LSEENDState uses headDim() as
    // two extents of its tensors, which would have no elements at 0.
    if (m.headDim() < 1)
        throw E::initializationFailed("The LS-EEND model's config has more heads than units");
    return m;
}

LSEENDMetadata LSEENDMetadata::fromCreatorDefined(
    const std::optional<std::map<std::string, std::string>>& creatorDefined) {
    if (!creatorDefined || !creatorDefined->contains("config"))
        throw E::initializationFailed("No `config` found in model metadata");
    return decode(creatorDefined->at("config"));
}

std::string LSEENDMetadata::encode() const {
    std::string out = "{";
    const auto add = [&](const char* name, const std::string& value) {
        out += std::string(out.size() > 1 ? "," : "") + "\"" + name + "\":" + value;
    };
    add("chunkSize", std::to_string(chunkSize));
    add("frameDurationSeconds", formatFloat(frameDurationSeconds));
    // chunkSize is already written ahead of the duration, so it is skipped here; a second copy
    // would duplicate the key.
    for (const Field& f : integerFields)
        if (f.integer != &LSEENDMetadata::chunkSize)
            add(f.name, std::to_string(this->*f.integer));
    return out + "}";
}

}  // namespace murmeltide
