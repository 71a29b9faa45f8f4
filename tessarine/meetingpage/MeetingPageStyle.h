#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>

#include <optional>

#include "design/BrandFonts.h"
#include "meetingpage/ChapterVerdict.h"

namespace tessarine {

// The small shared rules of the meeting pages: display faces, the line-spacing rule, the "m:ss"
// time label, verdict colours and labels, the card shadow, the width that makes a page compact
// and three text operations.
namespace MeetingPageStyle {

// A page narrower than this is compact. The page keeps no minimum width of its own: it lays out in
// whatever the window leaves it beside the sidebar, down to the window's minimum.
inline constexpr double compactThreshold = 700;
inline bool isCompact(double width) {
    return compactThreshold > width;
}

const QColor& cardShadow();  // black at opacity 0.07

enum class Family { Sans, Display };
// Extra spacing between lines for a line-height multiple: (multiple - base) x size, base 1.424
// for the sans family and 1.333 for the display one; never negative, never NaN.
double lineSpacing(Family family, double size, double multiple);
// The fixed height of a line of `font` (of that family) at a line-height multiple: the face's own
// line spacing plus the extra spacing above.
double lineHeight(const QFont& font, Family family, double multiple);

// "m:ss" of the time rounded to whole seconds (halves away from zero); minutes are never padded
// or capped. Non-finite, negative and absurdly large times read 0:00.
QString timeLabel(double seconds);

// Every "_" made a space; none gives the empty text.
QString humanized(const std::optional<QString>& text);
// The first character in upper case (which may be longer: "ß" gives "SS"), the rest unchanged.
QString capitalizingFirstLetter(const QString& text);
// Replaces the clipboard's contents with the text.
void copyToPasteboard(const QString& text);

inline QFont display(double size, int weight = design::FontWeight::regular) {
    return design::BrandFonts::brandSerif(size, weight);
}
inline QFont displayItalic(double size) {
    return design::BrandFonts::brandSerifItalic(size);
}

QColor color(ChapterVerdict verdict);
QColor background(ChapterVerdict verdict);
QString label(ChapterVerdict verdict);
QColor color(MomentVerdict verdict);
QColor background(MomentVerdict verdict);

}  // namespace MeetingPageStyle

// The same for QML: `MeetingPageStyle.timeLabel(t)`, `MeetingPageStyle.verdictColor(v)`.
class MeetingPageStyleSingleton : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(MeetingPageStyle)
    QML_SINGLETON
    Q_PROPERTY(double compactThreshold READ compactThreshold CONSTANT)
    Q_PROPERTY(QColor cardShadow READ cardShadow CONSTANT)

public:
    enum Family { Sans, Display };
    Q_ENUM(Family)

    using QObject::QObject;
    double compactThreshold() const { return MeetingPageStyle::compactThreshold; }
    QColor cardShadow() const { return MeetingPageStyle::cardShadow(); }

    Q_INVOKABLE bool isCompact(double width) const { return MeetingPageStyle::isCompact(width); }
    Q_INVOKABLE double lineSpacing(int family, double size, double multiple) const;
    Q_INVOKABLE double lineHeight(const QFont& font, int family, double multiple) const;
    Q_INVOKABLE QString timeLabel(double seconds) const {
        return MeetingPageStyle::timeLabel(seconds);
    }
    Q_INVOKABLE QString humanized(const QVariant& text) const;
    Q_INVOKABLE QString capitalizingFirstLetter(const QString& text) const {
        return MeetingPageStyle::capitalizingFirstLetter(text);
    }
    Q_INVOKABLE QString flatTitle(const QString& title) const;
    Q_INVOKABLE void copyToPasteboard(const QString& text) const {
        MeetingPageStyle::copyToPasteboard(text);
    }
    Q_INVOKABLE QFont display(double size, int weight = design::FontWeight::regular) const {
        return MeetingPageStyle::display(size, weight);
    }
    Q_INVOKABLE QFont displayItalic(double size) const {
        return MeetingPageStyle::displayItalic(size);
    }
    Q_INVOKABLE QColor verdictColor(tessarine::Verdicts::Chapter verdict) const {
        return MeetingPageStyle::color(verdict);
    }
    Q_INVOKABLE QColor verdictBackground(tessarine::Verdicts::Chapter verdict) const {
        return MeetingPageStyle::background(verdict);
    }
    Q_INVOKABLE QString verdictLabel(tessarine::Verdicts::Chapter verdict) const {
        return MeetingPageStyle::label(verdict);
    }
    Q_INVOKABLE QColor momentVerdictColor(tessarine::Verdicts::Moment verdict) const {
        return MeetingPageStyle::color(verdict);
    }
    Q_INVOKABLE QColor momentVerdictBackground(tessarine::Verdicts::Moment verdict) const {
        return MeetingPageStyle::background(verdict);
    }
};

}  // namespace tessarine
