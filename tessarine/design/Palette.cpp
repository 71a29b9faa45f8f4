/*
 * Defines the palette's colours as functions that two macros write out. A colour function keeps
 * its value in a local static and returns a reference to it, while an alias calls the function it
 * names and so holds no value of its own. The macros are undefined again once the list is done.
 */
#include "design/Palette.h"

namespace tessarine::design {

namespace {
// Components are fractions from 0 to 1, so ink's green of 0.18 is about 46 of 255; alpha is fixed
// at 1.
QColor srgb(double r, double g, double b) {
    return QColor::fromRgbF(float(r), float(g), float(b), 1.0f);
}
}  // namespace

#define TESSARINE_COLOR(name, r, g, b)             \
    const QColor& Palette::name() {                \
        static const QColor value = srgb(r, g, b); \
        return value;                              \
    }
#define TESSARINE_ALIAS(name, source) \
    const QColor& Palette::name() {   \
        return source();              \
    }

TESSARINE_COLOR(ink, 0.102, 0.18, 0.133)
TESSARINE_COLOR(inkSoft, 0.165, 0.247, 0.196)
TESSARINE_COLOR(inkMuted, 0.29, 0.369, 0.322)
TESSARINE_COLOR(inkSubtle, 0.42, 0.478, 0.431)
TESSARINE_COLOR(inkFaint, 0.541, 0.6, 0.565)
TESSARINE_COLOR(paper, 0.984, 0.973, 0.949)
TESSARINE_COLOR(paperRaised, 1.0, 0.992, 0.973)
TESSARINE_COLOR(paperSunken, 0.961, 0.941, 0.91)
TESSARINE_COLOR(sand, 0.922, 0.898, 0.855)
TESSARINE_COLOR(sandDeep, 0.875, 0.847, 0.796)
TESSARINE_COLOR(hairline, 0.839, 0.816, 0.769)
TESSARINE_COLOR(hairlineStrong, 0.78, 0.753, 0.694)
TESSARINE_COLOR(mint, 0.192, 0.757, 0.471)
TESSARINE_COLOR(mintDeep, 0.157, 0.639, 0.4)
TESSARINE_COLOR(forest, 0.118, 0.42, 0.259)
TESSARINE_COLOR(forestTint, 0.878, 0.961, 0.922)
TESSARINE_COLOR(positive, 0.118, 0.541, 0.314)
TESSARINE_COLOR(positiveTint, 0.878, 0.961, 0.922)
TESSARINE_COLOR(amber, 0.769, 0.537, 0.102)
TESSARINE_COLOR(amberTint, 0.992, 0.953, 0.878)
TESSARINE_COLOR(danger, 0.788, 0.29, 0.29)
TESSARINE_COLOR(dangerTint, 0.992, 0.91, 0.91)

const QColor& Palette::mintWash() {
    static const QColor value = [] {
        // A copy, since mint() returns a const reference to the shared colour; the lambda lets the
        // copy be changed before the static is set, once.
        QColor c = mint();
        c.setAlphaF(0.1f);
        return c;
    }();
    return value;
}

TESSARINE_ALIAS(accent, forest)
TESSARINE_ALIAS(success, positive)
TESSARINE_ALIAS(link, forest)
TESSARINE_ALIAS(neutral, inkSubtle)
TESSARINE_ALIAS(warning, amber)
TESSARINE_ALIAS(critical, danger)
TESSARINE_ALIAS(caution, amber)

#undef TESSARINE_COLOR
#undef TESSARINE_ALIAS

}  // namespace tessarine::design

#include "moc_Palette.cpp"
