// murmeltide-cli tokenize: the SentencePiece ids of a text.
//
//   murmeltide-cli tokenize --sentencepiece tokenizer.model "Hello world"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "murmeltide/tts/frontend/SentencePieceTokenizer.hpp"

namespace {

const char* kTokenizeUsage =
    "Usage: murmeltide-cli tokenize --sentencepiece MODEL TEXT\n"
    "  prints the ids of TEXT in the unigram vocabulary of a SentencePiece model file,\n"
    "  separated by spaces\n";

}  // namespace

int runTokenizeCommand(int argc, char** argv) {
    if (argc == 1 && (std::string_view(argv[0]) == "--help" || std::string_view(argv[0]) == "-h")) {
        std::printf("%s", kTokenizeUsage);
        return 0;
    }
    if (argc != 3 || std::string_view(argv[0]) != "--sentencepiece") {
        std::fprintf(stderr, "murmeltide-cli tokenize: needs --sentencepiece MODEL TEXT\n\n%s",
                     kTokenizeUsage);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "murmeltide-cli tokenize: cannot read %s\n", argv[1]);
        return 2;
    }
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    try {
        murmeltide::tts::SentencePieceTokenizer tokenizer(bytes);
        std::string line;
        for (std::int32_t id : tokenizer.encode(argv[2])) {
            if (!line.empty())
                line += ' ';
            line += std::to_string(id);
        }
        std::cout << line << "\n";
    } catch (const std::exception& e) {
        std::fprintf(stderr, "murmeltide-cli tokenize: %s: %s\n", argv[1], e.what());
        return 2;
    }
    return 0;
}
