/*
 * Turns a brand face and a weight into a QFont, and registers the font files behind it. A lookup
 * goes from the weight to a row of face names, from the face to one name in that row, and from the
 * name to the family, weight and slant Qt matches on; a name added to a row therefore needs an
 * entry in resolve() too. Registration hands the files to fontconfig first and then tells Qt about
 * those whose family it does not list yet. Both steps compare against what fontconfig reports that
 * it holds, not against the results of the calls that added the files.
 */
#include "design/BrandFonts.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHash>
#include <QSet>

#include <fontconfig/fontconfig.h>

#include "foundation/Log.h"
#include "foundation/Paths.h"

namespace tessarine::design::BrandFonts {

namespace {

// One weight's face names, a column for each BrandFace. The views point at string literals, so
// they stay valid for the whole run.
struct FaceRow {
    QStringView serif, serifItalic, sans, sansItalic;
};

// Rows in the order they are tested; a weight that matches none gets the last row.
constexpr FaceRow kBlack{u"PlayfairDisplayRoman-Black", u"PlayfairDisplayItalic-Bold",
                         u"SourceSans3-Black", u"SourceSans3Italic-BoldItalic"};
// The italics go no further than bold, so heavy and black share the bold italic faces:
// faceName(BrandFace::SansItalic, FontWeight::heavy) gives "SourceSans3Italic-BoldItalic".
constexpr FaceRow kHeavy{u"PlayfairDisplayRoman-ExtraBold", u"PlayfairDisplayItalic-Bold",
                         u"SourceSans3-ExtraBold", u"SourceSans3Italic-BoldItalic"};
constexpr FaceRow kBold{u"PlayfairDisplayRoman-Bold", u"PlayfairDisplayItalic-Bold",
                        u"SourceSans3-Bold", u"SourceSans3Italic-BoldItalic"};
constexpr FaceRow kSemibold{u"PlayfairDisplayRoman-SemiBold", u"PlayfairDisplayItalic-SemiBold",
                            u"SourceSans3-SemiBold", u"SourceSans3Italic-SemiBoldItalic"};
constexpr FaceRow kMedium{u"PlayfairDisplayRoman-Medium", u"PlayfairDisplayItalic-Medium",
                          u"SourceSans3-Medium", u"SourceSans3Italic-MediumItalic"};
// Only the upright sans has a light face. The other three columns fall back to the regular faces,
// so a light serif looks the same as a regular one.
constexpr FaceRow kLight{u"PlayfairDisplay-Regular", u"PlayfairDisplay-Italic",
                         u"SourceSans3-Light", u"SourceSans3-Italic"};
constexpr FaceRow kRegular{u"PlayfairDisplay-Regular", u"PlayfairDisplay-Italic",
                           u"SourceSans3-Regular", u"SourceSans3-Italic"};

// Matches exact values and does not round to the nearest weight: 650, between semibold (600) and
// bold (700), gets the regular row.
const FaceRow& rowFor(int weight) {
    switch (weight) {
        case FontWeight::black:
            return kBlack;
        case FontWeight::heavy:
            return kHeavy;
        case FontWeight::bold:
            return kBold;
        case FontWeight::semibold:
            return kSemibold;
        case FontWeight::medium:
            return kMedium;
        case FontWeight::light:
        case FontWeight::thin:
        case FontWeight::ultraLight:
            return kLight;
        default:
            return kRegular;
    }
}

// What each face name is in terms the font database matches on.
struct FaceSpec {
    QString family;
    int weight;
    bool italic;
};

// The table is built once, on the first call, and C++ makes that initialisation thread-safe. A
// name that is not in it yields an empty family with weight 0 instead of an error, so a misspelt
// row entry would show up only as a wrong font.
FaceSpec resolve(QStringView face) {
    static const QHash<QString, FaceSpec> specs = [] {
        const QString serif = QStringLiteral("Playfair Display");
        const QString sans = QStringLiteral("Source Sans 3");
        return QHash<QString, FaceSpec>{
            {u"PlayfairDisplayRoman-Black"_qs, {serif, QFont::Black, false}},
            {u"PlayfairDisplayRoman-ExtraBold"_qs, {serif, QFont::ExtraBold, false}},
            {u"PlayfairDisplayRoman-Bold"_qs, {serif, QFont::Bold, false}},
            {u"PlayfairDisplayRoman-SemiBold"_qs, {serif, QFont::DemiBold, false}},
            {u"PlayfairDisplayRoman-Medium"_qs, {serif, QFont::Medium, false}},
            {u"PlayfairDisplay-Regular"_qs, {serif, QFont::Normal, false}},
            {u"PlayfairDisplayItalic-Bold"_qs, {serif, QFont::Bold, true}},
            {u"PlayfairDisplayItalic-SemiBold"_qs, {serif, QFont::DemiBold, true}},
            {u"PlayfairDisplayItalic-Medium"_qs, {serif, QFont::Medium, true}},
            {u"PlayfairDisplay-Italic"_qs, {serif, QFont::Normal, true}},
            {u"SourceSans3-Black"_qs, {sans, QFont::Black, false}},
            {u"SourceSans3-ExtraBold"_qs, {sans, QFont::ExtraBold, false}},
            {u"SourceSans3-Bold"_qs, {sans, QFont::Bold, false}},
            {u"SourceSans3-SemiBold"_qs, {sans, QFont::DemiBold, false}},
            {u"SourceSans3-Medium"_qs, {sans, QFont::Medium, false}},
            {u"SourceSans3-Light"_qs, {sans, QFont::Light, false}},
            {u"SourceSans3-Regular"_qs, {sans, QFont::Normal, false}},
            {u"SourceSans3Italic-BoldItalic"_qs, {sans, QFont::Bold, true}},
            {u"SourceSans3Italic-SemiBoldItalic"_qs, {sans, QFont::DemiBold, true}},
            {u"SourceSans3Italic-MediumItalic"_qs, {sans, QFont::Medium, true}},
            {u"SourceSans3-Italic"_qs, {sans, QFont::Normal, true}},
        };
    }();
    return specs.value(face.toString());
}

constexpr Logger brandFontsLog{u"BrandFonts"};

// The fonts fontconfig holds for this process, file by file, with each one's family.
QHash<QString, QString> applicationFonts() {
    QHash<QString, QString> fonts;
    // The set belongs to fontconfig and must not be freed here. It can be null, which the loop
    // condition covers, and the result is then an empty hash.
    const FcFontSet* set = FcConfigGetFonts(nullptr, FcSetApplication);
    for (int i = 0; set && i < set->nfont; ++i) {
        FcChar8* file = nullptr;
        FcChar8* family = nullptr;
        // The strings fetched here belong to the pattern; the QString conversions below copy them.
        // A pattern without a file name is passed over, as there is nothing to key it by.
        if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch)
            continue;
        // The result needs no check: without a family the pointer stays null and an empty string
        // is stored.
        FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family);
        fonts.insert(QString::fromLocal8Bit(reinterpret_cast<const char*>(file)),
                     family ? QString::fromUtf8(reinterpret_cast<const char*>(family)) : QString());
    }
    return fonts;
}

}  // namespace

QString faceName(BrandFace face, int weight) {
    const FaceRow& row = rowFor(weight);
    switch (face) {
        case BrandFace::Serif:
            return row.serif.toString();
        case BrandFace::SerifItalic:
            return row.serifItalic.toString();
        case BrandFace::Sans:
            return row.sans.toString();
        case BrandFace::SansItalic:
            return row.sansItalic.toString();
    }
    // Every enumerator returns above, so only a value cast from outside the enum gets here.
    return row.sans.toString();
}

// The weight set is that of the resolved face, not the one asked for: BrandFace::Serif with
// FontWeight::thin resolves to "PlayfairDisplay-Regular" and so to QFont::Normal.
QFont font(BrandFace face, qreal pointSize, int weight) {
    const FaceSpec spec = resolve(faceName(face, weight));
    QFont f(spec.family);
    f.setWeight(static_cast<QFont::Weight>(spec.weight));
    f.setItalic(spec.italic);
    // Whole pixels only, so 12.6 becomes 13. The lower bound matters because Qt refuses a pixel
    // size of zero or less, and 0.4 would round to 0.
    f.setPixelSize(qMax(1, qRound(pointSize)));
    return f;
}

// Each name serves as the stem of a single .ttf file and as the name of a folder, whichever
// addToFontconfig() finds.
QStringList fileNames() {
    return {QStringLiteral("PlayfairDisplay"), QStringLiteral("PlayfairDisplay-Italic"),
            QStringLiteral("SourceSans3"), QStringLiteral("SourceSans3-Italic")};
}

void registerFonts() {
    registerFonts(Paths::resources() + QStringLiteral("/fonts"));
}

void registerFonts(const QString& fontsFolder) {
    announceToQt(addToFontconfig(fontsFolder));
}

// Returns only the files that are new in this call and that fontconfig really took, which is the
// list announceToQt() expects.
QStringList addToFontconfig(const QString& fontsFolder) {
    // fontconfig would take a file again as a second face; remember what we added so a second
    // registration is silent, as "already registered" is.
    static QSet<QString> registered;
    QStringList added;
    for (const QString& name : fileNames()) {
        // Paths as fontconfig records them: the folder's canonical path and the file's name.
        QStringList files;
        QString folderPath;
        const QFileInfo single(fontsFolder + QLatin1Char('/') + name + QStringLiteral(".ttf"));
        const QFileInfo folder(fontsFolder + QLatin1Char('/') + name);
        // A single file wins over a folder of the same name. In that case `folderPath` stays
        // empty, and this later decides which fontconfig call is used.
        if (single.isFile()) {
            files << single.canonicalFilePath();
        } else if (folder.isDir()) {
            folderPath = folder.canonicalFilePath();
            for (const QString& f :
                 QDir(folderPath).entryList({QStringLiteral("*.ttf")}, QDir::Files, QDir::Name))
                files << folderPath + QLatin1Char('/') + f;
        }
        // A missing resource is logged and skipped, and the remaining ones are still registered.
        if (files.isEmpty()) {
            brandFontsLog(QStringLiteral("missing ") + name + QStringLiteral(".ttf in the bundle"));
            continue;
        }
        QStringList pending;
        for (const QString& file : files)
            if (!registered.contains(file))
                pending << file;
        if (pending.isEmpty())
            continue;
        // A folder goes to fontconfig whole: it keeps what it learnt of the folder's fonts in its
        // cache and reads that at the next launch instead of parsing every file again.
        if (folderPath.isEmpty())
            FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(
                                                pending.constFirst().toLocal8Bit().constData()));
        else
            FcConfigAppFontAddDir(
                nullptr, reinterpret_cast<const FcChar8*>(folderPath.toLocal8Bit().constData()));
        // Success is read back from fontconfig's own list. The lookup compares path strings, which
        // is why the canonical paths matter: one that ran through a symbolic link would not be
        // found.
        const QHash<QString, QString> taken = applicationFonts();
        for (const QString& file : std::as_const(pending)) {
            if (!taken.contains(file)) {
                brandFontsLog(name + QStringLiteral(": the font file ") +
                              QFileInfo(file).fileName() + QStringLiteral(" could not be loaded"));
                continue;
            }
            // Recorded only after the check, so a file that failed is tried again by a later call.
            registered.insert(file);
            added << file;
        }
    }
    return added;
}

void announceToQt(const QStringList& added) {
    if (added.isEmpty())
        return;
    // Qt reads fontconfig's fonts when it first lists fonts. When it had listed them before
    // these were added, it learns of them through its own registration instead.
    const QStringList known = QFontDatabase::families();
    const QHash<QString, QString> fonts = applicationFonts();
    for (const QString& file : added) {
        // The test is by family, so one known family covers all of its files.
        if (known.contains(fonts.value(file)))
            continue;
        // Qt returns -1 when it cannot load the file; that is logged and the loop goes on.
        if (QFontDatabase::addApplicationFont(file) < 0)
            brandFontsLog(QFileInfo(file).fileName() + QStringLiteral(" could not be loaded"));
    }
}

}  // namespace tessarine::design::BrandFonts

#include "moc_BrandFonts.cpp"
