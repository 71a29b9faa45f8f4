/*
 * Works out the header and status wording, the data of a row and the geometry of the strip from
 * the voice part of the document. The section functions choose texts by state and by which
 * optional fields are present; the strip functions turn seconds into percent for pins and
 * fractions for spans, both relative to the duration passed in. No state is kept, so the caller
 * has to ask again when the document, the running flag or the time changes.
 */
#include "meetingpage/voice/VoiceMomentsSection.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

#include "foundation/Text.h"
#include "meetingpage/MeetingPageStyle.h"
#include "meetingpage/voice/VoiceMomentStyle.h"

namespace tessarine {

using Voice = MeetingAnalysis::VoiceAnalysis;

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("VoiceMoments", text);
}

bool reasonIs(const Voice& voice, QStringView reason) {
    return voice.reason && voice.reason->is(reason);
}

}  // namespace

namespace VoiceMomentsSection {

// Counts up to six are spelled out: 3 reads words[2], "Three". The macro only marks a word for
// extraction; the translation is looked up on each call.
QString readyTitle(qsizetype moments) {
    if (moments <= 0)
        return tr("Nothing stood out in the audio");
    static const char* const words[] = {
        QT_TRANSLATE_NOOP("VoiceMoments", "One"),   QT_TRANSLATE_NOOP("VoiceMoments", "Two"),
        QT_TRANSLATE_NOOP("VoiceMoments", "Three"), QT_TRANSLATE_NOOP("VoiceMoments", "Four"),
        QT_TRANSLATE_NOOP("VoiceMoments", "Five"),  QT_TRANSLATE_NOOP("VoiceMoments", "Six")};
    const QString count = moments <= 6 ? tr(words[moments - 1]) : QString::number(moments);
    return count + tr(" moment") + (moments == 1 ? QString() : tr("s")) +
           tr(" worth hearing again");
}

QString notReadyTitle() {
    return tr("Moments worth hearing again");
}

QString subtitle() {
    return tr(
        "What the transcript can\u2019t show: where you sounded confident, excited or defensive, "
        "and how it probably came across.");
}

bool isReady(const std::optional<Voice>& voice) {
    return voice && voice->available;
}

// A running pass wins over whatever the document says, even when it has no voice part yet. Whether
// the part is available is not looked at here.
StatusPanel status(const std::optional<Voice>& voice, bool isRunning, const QDateTime& now) {
    const StatusPanel listening{tr("Listening to the recording\u2026"), {}, true, false};
    const QString cannot = tr("Audio can\u2019t be analyzed for this meeting.");
    const StatusPanel imported{
        cannot, tr("This meeting was imported, so there is no recording to listen to."), false,
        false};
    if (isRunning)
        return listening;
    if (!voice)
        return imported;
    if (reasonIs(*voice, u"analyzing"))
        return voice->isStale(now)
                   ? StatusPanel{tr("Voice analysis did not finish."), {}, false, true}
                   : listening;
    if (reasonIs(*voice, u"imported"))
        return imported;
    if (reasonIs(*voice, u"no_audio"))
        return {cannot, tr("The recording for this meeting is not on this computer."), false,
                false};
    // Any other reason, or none at all, ends here with a retry on offer.
    return {tr("Voice analysis did not run."), {}, false, true};
}

bool refreshes(const std::optional<Voice>& voice, bool isRunning) {
    return voice && !voice->available && reasonIs(*voice, u"analyzing") && !isRunning;
}

Row row(const MeetingAnalysis& analysis, qsizetype index, const Voice::Marker& marker) {
    Row r;
    r.index = index;
    r.name = marker.name.toString();
    r.accent = VoiceMomentStyle::accent(marker.verdict);
    // The choice goes by presence, so a one-liner that is present but empty hides the headline.
    r.summary = marker.oneLiner   ? marker.oneLiner->toString()
                : marker.headline ? marker.headline->toString()
                                  : QString();
    r.place = MeetingPageStyle::timeLabel(marker.at);
    if (const auto chapter = analysis.chapter(marker.at))
        r.place += u" \u00B7 "_qs + chapter->title.toString();
    r.at = marker.at;
    r.end = marker.end;
    return r;
}

}  // namespace VoiceMomentsSection

namespace VoiceMomentsStrip {

// Label widths are estimated in percent of the timeline. With a duration of 600 s and 8-character
// names, each label is 8 wide: a moment from 60 to 80 s is centred at 11.7 and ends at 15.7. One
// from 84 to 96 s is centred at 15 and starts at 11, so it takes the lower row.
QList<Pin> pins(const QList<Voice::Marker>& markers, double duration) {
    QList<Pin> out;
    out.reserve(markers.size());
    // Far enough left that a first pin near 0, whose label starts below zero, still counts as
    // clear.
    double ends[2] = {-100, -100};
    for (qsizetype i = 0; i < markers.size(); ++i) {
        const Voice::Marker& m = markers[i];
        // The pin stands at the middle of the moment but at most 20 s after its start, so a 200 s
        // moment is pinned 20 s in.
        const double center = (m.at + std::min(40.0, m.end - m.at) / 2) * 100 / duration;
        const double width = double(graphemeCount(m.name.toString())) * 0.75 + 2;
        const double left = center - width / 2;
        const int row = left >= ends[0] ? 0 : left >= ends[1] ? 1 : 0;
        ends[row] = left + width;
        out.append({i, center, row});
    }
    return out;
}

bool twoRows(const QList<Pin>& pins) {
    return std::any_of(pins.begin(), pins.end(), [](const Pin& p) { return p.row == 1; });
}

double tickStep(double duration) {
    if (duration > 2400)
        return 600;
    if (duration > 1200)
        return 300;
    if (duration > 400)
        return 120;
    return 60;
}

// The margin drops a tick that would fall too near the end. For 1000 s the step is 120 and the
// limit 952, so the ticks run from 0 to 840 and 960 is left out. At 24 s or less even the tick at
// 0 fails the test and the list is empty.
QList<double> ticks(double duration, qsizetype maxCount) {
    QList<double> out;
    if (!std::isfinite(duration))
        return out;
    const double step = tickStep(duration);
    for (qsizetype k = 0; k < maxCount; ++k) {
        const double t = double(k) * step;
        if (!(t < duration - 0.4 * step))
            break;
        out.append(t);
    }
    return out;
}

double spanStart(const Voice::Marker& marker, double duration) {
    return marker.at / duration;
}

// A 6 s moment in an hour would be 0.0017 wide and is widened to 0.006. NaN, as from 0 / 0, gets
// the same minimum.
double spanWidth(const Voice::Marker& marker, double duration) {
    const double width = (marker.end - marker.at) / duration;
    return std::isnan(width) ? 0.006 : std::max(0.006, width);
}

// A document that does not say whether there is such a track counts as having none.
QString themLegend(const Voice& voice) {
    return voice.hasThemTrack.value_or(false) ? tr("Them") : tr("Them (from the mix)");
}

}  // namespace VoiceMomentsStrip

}  // namespace tessarine
