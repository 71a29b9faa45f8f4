// Private Mode's language model on this computer: its engine (llama.cpp's OpenAI-compatible
// server with SmolLM2 135M Instruct) as the application starts it, and the model calls of the
// notes, the title and the participants through the Custom provider as the application makes
// them; the engine killed mid-call and not running; the secret sent to its address alone.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <QTimer>

#include <unistd.h>
#include <csignal>
#include <thread>

#include "CustomProvider.h"
#include "LoopbackHttpServer.h"
#include "TestSupport.h"
#include "backend/BackendError.h"
#include "foundation/BYOKSettings.h"
#include "foundation/LocalAISettings.h"
#include "foundation/UserDefaults.h"
#include "localai/BYOKEngine.h"
#include "localai/LocalInsightsDecoding.h"
#include "localai/LocalInsightsGenerator.h"
#include "localai/LocalInsightsPrompts.h"
#include "localai/LocalInsightsSchemas.h"
#include "localai/LocalInsightsTaxonomy.h"
#include "localai/LocalLanguageModel.h"
#include "localai/LocalSummarizer.h"
#include "localai/LocalTitleGenerator.h"
#include "localai/PrivateInference.h"

namespace tessarine::testing {
namespace {

using State = LocalLanguageModel::State;
using Engine = LocalLanguageModel::Engine;

// The application starts scripts/run-language-model itself; this wrapper only notes the
// server's pid (the script execs the server, so the pid stays) for the tests that kill it, and
// keeps the run small for two cores. The context is the one the application asks for.
constexpr char runner[] = R"(#!/bin/sh
echo $$ > "$ENGINE_PID_FILE"
exec ")" TESSARINE_SOURCE_DIR R"(/scripts/run-language-model" --threads 2 "$@"
)";
constexpr int contextTokens = 4096;

// The engine's venv (llama-cpp-python[server]) that scripts/install-deps makes, and the set of
// SmolLM2 135M Instruct the converter made: named in the environment, else the project's engine
// folder and the set in the user's models folder.
QString engineVenv() {
    QStringList candidates{qEnvironmentVariable("TESSARINE_LANGUAGE_MODEL_VENV"),
                           QStringLiteral(TESSARINE_SOURCE_DIR "/third_party/language-model-venv")};
    for (const QString& venv : candidates) {
        const QString python = venv + "/bin/python";
        if (venv.isEmpty() || !QFileInfo(python).isExecutable())
            continue;
        if (QProcess::execute(python, {"-c", "import llama_cpp.server"}) == 0)
            return venv;
    }
    return {};
}

QString modelFile() {
    const QString named = qEnvironmentVariable("TESSARINE_TEST_LANGUAGE_MODEL");
    if (!named.isEmpty())
        return QFileInfo(named).isFile() ? named : QString();
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty())
        dataHome = QDir::homePath() + "/.local/share";
    const QDir set(dataHome + "/Murmeltide/Models/smollm2-135m-instruct/q8_0");
    const QStringList files = set.entryList({"*.gguf"}, QDir::Files);
    return files.isEmpty() ? QString() : set.filePath(files.first());
}

constexpr char transcript[] =
    "Me: Hi Priya, thanks for joining. Let's plan the Lisbon launch.\n"
    "Them: Sure. I'm Priya Natarajan from the Lisbon office. The launch is on March 14.\n"
    "Me: Good. I will book the venue by Friday.\n"
    "Them: And I will send the press list to Marco.\n";

class LanguageModelTest : public ::testing::Test {
protected:
    static void forget() {
        for (const QString& key :
             {QString(BYOKSettings::providerKey), QString(BYOKSettings::customServerURLKey),
              QString("BYOK.model.custom"), QString(LocalAISettings::processingModeKey),
              QString("LocalLanguageModel.serverURL"), QString("LocalLanguageModel.model")})
            UserDefaults::standard().remove(key);
    }
    void SetUp() override {
        forget();
        savedTiming_ = BYOKEngine::timing();
        qputenv("ENGINE_PID_FILE", (dir_.path() + "/engine.pid").toUtf8());
    }
    void TearDown() override {
        model.reset();
        BYOKEngine::timing() = savedTiming_;
        LocalSummarizer::setTuning({});
        forget();
    }

    // A set folder holding the model (a hard link: the set's own file, no copy) and a manifest.
    void needEngine() {
        const QString venv = engineVenv();
        const QString gguf = modelFile();
        if (venv.isEmpty() || gguf.isEmpty())
            GTEST_SKIP()
                << "The engine (llama-cpp-python[server]) or SmolLM2 135M Instruct is "
                   "not on this computer: scripts/install-deps and murmeltide-cli "
                   "convert HuggingFaceTB/SmolLM2-135M-Instruct --precision q8_0 make them.";
        qputenv("TESSARINE_LANGUAGE_MODEL_VENV", venv.toUtf8());
        // The set as the converter made it, checked by the script as every start checks it.
        makeModel(QFileInfo(gguf).absolutePath(), writeRunner(runner));
        modelId_ = QFileInfo(gguf).completeBaseName();
    }
    QString writeRunner(const char* script) {
        const QString path = dir_.path() + "/run-language-model";
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(script);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    void makeModel(const QString& set, const QString& command) {
        LocalLanguageModel::Options options;
        options.setFolder = set;
        options.runner = command;
        options.contextTokens = context_;
        model = std::make_unique<LocalLanguageModel>(std::move(options));
    }
    // A new user turns Private Mode on: the engine starts and names its address.
    void turnPrivateModeOn() {
        model->writeFirstLaunchDefaults();
        LocalAISettings::setProcessingMode(AIProcessingMode::PrivateOffline);
        ASSERT_TRUE(waitFor([&] { return model->engine() == Engine::Running; }, 90000))
            << model->engineText().toStdString();
    }
    qint64 serverPid() const {
        QFile file(dir_.path() + "/engine.pid");
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
    }
    static QString failureClass(QCoro::Task<QString>&& task) {
        try {
            awaitTask(std::move(task), 90000);
        } catch (...) {
            return BYOKEngine::errorClass(std::current_exception());
        }
        return {};
    }

    QTemporaryDir dir_;
    QString modelId_;
    int context_ = contextTokens;
    BYOKEngine::Timing savedTiming_;
    std::unique_ptr<LocalLanguageModel> model;
};

TEST_F(LanguageModelTest, TheEngineRunsWhileWantedFollowsItsPortAndComesBackWhenItDies) {
    needEngine();
    if (IsSkipped())
        return;
    EXPECT_EQ(model->state(), State::Downloaded);
    // Named after the checkpoint the converter's manifest says the set was made from.
    EXPECT_EQ(model->title(), u"SmolLM2 135M Instruct");
    EXPECT_EQ(model->origin(), u"made on this computer from HuggingFaceTB/SmolLM2-135M-Instruct");
    // Cloud mode: nothing runs.
    model->writeFirstLaunchDefaults();
    spin(100);
    EXPECT_EQ(model->engine(), Engine::Stopped);

    turnPrivateModeOn();
    const QUrl first = model->address();
    EXPECT_EQ(first.host(), u"127.0.0.1");
    EXPECT_EQ(BYOKSettings::provider(), BYOKProvider::Custom);
    EXPECT_EQ(BYOKSettings::customServerURL(), first.toString());
    EXPECT_EQ(BYOKSettings::model(BYOKProvider::Custom), modelId_);
    EXPECT_TRUE(LocalAISettings::isPrivateModeReady());

    // The server gone: started again, and the Custom address follows the new port.
    ::kill(pid_t(serverPid()), SIGKILL);
    ASSERT_TRUE(waitFor([&] { return model->engine() == Engine::Starting; }, 5000));
    EXPECT_TRUE(model->engineText().endsWith(u"; starting it again."))
        << model->engineText().toStdString();
    ASSERT_TRUE(waitFor([&] { return model->engine() == Engine::Running; }, 90000));
    EXPECT_EQ(BYOKSettings::customServerURL(), model->address().toString());

    // A server the user types is theirs: the engine stops and the address stays theirs.
    BYOKSettings::setCustomServerURL(u"http://127.0.0.1:11434/v1"_qs);
    model->settingsChanged();
    EXPECT_EQ(model->engine(), Engine::Stopped);
    EXPECT_FALSE(LocalLanguageModel::keyFor(first).has_value());
    EXPECT_EQ(BYOKSettings::customServerURL(), u"http://127.0.0.1:11434/v1");
    EXPECT_FALSE(model->isOurs());
}

TEST_F(LanguageModelTest, NotesTitleAndParticipantsComeFromTheModel) {
    needEngine();
    if (IsSkipped())
        return;
    turnPrivateModeOn();

    // The notes call streams its whole reply as one element.
    auto collect = []() -> QCoro::Task<QStringList> {
        QStringList parts;
        auto stream = co_await BYOKEngine::generateStream(
            "summary", "You write short meeting notes in Markdown.",
            QString::fromLatin1(transcript), 120, 0.2f);
        QCORO_FOREACH(const QString& part, stream) {
            parts.append(part);
        }
        co_return parts;
    };
    const QStringList pieces = awaitTask(collect(), 90000);
    ASSERT_EQ(pieces.size(), 1);
    EXPECT_FALSE(pieces[0].trimmed().isEmpty());

    // The title: a line of text, never a thinking block.
    const QString title =
        awaitTask(LocalTitleGenerator().generateTitle(QString::fromLatin1(transcript)), 90000);
    EXPECT_FALSE(title.isEmpty());
    EXPECT_FALSE(title.contains(u"<think>"));

    // The participants' JSON: whatever the small model answers, a name survives only with its
    // evidence in the transcript; an unreadable reply is the empty value, never a failure.
    const auto participants = awaitTask(
        LocalSummarizer::identifyParticipants({QString::fromLatin1(transcript)}, std::nullopt, {}),
        25000);
    const QString lowered = QString::fromLatin1(transcript).toLower();
    for (const QString& name : participants.them)
        EXPECT_TRUE(lowered.contains(name.toLower())) << name.toStdString();
    if (participants.me)
        EXPECT_TRUE(lowered.contains(participants.me->toLower()));

    // A structured call is held to its schema: even the smallest model answers the classification
    // with one of its meeting types, first of the schema's keys, and no thinking.
    const QString reply =
        awaitTask(BYOKEngine::generate(u"insights_classify"_qs,
                                       LocalInsightsSpec::classificationPrompt(true, {}, 3),
                                       QString::fromLatin1(transcript), 200, 0.1f, true, {},
                                       encodeJSON(LocalInsightsSpec::classificationSchema())),
                  90000);
    EXPECT_TRUE(reply.startsWith(u"{\"meeting_type\""_qs) ||
                reply.startsWith(u"{ \"meeting_type\""_qs))
        << reply.toStdString();
    const auto classification = LocalInsightsSpec::parseClassification(reply);
    ASSERT_TRUE(classification && classification->meeting_type) << reply.toStdString();
    EXPECT_TRUE(LocalInsightsSpec::meetingTypes().contains(*classification->meeting_type))
        << reply.toStdString();
}

TEST_F(LanguageModelTest, TheEngineGoneMidCallOrNotRunningFailsTheCallAsANetworkError) {
    needEngine();
    if (IsSkipped())
        return;
    turnPrivateModeOn();

    // Killed while a long answer is being written.
    auto call = BYOKEngine::generate(u"summary"_qs, u"Write a very long story."_qs,
                                     u"Tell me about the sea, in a thousand words."_qs, 2000, 0.8f);
    QTimer::singleShot(1500, [pid = serverPid()] { ::kill(pid_t(pid), SIGKILL); });
    const QString gone = failureClass(std::move(call));
    EXPECT_TRUE(gone.startsWith(u"network_")) << gone.toStdString();

    // Not running: refused at once; the participants fall back to nothing.
    // The address stays where the engine last answered.
    model->stopEngine();
    EXPECT_EQ(failureClass(BYOKEngine::generate(u"title"_qs, u"s"_qs, u"p"_qs, 20, 0.3f)),
              u"network_-1004");
    EXPECT_EQ(failureClass(LocalTitleGenerator().generateTitle(QString::fromLatin1(transcript))),
              u"network_-1004");
    const auto participants = awaitTask(
        LocalSummarizer::identifyParticipants({QString::fromLatin1(transcript)}, std::nullopt, {}));
    EXPECT_EQ(participants, LocalSummarizer::Participants{});
}

// A meeting longer than the engine holds in one call: the engine refuses the whole transcript,
// so the notes are written from its sections and the insights' calls read what fits beside
// their instructions and reply; no call the application makes is refused for its length.
TEST_F(LanguageModelTest, ATranscriptLongerThanTheEngineHoldsIsFittedToIt) {
    // A small context keeps the long meeting short; a transcript without the user's own lines
    // skips the speakers' call.
    context_ = 2048;
    needEngine();
    if (IsSkipped())
        return;
    // Short replies keep the run small; the room left for the transcript follows them.
    LocalSummarizer::Tuning tuning;
    tuning.notesMaxTokens = 60;
    tuning.mapMaxTokens = 30;
    tuning.reduceMaxTokens = 40;
    tuning.skipReduceWhenSectionsAtMost = 100;
    LocalSummarizer::setTuning(tuning);
    turnPrivateModeOn();
    EXPECT_EQ(LocalLanguageModel::contextFor(model->address().toString() + "/chat/completions"),
              2048);

    QString meeting;
    for (int i = 0; meeting.size() < 7500; ++i)
        meeting += QStringLiteral(
                       "Priya: Item %1 of the plan is the Lisbon venue for March %2.\n"
                       "Marco: I will send the press list for item %1 to Ana.\n")
                       .arg(i)
                       .arg(i % 28 + 1);
    EXPECT_EQ(
        failureClass(BYOKEngine::generate(u"summary"_qs, u"Write notes."_qs, meeting, 20, 0.2f)),
        u"http_400");

    // The notes: every call accepted (a small model's unshaped notes are its own failure).
    const QString notes = failureClass(LocalSummarizer().summarize(meeting, {}));
    EXPECT_TRUE(notes.isEmpty() || notes == u"empty_response") << notes.toStdString();

    // The insights' calls: the instructions, the thinking and the reply still fit.
    const QString system = LocalInsightsSpec::classificationPrompt(true, {}, 40);
    const auto room =
        BYOKEngine::transcriptRoom(system, LocalInsightsGenerator::ownEngineReplyTokens);
    ASSERT_TRUE(room.has_value());
    EXPECT_EQ(failureClass(BYOKEngine::generate(u"insights_classify"_qs, system,
                                                BYOKEngine::fitted(meeting, room), 20, 0.1f, true)),
              QString());
    EXPECT_LT(BYOKEngine::fitted(meeting, room).size(), meeting.size());
}

TEST_F(LanguageModelTest, TheSecretGoesToTheEnginesAddressAlone) {
    needEngine();
    if (IsSkipped())
        return;
    turnPrivateModeOn();
    const QUrl owned = model->address();
    const auto key = LocalLanguageModel::keyFor(owned.resolved(QUrl("v1/chat/completions")));
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->size(), 64);

    // The engine demands it: without it the request is refused.
    QProcess curl;
    curl.start("curl", {"-s", "-o", "/dev/null", "-w", "%{http_code}", "-H",
                        "Content-Type: application/json", "-d", "{}",
                        owned.toString() + "/chat/completions"});
    curl.waitForFinished(10000);
    EXPECT_EQ(curl.readAllStandardOutput(), "401");

    // Any other address gets none of it: another port, another host, another scheme, a path
    // beside the engine's, credentials in the address.
    for (const QString& other :
         {u"http://127.0.0.1:1/v1/chat/completions"_qs,
          u"http://localhost:%1/v1/chat/completions"_qs.arg(owned.port()),
          u"https://127.0.0.1:%1/v1/chat/completions"_qs.arg(owned.port()),
          u"http://127.0.0.1:%1/v1x/chat/completions"_qs.arg(owned.port()),
          u"http://user@127.0.0.1:%1/v1/chat/completions"_qs.arg(owned.port())})
        EXPECT_FALSE(LocalLanguageModel::keyFor(QUrl(other)).has_value()) << other.toStdString();

    // A server of the user's own while the engine runs: no Authorization header at all.
    LoopbackHttpServer server;
    server.scriptReplies({{200, chatReply(u"A title"_qs)}});
    BYOKSettings::setCustomServerURL(server.address() + "/v1");
    model->settingsChanged();
    EXPECT_EQ(awaitTask(BYOKEngine::generate(u"title"_qs, u"s"_qs, u"p"_qs, 20, 0.3f)), u"A title");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_FALSE(server.requests()[0].headers.contains("authorization"));
}

TEST_F(LanguageModelTest, AnEngineThatKeepsEndingIsLeftOffWithItsReason) {
    const QString set = dir_.path() + "/set";
    QDir().mkpath(set);
    for (const char* name : {"/model.gguf", "/manifest.json"}) {
        QFile file(set + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    makeModel(set,
              writeRunner("#!/bin/sh\necho 'engine: the model file is damaged' >&2\nexit 3\n"));
    model->writeFirstLaunchDefaults();
    LocalAISettings::setProcessingMode(AIProcessingMode::PrivateOffline);
    ASSERT_TRUE(waitFor([&] { return model->engine() == Engine::Failed; }));
    EXPECT_EQ(model->engineText(),
              u"The language model ended with code 3 several times in a minute, so it is off "
              u"until Private Mode is turned on again.");
    EXPECT_TRUE(model->address().isEmpty());
    // Private Mode off and on again tries once more.
    LocalAISettings::setProcessingMode(AIProcessingMode::Cloud);
    EXPECT_EQ(model->engine(), Engine::Stopped);
    LocalAISettings::setProcessingMode(AIProcessingMode::PrivateOffline);
    EXPECT_NE(model->engine(), Engine::Stopped);
    ASSERT_TRUE(waitFor([&] { return model->engine() == Engine::Failed; }));
}

// The download through a hub that writes what the test asks: nothing half-made counts as made,
// a stop says what it kept, a failure is the hub's sentence, and Delete Download removes the
// set's files alone.
TEST_F(LanguageModelTest, ADownloadIsMadeWholeOrNotAtAll) {
    struct Case {
        const char* name;
        std::function<void(const QString& folder, std::stop_token)> make;
        State state;
        QString message;
    };
    const auto write = [](const QString& path) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("weights");
    };
    const std::vector<Case> cases{
        {"whole",
         [&](const QString& folder, std::stop_token) {
             write(folder + "/model.gguf");
             write(folder + "/manifest.json");
         },
         State::Downloaded,
         {}},
        {"without its manifest",
         [&](const QString& folder, std::stop_token) { write(folder + "/model.gguf"); },
         State::Failed, u"The language model was not made whole; try again."_qs},
        {"failed",
         [](const QString&, std::stop_token) {
             throw std::runtime_error("No space left on this computer for the model.");
         },
         State::Failed, u"No space left on this computer for the model."_qs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir sets;
        LocalLanguageModel::Options options;
        options.setFolder = sets.path() + "/set";
        options.runner = sets.path() + "/none";
        options.hub.make = [&](const std::filesystem::path& folder,
                               const std::function<void(double)>&, std::stop_token stop) {
            QDir().mkpath(QString::fromStdString(folder.string()));
            c.make(QString::fromStdString(folder.string()), stop);
        };
        LocalLanguageModel made(std::move(options));
        // A hub this quick may be done before download() returns: only the end is asked of it.
        made.download();
        ASSERT_TRUE(waitFor([&] { return made.state() != State::Downloading; }));
        EXPECT_EQ(made.state(), c.state);
        EXPECT_EQ(made.message(), c.message);
    }

    // Cancel: the state says so at once, and the hub's late end is dropped.
    QTemporaryDir sets;
    LocalLanguageModel::Options options;
    options.setFolder = sets.path() + "/set";
    options.hub.make = [](const std::filesystem::path&, const std::function<void(double)>& progress,
                          std::stop_token stop) {
        progress(0.25);
        while (!stop.stop_requested())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        throw std::runtime_error("stopped");
    };
    LocalLanguageModel stopped(std::move(options));
    stopped.download();
    ASSERT_TRUE(waitFor([&] { return stopped.progress() == 0.25; }));
    EXPECT_EQ(stopped.percentText(), u"25%");
    stopped.cancelDownload();
    EXPECT_EQ(stopped.state(), State::NotDownloaded);
    EXPECT_EQ(stopped.message(), u"Download stopped; what arrived is kept for the next one.");
    spin(50);
    EXPECT_EQ(stopped.state(), State::NotDownloaded);

    // Delete Download leaves a file the user put beside the set, and whatever a link points at.
    QDir().mkpath(sets.path() + "/set");
    write(sets.path() + "/set/manifest.json");
    write(sets.path() + "/set/model.gguf");
    write(sets.path() + "/set/notes.txt");
    write(sets.path() + "/elsewhere.gguf");
    QFile::link(sets.path() + "/elsewhere.gguf", sets.path() + "/set/linked.gguf");
    stopped.deleteDownload();
    EXPECT_EQ(QDir(sets.path() + "/set").entryList(QDir::Files), QStringList{"notes.txt"});
    EXPECT_TRUE(QFileInfo::exists(sets.path() + "/elsewhere.gguf"));
}

// The model's name is its checkpoint's: of the set on disk when its manifest names one that
// reads as a hub repository, else of the one the download makes. A manifest's text is never
// taken for a name in any other shape.
TEST_F(LanguageModelTest, TheTitleIsTheModelOfTheSetOnDiskOrOfTheOneChosen) {
    const std::pair<const char*, const char*> converted[] = {
        {"HuggingFaceTB/SmolLM3-3B", "SmolLM3 3B"},
        {"HuggingFaceTB/SmolLM2-1.7B-Instruct", "SmolLM2 1.7B Instruct"},
        {"HuggingFaceTB/SmolLM2-360M-Instruct", "SmolLM2 360M Instruct"},
        {"HuggingFaceTB/SmolLM2-135M-Instruct", "SmolLM2 135M Instruct"}};
    for (const auto& [repository, title] : converted)
        EXPECT_EQ(LocalLanguageModel::titleOf(QString::fromLatin1(repository)),
                  QString::fromLatin1(title));

    struct Case {
        const char* name;
        QByteArray manifest;  // empty: the set is not made
        const char* repository;
    };
    constexpr char chosen[] = "HuggingFaceTB/SmolLM3-3B";
    const std::vector<Case> cases{
        {"not made", {}, chosen},
        {"made from another", R"({"repository": "HuggingFaceTB/SmolLM2-1.7B-Instruct"})",
         "HuggingFaceTB/SmolLM2-1.7B-Instruct"},
        {"not JSON", "weights", chosen},
        {"a number", R"({"repository": 7})", chosen},
        {"no owner", R"({"repository": "SmolLM2-360M-Instruct"})", chosen},
        {"a path", R"({"repository": "../../etc/passwd"})", chosen},
        {"a second line", R"({"repository": "HuggingFaceTB/SmolLM2\nInstalled"})", chosen},
        {"a link to a manifest elsewhere",
         R"({"repository": "HuggingFaceTB/SmolLM2-135M-Instruct"})", chosen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir sets;
        const QString set = sets.path() + "/set";
        QDir().mkpath(set);
        if (!c.manifest.isEmpty()) {
            QFile weights(set + "/model.gguf");
            ASSERT_TRUE(weights.open(QIODevice::WriteOnly));
            weights.write("weights");
            const bool linked = std::string_view(c.name).starts_with("a link");
            QFile file(linked ? sets.path() + "/elsewhere.json" : set + "/manifest.json");
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.manifest);
            file.close();
            if (linked)
                ASSERT_TRUE(QFile::link(file.fileName(), set + "/manifest.json"));
        }
        LocalLanguageModel::Options options;
        options.setFolder = set;
        options.runner = sets.path() + "/none";
        LocalLanguageModel made(std::move(options));
        EXPECT_EQ(made.state(), c.manifest.isEmpty() ? State::NotDownloaded : State::Downloaded);
        const QString repository = QString::fromLatin1(c.repository);
        EXPECT_EQ(made.title(), LocalLanguageModel::titleOf(repository));
        EXPECT_EQ(made.origin(), "made on this computer from " + repository);
    }
}

}  // namespace
}  // namespace tessarine::testing
