#pragma once

// The participant tokens of the loopback room: a JSON Web Token signed with HMAC-SHA256 over a
// secret that the token server and the room share, naming the room, the participant's identity
// and the expiry, in the claims the room service's tokens carry ("iss" the API key, "sub" the
// identity, "video" the room grant).

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace tessarine::localroom {

struct RoomGrant {
    QString apiKey;
    QString identity;
    QString name;
    QString room;
    QDateTime notBefore;
    QDateTime expiry;
};

QString mintRoomToken(const RoomGrant& grant, const QByteArray& secret);

// The grant of a token signed with `secret`, still valid at `now`, that lets its holder join a
// room; none otherwise (with the reason in `why`, for the room's refusal).
std::optional<RoomGrant> verifyRoomToken(const QString& token, const QByteArray& secret,
                                         const QDateTime& now, QString* why = nullptr);

// The shared secret and API key from the environment (TESSARINE_ROOM_API_SECRET,
// TESSARINE_ROOM_API_KEY); a process without the secret gets a random one, so nothing it mints
// is accepted by a room started elsewhere.
QByteArray roomSecretSetting();
QString roomApiKeySetting();

}  // namespace tessarine::localroom
