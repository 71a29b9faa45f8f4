/*
 * Holds the texts typed for a meeting next to the stored title and notes they last agreed with,
 * and saves what differs. A load fills the fields, the setters take keystrokes, and a commit
 * builds an edit with one field and passes it to the shared save coroutine, which records or
 * clears that field's error. When the stored meeting changes, untouched fields take the new text
 * and typed ones stay. Save buttons compare with the page's current meeting, so that must be up to
 * date before they are updated.
 */
#include "meetingpage/MeetingPageEdits.h"

#include <QPointer>

#include "foundation/CanonicalText.h"
#include "meetingpage/MeetingPageModel.h"
#include "meetingpage/MeetingPageStyle.h"

namespace tessarine {

namespace {

// Decides whether a text differs enough to be saved or to enable a button; the plain == used
// elsewhere asks whether the exact characters changed.
bool sameText(const QString& a, const QString& b) {
    return CanonicalText::equivalent(a, b);
}

}  // namespace

MeetingPageEdits::MeetingPageEdits(MeetingPageModel& page) : page_(page) {}

// Lookups through value() add no entries, so a meeting or field without an error simply reads as
// an empty string.
QString MeetingPageEdits::fieldError(Field field) const {
    return page_.meetingId() ? fieldErrors_.value(*page_.meetingId()).value(int(field)) : QString();
}

// The error is filed under the meeting id passed in, not the one shown when the answer comes, so a
// late failure never lands on another meeting. Without a store the result is false and no error is
// recorded.
QCoro::Task<bool> MeetingPageEdits::saveMeetingEdits(QUuid meetingId, MeetingEdit edit) {
    QPointer<MeetingPageEdits> self(this);
    QPointer<MeetingPageArchive> store = page_.archive();
    if (!store)
        co_return false;
    const bool saved = co_await store->updateMeetingFields(meetingId, edit);
    // With this object gone the caller still gets the result, but no member may be touched.
    if (!self)
        co_return saved;
    QString error;
    if (!saved) {
        error = store ? store->errorMessageText() : QString();
        if (error.isEmpty())
            error = tr("The change could not be saved.");
    }
    // Indexing creates an entry for a meeting that has none. Only fields present in the edit are
    // marked: after a failed title save, a successful notes save leaves the title's error
    // standing.
    QHash<int, QString>& errors = fieldErrors_[meetingId];
    const auto mark = [&](bool touched, Field field) {
        if (!touched)
            return;
        if (saved)
            errors.remove(int(field));
        else
            errors.insert(int(field), error);
    };
    mark(edit.title.has_value(), Field::Title);
    mark(edit.notes.has_value(), Field::Notes);
    mark(edit.summary.has_value(), Field::Summary);
    // Drops the entry once no field has an error. The reference above points into that entry and
    // must not be used after this.
    if (errors.isEmpty())
        fieldErrors_.remove(meetingId);
    emit editsChanged();
    co_return saved;
}

// Handles title and notes; any field but Title is taken as notes. The summary has its own commit
// because its editor must close after a save.
void MeetingPageEdits::commitField(Field field, const QString& text) {
    const std::optional<Meeting>& m = page_.meeting();
    if (!m)
        return;
    MeetingEdit edit;
    // Untouched since it was loaded or last agreed with the store: not the user's text to save.
    const bool ownMeeting = loadedId_ == m->id;
    // Loaded as "Call", stored since as "Budget" and still "Call" in the field: the text equals
    // the loaded one, so nothing is saved over "Budget". If the loaded texts belong to another
    // meeting, only the comparison with the stored text counts.
    if (field == Field::Title) {
        if ((ownMeeting && text == loadedTitle_) || sameText(text, m->title))
            return;
        edit.title = text;
    } else {
        if ((ownMeeting && text == loadedNotes_) || sameText(text, m->notes))
            return;
        edit.notes = text;
    }
    // Not awaited: a failure reaches the page through the field's error and editsChanged.
    saveMeetingEdits(m->id, std::move(edit));
}

void MeetingPageEdits::commitTitle() {
    commitField(Field::Title, editableTitle_);
}
void MeetingPageEdits::commitNotes() {
    commitField(Field::Notes, editableNotes_);
}

// A summary still being edited is not part of this and is replaced by the next load.
void MeetingPageEdits::commitTypedTexts() {
    commitTitle();
    commitNotes();
}

// All fields are set before the first signal, so a slot that reads several of them sees one
// meeting's texts.
void MeetingPageEdits::load(const Meeting& m) {
    loadedId_ = m.id;
    editableTitle_ = loadedTitle_ = m.title;
    editableNotes_ = loadedNotes_ = m.notes;
    editableSummary_ = m.summary;
    isEditingSummary_ = false;
    emit editableTitleChanged();
    emit editableNotesChanged();
    emit editableSummaryChanged();
    emit editableTextsReloaded();
    emit editsChanged();
    updateSaveButtons();
}

// Leaves the summary alone; beginSummaryEdit reads the stored one afresh.
void MeetingPageEdits::follow(const Meeting& m) {
    if (m.id != loadedId_)
        return;
    // True when the field took the stored text; a field that agrees with it counts as untouched
    // from here on.
    const auto take = [](QString& editable, QString& loaded, const QString& stored) {
        // With "Call" in both editable and loaded, a stored "Budget" replaces both. With "Call 2"
        // typed over "Call", the typed text stays and false is returned.
        if (editable == loaded && stored != loaded) {
            editable = loaded = stored;
            return true;
        }
        // Takes the field's own text, not the stored one, because the untouched test above is an
        // exact ==. After a save of "Call 2" the field counts as untouched again and follows later
        // changes.
        if (sameText(editable, stored))
            loaded = editable;
        return false;
    };
    if (take(editableTitle_, loadedTitle_, m.title))
        emit editableTitleChanged();
    if (take(editableNotes_, loadedNotes_, m.notes)) {
        emit editableNotesChanged();
        emit editableTextsReloaded();  // the notes editor holds its own copy of the text
        updateSaveButtons(true, false);
    }
}

// Setting the same text again emits nothing, which also stops a two-way binding from echoing. The
// title has no Save button to update.
void MeetingPageEdits::setEditableTitle(const QString& text) {
    if (text == editableTitle_)
        return;
    editableTitle_ = text;
    emit editableTitleChanged();
}

void MeetingPageEdits::setEditableNotes(const QString& text) {
    if (text == editableNotes_)
        return;
    editableNotes_ = text;
    emit editableNotesChanged();
    updateSaveButtons(true, false);
}

void MeetingPageEdits::setEditableSummary(const QString& text) {
    if (text == editableSummary_)
        return;
    editableSummary_ = text;
    emit editableSummaryChanged();
    updateSaveButtons(false, true);
}

// A keystroke passes false for the half it did not touch, which then keeps its value. Without a
// meeting an updated button is disabled.
void MeetingPageEdits::updateSaveButtons(bool notes, bool summary) {
    const std::optional<Meeting>& m = page_.meeting();
    bool changed = false;
    if (notes) {
        const bool enabled = m && !sameText(editableNotes_, m->notes);
        // Must compare before the assignment below, or a change would never be noticed.
        changed |= enabled != notesSaveEnabled_;
        notesSaveEnabled_ = enabled;
    }
    if (summary) {
        const bool enabled = m && !sameText(editableSummary_, m->summary);
        changed |= enabled != summarySaveEnabled_;
        summarySaveEnabled_ = enabled;
    }
    if (changed)
        emit saveButtonsChanged();
}

// Starts from the stored summary, so summary text left over from an earlier edit is dropped.
void MeetingPageEdits::beginSummaryEdit() {
    const std::optional<Meeting>& m = page_.meeting();
    if (!m)
        return;
    editableSummary_ = m->summary;
    isEditingSummary_ = true;
    page_.state()->expandSummary();
    emit editableSummaryChanged();
    emit editableTextsReloaded();
    emit editsChanged();
    updateSaveButtons(false, true);
    emit page_.state()->stateChanged();
}

// An unchanged summary starts no save and leaves the editing flag as it is.
void MeetingPageEdits::commitSummary() {
    const std::optional<Meeting>& m = page_.meeting();
    if (!m || sameText(editableSummary_, m->summary))
        return;
    MeetingEdit edit;
    edit.summary = editableSummary_;
    // The pointer needs no check before the first await, since a QCoro task starts running inside
    // this call. Afterwards the id is compared too: if the page has moved on, the flag belongs to
    // another meeting's editor.
    [](QPointer<MeetingPageEdits> self, QUuid id, MeetingEdit edit) -> QCoro::Task<> {
        const bool saved = co_await self->saveMeetingEdits(id, std::move(edit));
        // A failed save keeps the editor and its text open with the store's error beside it.
        if (self && saved && self->page_.meetingId() == id) {
            self->isEditingSummary_ = false;
            emit self->editsChanged();
        }
    }(this, m->id, std::move(edit));
}

// Copies the text from the page's values, not what is being typed into the editor.
void MeetingPageEdits::copySummary() {
    MeetingPageStyle::copyToPasteboard(page_.values()->summary());
}
void MeetingPageEdits::copyTranscript() {
    MeetingPageStyle::copyToPasteboard(page_.values()->transcript());
}

}  // namespace tessarine

#include "moc_MeetingPageEdits.cpp"
