/*
 * Builds the ready-made pill styles and works out a filled pill's pressed fill and its glow. The
 * standard and compact styles pass measures, and for outlines a weight, to a brand function that
 * adds the colours; the destructive style sets its own fill directly.
 */
#include "design/PillStyles.h"

namespace tessarine::design {

OutlinePillButtonStyle OutlinePillButtonStyle::brandOutline(int weight, qreal height,
                                                            qreal horizontalPadding,
                                                            qreal fontSize) {
    // The values fill the struct's fields in the order of their declaration, so weight, the first
    // argument, goes fourth.
    return {height, horizontalPadding, fontSize, weight, Palette::ink(), Palette::hairlineStrong()};
}

OutlinePillButtonStyle OutlinePillButtonStyle::standard() {
    return brandOutline(FontWeight::bold, 32, 14, 13);
}

OutlinePillButtonStyle OutlinePillButtonStyle::compact() {
    return brandOutline(FontWeight::semibold, 28, 12, 12);
}

QColor FilledPillButtonStyle::fillWhen(bool pressed) const {
    if (!pressed)
        return fill;
    QColor c = fill;
    // Scaled rather than set, so a translucent fill stays translucent: 0.5 becomes 0.425, and an
    // opaque one 0.85.
    c.setAlphaF(fill.alphaF() * 0.85f);
    return c;
}

QColor FilledPillButtonStyle::glowColor() const {
    if (!shadow)
        return Qt::transparent;
    QColor c = Palette::mint();
    c.setAlphaF(0.28f);
    return c;
}

FilledPillButtonStyle FilledPillButtonStyle::brandFilled(qreal height, qreal horizontalPadding,
                                                         qreal fontSize) {
    return {Palette::forest(), height, horizontalPadding, fontSize, false};
}

FilledPillButtonStyle FilledPillButtonStyle::standard() {
    return brandFilled(32, 16, 13);
}

FilledPillButtonStyle FilledPillButtonStyle::compact() {
    return brandFilled(28, 12, 12);
}

FilledPillButtonStyle FilledPillButtonStyle::destructive() {
    return {Palette::critical(), 32, 16, 13, false};
}

}  // namespace tessarine::design

#include "moc_PillStyles.cpp"
