// The loopback room's tokens: what the token server mints, the room accepts; a token that is
// expired, signed with another secret, altered, unsigned or without a room grant is refused.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "RoomAccessToken.h"

using namespace tessarine::localroom;

namespace {

const QByteArray secret = "shared-secret";
// Whole seconds, since the token's times carry no fraction and the expiry must compare equal after
// the round trip.
const QDateTime now = QDateTime::fromSecsSinceEpoch(1765870000, Qt::UTC);

RoomGrant grant() {
    return {"key", "user-1", "Me", "practice-1", now, now.addSecs(600)};
}

QByteArray part(const QJsonObject& o) {
    return QJsonDocument(o)
        .toJson(QJsonDocument::Compact)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

}  // namespace

TEST(RoomAccessToken, MintedTokenIsAcceptedWithItsGrant) {
    const auto accepted = verifyRoomToken(mintRoomToken(grant(), secret), secret, now.addSecs(10));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->identity, "user-1");
    EXPECT_EQ(accepted->room, "practice-1");
    EXPECT_EQ(accepted->apiKey, "key");
    EXPECT_EQ(accepted->expiry, now.addSecs(600));
}

TEST(RoomAccessToken, BadTokensAreRefusedWithAReason) {
    const QString good = mintRoomToken(grant(), secret);
    RoomGrant noRoom = grant();
    noRoom.room.clear();
    const QList<QByteArray> parts = good.toLatin1().split('.');
    QJsonObject claims =
        QJsonDocument::fromJson(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding))
            .object();
    // Re-encoded below with the old signature, so the HMAC check is what notices the changed
    // identity.
    claims["sub"] = "someone-else";
    struct Case {
        const char* name;
        QString token;
        QDateTime at;
        QString reason;
    };
    // Each token passes the checks that come before the one it is meant to fail. The expired one
    // is tried at exactly its expiry, 600 seconds in, the first second refused. The unsigned one
    // keeps its last dot, so it still splits into three parts, the third empty, and reaches the
    // algorithm check. The one without a room is properly signed and in time, so it gets as far as
    // the grant check.
    const std::vector<Case> cases = {
        {"expired", good, now.addSecs(600), "token expired"},
        {"other secret", mintRoomToken(grant(), "other"), now, "invalid signature"},
        {"claims altered", QString::fromLatin1(parts[0] + '.' + part(claims) + '.' + parts[2]), now,
         "invalid signature"},
        {"unsigned", QString::fromLatin1(part({{"alg", "none"}}) + '.' + parts[1] + '.'), now,
         "unsupported algorithm"},
        {"no room", mintRoomToken(noRoom, secret), now, "token grants no room"},
        {"not a token", "a-uuid-like-token", now, "malformed token"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString why;
        EXPECT_FALSE(verifyRoomToken(c.token, secret, c.at, &why));
        // The reason shows which check refused the token; a refusal alone could come from an
        // earlier one.
        EXPECT_EQ(why, c.reason);
    }
}
