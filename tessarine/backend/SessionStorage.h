#pragma once

#include <QString>

#include <QCoroTask>
#include <optional>

namespace tessarine {

// Where the signed-in session (with its refresh token) is kept between runs: the desktop's
// Secret Service through QtKeychain, one item per backend. Never a file, never in the clear: when
// no keychain is reachable the session lasts only as long as the process.
class SessionStorage {
public:
    SessionStorage(QString service, QString key);

    // The stored text, nullopt when there is none or the keychain cannot be read.
    QCoro::Task<std::optional<QString>> load() const;
    QCoro::Task<bool> save(QString value) const;
    QCoro::Task<bool> remove() const;

private:
    QString service_;
    QString key_;
};

}  // namespace tessarine
