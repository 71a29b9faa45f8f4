/*
 * Loads one playbook row in a coroutine and publishes the outcome through setters that hand the
 * field and its change signal to assignAndNotify. Before it waits, a fetch records the generation
 * and user it started under and its number in the sequence of fetches. reset() raises the
 * generation, so an answer asked for earlier is recognised as stale. Results stay in locals until
 * these checks have passed.
 */
#include "playbooks/PlaybookStore.h"

#include <QJsonArray>
#include <QPointer>

#include "backend/BackendClient.h"
#include "foundation/Assign.h"
#include "foundation/Error.h"
#include "foundation/StrictJson.h"
#include "platform/CrashReporter.h"
#include "shared/StoreSession.h"

namespace tessarine {

PlaybookStore::PlaybookStore(BackendClient& client, QObject* parent)
    : QObject(parent), client_(client) {}

void PlaybookStore::setActivePlaybook(std::optional<Playbook> playbook) {
    assignAndNotify(this, activePlaybook_, std::move(playbook),
                    &PlaybookStore::activePlaybookChanged);
}

void PlaybookStore::setLoading(bool value) {
    assignAndNotify(this, isLoading_, value, &PlaybookStore::isLoadingChanged);
}

void PlaybookStore::setHasLoaded(bool value) {
    assignAndNotify(this, hasLoaded_, value, &PlaybookStore::hasLoadedChanged);
}

void PlaybookStore::setErrorMessage(std::optional<QString> value) {
    assignAndNotify(this, errorMessage_, std::move(value), &PlaybookStore::errorMessageChanged);
}

void PlaybookStore::reset() {
    ++generation_;
    setActivePlaybook(std::nullopt);
    setErrorMessage(std::nullopt);
    lastFetchedAt_.reset();
    setHasLoaded(false);
}

QCoro::Task<> PlaybookStore::fetchActivePlaybook(bool force) {
    // Skipping the request takes both a time and a playbook: an empty answer also sets the time,
    // yet the next unforced call asks again. At an age of 119.9 seconds the call returns; at 120
    // it fetches.
    if (!force && lastFetchedAt_ && activePlaybook_) {
        // A clock set back gives a negative age, which counts as fresh.
        const double age = double(lastFetchedAt_->msecsTo(now_())) / 1000.0;
        if (age < kFreshnessSeconds)
            co_return;
    }
    // The store may be destroyed during the wait, so after co_await its members are reached
    // through this pointer, once tested.
    QPointer<PlaybookStore> self(this);
    const SignInTicket ticket{generation_, client_.auth().currentUserId()};
    const quint64 sequence = ++fetchSequence_;
    // A refresh of a shown playbook shows no loading state.
    setLoading(!activePlaybook_);
    setErrorMessage(std::nullopt);

    std::optional<Playbook> found;
    std::exception_ptr failure;
    std::optional<QString> description;
    try {
        const QJsonValue answer = co_await client_.from(QStringLiteral("playbooks"))
                                      .select(Playbook::columns())
                                      .eq(QStringLiteral("status"), "active")
                                      .limit(1)
                                      .execute();
        if (!answer.isArray())
            throw DecodingError(QStringLiteral("the answer is not a list of rows"));
        const QJsonArray rows = answer.toArray();
        // No row is a valid answer: found stays empty and later clears the shown playbook without
        // an error.
        if (!rows.isEmpty())
            found = Playbook::fromJson(json::strict::asObject(rows.first(), u"a playbook row"));
    } catch (const DecodingError& error) {
        failure = std::current_exception();
        description = QStringLiteral("The playbook could not be read: ") + error.description();
    } catch (...) {
        failure = std::current_exception();
        description = describe(failure);
    }
    if (!self)
        co_return;
    // Only the newest fetch may end the loading state of a stale answer, since a later one may
    // still be running.
    if (!ticket.stillCurrent(self->generation_, self->client_.auth())) {
        // The user signed out (or another signed in) meanwhile: nothing of it may show.
        if (sequence == self->fetchSequence_)
            self->setLoading(false);
        co_return;
    }
    // A failure keeps the previous playbook and its fetch time, but still counts as loaded below.
    if (failure) {
        CrashReporter::captureError(failure);
        self->setErrorMessage(description);
    } else {
        self->setActivePlaybook(std::move(found));
        self->lastFetchedAt_ = self->now_();
    }
    self->setLoading(false);
    self->setHasLoaded(true);
}

}  // namespace tessarine

#include "moc_PlaybookStore.cpp"
