/*
 * Writes binary pinyin and HMM tables, text assets and a small classifier model for the Mandarin
 * front end. The binary files are built in memory as byte strings and go through one helper that
 * creates the folder and throws on failure. The polyphone label list, the token vocabulary and the
 * model depend on each other: the model derives its class from a token's line in the vocabulary,
 * and the class counts into the sorted labels.
 */
#include "MandarinFixtures.hpp"

#include <cstdint>
#include <fstream>
#include <map>
#include <stdexcept>
#include <vector>

#include "TinyModels.hpp"
#include "murmeltide/tts/mandarin/MandarinJiebaHmm.hpp"

namespace murmeltide::testing {

namespace fs = std::filesystem;

namespace {

// The prefix counts UTF-8 bytes, not characters: "nǐ" becomes 03 6E C7 90. One byte limits the
// text to 255 bytes.
std::string lengthPrefixed(const std::string& s) {
    return std::string(1, static_cast<char>(s.size())) + s;
}

void write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

char32_t scalar(const std::string& utf8) {
    // Joins the payload bits of a three-byte UTF-8 sequence: 你 is E4 BD A0, which gives 0x4000 |
    // 0xF40 | 0x20 = 0x4F60. Shorter strings must not be passed.
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    return ((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);  // BMP hanzi only
}

}  // namespace

void writePinyinDictionary(const fs::path& folder) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> singles = {
        {"你", {"nǐ"}},
        {"好", {"hǎo"}},
        {"世", {"shì"}},
        {"界", {"jiè"}},
        {"在", {"zài"}},
        {"边", {"biān"}},
        {"江", {"jiāng"}},
        {"儿", {"ér"}},
        {"花", {"huā"}},
        {"不", {"bù"}},
        {"是", {"shì"}},
        {"行", {"xíng", "háng"}},
        {"长", {"zhǎng", "cháng"}}};
    std::string bytes;
    // A record is the code point in four bytes, low byte first, a count, then the prefixed
    // readings. 你 becomes 60 4F 00 00 01 03 6E C7 90.
    for (const auto& [ch, readings] : singles) {
        const std::uint32_t cp = scalar(ch);
        for (int k = 0; k < 4; ++k)
            bytes += static_cast<char>((cp >> (8 * k)) & 0xFF);
        bytes += static_cast<char>(readings.size());
        for (const std::string& r : readings)
            bytes += lengthPrefixed(r);
    }
    write(folder / "pinyin_single.bin", bytes);

    const std::vector<std::pair<std::string, std::vector<std::string>>> phrases = {
        {"你好", {"nǐ", "hǎo"}}, {"世界", {"shì", "jiè"}}};
    // The buffer is used again, so without this the phrase file would begin with the single
    // characters.
    bytes.clear();
    for (const auto& [key, syllables] : phrases) {
        // The key length takes two bytes, low byte first, and counts bytes: 你好 starts with 06 00.
        bytes += static_cast<char>(key.size() & 0xFF);
        bytes += static_cast<char>(key.size() >> 8);
        bytes += key;
        bytes += static_cast<char>(syllables.size());
        for (const std::string& s : syllables)
            bytes += lengthPrefixed(s);
    }
    write(folder / "pinyin_phrases.bin", bytes);
}

void writeJiebaTables(const fs::path& folder) {
    tts::MandarinJiebaHmmTables t;
    // Stands for an impossible step as a log probability; being finite, it can still be added up.
    const double never = -3.14e100;
    t.start = {-0.26268660809250016, never, never, -1.4652633398537678};
    // The states run begin, middle, end, single: a begin leads to a middle or an end, and an end
    // or a single to a begin or a single.
    t.trans = {{{never, -0.916290731874155, -0.51082562376599, never},
                {never, -1.2603623820268226, -0.33344856811948514, never},
                {-0.5897149736854513, never, never, -0.8085250474669937},
                {-0.7211965654669841, never, never, -0.6658631448798212}}};
    // 长江 as one word, 在 and 边 alone.
    t.emit[U'在'] = {-9, -12, -12, -4};
    // For 在长江边 the path single, begin, end, single scores about -22.5, while four singles score
    // about -29.5.
    t.emit[U'长'] = {-5, -12, -12, -8};
    t.emit[U'江'] = {-12, -12, -5, -9};
    t.emit[U'边'] = {-9, -12, -9, -5};
    const auto files = t.serialize();
    write(folder / "jieba_hmm_start.bin", files.start);
    write(folder / "jieba_hmm_trans.bin", files.trans);
    write(folder / "jieba_hmm_emit.bin", files.emit);
}

// A class is a position among the sorted labels, not a line of the file, and a token id is a
// zero-based line of vocab.txt. Both chosen classes differ from the first reading in
// pinyin_single.bin (xíng, zhǎng).
void writeG2pwAssets(const fs::path& folder) {
    // Labels sorted: ㄏㄤˊ 0, ㄒㄧㄥˊ 1, ㄓㄤˇ 2, ㄔㄤˊ 3.
    write(folder / "POLYPHONIC_CHARS.txt", "行\tㄒㄧㄥˊ\n行\tㄏㄤˊ\n长\tㄓㄤˇ\n长\tㄔㄤˊ\n");
    // 行 has id 4 (class 0, háng), 长 id 7 (class 3, cháng).
    write(folder / "vocab.txt", "[PAD]\n[UNK]\n[CLS]\n[SEP]\n行\n在\n江\n长\n边\n");
}

void writeG2pwModel(const fs::path& folder, const std::string& dataType,
                    const std::string& logitsName) {
    // The numbers are torch's scalar type codes; at() throws std::out_of_range for another type
    // name.
    const std::map<std::string, int> torchTypes = {{"Float16", 5}, {"Float32", 6}, {"Float64", 7}};
    const std::string source = R"(
def forward(self, input_ids: Tensor, attention_mask: Tensor, token_type_ids: Tensor, target_position: Tensor) -> Tensor:
    position = int(target_position[0].item())
    token = int(input_ids[0, position].item())
    logits = torch.zeros([1, 4], dtype=6)
    logits[0, token % 4] = 1.0
    return logits.to(dtype=)" + std::to_string(torchTypes.at(dataType)) +
                               R"()
)";
    writeCompiledModel(folder, source,
                       R"({
  "inputs": [
    {"name": "input_ids", "dataType": "Int32", "shape": [1, -1]},
    {"name": "attention_mask", "dataType": "Int32", "shape": [1, -1]},
    {"name": "token_type_ids", "dataType": "Int32", "shape": [1, -1]},
    {"name": "target_position", "dataType": "Int32", "shape": [1]}
  ],
  "outputs": [{"name": ")" +
                           logitsName + R"(", "dataType": ")" + dataType + R"(", "shape": [1, 4]}]
})");
}

}  // namespace murmeltide::testing
