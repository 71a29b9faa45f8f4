#pragma once

#include <QtQml/qqmlregistration.h>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QVariantList>

#include "shared/Meeting.h"

namespace tessarine {

class MeetingPageModel;

// What the page shows of its meeting: the texts, the statuses, and which cards and bars the
// layout shows for them. Follows the page's `changed` (and `streamingChanged` for a summary
// being written).
class MeetingPageValues : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("a part of MeetingPageModel")

    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString dateLine READ dateLine NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(QString notes READ notes NOTIFY changed)
    Q_PROPERTY(QString transcript READ transcript NOTIFY changed)
    // The timed segments: {start (seconds), time ("m:ss"), speaker, text}.
    Q_PROPERTY(QVariantList transcriptSegments READ transcriptSegments NOTIFY changed)
    Q_PROPERTY(QString source READ source NOTIFY changed)
    Q_PROPERTY(bool isLocalMeeting READ isLocalMeeting NOTIFY changed)
    Q_PROPERTY(bool hasProcessingNote READ hasProcessingNote NOTIFY changed)
    Q_PROPERTY(QString processingNote READ processingNote NOTIFY changed)
    Q_PROPERTY(bool showsProcessingBanner READ showsProcessingBanner NOTIFY changed)
    Q_PROPERTY(QString insightsStatus READ insightsStatus NOTIFY changed)
    Q_PROPERTY(bool showsNotesCard READ showsNotesCard NOTIFY changed)
    Q_PROPERTY(bool showsSummaryCard READ showsSummaryCard NOTIFY changed)
    Q_PROPERTY(bool showsVoiceDeliveryCard READ showsInsightsReadyCards NOTIFY changed)
    Q_PROPERTY(bool showsPracticeScenariosCard READ showsInsightsReadyCards NOTIFY changed)
    Q_PROPERTY(bool showsSummarizeButton READ showsSummarizeButton NOTIFY changed)
    Q_PROPERTY(bool showsChatBar READ showsChatBar NOTIFY changed)
    Q_PROPERTY(bool showsAudioBarInset READ showsAudioBarInset NOTIFY changed)
    Q_PROPERTY(bool showsAudioBarOverlay READ showsAudioBarOverlay NOTIFY changed)
    // A summary being written for the meeting: present, possibly empty.
    Q_PROPERTY(bool isStreamingSummary READ isStreamingSummary NOTIFY streamingChanged)
    Q_PROPERTY(QString streamingSummary READ streamingSummary NOTIFY streamingChanged)

public:
    explicit MeetingPageValues(MeetingPageModel& page);

    QString title() const;
    QString dateLine() const;
    // The date and, for a meeting with a length, " · " and its minutes and seconds.
    static QString dateLine(const Meeting& meeting, const QLocale& locale = QLocale());
    QString summary() const;
    QString notes() const;
    QString transcript() const;
    QVariantList transcriptSegments() const;
    QString source() const;
    bool isLocalMeeting() const;
    bool hasProcessingNote() const;
    QString processingNote() const;
    bool showsProcessingBanner() const;
    QString insightsStatus() const;
    bool showsNotesCard() const;
    bool showsSummaryCard() const;
    bool showsInsightsReadyCards() const;
    bool showsSummarizeButton() const;
    bool showsChatBar() const;
    bool showsAudioBarInset() const;
    bool showsAudioBarOverlay() const;
    bool isStreamingSummary() const;
    QString streamingSummary() const;

Q_SIGNALS:
    void changed();
    void streamingChanged();

private:
    MeetingPageModel& page_;
};

}  // namespace tessarine
