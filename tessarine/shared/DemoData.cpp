/*
 * Builds the example insight and the values it rests on. exampleInsight() draws the owner from
 * demoUserId(), both timestamps from installDate(), the manager's name from DemoPeople and the
 * meeting id from DemoMeetingIds, so its first call also triggers their first use. The date and
 * the insight sit in function-local statics, which C++ initialises once even when several threads
 * make the first call.
 */
#include "shared/DemoData.h"

#include <QMutex>

#include "foundation/UserDefaults.h"
#include "shared/DemoMeetingIds.h"
#include "shared/DemoPeople.h"

namespace tessarine::DemoData {

QUuid demoUserId() {
    return QUuid();
}

QDateTime installDate() {
    static const QDateTime date = [] {
        const QString key = QStringLiteral("DemoData.installDate");
        // A stored date wins over the clock; writing on each run would move the demo content
        // forward in time.
        if (const auto stored = UserDefaults::standard().date(key))
            return *stored;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        UserDefaults::standard().set(key, now);
        return now;
    }();
    return date;
}

const CoachingInsight& exampleInsight() {
    static const CoachingInsight insight = [] {
        // Keeps the text before the first space, so "Maya Chen" gives "Maya" and the excerpt below
        // is labelled "1:1 with Maya — Q3 Planning".
        const QString manager = DemoPeople::engineeringManager().displayName.section(u' ', 0, 0);
        using Type = InsightBlock::BlockType;
        CoachingInsight i;
        // Fixed, so the insight has the same id in each run, whereas the meeting id it refers to
        // changes from run to run.
        i.id = QUuid(QStringLiteral("00000000-0000-0000-0000-000000000001"));
        i.userId = demoUserId();
        i.title = QStringLiteral("You tend to skip agenda-setting");
        i.subtitle = QStringLiteral("Pattern across 2 example meetings");
        i.icon = QStringLiteral("list.clipboard");
        i.createdAt = i.updatedAt = installDate();
        // The initialisers follow the field order of InsightBlock: id, type, heading, text,
        // meetings, resources. The nullopt entries hold the places of unused fields, so a field
        // added in the middle of the struct shifts the values here. In the last block,
        // startSeconds 4004 is 1 h 6 min 44 s.
        i.blocks = {
            {QStringLiteral("1"), Type::Text, QStringLiteral("Coaching Tip"),
             QStringLiteral(
                 "In both example meetings you went straight into the discussion without "
                 "setting an agenda or saying what the meeting was for. Meetings that start "
                 "with a clear agenda run about 30% shorter and end with more decisions and "
                 "next steps.\n\nNext time, open by saying what you would like to cover: "
                 "even a 15-second agenda sets the tone for the whole conversation."),
             std::nullopt, std::nullopt},
            {QStringLiteral("2"), Type::Meetings, QStringLiteral("Examples from your meetings"),
             std::nullopt,
             QList<MeetingRef>{
                 {DemoMeetingIds::oneOnOne(),
                  QStringLiteral("1:1 with ") + manager + QStringLiteral(" — Q3 Planning"),
                  QStringLiteral("Yeah, so I wanted to talk through a few things. "
                                 "I'm not sure where to start, honestly."),
                  10.0}},
             std::nullopt},
            {QStringLiteral("3"), Type::Text, QStringLiteral("How to set an agenda"),
             QStringLiteral(
                 "Before the meeting, write down two or three bullet points: what you want "
                 "to accomplish and which decisions you need. It does not need to be a "
                 "formal document."),
             std::nullopt, std::nullopt},
            {QStringLiteral("4"), Type::Text, QStringLiteral("Sending the agenda ahead of time"),
             QStringLiteral("Share the agenda at least 30 minutes before the meeting, so everyone "
                            "arrives ready to decide."),
             std::nullopt, std::nullopt},
            {QStringLiteral("5"), Type::Resources, QStringLiteral("Learn from the best"),
             std::nullopt, std::nullopt,
             QList<ResourceRef>{{QStringLiteral("v1"), ResourceRef::ResourceType::Youtube,
                                 QStringLiteral("How great leaders run meetings"),
                                 QStringLiteral("A seasoned executive on setting agendas that make "
                                                "meetings effective."),
                                 QStringLiteral("sZJkEbb5Q7g"), 4004}}},
        };
        return i;
    }();
    return insight;
}

// The list holds a copy, so changing it leaves the shared example untouched.
QList<CoachingInsight> insights() {
    return {exampleInsight()};
}

}  // namespace tessarine::DemoData
