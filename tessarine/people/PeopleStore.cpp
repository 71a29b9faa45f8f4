/*
 * Keeps the published list of people in step with the backend through coroutines that may outlast
 * the sign-in, or even the store, that began them. A refresh runs through runRefresh into
 * fetchRemotePeople, which answers from the cache or reads the table, and the result is published
 * together with the demo flag. Operations note generation_ before their first suspension; once
 * resumed they look at a QPointer to the store first and at the generation or ticket next, and
 * only then write to it. Adding a person or editing a backend person's notes changes the published
 * list and cachedRemotePeople_ alike, so a later answer from the cache does not undo it.
 */
#include "people/PeopleStore.h"

#include <QCollator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

#include <QCoroQml>
#include <algorithm>

#include "backend/BackendClient.h"
#include "backend/BackendError.h"
#include "foundation/Assign.h"
#include "foundation/Json.h"
#include "foundation/UserDefaults.h"
#include "platform/CrashReporter.h"
#include "shared/DemoPeople.h"
#include "shared/PeopleMatcher.h"

namespace tessarine {

namespace {

// Takes an exception_ptr, so a caller can note a failure in its catch block and report it later,
// once it knows whether the store still exists.
void report(const std::exception_ptr& error) {
    CrashReporter::captureError(error, QStringLiteral("people_store"));
}

// Keeps the answer's order. An empty array is a good answer and gives an empty list, which later
// brings up the demo persons; an answer that is no array throws, so it counts as a failed read and
// leaves the cache alone.
QList<DetectedPerson> decodeRows(const QJsonValue& answer, const QDateTime& now) {
    if (!answer.isArray())
        throw BackendError::decoding(QStringLiteral("The people list could not be read."));
    QList<DetectedPerson> people;
    for (const QJsonValue& value : answer.toArray()) {
        const auto row =
            value.isObject() ? RemotePersonRow::fromJson(value.toObject()) : std::nullopt;
        // One row that cannot be read fails the whole list.
        if (!row)
            throw BackendError::decoding(QStringLiteral("A person row could not be read."));
        people.append(row->toDetectedPerson(now));
    }
    return people;
}

// Notes carry the number of meetings they were made from, and an edit of their text keeps that
// number, even 0. Only a person without notes is counted by linked meetings.
qint64 meetingCountOf(const DetectedPerson& person) {
    return person.enrichedInsights ? person.enrichedInsights->analyzedMeetingCount
                                   : person.meetingCount();
}

}  // namespace

// The client is kept by reference and has to outlive the store. The function-local static makes
// the type registration run once per process, however many stores are built.
PeopleStore::PeopleStore(BackendClient& client, Options options, QObject* parent)
    : QObject(parent), client_(client), options_(std::move(options)) {
    // The views receive the store's tasks as QML values.
    static const bool registered = (QCoro::Qml::registerTypes(), true);
    (void)registered;
}

const QSet<QString>& PeopleStore::demoIds() {
    return DemoPeople::ids();
}

// Cache age, note times and the first-seen time of an added person all come from here, so one
// replaced clock governs them together.
QDateTime PeopleStore::now() const {
    return options_.clock ? options_.clock() : QDateTime::currentDateTimeUtc();
}

// Both halves are needed. The user id alone would miss a sign-out followed by the same user
// signing in again, where the lists were emptied in between; the generation alone would miss a
// change of user without a reset.
bool PeopleStore::stillCurrent(const Ticket& ticket) const {
    return ticket.generation == generation_ && client_.auth().currentUserId() == ticket.userId;
}

// The published fields are written through this setter and the two below alone, which hand the
// change signal over together with the new value.
void PeopleStore::setPeople(QList<DetectedPerson> people) {
    assignAndNotify(this, people_, std::move(people), &PeopleStore::peopleChanged);
}

void PeopleStore::setLoading(bool value) {
    assignAndNotify(this, isLoading_, value, &PeopleStore::isLoadingChanged);
}

void PeopleStore::setShowingDemoData(bool value) {
    assignAndNotify(this, isShowingDemoData_, value, &PeopleStore::isShowingDemoDataChanged);
}

// Running reads are not cancelled. They carry the old number, say 0 against 1 now, and drop their
// result when they return. The number goes up before the fields change, so code that reacts to the
// change signals already finds the old sign-in ended.
void PeopleStore::reset() {
    ++generation_;
    setPeople({});
    setLoading(false);
    setShowingDemoData(false);
    cachedRemotePeople_.clear();
    lastFetchedAt_.reset();
}

void PeopleStore::refresh(bool force) {
    if (isLoading_)
        return;
    // Set before the coroutine starts: QCoro runs it at once, and with a fresh cache it can reach
    // its end, setLoading(false) included, inside the next call. Set afterwards, the flag would
    // stay true and block every later refresh.
    setLoading(true);
    runRefresh(force, generation_);
}

// Relies on fetchRemotePeople to turn a failed read into the cached list. An exception passing
// through here would skip setLoading(false) and leave the store loading.
QCoro::Task<> PeopleStore::runRefresh(bool force, quint64 generation) {
    QPointer<PeopleStore> self(this);
    QList<DetectedPerson> fetched = co_await fetchRemotePeople(force);
    // A refresh of an earlier sign-in never publishes: its people are not this user's, and the
    // reset already ended its loading state.
    if (!self || self->generation_ != generation)
        co_return;
    // Taken before `fetched` is moved from, because the demo flag needs it afterwards.
    const bool none = fetched.isEmpty();
    self->setPeople(none ? applyDemoEdits(DemoPeople::all()) : std::move(fetched));
    self->setShowingDemoData(none);
    // Loading ends last, so whoever waits for it to clear finds the people and the demo flag
    // already in place.
    self->setLoading(false);
}

// A failed read, or one whose sign-in has ended, gives the cache as it stands and leaves
// lastFetchedAt_ alone, so the cache's age still counts from the last good read.
QCoro::Task<QList<DetectedPerson>> PeopleStore::fetchRemotePeople(bool force) {
    // 179 seconds after a read the cache answers; at exactly 180 the test 180000 < 180000 fails
    // and the table is read. The test looks at the time and not at the list, so a cached empty
    // answer is fresh too.
    if (!force && lastFetchedAt_ && lastFetchedAt_->msecsTo(now()) < qint64(cacheSeconds * 1000))
        co_return QList<DetectedPerson>(cachedRemotePeople_);  // a copy: QCoro moves from an lvalue

    QPointer<PeopleStore> self(this);
    // Copied out of the member, because after the first co_await the store may be gone and client_
    // could no longer be reached through it.
    BackendClient* client = &client_;
    const quint64 generation = generation_;
    // Stays empty when session() throws, so it may be dereferenced only after the failure path
    // below has returned.
    std::optional<Ticket> ticket;
    QJsonValue answer;
    std::exception_ptr failure;
    try {
        const AuthSession session = co_await client->auth().session();
        ticket = Ticket{generation, session.user.id};
        // The filter keeps the read to the signed-in user's rows even where the backend's own
        // row policies would let more through.
        answer = co_await client->from(table)
                     .select(QStringLiteral("*"))
                     .eq(QStringLiteral("user_id"), session.user.idString())
                     .execute();
    } catch (...) {
        // Only noted here: the cache to fall back on can be read only if the store still exists,
        // which is checked next.
        failure = std::current_exception();
    }
    if (!self)
        co_return QList<DetectedPerson>();
    QList<DetectedPerson> people;
    if (!failure) {
        // Decoding waits until the store is known to exist, because it takes the time from the
        // store's clock.
        try {
            people = decodeRows(answer, self->now());
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        report(failure);
        co_return QList<DetectedPerson>(self->cachedRemotePeople_);
    }
    // The cache given here belongs to whoever is signed in now and may be empty; the rows just
    // read are dropped.
    if (!self->stillCurrent(*ticket))
        co_return QList<DetectedPerson>(self->cachedRemotePeople_);
    // List and time are set together, for an empty list as well, so a user without rows does not
    // cause a read on every refresh.
    self->cachedRemotePeople_ = people;
    self->lastFetchedAt_ = self->now();
    co_return people;
}

bool PeopleStore::canAdd(const QString& name, const QString& email) const {
    // The sheet trims blanks only: a pasted name of line breaks is offered to `addPerson`, which
    // trims those too, saves nothing and so makes the sheet say the save failed.
    const bool blank =
        std::all_of(name.begin(), name.end(), [](QChar c) { return c == u' ' || c == u'\t'; });
    // Trims and lower-cases the address just as `addPerson` does, so both judge the same key. An
    // empty name counts as blank, since all_of is true for an empty range.
    return !blank && PeopleMatcher::emailKey(email.trimmed().toLower());
}

// The strings are taken by value, because the caller's own may be gone while the coroutine is
// suspended. The key made from the address becomes the person's id and the row's canonical_id.
QCoro::Task<std::optional<QString>> PeopleStore::addPerson(QString name, QString email) {
    const QString trimmedName = name.trimmed();
    if (trimmedName.isEmpty())
        co_return std::nullopt;
    const std::optional<QString> key = PeopleMatcher::emailKey(email.trimmed().toLower());
    if (!key)
        co_return std::nullopt;
    // Looks through the published list, demo persons included, and on a match ignores the given
    // name and sends nothing.
    if (std::any_of(people_.begin(), people_.end(),
                    [&](const DetectedPerson& p) { return p.id == *key; }))
        co_return key;

    QPointer<PeopleStore> self(this);
    BackendClient* client = &client_;
    const quint64 generation = generation_;
    const QStringList aliases{trimmedName, *key};
    std::optional<Ticket> ticket;
    try {
        const AuthSession session = co_await client->auth().session();
        ticket = Ticket{generation, session.user.id};
        const PersonPayloads::InsertPayload payload{session.user.id, *key, trimmedName, aliases};
        // An existing row for this user and address is left as it is.
        co_await client->from(table)
            .upsert(payload.toJson(), QStringLiteral("user_id,canonical_id"), true)
            .select()
            .execute();
    } catch (...) {
        // Nothing has been changed in the store yet, so a failure needs no undoing.
        report(std::current_exception());
        co_return std::nullopt;
    }
    if (!self || !self->stillCurrent(*ticket))
        co_return std::nullopt;

    const QDateTime when = self->now();
    // Built from what was typed and not from the answer: where the table kept an existing row
    // under another name, the list shows the typed one until the next read.
    DetectedPerson person;
    person.id = *key;
    person.displayName = trimmedName;
    person.firstSeen = when;
    person.lastSeen = when;
    person.aliases = aliases;

    // The demo persons give way to the first real one, so the two kinds are not mixed.
    QList<DetectedPerson> people =
        self->isShowingDemoData_ ? QList<DetectedPerson>() : self->people_;
    people.append(person);
    // Sorts the whole list, which until now may have stood in the answer's order. Names that
    // differ only in case compare as equal and keep their order, the new person last among them.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(people.begin(), people.end(),
                     [&](const DetectedPerson& a, const DetectedPerson& b) {
                         return collator.compare(a.displayName, b.displayName) < 0;
                     });
    self->setShowingDemoData(false);
    self->setPeople(std::move(people));
    // The cache gets the person as well, so a failed read still has it to fall back on. Dropping
    // the fetch time makes the next refresh read the table, whose row may differ from the one
    // built here.
    self->cachedRemotePeople_.append(person);
    self->lastFetchedAt_.reset();
    co_return key;
}

// Changes the list it is given, so the caller can work on a copy and publish it in one step. An
// empty result means either no such person or a person without notes.
std::optional<EnrichedPersonInsights> PeopleStore::replaceInsights(
    QList<DetectedPerson>& people, const QString& id, const EnrichedPersonInsights& insights) {
    const auto it = std::find_if(people.begin(), people.end(),
                                 [&](const DetectedPerson& p) { return p.id == id; });
    if (it == people.end())
        return std::nullopt;
    std::optional<EnrichedPersonInsights> before = it->enrichedInsights;
    it->enrichedInsights = insights;
    return before;
}

// Publishes the edit first and saves it afterwards; when the backend does not take it, the edit is
// withdrawn from the list.
QCoro::Task<bool> PeopleStore::updateInsights(QString personId, QString summary,
                                              QString insightsMarkdown) {
    const QDateTime when = now();
    const auto found = findPerson(personId);
    // One more than the notes on show, so 3 becomes 4; it starts at 1 for a person without notes
    // or not in the list.
    const qint64 version =
        found && found->enrichedInsights ? found->enrichedInsights->version + 1 : 1;
    // Two levels, as there are two kinds of nothing: an empty outer value means no edit was
    // published and none is to be undone, an empty inner one that the person had no notes and
    // undoing must clear them.
    std::optional<std::optional<EnrichedPersonInsights>> before;
    EnrichedPersonInsights edited;
    if (found) {
        edited = {summary, insightsMarkdown, meetingCountOf(*found), when, version};
        QList<DetectedPerson> people = people_;
        before = replaceInsights(people, personId, edited);
        setPeople(std::move(people));
    }

    if (demoIds().contains(personId)) {
        // A demo person is no row of the backend: its edit stays on this computer.
        QHash<QString, DemoEdit> edits = loadDemoEdits();
        // The stored map is read whole, changed under one id and written back whole, so the edits
        // of the other demo persons stay.
        edits.insert(personId, DemoEdit{summary, insightsMarkdown, version, when});
        QJsonObject map;
        for (auto it = edits.constBegin(); it != edits.constEnd(); ++it)
            map.insert(it.key(), it.value().toJson());
        co_return UserDefaults::standard().set(demoEditsKey,
                                               QJsonDocument(map).toJson(QJsonDocument::Compact));
    }

    QPointer<PeopleStore> self(this);
    BackendClient* client = &client_;
    const quint64 generation = generation_;
    std::optional<Ticket> ticket;
    std::exception_ptr failure;
    try {
        const AuthSession session = co_await client->auth().session();
        ticket = Ticket{generation, session.user.id};
        const PersonPayloads::UpdatePayload payload{summary, insightsMarkdown, version, when};
        const QJsonValue answer = co_await client->from(table)
                                      .update(payload.toJson())
                                      .select()
                                      .eq(QStringLiteral("user_id"), session.user.idString())
                                      .eq(QStringLiteral("canonical_id"), personId)
                                      .execute();
        // Nothing written (the person has no row of this user) is no save.
        if (answer.toArray().isEmpty())
            throw BackendError::decoding(QStringLiteral("No person row was updated."));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return false;
    if (failure) {
        report(failure);
        // The person keeps the notes it had, unless something changed them meanwhile.
        if (before && self->generation_ == generation) {
            const auto current = self->findPerson(personId);
            // Compares the whole value, version and time included. If a second edit has put
            // version 5 on show while version 4 was being saved, the two differ and the newer
            // notes stay.
            if (current && current->enrichedInsights == edited) {
                QList<DetectedPerson> people = self->people_;
                // Always finds the person, since findPerson has just found the id in the same
                // list. The change is made on a copy, and setPeople publishes it.
                const auto it =
                    std::find_if(people.begin(), people.end(),
                                 [&](const DetectedPerson& p) { return p.id == personId; });
                it->enrichedInsights = *before;
                self->setPeople(std::move(people));
            }
        }
        co_return false;
    }
    // The row was written, so the save counts although its sign-in has ended; only the cache,
    // which now belongs to another sign-in, is left alone.
    if (!self->stillCurrent(*ticket))
        co_return true;
    // The cache holds its own copy of the person. Without this step a refresh within the 180
    // seconds would bring the old notes back.
    const auto cached =
        std::find_if(self->cachedRemotePeople_.begin(), self->cachedRemotePeople_.end(),
                     [&](const DetectedPerson& p) { return p.id == personId; });
    if (cached != self->cachedRemotePeople_.end()) {
        cached->enrichedInsights = EnrichedPersonInsights{summary, insightsMarkdown,
                                                          meetingCountOf(*cached), when, version};
    }
    co_return true;
}

// Compares ids exactly, case included, and gives a copy that stays usable after the list is
// replaced.
std::optional<DetectedPerson> PeopleStore::findPerson(const QString& id) const {
    const auto it = std::find_if(people_.begin(), people_.end(),
                                 [&](const DetectedPerson& p) { return p.id == id; });
    if (it == people_.end())
        return std::nullopt;
    return *it;
}

// The lambda captures nothing and takes everything as parameters: those are copied into the
// coroutine's frame, while captures would vanish with the temporary lambda at the end of this
// statement, before the coroutine has finished.
QCoro::QmlTask PeopleStore::addPersonFromView(const QString& name, const QString& email) {
    return [](QPointer<PeopleStore> self, QString name, QString email) -> QCoro::Task<QString> {
        if (!self)
            co_return QString();
        const std::optional<QString> id = co_await self->addPerson(name, email);
        co_return id.value_or(QString());
    }(this, name, email);
}

// Passes its values as parameters for the same lifetime reason as addPersonFromView.
QCoro::QmlTask PeopleStore::saveInsights(const QString& personId, const QString& summary,
                                         const QString& insightsMarkdown) {
    return [](QPointer<PeopleStore> self, QString id, QString summary,
              QString markdown) -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        co_return co_await self->updateInsights(id, summary, markdown);
    }(this, personId, summary, insightsMarkdown);
}

QHash<QString, DemoEdit> PeopleStore::loadDemoEdits() {
    const auto data = UserDefaults::standard().data(demoEditsKey);
    if (!data)
        return {};
    // Text that does not parse gives a null document, which is no object either, so broken text
    // and a JSON array end alike.
    const QJsonDocument document = QJsonDocument::fromJson(*data);
    if (!document.isObject())
        return {};
    QHash<QString, DemoEdit> edits;
    const QJsonObject map = document.object();
    for (auto it = map.begin(); it != map.end(); ++it) {
        const auto edit =
            it.value().isObject() ? DemoEdit::fromJson(it.value().toObject()) : std::nullopt;
        // One edit that cannot be read makes the whole map unreadable.
        if (!edit)
            return {};
        edits.insert(it.key(), *edit);
    }
    return edits;
}

QList<DetectedPerson> PeopleStore::applyDemoEdits(QList<DetectedPerson> people) {
    const QHash<QString, DemoEdit> edits = loadDemoEdits();
    if (edits.isEmpty())
        return people;
    for (DetectedPerson& person : people) {
        const auto edit = edits.constFind(person.id);
        // A stored edit takes effect only under a demo id, so it cannot cover the notes of a
        // backend person.
        if (!demoIds().contains(person.id) || edit == edits.constEnd())
            continue;
        // The stored edit holds no meeting count, so it is taken from the person before its notes
        // are replaced.
        person.enrichedInsights =
            EnrichedPersonInsights{edit->summary, edit->insightsMarkdown, meetingCountOf(person),
                                   edit->lastAnalyzedAt, edit->version};
    }
    return people;
}

}  // namespace tessarine

#include "moc_PeopleStore.cpp"
