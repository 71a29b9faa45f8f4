// murmeltide-cli diarize as a real process, its models served by a loopback hub.
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "HubFixture.hpp"
#include "HubRepository.hpp"
#include "TinyModels.hpp"
#include "ToolProcess.hpp"
#include "VoiceConversation.hpp"
#include "murmeltide/diarization/chunk/DiarizationDER.hpp"
#include "murmeltide/hub/Repo.hpp"

namespace fs = std::filesystem;

namespace murmeltide {
namespace {

// Runs the command-line tool against a served model set. The runs of one test share the models
// folder, which is what lets a later run pass --offline.
class DiarizeCli : public testing::HubTest {
protected:
    DiarizeCli() : repository(server, repo::remotePath(Repo::diarizer)) {
        repository.addFolder(testing::writeVoiceDiarizerSet(dir() / "served"));
    }
    using Outcome = testing::ToolOutcome;
    // Puts the subcommand in front, so the tests list only what follows "diarize".
    Outcome run(std::vector<std::string> args) {
        args.insert(args.begin(), "diarize");
        return testing::runTool(MURMELTIDE_CLI, args, dir());
    }
    std::string models() const { return (dir() / "models").string(); }
    testing::HubRepository repository;
};

TEST_F(DiarizeCli, PrintsTheSegmentsAndSpeakersOfAWavFile) {
    const auto talk =
        testing::VoiceConversation::synthesise({.speakers = 2, .seconds = 60, .seed = 3});
    talk.write(dir() / "talk.wav", dir() / "talk.rttm", "talk");
    const fs::path exported = dir() / "embeddings.json";
    // The limit of 3 lies above the two real voices: the tool still has to settle on two by
    // itself.
    const Outcome r = run({"--whole", "--max-speakers", "3", "--export-embeddings",
                           exported.string(), "--models", models(), (dir() / "talk.wav").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::vector<DERSpeakerSegment> hypothesis;
    std::string line, last;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        DERSpeakerSegment s;
        // Only lines that begin with two numbers and a word become segments. The closing "speakers
        // (2): ..." line fails at the first number and is kept in last instead.
        if (fields >> s.start >> s.end >> s.speaker)
            hypothesis.push_back(s);
        last = line;
    }
    EXPECT_EQ(last, "speakers (2): S1 S2");
    std::vector<DERSpeakerSegment> reference;
    // The reference uses plain speaker numbers and the tool prints S1 and S2; that is fine,
    // because the error rate maps the labels onto each other first.
    for (const auto& t : talk.turns)
        reference.push_back({std::to_string(t.speaker), t.start, t.end});
    // The collar of 0.5 s leaves 0.25 s on either side of a reference boundary unscored, so
    // slightly shifted edges cost nothing.
    EXPECT_LT(DiarizationDER::compute(reference, hypothesis, 0.01, 0.5).der, 0.1);
    EXPECT_FALSE(nlohmann::json::parse(read(exported)).empty());

    // A second run needs no hub: everything is in the models folder now. As JSON it holds the
    // same segments and speakers as the lines.
    const Outcome cached = run(
        {"--whole", "--json", "--offline", "--models", models(), (dir() / "talk.wav").string()});
    // Checked before parsing, since a failed run need not print JSON.
    ASSERT_EQ(cached.status, 0) << cached.err;
    const auto json = nlohmann::json::parse(cached.out);
    EXPECT_EQ(json["speakers"], (nlohmann::json{"S1", "S2"}));
    // Has to stop the test on a mismatch, because the loop indexes both lists with the same i.
    ASSERT_EQ(json["segments"].size(), hypothesis.size());
    for (std::size_t i = 0; i < hypothesis.size(); ++i) {
        const auto& s = json["segments"][i];
        // Times may differ by up to 5 ms between the two output forms; the labels have to match
        // exactly.
        EXPECT_NEAR(s["start"].get<double>(), hypothesis[i].start, 0.005) << i;
        EXPECT_NEAR(s["end"].get<double>(), hypothesis[i].end, 0.005) << i;
        EXPECT_EQ(s["speaker"], hypothesis[i].speaker) << i;
    }
}

TEST_F(DiarizeCli, ChunkedRunsKeepTheirVoicesThroughTheSavedDatabase) {
    const auto talk = testing::VoiceConversation::synthesise(
        {.speakers = 2, .seconds = 40, .overlapShare = 0, .seed = 9});
    talk.write(dir() / "talk.wav", dir() / "talk.rttm", "talk");
    const fs::path saved = dir() / "speakers.json";
    // Collects the distinct labels from lines shaped as number, number, word. A set ignores how
    // often and in what order the voices speak, so two runs can be compared by their voices alone.
    const auto speakersOf = [](const std::string& out) {
        std::set<std::string> ids;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            double start = 0, end = 0;
            std::string id;
            if (fields >> start >> end >> id)
                ids.insert(id);
        }
        return ids;
    };
    const Outcome first = run({"--chunked", "--save-speakers", saved.string(), "--models", models(),
                               (dir() / "talk.wav").string()});
    ASSERT_EQ(first.status, 0) << first.err;
    const auto heard = speakersOf(first.out);
    EXPECT_EQ(heard, (std::set<std::string>{"S1", "S2"}));  // the database's ids 1 and 2
    const auto database = nlohmann::json::parse(read(saved));
    ASSERT_EQ(database.size(), 2u);
    EXPECT_EQ(database[0].size(), 9u);  // the speaker record's nine keys

    // Seeded with the saved voices, a fresh diarizer names them as before.
    const Outcome second = run({"--chunked", "--known-speakers", saved.string(), "--offline",
                                "--models", models(), (dir() / "talk.wav").string()});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(speakersOf(second.out), heard);

    // Valid JSON and a list, but the record has an id and nothing else, so it must be refused as a
    // speaker list rather than read with gaps.
    write(dir() / "bad.json", R"([{"id": "1"}])");
    const Outcome bad = run({"--chunked", "--known-speakers", (dir() / "bad.json").string(),
                             "--models", models(), (dir() / "talk.wav").string()});
    // Status 2 is also what the argument errors in the next test give.
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("is not a list of speakers"), std::string::npos) << bad.err;
}

TEST_F(DiarizeCli, RefusesBadArgumentsAndMissingFiles) {
    struct Row {
        std::vector<std::string> args;
        const char* message;
    };
    // No test step creates x.wav, so the rows that name it also show that option errors are
    // reported before the audio file is looked for. Giving neither mode and giving both end in the
    // same message.
    const std::vector<Row> rows = {
        {{"--whole"}, "diarize needs an audio file"},
        {{"x.wav"}, "choose how: --whole or --chunked"},
        {{"--whole", "--chunked", "x.wav"}, "choose how: --whole or --chunked"},
        {{"--whole", "--num-speakers", "0", "x.wav"},
         "--num-speakers needs a whole number of at least 1"},
        {{"--whole", "--max-speakers", "two", "x.wav"},
         "--max-speakers needs a whole number of at least 1"},
        {{"--whole", "--bogus", "x.wav"}, "unknown option --bogus"},
        {{"--whole", (dir() / "absent.wav").string()}, "no such file"},
    };
    for (const Row& row : rows) {
        const Outcome r = run(row.args);
        // Prints the expected message on a mismatch, which tells the rows apart.
        EXPECT_EQ(r.status, 2) << row.message;
        EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace murmeltide
