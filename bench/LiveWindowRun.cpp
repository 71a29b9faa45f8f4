// The live captions of Private Mode as the user sees them: the real executable on a virtual
// display, signed in to the local stand-in, the converted recogniser and the voice-activity model
// placed as the download leaves them, a recording started with Ctrl+R (which opens the recording
// page) and its transcript card opened, while real people's speech (the LibriVox utterances the
// tests on real speech made) plays into the test microphone at its own pace. The application
// logs the captions its window draws, frame by frame (TESSARINE_LOG_CAPTIONS: the bubbles inside
// the card's list, and whether each lies wholly inside it), which this run reads:
//
//   taskset -c 6-9 scripts/with-test-services scripts/with-own-sound-server \
//     build/bench/bench/live_window_run
//
// MINUTES (default 3): how long the speech plays. REAL_SPEECH_WORK: the real-speech folder of a
// build whose tests on real speech ran (default: this build's). VAD_DATA_HOME: an XDG data
// folder holding the voice-activity model as the speech library keeps it
// (Murmeltide/Models/silero-vad; `murmeltide-cli convert silero-vad` makes it); without it the
// captions run over sliding windows.
//
// Printed: for each utterance, the seconds from its last spoken sample to the first frame that
// shows it captioned whole on screen (the microphone side's captions, past the utterance before,
// hold at least 70 % of its words in order and one of its last two, on a bubble wholly inside the
// list);
// their 50th and 95th percentiles and the largest, in all and minute by minute; the longest time
// the captions on screen did not change while speech played (a stall); whether the utterance open
// at the stop was captioned; the seconds from the stop to the meeting saved with its transcript;
// the words the captions and the saved transcript share; the resident memory at the start and the
// largest.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DesktopSession.h"
#include "PlacedModels.h"
#include "ResidentPeak.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"
#include "meetings/LocalMeetingRepository.h"
#include "shared/AudioFile.h"

namespace tessarine::testing {
namespace {

QStringList wordsOf(const QString& text) {
    static const QRegularExpression notWord(QStringLiteral("[^a-z0-9' ]"));
    return text.toLower().replace(notWord, QStringLiteral(" ")).split(u' ', Qt::SkipEmptyParts);
}

// The longest common subsequence of two word lists, whether it takes in any of the first list's
// last two words, and the place in the second list just after its last matched word.
struct Overlap {
    int common = 0;
    bool reachesEnd = false;
    qsizetype endsAt = 0;
};
Overlap overlap(const QStringList& said, const QStringList& shown) {
    const qsizetype n = said.size(), m = shown.size();
    std::vector<std::vector<int>> table(size_t(n + 1), std::vector<int>(size_t(m + 1), 0));
    for (qsizetype i = n - 1; i >= 0; --i)
        for (qsizetype j = m - 1; j >= 0; --j)
            table[i][j] = said[i] == shown[j] ? table[i + 1][j + 1] + 1
                                              : std::max(table[i + 1][j], table[i][j + 1]);
    Overlap o{table[0][0], false, 0};
    // Walks one alignment and notes whether a matched word is among the last two.
    for (qsizetype i = 0, j = 0; i < n && j < m;) {
        if (said[i] == shown[j]) {
            if (i >= n - 2)
                o.reachesEnd = true;
            o.endsAt = j + 1;
            ++i, ++j;
        } else if (table[i + 1][j] >= table[i][j + 1]) {
            ++i;
        } else {
            ++j;
        }
    }
    return o;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const double at = p * double(values.size() - 1);
    const auto low = size_t(std::floor(at));
    const size_t high = std::min(values.size() - 1, low + 1);
    return values[low] + (values[high] - values[low]) * (at - double(low));
}

// Seconds of the file after its last sample above a whisper: the utterance's spoken end is the
// player's end less these.
double trailingQuiet(const QString& path) {
    const auto reader = AudioFileReader::open(path);
    std::vector<float> samples;
    AudioPCMBuffer buffer(reader->processingFormat(), 16384);
    while (const std::uint32_t n = reader->read(buffer, 16384))
        samples.insert(samples.end(), buffer.floatChannelData(0), buffer.floatChannelData(0) + n);
    qsizetype last = qsizetype(samples.size()) - 1;
    while (last > 0 && std::fabs(samples[size_t(last)]) < 0.02f)
        --last;
    return double(qsizetype(samples.size()) - 1 - last) / reader->sampleRate();
}

int setting(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

// One frame's captions as the application logged them: the microphone side's caption words in
// order (every line's, on screen or scrolled away), and for each whether its line's bubble was
// wholly on screen.
struct Frame {
    qint64 at = 0;  // ms since the epoch, as swapped
    QStringList words;
    std::vector<bool> whole;
};

struct Said {
    QStringList words;
    qint64 start = 0;  // ms since the epoch as its player started
    qint64 end = 0;    // ms since the epoch of its last spoken sample
    qint64 captioned = -1;
};

class LiveWindow : public DesktopSessionTest {
protected:
    void SetUp() override {
        DesktopSessionTest::SetUp();
        if (HasFatalFailure())
            return;
        const QDir librivox(work + QStringLiteral("/speech/librivox"));
        QFile transcription(librivox.filePath(QStringLiteral("transcription")));
        ASSERT_TRUE(transcription.open(QIODevice::ReadOnly))
            << "no LibriVox utterances in " << librivox.path().toStdString()
            << ": run the build's tests on real speech first";
        // "<s> words </s> (name)" a line.
        static const QRegularExpression line(QStringLiteral("<s>(.*)</s>\\s*\\((.*)\\)"));
        for (const QString& text : QString::fromUtf8(transcription.readAll()).split(u'\n')) {
            const auto match = line.match(text);
            if (match.hasMatch())
                utterances.append({librivox.filePath(match.captured(2) + QStringLiteral(".wav")),
                                   wordsOf(match.captured(1))});
        }
        ASSERT_FALSE(utterances.isEmpty());
        placeModels(std::filesystem::path(work.toStdString()) / "Models" / "parakeet-tdt-0.6b-v3");
        UserDefaults defaults(Paths::configDir() + QStringLiteral("/defaults.json"));
        defaults.set(QStringLiteral("LocalAI.processingMode"), QStringLiteral("privateOffline"));
        defaults.set(QStringLiteral("LocalAI.transcriptionModel"), QStringLiteral("parakeetV3"));
        defaults.set(QStringLiteral("LocalAI.parakeetDownloaded"), true);
    }

    // The frames logged so far, parsed from the application's output once each.
    void readFrames(const AppProcess& app) {
        const QString output = app.output();
        const QStringList lines = output.mid(readUpTo).split(u'\n');
        // The last piece may be a line still being written.
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            readUpTo += lines[i].size() + 1;
            static const QString tag = QStringLiteral("[Captions] ");
            if (!lines[i].startsWith(tag))
                continue;
            const QString rest = lines[i].mid(tag.size());
            const qsizetype blank = rest.indexOf(u' ');
            if (rest.startsWith(u"toggle ")) {
                const QStringList xy = rest.mid(7).split(u' ');
                if (xy.size() == 2)
                    toggle = QPoint(xy[0].toInt(), xy[1].toInt());
                continue;
            }
            const QJsonObject o = QJsonDocument::fromJson(rest.mid(blank + 1).toUtf8()).object();
            QSet<QString> whole;
            for (const QJsonValue& id : o.value(u"whole").toArray())
                whole.insert(id.toString());
            Frame frame{rest.left(blank).toLongLong(), {}, {}};
            for (const QJsonValue& value : o.value(u"lines").toArray()) {
                const QJsonArray line = value.toArray();  // [id, speaker, text]
                if (line.at(1).toString() != u"Me")
                    continue;
                const QStringList words = wordsOf(line.at(2).toString());
                frame.words += words;
                frame.whole.insert(frame.whole.end(), size_t(words.size()),
                                   whole.contains(line.at(0).toString()));
            }
            frames.push_back(std::move(frame));
        }
    }
    struct Utterance {
        QString file;
        QStringList words;
    };
    const QString work = qEnvironmentVariable("REAL_SPEECH_WORK", QStringLiteral(REAL_SPEECH_WORK));
    QList<Utterance> utterances;
    std::vector<Frame> frames;
    qsizetype readUpTo = 0;
    std::optional<QPoint> toggle;
};

TEST_F(LiveWindow, CaptionsAsTheUserSeesThem) {
    const int minutes = setting("MINUTES", 3);
    QProcessEnvironment environment = appEnvironment();
    environment.insert(QStringLiteral("TESSARINE_LOG_CAPTIONS"), QStringLiteral("1"));
    // A data folder of its own even without the model: none is taken from this computer's.
    QTemporaryDir dataHome;
    placeVoiceActivityModel(dataHome.path().toStdString());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome.path());
    auto app = std::make_unique<AppProcess>(environment);
    app->start();
    const QString stop = QStringLiteral("Stop Recording");
    std::optional<TrayMenu> menu = trayOf(*app);
    ASSERT_TRUE(menu && waitForLine(*menu, QStringLiteral("Start Recording"), 30000))
        << app->output().toStdString();
    ASSERT_TRUE(waitFor([&] { return !display->shownWindows().isEmpty(); }, 30000));
    ASSERT_TRUE(display->resizeLargestWindow(display->size()));
    // The launch loads the set; the recording starts once that is done and the process is quiet.
    spin(15000);
    const double launched = residentMegabytes(app->pid());

    // Ctrl+R starts the recording and opens its page; its transcript card is opened by hand.
    QElapsedTimer pressing;
    pressing.start();
    while (!menu->labels().contains(stop) && pressing.elapsed() < 30000) {
        ASSERT_TRUE(display->pressKeys({kControlL, kLetterR}));
        spin(1500);
    }
    ASSERT_TRUE(waitForLine(*menu, stop, 30000)) << app->output().toStdString();
    ASSERT_TRUE(waitFor(
        [&] {
            readFrames(*app);
            return toggle.has_value();
        },
        20000))
        << "the recording page showed no transcript toggle: " << app->output().toStdString();
    ASSERT_TRUE(display->click(*toggle));
    spin(1000);

    ResidentPeak resident(app->pid(), 50);
    resident.peak = launched;
    const auto sampleUntil = [&](const std::function<bool()>& done, int ms) {
        return resident.spinUntil(done, ms);
    };
    std::vector<Said> said;
    const qint64 speechFrom = QDateTime::currentMSecsSinceEpoch();
    QElapsedTimer played;
    played.start();
    for (int next = 0; played.elapsed() < qint64(minutes) * 60000; ++next) {
        const Utterance& u = utterances.at(next % utterances.size());
        const double quiet = trailingQuiet(u.file);
        QProcess player;
        const qint64 began = QDateTime::currentMSecsSinceEpoch();
        player.start(QStringLiteral("paplay"),
                     {QStringLiteral("--device=tessarine_mic_sink"), u.file});
        ASSERT_TRUE(player.waitForStarted(5000));
        ASSERT_TRUE(sampleUntil([&] { return player.state() == QProcess::NotRunning; }, 60000));
        said.push_back(
            {u.words, began, QDateTime::currentMSecsSinceEpoch() - qint64(quiet * 1000)});
        // A speaker's pause between two utterances, 0.8 to 2.0 s; the last is cut by the stop.
        if (played.elapsed() < qint64(minutes) * 60000)
            sampleUntil([] { return false; }, 800 + 400 * (next % 4));
    }
    // The stop comes while the last utterance is still open: 0.3 s after its end, before the
    // detector can hear its silence.
    sampleUntil([] { return false; }, 300);
    const qint64 speechTo = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(menu->click(stop)) << menu->labels().join(u'|').toStdString();
    QElapsedTimer stopped;
    stopped.start();
    const auto transcribed = [] {
        for (const Meeting& meeting : LocalMeetingRepository::loadAll())
            if (meeting.timestampedTranscript && !meeting.timestampedTranscript->isEmpty())
                return true;
        return false;
    };
    ASSERT_TRUE(sampleUntil(transcribed, 600000)) << "the meeting was not saved with a transcript";
    const double toTranscript = stopped.elapsed() / 1000.0;
    spin(2000);
    readFrames(*app);

    // Each utterance's first frame that shows it whole: words past those of the utterance before
    // in the captions' words (the utterances come round again, and their captions stay), at least
    // 70 % of its own in order and one of its last two, on a bubble wholly on screen.
    qsizetype matchedUpTo = 0;
    for (Said& s : said) {
        for (const Frame& frame : frames) {
            if (frame.at < s.start)
                continue;
            const qsizetype from = std::min(matchedUpTo, frame.words.size());
            const Overlap o = overlap(s.words, frame.words.mid(from));
            if (o.reachesEnd && o.common >= 0.7 * double(s.words.size()) &&
                frame.whole[size_t(from + o.endsAt - 1)]) {
                s.captioned = frame.at;
                matchedUpTo = from + o.endsAt;
                break;
            }
        }
    }
    std::vector<double> delays;
    std::map<int, std::vector<double>> byMinute;
    int missed = 0;
    for (size_t i = 0; i + 1 < said.size(); ++i) {  // the last is the open one, told apart
        if (said[i].captioned < 0) {
            ++missed;
            continue;
        }
        const double delay = double(said[i].captioned - said[i].end) / 1000.0;
        delays.push_back(delay);
        byMinute[int((said[i].end - speechFrom) / 60000)].push_back(delay);
    }
    std::printf("utterances: %zu, %d never captioned whole (the open one at the stop apart)\n",
                said.size() - 1, missed);
    std::printf(
        "end of an utterance to its caption on screen: p50 %.2f s, p95 %.2f s, max %.2f s\n",
        percentile(delays, 0.5), percentile(delays, 0.95),
        delays.empty() ? NAN : *std::max_element(delays.begin(), delays.end()));
    for (const auto& [minute, values] : byMinute)
        std::printf("  minute %d: n=%zu p50 %.2f s p95 %.2f s\n", minute + 1, values.size(),
                    percentile(values, 0.5), percentile(values, 0.95));
    // A stall: the captions on screen unchanged for long while speech played.
    qint64 previous = speechFrom, stall = 0;
    for (const Frame& frame : frames) {
        if (frame.at < speechFrom || frame.at > speechTo)
            continue;
        stall = std::max(stall, frame.at - previous);
        previous = frame.at;
    }
    stall = std::max(stall, speechTo - previous);
    std::printf("the longest the captions stood still while speech played: %.2f s\n",
                double(stall) / 1000.0);
    const Said& open = said.back();
    std::printf("the utterance open at the stop: %s\n",
                open.captioned < 0 ? "never captioned"
                                   : QStringLiteral("captioned %1 s after its end")
                                         .arg(double(open.captioned - open.end) / 1000.0, 0, 'f', 2)
                                         .toUtf8()
                                         .constData());
    std::printf("stop to the meeting saved with its transcript: %.2f s\n", toTranscript);

    // The captions as the card last showed them (before the page went), against the saved
    // transcript's own side.
    QStringList captioned;
    for (const Frame& frame : frames)
        if (!frame.words.isEmpty())
            captioned = frame.words;
    QStringList transcript;
    for (const Meeting& meeting : LocalMeetingRepository::loadAll())
        if (meeting.timestampedTranscript)
            for (const TranscriptSegment& segment : *meeting.timestampedTranscript)
                if (segment.speaker == TranscriptSegment::Speaker::Me)
                    transcript += wordsOf(segment.text);
    const Overlap shared = overlap(transcript, captioned);
    std::printf("words the captions share with the saved transcript: %.1f %% of its %lld\n",
                transcript.isEmpty() ? 0.0 : 100.0 * shared.common / double(transcript.size()),
                qlonglong(transcript.size()));
    std::printf("resident memory: %.0f MB at the start, %.0f MB at most\n", launched,
                resident.peak);
    std::fflush(stdout);
    app->signal(SIGTERM);
    app->waitForExit(30000);
}

}  // namespace
}  // namespace tessarine::testing
