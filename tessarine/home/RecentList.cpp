/*
 * Keeps one row item for each value the view model gives and stacks them from top to bottom. A
 * change of model, kind or day, or the model's own signal, leads to refresh(), which matches the
 * items to the values; positions follow later in updatePolish(). Nothing is read until the
 * component is complete, so the initial properties can be set in any order.
 */
#include "home/RecentList.h"

#include "home/HomeViewModel.h"

namespace tessarine {

RecentList::RecentList(QQuickItem* parent) : QQuickItem(parent) {}
RecentList::~RecentList() = default;

void RecentList::setModel(HomeViewModel* model) {
    if (model_ == model)
        return;
    model_ = model;
    reconnect();
    emit modelChanged();
}

void RecentList::setKind(RecentRow::Kind kind) {
    if (kind_ == kind)
        return;
    kind_ = kind;
    reconnect();
    emit kindChanged();
}

void RecentList::setDay(int day) {
    if (day_ == day)
        return;
    day_ = day;
    if (isComponentComplete())
        refresh();
    emit dayChanged();
}

void RecentList::setTopCornerRadius(qreal radius) {
    if (topCornerRadius_ == radius)
        return;
    topCornerRadius_ = radius;
    applyCorners();
    emit cornersChanged();
}

void RecentList::setBottomCornerRadius(qreal radius) {
    if (bottomCornerRadius_ == radius)
        return;
    bottomCornerRadius_ = radius;
    applyCorners();
    emit cornersChanged();
}

void RecentList::componentComplete() {
    QQuickItem::componentComplete();
    refresh();
}

void RecentList::reconnect() {
    // The kind decides which signal is followed, so the earlier connection has to go when either
    // the kind or the model changes.
    disconnect(modelConnection_);
    if (model_) {
        modelConnection_ =
            kind_ == RecentRow::Kind::Chat
                ? connect(model_, &HomeViewModel::chatsChanged, this, &RecentList::refresh)
                : connect(model_, &HomeViewModel::meetingsChanged, this, &RecentList::refresh);
    }
    if (isComponentComplete())
        refresh();
}

void RecentList::refresh() {
    const bool chats = kind_ == RecentRow::Kind::Chat;
    const QVariantList values = !model_ ? QVariantList()
                                : chats ? model_->recentChats()
                                        : model_->recentMeetingRows(day_);
    const int before = int(rows_.size());
    // Rows past the new end go once the event that changed the list is done: a click on one
    // may be what changed it.
    while (rows_.size() > values.size()) {
        RecentRow* gone = rows_.takeLast();
        gone->setParentItem(nullptr);
        gone->deleteLater();
    }
    for (int i = 0; i < values.size(); ++i) {
        const QVariantMap row = values[i].toMap();
        // Rows are reused by position: going from three values to five updates three items and
        // makes two.
        if (i < rows_.size()) {
            rows_[i]->setKind(kind_);
            rows_[i]->setRow(row);
            continue;
        }
        RecentRow* made = RecentRow::create(*this, kind_, row, i > 0);
        connect(made, &QQuickItem::heightChanged, this, &QQuickItem::polish);
        // The id is read at the click, not captured, because a reused row may by then hold another
        // chat or meeting.
        connect(made, &design::HoverRow::clicked, this,
                [this, made] { emit opened(made->row().value(QStringLiteral("id")).toString()); });
        rows_.append(made);
    }
    applyCorners();
    polish();
    const QString heading = chats || !model_ ? QString() : model_->recentMeetingDayHeading(day_);
    if (heading != heading_) {
        heading_ = heading;
        emit headingChanged();
    }
    if (before != rows_.size())
        emit countChanged();
}

void RecentList::applyCorners() {
    for (int i = 0; i < rows_.size(); ++i) {
        // A single row is both first and last and gets both radii. Middle rows are set back to 0,
        // since they may have been at an end before.
        rows_[i]->setTopCornerRadius(i == 0 ? topCornerRadius_ : 0);
        rows_[i]->setBottomCornerRadius(i == rows_.size() - 1 ? bottomCornerRadius_ : 0);
    }
}

// Runs once before the next frame, however many heights changed. Rows of 40, 40 and 56 land at 0,
// 40 and 80, for an implicit height of 136.
void RecentList::updatePolish() {
    qreal y = 0;
    for (RecentRow* row : std::as_const(rows_)) {
        row->setY(y);
        y += row->height();
    }
    setImplicitHeight(y);
}

}  // namespace tessarine

#include "moc_RecentList.cpp"
