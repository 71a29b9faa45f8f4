/*
 * Turns one voice moment of the analysis document into the strings, colours and waveform window of
 * its card, then into a map for QML. build fills the card field by field and calls window for the
 * stretch of recording to draw; toVariant copies the finished card under string keys. Nothing is
 * kept between calls, and an optional text that is absent becomes an empty string.
 */
#include "meetingpage/voice/VoiceMomentCard.h"

#include <QCoreApplication>
#include <QVariantList>

#include <algorithm>
#include <cmath>

#include "meetingpage/MeetingPageStyle.h"
#include "meetingpage/voice/VoiceMomentStyle.h"

namespace tessarine::VoiceMomentCard {

using Voice = MeetingAnalysis::VoiceAnalysis;

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("VoiceMoments", text);
}

QString text(const std::optional<MeetingAnalysis::Text>& value) {
    return value ? value->toString() : QString();
}

// Whole frames of the window, at least one; a window that is not a finite number of frames
// counts as one, and one beyond any real recording is held where a count still fits.
qint64 framesIn(double span, double frame) {
    const double frames = std::ceil(span / frame);
    // The negated comparison is also true for NaN, whose cast to an integer would be undefined.
    if (!(frames >= 1))
        return 1;
    return frames >= 1e15 ? qint64(1e15) : qint64(frames);
}

}  // namespace

// Reaches 30 s to each side of the moment, cut at 0 and at the recording's end. A moment from 100
// to 110 s in a long recording gives 70 to 140 s; with 0.25 s frames that is 280 frames, and (280
// + 159) / 160 = 2 frames per bar, so 140 bars.
Window window(const MeetingAnalysis& analysis, const Voice& voice, const Voice::Marker& marker) {
    Window w;
    w.from = std::max(marker.at - 30, 0.0);
    w.to = std::min(marker.end + 30, analysis.effectiveDuration());
    // A missing or NaN frame length counts as 0.5 s; the 0.01 floor keeps zero and negative
    // lengths out of the division.
    const double frame =
        voice.frame && !std::isnan(*voice.frame) ? std::max(*voice.frame, 0.01) : 0.5;
    // Rounding up keeps the bars within maxBars: 280 / 160 rounded down would give 1 frame per bar
    // and 280 bars.
    w.step = std::max<qint64>(1, (framesIn(w.to - w.from, frame) + maxBars - 1) / maxBars);
    return w;
}

Card build(const MeetingAnalysis& analysis, const Voice& voice, qsizetype index,
           const Voice::Marker& marker) {
    Card c;
    c.index = index;
    c.name = marker.name.toString();
    c.accent = VoiceMomentStyle::accent(marker.verdict);
    c.tint = VoiceMomentStyle::tint(marker.verdict);
    c.at = marker.at;
    c.end = marker.end;
    c.range = MeetingPageStyle::timeLabel(marker.at) + u'\u2013' +
              MeetingPageStyle::timeLabel(marker.end);
    c.place = c.range;
    if (const auto chapter = analysis.chapter(marker.at))
        c.place += tr(" \u00B7 in ") + chapter->title.toString();
    if (marker.quoteThem && !marker.quoteThem->isEmpty())
        c.quote = tr("after \u201C") + marker.quoteThem->toString() + u'\u201D';
    c.headline = text(marker.headline);

    const std::optional<Voice::Heard>& heard = marker.heard;
    const QString emotion =
        heard ? MeetingPageStyle::capitalizingFirstLetter(text(heard->emotion)) : QString();
    // The marker's own wording wins and the listener's evidence stands in for it. Only presence is
    // tested, so a wording that is present but empty is still used.
    c.youSounded = marker.howYouSounded ? marker.howYouSounded->toString()
                   : heard              ? text(heard->evidence)
                                        : QString();
    // The full stops stay when a part is missing ("Guarded. ."), as the backend's texts are shown.
    c.theyHeard = marker.howTheyHeard ? marker.howTheyHeard->toString()
                  : heard             ? emotion + u". "_qs + text(heard->sounded) + u'.'
                                      : QString();

    c.window = window(analysis, voice, marker);
    c.fromLabel = MeetingPageStyle::timeLabel(c.window.from);
    c.toLabel = MeetingPageStyle::timeLabel(c.window.to);
    for (const Voice::Chip& chip : marker.chips.value_or(QList<Voice::Chip>()))
        c.chips.append({chip.label.toString(), chip.value.toString(), text(chip.note)});

    // The flag and both listener texts are set together, so the texts stay empty while it is
    // false. A missing confidence reads "0/5".
    if (heard) {
        c.heard = true;
        c.heardSummary = tr("What the listener heard \u00B7 ") + emotion +
                         tr(" \u00B7 confidence ") +
                         QString::number(heard->confidence.value_or(0)) + u"/5"_qs;
        c.heardText = text(heard->sounded) + u". "_qs + text(heard->evidence);
    }
    c.tryEyebrow = marker.verdict == Voice::MomentVerdict::For ? tr("Keep doing") : tr("Next time");
    c.tryText = text(marker.nextTime);
    return c;
}

// QML looks these keys up by name at run time, so renaming one here still compiles but leaves its
// binding undefined. The window is flattened into from, to and step.
QVariantMap toVariant(const Card& c) {
    QVariantList chips;
    for (const Chip& chip : c.chips)
        chips.append(QVariantMap{
            {u"label"_qs, chip.label}, {u"value"_qs, chip.value}, {u"note"_qs, chip.note}});
    return {
        {u"index"_qs, int(c.index)},
        {u"name"_qs, c.name},
        {u"accent"_qs, c.accent},
        {u"tint"_qs, c.tint},
        {u"at"_qs, c.at},
        {u"end"_qs, c.end},
        {u"range"_qs, c.range},
        {u"place"_qs, c.place},
        {u"quote"_qs, c.quote},
        {u"headline"_qs, c.headline},
        {u"youSounded"_qs, c.youSounded},
        {u"theyHeard"_qs, c.theyHeard},
        {u"from"_qs, c.window.from},
        {u"to"_qs, c.window.to},
        {u"step"_qs, double(c.window.step)},
        {u"fromLabel"_qs, c.fromLabel},
        {u"toLabel"_qs, c.toLabel},
        {u"chips"_qs, chips},
        {u"heard"_qs, c.heard},
        {u"heardSummary"_qs, c.heardSummary},
        {u"heardText"_qs, c.heardText},
        {u"tryEyebrow"_qs, c.tryEyebrow},
        {u"tryText"_qs, c.tryText},
    };
}

}  // namespace tessarine::VoiceMomentCard
