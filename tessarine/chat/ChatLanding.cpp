/*
 * Chooses the texts that open a chat, from heading to suggested prompts, and words dates relative
 * to now. The functions in ChatLandingTexts depend only on their arguments; the ChatLanding
 * methods rebuild an intent from a kind and a list of titles, call them and return plain Qt types.
 * The text functions test their cases in one order: no intent, setting a goal, a plan for one
 * goal, and last a plan for none or several. The first test must stay first, since the later ones
 * dereference the intent.
 */
#include "chat/ChatLanding.h"

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

namespace tessarine {

namespace ChatLandingTexts {

namespace {

using Kind = ChatEntryIntent::Kind;

// The one goal of a plan entry, when exactly one is on offer.
std::optional<QString> singleGoal(const std::optional<ChatEntryIntent>& intent) {
    // One title gives that title; an empty list or two titles give nothing, and the callers then
    // ask the user to choose a goal.
    if (intent && intent->kind == Kind::PlanGoal && intent->goalTitles.size() == 1)
        return intent->goalTitles.first();
    return std::nullopt;
}

// An unknown kind is no error: it gives no intent and so the general texts. Titles matter only for
// "planGoal" and are dropped for "setGoal".
std::optional<ChatEntryIntent> intentOf(const QString& kind, const QStringList& titles) {
    if (kind == u"planGoal")
        return ChatEntryIntent::planGoal(titles);
    if (kind == u"setGoal")
        return ChatEntryIntent::setGoal();
    return std::nullopt;
}

}  // namespace

QString headline(const std::optional<ChatEntryIntent>& intent) {
    if (!intent)
        return QStringLiteral("Ask anything of the data in Tessarine");
    if (intent->kind == Kind::SetGoal)
        return QStringLiteral("What are you working toward?");
    if (singleGoal(intent))
        return QStringLiteral("Turn your goal into a plan");
    return QStringLiteral("Which goal needs your focus now?");
}

std::optional<QString> introduction(const std::optional<ChatEntryIntent>& intent) {
    if (!intent)
        return std::nullopt;
    if (intent->kind == Kind::SetGoal)
        return QStringLiteral(
            "Describe the outcome you want. Your coach will help make it specific and turn it "
            "into a focused plan.");
    // The title is joined in rather than filled in with arg(), so a title that contains "%1"
    // appears unchanged.
    if (const auto goal = singleGoal(intent))
        return QStringLiteral("You're working toward \u201C") + *goal +
               QStringLiteral("\u201D. Your coach will help turn it into a focused plan.");
    return QStringLiteral("Choose the active goal that should become your primary coaching focus.");
}

QList<Suggestion> suggestions(const std::optional<ChatEntryIntent>& intent) {
    if (!intent) {
        return {
            {QStringLiteral("What were my worst interviews recently and why?"),
             QStringLiteral("exclamationmark.triangle")},
            {QStringLiteral("Where do I show the least confidence?"),
             QStringLiteral("questionmark.circle")},
            {QStringLiteral("How can I advocate for myself better?"), QStringLiteral("megaphone")}};
    }
    if (intent->kind == Kind::SetGoal) {
        return {{QStringLiteral("Land a role where I can lead product strategy"),
                 QStringLiteral("briefcase")},
                {QStringLiteral("Become a more confident first-time manager"),
                 QStringLiteral("person.3")},
                {QStringLiteral("Earn a promotion in my next review cycle"),
                 QStringLiteral("arrow.up.circle")}};
    }
    // Only the first prompt names the goal; the other two rely on the phrase "this goal" or on the
    // context.
    if (const auto goal = singleGoal(intent)) {
        return {{QStringLiteral("Help me turn \u201C") + *goal +
                     QStringLiteral("\u201D into a focused plan"),
                 QStringLiteral("scope")},
                {QStringLiteral("What should I prioritize first for this goal?"),
                 QStringLiteral("flag")},
                {QStringLiteral("What would meaningful progress look like this month?"),
                 QStringLiteral("chart.line.uptrend.xyaxis")}};
    }
    QList<Suggestion> out;
    // At most three titles are offered, each as its own prompt: five give the first three, and
    // none gives an empty list. mid() accepts a list shorter than three.
    for (const QString& title : intent->goalTitles.mid(0, 3))
        out.append({title, QStringLiteral("target")});
    return out;
}

QString placeholder(const std::optional<ChatEntryIntent>& intent) {
    if (!intent)
        return QStringLiteral("Ask about your meetings...");
    if (intent->kind == Kind::SetGoal)
        return QStringLiteral("Describe the goal you want to work toward...");
    if (singleGoal(intent))
        return QStringLiteral("What should this plan help you accomplish first?");
    return QStringLiteral("Which goal should become your focused plan?");
}

// Picks the largest unit that fits the distance and lets ICU word it. For a date 90 minutes ago,
// seconds is -5400 and span 5400; the hour is the first unit that fits, and -5400 / 3600 gives -1,
// one hour ago.
QString relativeDate(const QDateTime& date, const QDateTime& now, const QLocale& locale) {
    const qint64 seconds = now.secsTo(date);  // negative for the past
    const qint64 span = std::llabs(seconds);
    struct Unit {
        qint64 seconds;
        URelativeDateTimeUnit unit;
    };
    // From the largest down; the first whole one is used.
    static constexpr Unit units[] = {
        {365 * 86400, UDAT_REL_UNIT_YEAR}, {30 * 86400, UDAT_REL_UNIT_MONTH},
        {7 * 86400, UDAT_REL_UNIT_WEEK},   {86400, UDAT_REL_UNIT_DAY},
        {3600, UDAT_REL_UNIT_HOUR},        {60, UDAT_REL_UNIT_MINUTE}};
    // These values stay in use when the distance is under a minute, so the text then counts
    // seconds.
    double value = double(seconds);
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    // Relies on the table running from large to small; in the other order every distance from a
    // minute up would end in minutes. 29 days miss the 30-day month and become 4 weeks.
    for (const Unit& u : units) {
        if (span >= u.seconds) {
            // Integer division cuts toward zero for past and future alike, so 119 minutes still
            // read as one hour. The sign survives and tells ICU the direction.
            value = double(seconds / u.seconds);
            unit = u.unit;
            break;
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icuLocale(locale.name().toUtf8().constData());
    // With no number format given, ICU uses the locale's own. ICU calls do nothing once status
    // holds a failure, so the single check after formatting covers this step too.
    icu::RelativeDateTimeFormatter formatter(icuLocale, nullptr, UDAT_STYLE_SHORT,
                                             UDISPCTX_CAPITALIZATION_NONE, status);
    icu::UnicodeString text;
    // The numeric form keeps the count, as in "1 day ago", where format() could say "yesterday".
    formatter.formatNumeric(value, unit, text, status);
    if (U_FAILURE(status))
        return locale.toString(date, QLocale::ShortFormat);
    // Both string types hold UTF-16, so the cast is enough. The length must be passed because the
    // buffer need not end in a null, and QString copies the text before the ICU string goes away.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace ChatLandingTexts

QString ChatLanding::headline(const QString& kind, const QStringList& titles) const {
    return ChatLandingTexts::headline(ChatLandingTexts::intentOf(kind, titles));
}

QString ChatLanding::introduction(const QString& kind, const QStringList& titles) const {
    // QML gets an empty string where there is no introduction.
    return ChatLandingTexts::introduction(ChatLandingTexts::intentOf(kind, titles))
        .value_or(QString());
}

QVariantList ChatLanding::suggestions(const QString& kind, const QStringList& titles) const {
    QVariantList out;
    // The map keys "prompt" and "icon" are the names by which the receiver reads each entry, so
    // renaming them breaks it without a compile error.
    for (const auto& s : ChatLandingTexts::suggestions(ChatLandingTexts::intentOf(kind, titles)))
        out.append(
            QVariantMap{{QStringLiteral("prompt"), s.prompt}, {QStringLiteral("icon"), s.icon}});
    return out;
}

QString ChatLanding::placeholder(const QString& kind, const QStringList& titles) const {
    return ChatLandingTexts::placeholder(ChatLandingTexts::intentOf(kind, titles));
}

QString ChatLanding::relativeDate(const QDateTime& date) const {
    // secsTo compares points in time, so the date may be in any time zone although now is taken in
    // UTC. The text is fixed at the moment of the call and does not age by itself.
    return ChatLandingTexts::relativeDate(date, QDateTime::currentDateTimeUtc());
}

}  // namespace tessarine

#include "moc_ChatLanding.cpp"
