#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoroTask>
#include <optional>

#include "localai/LocalUserContextRendering.h"

namespace tessarine {

class BackendClient;

// Who the user is, for prompts of the model the user chose: their profile prompt, and the full
// context (profile prompt, active goals, active playbook). Every request asks the backend
// first; the last good answer is kept in memory and in three files under the data root, and
// those copies answer when the backend cannot, but only for the same signed-in user.
//
// Lives on the thread of its client and runs one step at a time there; while a call waits on
// the network another may start, and the one that finishes last leaves its answer behind.
// Nothing here throws and nothing is logged: a failure ends in the empty texts.
//
// "userDidSignOut" clears everything, and a fetch that was under way at that moment neither
// caches nor writes what it brings back (it answers the empty context): a late answer must
// not put a signed-out user's context back on disk.
class LocalUserContextProvider : public QObject {
    Q_OBJECT

public:
    struct Context {
        QString profile;
        QString full;
        bool operator==(const Context&) const = default;
    };

    // The application's one provider, on SupabaseConfig::client(); made on first use, never
    // destroyed.
    static LocalUserContextProvider& shared();
    // A provider of its own over `client` (tests); it watches "userDidSignOut" as shared() does.
    explicit LocalUserContextProvider(BackendClient& client, QObject* parent = nullptr);

    // The files, directly under Paths::dataRoot(); UTF-8, exactly as held, readable by the
    // user alone.
    static QString ownerFileURL();    // the owner's id, upper-case 36-character form
    static QString profileFileURL();  // the owner's profile text
    static QString fullFileURL();     // the owner's full text

    // What callers use: one of the two texts of context().
    QCoro::Task<QString> fullContext();
    QCoro::Task<QString> profileContext();

    // Signed out: the empty context, memory and files left alone. Otherwise a fresh fetch
    // (cached and written), else the memory of the same user, else the files of the same owner,
    // else the empty context.
    QCoro::Task<Context> context();
    // Forgets the memory and deletes the three files; missing files are no failure.
    void clear();

    // The three queries at once; nullopt unless all three succeed.
    QCoro::Task<std::optional<Context>> fetchContext(QUuid userId);
    // The stored prompt (the empty text for a null or absent column); nullopt for a failed
    // query, no row, or a body that is not a profile row.
    QCoro::Task<std::optional<QString>> fetchProfilePrompt(QUuid userId);
    // Oldest first; nullopt when the query fails or any row does not decode.
    QCoro::Task<std::optional<QList<ActiveGoal>>> fetchActiveGoals(QUuid userId);
    // In the backend's order; nullopt unless the body is an array of objects.
    QCoro::Task<std::optional<QList<QJsonObject>>> fetchActivePlaybooks(QUuid userId);

private:
    struct Cached {
        QUuid userId;
        Context context;
    };

    void remember(const QUuid& userId, const Context& context);
    std::optional<Context> fromFiles(const QUuid& userId);

    BackendClient& client_;
    std::optional<Cached> memoryCache_;
    // Counts clears, so that a call can tell one happened while it waited.
    quint64 clears_ = 0;
};

}  // namespace tessarine
