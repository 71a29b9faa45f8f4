/*
 * Derives a chaptered page's view values from the page model it refers to and from that page's
 * archive. The card maps are built by refreshCards() and kept in members under a signal of their
 * own; the other values are worked out at each read and announced by `changed`, which passes on
 * the page's signal. The meeting or the archive may be absent, so both are tested before the
 * archive is used. The methods that start a pass do not wait for it: its progress is read back
 * from the meeting's status and the archive's in-flight sets and error maps.
 */
#include "meetingpage/MeetingPageChaptered.h"

#include <cmath>

#include "foundation/DateText.h"
#include "meetingpage/ChapterCard.h"
#include "meetingpage/MeetingPageCards.h"
#include "meetingpage/MeetingPageModel.h"
#include "meetingpage/sections/MeetingPeople.h"
#include "meetings/LocalMeetingRepository.h"
#include "shared/MeetingValues.h"

namespace tessarine {

MeetingPageChaptered::MeetingPageChaptered(MeetingPageModel& page) : page_(page) {
    connect(&page, &MeetingPageModel::changed, this, &MeetingPageChaptered::changed);
    // Reads the page's document at once, so the page must have constructed it before it makes this
    // object. The connection above only forwards the signal and rebuilds no card: whoever replaces
    // the document has to call refreshCards() again.
    refreshCards();
}

std::optional<MeetingAnalysis::Unanalyzable> MeetingPageChaptered::unanalyzableReason() const {
    // The archive is asked only once the page has settled on the Unanalyzable layout, so a page
    // showing another layout gets no reason and no card.
    if (!page_.meeting() || page_.layout() != MeetingPageModel::Layout::Unanalyzable)
        return std::nullopt;
    return page_.archive() ? page_.archive()->unanalyzableReason(*page_.meeting()) : std::nullopt;
}

QVariantMap MeetingPageChaptered::unanalyzableValue() const {
    const auto reason = unanalyzableReason();
    if (!reason)
        return {};
    // The counts are added only when present, so a view finds a missing one undefined and can tell
    // it from a real 0.
    QVariantMap value{{QStringLiteral("reason"), reason->reason.toString()}};
    if (reason->words)
        value.insert(QStringLiteral("words"), *reason->words);
    if (reason->turns)
        value.insert(QStringLiteral("turns"), *reason->turns);
    if (reason->minutes)
        value.insert(QStringLiteral("minutes"), *reason->minutes);
    return value;
}

QVariantMap MeetingPageChaptered::unanalyzableCard() const {
    const auto reason = unanalyzableReason();
    return reason ? MeetingPageCards::unanalyzableCard(*reason) : QVariantMap();
}

void MeetingPageChaptered::refreshCards() {
    const MeetingAnalysis& analysis = page_.chapteredAnalysis();
    // An invalid QVariant reaches QML as undefined, which keeps "never generated" apart from a
    // generated but empty list.
    QVariant practice = analysis.practice
                            ? MeetingPageCards::practiceRows(analysis, *analysis.practice)
                            : QVariant();
    QVariantMap summary;
    if (analysis.summary && !analysis.summary->toString().isEmpty()) {
        summary = {{QStringLiteral("summary"), analysis.summary->toString()},
                   {QStringLiteral("subtitle"),
                    MeetingPageCards::summarySubtitle(analysis.summary->toString())}};
    }
    QVariantMap transcript = MeetingPageCards::transcriptCard(
        analysis,
        page_.meeting() ? page_.meeting()->speakerNames : MeetingPageCards::SpeakerNames());
    QVariantMap chapters = ChapterSection::toVariant(ChapterSection::build(analysis));
    // Everything is built and compared before a member is touched. When all four are equal nothing
    // is signalled and bindings keep their values; one difference replaces all four under a single
    // signal, so a listener never sees new cards mixed with old ones.
    if (practice == practiceScenarios_ && summary == summaryCard_ &&
        transcript == transcriptCard_ && chapters == chapterSection_)
        return;
    practiceScenarios_ = std::move(practice);
    summaryCard_ = std::move(summary);
    transcriptCard_ = std::move(transcript);
    chapterSection_ = std::move(chapters);
    emit chapteredCardsChanged();
}

bool MeetingPageChaptered::isBlocked() const {
    return page_.meeting() && page_.meeting()->analysisStatus == InsightsStatus::Analyzing;
}

QVariant MeetingPageChaptered::firstOpenChapter() const {
    const auto n = ChapterSection::firstOpenChapter(page_.chapteredAnalysis());
    return n ? QVariant(*n) : QVariant();
}

QVariant MeetingPageChaptered::firstVoiceSelection() const {
    const auto i = ChapterSection::firstVoiceSelection(page_.chapteredAnalysis());
    return i ? QVariant(qint64(*i)) : QVariant();
}

QVariantMap MeetingPageChaptered::chapterCard(const QVariant& n) const {
    // Undefined from QML arrives as an invalid variant; like null, it names no chapter.
    if (!n.isValid() || n.isNull())
        return {};
    bool ok = false;
    const qint64 number = n.toLongLong(&ok);
    // Text that is no number converts to 0, so without this test it would ask for chapter 0.
    if (!ok)
        return {};
    const MeetingAnalysis& analysis = page_.chapteredAnalysis();
    const MeetingAnalysis::Chapter* chapter = ChapterSection::chapterNumbered(analysis, number);
    return chapter ? ChapterCard::toVariant(ChapterCard::build(analysis, *chapter)) : QVariantMap();
}

void MeetingPageChaptered::hearVoiceMoment(int index) {
    const MeetingAnalysis& analysis = page_.chapteredAnalysis();
    // The voice part and its markers are both optional and must be tested before the size is read;
    // at() requires an index within the list.
    if (!analysis.voice || !analysis.voice->markers || index < 0 ||
        index >= analysis.voice->markers->size())
        return;
    const auto& marker = analysis.voice->markers->at(index);
    page_.playback()->playMoment(index, marker.at, marker.end);
}

// ---- The details row and popover

QString MeetingPageChaptered::detailsHeader(const Meeting& m, double duration,
                                            const QLocale& locale, const QTimeZone& zone) {
    // Converted before the weekday, day and time are taken, since a start near midnight can fall
    // on another day in another zone.
    const QDateTime date = (m.scheduledStart ? *m.scheduledStart : m.createdAt).toTimeZone(zone);
    // The month and day of that zone's calendar day (noon local time names the same day).
    const QString monthDay =
        DateText::abbreviatedMonthDay(QDateTime(date.date(), QTime(12, 0)), locale);
    QStringList parts{DateText::withPattern(date, QStringLiteral("ddd"), locale, zone) +
                          QStringLiteral(", ") + monthDay,
                      DateText::shortTime(date, locale, zone)};
    // Halves away from zero; a length that is no number, or beyond reason, shows no minutes.
    const double minutes = std::isfinite(duration) ? std::round(duration / 60) : 0;
    // Tested after rounding: 29 seconds round to 0 and are left out, 30 seconds give "1 min" and
    // 2520 give "42 min". The upper bound keeps the cast to qint64 within range.
    if (minutes > 0 && minutes < 1e12)
        parts << QString::number(qint64(minutes)) + QStringLiteral(" min");
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString MeetingPageChaptered::detailsHeader() const {
    const std::optional<Meeting>& m = page_.meeting();
    if (!m)
        return {};
    // A duration of 0 or less counts as absent and lets the analysis's own stand in.
    return detailsHeader(*m, m->duration > 0 ? m->duration : page_.chapteredAnalysis().duration);
}

QVariantMap MeetingPageChaptered::detailsRow() const {
    if (!page_.meeting())
        return {};
    const Meeting& m = *page_.meeting();
    JobLinks* jobs = page_.jobLinks();
    // A job id that finds no job reads the same as a meeting without one: "No job".
    const std::optional<Job> job = m.jobId && jobs ? jobs->findJob(*m.jobId) : std::nullopt;
    const MeetingAnalysis& analysis = page_.chapteredAnalysis();
    return {{QStringLiteral("date"),
             DateText::abbreviatedMonthDay(m.scheduledStart ? *m.scheduledStart : m.createdAt)},
            {QStringLiteral("job"), job ? MeetingPeople::jobLabel(*job) : tr("No job")},
            {QStringLiteral("singleSpeaker"), analysis.hasSingleSpeakerLabel()},
            {QStringLiteral("estimatedTimes"), analysis.isEstimatedTiming()}};
}

// ---- The chapter-analysis entry

MeetingPageChaptered::ChapterEntry MeetingPageChaptered::chapterEntry() const {
    MeetingPageArchive* meetings = page_.archive();
    if (!page_.meeting() || !meetings)
        return ChapterEntry::None;
    const Meeting& m = *page_.meeting();
    // These tests come before the status, so a demo, local or unanalyzable meeting gets no entry
    // even when its status is Analyzing or Failed.
    if (!meetings->isChapteredPageEnabled() || m.source == demoMeetingSource ||
        LocalMeetingRepository::isLocalMeeting(m) || meetings->unanalyzableReason(m))
        return ChapterEntry::None;
    // Staleness is judged against the page's clock at the moment of reading. Passing time sends no
    // signal from here, so the entry a view shows turns to Stale at the first `changed` after the
    // limit.
    if (m.analysisStatus == InsightsStatus::Analyzing)
        return meetings->isChapterAnalysisStale(m, page_.now()) ? ChapterEntry::Stale
                                                                : ChapterEntry::Analyzing;
    if (m.analysisStatus == InsightsStatus::Failed)
        return ChapterEntry::Failed;
    // The button needs all three signs of a result to be missing. A meeting marked Ready whose
    // document is not there yet gets None, so no second run is offered for it.
    if (!m.meetingAnalysis && m.analysisStatus != InsightsStatus::Ready && !m.analysisVersion) {
        // The status may not say Analyzing yet while a summary streams in or the page's analysis
        // after a save is on its way; without this test the button would show in the meantime.
        if (meetings->streamingSummaries().contains(m.id) || page_.analyzingAfterSave() == m.id)
            return ChapterEntry::Analyzing;
        return ChapterEntry::AnalyzeButton;
    }
    return ChapterEntry::None;
}

bool MeetingPageChaptered::chapterEntryAllowed() const {
    return page_.meeting() && page_.archive() &&
           page_.archive()->usesChapteredPage(*page_.meeting());
}

QString MeetingPageChaptered::chapterEntryTooltip() const {
    // The same condition guards startChapterAnalysis(), so the tooltip and the action agree.
    return chapterEntryAllowed()
               ? tr("Run the chaptered analysis")
               : tr("Needs a full transcript. Fix the processing problem on this page first.");
}

QString MeetingPageChaptered::chapterErrorText() const {
    MeetingPageArchive* meetings = page_.archive();
    // value() gives an empty string for a meeting without an error and adds no entry to the hash.
    return page_.meeting() && meetings ? meetings->chapterError().value(page_.meeting()->id)
                                       : QString();
}

// ---- The store's flags of the page's passes, and their callbacks

bool MeetingPageChaptered::isGeneratingPractice() const {
    MeetingPageArchive* meetings = page_.archive();
    return page_.meeting() && meetings &&
           meetings->practiceInFlight().contains(page_.meeting()->id);
}

QString MeetingPageChaptered::practiceError() const {
    MeetingPageArchive* meetings = page_.archive();
    return page_.meeting() && meetings ? meetings->practiceError().value(page_.meeting()->id)
                                       : QString();
}

bool MeetingPageChaptered::isVoiceRunning() const {
    MeetingPageArchive* meetings = page_.archive();
    return page_.meeting() && meetings && meetings->voiceInFlight().contains(page_.meeting()->id);
}

void MeetingPageChaptered::startChapterAnalysis() {
    // QML can call this whatever its button shows, so the condition is tested again here.
    if (!page_.meeting() || !page_.archive() || !chapterEntryAllowed())
        return;
    // The returned task is dropped: the coroutine starts with the call and goes on by itself. It
    // takes the meeting by value, so it keeps its own copy when the page moves to another meeting.
    page_.archive()->startChapterAnalysis(*page_.meeting());
}

void MeetingPageChaptered::keepMeeting() {
    if (page_.meeting() && page_.archive())
        page_.archive()->keepUnanalyzable(page_.meeting()->id);
}

void MeetingPageChaptered::generateChapterPractice() {
    if (page_.meeting() && page_.archive())
        page_.archive()->generatePracticeScenarios(*page_.meeting());
}

void MeetingPageChaptered::retryVoiceMoments() {
    // The pass itself, not the guarded start: a retry runs whatever the voice part says.
    if (page_.meeting() && page_.archive())
        page_.archive()->analyzeVoiceMoments(*page_.meeting());
}

}  // namespace tessarine

#include "moc_MeetingPageChaptered.cpp"
