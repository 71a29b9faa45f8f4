#pragma once

// Small Mandarin front-end assets in their real file formats, and a g2pW stand-in model.

#include <filesystem>
#include <string>

namespace murmeltide::testing {

// "pinyin_single.bin" and "pinyin_phrases.bin" with a handful of characters and phrases:
// 你 nǐ, 好 hǎo, 世 shì, 界 jiè, 在 zài, 边 biān, 江 jiāng, 儿 ér, 花 huā, 不 bù, 是 shì,
// 行 xíng/háng, 长 zhǎng/cháng (two readings each); phrases 你好, 世界.
void writePinyinDictionary(const std::filesystem::path& folder);
// The three jieba HMM tables with jieba's start and transition values and a few emissions.
void writeJiebaTables(const std::filesystem::path& folder);
// "POLYPHONIC_CHARS.txt" for 行 and 长 and a "vocab.txt" whose ids put 行 at 4 and 长 at 7.
void writeG2pwAssets(const std::filesystem::path& folder);
// "g2pw.mlmodelc": the class is the target token's id modulo 4 (one-hot logits of the given
// type, "Float16", "Float32" or "Float64"); with `logitsName` other than "logits" the output
// is missing.
void writeG2pwModel(const std::filesystem::path& folder, const std::string& dataType = "Float32",
                    const std::string& logitsName = "logits");

}  // namespace murmeltide::testing
