// libFuzzer target for the vocabularies of the streaming sets ("vocab.json", "tokenizer.json")
// and of the Paraformer set: any bytes as the file's text. Each reader refuses what it cannot
// use with its own error; a vocabulary it accepts decodes every id it holds.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/asr/paraformer/ParaformerManager.hpp"
#include "murmeltide/asr/streaming/Tokenizer.hpp"
#include "murmeltide/common/FileAccess.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const auto tokenizer = murmeltide::Tokenizer::fromJson(text);
        std::vector<std::int64_t> ids;
        for (const auto& [id, piece] : tokenizer.idToToken()) {
            if (tokenizer.tokenString(id) != piece) {
                std::fprintf(stderr, "an id lost its piece\n");
                std::abort();
            }
            ids.push_back(id);
        }
        ids.push_back(-1);
        (void)tokenizer.decode(ids);
    } catch (const murmeltide::FileError&) {
    } catch (const murmeltide::ASRError&) {
    }
    try {
        (void)murmeltide::ParaformerModels::parseVocabulary(text);
    } catch (const murmeltide::ASRError&) {
    }
    return 0;
}
