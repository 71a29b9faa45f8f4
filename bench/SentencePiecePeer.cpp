// The libsentencepiece side of the SentencePiece benchmark, as a process of its own: the
// library's protobuf runtime and LibTorch's cannot share one process.
//
//   bench_sentencepiece_peer MODEL LINES.txt   prints the seconds of EncodeAsIds over every line

#include <sentencepiece_processor.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    sentencepiece::SentencePieceProcessor processor;
    if (!processor.Load(argv[1]).ok())
        return 2;
    std::vector<std::string> lines;
    std::ifstream in(argv[2]);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::size_t total = 0;
    for (const std::string& l : lines)  // warm-up
        total += processor.EncodeAsIds(l).size();
    const auto t0 = std::chrono::steady_clock::now();
    for (const std::string& l : lines)
        total += processor.EncodeAsIds(l).size();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%.9f\n", seconds);
    return total > 0 ? 0 : 1;
}
