#pragma once

// What the set-up screen shows, as pure functions of the model's values, so that the views only
// bind and the texts are tested without drawing.

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace tessarine {

enum class CoachingOnboardingStep { linkedin, path, context, waiting, profile, goal, done };
enum class OnboardingResearchStatus { idle, running, done, error };

// The set-up's two text fields that take the keyboard focus.
enum class CoachingOnboardingField { linkedin, context };

QString toString(CoachingOnboardingStep step);
QString toString(OnboardingResearchStatus status);
QString toString(CoachingOnboardingField field);
// From the names above, matched exactly: "Path" or " path" is no step.
std::optional<CoachingOnboardingStep> coachingOnboardingStep(const QString& name);
std::optional<OnboardingResearchStatus> onboardingResearchStatus(const QString& name);
// The field that holds the keyboard focus while a step shows: the link on the first step, the
// answer on the context step, none on the others.
std::optional<CoachingOnboardingField> focusedField(CoachingOnboardingStep step);

namespace CoachingOnboardingTexts {

struct StepHeader {
    int stage = 0;     // 0..4, the step dots' current segment
    int position = 1;  // 1..5, as the eyebrow and analytics count
    QString eyebrow;
    QString title;
    QString subtitle;
    int contentSpacing = 20;
};
StepHeader header(CoachingOnboardingStep step);
QVariantMap headerMap(CoachingOnboardingStep step);

// The step dots' five labels.
const QStringList& stageLabels();
// The seven lines naming what the research is doing; `index` is clamped to them.
const QStringList& researchStatusLines();
QString researchStatusLine(int index);
// The research pill's text; empty while idle.
QString tickerText(OnboardingResearchStatus status, int statusIndex);

// The three tour cards of the waiting step for a path: symbol, eyebrow, title, body.
QVariantList tourCards(const QString& pathId, bool ready);
// The tour card's action word at `index`.
QString tourAction(int index, bool ready);

QString goalBubble(bool drafting, int timeframeDays);
QString goalEyebrow(int timeframeDays);
// The completion step's sentence with the path's label in bold (inline Markdown); empty when no
// path was chosen.
QString completionSentence(const QString& pathLabel);

// The look of the researched profile: body 16 in the brand sans, level-three headings 18
// semibold with 12 above and 6 below.
QVariantMap profileTheme();

// The page's top padding: 8 % of the visible height, at least 40 and at most 88.
double topPadding(double visibleHeight);

}  // namespace CoachingOnboardingTexts

}  // namespace tessarine
