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
#include <vector>

#include "Cli.hpp"
#include "murmeltide/tts/frontend/EnglishTextNormalizer.hpp"
#include "murmeltide/tts/frontend/SSMLProcessor.hpp"
#include "murmeltide/tts/frontend/SayAsInterpreter.hpp"
#include "murmeltide/tts/mandarin/MandarinNumberNormalizer.hpp"

using namespace murmeltide::tts;

namespace murmeltide::cli {
namespace {

// Shows what single stages of the speech front end do to a text, without synthesizing anything.
// The options settle on one mode and store its arguments; after the checks, a chain of branches
// passes the text to the matching normaliser, SSML processor, splitter or say-as interpreter.
// Results go to standard output, as JSON for SSML and as plain lines otherwise.
constexpr char kTextUsage[] =
    "Usage: murmeltide-cli text --english|--ssml|--mandarin-numbers|--chunk N|--say-as TYPE\n"
    "                           [--format F] TEXT\n"
    "  --english   the English number and time normaliser's output\n"
    "  --mandarin-numbers  digits, dates, times, money and per cent as Chinese number words\n"
    "  --ssml      the plain text and phonetic overrides of SSML markup, as JSON\n"
    "  --chunk N   the text cut into chunks of at most N characters, one a line\n"
    "  --say-as    the reading of TEXT as characters, cardinal, ordinal, digits, date, time,\n"
    "              telephone or fraction (--format mdy, dmy, ymd, md, dm, y, m or d for dates)\n"
    "  --          what follows is TEXT, even when it starts with \"--\"\n";

int text(const Args& args) {
    std::string mode;
    std::string sayAs;
    std::optional<std::string> format;
    long long chunkLength = 0;
    std::vector<std::string> texts;
    // Makes a handler that stores a mode's name. The name is captured by value because choose has
    // returned by the time the parser calls the handler; mode is captured by reference and
    // outlives the parse. There is one mode, so a later handler call replaces an earlier choice.
    const auto choose = [&](const char* name) { return [&mode, name] { mode = name; }; };
    OptionParser()
        .flag("--english", choose("english"))
        .flag("--ssml", choose("ssml"))
        .flag("--mandarin-numbers", choose("mandarin-numbers"))
        .value("--chunk",
               [&](const std::string& n) {
                   mode = "chunk";
                   const auto length = wholeNumber(n);
                   // Refuses 0, negative numbers and anything that is not a number, so the
                   // splitter gets a length of at least 1.
                   if (!length || *length < 1)
                       throw UsageError("--chunk needs a positive whole number");
                   chunkLength = *length;
               })
        .value("--say-as",
               [&](const std::string& type) {
                   // The type is kept as typed and not checked here; the interpreter receives it
                   // unchanged.
                   mode = "say-as";
                   sayAs = type;
               })
        .value("--format", format)
        .operands(texts, 1, "one TEXT only")
        .parse(args);
    // An empty mode means no handler ran. Past this point it holds one of five names, which lets
    // the last branch below go without a test.
    if (mode.empty())
        throw UsageError("choose one of --english, --ssml, --mandarin-numbers, --chunk, --say-as");
    if (texts.empty())
        throw UsageError("no text given");
    const std::string& text = texts.front();

    if (mode == "english") {
        std::cout << EnglishTextNormalizer::normalize(text) << "\n";
    } else if (mode == "mandarin-numbers") {
        std::cout << MandarinNumberNormalizer::normalize(text) << "\n";
    } else if (mode == "ssml") {
        SSMLProcessingResult r = SSMLProcessor::process(text);
        // An explicit array, so markup without overrides gives [] and not null.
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
        for (const std::string& chunk :
             splitTextIntoChunks(text, chunkLength, chunkBreakCharacters()))
            std::cout << chunk << "\n";
    } else {
        // Reached for say-as alone. This is the one branch that reads --format, which is passed as
        // an empty optional when it was not given.
        std::cout << SayAsInterpreter::interpret(text, sayAs, format) << "\n";
    }
    return 0;
}

}  // namespace

const Command kTextCommand{"text", text, kTextUsage,
                           "what the synthesis front end makes of a text"};

}  // namespace murmeltide::cli
