// libFuzzer target for the signed-in session as it is kept between runs (and as the token
// endpoint answers): any bytes as its JSON text. Nothing may crash, and a session that reads
// must read back the same from what is stored of it.

#include <QJsonDocument>

#include <cstdint>

#include "FuzzCheck.h"
#include "backend/AuthClient.h"

using namespace tessarine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!document.isObject())
        return 0;
    const auto session = AuthSession::fromJson(document.object());
    if (!session)
        return 0;
    (void)session->expiresWithin(60);
    (void)session->user.idString();
    const QByteArray stored = QJsonDocument(session->toJson()).toJson(QJsonDocument::Compact);
    const auto again = AuthSession::fromJson(QJsonDocument::fromJson(stored).object());
    if (!again || QJsonDocument(again->toJson()).toJson(QJsonDocument::Compact) != stored)
        fuzz::fault("auth session fuzzer", "the stored session reads back differently");
    return 0;
}
