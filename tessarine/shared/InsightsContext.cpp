/*
 * Builds what an insights run is told about one person and writes it as JSON, with empty texts
 * left out.
 */
#include "shared/InsightsContext.h"

namespace tessarine {

std::optional<KnownPersonContext> KnownPersonContext::from(const DetectedPerson& person) {
    if (!person.enrichedInsights)
        return std::nullopt;
    const EnrichedPersonInsights& insights = *person.enrichedInsights;
    KnownPersonContext context{person.displayName, std::nullopt, std::nullopt};
    // An empty text stays nullopt, so toJson writes no key for it. With both texts empty the
    // result still exists and holds the name alone.
    if (!insights.summary.isEmpty())
        context.summary = insights.summary;
    if (!insights.insightsMarkdown.isEmpty())
        context.insightsMarkdown = insights.insightsMarkdown;
    return context;
}

QJsonObject KnownPersonContext::toJson() const {
    QJsonObject o{{QStringLiteral("name"), name}};
    if (summary)
        o.insert(QStringLiteral("summary"), *summary);
    if (insightsMarkdown)
        o.insert(QStringLiteral("insightsMarkdown"), *insightsMarkdown);
    return o;
}

}  // namespace tessarine
