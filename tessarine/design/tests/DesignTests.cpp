/*
 * Checks the design layer's colours, fonts, icons and pill button styles against fixed expected
 * values and against the files they depend on. Colours are compared both by address, to prove
 * aliasing, and by component. The font tests build temporary folders from the shipped fonts,
 * register them and compare the captured standard output, and they skip themselves when the
 * shipped fonts are not installed. Registration acts on the process-wide font database, so fonts
 * registered by one test remain for the tests that follow it. The icon tests hold the symbol table
 * against the icon font's own list of code points and against the symbols named in the QML
 * sources.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QRawFont>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "design/BrandFonts.h"
#include "design/Icons.h"
#include "design/Palette.h"
#include "design/PillStyles.h"
#include "foundation/Paths.h"

using namespace tessarine::design;
namespace W = tessarine::design::FontWeight;

namespace {

// The tolerance sits between two roundings. QColor keeps 16 bits per channel, so a stored value is
// off by less than 1e-5, but a colour built from 8-bit channels would fail: 0.18 becomes 46/255 =
// 0.18039, which is 0.00039 away.
void expectComponents(const QColor& c, double r, double g, double b, double a = 1.0) {
    EXPECT_NEAR(c.redF(), r, 1e-4);
    EXPECT_NEAR(c.greenF(), g, 1e-4);
    EXPECT_NEAR(c.blueF(), b, 1e-4);
    EXPECT_NEAR(c.alphaF(), a, 1e-4);
}

}  // namespace

TEST(Palette, ExactComponentsAndAliases) {
    // Read an alias before its source: it must create the source and be the very same value.
    const QColor* accent = &Palette::accent();
    // Pointers are compared because two separate objects with equal colours would pass a value
    // comparison. This holds only while the accessors return references to one stored colour.
    EXPECT_EQ(accent, &Palette::forest());
    EXPECT_EQ(&Palette::link(), &Palette::forest());
    EXPECT_EQ(&Palette::success(), &Palette::positive());
    EXPECT_EQ(&Palette::neutral(), &Palette::inkSubtle());
    EXPECT_EQ(&Palette::warning(), &Palette::amber());
    EXPECT_EQ(&Palette::caution(), &Palette::amber());
    EXPECT_EQ(&Palette::critical(), &Palette::danger());
    // Same components, but a colour of its own.
    EXPECT_EQ(Palette::positiveTint(), Palette::forestTint());
    EXPECT_NE(&Palette::positiveTint(), &Palette::forestTint());

    expectComponents(Palette::ink(), 0.102, 0.18, 0.133);
    expectComponents(Palette::paperSunken(), 0.961, 0.941, 0.91);
    expectComponents(Palette::hairlineStrong(), 0.78, 0.753, 0.694);
    expectComponents(Palette::forest(), 0.118, 0.42, 0.259);
    expectComponents(Palette::dangerTint(), 0.992, 0.91, 0.91);
    // The one colour here with an alpha of its own. The calls above leave the default of 1.0, so
    // they also check that those colours are opaque.
    expectComponents(Palette::mintWash(), 0.192, 0.757, 0.471, 0.1);
}

TEST(BrandFonts, FaceChoiceByWeight) {
    struct Case {
        BrandFace face;
        int weight;
        const char* name;
    };
    // Several rows ask for a weight the family answers with another face: Sans at thin gives
    // Light, Serif at light gives Regular, and SerifItalic at black stops at Bold. The result is a
    // face name, so no font needs to be registered for this test.
    for (const Case& c : {
             Case{BrandFace::Sans, W::thin, "SourceSans3-Light"},
             Case{BrandFace::Sans, W::ultraLight, "SourceSans3-Light"},
             Case{BrandFace::Sans, W::light, "SourceSans3-Light"},
             Case{BrandFace::Sans, W::regular, "SourceSans3-Regular"},
             Case{BrandFace::Sans, 450, "SourceSans3-Regular"},  // not a named weight
             Case{BrandFace::Sans, W::semibold, "SourceSans3-SemiBold"},
             Case{BrandFace::Sans, W::black, "SourceSans3-Black"},
             Case{BrandFace::Serif, W::light, "PlayfairDisplay-Regular"},
             Case{BrandFace::Serif, W::heavy, "PlayfairDisplayRoman-ExtraBold"},
             Case{BrandFace::Serif, W::medium, "PlayfairDisplayRoman-Medium"},
             Case{BrandFace::SerifItalic, W::black, "PlayfairDisplayItalic-Bold"},
             Case{BrandFace::SerifItalic, W::thin, "PlayfairDisplay-Italic"},
             Case{BrandFace::SansItalic, W::heavy, "SourceSans3Italic-BoldItalic"},
             Case{BrandFace::SansItalic, W::light, "SourceSans3-Italic"},
             Case{BrandFace::SansItalic, W::medium, "SourceSans3Italic-MediumItalic"},
         }) {
        EXPECT_EQ(BrandFonts::faceName(c.face, c.weight), QString::fromUtf8(c.name))
            << int(c.face) << " " << c.weight;
    }
    EXPECT_EQ(BrandFonts::brandSerif(13).weight(), QFont::Normal);
    EXPECT_FALSE(BrandFonts::brandSerif(13).italic());
    // pixelSize() returns -1 for a font sized in points, so this also fixes the unit of the size
    // argument.
    EXPECT_EQ(BrandFonts::brandSans(13).pixelSize(), 13);
}

TEST(BrandFonts, MissingResourceIsReportedOnceAndTheRestRegister) {
    const QString shipped = tessarine::Paths::resources() + QStringLiteral("/fonts");
    // GTEST_SKIP returns from the test body, so nothing below runs without the shipped files.
    if (!QDir(shipped + QStringLiteral("/SourceSans3")).exists()) {
        GTEST_SKIP() << "brand fonts not installed (scripts/install-deps)";
    }
    QTemporaryDir dir;
    // Three of the four folders are copied. SourceSans3-Italic is left out on purpose and is the
    // one the expected message names.
    for (const QString& name :
         {QStringLiteral("PlayfairDisplay"), QStringLiteral("PlayfairDisplay-Italic"),
          QStringLiteral("SourceSans3")}) {
        QDir().mkpath(dir.path() + u'/' + name);
        for (const QString& f : QDir(shipped + u'/' + name).entryList({QStringLiteral("*.ttf")})) {
            // QFile::copy returns false on failure and does not overwrite. The test stops here
            // then, because an incomplete folder could change the output compared below.
            ASSERT_TRUE(
                QFile::copy(shipped + u'/' + name + u'/' + f, dir.path() + u'/' + name + u'/' + f));
        }
    }
    ::testing::internal::CaptureStdout();
    BrandFonts::registerFonts(dir.path());
    // The whole output is compared, so an extra line about one of the three copied folders would
    // fail as well.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[BrandFonts] missing SourceSans3-Italic.ttf in the bundle\n");

    // The full set: a second registration of what is already registered prints nothing.
    BrandFonts::registerFonts(shipped);
    ::testing::internal::CaptureStdout();
    // The uncaptured call before this one brings in the italic folder the partial copy lacked.
    // Only the repeat has to be silent.
    BrandFonts::registerFonts(shipped);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    // Every face of the table resolves to its family, weight and slant.
    for (BrandFace face :
         {BrandFace::Serif, BrandFace::SerifItalic, BrandFace::Sans, BrandFace::SansItalic}) {
        for (int weight :
             {W::light, W::regular, W::medium, W::semibold, W::bold, W::heavy, W::black}) {
            const QFont font = BrandFonts::font(face, 14, weight);
            // QFont holds what was asked for, while QFontInfo tells what the system matched. A
            // family that is not registered, or a weight replaced by another, shows up as a
            // difference between the two.
            const QFontInfo info(font);
            EXPECT_EQ(info.family(), font.family())
                << BrandFonts::faceName(face, weight).toStdString();
            EXPECT_EQ(info.weight(), font.weight())
                << BrandFonts::faceName(face, weight).toStdString();
            EXPECT_EQ(info.italic(), font.italic())
                << BrandFonts::faceName(face, weight).toStdString();
        }
    }

    // The disclosure marks (open, closed, and the closed chevron of the cards) are drawn by the
    // brand sans itself, not by whatever face the system would put in for a missing glyph.
    QFont sans = BrandFonts::brandSans(13);
    // By default Qt may fill a missing glyph from another font. Merging is turned off so that the
    // check below concerns this font alone.
    sans.setStyleStrategy(QFont::NoFontMerging);
    const QRawFont raw = QRawFont::fromFont(sans);
    // Makes sure the raw font is the brand family; otherwise the glyph checks would describe a
    // substitute.
    EXPECT_EQ(raw.familyName(), sans.family());
    for (const char32_t mark : {U'\u25BE', U'\u25B8', U'\u203A'})
        EXPECT_TRUE(raw.supportsCharacter(mark)) << std::hex << std::uint32_t(mark);
}

// A file fontconfig cannot read is named, and the good files beside it still register.
TEST(BrandFonts, AFileThatIsNoFontIsReportedByName) {
    const QString shipped = tessarine::Paths::resources() + QStringLiteral("/fonts/SourceSans3");
    const QString good = QStringLiteral("SourceSans3_400Regular.ttf");
    if (!QFile::exists(shipped + u'/' + good))
        GTEST_SKIP() << "brand fonts not installed (scripts/install-deps)";
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/SourceSans3");
    QDir().mkpath(folder);
    ASSERT_TRUE(QFile::copy(shipped + u'/' + good, folder + u'/' + good));
    QFile broken(folder + QStringLiteral("/Broken.ttf"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a font at all");
    // Closing flushes the buffered bytes, so the file has its bad content on disk before
    // registration reads the folder.
    broken.close();

    ::testing::internal::CaptureStdout();
    BrandFonts::registerFonts(dir.path());
    const QString printed = QString::fromStdString(::testing::internal::GetCapturedStdout());
    // A substring is looked for, not the exact output, because this directory holds only one
    // family folder and lines about the others may be printed too.
    EXPECT_TRUE(printed.contains(
        u"[BrandFonts] SourceSans3: the font file Broken.ttf could not be loaded\n"))
        << printed.toStdString();
    EXPECT_FALSE(printed.contains(good)) << printed.toStdString();
    EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("Source Sans 3")));
}

TEST(Icons, TableMatchesTheIconFont) {
    QFile variables(QStringLiteral(MATERIAL_ICONS_VARIABLES));
    ASSERT_TRUE(variables.open(QIODevice::ReadOnly));
    QHash<QString, uint> codepoints;
    // Captures a quoted name and the bare hex digits after the colon. An entry such as
    // "some_name": e0ff is stored under some_name as 0xe0ff, hence base 16 in the conversion
    // below.
    static const QRegularExpression line(QStringLiteral(R"re("([a-z0-9_]+)":\s*([0-9a-f]+))re"));
    for (auto it = line.globalMatch(QString::fromUtf8(variables.readAll())); it.hasNext();) {
        const auto m = it.next();
        codepoints.insert(m.captured(1), m.captured(2).toUInt(nullptr, 16));
    }
    QString previous;
    for (const IconEntry& e : Icons::table()) {
        // The null string sorts before every non-empty one, so the first entry passes. The strict
        // comparison also rules out duplicate symbols.
        EXPECT_LT(previous, e.symbol.toString()) << "table must stay sorted";
        previous = e.symbol.toString();
        // Stops the test at an unknown name, since value() would otherwise return 0 and the next
        // check would report a misleading mismatch.
        ASSERT_TRUE(codepoints.contains(e.material.toString()))
            << e.material.toString().toStdString();
        EXPECT_EQ(codepoints.value(e.material.toString()), uint(e.codepoint))
            << e.symbol.toString().toStdString();
        // A glyph is a single QChar, so code points in the table have to fit in 16 bits.
        EXPECT_EQ(Icons::glyph(e.symbol), QString(QChar(e.codepoint)));
    }
    EXPECT_TRUE(Icons::contains(u"mic.fill"));
    EXPECT_FALSE(Icons::contains(u"no.such.symbol"));
    // An unknown symbol still yields one character, not an empty string.
    EXPECT_EQ(Icons::glyph(u"no.such.symbol").size(), 1);
}

// A symbol a view names that the table lacks draws the fallback mark, not an icon: every
// symbol named in the views' sources is in the table.
TEST(Icons, EverySymbolTheViewsNameIsInTheTable) {
    // These three patterns work in turn. For symbol: mode === "off" ? "mic.slash" : "mic.fill" the
    // first captures everything after the colon, up to a semicolon, closing brace or line end. The
    // comparison pattern then removes === "off", and the quoted pattern finds mic.slash and
    // mic.fill. An empty "" is not matched, so it is not reported as missing.
    static const QRegularExpression named(QStringLiteral(R"re(\bsymbol:\s*([^;}\n]*))re"));
    static const QRegularExpression quoted(QStringLiteral(R"re("([a-z0-9.]+)")re"));
    static const QRegularExpression comparison(QStringLiteral(R"re([=!]==?\s*"[^"]*")re"));
    int files = 0;
    QStringList missing;
    QDirIterator it(QStringLiteral(":/qt/qml/Tessarine"), {QStringLiteral("*.qml")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        ++files;
        const QString source = QString::fromUtf8(file.readAll());
        for (auto line = named.globalMatch(source); line.hasNext();) {
            // The texts a condition compares with are not symbols.
            const QString value = line.next().captured(1).remove(comparison);
            // Unknown symbols are collected with their file names instead of failing at once, so
            // one run lists them all.
            for (auto name = quoted.globalMatch(value); name.hasNext();)
                if (const QString symbol = name.next().captured(1); !Icons::contains(symbol))
                    missing.append(QFileInfo(file.fileName()).fileName() + QStringLiteral(": ") +
                                   symbol);
        }
    }
    // With a wrong resource path the loop would read nothing and the list would stay empty; the
    // minimum count turns that into a failure.
    EXPECT_GT(files, 50) << "the views' sources are in the resources";
    EXPECT_TRUE(missing.isEmpty()) << missing.join(QStringLiteral(", ")).toStdString();
}

TEST(PillStyles, DefaultsDifferFromTheReadyMadeStyles) {
    const OutlinePillButtonStyle plain;
    EXPECT_EQ(plain.weight, W::semibold);
    EXPECT_EQ(plain.foreground, Palette::inkMuted());
    EXPECT_EQ(plain.border, Palette::hairline());
    EXPECT_EQ(plain.height, 32);
    const auto standard = OutlinePillButtonStyle::standard();
    EXPECT_EQ(standard.weight, W::bold);
    EXPECT_EQ(standard.foreground, Palette::ink());
    EXPECT_EQ(standard.border, Palette::hairlineStrong());
    EXPECT_EQ(standard.horizontalPadding, 14);
    const auto compact = OutlinePillButtonStyle::compact();
    EXPECT_EQ(compact.height, 28);
    EXPECT_EQ(compact.horizontalPadding, 12);
    EXPECT_EQ(compact.fontSize, 12);
    // Compact keeps the default semibold weight and only standard goes to bold, so the two
    // ready-made styles differ in more than size.
    EXPECT_EQ(compact.weight, W::semibold);

    const FilledPillButtonStyle filled;
    EXPECT_EQ(filled.fill, Palette::mint());
    EXPECT_TRUE(filled.shadow);
    EXPECT_EQ(filled.horizontalPadding, 14);
    // Here the ready-made style drops the shadow that a default-constructed one has, and changes
    // the fill from mint to forest.
    const auto fs = FilledPillButtonStyle::standard();
    EXPECT_EQ(fs.fill, Palette::forest());
    EXPECT_FALSE(fs.shadow);
    EXPECT_EQ(fs.horizontalPadding, 16);
    EXPECT_EQ(FilledPillButtonStyle::compact().height, 28);
    EXPECT_EQ(FilledPillButtonStyle::destructive().fill, Palette::critical());
    EXPECT_EQ(FilledPillButtonStyle::destructive().horizontalPadding, 16);
}

TEST(PillStyles, PressedDisabledAndGlow) {
    // Both colours are set to values other than the pressed ones, so the checks show that pressing
    // replaces them with fixed colours and that releasing gives back the style's own.
    OutlinePillButtonStyle custom;
    custom.foreground = Palette::forest();
    custom.border = Palette::mint();
    EXPECT_EQ(custom.foregroundWhen(true), Palette::ink());
    EXPECT_EQ(custom.borderWhen(true), Palette::hairlineStrong());
    EXPECT_EQ(custom.foregroundWhen(false), Palette::forest());
    EXPECT_EQ(custom.borderWhen(false), Palette::mint());

    FilledPillButtonStyle f{Palette::forest(), 32, 14, 13, true};
    // Pressing a filled pill lowers the alpha of its own fill, unlike the outline style, which
    // swaps colours.
    EXPECT_NEAR(f.fillWhen(true).alphaF(), 0.85, 1e-3);
    EXPECT_EQ(f.fillWhen(false), Palette::forest());
    // The glow is mint whatever the fill, and clear without a shadow.
    EXPECT_EQ(f.glowColor().rgb(), Palette::mint().rgb());
    // rgb() leaves out the alpha, so the line above compares only the colour channels and the
    // glow's strength is checked separately here.
    EXPECT_NEAR(f.glowColor().alphaF(), 0.28, 1e-3);
    f.shadow = false;
    EXPECT_EQ(f.glowColor().alpha(), 0);
    // The argument says whether the control is enabled: false gives half opacity. Both 0.5 and 1.0
    // are exact in binary, so plain equality is enough.
    EXPECT_EQ(dimWhenDisabledOpacity(false), 0.5);
    EXPECT_EQ(dimWhenDisabledOpacity(true), 1.0);
}
