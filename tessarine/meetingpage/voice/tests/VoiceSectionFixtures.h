/*
 * Builds the analysis documents and the QML page that the voice section tests run on. Moments are
 * made as JSON objects, wrapped with levels and chapters into a whole document and decoded, so a
 * test can alter any key before the decoder sees it. A second route takes a hand-made voice part
 * for statuses and odd values. The page is given plain pointers to the model, playback and player,
 * so the caller must keep these alive for as long as the view.
 */
#pragma once

// Chapter-analysis documents with a voice part, read through the document's own decoder as the
// page reads the backend's.

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <cmath>
#include <memory>

#include "QmlView.h"
#include "TestSupport.h"
#include "design/Palette.h"
#include "meetingpage/AudioPlayerViewModel.h"
#include "meetingpage/MeetingPagePlayback.h"
#include "meetingpage/voice/VoiceMomentsModel.h"
#include "shared/MeetingAnalysis.h"

namespace tessarine::testing {

// Holds only the four keys given; callers add the texts they need to the returned object. Times
// are in seconds from the start of the meeting, and nothing here checks their order or range.
inline QJsonObject marker(const QString& name, const char* verdict, double at, double end) {
    return {{u"name"_qs, name},
            {u"verdict"_qs, QString::fromLatin1(verdict)},
            {u"at"_qs, at},
            {u"end"_qs, end}};
}

// Levels on 0.5 s frames: the user speaks at -30 dB in the first half of every 10 s, the other
// side at -26 dB in the second half, with a quiet second of gaps every minute.
inline QJsonObject series(int frames) {
    // Both arrays get one entry per frame, null in a gap, so they keep the same length and an
    // index means the same moment in each.
    QJsonArray you, them;
    for (int i = 0; i < frames; ++i) {
        // Frames 0 and 1 of every 120, which is the first second of each minute.
        const bool gap = i % 120 < 2;
        const bool mine = i % 20 < 10;
        // Moves the speaking side by up to 6 dB either way, so the bars are not flat. Frame 3 is
        // the user's: 6 × sin(2.1) = 5.2, giving about -24.8 against -75. Frame 12 is the other
        // side's: about -20.9 against -70.
        const double wobble = 6 * std::sin(i * 0.7);
        you.append(gap ? QJsonValue() : QJsonValue(mine ? -30 + wobble : -70.0));
        them.append(gap ? QJsonValue() : QJsonValue(mine ? -75.0 : -26 + wobble));
    }
    return {{u"you_db"_qs, you}, {u"them_db"_qs, them}};
}

// Ready moments over a meeting of `duration` seconds in three chapters.
inline MeetingAnalysis analysisWith(const QJsonArray& markers, double duration = 1800,
                                    bool available = true) {
    // Two levels a second to match the 0.5 s frame, so 1800 s makes 3600 of them. The floor of -60
    // lies between the silent side's -70 or -75 and the speaking side, which stays above -37.
    const QJsonObject voice{{u"available"_qs, available},
                            {u"frame"_qs, 0.5},
                            {u"floor"_qs, -60},
                            {u"has_them_track"_qs, true},
                            {u"series"_qs, series(int(duration * 2))},
                            {u"markers"_qs, markers}};
    // Equal thirds, except that the last chapter stops 60 s before the end: for 1800 s they run 0
    // to 600, 600 to 1200 and 1200 to 1740.
    const QJsonArray chapters{QJsonObject{{u"n"_qs, 0},
                                          {u"title"_qs, u"Opening and agenda"_qs},
                                          {u"start"_qs, 0},
                                          {u"end"_qs, duration / 3}},
                              QJsonObject{{u"n"_qs, 1},
                                          {u"title"_qs, u"Pricing pushback"_qs},
                                          {u"start"_qs, duration / 3},
                                          {u"end"_qs, 2 * duration / 3}},
                              QJsonObject{{u"n"_qs, 2},
                                          {u"title"_qs, u"Next steps"_qs},
                                          {u"start"_qs, 2 * duration / 3},
                                          {u"end"_qs, duration - 60}}};
    return MeetingAnalysis::fromJson(
        QJsonObject{{u"duration"_qs, duration}, {u"chapters"_qs, chapters}, {u"voice"_qs, voice}});
}

// Passes the voice part through untouched and adds no chapters, for tests that need a part with
// keys left out or with unusual values.
inline MeetingAnalysis analysisWithVoice(const QJsonObject& voice, double duration = 1800) {
    return MeetingAnalysis::fromJson(QJsonObject{{u"duration"_qs, duration}, {u"voice"_qs, voice}});
}

// `count` moments, spread over the meeting, every third one against the user, with texts.
inline QJsonArray moments(int count, double duration = 1800) {
    // Verdicts repeat after three moments and names after seven, so the two drift apart: moment 0
    // is "Calm open" with "for", and moment 7 has the same name with "undercut".
    static const char* const verdicts[] = {"for", "undercut", "against"};
    static const char* const names[] = {"Calm open",  "Rushed answer", "Defensive", "Warm close",
                                        "Long pause", "Fast reply",    "Overlap"};
    QJsonArray out;
    for (int i = 0; i < count; ++i) {
        // Starts are evenly spaced from 20 s and stay below duration - 60, so a moment's 18 s also
        // end within the meeting. Six moments over 1800 s stand 286.67 s apart: 20, 306.67, 593.33
        // and so on.
        const double at = 20 + i * (duration - 80) / std::max(count, 1);
        QJsonObject m = marker(QString::fromLatin1(names[i % 7]), verdicts[i % 3], at, at + 18);
        // The number counts from 1, so moment 0 ends in "(1)". It is the one text that differs in
        // every moment, which lets a test tell which one a row shows.
        m[u"one_liner"_qs] =
            QStringLiteral("You slowed down and the room leaned in (%1).").arg(i + 1);
        m[u"headline"_qs] = u"Your pause before the number made it land"_qs;
        m[u"how_you_sounded"_qs] =
            u"Steady, a little slower than your usual pace, pitch dropping at the end."_qs;
        m[u"how_they_heard"_qs] = u"Confident. They stopped pushing back on the price."_qs;
        m[u"next_time"_qs] = u"Keep the pause, then ask for their reaction before you go on."_qs;
        m[u"quote_them"_qs] = u"That seems high for a pilot"_qs;
        // Only the first chip has a note, so the card is shown chips both with and without one.
        m[u"chips"_qs] =
            QJsonArray{QJsonObject{{u"label"_qs, u"Pace"_qs},
                                   {u"value"_qs, u"128 wpm"_qs},
                                   {u"note"_qs, u"−14 vs you"_qs}},
                       QJsonObject{{u"label"_qs, u"Pause"_qs}, {u"value"_qs, u"2.4 s"_qs}},
                       QJsonObject{{u"label"_qs, u"Pitch"_qs}, {u"value"_qs, u"falling"_qs}}};
        m[u"heard"_qs] =
            QJsonObject{{u"confidence"_qs, 4},
                        {u"emotion"_qs, u"guarded"_qs},
                        {u"sounded"_qs, u"Relieved"_qs},
                        {u"evidence"_qs, u"Their next turn came faster and softer"_qs}};
        out.append(m);
    }
    return out;
}

// The voice section as the chaptered page places it, in a scrolling page that keeps the
// selection ("selected") and counts retries ("retries"); "compact" and "retryAvailable" are the
// page's.
inline std::unique_ptr<QmlView> showVoiceSection(VoiceMomentsModel& voice,
                                                 MeetingPagePlayback& playback,
                                                 AudioPlayerViewModel& player, QSize size) {
    // The section does not keep the selection itself. A click emits select, the page stores the
    // index in "selected", and the binding brings it back to the section, so tests can act on
    // either end. The section is 48 px narrower than the page: a width of 1000 leaves it 952. The
    // three objects are required properties and must be passed at creation, or the page cannot be
    // made.
    auto view = std::make_unique<QmlView>(
        QmlView::Source{QUrl(u"voice.qml"_qs),
                        R"(
            import QtQuick
            import Tessarine
            Flickable {
                id: page
                required property VoiceMomentsModel voice
                required property MeetingPagePlayback playback
                required property AudioPlayerViewModel audioPlayer
                property var selected: undefined
                property int retries: 0
                property bool compact: false
                property bool retryAvailable: true
                contentHeight: section.height + 40
                VoiceMomentsView {
                    id: section
                    objectName: "section"
                    x: 24
                    y: 8
                    width: page.width - 48
                    model: page.voice
                    playback: page.playback
                    audioPlayer: page.audioPlayer
                    selected: page.selected
                    compact: page.compact
                    retryAvailable: page.retryAvailable
                    onSelect: (index) => page.selected = index
                    onRetry: page.retries++
                }
            })",
                        {{u"voice"_qs, QVariant::fromValue(&voice)},
                         {u"playback"_qs, QVariant::fromValue(&playback)},
                         {u"audioPlayer"_qs, QVariant::fromValue(&player)}}},
        size, design::Palette::paperSunken());
    // Gives the bindings and the first layout time to settle, so callers can look up and measure
    // items straight away.
    spin(30);
    return view;
}

}  // namespace tessarine::testing
