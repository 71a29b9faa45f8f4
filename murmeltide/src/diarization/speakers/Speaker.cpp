/*
 * Holds a speaker's voice profile, a main embedding plus a capped list of raw embeddings, and
 * converts it to and from JSON. Adding, removing or merging raw embeddings leads to
 * recalculateMainEmbedding, which rebuilds the main embedding from the list; updateMainEmbedding
 * then blends the new sample into that result. The vector helpers at the top do the normalising
 * and feed the near-zero checks. The JSON part writes times as UTC text with nine fraction digits
 * and reads back that same form, while numericSpeakerId decides whether a text id can serve as a
 * number.
 */
#include "murmeltide/diarization/speakers/Speaker.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <stdexcept>

#include <Eigen/Core>
#include <nlohmann/json.hpp>

#include "diarization/JsonFields.hpp"
#include "diarization/speakers/EmbeddingMean.hpp"
#include "murmeltide/common/Uuid.hpp"

namespace murmeltide {

// An empty vector may hand over a null data pointer, so length 0 is answered before v is used.
float sumOfSquares(const float* v, std::size_t n) {
    if (n == 0)
        return 0.0f;
    return Eigen::Map<const Eigen::VectorXf>(v, static_cast<Eigen::Index>(n)).squaredNorm();
}

// Both pointers must lead to at least n floats, as no length is checked here. For two unit vectors
// the result is their cosine similarity.
float dotProduct(const float* a, const float* b, std::size_t n) {
    if (n == 0)
        return 0.0f;
    const auto len = static_cast<Eigen::Index>(n);
    return Eigen::Map<const Eigen::VectorXf>(a, len).dot(Eigen::Map<const Eigen::VectorXf>(b, len));
}

std::vector<float> l2Normalized(const std::vector<float>& v) {
    if (v.empty())
        return v;
    // The floor keeps an all-zero vector from dividing by zero: it comes back as zeros. Otherwise
    // {3, 4} has norm 5 and scale 0.2, which gives {0.6, 0.8}.
    const float norm = std::max(1e-12f, std::sqrt(sumOfSquares(v.data(), v.size())));
    const float scale = 1.0f / norm;
    std::vector<float> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i)
        out[i] = v[i] * scale;
    return out;
}

RawEmbedding::RawEmbedding(std::string segmentId, const std::vector<float>& embedding,
                           SpeakerTime timestamp)
    : segmentId(std::move(segmentId)), embedding(l2Normalized(embedding)), timestamp(timestamp) {}

Speaker::Speaker(std::optional<std::string> id, std::optional<std::string> name,
                 const std::vector<float>& embedding, float duration,
                 std::optional<SpeakerTime> created, std::optional<SpeakerTime> updated,
                 bool permanent)
    : id(id ? std::move(*id) : makeUuid()),
      currentEmbedding(l2Normalized(embedding)),
      duration(duration),
      isPermanent(permanent) {
    const SpeakerTime now = SpeakerClock::now();
    // The id parameter may have been moved from by now, so the fallback name has to come from the
    // member. A speaker made without id and name thus carries its new UUID as both.
    this->name = name ? std::move(*name) : this->id;
    createdAt = created.value_or(now);
    updatedAt = updated.value_or(now);
}

// The test is written as a negated "greater than" so that a NaN sum is rejected too. A rejected
// sample leaves the list, the main embedding and updatedAt as they were.
void Speaker::addRawEmbedding(const RawEmbedding& raw) {
    // Zero vectors carry no voice; a unit vector sums to about 1.
    if (!(sumOfSquares(raw.embedding.data(), raw.embedding.size()) > 0.01f))
        return;
    // Makes room by dropping the front entry, so a list at the cap keeps its size.
    if (rawEmbeddings.size() >= maxRawEmbeddings)
        rawEmbeddings.erase(rawEmbeddings.begin());
    rawEmbeddings.push_back(raw);
    recalculateMainEmbedding();
}

// With no raw embeddings, or an empty first one, there is no mean and the current embedding stays.
// A speaker that loses its last raw embedding therefore keeps the voice it had.
void Speaker::recalculateMainEmbedding() {
    auto mean = speakers::normalizedMean(
        rawEmbeddings,
        [](const RawEmbedding& r) -> const std::vector<float>& { return r.embedding; });
    if (!mean)
        return;
    currentEmbedding = std::move(*mean);
    updatedAt = SpeakerClock::now();
}

void Speaker::updateMainEmbedding(const std::vector<float>& embedding, float addedDuration,
                                  float alpha, const std::string& segmentId) {
    if (!(sumOfSquares(embedding.data(), embedding.size()) > 0.01f))
        return;
    const std::vector<float> n = l2Normalized(embedding);
    // This call already resets currentEmbedding to the mean of the list, new sample included, so
    // the blend below starts from that mean and not from the earlier value.
    addRawEmbedding(RawEmbedding(segmentId, n, SpeakerClock::now()));
    // On a length mismatch only the blend is left out; duration and updateCount still grow.
    if (currentEmbedding.size() == n.size()) {
        for (std::size_t i = 0; i < n.size(); ++i)
            currentEmbedding[i] = alpha * currentEmbedding[i] + (1 - alpha) * n[i];
        currentEmbedding = l2Normalized(currentEmbedding);
    }
    duration += addedDuration;
    updatedAt = SpeakerClock::now();
    ++updateCount;
}

std::optional<RawEmbedding> Speaker::removeRawEmbedding(const std::string& segmentId) {
    const auto it = std::find_if(rawEmbeddings.begin(), rawEmbeddings.end(),
                                 [&](const RawEmbedding& r) { return r.segmentId == segmentId; });
    if (it == rawEmbeddings.end())
        return std::nullopt;
    // Copied before the erase, which invalidates the iterator. Only the first entry with this
    // segment id is removed.
    RawEmbedding removed = *it;
    rawEmbeddings.erase(it);
    recalculateMainEmbedding();
    return removed;
}

void Speaker::mergeWith(const Speaker& other, const std::optional<std::string>& keepName) {
    std::vector<RawEmbedding> joined = rawEmbeddings;
    joined.insert(joined.end(), other.rawEmbeddings.begin(), other.rawEmbeddings.end());
    // Newest first, so the cut drops the oldest: 40 and 30 entries with a cap of 50 lose the 20
    // oldest. Up to the cap, the order stays own entries first, then the other's.
    if (joined.size() > maxRawEmbeddings) {
        std::stable_sort(
            joined.begin(), joined.end(),
            [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp > b.timestamp; });
        joined.resize(maxRawEmbeddings);
    }
    rawEmbeddings = std::move(joined);
    duration += other.duration;
    if (keepName)
        name = *keepName;
    recalculateMainEmbedding();
    // Set here as well, because recalculateMainEmbedding leaves the time alone when it finds no
    // mean.
    updatedAt = SpeakerClock::now();
    updateCount += other.updateCount;
}

SendableSpeaker Speaker::toSendable() const {
    return SendableSpeaker(*this);
}

// Accepts one optional sign followed by digits alone: "+7" gives 7, "-3" gives -3 and "007" gives
// 7, while "", "+", "+-3" and "7a" give nothing.
std::optional<std::int64_t> numericSpeakerId(const std::string& text) {
    std::string_view number = text;
    const bool plus = !number.empty() && number.front() == '+';
    if (plus)
        number.remove_prefix(1);  // from_chars takes "-" but not "+"
    std::string_view digits = number;
    if (!plus && !digits.empty() && digits.front() == '-')
        digits.remove_prefix(1);
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The digits are already checked, so this catches values beyond 64 bits, such as
    // 9223372036854775808.
    if (ec != std::errc() || end != number.data() + number.size())
        return std::nullopt;
    return value;
}

SendableSpeaker::SendableSpeaker(std::int64_t id, std::string name, float duration,
                                 std::vector<float> mainEmbedding, SpeakerTime createdAt,
                                 SpeakerTime updatedAt)
    : id(id),
      name(std::move(name)),
      duration(duration),
      mainEmbedding(std::move(mainEmbedding)),
      createdAt(createdAt),
      updatedAt(updatedAt) {}

SendableSpeaker::SendableSpeaker(const Speaker& speaker)
    : name(speaker.name),
      duration(speaker.duration),
      mainEmbedding(speaker.currentEmbedding),
      createdAt(speaker.createdAt),
      updatedAt(speaker.updatedAt) {
    // A numeric id is kept as its number, so "7" and "007" both become 7. The hash used for other
    // ids is only guaranteed to repeat within one run of the program, so it is no key for storage.
    if (const auto numeric = numericSpeakerId(speaker.id)) {
        id = *numeric;
    } else {
        // The top bit dropped: never negative, so no absolute value that can overflow.
        id = static_cast<std::int64_t>(std::hash<std::string>{}(speaker.id) >> 1);
    }
}

std::string SendableSpeaker::displayName() const {
    return name.empty() ? "Speaker #" + std::to_string(id) : name;
}

// ---- JSON ----

std::string speakerTimeText(SpeakerTime time) {
    using namespace std::chrono;
    const auto ns = duration_cast<nanoseconds>(time.time_since_epoch()).count();
    std::int64_t seconds = ns / 1'000'000'000;
    std::int64_t fraction = ns % 1'000'000'000;
    // Division truncates toward zero, so times before 1970 need a borrow: -1 ns starts as 0 s and
    // -1, and becomes -1 s and 999999999, printed as 23:59:59.999999999 on 1969-12-31.
    if (fraction < 0) {
        fraction += 1'000'000'000;
        --seconds;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%09lldZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<long long>(fraction));
    return text;
}

SpeakerTime parseSpeakerTime(const std::string& text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
    char fraction[16] = {};
    // %n is not counted among the 7 conversions and is reached only after the "Z". Without a "Z",
    // used stays 0, and with trailing text it falls short of the size, so both are refused.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%9[0-9]Z%n", &year, &month, &day, &hour,
                    &minute, &second, fraction, &used) != 7 ||
        static_cast<std::size_t>(used) != text.size() || std::strlen(fraction) != 9 || month < 1 ||
        month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        throw std::invalid_argument("not a UTC date-time: " + text);
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC, where mktime would apply the local zone. It also carries
    // overflowing fields on: second 60 becomes the start of the next minute.
    const std::int64_t seconds = timegm(&tm);
    // Exactly nine digits were required, so the text is a nanosecond count as it stands:
    // "000000005" is 5.
    const std::int64_t nanos = std::stoll(fraction);
    return SpeakerTime(std::chrono::duration_cast<SpeakerClock::duration>(
        std::chrono::nanoseconds(seconds * 1'000'000'000 + nanos)));
}

namespace {

template <typename Json>
SpeakerTime timeField(const Json& j, const char* key) {
    const std::string text = json_fields::string(j, key);
    try {
        return parseSpeakerTime(text);
    } catch (const std::invalid_argument& e) {
        // Turned into a nlohmann exception, so a malformed date reaches the caller of from_json as
        // a JSON error.
        throw nlohmann::json::other_error::create(501, e.what(), nullptr);
    }
}

template <typename Json>
void readRaw(const Json& j, RawEmbedding& raw) {
    using namespace json_fields;
    object(j);
    // Taken as stored: no normalisation.
    raw.segmentId = string(j, "segmentId");
    raw.embedding = numbers<float>(j, "embedding");
    raw.timestamp = timeField(j, "timestamp");
}

// One template serves both the ordered and the plain JSON type. Fields are assigned one by one, so
// if a later one throws, s keeps the values already read.
template <typename Json>
void readSpeaker(const Json& j, Speaker& s) {
    using namespace json_fields;
    object(j);
    s.id = string(j, "id");
    s.name = string(j, "name");
    s.currentEmbedding = numbers<float>(j, "currentEmbedding");
    s.duration = number<float>(j, "duration");
    s.createdAt = timeField(j, "createdAt");
    s.updatedAt = timeField(j, "updatedAt");
    s.updateCount = integer(j, "updateCount");
    // Without this, reading into a used speaker would append to its old list.
    s.rawEmbeddings.clear();
    // Taken as stored: no cap at 50.
    for (const Json& r : array(j, "rawEmbeddings")) {
        RawEmbedding raw;
        readRaw(r, raw);
        s.rawEmbeddings.push_back(std::move(raw));
    }
    s.isPermanent = boolean(j, "isPermanent");
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const RawEmbedding& raw) {
    j = nlohmann::ordered_json::object();
    j["segmentId"] = raw.segmentId;
    j["embedding"] = raw.embedding;
    j["timestamp"] = speakerTimeText(raw.timestamp);
}

void from_json(const nlohmann::ordered_json& j, RawEmbedding& raw) {
    readRaw(j, raw);
}
void from_json(const nlohmann::json& j, RawEmbedding& raw) {
    readRaw(j, raw);
}

// ordered_json keeps insertion order, so the order of these assignments is the key order in the
// output.
void to_json(nlohmann::ordered_json& j, const Speaker& s) {
    j = nlohmann::ordered_json::object();
    j["id"] = s.id;
    j["name"] = s.name;
    j["currentEmbedding"] = s.currentEmbedding;
    j["duration"] = s.duration;
    j["createdAt"] = speakerTimeText(s.createdAt);
    j["updatedAt"] = speakerTimeText(s.updatedAt);
    j["updateCount"] = s.updateCount;
    // Starts as an explicit array so that a speaker without raw embeddings is written as [] and
    // not as null.
    nlohmann::ordered_json raws = nlohmann::ordered_json::array();
    for (const RawEmbedding& r : s.rawEmbeddings)
        raws.push_back(r);
    j["rawEmbeddings"] = std::move(raws);
    j["isPermanent"] = s.isPermanent;
}

void from_json(const nlohmann::ordered_json& j, Speaker& s) {
    readSpeaker(j, s);
}
void from_json(const nlohmann::json& j, Speaker& s) {
    readSpeaker(j, s);
}

}  // namespace murmeltide
