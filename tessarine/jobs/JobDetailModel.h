#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariantList>

#include <functional>
#include <optional>

#include "design/KeyedRowsModel.h"
#include "jobs/Job.h"
#include "jobs/JobPractice.h"
#include "shared/MeetingList.h"

namespace tessarine {

class JobsStore;
Q_MOC_INCLUDE("jobs/JobsStore.h")
class SelectionBinding;
struct Meeting;

// The frame of one job's page: the look-up of the job, its header (company, status, title,
// meta line), the brief editing, re-think and archive actions, and the page state that resets on
// a switch to another job; the sections below the header are drawn from JobDetailSections.cpp.
class JobDetailModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tessarine::JobsStore* jobsStore READ jobsStore WRITE setJobsStore NOTIFY changed)
    Q_PROPERTY(tessarine::MeetingList* meetings READ meetings WRITE setMeetings NOTIFY changed)
    Q_PROPERTY(
        tessarine::JobPractice* jobPractice READ jobPractice WRITE setJobPractice NOTIFY changed)
    Q_PROPERTY(tessarine::SelectionBinding* selection MEMBER selection_ NOTIFY changed)
    Q_PROPERTY(QString jobId READ jobIdText WRITE setJobId NOTIFY jobIdChanged)
    Q_PROPERTY(bool found READ found NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString company READ company NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString metaLine READ metaLine NOTIFY metaLineChanged)
    // Milliseconds until the "Analyzed …" age next reads differently; 0 when it never will.
    Q_PROPERTY(int metaLineRefreshMs READ metaLineRefreshMs NOTIFY metaLineChanged)
    Q_PROPERTY(bool isEditingBrief READ isEditingBrief NOTIFY stateChanged)
    Q_PROPERTY(QString draftBrief READ draftBrief WRITE setDraftBrief NOTIFY stateChanged)
    Q_PROPERTY(QString draftNotes READ draftNotes WRITE setDraftNotes NOTIFY draftNotesChanged)
    Q_PROPERTY(bool showArchiveConfirmation READ showArchiveConfirmation WRITE
                   setShowArchiveConfirmation NOTIFY stateChanged)
    Q_PROPERTY(QStringList expandedBlockIds READ expandedBlockIds NOTIFY stateChanged)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY stateChanged)
    // The sections (JobDetailSections.cpp): each a list of plain maps for the page's repeaters.
    Q_PROPERTY(QVariantList blocks READ blocks NOTIFY blocksChanged)
    // The blocks as rows that keep their delegates: opening one block, or the notes' "Saved"
    // pill, redraws that block's header and builds no other block anew.
    Q_PROPERTY(QObject* blocksModel READ blocksModel CONSTANT)
    Q_PROPERTY(bool hasBrief READ hasBrief NOTIFY changed)
    // The "Role Brief" section of the brief (or the whole brief) cleaned for rendering.
    Q_PROPERTY(QString briefMarkdown READ briefMarkdown NOTIFY changed)
    Q_PROPERTY(QString jdText READ jdText NOTIFY changed)
    // The notes as stored; the Save button is off while the draft equals them.
    Q_PROPERTY(QString storedNotes READ storedNotes NOTIFY changed)
    Q_PROPERTY(QVariantList strengths READ strengths NOTIFY fitChanged)
    Q_PROPERTY(QVariantList watchouts READ watchouts NOTIFY fitChanged)
    Q_PROPERTY(QString selectedFitId READ selectedFitIdText NOTIFY fitChanged)
    Q_PROPERTY(QString fitLabel READ fitLabel NOTIFY fitChanged)
    Q_PROPERTY(QVariantList questionGroups READ questionGroups NOTIFY fitChanged)
    Q_PROPERTY(bool hasQuestions READ hasQuestions NOTIFY changed)
    Q_PROPERTY(int shownQuestionCount READ shownQuestionCount NOTIFY fitChanged)
    // The same for the page's lists, as rows that keep their delegates: a fit selection flips
    // the `selected` and `shown` flags of the rows it changes instead of building them anew.
    Q_PROPERTY(QObject* strengthsModel READ strengthsModel CONSTANT)
    Q_PROPERTY(QObject* watchoutsModel READ watchoutsModel CONSTANT)
    Q_PROPERTY(QObject* questionRowsModel READ questionRowsModel CONSTANT)
    Q_PROPERTY(QObject* sourcesModel READ sourcesModel CONSTANT)
    Q_PROPERTY(QObject* meetingsModel READ meetingsModel CONSTANT)
    Q_PROPERTY(QObject* scenariosModel READ scenariosModel CONSTANT)
    Q_PROPERTY(QString sourcesEmptyText READ sourcesEmptyText NOTIFY changed)
    Q_PROPERTY(QString generatingPracticeFor READ generatingPracticeForText NOTIFY sectionsChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)

public:
    explicit JobDetailModel(QObject* parent = nullptr);

    void setJobsStore(JobsStore* store);
    void setMeetings(MeetingList* meetings);
    void setJobPractice(JobPractice* practice);
    JobsStore* jobsStore() const;
    MeetingList* meetings() const { return meetings_; }
    JobPractice* jobPractice() const { return practice_; }
    QString jobIdText() const;
    void setJobId(const QString& id);

    std::optional<Job> job() const;
    bool found() const { return job().has_value(); }
    QString title() const;
    QString company() const;
    QString status() const;
    QString statusText() const;
    QString metaLine() const;
    int metaLineRefreshMs() const;
    bool isEditingBrief() const { return isEditingBrief_; }
    const QString& draftBrief() const { return draftBrief_; }
    void setDraftBrief(const QString& text);
    const QString& draftNotes() const { return draftNotes_; }
    void setDraftNotes(const QString& text);
    bool showArchiveConfirmation() const { return showArchiveConfirmation_; }
    void setShowArchiveConfirmation(bool value);
    QStringList expandedBlockIds() const;
    // Saves still under way: each press of Save starts one of its own.
    bool isSaving() const { return savesRunning_ > 0; }
    std::optional<QString> selectedFitId() const { return selectedFitId_; }
    std::optional<QString> generatingPracticeForQuestionId() const {
        return generatingPracticeFor_;
    }
    const QSet<QString>& expandedQuestionIds() const { return expandedQuestionIds_; }

    // The meetings of the job, newest first; its open practice scenarios, newest first.
    QList<Meeting> linkedMeetings() const;
    QList<JobPracticeScenario> practiceScenarios() const;
    static QSet<QString> defaultExpandedBlockIds(const std::optional<Job>& job);

    Q_INVOKABLE void appeared();
    // The page's timer: the age in the meta line has moved on.
    Q_INVOKABLE void refreshMetaLine() { emit metaLineChanged(); }
    Q_INVOKABLE void edit();
    Q_INVOKABLE void cancelEdit();
    Q_INVOKABLE void save();
    Q_INVOKABLE void rethink();
    Q_INVOKABLE void confirmArchive();
    Q_INVOKABLE void back();

    // {id, label, symbol, pill, pillTone, padded, expanded} per block, in page order.
    QVariantList blocks() const;
    QObject* blocksModel() { return &blocksModel_; }
    bool hasBrief() const;
    QString briefMarkdown() const;
    QString jdText() const;
    QString storedNotes() const;
    bool hasQuestions() const;
    int shownQuestionCount() const;
    QVariantList strengths() const;
    QVariantList watchouts() const;
    QString selectedFitIdText() const { return selectedFitId_.value_or(QString()); }
    QString fitLabel() const;
    QVariantList questionGroups() const;
    // Every group and question of the job in the groups' order, each with `shown` (it is in the
    // filtered groups); ids "group:" + title and "question:" + question id. A group row carries
    // its count of shown questions and whether a shown group is above it; a question row its
    // meta line and the detail its expanded card shows.
    QVariantList questionRows() const;
    QObject* strengthsModel() { return &strengthsModel_; }
    QObject* watchoutsModel() { return &watchoutsModel_; }
    QObject* questionRowsModel() { return &questionRowsModel_; }
    // {id, title, purposes, url, openable}: the title line falls back to the address.
    QVariantList sources() const;
    // {id, title, detail}: "Untitled Meeting" for no title; the summary, else the date.
    QVariantList meetingRows() const;
    // {id, title, description, icon, sessionCount}.
    QVariantList scenarioRows() const;
    QString sourcesEmptyText() const;
    QObject* sourcesModel() { return &sourcesModel_; }
    QObject* meetingsModel() { return &meetingsModel_; }
    QObject* scenariosModel() { return &scenariosModel_; }
    QString generatingPracticeForText() const { return generatingPracticeFor_.value_or(QString()); }
    QString errorMessage() const;
    Q_INVOKABLE void toggleBlockExpansion(const QString& id, bool wasExpanded);
    // Selects a fit item and gives the first of its questions for the page to scroll to ("" none).
    Q_INVOKABLE QString selectFitItem(const QString& id);
    Q_INVOKABLE void clearFitFilter();
    Q_INVOKABLE void toggleQuestionExpansion(const QString& id);
    // Opens an http(s) source through the desktop; false for anything else.
    Q_INVOKABLE bool openSource(const QString& url);
    Q_INVOKABLE void openMeeting(const QString& id);
    Q_INVOKABLE void openScenario(const QString& id);
    Q_INVOKABLE void saveNotes();
    // A practice scenario from the question; the window moves to it once it is made.
    Q_INVOKABLE void startPractice(const QString& questionId);

    std::function<QDateTime()> clock;

signals:
    void changed();
    void jobIdChanged();
    void stateChanged();
    void sectionsChanged();
    // The fit items, the chosen one and the questions they filter.
    void fitChanged();
    // Only what the block list depends on: a keystroke or a selection rebuilds no block.
    void blocksChanged();
    void draftNotesChanged();
    void metaLineChanged();

private:
    QDateTime now() const;
    void refreshFitRows();
    void refreshBlockRows();
    void refreshListRows();

    QPointer<JobsStore> jobs_;
    KeyedRowsModel strengthsModel_;
    KeyedRowsModel watchoutsModel_;
    KeyedRowsModel questionRowsModel_;
    KeyedRowsModel blocksModel_;
    KeyedRowsModel sourcesModel_;
    KeyedRowsModel meetingsModel_;
    KeyedRowsModel scenariosModel_;
    // The record of this job as last published to the page.
    std::optional<Job> shownJob_;
    QPointer<MeetingList> meetings_;
    QPointer<JobPractice> practice_;
    SelectionBinding* selection_ = nullptr;
    std::optional<QUuid> jobId_;
    bool isEditingBrief_ = false;
    QString draftBrief_;
    QString draftNotes_;
    std::optional<QString> selectedFitId_;
    std::optional<QString> generatingPracticeFor_;
    QSet<QString> expandedQuestionIds_;
    bool showArchiveConfirmation_ = false;
    QSet<QString> expandedBlockIds_{QStringLiteral("fitMap"), QStringLiteral("interviewQuestions"),
                                    QStringLiteral("notes")};
    int savesRunning_ = 0;
};

}  // namespace tessarine
