#include "localai/BYOKKeychain.h"

#include <QMutex>

#include <array>
#include <bitset>
#include <optional>

#include "backend/SessionStorage.h"

namespace tessarine::BYOKKeychain {

namespace {

QMutex holdersMutex;
std::bitset<allBYOKProviders.size()> holders;

void setHolds(BYOKProvider provider, bool holds) {
    QMutexLocker lock(&holdersMutex);
    holders.set(size_t(provider), holds);
}

// The keys this run has read or saved. A Secret Service lookup costs about a millisecond of
// D-Bus round trips, more than a whole loopback model call, and every model call needs its key.
// Held in memory only; each entry carries a count of the writes to its item, so a lookup that was
// under way while the key was saved or removed does not put the older key back.
struct KnownKey {
    std::optional<QString> key;
    quint64 writes = 0;
};
QMutex keysMutex;
std::array<KnownKey, allBYOKProviders.size()> knownKeys;

quint64 writesTo(BYOKProvider provider) {
    QMutexLocker lock(&keysMutex);
    return knownKeys[size_t(provider)].writes;
}

void know(BYOKProvider provider, std::optional<QString> key,
          std::optional<quint64> unlessWrittenSince = {}) {
    QMutexLocker lock(&keysMutex);
    KnownKey& known = knownKeys[size_t(provider)];
    if (unlessWrittenSince) {
        if (known.writes != *unlessWrittenSince)
            return;
    } else {
        ++known.writes;
    }
    known.key = std::move(key);
}

std::optional<QString> knownKey(BYOKProvider provider) {
    QMutexLocker lock(&keysMutex);
    return knownKeys[size_t(provider)].key;
}

SessionStorage item(BYOKProvider provider) {
    return SessionStorage(service, toString(provider));
}

// Keys travel in request headers: anything that would break or split a header is refused.
bool isUsableKey(const QString& key) {
    if (key.isEmpty() || key.size() > maxKeyLength)
        return false;
    for (const QChar c : key) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

}  // namespace

QCoro::Task<bool> save(QString key, BYOKProvider provider) {
    const QString trimmed = key.trimmed();
    if (!isUsableKey(trimmed))
        co_return false;
    const bool saved = co_await item(provider).save(trimmed);
    if (saved) {
        setHolds(provider, true);
        know(provider, trimmed);
    }
    co_return saved;
}

namespace {

// Asks the keychain itself, and keeps what it found.
QCoro::Task<std::optional<QString>> load(BYOKProvider provider) {
    const quint64 writes = writesTo(provider);
    std::optional<QString> key = co_await item(provider).load();
    if (key && key->isEmpty())
        key.reset();
    know(provider, key, writes);
    co_return key;
}

}  // namespace

QCoro::Task<std::optional<QString>> read(BYOKProvider provider) {
    if (std::optional<QString> key = knownKey(provider))
        co_return key;
    co_return co_await load(provider);
}

QCoro::Task<> remove(BYOKProvider provider) {
    know(provider, std::nullopt);
    co_await item(provider).remove();
    know(provider, std::nullopt);
    setHolds(provider, false);
}

bool holdsKey(BYOKProvider provider) {
    QMutexLocker lock(&holdersMutex);
    return holders.test(size_t(provider));
}

QCoro::Task<> refresh() {
    for (const BYOKProvider provider : allBYOKProviders) {
        const bool holds = (co_await load(provider)).has_value();
        setHolds(provider, holds);
    }
}

}  // namespace tessarine::BYOKKeychain
