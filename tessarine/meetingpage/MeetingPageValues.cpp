/*
 * Derives what the meeting page shows from the page model at each read and stores no values of its
 * own. The constructor passes the model's two signals on to the bindings of these properties.
 * Getters that read the meeting answer empty or false when there is none, and those for cards and
 * bars combine it with the layout, the audio address and the summary being streamed.
 */
#include "meetingpage/MeetingPageValues.h"

#include "foundation/DateText.h"
#include "meetingpage/MeetingPageModel.h"
#include "meetings/LocalMeetingRepository.h"
#include "shared/MeetingValues.h"
#include "shared/TranscriptRows.h"

namespace tessarine {

// The getters read through the stored reference, so the page must outlive this object.
MeetingPageValues::MeetingPageValues(MeetingPageModel& page) : page_(page) {
    connect(&page, &MeetingPageModel::changed, this, &MeetingPageValues::changed);
    connect(&page, &MeetingPageModel::streamingChanged, this, &MeetingPageValues::streamingChanged);
}

QString MeetingPageValues::title() const {
    return page_.meeting() ? page_.meeting()->title : QString();
}

QString MeetingPageValues::dateLine(const Meeting& m, const QLocale& locale) {
    QString line = DateText::longDate(m.createdAt, locale) + QStringLiteral(" at ") +
                   DateText::shortTime(m.createdAt, locale);
    // A zero or negative duration ends the line at the time, with no separator left hanging.
    if (m.duration > 0)
        line += QStringLiteral(" · ") + formattedDuration(m);
    return line;
}

QString MeetingPageValues::dateLine() const {
    return page_.meeting() ? dateLine(*page_.meeting()) : QString();
}
QString MeetingPageValues::summary() const {
    return page_.meeting() ? page_.meeting()->summary : QString();
}
QString MeetingPageValues::notes() const {
    return page_.meeting() ? page_.meeting()->notes : QString();
}
QString MeetingPageValues::transcript() const {
    return page_.meeting() ? page_.meeting()->transcript : QString();
}

QVariantList MeetingPageValues::transcriptSegments() const {
    const std::optional<Meeting>& m = page_.meeting();
    // A meeting without timed segments gives no rows, though transcript() may still have its text.
    if (!m || !m->timestampedTranscript)
        return {};
    const Meeting& meeting = *m;
    // The lambda borrows the meeting, so it must not be called after the model replaces it.
    return transcriptRows(*meeting.timestampedTranscript, [&meeting](const TranscriptSegment& s) {
        return meeting.speakerDisplayName(s);
    });
}

QString MeetingPageValues::source() const {
    return page_.meeting() ? page_.meeting()->source : QString();
}

bool MeetingPageValues::isLocalMeeting() const {
    return page_.meeting() && LocalMeetingRepository::isLocalMeeting(*page_.meeting());
}

bool MeetingPageValues::hasProcessingNote() const {
    // Tests that a note is present, not that it has text.
    return page_.meeting() && page_.meeting()->processingNote;
}

QString MeetingPageValues::processingNote() const {
    // The check covers both the meeting and the note, so neither dereference can meet an empty
    // one.
    return hasProcessingNote() ? *page_.meeting()->processingNote : QString();
}

bool MeetingPageValues::showsProcessingBanner() const {
    using Layout = MeetingPageModel::Layout;
    const Layout layout = page_.layout();
    // A layout added later shows the banner unless it is excluded here too.
    return hasProcessingNote() && layout != Layout::Loading && layout != Layout::Preparing &&
           layout != Layout::Empty;
}

QString MeetingPageValues::insightsStatus() const {
    return page_.meeting() ? toString(page_.meeting()->insightsStatus) : QString();
}

bool MeetingPageValues::showsNotesCard() const {
    // The notes card gives way to the summary card, so the two never show together.
    return page_.found() && !showsSummaryCard();
}

bool MeetingPageValues::showsSummaryCard() const {
    // A stream opens the card before its first text arrives, while the stored summary is still
    // empty.
    return page_.meeting() && (!page_.meeting()->summary.isEmpty() || isStreamingSummary());
}

// Two properties read this, for the voice delivery and practice scenarios cards, so a change here
// moves both.
bool MeetingPageValues::showsInsightsReadyCards() const {
    return page_.meeting() && page_.meeting()->insightsStatus == InsightsStatus::Ready;
}

bool MeetingPageValues::showsSummarizeButton() const {
    return page_.meeting() && page_.meeting()->hasTranscript() && !page_.meeting()->processingNote;
}

bool MeetingPageValues::showsChatBar() const {
    return page_.meeting() && page_.meeting()->source != demoMeetingSource;
}

bool MeetingPageValues::showsAudioBarInset() const {
    using Layout = MeetingPageModel::Layout;
    const Layout layout = page_.layout();
    // Chaptered is left to showsAudioBarOverlay(), which requires it, so at most one bar shows.
    // Preparing may show this one, though it hides the processing banner.
    return layout != Layout::Chaptered && layout != Layout::Loading &&
           layout != Layout::Unanalyzable && layout != Layout::Empty && !page_.audioUrl().isEmpty();
}

bool MeetingPageValues::showsAudioBarOverlay() const {
    // The bar appears once the page's own transport is marked as not visible;
    // showTimelineTransport() sets that mark back for a newly loaded meeting.
    return page_.layout() == MeetingPageModel::Layout::Chaptered &&
           !page_.state()->timelineTransportVisible() && !page_.audioUrl().isEmpty();
}

bool MeetingPageValues::isStreamingSummary() const {
    return page_.streaming().has_value();
}

QString MeetingPageValues::streamingSummary() const {
    // Empty both without a stream and before its first text; isStreamingSummary() tells the two
    // apart.
    return page_.streaming().value_or(QString());
}

}  // namespace tessarine

#include "moc_MeetingPageValues.cpp"
