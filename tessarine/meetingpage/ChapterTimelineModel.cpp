/*
 * Keeps the current analysis and column width, and turns them into the rows of blocks that QML
 * draws. Both setters end in refreshLayout, which compares a key of the layout's inputs, replaces
 * the blocks when it differs and then notifies the views. Roles and the per-block lookups read
 * those stored blocks, so they cost no new layout.
 */
#include "meetingpage/ChapterTimelineModel.h"

#include "meetingpage/MeetingPageStyle.h"

namespace tessarine {

using ChapterBlockLayout::Block;

ChapterTimelineModel::ChapterTimelineModel(QObject* parent) : QAbstractListModel(parent) {}

void ChapterTimelineModel::setAnalysis(const TimelineAnalysis& analysis) {
    if (analysis_ == analysis)
        return;
    analysis_ = analysis;
    refreshLayout();
}

void ChapterTimelineModel::setWidth(double width) {
    if (width_ == width)
        return;
    width_ = width;
    refreshLayout();
}

void ChapterTimelineModel::refreshLayout() {
    // The key holds what decides the layout, so an analysis that differs elsewhere is stored
    // without disturbing the views.
    LayoutKey key{width_, analysis_.effectiveDuration(), analysis_.chapters};
    if (key_ == key)
        return;
    // Until the view reports a positive width there is nothing to fit labels into, so the model
    // stays empty.
    QList<Block> blocks =
        width_ > 0 ? ChapterBlockLayout::layoutBlocks(analysis_, width_) : QList<Block>();
    // Stored before any signal goes out: a slot that sets the same width again finds an equal key
    // and returns instead of laying out once more.
    key_ = std::move(key);
    ++layouts_;
    // As many blocks as before (another meeting's chapters, a new width): the views keep their
    // blocks and take the new values, instead of making every block again.
    if (!blocks.isEmpty() && blocks.size() == blocks_.size()) {
        blocks_ = std::move(blocks);
        // No roles are listed, which tells views that every role of these rows may have changed.
        Q_EMIT dataChanged(index(0), index(int(blocks_.size() - 1)));
    } else {
        // The row count may differ here, so the swap has to sit between begin and end for views to
        // drop their old rows.
        beginResetModel();
        blocks_ = std::move(blocks);
        endResetModel();
    }
    // Sent last, so bindings to width, total, ticks and count read the new state.
    Q_EMIT layoutChanged();
}

// For 1800 s the step is 300 s and the last tick is 1500: 1800 > 5.6 x 300 = 1680, but not 6.6 x
// 300 = 1980.
QVariantList ChapterTimelineModel::ticks() const {
    QVariantList out;
    for (double t : ChapterBlockLayout::rulerTicks(total()))
        out.append(t);
    return out;
}

// A flat list: rows have no children, so a valid parent has none.
int ChapterTimelineModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(blocks_.size());
}

// An invalid index has row -1, which block() answers with null, so it yields an empty value.
QVariant ChapterTimelineModel::data(const QModelIndex& index, int role) const {
    const Block* b = block(index.row());
    if (!b || index.parent().isValid())
        return {};
    switch (role) {
        case LeftRole:
            return b->left;
        case BlockWidthRole:
            return b->width;
        case LabelRole:
            return b->label;
        case ShowsChevronRole:
            return b->showsChevron;
        case ChapterNumberRole:
            return b->chapter.n;
        case KindRole:
            return int(kindOf(b->chapter));
        case VerdictRole:
            return int(b->chapter.verdict);
        case AccessibilityRole:
            return ChapterBlockLayout::accessibilityLabel(b->chapter);
        case LabelWidthRole:
            return b->labelWidth;
        default:
            return {};
    }
}

// QML delegates bind to these names, so renaming one breaks them without a C++ error.
QHash<int, QByteArray> ChapterTimelineModel::roleNames() const {
    return {{LeftRole, "blockLeft"},
            {BlockWidthRole, "blockWidth"},
            {LabelRole, "label"},
            {ShowsChevronRole, "showsChevron"},
            {ChapterNumberRole, "chapterNumber"},
            {KindRole, "kind"},
            {VerdictRole, "verdict"},
            {AccessibilityRole, "accessibilityLabel"},
            {LabelWidthRole, "labelWidth"}};
}

// The pointer leads into blocks_ and is good only until the next layout, so use it at once and
// don't keep it. Null for an index out of range.
const Block* ChapterTimelineModel::block(int index) const {
    return index >= 0 && index < blocks_.size() ? &blocks_[index] : nullptr;
}

int ChapterTimelineModel::blockOfChapter(const QVariant& n) const {
    bool ok = false;
    const qint64 value = n.toLongLong(&ok);
    // A failed conversion yields 0, which is also a real chapter number, so undefined, null and
    // non-numeric values are turned away first.
    if (!n.isValid() || n.isNull() || !ok)
        return -1;
    for (qsizetype i = 0; i < blocks_.size(); ++i)
        if (blocks_[i].chapter.n == value)
            return int(i);
    return -1;
}

QString ChapterTimelineModel::timeRange(int index) const {
    const Block* b = block(index);
    return b ? ChapterBlockLayout::timeRange(b->chapter) : QString();
}

QString ChapterTimelineModel::title(int index) const {
    const Block* b = block(index);
    return b ? b->chapter.title : QString();
}

QString ChapterTimelineModel::verdictWord(int index) const {
    const Block* b = block(index);
    return b ? ChapterBlockLayout::verdictWord(b->chapter) : QString();
}

// Measured against the whole column's width, not the block's own.
double ChapterTimelineModel::hoverPillWidth(int index) const {
    const Block* b = block(index);
    return b ? ChapterBlockLayout::hoverPillWidth(b->chapter, width_) : 0;
}

QColor ChapterTimelineModel::pillAccent(int index) const {
    const Block* b = block(index);
    // Reflect and context chapters have no verdict colour and get white, as does an index without
    // a block.
    if (!b || kindOf(b->chapter) != ChapterKind::Coached)
        return Qt::white;
    return b->chapter.verdict == ChapterVerdict::WentWell
               ? QColor::fromRgbF(0.624f, 0.89f, 0.741f)
               : QColor::fromRgbF(0.949f, 0.796f, 0.478f);
}

QString ChapterTimelineModel::timeLabel(double seconds) const {
    return MeetingPageStyle::timeLabel(seconds);
}

}  // namespace tessarine

#include "moc_ChapterTimelineModel.cpp"
