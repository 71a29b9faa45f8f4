/*
 * Describes pill-shaped buttons as plain values, measures and colours, that C++ and QML can share;
 * nothing here draws. A style comes from its default fields, from a ready-made function or from
 * the singleton's make functions, and the same singleton then answers which colour the style has
 * in a given state. The styles hold no pressed or enabled state, so the caller passes it in with
 * each question. Colours are copied from the palette when a style is made.
 */
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>

#include "design/BrandFonts.h"
#include "design/Palette.h"

namespace tessarine::design {

// A light capsule with a 1-point border, for secondary actions. Made without arguments it is
// semibold, `inkMuted` on a `hairline` border; the ready-made styles are bolder and darker.
struct OutlinePillButtonStyle {
    // Q_GADGET lets QML read the fields without the struct being a QObject, and it leaves access
    // private, which is why public: follows the properties. The struct must stay an aggregate,
    // because the styles are built from brace lists in field order: a constructor or a private
    // field would break them, and reordering the fields would move values.
    Q_GADGET
    QML_VALUE_TYPE(outlinePillStyle)
    Q_PROPERTY(qreal height MEMBER height)
    Q_PROPERTY(qreal horizontalPadding MEMBER horizontalPadding)
    Q_PROPERTY(qreal fontSize MEMBER fontSize)
    Q_PROPERTY(int weight MEMBER weight)
    Q_PROPERTY(QColor foreground MEMBER foreground)
    Q_PROPERTY(QColor border MEMBER border)
public:
    qreal height = 32;
    qreal horizontalPadding = 14;
    qreal fontSize = 13;
    int weight = FontWeight::semibold;
    QColor foreground = Palette::inkMuted();
    QColor border = Palette::hairline();

    // Colours while the button is held down: the text turns ink, the border strong.
    QColor foregroundWhen(bool pressed) const { return pressed ? Palette::ink() : foreground; }
    // The pressed colours are fixed and ignore the style's own. Styles from brandOutline already
    // use ink and the strong hairline, so for them both functions give the same colour pressed or
    // not.
    QColor borderWhen(bool pressed) const { return pressed ? Palette::hairlineStrong() : border; }

    // The weight comes first here but fourth among the fields and in makeOutline; numbers convert
    // silently, so a mixed-up order still compiles.
    static OutlinePillButtonStyle brandOutline(int weight, qreal height, qreal horizontalPadding,
                                               qreal fontSize);
    static OutlinePillButtonStyle standard();
    static OutlinePillButtonStyle compact();

    // Compares field by field, so a new field counts without any change here.
    bool operator==(const OutlinePillButtonStyle&) const = default;
};

// A solid capsule with white bold text, for primary actions; optionally a soft mint glow.
struct FilledPillButtonStyle {
    Q_GADGET
    QML_VALUE_TYPE(filledPillStyle)
    Q_PROPERTY(QColor fill MEMBER fill)
    Q_PROPERTY(qreal height MEMBER height)
    Q_PROPERTY(qreal horizontalPadding MEMBER horizontalPadding)
    Q_PROPERTY(qreal fontSize MEMBER fontSize)
    Q_PROPERTY(bool shadow MEMBER shadow)
public:
    // The defaults are mint with a glow, unlike the ready-made styles below, which turn the glow
    // off and use forest or, for the destructive one, the critical colour.
    QColor fill = Palette::mint();
    qreal height = 32;
    qreal horizontalPadding = 14;
    qreal fontSize = 13;
    bool shadow = true;

    // The fill at 0.85 of its opacity while pressed.
    QColor fillWhen(bool pressed) const;
    // The glow is always mint, whatever the fill; clear when the style has none.
    QColor glowColor() const;

    static FilledPillButtonStyle brandFilled(qreal height, qreal horizontalPadding, qreal fontSize);
    static FilledPillButtonStyle standard();
    static FilledPillButtonStyle compact();
    // Same measures as standard(), 32 high with 16 of padding and 13 point text, but written out
    // separately, so a change to one does not reach the other.
    static FilledPillButtonStyle destructive();

    bool operator==(const FilledPillButtonStyle&) const = default;
};

// A disabled pill is drawn whole (label, fill, border, glow) at half opacity.
constexpr qreal dimWhenDisabledOpacity(bool isEnabled) {
    return isEnabled ? 1.0 : 0.5;
}

// The ready-made styles and helpers for QML: `PillStyles.outlineStandard`, ...
class PillStylesSingleton : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(PillStyles)
    QML_SINGLETON
    Q_PROPERTY(tessarine::design::OutlinePillButtonStyle outline READ outline CONSTANT)
    Q_PROPERTY(
        tessarine::design::OutlinePillButtonStyle outlineStandard READ outlineStandard CONSTANT)
    Q_PROPERTY(
        tessarine::design::OutlinePillButtonStyle outlineCompact READ outlineCompact CONSTANT)
    Q_PROPERTY(tessarine::design::FilledPillButtonStyle filled READ filled CONSTANT)
    Q_PROPERTY(tessarine::design::FilledPillButtonStyle filledStandard READ filledStandard CONSTANT)
    Q_PROPERTY(tessarine::design::FilledPillButtonStyle filledCompact READ filledCompact CONSTANT)
    Q_PROPERTY(
        tessarine::design::FilledPillButtonStyle filledDestructive READ filledDestructive CONSTANT)
public:
    using QObject::QObject;
    // The empty braces take the struct's default fields, so this is semibold and inkMuted where
    // outlineStandard is bold and ink, at the same measures.
    OutlinePillButtonStyle outline() const { return {}; }
    OutlinePillButtonStyle outlineStandard() const { return OutlinePillButtonStyle::standard(); }
    OutlinePillButtonStyle outlineCompact() const { return OutlinePillButtonStyle::compact(); }
    // The default fields again: mint with a glow and 14 of padding, against forest, no glow and 16
    // in filledStandard.
    FilledPillButtonStyle filled() const { return {}; }
    FilledPillButtonStyle filledStandard() const { return FilledPillButtonStyle::standard(); }
    FilledPillButtonStyle filledCompact() const { return FilledPillButtonStyle::compact(); }
    FilledPillButtonStyle filledDestructive() const { return FilledPillButtonStyle::destructive(); }

    // The arguments follow the field order and go in unchecked. The type is written with its full
    // namespace because moc records type names as they are spelled, and QML finds the type by that
    // name.
    Q_INVOKABLE tessarine::design::OutlinePillButtonStyle makeOutline(qreal height,
                                                                      qreal horizontalPadding,
                                                                      qreal fontSize, int weight,
                                                                      const QColor& foreground,
                                                                      const QColor& border) const {
        return {height, horizontalPadding, fontSize, weight, foreground, border};
    }
    Q_INVOKABLE tessarine::design::FilledPillButtonStyle makeFilled(const QColor& fill,
                                                                    qreal height,
                                                                    qreal horizontalPadding,
                                                                    qreal fontSize,
                                                                    bool shadow) const {
        return {fill, height, horizontalPadding, fontSize, shadow};
    }
    // The style's own functions are not invokable from QML, so this and the next three pass the
    // call on to them.
    Q_INVOKABLE QColor outlineForeground(const tessarine::design::OutlinePillButtonStyle& s,
                                         bool pressed) const {
        return s.foregroundWhen(pressed);
    }
    Q_INVOKABLE QColor outlineBorder(const tessarine::design::OutlinePillButtonStyle& s,
                                     bool pressed) const {
        return s.borderWhen(pressed);
    }
    Q_INVOKABLE QColor filledFill(const tessarine::design::FilledPillButtonStyle& s,
                                  bool pressed) const {
        return s.fillWhen(pressed);
    }
    Q_INVOKABLE QColor filledGlow(const tessarine::design::FilledPillButtonStyle& s) const {
        return s.glowColor();
    }
    // Gives QML the free function above, which it could not call by itself.
    Q_INVOKABLE qreal disabledOpacity(bool isEnabled) const {
        return dimWhenDisabledOpacity(isEnabled);
    }
};

}  // namespace tessarine::design
