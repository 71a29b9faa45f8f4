// murmeltide-cli tokenize: the SentencePiece ids of a text.
//
//   murmeltide-cli tokenize --sentencepiece tokenizer.model "Hello world"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Cli.hpp"
#include "murmeltide/tts/frontend/SentencePieceTokenizer.hpp"

namespace murmeltide::cli {
namespace {

// Prints the ids a SentencePiece model gives a text. The model file is read whole into memory, a
// tokenizer is built from those bytes, and the encoded ids are joined into one line.
constexpr char kTokenizeUsage[] =
    "Usage: murmeltide-cli tokenize --sentencepiece MODEL TEXT\n"
    "  prints the ids of TEXT in the unigram vocabulary of a SentencePiece model file,\n"
    "  separated by spaces\n";

int tokenize(const Args& args) {
    std::optional<std::filesystem::path> model;
    std::vector<std::string> texts;
    OptionParser().value("--sentencepiece", model).operands(texts, 1, "one TEXT only").parse(args);
    if (!model || texts.empty())
        throw UsageError("tokenize needs --sentencepiece MODEL TEXT");
    // Binary mode keeps the model's bytes unchanged on platforms that translate line endings in
    // text files.
    std::ifstream file(*model, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + model->string());
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    // Errors from building the tokenizer and from encoding are rethrown with the model's path in
    // front, so the message says which file was in use.
    try {
        murmeltide::tts::SentencePieceTokenizer tokenizer(bytes);
        std::string line;
        for (std::int32_t id : tokenizer.encode(texts.front())) {
            // A space goes before each id but the first: 5 and 9 become "5 9". No ids give an
            // empty line.
            if (!line.empty())
                line += ' ';
            line += std::to_string(id);
        }
        std::cout << line << "\n";
    } catch (const std::exception& e) {
        throw std::runtime_error(model->string() + ": " + e.what());
    }
    return 0;
}

}  // namespace

const Command kTokenizeCommand{"tokenize", tokenize, kTokenizeUsage,
                               "the SentencePiece ids of a text"};

}  // namespace murmeltide::cli
