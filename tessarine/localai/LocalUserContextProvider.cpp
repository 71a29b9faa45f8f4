/*
 * Fetches the user's profile prompt, active goals and active playbooks, joins them into one text,
 * and keeps the last result in memory and in three files for times when the fetch fails. context()
 * does the work behind both fullContext and profileContext: session, then fetch, then on success
 * store and return, otherwise memory, files and at last an empty context. Both stores are tied to
 * a user id. Signing out empties them and raises a counter, which tells a call still waiting to
 * drop its result.
 */
#include "localai/LocalUserContextProvider.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include "backend/BackendClient.h"
#include "backend/BackendError.h"
#include "backend/SupabaseConfig.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "foundation/NotificationHub.h"
#include "foundation/Paths.h"
#include "foundation/StateFile.h"

namespace tessarine {

namespace {

QString underDataRoot(const QString& name) {
    return QDir(Paths::dataRoot()).filePath(name);
}

// Replaced as a whole or not at all, and never readable by other users: the texts describe the
// user's coaching and career plans. A failed write leaves the earlier file (a cache: the next
// refresh writes it again).
void writePrivately(const QString& path, const QString& text) {
    // A value comes back only on failure. It is logged and not passed on, so context() still
    // returns what it fetched.
    if (const auto failed = StateFile::write(path, text.toUtf8()))
        logLine(u"LocalUserContextProvider", QStringLiteral("could not write ") +
                                                 QFileInfo(path).fileName() + QStringLiteral(": ") +
                                                 failed->message);
}

// nullopt when the file is missing, unreadable or not UTF-8.
std::optional<QString> readUtf8(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // readAll returns what it got before an error, so without this test a cut-off text would count
    // as the whole.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    // Stateless makes a character cut off at the end of the bytes an error. The result must go
    // into a QString, not auto, because the decoding happens in that conversion and hasError is
    // only meaningful after it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The parts that hold any character, a blank line between them.
QString joinParts(std::initializer_list<QString> parts) {
    QStringList kept;
    for (const QString& part : parts) {
        if (!part.isEmpty())
            kept.append(part);
    }
    return kept.join(QStringLiteral("\n\n"));
}

}  // namespace

LocalUserContextProvider& LocalUserContextProvider::shared() {
    // Allocated and not deleted, so it still exists for code that runs at exit. The thread of the
    // first call becomes the object's thread, on which sign-out is handled.
    static LocalUserContextProvider* instance =
        new LocalUserContextProvider(SupabaseConfig::client());
    return *instance;
}

LocalUserContextProvider::LocalUserContextProvider(BackendClient& client, QObject* parent)
    : QObject(parent), client_(client) {
    // Posted from any thread; the hub delivers it on this object's thread, where the cache and
    // the files are touched.
    NotificationHub::instance().observe(Notifications::userDidSignOut, this,
                                        [this](const QVariantMap&) { clear(); });
}

QString LocalUserContextProvider::ownerFileURL() {
    return underDataRoot(QStringLiteral("user-context-owner.txt"));
}

QString LocalUserContextProvider::profileFileURL() {
    return underDataRoot(QStringLiteral("user-context-profile.txt"));
}

QString LocalUserContextProvider::fullFileURL() {
    return underDataRoot(QStringLiteral("user-context.txt"));
}

QCoro::Task<QString> LocalUserContextProvider::fullContext() {
    // The this-> is needed because the local variable of the same name hides the method. Each call
    // fetches everything anew, even though only one of the two texts is returned.
    const Context context = co_await this->context();
    co_return context.full;
}

QCoro::Task<QString> LocalUserContextProvider::profileContext() {
    const Context context = co_await this->context();
    co_return context.profile;
}

QCoro::Task<LocalUserContextProvider::Context> LocalUserContextProvider::context() {
    // Taken before the first await, so a sign-out during the session request counts too. A counter
    // also catches a sign-out followed by a new sign-in of the same user, which comparing ids
    // would miss: 4 at the start, 5 after clear(), and the fetched context is dropped.
    const quint64 clearsAtStart = clears_;
    QUuid userId;
    try {
        const AuthSession session = co_await client_.auth().session();
        userId = session.user.id;
    } catch (const BackendError&) {
        co_return Context();
    }
    const std::optional<Context> fresh = co_await fetchContext(userId);
    // The user signed out while this call waited: what it fetched belongs to nobody now.
    if (clears_ != clearsAtStart)
        co_return Context();
    if (fresh) {
        // No co_await stands between the counter test and the last write, so a clear() on the same
        // thread cannot slip in and have its work undone. Keep it that way.
        remember(userId, *fresh);
        Paths::ensureDirectory(Paths::dataRoot());
        writePrivately(ownerFileURL(), json::uuidString(userId));
        writePrivately(profileFileURL(), fresh->profile);
        writePrivately(fullFileURL(), fresh->full);
        co_return Context(*fresh);
    }
    // Reached when the fetch failed. The id test keeps one user's context from being given to
    // another.
    if (memoryCache_ && memoryCache_->userId == userId)
        co_return Context(memoryCache_->context);
    co_return fromFiles(userId).value_or(Context());
}

std::optional<LocalUserContextProvider::Context> LocalUserContextProvider::fromFiles(
    const QUuid& userId) {
    const auto owner = readUtf8(ownerFileURL());
    // Exact and case-sensitive: the files are only ever written with the upper-case form.
    if (!owner || owner->trimmed() != json::uuidString(userId))
        return std::nullopt;
    // Only the owner file can reject the cache; a text that cannot be read becomes empty. The
    // result is remembered, so the next failed fetch is answered from memory.
    Context context{readUtf8(profileFileURL()).value_or(QString()),
                    readUtf8(fullFileURL()).value_or(QString())};
    remember(userId, context);
    return context;
}

void LocalUserContextProvider::remember(const QUuid& userId, const Context& context) {
    memoryCache_ = Cached{userId, context};
}

// A file that is not there is no error, as the results of remove are ignored. Without the owner
// file, fromFiles refuses the two texts.
void LocalUserContextProvider::clear() {
    ++clears_;
    memoryCache_.reset();
    QFile::remove(ownerFileURL());
    QFile::remove(profileFileURL());
    QFile::remove(fullFileURL());
}

QCoro::Task<std::optional<LocalUserContextProvider::Context>>
LocalUserContextProvider::fetchContext(QUuid userId) {
    // Tasks start at once, so the three queries are in flight together; each is awaited, so
    // none outlives this call.
    auto profileTask = fetchProfilePrompt(userId);
    auto goalsTask = fetchActiveGoals(userId);
    auto playbooksTask = fetchActivePlaybooks(userId);
    const std::optional<QString> profile = co_await std::move(profileTask);
    const std::optional<QList<ActiveGoal>> goals = co_await std::move(goalsTask);
    const std::optional<QList<QJsonObject>> playbooks = co_await std::move(playbooksTask);
    // All or nothing: if the goals fail while the profile arrives, the caller falls back to the
    // stored context and does not overwrite it with one that lacks goals. An empty list is no
    // failure.
    if (!profile || !goals || !playbooks)
        co_return std::nullopt;

    const QString goalsText = LocalUserContextRendering::goalsBlock(*goals);
    // Only the first playbook of the reply is rendered. The empty list must be caught before
    // first(), which needs an element.
    const QString playbookText = LocalUserContextRendering::playbookBlock(
        playbooks->isEmpty() ? std::nullopt : std::optional<QJsonObject>(playbooks->first()));
    co_return Context{*profile, joinParts({*profile, goalsText, playbookText})};
}

QCoro::Task<std::optional<QString>> LocalUserContextProvider::fetchProfilePrompt(QUuid userId) {
    QJsonValue body;
    try {
        body = co_await client_.from(QStringLiteral("profiles"))
                   .select(QStringLiteral("computed_user_system_prompt"))
                   .eq(QStringLiteral("id"), userId)
                   .single()
                   .execute();
    } catch (const BackendError&) {
        co_return std::nullopt;
    }
    if (!body.isObject())
        co_return std::nullopt;
    const QJsonObject row = body.toObject();
    // A row without a prompt gives an empty string, which counts as success and lets goals and
    // playbooks through; nullopt would discard them.
    if (json::presence(row, u"computed_user_system_prompt") != json::Presence::Present)
        co_return QString();
    // A prompt of another type is a row that does not decode, not an empty prompt.
    co_return json::string(row, u"computed_user_system_prompt");
}

QCoro::Task<std::optional<QList<ActiveGoal>>> LocalUserContextProvider::fetchActiveGoals(
    QUuid userId) {
    QJsonValue rows;
    try {
        rows = co_await client_.from(QStringLiteral("goals"))
                   .select(QStringLiteral("path, title, description, timeframe_days, created_at"))
                   .eq(QStringLiteral("user_id"), userId)
                   .eq(QStringLiteral("status"), QStringLiteral("active"))
                   .order(QStringLiteral("created_at"), true)
                   .execute();
    } catch (const BackendError&) {
        co_return std::nullopt;
    }
    co_return ActiveGoal::listFromJson(rows);
}

QCoro::Task<std::optional<QList<QJsonObject>>> LocalUserContextProvider::fetchActivePlaybooks(
    QUuid userId) {
    QJsonValue rows;
    try {
        rows = co_await client_.from(QStringLiteral("playbooks"))
                   .select(QStringLiteral(
                       "id,goal_id,kind,title,status,anchor_type,anchor_at,activated_at,"
                       "target_end_at,next_check_in_at,program,program_state,program_version,"
                       "state_version"))
                   .eq(QStringLiteral("user_id"), userId)
                   .eq(QStringLiteral("status"), QStringLiteral("active"))
                   .execute();
    } catch (const BackendError&) {
        co_return std::nullopt;
    }
    if (!rows.isArray())
        co_return std::nullopt;
    QList<QJsonObject> playbooks;
    for (const QJsonValue& row : rows.toArray()) {
        // One row that is not an object rejects the whole reply, so the caller does not work with
        // a partial list.
        if (!row.isObject())
            co_return std::nullopt;
        playbooks.append(row.toObject());
    }
    co_return playbooks;
}

}  // namespace tessarine

#include "moc_LocalUserContextProvider.cpp"
