#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QVariantList>

#include <optional>

#include "design/KeyedRowsModel.h"
#include "home/InsightLibrary.h"
#include "shared/CoachingInsight.h"
#include "shared/MeetingList.h"

namespace tessarine {

class SelectionBinding;

// One coaching insight's page over the insight library: the look-up with one forced reload per
// missing id, the header, and the blocks as their cards read them (a cited meeting's recording
// attached when it is on this computer).
class InsightDetailModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(
        tessarine::InsightLibrary* insights READ insights WRITE setInsights NOTIFY storesChanged)
    Q_PROPERTY(
        tessarine::MeetingList* meetings READ meetings WRITE setMeetings NOTIFY storesChanged)
    Q_PROPERTY(tessarine::SelectionBinding* selection MEMBER selection_ NOTIFY storesChanged)
    Q_PROPERTY(QString insightId READ insightIdText WRITE setInsightId NOTIFY insightIdChanged)
    // "found", "loading" or "notFound".
    Q_PROPERTY(QString state READ state NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QString icon READ icon NOTIFY changed)
    Q_PROPERTY(QVariantList blocks READ blocks NOTIFY blocksChanged)
    // The same blocks as a keyed model the page lays out in steps (RowsInSteps): a long insight
    // draws its first blocks with the first frame, the rest on the frames after.
    Q_PROPERTY(QObject* blocksModel READ blocksModel CONSTANT)

public:
    explicit InsightDetailModel(QObject* parent = nullptr);

    InsightLibrary* insights() const { return insights_; }
    void setInsights(InsightLibrary* insights);
    MeetingList* meetings() const { return meetings_; }
    void setMeetings(MeetingList* meetings);
    QString insightIdText() const;
    void setInsightId(const QString& id);

    QString state() const;
    QString title() const { return insight_ ? insight_->title : QString(); }
    QString subtitle() const { return insight_ ? insight_->subtitle : QString(); }
    QString icon() const { return insight_ ? insight_->icon : QString(); }
    const QVariantList& blocks() const { return blocks_; }
    QObject* blocksModel() { return &blocksModel_; }

    // {id, type, hasHeading, heading, hasText, text, items}; a meeting item carries
    // "recordingUrl" when its recording is a regular file now.
    static QVariantList blockItems(const QList<InsightBlock>& blocks,
                                   const QList<Meeting>& meetings);

    Q_INVOKABLE void appeared();
    Q_INVOKABLE void back();
    Q_INVOKABLE void select(const QVariant& destination);

signals:
    void storesChanged();
    void insightIdChanged();
    void changed();
    void blocksChanged();

private:
    void reconnect();
    void refresh();
    void reloadIfMissing();
    // Published only when they differ, so a store publish does not rebuild the players.
    void rebuildBlocks();

    QPointer<InsightLibrary> insights_;
    QPointer<MeetingList> meetings_;
    SelectionBinding* selection_ = nullptr;
    std::optional<QUuid> insightId_;
    std::optional<CoachingInsight> insight_;
    QVariantList blocks_;
    KeyedRowsModel blocksModel_;
    // The id whose forced reload has finished, and the one under way.
    std::optional<QUuid> refreshedId_;
    std::optional<QUuid> reloading_;
    QList<QMetaObject::Connection> connections_;
};

}  // namespace tessarine
