/*
 * Turns pasted or typed text into a stored meeting and then has it summarized and analyzed. The
 * transcript lives in the editor's document while one is attached and in a plain string otherwise;
 * reads, writes and the check that allows saving all follow that choice. A save takes a snapshot
 * of the fields, finds a title if none was given, and has the archive create the meeting. On
 * success it announces the meeting, asks the sheet to close and starts the summary, which leads to
 * the analyses. The saving and queued flags keep a second save from starting.
 */
#include "mainwindow/ManualMeetingSheetModel.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <malloc.h>

#include <algorithm>

#include "foundation/AsyncTimeout.h"
#include "foundation/Error.h"
#include "foundation/LocalAISettings.h"
#include "foundation/NotificationHub.h"
#include "foundation/Text.h"
#include "platform/CrashReporter.h"
#include "shared/MeetingValues.h"
#include "shared/ProcessingStages.h"
#include "shared/Summarizer.h"

namespace tessarine {

namespace {

const QString kGeneratingSummary = QStringLiteral("Generating summary...");
const QString kGeneratingTitle = QStringLiteral("Generating title...");
const QString kSavingMeeting = QStringLiteral("Saving meeting...");

// Whether anything but white space and line breaks is there; stops at the first such character,
// so a long paste costs nothing per keystroke.
bool hasVisibleText(const QString& text) {
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return !c.isSpace(); });
}

}  // namespace

namespace PastedTranscript {

// Splits at commas and line breaks, trims each piece and drops the blank ones: "ann, ,bob" gives
// "ann" and "bob". Duplicates stay, and the form of an entry is not checked.
QStringList attendeeEmails(const QString& attendeesText) {
    QStringList out;
    qsizetype start = 0;
    // Runs one step past the last character, so the end of the text closes the last piece as a
    // separator would; the size test in front keeps that step from reading out of range.
    for (qsizetype i = 0; i <= attendeesText.size(); ++i) {
        if (i < attendeesText.size() && attendeesText[i] != u',' && attendeesText[i] != u'\n')
            continue;
        const QString piece = attendeesText.mid(start, i - start).trimmed();
        if (!piece.isEmpty())
            out.append(piece);
        start = i + 1;
    }
    return out;
}

qsizetype wordCount(const QString& text) {
    // The qualified name is needed: unqualified, the call would find this function first and
    // recurse without end.
    return tessarine::wordCount(text);
}

// Grows by 60 for every 150 words and never falls below 60: 450 words give 180, while 40 words
// would give 16 and so give 60, as an empty text does.
double estimatedDuration(qsizetype words) {
    return std::max(60.0, double(words) / 150.0 * 60.0);
}

QString withoutNul(QString text) {
    if (text.contains(QChar(u'\0')))
        text.remove(QChar(u'\0'));
    return text;
}

}  // namespace PastedTranscript

ManualMeetingSheetModel::ManualMeetingSheetModel(QObject* parent)
    : QObject(parent), saveStatus_(kGeneratingSummary) {}

// The timer's context is the application, because a timer bound to this object would be dropped
// with it before it fires.
ManualMeetingSheetModel::~ManualMeetingSheetModel() {
    // A long paste leaves tens of megabytes of the editor's layout freed but kept by the C
    // library's heap; once the sheet's items have gone too (a moment later), it goes back to the
    // system.
    QTimer::singleShot(1000, QCoreApplication::instance(), [] { malloc_trim(0); });
}

void ManualMeetingSheetModel::setStore(MeetingsArchive* store) {
    if (store_ == store)
        return;
    store_ = store;
    Q_EMIT storeChanged();
}

void ManualMeetingSheetModel::setProcessing(ImportProcessing* processing) {
    if (processing_ == processing)
        return;
    processing_ = processing;
    Q_EMIT processingChanged();
}

QString ManualMeetingSheetModel::transcript() const {
    if (document_ && document_->textDocument())
        return document_->textDocument()->toPlainText();
    return transcript_;
}

void ManualMeetingSheetModel::setTranscript(const QString& text) {
    if (document_ && document_->textDocument()) {
        // The document's change signal, connected in setTranscriptDocument, announces the new text
        // and updates canSave_, so nothing is emitted here.
        document_->textDocument()->setPlainText(text);
        return;
    }
    transcript_ = text;
    Q_EMIT transcriptChanged();
    updateCanSave();
}

void ManualMeetingSheetModel::setTranscriptDocument(QQuickTextDocument* document) {
    if (document_ == document)
        return;
    // Without this, edits in the document left behind would still be announced as changes of this
    // transcript.
    if (document_ && document_->textDocument())
        disconnect(document_->textDocument(), nullptr, this, nullptr);
    document_ = document;
    if (document_ && document_->textDocument()) {
        connect(document_->textDocument(), &QTextDocument::contentsChanged, this, [this] {
            Q_EMIT transcriptChanged();
            updateCanSave();
        });
    }
    // The transcript now reads from another source, so its text and canSave_ may differ although
    // nobody typed.
    Q_EMIT transcriptChanged();
    updateCanSave();
}

void ManualMeetingSheetModel::updateCanSave() {
    bool can = false;
    if (const QTextDocument* doc = document_ ? document_->textDocument() : nullptr) {
        // Block by block from the top: a long paste is looked at only up to its first word.
        for (QTextBlock block = doc->begin(); block.isValid() && !can; block = block.next())
            can = hasVisibleText(block.text());
    } else {
        can = hasVisibleText(transcript_);
    }
    if (can == canSave_)
        return;
    canSave_ = can;
    Q_EMIT canSaveChanged();
}

void ManualMeetingSheetModel::setTitle(const QString& text) {
    title_ = text;
    Q_EMIT titleChanged();
}
void ManualMeetingSheetModel::setNotes(const QString& text) {
    notes_ = text;
    Q_EMIT notesChanged();
}
void ManualMeetingSheetModel::setAttendeesText(const QString& text) {
    attendeesText_ = text;
    Q_EMIT attendeesTextChanged();
}

void ManualMeetingSheetModel::setSaveStatus(const QString& status) {
    saveStatus_ = status;
    Q_EMIT stateChanged();
}

// Replaces the editor's selection with a long clipboard text in one assignment. False means that
// the editor was left untouched: there is none, the text is under the threshold, or the selection
// doesn't fit the text.
bool ManualMeetingSheetModel::pasteWhole(QQuickItem* editor) {
    const QString pasted = QGuiApplication::clipboard()->text();
    if (!editor || pasted.size() < wholePasteCharacters)
        return false;
    const int start = editor->property("selectionStart").toInt();
    const int end = editor->property("selectionEnd").toInt();
    QString text = editor->property("text").toString();
    if (start < 0 || end < start || end > text.size())
        return false;
    text.replace(start, end - start, pasted);
    editor->setProperty("text", text);
    // Set after the text, since the position may lie beyond the end of the old one.
    editor->setProperty("cursorPosition", start + int(pasted.size()));
    return true;
}

void ManualMeetingSheetModel::save() {
    if (!canSave_ || isSaving_ || isQueued_)
        return;
    // Set before runSave, which runs at once up to its first suspension, so a second press finds
    // the flag already up.
    isSaving_ = true;
    saveStatus_ = kGeneratingSummary;
    errorMessage_.reset();
    Q_EMIT stateChanged();
    using PastedTranscript::withoutNul;
    // NULs go before trimming: a NUL is not white space, so one at the end would shield the spaces
    // before it. The coroutine owns these copies, and later edits in the sheet don't reach the
    // save.
    runSave(withoutNul(title_).trimmed(), withoutNul(transcript()).trimmed(),
            withoutNul(notes_).trimmed(),
            PastedTranscript::attendeeEmails(withoutNul(attendeesText_)));
}

QCoro::Task<> ManualMeetingSheetModel::runSave(QString title, QString transcript, QString notes,
                                               QStringList attendees) {
    // The save goes on if the sheet goes meanwhile (its window closed): a meeting the store made
    // is still announced and summarized. Only the sheet's own state waits for it to be there.
    QPointer<ManualMeetingSheetModel> self(this);
    // Copied before the first suspension, because members can't be read once the sheet may be
    // gone. These pointers turn null if their objects go.
    QPointer<ImportProcessing> processing = processing_;
    QPointer<MeetingsArchive> store = store_;
    const TitleLimits limits = titleLimits_;
    const auto status = [self](const QString& text) {
        if (self)
            self->setSaveStatus(text);
    };

    if (title.isEmpty()) {
        status(kGeneratingTitle);
        title = co_await generateTitle(processing, transcript, limits);
    }
    status(kSavingMeeting);

    std::optional<Meeting> saved;
    if (store) {
        NewMeeting input;
        input.title = title;
        input.transcript = transcript;
        input.duration =
            PastedTranscript::estimatedDuration(PastedTranscript::wordCount(transcript));
        input.notes = notes;
        if (!attendees.isEmpty())
            input.attendees = attendees;
        input.source = QStringLiteral("manual");
        saved = co_await store->createMeeting(std::move(input));
    }

    // A missing store ends here too, as nothing was saved.
    if (!saved) {
        if (!self)
            co_return;
        self->isSaving_ = false;
        // A queued save stays blocked in save(), while a plain failure can be tried again.
        self->isQueued_ = store && store->lastCreateWasQueued();
        self->errorMessage_ = store && store->errorMessage()
                                  ? *store->errorMessage()
                                  : QStringLiteral("Failed to save meeting.");
        Q_EMIT self->stateChanged();
        co_return;
    }

    const Meeting meeting = *saved;
    // Opening the meeting may take the sheet down with the list it stands on.
    NotificationHub::instance().post(
        Notifications::meetingCreated,
        {{QStringLiteral("meetingId"), QVariant::fromValue(meeting.id)}});
    if (self) {
        self->isSaving_ = false;
        Q_EMIT self->stateChanged();
        Q_EMIT self->closeRequested();
    }
    // Not awaited: the summary runs on its own after the sheet was asked to close.
    if (meeting.hasTranscript())
        finishAfterSave(processing, meeting, transcript, notes);
}

// Uses only its arguments, as the sheet may be gone by now.
QCoro::Task<> ManualMeetingSheetModel::finishAfterSave(QPointer<ImportProcessing> processing,
                                                       Meeting meeting, QString transcript,
                                                       QString notes) {
    if (!processing)
        co_return;
    const Meeting summarized =
        co_await processing->summarizeMeeting(std::move(meeting), transcript, notes);
    // The processing object may have gone during the summary; a processing note on the result also
    // ends the road before the analyses.
    if (!processing || summarized.processingNote)
        co_return;
    co_await processing->startMeetingAnalyses(summarized);
}

QCoro::Task<QString> ManualMeetingSheetModel::generateTitle(QPointer<ImportProcessing> processing,
                                                            QString transcript,
                                                            TitleLimits limits) {
    QString title;
    try {
        // Shared ownership, also held by the lambda below, keeps the generator alive during the
        // call even if the processing object goes.
        const std::shared_ptr<TitleGenerator> generator =
            processing ? processing->titleGenerator() : nullptr;
        if (!generator)
            throw Error(QStringLiteral("No title engine is available."));
        const double limit = LocalAISettings::isPrivateMode() ? limits.privateMode : limits.cloud;
        title = co_await AsyncTimeout::run(limit, ProcessingStages::titleGeneration,
                                           [generator, transcript](CancellationToken token) {
                                               return generator->generateTitle(transcript,
                                                                               std::move(token));
                                           });
    } catch (...) {
        // A missing engine, a timeout and a failed call all end here: reported, then answered with
        // the default title, so a save never fails for want of a title.
        CrashReporter::captureError(std::current_exception());
        title.clear();
    }
    // An answer of white space alone counts as no title.
    title = title.trimmed();
    if (title.isEmpty())
        title = defaultMeetingTitle(QDateTime::currentDateTime());
    co_return title;
}

}  // namespace tessarine

#include "moc_ManualMeetingSheetModel.cpp"
