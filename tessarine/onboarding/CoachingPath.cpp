/*
 * Holds the fixed table of coaching paths and the two ways other code reads a single entry. The
 * table is built on the first call to all() and shared by every later caller, so byId() searches
 * the same entries that a list of choices would show. byId() hands out a copy, and toVariantMap()
 * turns one entry into a map with string keys for code that reads fields by name. Nothing here
 * changes after the table is built.
 */
#include "onboarding/CoachingPath.h"

namespace tessarine {

// Returns a reference to a static list, so it stays valid between calls and callers need not copy
// it. The order of the entries below is the order a reader of the list sees.
const QList<CoachingPath>& CoachingPath::all() {
    // Each entry is filled by position, in the order the struct declares its fields: id, label,
    // description, icon, question, draftGoal. All six are strings, so swapping two of them, or
    // reordering the fields in the struct, still compiles and puts the wrong text in the wrong
    // place. Every id must stay unique, because byId() stops at the first match.
    static const QList<CoachingPath> paths{
        {QStringLiteral("ahead"), QStringLiteral("Get ahead at work"),
         QStringLiteral("Promotion, visibility, bigger scope"),
         QStringLiteral("chart.line.uptrend.xyaxis"),
         QStringLiteral("What would “ahead” actually look like for you in the next 6 months — and "
                        "what's in the way?"),
         QStringLiteral("Own one high-visibility initiative end-to-end in the next 90 days, and "
                        "use it to make the case "
                        "for the next level of scope.")},
        {QStringLiteral("job"), QStringLiteral("Land my next role"),
         QStringLiteral("Job search, interviews, offers"), QStringLiteral("briefcase.fill"),
         QStringLiteral("What kind of role are you going after — and what's been the hardest part "
                        "of the search so far?"),
         QStringLiteral("Run a focused search: 10 quality conversations and 3 final-stage "
                        "interviews for target roles "
                        "in the next 90 days.")},
        {QStringLiteral("manager"), QStringLiteral("Become a better manager"),
         QStringLiteral("1:1s, feedback, team performance"), QStringLiteral("person.3.fill"),
         QStringLiteral("What's the hardest thing about your team right now?"),
         QStringLiteral("Run tighter 1:1s with every report and deliver one piece of hard feedback "
                        "well, every week for "
                        "the next 90 days.")},
        {QStringLiteral("skill"), QStringLiteral("Sharpen a specific skill"),
         QStringLiteral("Exec comms, difficult conversations, presence"), QStringLiteral("target"),
         QStringLiteral("Which skill — and where does it bite you most today?"),
         QStringLiteral("Deliberate practice: one real-situation rep of the skill per week, "
                        "reviewed with my coach, for "
                        "the next 90 days.")},
        {QStringLiteral("confidence"), QStringLiteral("Build my confidence"),
         QStringLiteral("Imposter syndrome, speaking up, owning the room"),
         QStringLiteral("sparkles"),
         QStringLiteral("When does the confidence wobble show up most?"),
         QStringLiteral("Build evidence: speak first in one high-stakes meeting per week and keep "
                        "a wins log, for the "
                        "next 90 days.")},
    };
    return paths;
}

// The match is exact and case-sensitive: "job" finds the second entry, while "Job" finds nothing.
// Callers must be ready for an empty result, for instance when an id was stored before the table
// changed.
std::optional<CoachingPath> CoachingPath::byId(const QString& id) {
    // A linear scan is enough for five entries. The return inside the loop copies the entry into
    // the optional, so the caller may keep or change it without touching the shared table.
    for (const CoachingPath& path : all())
        if (path.id == id)
            return path;
    // An unknown id, including an empty one, ends here, since no entry has an empty id.
    return std::nullopt;
}

// The keys spell the field names exactly, and code that reads the map depends on that spelling. A
// field added to the struct does not reach such code until it is added here too. The map sorts by
// key, so the order written below does not survive.
QVariantMap CoachingPath::toVariantMap() const {
    return {{QStringLiteral("id"), id},
            {QStringLiteral("label"), label},
            {QStringLiteral("description"), description},
            {QStringLiteral("icon"), icon},
            {QStringLiteral("question"), question},
            {QStringLiteral("draftGoal"), draftGoal}};
}

}  // namespace tessarine
