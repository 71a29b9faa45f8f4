/*
 * Keeps an editable copy of the signed-in user's profile row, loading it into fields that announce
 * their changes and writing edits back. Loads and saves take a Ticket, made of the generation and
 * the user id, and check it after waiting for the backend, so an answer that arrives after reset
 * or for another account is dropped. loadedSystemPrompt_ remembers the prompt as last loaded or
 * saved, and saveProfile writes the prompt only when it differs. Saving goes through writeRow,
 * which has already dealt with the saving state and any error when it returns false to a living
 * store.
 */
#include "account/ProfileStore.h"

#include <QDateTime>
#include <QPointer>

#include "backend/BackendClient.h"
#include "backend/BackendError.h"
#include "backend/RowColumns.h"
#include "foundation/Assign.h"
#include "foundation/AsyncTimeout.h"
#include "foundation/Json.h"
#include "platform/Analytics.h"
#include "platform/CrashReporter.h"
#include "shared/StoreSession.h"

namespace tessarine {

// One flag runs through all the column reads, so a single unreadable column rejects the whole row
// instead of leaving a half-filled one.
std::optional<ProfileRow> ProfileRow::fromJson(const QJsonObject& row) {
    bool ok = true;
    ProfileRow r;
    r.fullName = stringColumn(row, u"full_name", ok);
    r.email = stringColumn(row, u"email", ok);
    r.jobTitle = stringColumn(row, u"job_title", ok);
    r.companyName = stringColumn(row, u"company_name", ok);
    r.computedUserSystemPrompt = stringColumn(row, u"computed_user_system_prompt", ok);
    r.backgroundMarkdown = stringColumn(row, u"background_markdown", ok);
    r.onboardingAnswers = stringColumn(row, u"onboarding_answers", ok);
    r.avatarUrl = stringColumn(row, u"avatar_url", ok);
    if (!ok)
        return std::nullopt;
    return r;
}

ProfileStore::ProfileStore(BackendClient& client, QObject* parent)
    : QObject(parent), client_(client) {}

// Blank text counts as no answers, while "{}", the mark that completeOnboarding sets, counts as
// some.
bool ProfileStore::hasOnboardingAnswers() const {
    return onboardingAnswers_ && !onboardingAnswers_->trimmed().isEmpty();
}

void ProfileStore::setFullName(const QString& v) {
    assignAndNotify(this, fullName_, v, &ProfileStore::fullNameChanged);
}
void ProfileStore::setJobTitle(const QString& v) {
    assignAndNotify(this, jobTitle_, v, &ProfileStore::jobTitleChanged);
}
void ProfileStore::setCompanyName(const QString& v) {
    assignAndNotify(this, companyName_, v, &ProfileStore::companyNameChanged);
}
void ProfileStore::setSystemPrompt(const QString& v) {
    assignAndNotify(this, systemPrompt_, v, &ProfileStore::systemPromptChanged);
}
void ProfileStore::setBackgroundMarkdown(const QString& v) {
    assignAndNotify(this, backgroundMarkdown_, v, &ProfileStore::backgroundMarkdownChanged);
}
void ProfileStore::setEmail(const QString& v) {
    assignAndNotify(this, email_, v, &ProfileStore::emailChanged);
}
void ProfileStore::setOnboardingAnswers(const std::optional<QString>& v) {
    assignAndNotify(this, onboardingAnswers_, v, &ProfileStore::onboardingAnswersChanged);
}
void ProfileStore::setAvatarUrl(const QString& v) {
    assignAndNotify(this, avatarUrl_, v, &ProfileStore::avatarUrlChanged);
}
void ProfileStore::setHasLoadedProfile(bool v) {
    assignAndNotify(this, hasLoadedProfile_, v, &ProfileStore::hasLoadedProfileChanged);
}
void ProfileStore::setProfileLoadError(const std::optional<QString>& v) {
    assignAndNotify(this, profileLoadError_, v, &ProfileStore::profileLoadErrorChanged);
}
void ProfileStore::setLoading(bool v) {
    assignAndNotify(this, isLoading_, v, &ProfileStore::isLoadingChanged);
}
void ProfileStore::setSaving(bool v) {
    assignAndNotify(this, isSaving_, v, &ProfileStore::isSavingChanged);
}
void ProfileStore::setErrorMessage(const std::optional<QString>& v) {
    assignAndNotify(this, errorMessage_, v, &ProfileStore::errorMessageChanged);
}
void ProfileStore::setDidSave(bool v) {
    assignAndNotify(this, didSave_, v, &ProfileStore::didSaveChanged);
}

// Compares what the ticket kept when the work began with the store's present generation and the
// auth client's present state.
bool ProfileStore::stillCurrent(const Ticket& ticket) const {
    return ticket.stillCurrent(generation_, client_.auth());
}

// Empties the store for another account. The loading and saving flags are not touched here: work
// still in flight lowers its own flag when it finds its ticket out of date.
void ProfileStore::reset() {
    // Outdates every ticket given out so far: a load begun at generation 3 finds 4 when its answer
    // comes and drops it.
    ++generation_;
    setFullName({});
    setEmail({});
    setJobTitle({});
    setCompanyName({});
    setSystemPrompt({});
    // Cleared along with the prompt, so that the two match and a save does not take the emptied
    // prompt for an edit.
    loadedSystemPrompt_.clear();
    setBackgroundMarkdown({});
    setAvatarUrl({});
    setOnboardingAnswers(std::nullopt);
    setErrorMessage(std::nullopt);
    setProfileLoadError(std::nullopt);
    setDidSave(false);
    setHasLoadedProfile(false);
}

// Builds the row from what the sign-in knows about the user. Without a session it ends silently,
// and a failed or timed-out write is only reported, with no message set for the user.
QCoro::Task<> ProfileStore::ensureProfileRow() {
    BackendClient* client = &client_;
    AuthSession session;
    try {
        session = co_await client->auth().session();
    } catch (...) {
        co_return;
    }
    QJsonObject payload{{QStringLiteral("id"), json::uuidString(session.user.id)}};
    // The metadata is free-form JSON, so the name, like the avatar below, is sent only when it
    // really is a string. Otherwise the column is left out of the payload.
    const QJsonValue name = session.user.userMetadata.value(u"full_name");
    if (name.isString())
        payload.insert(QStringLiteral("full_name"), name);
    if (session.user.email)
        payload.insert(QStringLiteral("email"), *session.user.email);
    const QJsonValue avatar = session.user.userMetadata.value(u"avatar_url");
    if (avatar.isString())
        payload.insert(QStringLiteral("avatar_url"), avatar);
    payload.insert(QStringLiteral("onboarded"), false);
    payload.insert(QStringLiteral("updated_at"),
                   json::formatIso8601(QDateTime::currentDateTimeUtc()));
    try {
        co_await AsyncTimeout::run(
            setupSeconds_, QStringLiteral("Profile setup"),
            [client, payload](CancellationToken token) -> QCoro::Task<QJsonValue> {
                return client->from(table)
                    .upsert(payload, QStringLiteral("id"), true)
                    .select()
                    .execute(token);
            });
    } catch (...) {
        CrashReporter::captureError(std::current_exception());
    }
}

// Fetches the row and replaces the fields only after the answer has been checked. A failed reload
// therefore leaves an already loaded profile on show.
QCoro::Task<> ProfileStore::loadProfile() {
    QPointer<ProfileStore> self(this);
    BackendClient* client = &client_;
    const quint64 generation = generation_;
    AuthSession session;
    try {
        session = co_await client->auth().session();
    } catch (...) {
        // No user id is known without a session, so only the generation can tell whether this
        // failure still concerns the store.
        if (!self || self->generation_ != generation)
            co_return;
        self->setErrorMessage(QStringLiteral("Not authenticated"));
        // profileLoadError is set only while nothing has been loaded yet; after that a failure
        // shows in errorMessage alone.
        if (!self->hasLoadedProfile_)
            self->setProfileLoadError(QStringLiteral("Not authenticated"));
        self->setLoading(false);
        co_return;
    }
    if (!self)
        co_return;
    // Takes the generation as it stands after the wait for the session, together with the user
    // that session belongs to.
    const Ticket ticket{self->generation_, session.user.id};
    const QString userId = json::uuidString(session.user.id);
    const std::optional<QString> accountEmail = session.user.email;
    // Only a first load shows as loading; a reload runs behind the profile already on display.
    if (!self->hasLoadedProfile_)
        self->setLoading(true);
    self->setErrorMessage(std::nullopt);
    self->setProfileLoadError(std::nullopt);

    std::optional<ProfileRow> row;
    std::exception_ptr failure;
    try {
        const QJsonValue answer = co_await AsyncTimeout::run(
            fetchSeconds_, QStringLiteral("Profile fetch"),
            [client, userId](CancellationToken token) -> QCoro::Task<QJsonValue> {
                return client->from(table)
                    .select()
                    .eq(QStringLiteral("id"), userId)
                    .single()
                    .execute(token);
            });
        row = ProfileRow::fromJson(answer.toObject());
        // toObject turns anything that is not an object into an empty one, so the kind of the
        // answer is tested as well as the row. The throw lands in the catch below and is handled
        // like a failed fetch.
        if (!answer.isObject() || !row)
            throw BackendError::decoding(QStringLiteral("The profile row could not be read."));
    } catch (...) {
        // Kept for later, because whether to report it depends on the checks that follow: a
        // failure of an outdated load is neither reported nor shown.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // An answer for an earlier sign-in must never show here.
    if (!self->stillCurrent(ticket)) {
        self->setLoading(false);
        co_return;
    }
    if (failure) {
        CrashReporter::captureError(failure);
        self->setErrorMessage(describe(failure));
        if (!self->hasLoadedProfile_)
            self->setProfileLoadError(QStringLiteral("Failed to load profile"));
        self->setLoading(false);
        co_return;
    }
    self->setFullName(row->fullName.value_or(QString()));
    // The account's address stands in only when the column has no value; an empty string in the
    // row is kept.
    self->setEmail(row->email ? *row->email : accountEmail.value_or(QString()));
    self->setJobTitle(row->jobTitle.value_or(QString()));
    self->setCompanyName(row->companyName.value_or(QString()));
    self->setSystemPrompt(row->computedUserSystemPrompt.value_or(QString()));
    // The starting point against which saveProfile looks for an edited prompt.
    self->loadedSystemPrompt_ = self->systemPrompt_;
    self->setBackgroundMarkdown(row->backgroundMarkdown.value_or(QString()));
    // The set-up finished on this computer is not written to the row; a later load (the main
    // window loads the profile when it opens) must not send the user back to it.
    const bool rowHasAnswers =
        row->onboardingAnswers && !row->onboardingAnswers->trimmed().isEmpty();
    // With a blank row and "{}" in the store, both tests are false and the local value stays. With
    // both blank, or with answers in the row, the row's value is taken.
    if (rowHasAnswers || !self->hasOnboardingAnswers())
        self->setOnboardingAnswers(row->onboardingAnswers);
    self->setAvatarUrl(row->avatarUrl.value_or(QString()));
    // Raised after all the fields are filled, so whoever reacts to it finds the complete profile.
    self->setHasLoadedProfile(true);
    self->setLoading(false);
}

// Marks the set-up as finished in this store and uses the text as the prompt only if there is none
// yet. With a blank prompt, "  Be brief " becomes "Be brief"; an existing prompt is left alone.
void ProfileStore::completeOnboarding(const QString& text) {
    setOnboardingAnswers(QStringLiteral("{}"));
    const QString trimmed = text.trimmed();
    if (!systemPrompt_.trimmed().isEmpty() || trimmed.isEmpty())
        return;
    setSystemPrompt(trimmed);
    // Moves along with the prompt, so saveProfile sees no difference and does not write this text
    // unless it is edited afterwards.
    loadedSystemPrompt_ = trimmed;
}

// Ends a save that failed while its ticket was still current. didSave_ needs no change, as
// saveProfile lowered it at the start.
void ProfileStore::failSave(const std::exception_ptr& error) {
    CrashReporter::captureError(error);
    const QString description = describe(error);
    setErrorMessage(description);
    Analytics::capture(Analytics::Event::profileSaveFailed,
                       QVariantMap{{QStringLiteral("error"), description}});
    setSaving(false);
}

// Returns true only if the update succeeded and the ticket is still current. Success leaves
// isSaving_ raised, because saveProfile may have a second write to make.
QCoro::Task<bool> ProfileStore::writeRow(QJsonObject values, QString userId, Ticket ticket) {
    QPointer<ProfileStore> self(this);
    BackendClient* client = &client_;
    std::exception_ptr failure;
    try {
        co_await client->from(table)
            .update(values)
            .eq(QStringLiteral("id"), userId)
            .select()
            .execute();
    } catch (...) {
        failure = std::current_exception();
    }
    // The caller must not touch the store after a false result, since this is one of the reasons
    // for it.
    if (!self)
        co_return false;
    if (!self->stillCurrent(ticket)) {
        self->setSaving(false);
        co_return false;
    }
    if (failure) {
        self->failSave(failure);
        co_return false;
    }
    co_return true;
}

// Writes the profile columns first and the prompt second, stopping at the first write that does
// not succeed. The email and avatar are not sent.
QCoro::Task<> ProfileStore::saveProfile() {
    QPointer<ProfileStore> self(this);
    BackendClient* client = &client_;
    const std::optional<AuthSession> session =
        co_await sessionForChange(self, client, &ProfileStore::setErrorMessage);
    // Ends before isSaving_ is raised, so there is no flag to lower here.
    if (!session)
        co_return;
    const Ticket ticket{self->generation_, session->user.id};
    const QString userId = json::uuidString(session->user.id);
    self->setSaving(true);
    self->setErrorMessage(std::nullopt);
    self->setDidSave(false);

    // The values are copied now, so edits made while the write is under way are not part of it.
    const QJsonObject profile{{QStringLiteral("full_name"), self->fullName_},
                              {QStringLiteral("job_title"), self->jobTitle_},
                              {QStringLiteral("company_name"), self->companyName_},
                              {QStringLiteral("background_markdown"), self->backgroundMarkdown_}};
    if (!co_await self->writeRow(profile, userId, ticket))
        co_return;
    // Loaded as "A" and still "A" means a single update; changed to "B" means two. If the second
    // fails, the first stays written and loadedSystemPrompt_ keeps "A", so the next save tries the
    // prompt again.
    if (self->systemPrompt_ != self->loadedSystemPrompt_) {
        const QJsonObject prompt{
            {QStringLiteral("computed_user_system_prompt"), self->systemPrompt_}};
        if (!co_await self->writeRow(prompt, userId, ticket))
            co_return;
        self->loadedSystemPrompt_ = self->systemPrompt_;
    }
    self->setDidSave(true);
    Analytics::capture(Analytics::Event::profileSaved);
    self->setSaving(false);
}

}  // namespace tessarine

#include "moc_ProfileStore.cpp"
