#include "home/RecentRow.h"

#include <QQmlContext>
#include <QQmlEngine>

#include <algorithm>
#include <cmath>
#include <utility>

#include "design/BrandFonts.h"
#include "design/Icons.h"
#include "design/ImageParts.h"
#include "design/ItemParts.h"
#include "design/Palette.h"

namespace tessarine {

namespace {

using design::Palette;

// JavaScript's Math.round, which the rows declared in QML placed their parts with.
qreal jsRound(qreal v) {
    return std::floor(v + 0.5);
}

// Where a part of `inner` size starts when centred in `outer`, as `anchors.centerIn` places it
// (each centre on a whole pixel when the size is odd): the mark never changes size once made.
qreal centredIn(qreal outer, qreal inner) {
    const auto centre = [](qreal size) { return int(size) % 2 ? (size + 1) / 2 : size / 2; };
    return centre(outer) - centre(inner);
}

// An icon's font: the icon family at a whole pixel size, over a Text's default font.
QFont iconFont(qreal size, bool demiBold = false) {
    QFont font;
    font.setFamily(design::Icons::fontFamily());
    font.setPixelSize(int(jsRound(size)));
    if (demiBold)
        font.setWeight(QFont::DemiBold);
    return font;
}

// The parts' fixed values, declared once; what differs from row to row is set from C++.
const QByteArray labelSource =
    QByteArrayLiteral("import QtQuick\nText { textFormat: Text.PlainText }");
const QByteArray elidedLabelSource = QByteArrayLiteral(
    "import QtQuick\nText { textFormat: Text.PlainText; maximumLineCount: 1; elide: "
    "Text.ElideRight }");

}  // namespace

RecentRow::RecentRow(QQuickItem* parent) : design::HoverRow(parent) {}
RecentRow::~RecentRow() = default;

RecentRow* RecentRow::create(QQuickItem& owner, Kind kind, const QVariantMap& row, bool divider) {
    auto* made = new RecentRow;
    QQmlEngine::setContextForObject(made, qmlContext(&owner));
    made->classBegin();
    made->setParent(&owner);
    made->setParentItem(&owner);
    made->setKind(kind);
    made->setRow(row);
    made->setDivider(divider);
    made->componentComplete();
    return made;
}

void RecentRow::setKind(Kind kind) {
    if (kind_ == kind)
        return;
    kind_ = kind;
    rowChangedBy();
    emit kindChanged();
}

void RecentRow::setRow(const QVariantMap& row) {
    if (row_ == row)
        return;
    row_ = row;
    rowChangedBy();
    emit rowChanged();
}

void RecentRow::rowChangedBy() {
    const QString id = row_.value(QStringLiteral("id")).toString();
    setObjectName(
        (kind_ == Kind::Meeting ? QStringLiteral("meetingRow_") : QStringLiteral("chatRow_")) + id);
    stale_ = true;
    if (isComponentComplete())
        polish();
}

// The parts are made and placed when the frame is prepared, once the page's layouts have given
// the row its width: a row made with the page is resized several times before its first frame,
// and each width laid its title out again.
void RecentRow::componentComplete() {
    design::HoverRow::componentComplete();
    polish();
}

void RecentRow::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    design::HoverRow::geometryChange(newGeometry, oldGeometry);
    if (isComponentComplete() && newGeometry.width() != oldGeometry.width())
        polish();
}

void RecentRow::updatePolish() {
    design::HoverRow::updatePolish();
    if (std::exchange(stale_, false))
        rebuild();
    else
        place();
}

QQuickItem* RecentRow::make(const QByteArray& source, QQuickItem* parent,
                            const std::function<void(QQuickItem*)>& set) {
    QQuickItem* item = design::makePart(*this, parent, source, set);
    if (item)
        parts_.append(item);
    return item;
}

QQuickItem* RecentRow::glyph(QQuickItem* parent, Icon icon) {
    // The glyphs' looks, as the design kit's Icon sets them (the icon family at a whole pixel
    // size over a Text's default font), each laid out once for every row.
    using design::GlyphPart;
    static const std::shared_ptr<const GlyphPart::Look> looks[] = {
        GlyphPart::look(design::Icons::glyph(u"chevron.right"), iconFont(11, true),
                        Palette::inkFaint(), GlyphPart::wholePixelWidth),
        GlyphPart::look(design::Icons::glyph(u"doc.text"), iconFont(13), Palette::inkFaint(),
                        GlyphPart::wholePixelWidth),
        GlyphPart::look(design::Icons::glyph(u"doc.text"), iconFont(13), Palette::inkSubtle()),
        GlyphPart::look(design::Icons::glyph(u"bubble.left"), iconFont(14), Palette::forest(), 20,
                        16),
    };
    auto* part = new GlyphPart(parent, looks[int(icon)]);
    part->setParent(this);
    parts_.append(part);
    return part;
}

QQuickItem* RecentRow::label(QQuickItem* parent, const QString& text, const QFont& font,
                             const QColor& color, bool elided, qreal width) {
    return make(elided ? elidedLabelSource : labelSource, parent, [&](QQuickItem* item) {
        item->setProperty("font", font);
        item->setProperty("color", color);
        item->setProperty("text", text);
        if (width >= 0)
            item->setWidth(width);
    });
}

void RecentRow::rebuild() {
    qDeleteAll(parts_);
    parts_.clear();
    leading_ = title_ = subtitle_ = notes_ = trailing_ = chevron_ = nullptr;
    const bool meeting = kind_ == Kind::Meeting;

    QQuickItem* content = contentItem();
    // One font object each for every row's texts: a text given the very font another has laid
    // out with finds it resolved, where an equal font made anew is resolved again.
    static const QFont sans13 = design::BrandFonts::brandSans(13);
    static const QFont titleFont = design::BrandFonts::brandSans(15, QFont::DemiBold);
    static const QFont initialFont = design::BrandFonts::brandSans(14, QFont::DemiBold);
    // The trailing parts first: the title's width follows from them, so it lays out once.
    chevron_ = glyph(content, Icon::Chevron);
    trailing_ = label(
        content, row_.value(meeting ? QStringLiteral("time") : QStringLiteral("date")).toString(),
        sans13, Palette::inkSubtle(), false);
    if (meeting && row_.value(QStringLiteral("hasNotes")).toBool())
        notes_ = glyph(content, Icon::Notes);
    const qreal textWidth = placeTrailing();

    if (meeting) {
        const bool hasAttendee = row_.value(QStringLiteral("hasAttendee")).toBool();
        static const auto attendeeDisc = design::DiscPart::look(Palette::forestTint(), 32);
        static const auto pageDisc = design::DiscPart::look(Palette::sandDeep(), 32);
        leading_ = new design::DiscPart(content, hasAttendee ? attendeeDisc : pageDisc);
        leading_->setParent(this);
        parts_.append(leading_);
        QQuickItem* mark = hasAttendee
                               ? label(leading_, row_.value(QStringLiteral("initial")).toString(),
                                       initialFont, Palette::forest(), false)
                               : glyph(leading_, Icon::Page);
        if (mark)
            mark->setPosition(QPointF(centredIn(leading_->width(), mark->width()),
                                      centredIn(leading_->height(), mark->height())));
        title_ = label(content, row_.value(QStringLiteral("title")).toString(), titleFont,
                       Palette::ink(), true, textWidth);
        if (title_)
            title_->setObjectName(QStringLiteral("meetingTitle"));
        if (hasAttendee)
            subtitle_ = label(content, row_.value(QStringLiteral("attendee")).toString(), sans13,
                              Palette::inkSubtle(), true, textWidth);
    } else {
        leading_ = glyph(content, Icon::Bubble);
        title_ = label(content, row_.value(QStringLiteral("title")).toString(), titleFont,
                       Palette::ink(), true, textWidth);
    }
    place();
}

qreal RecentRow::placeTrailing() {
    const qreal width = this->width() - leftPadding() - rightPadding();
    qreal edge = width;
    if (chevron_) {
        chevron_->setX(width - chevron_->width());
        edge = chevron_->x();
    }
    if (trailing_) {
        trailing_->setX(edge - 12 - std::ceil(trailing_->width()));
        edge = trailing_->x();
    }
    if (notes_) {
        notes_->setX(edge - 12 - notes_->width());
        edge = notes_->x();
    }
    const qreal textX = kind_ == Kind::Meeting ? 44 : 32;
    return std::max<qreal>(0, edge - 36 - textX);
}

void RecentRow::place() {
    const qreal textWidth = placeTrailing();
    const bool meeting = kind_ == Kind::Meeting;
    const qreal textX = meeting ? 44 : 32;
    // The height each part has taken: a text of a set width has its height from its one layout,
    // where asking its implicit size laid it out a second time, unbounded.
    const auto heightOf = [&](QQuickItem* item) { return item ? item->height() : qreal(0); };
    qreal textHeight = heightOf(title_);
    if (subtitle_)
        textHeight += 3 + heightOf(subtitle_);
    const qreal height = std::max(
        {meeting ? qreal(32) : qreal(16), textHeight, heightOf(trailing_), heightOf(chevron_)});
    const auto centre = [&](QQuickItem* item) {
        if (item)
            item->setY(jsRound((height - heightOf(item)) / 2));
    };
    if (title_) {
        title_->setX(textX);
        title_->setWidth(textWidth);
    }
    if (meeting) {
        // The title, and the attendee below it, as one column centred on the row.
        const qreal textY = jsRound((height - textHeight) / 2);
        if (title_)
            title_->setY(textY);
        if (subtitle_) {
            subtitle_->setX(textX);
            subtitle_->setWidth(textWidth);
            subtitle_->setY(textY + heightOf(title_) + 3);
        }
    } else {
        centre(title_);
    }
    centre(leading_);
    centre(notes_);
    centre(trailing_);
    centre(chevron_);
}

}  // namespace tessarine

#include "moc_RecentRow.cpp"
