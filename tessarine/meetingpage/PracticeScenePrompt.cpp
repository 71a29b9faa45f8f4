/*
 * Collects the prompt's lines in a fixed order, from the role to the criteria, and joins them at
 * the end, so a part left out leaves no gap. Only the role has a fallback text.
 */
#include "meetingpage/PracticeScenePrompt.h"

#include <QStringList>

namespace tessarine {

namespace {
bool present(const std::optional<CanonicalText>& text) {
    return text && !text->isEmpty();
}
}  // namespace

QString practiceScenePrompt(const MeetingAnalysis::PracticeScenario& practice) {
    QStringList lines;
    // Tests for absence alone, not with present(), so an empty role is kept. No role and the trait
    // "curt" give "You play: The interviewer (curt)."
    const QString role = practice.characterRole ? practice.characterRole->toString()
                                                : QStringLiteral("The interviewer");
    if (present(practice.characterTrait))
        lines << QStringLiteral("You play: ") + role + QStringLiteral(" (") +
                     practice.characterTrait->toString() + QStringLiteral(").");
    else
        lines << QStringLiteral("You play: ") + role + QStringLiteral(".");
    if (present(practice.description))
        lines << QStringLiteral("Situation: ") + practice.description->toString();
    if (present(practice.brief))
        lines << practice.brief->toString();
    if (present(practice.openingLine))
        lines << QStringLiteral("Start the scene with: ") + practice.openingLine->toString();
    if (practice.criteria && !practice.criteria->isEmpty()) {
        // The empty string becomes a blank line before the heading.
        lines << QString() << QStringLiteral("EVALUATION FOCUS:");
        for (const CanonicalText& criterion : *practice.criteria)
            lines << QStringLiteral("- ") + criterion.toString();
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace tessarine
