#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include "shared/Meeting.h"

namespace tessarine {

class MeetingPageModel;

// Deleting the meeting (asked, then confirmed: the page goes home first) and running its failed
// processing again (the notes card's Summarize, the processing banner).
class MeetingPageDeleteRetry : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("a part of MeetingPageModel")

    Q_PROPERTY(bool showDeleteConfirmation MEMBER showDeleteConfirmation_ NOTIFY deletionChanged)

public:
    enum class RetryKind { Transcription, Summary };

    explicit MeetingPageDeleteRetry(MeetingPageModel& page);

    Q_INVOKABLE void requestDelete();
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void cancelDelete();

    Q_INVOKABLE void summarize();
    void retryProcessing(RetryKind kind);
    // What the processing banner runs again: transcription without a transcript or with kept
    // source recordings, else the summary.
    static RetryKind retryKindFor(const Meeting& meeting);

Q_SIGNALS:
    void deletionChanged();

private:
    MeetingPageModel& page_;
    bool showDeleteConfirmation_ = false;
};

}  // namespace tessarine
