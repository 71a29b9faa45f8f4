// murmeltide-cli transcribe as a real process: an option a family cannot act on is refused with
// one sentence and the command's usage, never accepted and ignored.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "SpeechToolFixture.hpp"

namespace murmeltide {
namespace {

// Each row is one command line with exactly one thing wrong, and the expected sentence names that
// thing. Rows without --family go to the default family, which is why the --language "fr" row is
// answered in the name of parakeet-tdt.
TEST_F(Tool, TranscribeRefusesWhatItCannotDo) {
    // A real recording, so a missing or unreadable audio file cannot be the reason for the
    // refusal.
    const fs::path talk = wav("talk.wav", std::vector<float>(16000, 0.0f));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // No row passes --models or --offline, so a refusal that came only after a model fetch would
    // show up as a request to the hub. The terms.txt that some rows name is not written by this
    // test: those rows expect the complaint about the options, which therefore has to come before
    // the file is read.
    for (const Case& c : std::vector<Case>{
             // An option the family cannot act on is refused, never accepted and ignored.
             {{"transcribe", "--threads", "0", talk.string()},
              "--threads is a whole number of threads from 1 to 1024, not \"0\""},
             {{"transcribe", "--threads", "four", talk.string()},
              "--threads is a whole number of threads from 1 to 1024, not \"four\""},
             {{"transcribe", "--json", "--srt", talk.string()},
              "one output format at a time: --json, --srt or --vtt"},
             {{"transcribe", "--family", "paraformer", "--vtt", talk.string()},
              "--vtt needs word times, which paraformer does not give (parakeet-tdt does)"},
             {{"transcribe", "--language", "fr", talk.string()},
              "--language is not taken by parakeet-tdt: Parakeet TDT finds the spoken language "
              "itself and cannot be told one (cohere and nemotron-multilingual take it)"},
             {{"transcribe", "--family", "sensevoice", "--language", "en", talk.string()},
              "--language is not taken by sensevoice: the recogniser cannot be told a language "
              "(cohere and nemotron-multilingual take it)"},
             {{"transcribe", "--long", talk.string()}, "--long is cohere's"},
             {{"transcribe", "--family", "cohere", "--terms", "terms.txt", talk.string()},
              "--terms is parakeet-tdt's"},
             {{"transcribe", "--terms", "terms.txt", "--srt", talk.string()},
              "--terms gives text or JSON: subtitles are timed by the words heard"},
             {{"transcribe", "--ctc", "ctc06b", talk.string()},
              "--ctc is the set --terms boosts with, and needs --terms"},
             {{"transcribe", "--terms", "terms.txt", "--ctc", "ctc1b", talk.string()},
              "--ctc is ctc06b or ctc110m"},
             {{"transcribe", "--family", "nemotron-multilingual", "--threads", "-2", talk.string()},
              "--threads is a whole number of threads from 1 to 1024, not \"-2\""},
         }) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(c.args);
        // The first line must equal the sentence exactly, so neither a log line before it nor
        // extra words after it would pass. Without any newline, find gives npos and the whole
        // output is compared.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "murmeltide-cli: " + c.message) << r.err;
        // The blank line separates the sentence from the usage, which has to be that of transcribe
        // and not the general one.
        EXPECT_NE(r.err.find("\n\nUsage: murmeltide-cli transcribe"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    EXPECT_TRUE(server.requests().empty());
}

// A vocabulary file is read and checked before any model is fetched or loaded: one that is not
// a regular file, passes a bound or has no term that could be boosted is refused in one sentence
// at once, the hub never asked.
TEST_F(Tool, AVocabularyFileIsCheckedBeforeAnyModel) {
    const fs::path talk = wav("talk.wav", std::vector<float>(16000, 0.0f));
    // Opening a pipe for reading blocks until somebody writes to it, and nobody does here. The
    // tool has to look at the kind of file before opening it in the ordinary way, or this case
    // would hang.
    const fs::path fifo = dir() / "terms.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path many = dir() / "many.txt";
    {
        std::ofstream out(many);
        // The bound is inclusive: the loop runs from term0 to term10000, which makes 10001 terms,
        // one more than is accepted.
        for (int i = 0; i <= 10000; ++i)
            out << "term" << i << "\n";
    }
    // The temporary stream is closed at the end of its statement, so the text is on disk before
    // the path is returned. The files are written while the table below is being built, before the
    // first run.
    const auto file = [&](const char* name, const std::string& text) {
        std::ofstream(dir() / name) << text;
        return dir() / name;
    };
    // The minimum of 3 applies where the file sets none; the last case sets its own through
    // minTermLength.
    const std::string nothing =
        "it holds no term of at least 3 characters with a letter or a digit";
    // The text cases fail for different reasons: nothing at all, only comments and blanks, long
    // enough but without a letter or digit, and letters but too few. In letters.txt even the
    // pieces around the colon and comma are single characters. In short.json "Kubernetes" has 10
    // characters, one below the 11 the file asks for.
    const std::pair<fs::path, std::string> cases[] = {
        {fifo, "it is not a regular file"},
        {many, "it holds more than 10000 terms"},
        {file("empty.txt", ""), nothing},
        {file("comments.txt", "# names\n\n   \n"), nothing},
        {file("punctuation.txt", "!!!\n--- ...\n?!: ,\n"), nothing},
        {file("letters.txt", "a\nB\nx: y, z\n"), nothing},
        {file("letters.json", R"({"terms": [{"text": "ab"}, {"text": "\t"}]})"), nothing},
        {file("short.json", R"({"terms": [{"text": "Kubernetes"}], "minTermLength": 11})"),
         "it holds no term of at least 11 characters with a letter or a digit"},
    };
    for (const auto& [terms, reason] : cases) {
        // Both commands that take --terms must give the same answer for the same file.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"transcribe", "--terms", terms.string(), talk.string()},
              std::vector<std::string>{"vocabulary", "--terms", terms.string(), talk.string()}}) {
            SCOPED_TRACE(args.front() + " " + terms.filename().string());
            const Outcome r = run(args);
            EXPECT_EQ(r.status, 2) << r.err;
            // Comparing the whole list allows one line only, so a bad file is not followed by the
            // usage, unlike a bad option in the test above.
            EXPECT_EQ(ownLines(r.err),
                      (std::vector<std::string>{"murmeltide-cli: Cannot read \"" + terms.string() +
                                                "\": " + reason}));
        }
    }
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace murmeltide
