#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QColor>
#include <QVariantList>

#include <optional>

#include "meetingpage/ChapterBlockLayout.h"

namespace tessarine {

// The chapter timeline's layout for QML: the analysis, laid out as blocks for the width the
// view reports. The layout is computed once per (width, timeline length, chapters) and kept;
// hovering, opening a chapter and playback progress never lay the blocks out again.
class ChapterTimelineModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page for its analysis")
    Q_PROPERTY(double width READ width WRITE setWidth NOTIFY layoutChanged)
    Q_PROPERTY(double total READ total NOTIFY layoutChanged)
    Q_PROPERTY(QVariantList ticks READ ticks NOTIFY layoutChanged)
    Q_PROPERTY(int count READ count NOTIFY layoutChanged)

public:
    enum Role {
        LeftRole = Qt::UserRole + 1,
        BlockWidthRole,
        LabelRole,
        ShowsChevronRole,
        ChapterNumberRole,  // the chapter's n
        KindRole,           // 0 coached, 1 reflect, 2 context
        VerdictRole,
        AccessibilityRole,
        LabelWidthRole,
    };

    struct LayoutKey {
        double width = 0;
        double total = 0;
        QList<TimelineChapter> chapters;
        bool operator==(const LayoutKey&) const = default;
    };

    explicit ChapterTimelineModel(QObject* parent = nullptr);

    void setAnalysis(const TimelineAnalysis& analysis);
    const TimelineAnalysis& analysis() const { return analysis_; }
    double width() const { return width_; }
    // The timeline column's width; a new width lays the blocks out again (a width of 0 too:
    // nothing is laid out before the first).
    void setWidth(double width);
    double total() const { return analysis_.effectiveDuration(); }
    QVariantList ticks() const;
    int count() const { return int(blocks_.size()); }
    const QList<ChapterBlockLayout::Block>& blocks() const { return blocks_; }
    // How many times the blocks were laid out.
    int layouts() const { return layouts_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The first block, in block order, of the chapter with that n; -1 when none (also for an
    // undefined n).
    Q_INVOKABLE int blockOfChapter(const QVariant& n) const;
    Q_INVOKABLE QString timeRange(int block) const;
    Q_INVOKABLE QString title(int block) const;
    Q_INVOKABLE QString verdictWord(int block) const;
    Q_INVOKABLE double hoverPillWidth(int block) const;
    // The accent of the hover pill's verdict word.
    Q_INVOKABLE QColor pillAccent(int block) const;
    Q_INVOKABLE QString timeLabel(double seconds) const;

Q_SIGNALS:
    void layoutChanged();

private:
    void refreshLayout();
    const ChapterBlockLayout::Block* block(int index) const;

    TimelineAnalysis analysis_;
    double width_ = 0;
    std::optional<LayoutKey> key_;
    QList<ChapterBlockLayout::Block> blocks_;
    int layouts_ = 0;
};

}  // namespace tessarine
