/*
 * Turns set-up state into display text and layout numbers: enum names, step headers, research
 * progress lines, tour cards, goal wording and page padding. Each result depends only on the
 * arguments, and the only stored data are two constant string lists, so calls may come in any
 * order. The enum-to-name functions are also the source for the reverse lookups, which keeps both
 * directions in agreement. Step headers carry a stage that lines up with the stage labels, and the
 * tour's action word relies on the order in which the cards are built.
 */
#include "onboarding/CoachingOnboardingTexts.h"

#include <algorithm>

namespace tessarine {

// These spellings are also what coachingOnboardingStep() matches against, so changing one changes
// which names parse as well as what is written out.
QString toString(CoachingOnboardingStep step) {
    switch (step) {
        case CoachingOnboardingStep::linkedin:
            return QStringLiteral("linkedin");
        case CoachingOnboardingStep::path:
            return QStringLiteral("path");
        case CoachingOnboardingStep::context:
            return QStringLiteral("context");
        case CoachingOnboardingStep::waiting:
            return QStringLiteral("waiting");
        case CoachingOnboardingStep::profile:
            return QStringLiteral("profile");
        case CoachingOnboardingStep::goal:
            return QStringLiteral("goal");
        case CoachingOnboardingStep::done:
            return QStringLiteral("done");
    }
    // Reached only by a value outside the enumerators, for example from a bad cast. With no
    // default case above, a compiler can warn when a new step lacks a name.
    return {};
}

QString toString(OnboardingResearchStatus status) {
    switch (status) {
        case OnboardingResearchStatus::idle:
            return QStringLiteral("idle");
        case OnboardingResearchStatus::running:
            return QStringLiteral("running");
        case OnboardingResearchStatus::done:
            return QStringLiteral("done");
        case OnboardingResearchStatus::error:
            return QStringLiteral("error");
    }
    return {};
}

// A two-way choice, so a third enumerator would come out as "context" until it gets its own
// branch.
QString toString(CoachingOnboardingField field) {
    return field == CoachingOnboardingField::linkedin ? QStringLiteral("linkedin")
                                                      : QStringLiteral("context");
}

// Finds the step by comparing the name with toString() of each candidate, so no second table of
// names has to be kept in step. An empty or unknown name matches none and gives nullopt.
std::optional<CoachingOnboardingStep> coachingOnboardingStep(const QString& name) {
    using S = CoachingOnboardingStep;
    // This list is written by hand. A step added to the enum but not here would convert to a name
    // yet never parse back.
    for (S step : {S::linkedin, S::path, S::context, S::waiting, S::profile, S::goal, S::done})
        if (toString(step) == name)
            return step;
    return std::nullopt;
}

// Works like the step lookup: "running" gives running, while "Running" gives nullopt.
std::optional<OnboardingResearchStatus> onboardingResearchStatus(const QString& name) {
    using R = OnboardingResearchStatus;
    // A new status must be added here as well as in toString(), or its name will not be
    // recognised.
    for (R status : {R::idle, R::running, R::done, R::error})
        if (toString(status) == name)
            return status;
    return std::nullopt;
}

std::optional<CoachingOnboardingField> focusedField(CoachingOnboardingStep step) {
    switch (step) {
        case CoachingOnboardingStep::linkedin:
            return CoachingOnboardingField::linkedin;
        case CoachingOnboardingStep::context:
            return CoachingOnboardingField::context;
        // Because of this default, a newly added step gets no focused field and no compiler
        // warning, unlike in the switches that list every step.
        default:
            return std::nullopt;
    }
}

namespace CoachingOnboardingTexts {

// Maps seven steps onto five stages: waiting and profile share stage 3, goal and done share stage
// 4. In every case position is stage plus one, and stage is the zero-based index into
// stageLabels(), so context with stage 2 goes with "Focus".
StepHeader header(CoachingOnboardingStep step) {
    using S = CoachingOnboardingStep;
    StepHeader h;
    switch (step) {
        case S::linkedin:
            // The empty third member is the eyebrow, which is filled in after the switch for all
            // steps.
            h = {
                0,
                1,
                {},
                QStringLiteral("Let’s start with you"),
                QStringLiteral(
                    "Your LinkedIn gives your coach useful context before the first conversation."),
                20};
            break;
        case S::path:
            h = {1,
                 2,
                 {},
                 QStringLiteral("Choose your coaching focus"),
                 QStringLiteral(
                     "Pick the outcome that would make the biggest difference right now."),
                 18};
            break;
        case S::context:
            h = {2,
                 3,
                 {},
                 QStringLiteral("Make it specific"),
                 QStringLiteral(
                     "The more concrete the situation, the more useful your coaching will be."),
                 14};
            break;
        case S::waiting:
            h = {3,
                 4,
                 {},
                 QStringLiteral("A quick tour while I work"),
                 QStringLiteral("You can learn how Tessarine helps while your profile finishes."),
                 18};
            break;
        case S::profile:
            h = {3,
                 4,
                 {},
                 QStringLiteral("Here’s what I learned"),
                 QStringLiteral(
                     "Review the context your coach will use and correct anything that feels off."),
                 18};
            break;
        case S::goal:
            h = {4,
                 5,
                 {},
                 QStringLiteral("Turn it into a goal"),
                 QStringLiteral(
                     "Start with a clear target. You can refine it with your coach over time."),
                 14};
            break;
        case S::done:
            h = {4,
                 5,
                 {},
                 QStringLiteral("Your coach is ready"),
                 QStringLiteral("Your context and first goal are saved. Everything is ready for "
                                "your first session."),
                 20};
            break;
    }
    // Built after the switch because it needs the position chosen there: context has position 3
    // and gives "SET UP YOUR COACH · STEP 3 OF 5". The done step shares position 5 with goal, so
    // it gets its own wording instead of repeating step 5. The total is part of the literal and
    // must change along with the number of stages.
    h.eyebrow = step == S::done
                    ? QStringLiteral("SETUP COMPLETE")
                    : QStringLiteral("SET UP YOUR COACH · STEP %1 OF 5").arg(h.position);
    return h;
}

QVariantMap headerMap(CoachingOnboardingStep step) {
    const StepHeader h = header(step);
    // The keys are looked up as strings, so renaming one breaks its readers at run time, not at
    // compile time.
    return {{QStringLiteral("stage"), h.stage},
            {QStringLiteral("position"), h.position},
            {QStringLiteral("eyebrow"), h.eyebrow},
            {QStringLiteral("title"), h.title},
            {QStringLiteral("subtitle"), h.subtitle},
            {QStringLiteral("contentSpacing"), h.contentSpacing}};
}

const QStringList& stageLabels() {
    // Built on the first call and kept afterwards, which is what makes returning a reference
    // valid. The order must follow the stage numbers set in header().
    static const QStringList labels{QStringLiteral("You"), QStringLiteral("Path"),
                                    QStringLiteral("Focus"), QStringLiteral("Profile"),
                                    QStringLiteral("Goal")};
    return labels;
}

const QStringList& researchStatusLines() {
    static const QStringList lines{
        QStringLiteral("Looking you up…"),
        QStringLiteral("Reading your career history…"),
        QStringLiteral("Searching the news for your company…"),
        QStringLiteral("Checking funding, leadership, trajectory…"),
        QStringLiteral("Reading between the lines…"),
        QStringLiteral("Synthesizing coaching insights…"),
        QStringLiteral("Writing up your profile…"),
    };
    return lines;
}

QString researchStatusLine(int index) {
    const QStringList& lines = researchStatusLines();
    // An index of -1 gives the first line and 9 gives the seventh, so a counter that runs on stays
    // at the last line instead of wrapping. The list must not be empty, since the upper bound
    // would then fall below the lower one. The cast gives std::clamp three arguments of one type.
    return lines.at(std::clamp(index, 0, int(lines.size()) - 1));
}

QString tickerText(OnboardingResearchStatus status, int statusIndex) {
    switch (status) {
        case OnboardingResearchStatus::idle:
            return {};
        case OnboardingResearchStatus::running:
            // The index matters only in this state; the others ignore it.
            return researchStatusLine(statusIndex);
        case OnboardingResearchStatus::done:
            return QStringLiteral("Homework done — I'll show you what I found in a moment.");
        case OnboardingResearchStatus::error:
            return QStringLiteral("Homework hit a snag — no problem, we'll talk instead.");
    }
    return {};
}

QVariantList tourCards(const QString& pathId, bool ready) {
    // These defaults stand for any id not matched below, including an empty one. The comparisons
    // are exact and case-sensitive.
    QString meetings = QStringLiteral("team meetings and exec reviews");
    QString practice = QStringLiteral("Pitching your initiative to leadership");
    if (pathId == u"job") {
        meetings = QStringLiteral("interviews");
        practice = QStringLiteral("The tough behavioral interview");
    } else if (pathId == u"manager") {
        meetings = QStringLiteral("1:1s and team meetings");
        practice = QStringLiteral("Delivering hard feedback");
    } else if (pathId == u"confidence") {
        meetings = QStringLiteral("high-stakes meetings");
        practice = QStringLiteral("Owning the room in an exec review");
    } else if (pathId == u"skill") {
        meetings = QStringLiteral("the conversations that matter");
        practice = QStringLiteral("The conversation you've been avoiding");
    }
    // Symbol and eyebrow are read as Latin-1, so they must stay within that character set. Text
    // with dashes or other wider characters goes in through the QString parameters.
    const auto card = [](const char* symbol, const char* eyebrow, const QString& title,
                         const QString& body) {
        return QVariantMap{{QStringLiteral("symbol"), QLatin1String(symbol)},
                           {QStringLiteral("eyebrow"), QLatin1String(eyebrow)},
                           {QStringLiteral("title"), title},
                           {QStringLiteral("body"), body}};
    };
    // The path changes the first card's title and the start of the second card's body: "job" gives
    // "Feedback across all your interviews" and "The tough behavioral interview. When it
    // notices…". The ready flag changes only the third card's title. tourAction() depends on there
    // being three cards in this order.
    return {
        card("text.bubble.fill", "AFTER EVERY CONVERSATION",
             QStringLiteral("Feedback across all your ") + meetings,
             QStringLiteral("Your coach listens to the meetings you record and turns them into "
                            "specific, private "
                            "feedback — tuned to the goal you just picked.")),
        card("theatermasks.fill", "PRACTICE, NOT JUST NOTES",
             QStringLiteral("Rehearse the moments it spots"),
             practice +
                 QStringLiteral(
                     ". When it notices a pattern worth working on, it builds a voice roleplay so "
                     "you can practice before the real thing.")),
        card("bell.badge.fill", "YOUR COACH KEEPS WATCH",
             ready ? QStringLiteral("Your homework is ready")
                   : QStringLiteral("I'll tap you when the homework is ready"),
             QStringLiteral(
                 "Keep moving through setup. Your profile will appear here the moment the research "
                 "finishes.")),
    };
}

QString tourAction(int index, bool ready) {
    // Indexes 0 and 1 are the cards with another one after them. From 2 on it is the last card,
    // whose word depends on whether the research is ready. Adding a card means moving this limit.
    if (index < 2)
        return QStringLiteral("Next");
    return ready ? QStringLiteral("See what I found") : QStringLiteral("Start over");
}

// While drafting, the number of days is ignored, so the caller need not have a final value yet.
QString goalBubble(bool drafting, int timeframeDays) {
    if (drafting)
        return QStringLiteral(
            "Give me a second — I'm drafting a goal from your profile and what you just told me…");
    return QStringLiteral(
               "Based on everything so far, here's the %1-day goal I'd set with you. Edit it until "
               "it "
               "feels right — it should be slightly uncomfortable.")
        .arg(timeframeDays);
}

QString goalEyebrow(int timeframeDays) {
    return QStringLiteral("YOUR %1-DAY GOAL").arg(timeframeDays);
}

QString completionSentence(const QString& pathLabel) {
    // Without this check an empty label would leave bare asterisks in the sentence.
    if (pathLabel.isEmpty())
        return {};
    return QStringLiteral(
               "Path: **%1**. I'll hold you to the goal below — and I'll bring it up when you "
               "least want me "
               "to.")
        .arg(pathLabel);
}

QVariantMap profileTheme() {
    return {{QStringLiteral("bodySize"), 16},
            {QStringLiteral("h3Size"), 18},
            {QStringLiteral("h3Weight"), 600},
            {QStringLiteral("h3Top"), 12},
            {QStringLiteral("h3Bottom"), 6}};
}

double topPadding(double visibleHeight) {
    // A height of 700 gives 56. Heights below 500, zero included, stay at 40, and those above 1100
    // stay at 88.
    return std::clamp(visibleHeight * 0.08, 40.0, 88.0);
}

}  // namespace CoachingOnboardingTexts

}  // namespace tessarine
