/*
 * Finds one insight by id in the library and keeps a copy for the page, with its blocks turned
 * into plain values. A new id, a new store or a library signal leads to refresh(), which looks the
 * insight up, asks for a reload if it is missing, rebuilds the blocks and then tells the page. A
 * change to the meetings only rebuilds the blocks, since it can affect nothing but their
 * recordings.
 */
#include "home/InsightDetailModel.h"

#include <QCoroTask>
#include <QUrl>

#include "foundation/Json.h"
#include "platform/Analytics.h"
#include "shared/Meeting.h"
#include "shared/MeetingValues.h"
#include "shared/SidebarSelection.h"

namespace tessarine {

InsightDetailModel::InsightDetailModel(QObject* parent) : QObject(parent) {
    // Set before any rows arrive, so the limit already holds for the first setRows().
    blocksModel_.setLimit(KeyedRowsModel::firstFrameRows);
}

void InsightDetailModel::reconnect() {
    for (const auto& c : connections_)
        disconnect(c);
    connections_.clear();
    if (insights_) {
        connections_ << connect(insights_, &InsightLibrary::insightsChanged, this,
                                &InsightDetailModel::refresh)
                     << connect(insights_, &InsightLibrary::isLoadingChanged, this,
                                &InsightDetailModel::refresh);
    }
    // A meeting that arrives brings its player with the next drawing.
    if (meetings_)
        connections_ << connect(meetings_, &MeetingList::meetingsChanged, this,
                                &InsightDetailModel::rebuildBlocks);
    // The new store may already hold the insight and have nothing to signal, so it is read at
    // once.
    refresh();
    emit storesChanged();
}

void InsightDetailModel::setInsights(InsightLibrary* insights) {
    if (insights == insights_)
        return;
    insights_ = insights;
    reconnect();
}

void InsightDetailModel::setMeetings(MeetingList* meetings) {
    if (meetings == meetings_)
        return;
    meetings_ = meetings;
    reconnect();
}

QString InsightDetailModel::insightIdText() const {
    return insightId_ ? json::uuidString(*insightId_) : QString();
}

void InsightDetailModel::setInsightId(const QString& id) {
    // The window's selection reads no id for another kind of page while this one is torn down.
    if (id.isEmpty())
        return;
    // A malformed id becomes the null id and is not ignored, so the page leaves the previous
    // insight. Two malformed ids in a row count as the same one.
    const QUuid uuid = json::parseUuid(id).value_or(QUuid());
    if (insightId_ == uuid)
        return;
    insightId_ = uuid;
    refresh();
    emit insightIdChanged();
}

// The look-up comes first because reloadIfMissing() and rebuildBlocks() both read its result. The
// insight is a copy, as the list goes at the end of the block.
void InsightDetailModel::refresh() {
    insight_.reset();
    if (insights_ && insightId_) {
        const QList<CoachingInsight> all = insights_->insights();
        for (const CoachingInsight& i : all) {
            if (i.id == *insightId_) {
                insight_ = i;
                break;
            }
        }
    }
    reloadIfMissing();
    rebuildBlocks();
    emit changed();
}

QString InsightDetailModel::state() const {
    if (insight_)
        return QStringLiteral("found");
    // A missing id reads as "loading" until its own forced reload has ended. For id A,
    // refreshedId_ is at first empty, so the state is "loading"; once it is A and the library is
    // idle, "notFound".
    if ((insights_ && insights_->isLoading()) || refreshedId_ != insightId_)
        return QStringLiteral("loading");
    return QStringLiteral("notFound");
}

void InsightDetailModel::reloadIfMissing() {
    // One forced reload for each id the loading state is shown for; a reload for an id left
    // behind changes nothing when it ends.
    if (!insights_ || !insightId_ || state() != u"loading" || refreshedId_ == insightId_ ||
        reloading_ == insightId_)
        return;
    const QUuid id = *insightId_;
    // Set before the reload starts: the library may signal while starting it, and the refresh()
    // that follows would otherwise ask for another.
    reloading_ = id;
    [](QPointer<InsightDetailModel> self, QPointer<InsightLibrary> library,
       QUuid id) -> QCoro::Task<> {
        co_await library->reload();
        // Waiting may outlast the page, or another id's reload may have taken over reloading_;
        // either way this one has nothing left to record.
        if (!self || self->reloading_ != id)
            co_return;
        self->reloading_.reset();
        // The page can move to an id the library already holds, which starts no reload. The mark
        // is then cleared, but the old id is not recorded as refreshed.
        if (self->insightId_ != id)
            co_return;
        self->refreshedId_ = id;
        self->refresh();
    }(this, insights_, id);
}

QVariantList InsightDetailModel::blockItems(const QList<InsightBlock>& blocks,
                                            const QList<Meeting>& meetings) {
    QVariantList out;
    for (const InsightBlock& b : blocks) {
        QVariantList items;
        if (b.type == InsightBlock::BlockType::Meetings) {
            for (const MeetingRef& ref : b.meetings.value_or(QList<MeetingRef>())) {
                QVariantMap item = ref.toItem();
                // Without a recording on disk the key is left out, not set to an empty address.
                if (const auto path = recordingOnDisk(meetings, ref.meetingId))
                    item.insert(QStringLiteral("recordingUrl"), QUrl::fromLocalFile(*path));
                items.append(item);
            }
        } else if (b.type == InsightBlock::BlockType::Resources) {
            for (const ResourceRef& ref : b.resources.value_or(QList<ResourceRef>()))
                items.append(ref.toItem());
        }
        // The two flags let a card tell an absent heading or text from an empty one.
        out.append(QVariantMap{{QStringLiteral("id"), b.id},
                               {QStringLiteral("type"), toString(b.type)},
                               {QStringLiteral("hasHeading"), b.heading.has_value()},
                               {QStringLiteral("heading"), b.heading.value_or(QString())},
                               {QStringLiteral("hasText"), b.text.has_value()},
                               {QStringLiteral("text"), b.text.value_or(QString())},
                               {QStringLiteral("items"), items}});
    }
    return out;
}

void InsightDetailModel::rebuildBlocks() {
    QVariantList next = insight_ ? blockItems(insight_->blocks,
                                              meetings_ ? meetings_->meetings() : QList<Meeting>())
                                 : QVariantList();
    if (next == blocks_)
        return;
    blocks_ = std::move(next);
    blocksModel_.setRows(blocks_);
    emit blocksChanged();
}

void InsightDetailModel::appeared() {
    // No view is reported while the insight is still loading or was not found.
    if (!insight_)
        return;
    Analytics::screen(Analytics::Screen::insightDetail);
    Analytics::capture(Analytics::Event::insightViewed);
}

void InsightDetailModel::back() {
    if (selection_)
        selection_->assign(SidebarSelection::insights());
}

void InsightDetailModel::select(const QVariant& destination) {
    // A value of any other type is ignored, and the selection stays where it is.
    if (selection_ && destination.canConvert<SidebarSelection>())
        selection_->assign(destination.value<SidebarSelection>());
}

}  // namespace tessarine

#include "moc_InsightDetailModel.cpp"
