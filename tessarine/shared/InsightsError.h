#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

#include "foundation/Error.h"

namespace tessarine {

// The failures of the two analysis kickoffs (insights and chapter analysis), each with the text the
// meeting page shows.
enum class InsightsErrorKind {
    NetworkError,
    DecodingError,
    ServerError,
    NotAuthenticated,
    MissingTranscript
};
using InsightsError = KindError<InsightsErrorKind>;

namespace InsightsErrors {

// "Network error: " + the underlying description.
InsightsError network(const std::exception_ptr& underlying);
// "Failed to parse insights: " + the underlying description.
InsightsError decoding(const QString& underlying);
InsightsError server(const QString& message);
// "You must be signed in to generate insights"
InsightsError notAuthenticated();
// "Meeting has no transcript to analyze"
InsightsError missingTranscript();

// The "error" text of a failure body {"error": "..."}, when the body is that.
std::optional<QString> errorMessage(const QByteArray& body);

}  // namespace InsightsErrors

}  // namespace tessarine
