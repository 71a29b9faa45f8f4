#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QString>
#include <QStringList>

#include <QCoroTask>
#include <optional>

#include "mainwindow/ImportProcessing.h"
#include "mainwindow/MeetingsArchive.h"
#include "shared/Meeting.h"

namespace tessarine {

// The pure rules of a meeting made from a pasted transcript.
namespace PastedTranscript {
// The attendee texts of the field: split at commas and line feeds, trimmed, blanks dropped; order,
// case and duplicates kept, and nothing has to look like an address.
QStringList attendeeEmails(const QString& attendeesText);
// Pieces between runs of white space.
qsizetype wordCount(const QString& text);
// Seconds at 150 words a minute, never under a minute.
double estimatedDuration(qsizetype words);
// NUL characters removed: they carry nothing in a transcript, and a text column of the hosted
// database refuses them, which would keep the meeting queued for ever.
QString withoutNul(QString text);
}  // namespace PastedTranscript

// The "Import transcript" sheet apart from drawing: the four fields, the save (title generation
// when none was typed, the archive's create, "meetingCreated", closing) and the summary and
// analyses that follow in the background, whether or not the sheet still exists.
// Main thread only.
class ManualMeetingSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tessarine::MeetingsArchive* store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(tessarine::ImportProcessing* processing READ processing WRITE setProcessing NOTIFY
                   processingChanged)
    Q_PROPERTY(QString title MEMBER title_ NOTIFY titleChanged)
    Q_PROPERTY(QString transcript READ transcript WRITE setTranscript NOTIFY transcriptChanged)
    // The editor's own document, when a view edits the transcript: its text is read at the
    // save, never copied at a keystroke.
    Q_PROPERTY(QQuickTextDocument* transcriptDocument READ transcriptDocument WRITE
                   setTranscriptDocument NOTIFY transcriptChanged)
    Q_PROPERTY(QString notes MEMBER notes_ NOTIFY notesChanged)
    Q_PROPERTY(QString attendeesText MEMBER attendeesText_ NOTIFY attendeesTextChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY canSaveChanged)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY stateChanged)
    Q_PROPERTY(bool isQueued READ isQueued NOTIFY stateChanged)
    Q_PROPERTY(QString saveStatus READ saveStatus NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY stateChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY stateChanged)

public:
    // Title generation's limits, in seconds; tests shorten them.
    struct TitleLimits {
        double cloud = 60;
        double privateMode = 900;
    };

    explicit ManualMeetingSheetModel(QObject* parent = nullptr);
    ~ManualMeetingSheetModel() override;

    MeetingsArchive* store() const { return store_; }
    void setStore(MeetingsArchive* store);
    ImportProcessing* processing() const { return processing_; }
    void setProcessing(ImportProcessing* processing);
    void setTitleLimits(TitleLimits limits) { titleLimits_ = limits; }

    QString transcript() const;
    void setTranscript(const QString& text);
    QQuickTextDocument* transcriptDocument() const { return document_; }
    void setTranscriptDocument(QQuickTextDocument* document);
    void setTitle(const QString& text);
    void setNotes(const QString& text);
    void setAttendeesText(const QString& text);
    bool canSave() const { return canSave_; }
    bool isSaving() const { return isSaving_; }
    bool isQueued() const { return isQueued_; }
    const QString& saveStatus() const { return saveStatus_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    bool hasError() const { return errorMessage_.has_value(); }
    QStringList attendeeEmails() const { return PastedTranscript::attendeeEmails(attendeesText_); }

    // "Import transcript" and Return: nothing unless there is a transcript and no save has run
    // or been queued.
    Q_INVOKABLE void save();
    // The paste key in `editor` (a text area) with a long text on the clipboard: the editor's
    // text is set whole, with the clipboard's text in place of the selection, and true; false,
    // with nothing done, for a short one, which the editor pastes itself. Qt Quick's text edit
    // makes drawing nodes for every line of an insertion but only for the lines in view of a
    // text set whole: a 5 MB paste took over a gigabyte. Such a paste cannot be undone.
    Q_INVOKABLE bool pasteWhole(QQuickItem* editor);
    // From how many characters a paste is set whole.
    static constexpr qsizetype wholePasteCharacters = 16 * 1024;

    // The save after its guards, from the trimmed fields; tests await it.
    QCoro::Task<> runSave(QString title, QString transcript, QString notes, QStringList attendees);
    // The summary, then the analyses unless the summary left a note. Holds its own copies and
    // only the processing, so closing the sheet does not end it.
    static QCoro::Task<> finishAfterSave(QPointer<ImportProcessing> processing, Meeting meeting,
                                         QString transcript, QString notes);
    // Never fails: a blank answer, an error or the time limit give the default title.
    static QCoro::Task<QString> generateTitle(QPointer<ImportProcessing> processing,
                                              QString transcript, TitleLimits limits);

Q_SIGNALS:
    void storeChanged();
    void processingChanged();
    void titleChanged();
    void transcriptChanged();
    void notesChanged();
    void attendeesTextChanged();
    void canSaveChanged();
    void stateChanged();
    // The meeting exists: the sheet goes.
    void closeRequested();

private:
    QString errorMessageText() const { return errorMessage_.value_or(QString()); }
    void setSaveStatus(const QString& status);
    void updateCanSave();

    QPointer<MeetingsArchive> store_;
    QPointer<ImportProcessing> processing_;
    QString title_;
    QString transcript_;
    QPointer<QQuickTextDocument> document_;
    QString notes_;
    QString attendeesText_;
    bool canSave_ = false;
    bool isSaving_ = false;
    bool isQueued_ = false;
    QString saveStatus_;
    std::optional<QString> errorMessage_;
    TitleLimits titleLimits_;
};

}  // namespace tessarine
