#pragma once

#include <QtQml/qqmlregistration.h>
#include <QFont>
#include <QObject>
#include <QString>
#include <QStringList>

namespace tessarine::design {

// The two brand families: Playfair Display (serif, titles and display text) and Source Sans 3
// (everything else), each upright and italic.
enum class BrandFace { Serif, SerifItalic, Sans, SansItalic };

// Font weights on the nine-step scale; only these exact values count as named weights.
namespace FontWeight {
constexpr int ultraLight = QFont::ExtraLight;
constexpr int thin = QFont::Thin;
constexpr int light = QFont::Light;
constexpr int regular = QFont::Normal;
constexpr int medium = QFont::Medium;
constexpr int semibold = QFont::DemiBold;
constexpr int bold = QFont::Bold;
constexpr int heavy = QFont::ExtraBold;
constexpr int black = QFont::Black;
}  // namespace FontWeight

namespace BrandFonts {

// The face name a brand font function picks for a weight (for example "SourceSans3-Light").
QString faceName(BrandFace face, int weight);

// The font of that face. Sizes are device-independent pixels (the design's points).
QFont font(BrandFace face, qreal pointSize, int weight = FontWeight::regular);
inline QFont brandSerif(qreal size, int weight = FontWeight::regular) {
    return font(BrandFace::Serif, size, weight);
}
inline QFont brandSerifItalic(qreal size, int weight = FontWeight::regular) {
    return font(BrandFace::SerifItalic, size, weight);
}
inline QFont brandSans(qreal size, int weight = FontWeight::regular) {
    return font(BrandFace::Sans, size, weight);
}
inline QFont brandSansItalic(qreal size, int weight = FontWeight::regular) {
    return font(BrandFace::SansItalic, size, weight);
}

// The four font resources, in registration order.
QStringList fileNames();

// Registers the four brand font resources for this process. Each resource is a single
// "<name>.ttf" or a folder "<name>" of TrueType files (one per weight, as the fonts are
// distributed), under `fontsFolder` (default: the application's resources, folder "fonts").
// Problems are printed as "[BrandFonts] ..." lines and never stop the launch; registering a file
// twice is silently accepted.
void registerFonts();
void registerFonts(const QString& fontsFolder);

// The same in two halves, for a launch that lets fontconfig read the system's font settings
// beside its other work: the files handed to fontconfig (any one thread at a time, before Qt
// first lists fonts), then what Qt needs to learn of them (any thread, once the application
// exists: Qt's font database is thread-safe).
QStringList addToFontconfig(const QString& fontsFolder);
void announceToQt(const QStringList& added);

}  // namespace BrandFonts

// The font functions for QML: `font: BrandFont.serif(32)`, `BrandFont.sans(13, Font.DemiBold)`.
class BrandFontSingleton : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(BrandFont)
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE QFont serif(qreal size, int weight = FontWeight::regular) const {
        return BrandFonts::brandSerif(size, weight);
    }
    Q_INVOKABLE QFont serifItalic(qreal size, int weight = FontWeight::regular) const {
        return BrandFonts::brandSerifItalic(size, weight);
    }
    Q_INVOKABLE QFont sans(qreal size, int weight = FontWeight::regular) const {
        return BrandFonts::brandSans(size, weight);
    }
    Q_INVOKABLE QFont sansItalic(qreal size, int weight = FontWeight::regular) const {
        return BrandFonts::brandSansItalic(size, weight);
    }
    // The same font with a letter tracking in points (negative tightens).
    Q_INVOKABLE QFont tracked(QFont font, qreal tracking) const {
        font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
        return font;
    }
};

}  // namespace tessarine::design
