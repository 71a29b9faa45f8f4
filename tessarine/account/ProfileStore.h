#pragma once

#include <QtQml/qqmlregistration.h>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoroTask>
#include <optional>

#include "shared/StoreSession.h"

namespace tessarine {

class BackendClient;

// A row of "profiles" as the store reads it: every column optional; absent and null both mean
// no value, any other type than a string makes the row undecodable.
struct ProfileRow {
    std::optional<QString> fullName, email, jobTitle, companyName, computedUserSystemPrompt,
        backgroundMarkdown, onboardingAnswers, avatarUrl;
    static std::optional<ProfileRow> fromJson(const QJsonObject& row);
};

// The signed-in user's profile (their row of "profiles") with the load, save and error state
// of the pages that show it. Set-up and fetch run under time limits of their own.
class ProfileStore : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created once by the application")
    Q_PROPERTY(QString fullName READ fullName WRITE setFullName NOTIFY fullNameChanged)
    Q_PROPERTY(QString email READ email NOTIFY emailChanged)
    Q_PROPERTY(QString jobTitle READ jobTitle WRITE setJobTitle NOTIFY jobTitleChanged)
    Q_PROPERTY(QString companyName READ companyName WRITE setCompanyName NOTIFY companyNameChanged)
    Q_PROPERTY(
        QString systemPrompt READ systemPrompt WRITE setSystemPrompt NOTIFY systemPromptChanged)
    Q_PROPERTY(QString backgroundMarkdown READ backgroundMarkdown WRITE setBackgroundMarkdown NOTIFY
                   backgroundMarkdownChanged)
    Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY avatarUrlChanged)
    Q_PROPERTY(bool hasLoadedProfile READ hasLoadedProfile NOTIFY hasLoadedProfileChanged)
    Q_PROPERTY(QString profileLoadError READ profileLoadError NOTIFY profileLoadErrorChanged)
    Q_PROPERTY(bool hasOnboardingAnswers READ hasOnboardingAnswers NOTIFY onboardingAnswersChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY isSavingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool didSave READ didSave NOTIFY didSaveChanged)

public:
    static inline const QString table = QStringLiteral("profiles");

    explicit ProfileStore(BackendClient& client, QObject* parent = nullptr);

    const QString& fullName() const { return fullName_; }
    const QString& email() const { return email_; }
    const QString& jobTitle() const { return jobTitle_; }
    const QString& companyName() const { return companyName_; }
    const QString& systemPrompt() const { return systemPrompt_; }
    const QString& backgroundMarkdown() const { return backgroundMarkdown_; }
    const std::optional<QString>& onboardingAnswers() const { return onboardingAnswers_; }
    const QString& avatarUrl() const { return avatarUrl_; }
    const QString& loadedSystemPrompt() const { return loadedSystemPrompt_; }
    bool hasLoadedProfile() const { return hasLoadedProfile_; }
    // Empty when absent (also errorMessage).
    QString profileLoadError() const { return profileLoadError_.value_or(QString()); }
    bool hasOnboardingAnswers() const;
    bool isLoading() const { return isLoading_; }
    bool isSaving() const { return isSaving_; }
    QString errorMessage() const { return errorMessage_.value_or(QString()); }
    const std::optional<QString>& error() const { return errorMessage_; }
    bool didSave() const { return didSave_; }

    void setFullName(const QString& value);
    void setJobTitle(const QString& value);
    void setCompanyName(const QString& value);
    void setSystemPrompt(const QString& value);
    void setBackgroundMarkdown(const QString& value);

    // Clears the profile (sign-out). A load or save still running for the earlier sign-in
    // drops its answer instead of filling the cleared fields.
    Q_INVOKABLE void reset();
    // These never throw.
    QCoro::Task<> ensureProfileRow();
    QCoro::Task<> loadProfile();
    QCoro::Task<> saveProfile();
    Q_INVOKABLE void completeOnboarding(const QString& text);

    // For views: start the operation and return at once.
    Q_INVOKABLE void startLoadProfile() { loadProfile(); }
    Q_INVOKABLE void startSaveProfile() { saveProfile(); }

    // The time limits of set-up (8 s) and fetch (15 s); tests shorten them.
    void setTimeLimits(double setupSeconds, double fetchSeconds) {
        setupSeconds_ = setupSeconds;
        fetchSeconds_ = fetchSeconds;
    }

signals:
    void fullNameChanged();
    void emailChanged();
    void jobTitleChanged();
    void companyNameChanged();
    void systemPromptChanged();
    void backgroundMarkdownChanged();
    void onboardingAnswersChanged();
    void avatarUrlChanged();
    void hasLoadedProfileChanged();
    void profileLoadErrorChanged();
    void isLoadingChanged();
    void isSavingChanged();
    void errorMessageChanged();
    void didSaveChanged();

private:
    using Ticket = SignInTicket;
    bool stillCurrent(const Ticket& ticket) const;
    void failSave(const std::exception_ptr& error);
    // One update of the user's row during a save; false when the save ended there (it failed,
    // the sign-in changed, or the store went away).
    QCoro::Task<bool> writeRow(QJsonObject values, QString userId, Ticket ticket);

    void setEmail(const QString& value);
    void setOnboardingAnswers(const std::optional<QString>& value);
    void setAvatarUrl(const QString& value);
    void setHasLoadedProfile(bool value);
    void setProfileLoadError(const std::optional<QString>& value);
    void setLoading(bool value);
    void setSaving(bool value);
    void setErrorMessage(const std::optional<QString>& value);
    void setDidSave(bool value);

    BackendClient& client_;
    QString fullName_, email_, jobTitle_, companyName_, systemPrompt_, backgroundMarkdown_;
    std::optional<QString> onboardingAnswers_;
    QString loadedSystemPrompt_;
    QString avatarUrl_;
    bool hasLoadedProfile_ = false;
    std::optional<QString> profileLoadError_;
    bool isLoading_ = false;
    bool isSaving_ = false;
    std::optional<QString> errorMessage_;
    bool didSave_ = false;
    quint64 generation_ = 0;
    double setupSeconds_ = 8;
    double fetchSeconds_ = 15;
};

}  // namespace tessarine
