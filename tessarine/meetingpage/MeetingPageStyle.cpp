/*
 * Turns raw values into what the meeting pages draw: line metrics from a font's size, texts from
 * times and names, colours and words from verdicts. The free functions hold the rules; the
 * singleton's methods at the end adapt what QML passes, such as an int for the family, and forward
 * it. No state is kept beyond one shared shadow colour.
 */
#include "meetingpage/MeetingPageStyle.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>

#include <cmath>

#include "design/Palette.h"
#include "foundation/Text.h"
#include "meetingpage/MeetingPageCards.h"

namespace tessarine::MeetingPageStyle {

using design::Palette;

const QColor& cardShadow() {
    static const QColor shadow = QColor::fromRgbF(0, 0, 0, 0.07f);
    return shadow;
}

double lineSpacing(Family family, double size, double multiple) {
    const double base = family == Family::Sans ? 1.424 : 1.333;
    const double spacing = (multiple - base) * size;
    // Sans at size 10 with multiple 1.6 gives (1.6 - 1.424) x 10 = 1.76; multiple 1.2 would give
    // -2.24 and so gives 0. NaN needs its own test because it compares false with 0.
    return std::isnan(spacing) || spacing < 0 ? 0 : spacing;
}

double lineHeight(const QFont& font, Family family, double multiple) {
    // A font sized in points reports a pixel size of -1, so its point size is used instead.
    const double size = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
    return QFontMetricsF(font).lineSpacing() + lineSpacing(family, size, multiple);
}

// Not interchangeable with PlayerLabels::formatTime, which passes the time on unrounded: 59.5 s
// reads 0:59 there.
QString timeLabel(double seconds) {
    // Rounded to the nearest second, halves away from zero (59.5 s reads 1:00).
    return minutesSeconds(std::round(seconds));
}

QString humanized(const std::optional<QString>& text) {
    if (!text)
        return {};
    QString out = *text;
    out.replace(u'_', u' ');
    return out;
}

QString capitalizingFirstLetter(const QString& text) {
    if (text.isEmpty())
        return text;
    // The first character, a surrogate pair included.
    const qsizetype first = text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1;
    // The pair goes to toUpper() whole, since half of one has no upper case.
    return text.left(first).toUpper() + text.mid(first);
}

void copyToPasteboard(const QString& text) {
    // Without an application object there is no clipboard, and the text is dropped.
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(text);
    }
}

// Without a default case, a compiler that warns about unhandled enumerators points here when a
// verdict is added. Until then a new one takes the neutral colour below.
QColor color(ChapterVerdict verdict) {
    switch (verdict) {
        case ChapterVerdict::WentWell:
            return Palette::positive();
        case ChapterVerdict::CouldImprove:
            return Palette::amber();
        case ChapterVerdict::Quiet:
        case ChapterVerdict::Unknown:
            break;
    }
    return Palette::inkSubtle();
}

QColor background(ChapterVerdict verdict) {
    switch (verdict) {
        case ChapterVerdict::WentWell:
            return Palette::positiveTint();
        case ChapterVerdict::CouldImprove:
            return Palette::amberTint();
        case ChapterVerdict::Quiet:
        case ChapterVerdict::Unknown:
            break;
    }
    return Palette::sandDeep();
}

// Quiet and Unknown read the same. Translations are looked up by the context and the English text
// together, so changing either loses them.
QString label(ChapterVerdict verdict) {
    switch (verdict) {
        case ChapterVerdict::WentWell:
            return QCoreApplication::translate("MeetingPageStyle", "Went well");
        case ChapterVerdict::CouldImprove:
            return QCoreApplication::translate("MeetingPageStyle", "Could improve");
        case ChapterVerdict::Quiet:
        case ChapterVerdict::Unknown:
            break;
    }
    return QCoreApplication::translate("MeetingPageStyle", "Context");
}

QColor color(MomentVerdict verdict) {
    switch (verdict) {
        case MomentVerdict::For:
            return Palette::positive();
        case MomentVerdict::Undercut:
            return Palette::amber();
        case MomentVerdict::Against:
            break;
    }
    // Against shares this return with values outside the enumeration, which therefore read as
    // danger, not as neutral like a chapter's.
    return Palette::danger();
}

QColor background(MomentVerdict verdict) {
    switch (verdict) {
        case MomentVerdict::For:
            return Palette::positiveTint();
        case MomentVerdict::Undercut:
            return Palette::amberTint();
        case MomentVerdict::Against:
            break;
    }
    // A pale red of its own, a little warmer than the palette's danger tint.
    return QColor::fromRgbF(0.965f, 0.89f, 0.882f, 1.0f);
}

}  // namespace tessarine::MeetingPageStyle

namespace tessarine {

double MeetingPageStyleSingleton::lineSpacing(int family, double size, double multiple) const {
    // The family arrives as a plain int; whatever is not Display counts as Sans.
    return MeetingPageStyle::lineSpacing(
        family == Display ? MeetingPageStyle::Family::Display : MeetingPageStyle::Family::Sans,
        size, multiple);
}

double MeetingPageStyleSingleton::lineHeight(const QFont& font, int family, double multiple) const {
    return MeetingPageStyle::lineHeight(
        font,
        family == Display ? MeetingPageStyle::Family::Display : MeetingPageStyle::Family::Sans,
        multiple);
}

QString MeetingPageStyleSingleton::humanized(const QVariant& text) const {
    // QML's undefined arrives as an invalid variant and its null as a null one; both mean no text.
    if (!text.isValid() || text.isNull())
        return {};
    return MeetingPageStyle::humanized(text.toString());
}

QString MeetingPageStyleSingleton::flatTitle(const QString& title) const {
    return MeetingPageCards::flatTitle(title);
}

}  // namespace tessarine

#include "moc_MeetingPageStyle.cpp"
