// The voice-moments request body, apart from the service's network side: a program that only
// writes requests (the request benchmark) takes nothing of the backend client with it.

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

#include "foundation/Base64.h"
#include "foundation/Json.h"
#include "voice/VoiceMomentsService.h"

namespace tessarine {

namespace {

// Qt writes a number that is not finite as null, silently; the record must not change that way.
bool allFinite(const QJsonValue& value) {
    if (value.isDouble())
        return std::isfinite(value.toDouble());
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        return std::all_of(array.begin(), array.end(),
                           [](const QJsonValue& v) { return allFinite(v); });
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        return std::all_of(object.begin(), object.end(),
                           [](const QJsonValue& v) { return allFinite(v); });
    }
    return true;
}

// An object's JSON text without its closing brace, for members appended after it.
QByteArray openObject(const QJsonObject& object) {
    QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
    text.chop(1);
    return text;
}

}  // namespace

QByteArray VoiceMomentsService::requestBody(const QUuid& meetingId,
                                            const std::optional<QString>& ranAt,
                                            const VoiceMomentsPayload& payload) {
    const QJsonObject measurements = payload.measurements.toJson();
    if (!allFinite(measurements))
        throw Error(QStringLiteral("The voice measurements hold a number that is not finite."));
    QJsonObject head{{u"meetingId"_qs, json::uuidString(meetingId)}};
    if (ranAt)
        head.insert(u"ran_at"_qs, *ranAt);
    const QByteArray measured = QJsonDocument(measurements).toJson(QJsonDocument::Compact);
    qsizetype size = measured.size() + 256;
    for (const VoiceClipEncoder::Clip& clip : payload.clips)
        size += clip.audioBase64.size() + 160;

    // The clips' base64 is most of the body: it is appended as it stands, not built into a
    // document and written out again.
    QByteArray body;
    body.reserve(size);
    body += openObject(head);
    body += ",\"measurements\":";
    body += measured;
    body += ",\"clips\":[";
    for (std::size_t i = 0; i < payload.clips.size(); ++i) {
        const VoiceClipEncoder::Clip& clip = payload.clips[i];
        // The clip's other members, as its own encoder writes them, without the audio.
        VoiceClipEncoder::Clip rest = clip;
        rest.audioBase64.clear();
        QJsonObject fields = rest.toJson();
        if (!allFinite(fields))
            throw Error(QStringLiteral("A voice clip's times are not finite."));
        fields.remove(u"audioBase64"_qs);
        if (i > 0)
            body += ',';
        body += openObject(fields);
        if (!fields.isEmpty())
            body += ',';
        body += "\"audioBase64\":\"";
        if (isBase64Text(clip.audioBase64)) {
            body += clip.audioBase64;
            body += "\"}";
        } else {  // never from the encoder: then written escaped
            const QByteArray escaped =
                QJsonDocument(QJsonArray{QString::fromLatin1(clip.audioBase64)})
                    .toJson(QJsonDocument::Compact);
            body.chop(1);
            body += escaped.mid(1, escaped.size() - 2);
            body += '}';
        }
    }
    body += "]}";
    return body;
}

}  // namespace tessarine
