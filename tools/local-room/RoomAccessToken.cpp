/*
 * Mints and checks the room's HS256 JSON Web Tokens, and reads the API key and secret from the
 * environment. Minting joins the encoded header and claims with a dot and appends an HMAC over
 * exactly that text. Verifying recomputes the HMAC over the received text before it reads any
 * claim, then checks the times and the grant. Both sides must hold the same secret bytes; the only
 * state kept here is the fallback secret.
 */
#include "RoomAccessToken.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

namespace tessarine::localroom {

namespace {

// The dot is not in this alphabet, so it can separate the token's three parts.
constexpr auto base64url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

QByteArray signature(const QByteArray& signingInput, const QByteArray& secret) {
    return QMessageAuthenticationCode::hash(signingInput, secret, QCryptographicHash::Sha256)
        .toBase64(base64url);
}

// Compares without stopping at the first difference, so the time taken tells nothing.
bool sameBytes(const QByteArray& a, const QByteArray& b) {
    // Leaving early on length gives away nothing secret: an encoded SHA-256 HMAC is 43 characters
    // for any input.
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= uchar(a[i]) ^ uchar(b[i]);
    return diff == 0;
}

std::optional<RoomGrant> refuse(QString* why, const QString& reason) {
    if (why)
        *why = reason;
    return std::nullopt;
}

}  // namespace

QString mintRoomToken(const RoomGrant& grant, const QByteArray& secret) {
    const QJsonObject header{{"alg", "HS256"}, {"typ", "JWT"}};
    QJsonObject claims{{"iss", grant.apiKey},
                       {"sub", grant.identity},
                       {"nbf", grant.notBefore.toSecsSinceEpoch()},
                       {"exp", grant.expiry.toSecsSinceEpoch()},
                       {"video", QJsonObject{{"room", grant.room},
                                             {"roomJoin", true},
                                             {"canPublish", true},
                                             {"canSubscribe", true}}}};
    // An empty name is left out and reads back as an empty string.
    if (!grant.name.isEmpty())
        claims.insert("name", grant.name);
    const QByteArray input =
        QJsonDocument(header).toJson(QJsonDocument::Compact).toBase64(base64url) + '.' +
        QJsonDocument(claims).toJson(QJsonDocument::Compact).toBase64(base64url);
    return QString::fromLatin1(input + '.' + signature(input, secret));
}

std::optional<RoomGrant> verifyRoomToken(const QString& token, const QByteArray& secret,
                                         const QDateTime& now, QString* why) {
    const QList<QByteArray> parts = token.toLatin1().split('.');
    if (parts.size() != 3)
        return refuse(why, QStringLiteral("malformed token"));
    const QJsonObject header =
        QJsonDocument::fromJson(QByteArray::fromBase64(parts[0], base64url)).object();
    // Only the one algorithm: a token that names another (or "none") is not ours.
    if (header.value("alg").toString() != QLatin1String("HS256"))
        return refuse(why, QStringLiteral("unsupported algorithm"));
    // The signature covers the encoded text as received; decoding and re-serialising the JSON
    // could change its bytes and break a good signature.
    if (!sameBytes(signature(parts[0] + '.' + parts[1], secret), parts[2]))
        return refuse(why, QStringLiteral("invalid signature"));
    const QJsonObject claims =
        QJsonDocument::fromJson(QByteArray::fromBase64(parts[1], base64url)).object();
    const QJsonObject video = claims.value("video").toObject();
    RoomGrant grant;
    grant.apiKey = claims.value("iss").toString();
    grant.identity = claims.value("sub").toString();
    grant.name = claims.value("name").toString();
    grant.room = video.value("room").toString();
    grant.notBefore =
        QDateTime::fromSecsSinceEpoch(qint64(claims.value("nbf").toDouble()), Qt::UTC);
    grant.expiry = QDateTime::fromSecsSinceEpoch(qint64(claims.value("exp").toDouble()), Qt::UTC);
    // An expiry is required, and its own second is already too late: with exp 1000, now 999 passes
    // and 1000 is refused.
    if (!claims.value("exp").isDouble() || now >= grant.expiry)
        return refuse(why, QStringLiteral("token expired"));
    // nbf is optional and has 60 seconds of leeway: with nbf 1000, now 940 passes and 939 is
    // refused.
    if (claims.value("nbf").isDouble() && now.addSecs(60) < grant.notBefore)
        return refuse(why, QStringLiteral("token not yet valid"));
    // A missing or non-boolean roomJoin reads as false, so it refuses too.
    if (grant.identity.isEmpty() || grant.room.isEmpty() || !video.value("roomJoin").toBool())
        return refuse(why, QStringLiteral("token grants no room"));
    return grant;
}

QByteArray roomSecretSetting() {
    const QByteArray value = qgetenv("TESSARINE_ROOM_API_SECRET");
    if (!value.isEmpty())
        return value;
    // Made once, on the first call that needs it, so tokens minted and checked within this process
    // agree. The 32 bytes are filled as eight 32-bit words and become 64 hex characters.
    static const QByteArray random = [] {
        QByteArray bytes(32, '\0');
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()),
                                              bytes.size() / 4);
        return bytes.toHex();
    }();
    return random;
}

QString roomApiKeySetting() {
    const QString value = qEnvironmentVariable("TESSARINE_ROOM_API_KEY");
    return value.isEmpty() ? QStringLiteral("tessarine-local") : value;
}

}  // namespace tessarine::localroom
