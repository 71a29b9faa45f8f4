// Meetings in a row in Private Mode on the real executable: the application signed in to the
// local stand-in, the converted recogniser placed as its download leaves it, the notes from the
// loopback model provider, each meeting started and stopped from the status menu while real
// people's speech (the LibriVox utterances the tests on real speech made) plays into the test
// microphone. Printed per meeting: the application's largest resident memory from the start to
// the meeting's notes, the seconds from the stop to the meeting saved with its transcript, and
// its resident memory once the notes were in and it sat idle; then the idle memory's growth from
// the first meeting to the last.
//
//   scripts/with-test-services scripts/with-own-sound-server build/bench/bench/private_meetings_run
//
// MEETINGS (default 5) and MEETING_S (default 60): how many meetings, and each one's seconds of
// speech. REAL_SPEECH_WORK: the real-speech folder of a build whose tests on real speech ran
// (default: this build's). VAD_DATA_HOME: an XDG data folder holding the voice-activity model as
// the speech library keeps it (Murmeltide/Models/silero-vad; `murmeltide-cli convert silero-vad`
// makes it), as a user's set-up leaves it: without it the live captions run over sliding windows,
// whose words the stop does not keep, and the stop transcribes both tracks whole.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "DesktopSession.h"
#include "LocalModelProvider.h"
#include "PlacedModels.h"
#include "ResidentPeak.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"
#include "meetings/LocalMeetingRepository.h"

namespace tessarine::testing {
namespace {

// How the resident memory divides: the process's own pages (heap, stacks) and the pages of
// files it maps (the model set's weights and the libraries), which the kernel can drop and
// read again and which every process mapping the same file shares.
std::string residentKinds(qint64 pid) {
    char text[96];
    std::snprintf(text, sizeof text, "%.0f MB its own, %.0f MB of files",
                  statusMegabytes("RssAnon", pid), statusMegabytes("RssFile", pid));
    return text;
}

int setting(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

class PrivateMeetings : public DesktopSessionTest {
protected:
    void SetUp() override {
        DesktopSessionTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(provider.listen());
        const QDir librivox(work + QStringLiteral("/speech/librivox"));
        for (const QString& name : librivox.entryList({QStringLiteral("*.wav")}, QDir::Files))
            utterances.append(librivox.filePath(name));
        ASSERT_FALSE(utterances.isEmpty())
            << "no LibriVox utterances in " << librivox.path().toStdString()
            << ": run the build's tests on real speech first";
        placeModels(std::filesystem::path(work.toStdString()) / "Models" / "parakeet-tdt-0.6b-v3");
        UserDefaults defaults(Paths::configDir() + QStringLiteral("/defaults.json"));
        defaults.set(QStringLiteral("LocalAI.processingMode"), QStringLiteral("privateOffline"));
        defaults.set(QStringLiteral("LocalAI.transcriptionModel"), QStringLiteral("parakeetV3"));
        defaults.set(QStringLiteral("LocalAI.parakeetDownloaded"), true);
        defaults.set(QStringLiteral("BYOK.provider"), QStringLiteral("custom"));
        defaults.set(QStringLiteral("BYOK.customServerURL"), provider.customServerURL().toString());
        defaults.set(QStringLiteral("BYOK.model.custom"), QStringLiteral("local-model"));
    }

    // The saved meetings that have their transcript, and how many of them have their notes too.
    struct Saved {
        int transcribed = 0;
        int analysed = 0;
    };
    static Saved saved() {
        Saved s;
        for (const Meeting& meeting : LocalMeetingRepository::loadAll()) {
            if (!meeting.timestampedTranscript || meeting.timestampedTranscript->isEmpty())
                continue;
            ++s.transcribed;
            if (meeting.insightsStatus != InsightsStatus::Analyzing &&
                meeting.insightsStatus != InsightsStatus::Pending)
                ++s.analysed;
        }
        return s;
    }

    const QString work = qEnvironmentVariable("REAL_SPEECH_WORK", QStringLiteral(REAL_SPEECH_WORK));
    localprovider::LocalModelProvider provider;
    QStringList utterances;
};

TEST_F(PrivateMeetings, InARow) {
    const int meetings = setting("MEETINGS", 5);
    const int seconds = setting("MEETING_S", 60);
    QProcessEnvironment environment = appEnvironment();
    QTemporaryDir dataHome;
    if (placeVoiceActivityModel(dataHome.path().toStdString()))
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome.path());
    auto app = std::make_unique<AppProcess>(environment);
    app->start();
    std::optional<TrayMenu> menu = trayOf(*app);
    ASSERT_TRUE(menu) << app->output().toStdString();
    const QString start = QStringLiteral("Start Recording");
    const QString stop = QStringLiteral("Stop Recording");
    ASSERT_TRUE(waitForLine(*menu, start, 30000)) << menu->labels().join(u'|').toStdString();
    // The launch loads the set; the first meeting starts once that is done and the process is
    // quiet.
    spin(15000);
    std::printf("launched: %.0f MB resident\n", residentMegabytes(app->pid()));

    std::vector<double> idle;
    int next = 0;
    for (int m = 1; m <= meetings; ++m) {
        ASSERT_TRUE(menu->click(start)) << menu->labels().join(u'|').toStdString();
        ASSERT_TRUE(waitForLine(*menu, stop, 30000)) << app->output().toStdString();
        // The memory is read, and `done` asked, every 100 ms: the run shares the cores it
        // measures.
        ResidentPeak resident(app->pid(), 100);
        const auto sampleUntil = [&](const std::function<bool()>& done, int ms) {
            return resident.spinUntil(done, ms);
        };
        const auto sampleFor = [&](int ms) { resident.spinFor(ms); };
        QElapsedTimer played;
        played.start();
        while (played.elapsed() < seconds * 1000) {
            QProcess player;
            player.start(QStringLiteral("paplay"), {QStringLiteral("--device=tessarine_mic_sink"),
                                                    utterances.at(next++ % utterances.size())});
            ASSERT_TRUE(player.waitForStarted(5000));
            ASSERT_TRUE(sampleUntil([&] { return player.state() == QProcess::NotRunning; }, 60000));
            // A speaker's pause between two utterances.
            sampleFor(800 + 400 * (next % 4));
        }
        // The sound server hands the capture the player's last audio a little later.
        sampleFor(2000);
        ASSERT_TRUE(menu->click(stop)) << menu->labels().join(u'|').toStdString();
        QElapsedTimer stopped;
        stopped.start();
        ASSERT_TRUE(sampleUntil([&] { return saved().transcribed == m; }, 600000))
            << "meeting " << m << " was not saved with a transcript";
        const double toTranscript = stopped.elapsed() / 1000.0;
        ASSERT_TRUE(sampleUntil([&] { return saved().analysed == m; }, 600000))
            << "meeting " << m << "'s notes did not come";
        ASSERT_TRUE(waitForLine(*menu, start, 30000));
        spin(10000);
        idle.push_back(residentMegabytes(app->pid()));
        std::printf(
            "meeting %d (%d s of speech): %.0f MB resident at most from its start to its notes, "
            "transcript %.2f s after the stop, %.0f MB idle after it (%s)\n",
            m, seconds, resident.peak, toTranscript, idle.back(),
            residentKinds(app->pid()).c_str());
        std::fflush(stdout);
    }
    std::printf("idle memory from the first meeting to the last: %+.0f MB\n",
                idle.back() - idle.front());
    app->signal(SIGTERM);
    app->waitForExit(30000);
}

}  // namespace
}  // namespace tessarine::testing
