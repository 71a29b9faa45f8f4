/*
 * Builds each analysis failure with its kind and display text, and reads the text out of a
 * server's failure body; server() passes its message on unchanged, while network() and decoding()
 * put a fixed prefix before theirs.
 */
#include "shared/InsightsError.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tessarine::InsightsErrors {

InsightsError network(const std::exception_ptr& underlying) {
    return InsightsError(InsightsErrorKind::NetworkError,
                         QStringLiteral("Network error: ") + describe(underlying));
}

InsightsError decoding(const QString& underlying) {
    return InsightsError(InsightsErrorKind::DecodingError,
                         QStringLiteral("Failed to parse insights: ") + underlying);
}

InsightsError server(const QString& message) {
    return InsightsError(InsightsErrorKind::ServerError, message);
}

InsightsError notAuthenticated() {
    return InsightsError(InsightsErrorKind::NotAuthenticated,
                         QStringLiteral("You must be signed in to generate insights"));
}

InsightsError missingTranscript() {
    return InsightsError(InsightsErrorKind::MissingTranscript,
                         QStringLiteral("Meeting has no transcript to analyze"));
}

std::optional<QString> errorMessage(const QByteArray& body) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // An empty body fails to parse and an array is no object, so both give nullopt.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    // A missing key reads as an undefined value, which fails the string test just as a number or
    // null does. An empty string passes and is returned as present.
    const QJsonValue message = document.object().value(u"error");
    if (!message.isString())
        return std::nullopt;
    return message.toString();
}

}  // namespace tessarine::InsightsErrors
