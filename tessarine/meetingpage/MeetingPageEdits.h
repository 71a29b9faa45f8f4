#pragma once

#include <QtQml/qqmlregistration.h>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoroTask>
#include <optional>

#include "meetings/MeetingEdit.h"
#include "shared/Meeting.h"

namespace tessarine {

class MeetingPageModel;

// The page's edits of its meeting: the texts typed into the title, notes and summary, their Save
// buttons and errors, and the one save path every edit of the page takes (title, notes, summary,
// people, job).
class MeetingPageEdits : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("a part of MeetingPageModel")

    // The edited texts (a keystroke signals only its own field) and what their Save buttons and
    // errors show.
    Q_PROPERTY(
        QString editableTitle READ editableTitle WRITE setEditableTitle NOTIFY editableTitleChanged)
    Q_PROPERTY(
        QString editableNotes READ editableNotes WRITE setEditableNotes NOTIFY editableNotesChanged)
    Q_PROPERTY(QString editableSummary READ editableSummary WRITE setEditableSummary NOTIFY
                   editableSummaryChanged)
    Q_PROPERTY(bool isEditingSummary READ isEditingSummary NOTIFY editsChanged)
    Q_PROPERTY(bool notesSaveEnabled READ notesSaveEnabled NOTIFY saveButtonsChanged)
    Q_PROPERTY(bool summarySaveEnabled READ summarySaveEnabled NOTIFY saveButtonsChanged)
    Q_PROPERTY(QString titleError READ titleError NOTIFY editsChanged)
    Q_PROPERTY(QString notesError READ notesError NOTIFY editsChanged)
    Q_PROPERTY(QString summaryError READ summaryError NOTIFY editsChanged)

public:
    explicit MeetingPageEdits(MeetingPageModel& page);

    const QString& editableTitle() const { return editableTitle_; }
    void setEditableTitle(const QString& text);
    const QString& editableNotes() const { return editableNotes_; }
    void setEditableNotes(const QString& text);
    const QString& editableSummary() const { return editableSummary_; }
    void setEditableSummary(const QString& text);
    bool isEditingSummary() const { return isEditingSummary_; }
    bool notesSaveEnabled() const { return notesSaveEnabled_; }
    bool summarySaveEnabled() const { return summarySaveEnabled_; }
    QString titleError() const { return fieldError(Field::Title); }
    QString notesError() const { return fieldError(Field::Notes); }
    QString summaryError() const { return fieldError(Field::Summary); }

    // The page's one save path for an edit of its meeting: applied to the store's latest version,
    // only the edit's columns, in turn with the meeting's other edits. A failure keeps the store's
    // error text for the field it failed for.
    QCoro::Task<bool> saveMeetingEdits(QUuid meetingId, MeetingEdit edit);

    Q_INVOKABLE void commitTitle();
    Q_INVOKABLE void commitNotes();
    Q_INVOKABLE void beginSummaryEdit();
    Q_INVOKABLE void commitSummary();
    Q_INVOKABLE void copySummary();
    Q_INVOKABLE void copyTranscript();

    // The edited texts taken from the meeting (a meeting loaded, or another one shown).
    void load(const Meeting& meeting);
    // The loaded meeting as stored now: a title or notes the user has not typed into take the
    // stored text (a title the engine gave after the page opened), so that no commit writes back
    // the text the page was loaded with.
    void follow(const Meeting& meeting);
    // What was typed into the title and notes, saved onto the meeting shown.
    void commitTypedTexts();
    // The Save buttons: enabled while the edited text differs from the stored one.
    void updateSaveButtons(bool notes = true, bool summary = true);

Q_SIGNALS:
    void editsChanged();
    void editableTitleChanged();
    void editableNotesChanged();
    void editableSummaryChanged();
    void saveButtonsChanged();
    // The edited texts were loaded from the meeting (not typed): editors take them over.
    void editableTextsReloaded();

private:
    enum class Field { Title, Notes, Summary };

    void commitField(Field field, const QString& text);
    QString fieldError(Field field) const;

    MeetingPageModel& page_;
    QString editableTitle_;
    QString editableNotes_;
    // The stored title and notes the fields last agreed with: a field still holding it has not
    // been typed into.
    std::optional<QUuid> loadedId_;
    QString loadedTitle_;
    QString loadedNotes_;
    QString editableSummary_;
    bool isEditingSummary_ = false;
    bool notesSaveEnabled_ = false;
    bool summarySaveEnabled_ = false;
    // Errors of failed saves, per meeting and field, until that field saves.
    QHash<QUuid, QHash<int, QString>> fieldErrors_;
};

}  // namespace tessarine
