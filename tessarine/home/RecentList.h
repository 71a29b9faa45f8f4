#pragma once

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QPointer>
#include <QQuickItem>

#include "home/RecentRow.h"

namespace tessarine {

class HomeViewModel;

// The rows of one of the home page's recent lists, one under the other with no spacing: the
// recent chats, or one day's recent meetings. The rows come from the model in C++ and are made
// here, one RecentRow each, kept and given their new values when the list changes.
//
// Made by a Repeater, each row was a QML delegate: its values went from C++ to script objects
// and back, and its properties and bindings were set up per row, on every first frame of the
// page. In a RowCard the list is told the card's corners and rounds its first and last row.
class RecentList : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tessarine::HomeViewModel* model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(tessarine::RecentRow::Kind kind READ kind WRITE setKind NOTIFY kindChanged)
    // Which day's meetings (from the newest), for a meeting list.
    Q_PROPERTY(int day READ day WRITE setDay NOTIFY dayChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // The day's heading, for a meeting list.
    Q_PROPERTY(QString heading READ heading NOTIFY headingChanged)
    Q_PROPERTY(
        qreal topCornerRadius READ topCornerRadius WRITE setTopCornerRadius NOTIFY cornersChanged)
    Q_PROPERTY(qreal bottomCornerRadius READ bottomCornerRadius WRITE setBottomCornerRadius NOTIFY
                   cornersChanged)

public:
    explicit RecentList(QQuickItem* parent = nullptr);
    ~RecentList() override;

    HomeViewModel* model() const { return model_; }
    void setModel(HomeViewModel* model);
    RecentRow::Kind kind() const { return kind_; }
    void setKind(RecentRow::Kind kind);
    int day() const { return day_; }
    void setDay(int day);
    int count() const { return int(rows_.size()); }
    QString heading() const { return heading_; }
    qreal topCornerRadius() const { return topCornerRadius_; }
    void setTopCornerRadius(qreal radius);
    qreal bottomCornerRadius() const { return bottomCornerRadius_; }
    void setBottomCornerRadius(qreal radius);

    // The row made for index `i`, for tests; null out of range.
    RecentRow* rowAt(int i) const { return i >= 0 && i < rows_.size() ? rows_[i] : nullptr; }

Q_SIGNALS:
    void modelChanged();
    void kindChanged();
    void dayChanged();
    void countChanged();
    void headingChanged();
    void cornersChanged();
    // A row was clicked: the chat's or the meeting's id.
    void opened(const QString& id);

protected:
    void componentComplete() override;
    void updatePolish() override;

private:
    void reconnect();
    void refresh();
    void applyCorners();

    QPointer<HomeViewModel> model_;
    RecentRow::Kind kind_ = RecentRow::Kind::Chat;
    int day_ = 0;
    qreal topCornerRadius_ = 0;
    qreal bottomCornerRadius_ = 0;
    QList<RecentRow*> rows_;
    QString heading_;
    QMetaObject::Connection modelConnection_;
};

}  // namespace tessarine
