// murmeltide-cli text: what the synthesis front end makes of a text.
//
//   murmeltide-cli text --english "Meet at 3:45pm"
//   murmeltide-cli text --ssml "Say <phoneme ph='t ə m'>tomato</phoneme>"   (JSON)
//   murmeltide-cli text --chunk 40 "A long text ..."                          (a chunk a line)
//   murmeltide-cli text --say-as date --format dmy "25.12.2024"
//   murmeltide-cli text --mandarin-numbers "2024年3月5日 ¥12.50"

#include <cstdio>
#include <exception>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "murmeltide/tts/frontend/EnglishTextNormalizer.hpp"
#include "murmeltide/tts/frontend/SSMLProcessor.hpp"
#include "murmeltide/tts/frontend/SayAsInterpreter.hpp"
#include "murmeltide/tts/mandarin/MandarinNumberNormalizer.hpp"

using namespace murmeltide::tts;

namespace {

const char* kTextUsage =
    "Usage: murmeltide-cli text --english|--ssml|--mandarin-numbers|--chunk N|--say-as TYPE\n"
    "                           [--format F] TEXT\n"
    "  --english   the English number and time normaliser's output\n"
    "  --mandarin-numbers  digits, dates, times, money and per cent as Chinese number words\n"
    "  --ssml      the plain text and phonetic overrides of SSML markup, as JSON\n"
    "  --chunk N   the text cut into chunks of at most N characters, one a line\n"
    "  --say-as    the reading of TEXT as characters, cardinal, ordinal, digits, date, time,\n"
    "              telephone or fraction (--format mdy, dmy, ymd, md, dm, y, m or d for dates)\n";

int usage(const char* problem) {
    std::fprintf(stderr, "murmeltide-cli text: %s\n\n%s", problem, kTextUsage);
    return 2;
}

}  // namespace

int runTextCommand(int argc, char** argv) {
    std::string mode;
    std::string sayAs;
    std::optional<std::string> format;
    long long chunkLength = 0;
    std::optional<std::string> text;
    try {
        for (int i = 0; i < argc; ++i) {
            const std::string_view arg = argv[i];
            auto value = [&]() -> std::string {
                if (i + 1 >= argc)
                    throw std::invalid_argument(std::string(arg) + " needs a value");
                return argv[++i];
            };
            if (arg == "-h" || arg == "--help") {
                std::printf("%s", kTextUsage);
                return 0;
            } else if (arg == "--english" || arg == "--ssml" || arg == "--mandarin-numbers") {
                mode = arg.substr(2);
            } else if (arg == "--chunk") {
                mode = "chunk";
                const std::string n = value();
                std::size_t used = 0;
                chunkLength = std::stoll(n, &used);
                if (used != n.size() || chunkLength < 1)
                    throw std::invalid_argument("--chunk needs a positive whole number");
            } else if (arg == "--say-as") {
                mode = "say-as";
                sayAs = value();
            } else if (arg == "--format") {
                format = value();
            } else if (arg == "--" && !text && i + 1 < argc) {
                text = argv[++i];  // a text that itself starts with "--"
            } else if (!text && arg.substr(0, 2) != "--") {
                text = std::string(arg);
            } else {
                throw std::invalid_argument("unexpected argument \"" + std::string(arg) + "\"");
            }
        }
    } catch (const std::exception& e) {
        return usage(e.what());
    }
    if (mode.empty())
        return usage("choose one of --english, --ssml, --mandarin-numbers, --chunk, --say-as");
    if (!text)
        return usage("no text given");

    if (mode == "english") {
        std::cout << EnglishTextNormalizer::normalize(*text) << "\n";
    } else if (mode == "mandarin-numbers") {
        std::cout << MandarinNumberNormalizer::normalize(*text) << "\n";
    } else if (mode == "ssml") {
        SSMLProcessingResult r = SSMLProcessor::process(*text);
        nlohmann::json overrides = nlohmann::json::array();
        for (const TtsPhoneticOverride& o : r.phoneticOverrides)
            overrides.push_back({{"wordIndex", o.wordIndex},
                                 {"tokens", o.tokens},
                                 {"scalarTokens", o.scalarTokens},
                                 {"raw", o.raw},
                                 {"word", o.word}});
        nlohmann::json out = {{"text", r.text}, {"phoneticOverrides", overrides}};
        std::cout << out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    } else if (mode == "chunk") {
        for (const std::string& chunk : splitTextIntoChunks(*text, chunkLength, chunkBreakCharacters()))
            std::cout << chunk << "\n";
    } else {
        std::cout << SayAsInterpreter::interpret(*text, sayAs, format) << "\n";
    }
    return 0;
}
