#pragma once

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QVariantMap>
#include <functional>

#include "design/HoverRow.h"

namespace tessarine {

// A row of the home page's recent chats or recent meetings: a clickable row (hover, click,
// focus, Space) whose content this item makes and places itself from the row's values.
//
// Chat: a bubble, the title, the date and a chevron. Meeting: a round mark (the attendee's
// initial, or a page when there is no attendee), the title over the attendee, a notes mark
// when the meeting has a summary or notes, the time and a chevron. Every part is centred on
// the row's height; the title (and attendee) end 36 before the trailing parts and elide.
//
// The first frame of the home page makes every recent row: declared in QML, a row was a dozen
// items with some forty bindings, most of them run by the interpreter. This one makes only the
// parts it shows, sets their values once and places them by hand, with no binding.
class RecentRow : public design::HoverRow {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Kind kind READ kind WRITE setKind NOTIFY kindChanged)
    // A recent chat ("id", "title", "date") or a recent meeting ("id", "title", "hasAttendee",
    // "attendee", "initial", "hasNotes", "time"), as HomeViewModel gives them.
    Q_PROPERTY(QVariantMap row READ row WRITE setRow NOTIFY rowChanged)

public:
    enum class Kind { Chat, Meeting };
    Q_ENUM(Kind)

    explicit RecentRow(QQuickItem* parent = nullptr);
    ~RecentRow() override;

    // A row made from C++ as QML would make it, shown in `owner` (its parent, which deletes
    // it) and in the owner's context.
    static RecentRow* create(QQuickItem& owner, Kind kind, const QVariantMap& row, bool divider);

    Kind kind() const { return kind_; }
    void setKind(Kind kind);
    QVariantMap row() const { return row_; }
    void setRow(const QVariantMap& row);

Q_SIGNALS:
    void kindChanged();
    void rowChanged();

protected:
    void componentComplete() override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void updatePolish() override;

private:
    void rowChangedBy();
    void rebuild();
    void place();
    QQuickItem* make(const QByteArray& source, QQuickItem* parent,
                     const std::function<void(QQuickItem*)>& set);
    enum class Icon { Chevron, Notes, Page, Bubble };
    QQuickItem* glyph(QQuickItem* parent, Icon icon);
    QQuickItem* label(QQuickItem* parent, const QString& text, const QFont& font,
                      const QColor& color, bool elided, qreal width = -1);
    // The width left to the title, from the trailing parts placed at the row's present width.
    qreal placeTrailing();

    Kind kind_ = Kind::Chat;
    QVariantMap row_;
    bool stale_ = true;  // the parts are not those of the present row

    // The parts made for the present row; those not shown are null.
    QList<QQuickItem*> parts_;
    QQuickItem* leading_ = nullptr;  // the bubble, or the meeting's round mark
    QQuickItem* title_ = nullptr;
    QQuickItem* subtitle_ = nullptr;  // the attendee
    QQuickItem* notes_ = nullptr;
    QQuickItem* trailing_ = nullptr;  // the date or time
    QQuickItem* chevron_ = nullptr;
};

}  // namespace tessarine
