// One meeting's private-mode writing, as the application does it after the stop, through the
// Custom provider at TESSARINE_BENCH_MODEL_URL (model TESSARINE_BENCH_MODEL): the title and the
// notes begin together (the pipeline names a saved meeting while it summarizes it), then the
// coaching insights follow the notes. The classes and prompts are the application's own; only
// the settings and data folders are a run's own, gone afterwards. With
// TESSARINE_BENCH_ENGINE_RUNNER (a command that prints the engine's address line and waits) and
// TESSARINE_BENCH_ENGINE_SET (the set's folder), the address is adopted as the application adopts
// its own engine's, so the calls are made as to the engine of this computer (its thinking switch,
// its context's limits, its key); TESSARINE_BENCH_ENGINE_CONTEXT names the context its server
// holds.
//
//     private_notes_run TRANSCRIPT.txt RESULT.json
//     private_notes_run --check < ANSWERS.jsonl
//
// RESULT.json holds the notes, the title and the insights document (or each one's failure, one
// sentence), and the seconds from the start to each. With --check, each line read ({"kind":
// participants|classification|analysis|title|notes, "reply": the model's text}) is answered
// with a line "true" or "false": whether the application's own reading of that call takes the
// answer as it is, before any retry or fallback.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUuid>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

#include "foundation/BYOKSettings.h"
#include "foundation/Error.h"
#include "foundation/LocalAISettings.h"
#include "foundation/Paths.h"
#include "localai/LocalInsightsDecoding.h"
#include "localai/LocalInsightsGenerator.h"
#include "localai/LocalLanguageModel.h"
#include "localai/LocalSummarizer.h"
#include "localai/LocalTitleGenerator.h"
#include "shared/Meeting.h"

using namespace tessarine;

namespace {

// A task's result or its failure, and when it was known.
template <typename T>
struct Outcome {
    std::optional<T> value;
    QString failure;
    double seconds = 0;
    bool done = false;
};

template <typename T>
QCoro::Task<> settle(QCoro::Task<T> task, Outcome<T>* out, const QElapsedTimer* clock) {
    try {
        out->value = co_await std::move(task);
    } catch (...) {
        out->failure = describe(std::current_exception());
    }
    out->seconds = clock->nsecsElapsed() / 1e9;
    out->done = true;
}

template <typename T>
void waitFor(const Outcome<T>& outcome) {
    while (!outcome.done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Participants: the object the identification reads (its names are then checked one by one);
// classification and analysis: the records the insights read, with their repairs; the title: a
// reply that does not clean to nothing (which would give the default title); the notes: the
// shape check that decides the retry.
bool taken(const QString& kind, const QString& reply) {
    if (kind == u"participants") {
        const std::optional<QString> object = LocalInsightsSpec::extractJSONObject(reply);
        QJsonParseError error;
        return object && QJsonDocument::fromJson(object->toUtf8(), &error).isObject() &&
               error.error == QJsonParseError::NoError;
    }
    if (kind == u"classification") {
        // Without a meeting type the insights go on as for a general meeting.
        const auto classification = LocalInsightsSpec::parseClassification(reply);
        return classification && classification->meeting_type.has_value();
    }
    if (kind == u"analysis")
        return LocalInsightsSpec::parseAnalysis(reply).has_value();
    if (kind == u"title")
        return !LocalTitleGenerator::cleanedReply(reply).isEmpty();
    if (kind == u"notes")
        return LocalSummarizer::isNotesShaped(reply);
    return !reply.trimmed().isEmpty();
}

int check() {
    QTextStream in(stdin);
    QTextStream out(stdout);
    for (QString line = in.readLine(); !line.isNull(); line = in.readLine()) {
        const QJsonObject answer = QJsonDocument::fromJson(line.toUtf8()).object();
        out << (taken(answer.value(u"kind").toString(), answer.value(u"reply").toString())
                    ? "true\n"
                    : "false\n");
        out.flush();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 2 && qstrcmp(argv[1], "--check") == 0)
        return check();
    if (argc != 3) {
        std::fputs("usage: private_notes_run TRANSCRIPT.txt RESULT.json | --check\n", stderr);
        return 2;
    }
    const QString url = qEnvironmentVariable("TESSARINE_BENCH_MODEL_URL");
    const QString model = qEnvironmentVariable("TESSARINE_BENCH_MODEL");
    if ((url.isEmpty() || model.isEmpty()) &&
        qEnvironmentVariableIsEmpty("TESSARINE_BENCH_ENGINE_RUNNER")) {
        std::fputs("Set TESSARINE_BENCH_MODEL_URL and TESSARINE_BENCH_MODEL.\n", stderr);
        return 2;
    }
    QFile in(QString::fromLocal8Bit(argv[1]));
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "Cannot read %s.\n", argv[1]);
        return 1;
    }
    const QString transcript = QString::fromUtf8(in.readAll());

    QTemporaryDir root;
    Paths::setDataRootOverride(root.path() + QStringLiteral("/data"));
    Paths::setConfigDirOverride(root.path() + QStringLiteral("/config"));
    std::unique_ptr<LocalLanguageModel> engine;
    const QString runner = qEnvironmentVariable("TESSARINE_BENCH_ENGINE_RUNNER");
    if (!runner.isEmpty()) {
        LocalLanguageModel::Options options;
        options.runner = runner;
        options.setFolder = qEnvironmentVariable("TESSARINE_BENCH_ENGINE_SET");
        // The context the bench's server holds, so that prompts are fitted to it.
        if (const int context = qEnvironmentVariableIntValue("TESSARINE_BENCH_ENGINE_CONTEXT");
            context > 0)
            options.contextTokens = context;
        engine = std::make_unique<LocalLanguageModel>(std::move(options));
        engine->writeFirstLaunchDefaults();
        LocalAISettings::setProcessingMode(AIProcessingMode::PrivateOffline);
        engine->settingsChanged();
        QElapsedTimer waited;
        waited.start();
        while (engine->engine() != LocalLanguageModel::Engine::Running && waited.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        if (engine->engine() != LocalLanguageModel::Engine::Running) {
            std::fprintf(stderr, "The engine did not start: %s\n",
                         qPrintable(engine->engineText()));
            return 1;
        }
    } else {
        BYOKSettings::setProvider(BYOKProvider::Custom);
        BYOKSettings::setCustomServerURL(url);
        BYOKSettings::setModel(model, BYOKProvider::Custom);
    }

    Meeting meeting;
    meeting.id = QUuid::createUuid();
    meeting.transcript = transcript;

    LocalSummarizer summarizer;
    LocalTitleGenerator titles;
    QElapsedTimer clock;
    clock.start();
    Outcome<QString> title;
    Outcome<QString> notes;
    settle(titles.generateTitle(transcript), &title, &clock);
    settle(
        summarizer.summarize(transcript, QString(), std::optional<CalendarContext>(), meeting.id),
        &notes, &clock);
    waitFor(notes);
    // Said as soon as it is known: the insights that follow may take many minutes.
    std::fprintf(stderr, "notes %.1f s\n", notes.seconds);
    Outcome<QJsonObject> insights;
    settle(LocalInsightsGenerator::generateDocument(meeting, {}, std::nullopt, QString()),
           &insights, &clock);
    waitFor(insights);
    waitFor(title);

    QJsonObject result;
    const auto put = [&](const char* name, const auto& outcome, const QJsonValue& value) {
        result.insert(QString::fromLatin1(name),
                      QJsonObject{{"value", outcome.value ? value : QJsonValue()},
                                  {"failure", outcome.failure},
                                  {"seconds", outcome.seconds}});
    };
    put("notes", notes, notes.value.value_or(QString()));
    put("title", title, title.value.value_or(QString()));
    put("insights", insights, insights.value.value_or(QJsonObject()));
    QFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        out.write(QJsonDocument(result).toJson()) < 0) {
        std::fprintf(stderr, "Cannot write %s.\n", argv[2]);
        return 1;
    }
    std::printf("notes %.1f s, title %.1f s, insights %.1f s\n", notes.seconds, title.seconds,
                insights.seconds);
    if (engine)
        engine->stopEngine();
    Paths::setDataRootOverride({});
    Paths::setConfigDirOverride({});
    return 0;
}
