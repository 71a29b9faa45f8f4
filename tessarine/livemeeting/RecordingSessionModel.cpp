/*
 * Holds the state of the recording page: whether the brief pane is on screen, which card is open,
 * the speaking time of each side and the texts for processing and date. Signals of the recording
 * drive it, and it passes them on to the brief model it owns, which is reset when a recording
 * starts and cancelled when one ends. Changes to what the pane depends on go through updatePane(),
 * which alone decides when the brief model hears that the pane appeared or vanished.
 */
#include "livemeeting/RecordingSessionModel.h"

#include <QLocale>

#include "foundation/DateText.h"
#include "foundation/UserDefaults.h"
#include "livemeeting/LiveBriefModel.h"

namespace tessarine {

RecordingSessionModel::RecordingSessionModel(QObject* parent)
    : QObject(parent),
      brief_(new LiveBriefModel(this)),
      briefAvailable_(brief_->isAvailable()),
      briefVisible_(UserDefaults::standard().boolValue(briefVisibleKey, true)) {
    // The flag is mirrored here because it is one of the pane's inputs: a brief that arrives or is
    // cleared can show or hide the pane.
    connect(brief_, &LiveBriefModel::changed, this, [this] { setHasBrief(brief_->hasBrief()); });
    connect(this, &RecordingSessionModel::briefPaneOnScreenChanged, this, [this](bool onScreen) {
        if (recording_)
            brief_->setPaneVisible(onScreen, *recording_);
    });
}

// The brief model is a child object, deleted only after this body has run, so it can still be told
// that its pane is gone.
RecordingSessionModel::~RecordingSessionModel() {
    if (recording_)
        brief_->setPaneVisible(false, *recording_);
}

// Acts only on a change from the state last seen, so a repeated signal during a recording does not
// reset its brief.
void RecordingSessionModel::followRecording() {
    const bool recording = recording_ && recording_->isRecording();
    if (recording == wasRecording_)
        return;
    wasRecording_ = recording;
    if (recording)
        brief_->reset();
    else
        brief_->cancel();
}

void RecordingSessionModel::setRecording(LiveRecording* recording) {
    if (recording == recording_)
        return;
    for (const auto& c : connections_)
        disconnect(c);
    connections_.clear();
    // The pointer is itself an input of the pane, so it is swapped inside updatePane().
    updatePane([&] { recording_ = recording; });
    if (recording) {
        auto pane = [this] { updatePane([] {}); };
        auto stage = [this] { emit stageChanged(); };
        // Qt calls slots in the order they were connected: followRecording() resets or cancels the
        // brief before the pane handler runs for the same signal.
        connections_ = {
            connect(recording, &LiveRecording::isRecordingChanged, this,
                    &RecordingSessionModel::followRecording),
            connect(recording, &LiveRecording::isRecordingChanged, this, pane),
            connect(recording, &LiveRecording::liveTranscriptChanged, this,
                    &RecordingSessionModel::recountTranscript),
            connect(recording, &LiveRecording::liveTranscriptChanged, this,
                    [this, recording] {
                        // The captured pointer is the signal's sender, so it is alive whenever
                        // this runs.
                        brief_->transcriptChanged(recording->liveTranscript(), *recording);
                    }),
            connect(recording, &LiveRecording::isRecordingChanged, this, stage),
            connect(recording, &LiveRecording::processingChanged, this, stage),
            connect(recording, &LiveRecording::recordingStartTimeChanged, this, stage),
        };
    }
    // A page opened on a running recording starts its brief run at once.
    followRecording();
    // Picks up lines the new recording already holds; with no recording it brings both speaking
    // times back to 0.
    recountTranscript();
    emit stageChanged();
    emit recordingChanged();
}

// Applies the change, always announces the inputs, and announces the pane itself only when its
// visibility flips. A change made around this function would leave paneOnScreen_ behind.
void RecordingSessionModel::updatePane(const std::function<void()>& change) {
    // Compared with the value last told, not one read before the change: the shared state has
    // already changed when its signal arrives.
    change();
    emit paneInputsChanged();
    const bool now = briefPaneOnScreen();
    if (now == paneOnScreen_)
        return;
    // Stored before the signal, because a listener may cause another updatePane() call, which must
    // compare with the new value.
    paneOnScreen_ = now;
    emit briefPaneOnScreenChanged(now);
}

// Each generated setter ignores an equal value, so setting the same state again emits nothing.
#define TESSARINE_PANE_SETTER(name, member)        \
    void RecordingSessionModel::name(bool value) { \
        if (member == value)                       \
            return;                                \
        updatePane([&] { member = value; });       \
    }
TESSARINE_PANE_SETTER(setSelectedPage, isSelectedPage_)
TESSARINE_PANE_SETTER(setWindowOnScreen, windowOnScreen_)
TESSARINE_PANE_SETTER(setBriefAvailable, briefAvailable_)
TESSARINE_PANE_SETTER(setHasBrief, hasBrief_)
#undef TESSARINE_PANE_SETTER

void RecordingSessionModel::setOfferedWidth(double value) {
    if (offeredWidth_ == value)
        return;
    updatePane([&] { offeredWidth_ = value; });
}

void RecordingSessionModel::setBriefVisible(bool value) {
    if (briefVisible_ == value)
        return;
    // Saved under the key the constructor reads, so the choice carries over to the next model;
    // with nothing saved the pane counts as wanted.
    UserDefaults::standard().set(briefVisibleKey, value);
    updatePane([&] { briefVisible_ = value; });
}

// While recording, the pane shows even before the first brief; afterwards it stays only if there
// is a brief to read. A width exactly at the minimum is enough.
bool RecordingSessionModel::showsBriefPane() const {
    const bool recording = recording_ && recording_->isRecording();
    return briefVisible_ && briefAvailable_ && offeredWidth_ >= briefPaneMinimumWidth &&
           (recording || hasBrief_);
}

QString RecordingSessionModel::cardName() const {
    if (!card_)
        return {};
    return *card_ == Card::Transcript ? QStringLiteral("transcript") : QStringLiteral("ask");
}

void RecordingSessionModel::setCard(std::optional<Card> card) {
    if (card == card_)
        return;
    card_ = card;
    emit cardChanged();
}

// With the ask card open this switches to the transcript; only an open transcript is closed.
void RecordingSessionModel::toggleTranscript() {
    setCard(card_ == Card::Transcript ? std::nullopt : std::optional(Card::Transcript));
}

void RecordingSessionModel::stop() {
    if (recording_)
        recording_->stopRecording();
}

void RecordingSessionModel::recountTranscript() {
    // Declared outside the expression below because lines refers to it when there is no recording;
    // neither case copies a list.
    const QList<LiveTranscriptLine> none;
    const auto& lines = recording_ ? recording_->liveTranscript() : none;
    using S = TranscriptSegment::Speaker;
    hasMe_ =
        std::any_of(lines.begin(), lines.end(), [](const auto& l) { return l.speaker == S::Me; });
    hasThem_ =
        std::any_of(lines.begin(), lines.end(), [](const auto& l) { return l.speaker == S::Them; });
    // Counted on every live line: only the lines that changed are read again.
    qint64 words[2] = {0, 0};
    // Every speaker other than Me is counted in the second slot. The word count of a line is kept
    // by its place in the list.
    for (qsizetype i = 0; i < lines.size(); ++i)
        words[lines[i].speaker == S::Me ? 0 : 1] += lineWords_.at(i, lines[i].text, wordCount);
    lineWords_.keep(lines.size());
    // Speaking time is estimated from words at 2.5 per second, not measured: 150 words give 60 s.
    meSeconds_ = static_cast<double>(words[0]) / 2.5;
    themSeconds_ = static_cast<double>(words[1]) / 2.5;
    emit transcriptStatsChanged();
}

qint64 RecordingSessionModel::wordCount(const QString& text) {
    // The pieces between spaces, empty ones left out.
    qint64 words = 0;
    // A word is counted at its first character, so runs of spaces add nothing: "a  b" gives 2.
    // Only the plain space separates; two words joined by a tab or line feed count as one.
    bool inWord = false;
    for (const QChar c : text) {
        const bool space = c == u' ';
        if (!space && !inWord)
            ++words;
        inWord = !space;
    }
    return words;
}

// The same estimate made from scratch, without the kept counts; its rate has to match the one in
// recountTranscript().
double RecordingSessionModel::speakingSeconds(const QList<LiveTranscriptLine>& lines,
                                              TranscriptSegment::Speaker speaker) {
    qint64 words = 0;
    for (const LiveTranscriptLine& line : lines)
        if (line.speaker == speaker)
            words += wordCount(line.text);
    return static_cast<double>(words) / 2.5;
}

// Both forms cut off the fraction: 59.9 gives "59s" and 119 gives "1 min".
QString RecordingSessionModel::speakingText(double seconds) {
    if (seconds < 60)
        return QString::number(static_cast<qint64>(seconds)) + u's';
    return QString::number(static_cast<qint64>(seconds / 60)) + QStringLiteral(" min");
}

QString RecordingSessionModel::processingStageText() const {
    if (!recording_)
        return {};
    const auto& waiting = recording_->analyzingAfterSave();
    // The saved meeting's own stage is shown only once the processing flag is down; while it is
    // up, or if no stage is recorded for that meeting, the general label is used.
    if (!recording_->isProcessingMeeting() && waiting) {
        const auto stage = recording_->preparingStages().constFind(*waiting);
        if (stage != recording_->preparingStages().constEnd())
            return *stage + u'…';
    }
    return recording_->processingPhaseLabel() + u'…';
}

// A running recording hides the chip, even if an earlier meeting is still being worked on.
bool RecordingSessionModel::showsProcessingChip() const {
    return recording_ && !recording_->isRecording() &&
           (recording_->isProcessingMeeting() || recording_->analyzingAfterSave().has_value());
}

QString RecordingSessionModel::dateText() const {
    return dateText(recording_ ? recording_->recordingStartTime() : std::nullopt);
}

QString RecordingSessionModel::dateText(const std::optional<QDateTime>& start) {
    // No recording, one without a start time and one with an invalid time all end here.
    if (!start || !start->isValid())
        return tr("Today");
    // The abbreviated style: the month's short name, the day and the year, in the user's locale
    // and its order ("Dec 29, 2026", "29 Dec 2026").
    return DateText::abbreviatedDate(*start);
}

}  // namespace tessarine

#include "moc_RecordingSessionModel.cpp"
