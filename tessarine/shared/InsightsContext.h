#pragma once

// What an insights run is told beyond the meeting itself: the people present and the job the
// meeting belongs to. The hosted run and the one on this computer read the same context.

#include <QJsonObject>
#include <QString>

#include <optional>

#include "shared/Person.h"

namespace tessarine {

// The context of the job a meeting belongs to, in its own keys ("job_id", "title", "company",
// "brief_markdown", "questions"). The jobs store builds it for a meeting's linked job once that
// job's analysis is ready; it travels here unread.
using JobInsightsContext = QJsonObject;

// What the insights generator is told about one person present.
struct KnownPersonContext {
    QString name;
    std::optional<QString> summary;           // absent when empty
    std::optional<QString> insightsMarkdown;  // absent when empty

    // Nothing for a person without enriched insights.
    static std::optional<KnownPersonContext> from(const DetectedPerson& person);
    QJsonObject toJson() const;
    bool operator==(const KnownPersonContext&) const = default;
};

}  // namespace tessarine
