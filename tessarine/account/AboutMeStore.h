#pragma once

#include <QtQml/qqmlregistration.h>
#include <QJSValue>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>
#include <optional>

#include "shared/Goal.h"

namespace tessarine {

class BackendClient;

// The signed-in user's coaching goals (table "goals") and resume (table "docs") for one page.
// Nothing is cached on disk. An answer that comes back after the signed-in user changed is
// dropped, so one user's goals or resume never show for another.
class AboutMeStore : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tessarine::GoalListModel* goals READ goalModel CONSTANT)
    Q_PROPERTY(bool hasResume READ hasResume NOTIFY resumeChanged)
    Q_PROPERTY(QString resumeFilename READ resumeFilename NOTIFY resumeChanged)
    Q_PROPERTY(qint64 resumeCharacterCount READ resumeCharacterCount NOTIFY resumeChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool hasLoadedGoals READ hasLoadedGoals NOTIFY hasLoadedGoalsChanged)
    Q_PROPERTY(bool isUploadingResume READ isUploadingResume NOTIFY isUploadingResumeChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QStringList focusAreas READ focusAreas CONSTANT)
    Q_PROPERTY(QList<int> timeframeOptions READ timeframeOptions CONSTANT)

public:
    // The page creates its own store on the shared client.
    explicit AboutMeStore(QObject* parent = nullptr);
    explicit AboutMeStore(BackendClient& client, QObject* parent = nullptr);

    const QList<Goal>& goals() const { return goals_.goals(); }
    GoalListModel* goalModel() { return &goals_; }
    const std::optional<ResumeInfo>& resume() const { return resume_; }
    bool hasResume() const { return resume_.has_value(); }
    QString resumeFilename() const { return resume_ ? resume_->filename : QString(); }
    qint64 resumeCharacterCount() const { return resume_ ? resume_->characterCount : 0; }
    bool isLoading() const { return isLoading_; }
    bool hasLoadedGoals() const { return hasLoadedGoals_; }
    bool isUploadingResume() const { return isUploadingResume_; }
    const std::optional<QString>& error() const { return errorMessage_; }
    QString errorMessage() const { return errorMessage_.value_or(QString()); }
    QStringList focusAreas() const { return FocusAreas::paths(); }
    QList<int> timeframeOptions() const { return FocusAreas::timeframeOptions(); }
    Q_INVOKABLE QString focusAreaTitle(const QString& path) const {
        return Goal::focusAreaTitleOf(path);
    }

    // Empties the goals, the resume and the error, as after a sign-out.
    void reset();

    // None of these throws; failures land in errorMessage.
    QCoro::Task<> load();
    QCoro::Task<> loadGoals(bool clearError);
    QCoro::Task<> refreshGoals() { return loadGoals(true); }
    QCoro::Task<std::optional<Goal>> addGoal(QString path, QString title, qint64 timeframeDays);
    QCoro::Task<bool> updateGoalTitle(QUuid goalId, QString title);
    QCoro::Task<bool> setGoalStatus(QUuid goalId, QString status);
    QCoro::Task<> loadResume();
    QCoro::Task<> uploadResume(QUrl file);
    QCoro::Task<> removeResume();

    // For views: each starts the operation, and `done` (a JS function, optional) gets its
    // result when it ends.
    Q_INVOKABLE void startLoad() { load(); }
    Q_INVOKABLE void startAddGoal(const QString& path, const QString& title, int timeframeDays,
                                  const QJSValue& done);
    Q_INVOKABLE void startUpdateGoalTitle(const QString& goalId, const QString& title,
                                          const QJSValue& done);
    Q_INVOKABLE void startSetGoalStatus(const QString& goalId, const QString& status,
                                        const QJSValue& done);
    Q_INVOKABLE void startUploadResume(const QUrl& file) { uploadResume(file); }
    Q_INVOKABLE void startRemoveResume() { removeResume(); }

signals:
    void resumeChanged();
    void isLoadingChanged();
    void hasLoadedGoalsChanged();
    void isUploadingResumeChanged();
    void errorMessageChanged();

private:
    enum class WriteOutcome { Done, Failed, Dropped };
    // One goal's columns; Dropped when the store went away or the answer is for another user.
    QCoro::Task<WriteOutcome> writeGoal(QUuid goalId, QJsonObject values);
    std::optional<QUuid> signedInUser() const;
    bool stillSignedInAs(const std::optional<QUuid>& user) const;
    void fail(const std::exception_ptr& error, bool report = true);
    void setGoals(const QList<Goal>& goals) { goals_.setGoals(goals); }
    void setResume(const std::optional<ResumeInfo>& resume);
    void setLoading(bool value);
    void setHasLoadedGoals(bool value);
    void setUploading(bool value);
    void setErrorMessage(const std::optional<QString>& value);

    BackendClient& client_;
    GoalListModel goals_;
    std::optional<ResumeInfo> resume_;
    bool isLoading_ = false;
    bool hasLoadedGoals_ = false;
    bool isUploadingResume_ = false;
    std::optional<QString> errorMessage_;
};

}  // namespace tessarine
