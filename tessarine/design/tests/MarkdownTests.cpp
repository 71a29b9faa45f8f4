/*
 * Checks the way from Markdown source to what Qt shows, in three forms: one rich text string, a
 * list of typed blocks, and a list model of blocks that is updated as the text grows. The string
 * tests search the generated HTML for exact fragments, so a change in the order or number format
 * of the inline styles breaks them even if the page looks the same. One test puts the text into a
 * QML item and looks at its height.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QQuickItem>
#include <QSignalSpy>

#include "QmlView.h"
#include "TestSupport.h"
#include "design/MarkdownRenderer.h"
#include "design/Palette.h"

using namespace tessarine::design;

namespace {

// An empty map leaves the theme at its defaults, so tests that use this helper don't depend on
// theme options.
QString render(const QString& markdown) {
    return markdownToRichText(markdown, MarkdownTheme::fromMap({}));
}

// Raw HTML in the source has to come out as visible characters, and a link whose scheme is refused
// has to lose its address but keep its words.
TEST(Markdown, HostileInputReachesTheRichTextOnlyAsEscapedText) {
    const QString html = render(QStringLiteral(
        "<script>alert(1)</script>\n\n"
        "Hi <img src=\"http://tracker.example/p.png\"> there <b onclick=\"x()\">bold</b>\n\n"
        "![a chart](http://tracker.example/chart.png)\n\n"
        "[run](javascript:alert(1)) [local](file:///etc/passwd) [data](data:text/html,hi)\n\n"
        "[ok](https://example.com/a?b=1&c=2) [quoted](https://example.com/\"x) "
        "<mailto:ada@example.com> https://auto.example.com\n\n"
        "<style>body{background:url(http://tracker.example/x)}</style>"));
    // Needles such as onclick and src end in a real quote, because the escaped text may still hold
    // the attribute's name followed by &quot;. The schemes are searched without one: a refused
    // address must not appear in any form.
    for (const char* forbidden : {"<script", "<img", "<b ", "onclick=\"", "<style",
                                  "javascript:", "file:", "data:text", "src=\""})
        EXPECT_FALSE(html.contains(QLatin1String(forbidden), Qt::CaseInsensitive)) << forbidden;
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;script&gt;alert(1)&lt;/script&gt;")));
    EXPECT_TRUE(html.contains(QStringLiteral("a chart"))) << "an image shows its description";
    // The three refused links stand side by side in one paragraph, so their labels join into plain
    // text with just the spaces between them.
    EXPECT_TRUE(html.contains(QStringLiteral(">run local data")))
        << "refused links keep their text";
    // The ampersand between the query's parts has to be written as an entity inside the attribute.
    EXPECT_TRUE(html.contains(QStringLiteral("href=\"https://example.com/a?b=1&amp;c=2\"")));
    EXPECT_FALSE(html.contains(QStringLiteral("\"x")))
        << "a quote in an address never ends the attribute";
    EXPECT_TRUE(html.contains(QStringLiteral("href=\"mailto:ada@example.com\"")));
    // A bare address in running text becomes a link as well, without brackets around it.
    EXPECT_TRUE(html.contains(QStringLiteral("href=\"https://auto.example.com\"")));
}

TEST(Markdown, OnlyWebAndMailLinksOpen) {
    // The last one is in capitals: the scheme is compared without regard to case.
    for (const char* url : {"https://example.com", "http://example.com/x", "mailto:ada@example.com",
                            "HTTPS://EXAMPLE.COM"})
        EXPECT_TRUE(isSafeMarkdownLink(url)) << url;
    // A scheme alone is not enough, so https with no host is refused, as are an empty string and a
    // relative path. The app's own scheme is refused here too; links to it depend on the appLinks
    // theme option when rendering.
    for (const char* url : {"javascript:alert(1)", "file:///etc/passwd", "tessarine://main",
                            "https://", "data:text/html,x", "", "relative/path", "ftp://x.org"})
        EXPECT_FALSE(isSafeMarkdownLink(url)) << url;
}

TEST(Markdown, TheThemeShapesHeadingsStrongTextAndQuotes) {
    // The map names two values and the rest stay at their defaults, which is why the first heading
    // is still expected at 22.0px. Numbers are written with one decimal: 17 becomes 17.0px.
    MarkdownTheme theme = MarkdownTheme::fromMap({{"h2Size", 17}, {"strongColor", "#102030"}});
    const QString html = markdownToRichText(
        QStringLiteral(
            "# Title\n\n## About\n\n### Small\n\n#### Deep\n\nSome **strong** words.\n\n> A quote"),
        theme);
    EXPECT_TRUE(html.contains(
        QStringLiteral("font-family:'Playfair Display'; font-size:22.0px; font-weight:400")));
    EXPECT_TRUE(html.contains(
        QStringLiteral("margin-top:20.0px; margin-bottom:8.0px;\"><span "
                       "style=\"font-family:'Source Sans 3'; font-size:17.0px; font-weight:600")));
    EXPECT_TRUE(html.contains(QStringLiteral("margin-top:14.0px; margin-bottom:4.0px;")));
    // A fourth-level heading gets no size of its own here, just bold text.
    EXPECT_TRUE(html.contains(QStringLiteral("<span style=\"font-weight:700;\">Deep")));
    EXPECT_TRUE(html.contains(QStringLiteral("font-weight:600; color:#102030;\">strong")));
    EXPECT_TRUE(html.contains(QStringLiteral("background-color:") + Palette::forest().name()));
    EXPECT_TRUE(
        html.contains(QStringLiteral("font-style:italic; color:") + Palette::inkMuted().name()));
}

TEST(Markdown, DeepNestingIsFlattenedNotFollowed) {
    // 20000 quote marks open as many levels in one line. A renderer that called itself once for
    // each level could run out of stack.
    const QString quotes = QString(20000, u'>') + QStringLiteral(" deep");
    QString lists;
    // Each item is indented two spaces more than the one before, the width of its marker, so each
    // would nest one level deeper, down to 400.
    for (int i = 0; i < 400; ++i)
        lists += QString(i * 2, u' ') + QStringLiteral("- item\n");
    for (const QString& input : {quotes, lists}) {
        const QString html = render(input);
        // Opened tables and lists are counted together; past the depth limit the content is kept
        // but no further containers are opened.
        EXPECT_LE(html.count(QStringLiteral("<table")) + html.count(QStringLiteral("<ul")), 12);
        EXPECT_TRUE(html.contains(QStringLiteral("deep")) || html.contains(QStringLiteral("item")));
    }
}

TEST(Markdown, NotesRenderInATextItem) {
    tessarine::testing::QmlView view(
        {QUrl(QStringLiteral("qrc:/test/Markdown.qml")),
         "import QtQuick\nimport Tessarine\nItem { MarkdownText { objectName: \"notes\"; x: 20; y: "
         "20;"
         " width: 520; markdown: \"# Ada\\n\\n## About\\n- Direct, **fast** decisions\\n- Likes"
         " [data](https://example.com)\\n\\n> Quote from a review\\n\\n| a | b |\\n|---|---|\\n| 1 "
         "| 2 |"
         "\\n\\n<img src=x> ~~old~~\" } }",
         {}},
        QSize(560, 420), Palette::paperRaised());
    ASSERT_NE(view.root(), nullptr);
    QQuickItem* notes = view.find("notes");
    // The height comes from Qt's own layout of the rich text, so it shows that the blocks take up
    // room. The generated text is printed on failure, as the height alone would tell little.
    EXPECT_GT(notes->height(), 150) << notes->property("text").toString().toStdString();
    view.screenshot(QStringLiteral("design"), QStringLiteral("MarkdownText"));
}

TEST(Markdown, BlocksKeepCodeAndRulesApartAndTheRestAsRichText) {
    // These options differ from the defaults so that each leaves a trace in the HTML: the code
    // size shows as 13.0px and yellow as #ffff00.
    const MarkdownTheme chat = MarkdownTheme::fromMap({{"appLinks", true},
                                                       {"linkUnderline", true},
                                                       {"quoteItalic", false},
                                                       {"codeSize", 13},
                                                       {"codeBackground", QColor(Qt::yellow)}});
    const QList<MarkdownBlock> blocks =
        markdownToBlocks(QStringLiteral("# Plan\n\n"
                                        "See `code` and [the meeting](tessarine://meetings) or [a "
                                        "page](file:///etc/passwd).\n\n"
                                        "> quoted\n\n"
                                        "- one\n- [x] done\n\n"
                                        "```swift\nlet x = 1\n```\n\n"
                                        "| a | b |\n|-|-|\n| 1 | 2 |\n\n"
                                        "---\n\n"
                                        "Noted.[^1]\n\n[^1]: The source.\n"),
                         chat);
    // Heading, paragraph, quote, list, code, table, rule, the paragraph with the note's mark, and
    // the note's text. Both list items share one block. The test stops here on another count,
    // since the indexes below would point at the wrong blocks.
    ASSERT_EQ(blocks.size(), 9);
    EXPECT_EQ(blocks[0].kind, MarkdownBlock::Kind::Text);
    EXPECT_TRUE(blocks[0].richText.contains(QStringLiteral("font-size:22.0px")));
    EXPECT_TRUE(blocks[1].richText.contains(QStringLiteral("href=\"tessarine://meetings\"")));
    EXPECT_TRUE(blocks[1].richText.contains(QStringLiteral("text-decoration:underline")));
    EXPECT_FALSE(blocks[1].richText.contains(QStringLiteral("file:")))
        << "only the app's own links join";
    EXPECT_TRUE(blocks[1].richText.contains(
        QStringLiteral("<code style=\"font-size:13.0px; background-color:#ffff00;\">code")));
    EXPECT_FALSE(blocks[2].richText.contains(QStringLiteral("italic")));
    // A ticked task is drawn as a character in the text, not as a control.
    EXPECT_TRUE(blocks[3].richText.contains(QStringLiteral("\u2611 done")));
    EXPECT_EQ(blocks[4].kind, MarkdownBlock::Kind::Code);
    // The code comes without its fence and without the line break before the closing one.
    EXPECT_EQ(blocks[4].code, u"let x = 1");
    EXPECT_EQ(blocks[4].info, u"swift");
    EXPECT_TRUE(blocks[5].richText.contains(QStringLiteral("<th>")));
    EXPECT_EQ(blocks[6].kind, MarkdownBlock::Kind::Rule);
    EXPECT_TRUE(blocks[7].richText.contains(QStringLiteral("<sup>")));
    EXPECT_TRUE(blocks[8].richText.contains(QStringLiteral("The source")));
    EXPECT_FALSE(
        render(QStringLiteral("[app](tessarine://meetings)")).contains(QStringLiteral("href")))
        << "without the option app links are plain text";
    EXPECT_TRUE(markdownToBlocks(QString(), chat).isEmpty());
}

TEST(Markdown, AGrowingTextChangesOnlyTheBlocksThatChanged) {
    MarkdownBlocksModel model;
    // Fatal mode ends the run at the first breach of the model contract, such as rows that change
    // without their begin and end calls.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The spies are set up before the first text and not cleared, so the counts below are running
    // totals.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    model.setMarkdown(QStringLiteral("First paragraph.\n\nSecond"));
    EXPECT_EQ(model.rowCount(), 2);
    // Both blocks arrive in one insertion, not one signal each.
    EXPECT_EQ(inserted.count(), 1);
    model.setMarkdown(QStringLiteral("First paragraph.\n\nSecond grows"));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.last().at(0).toModelIndex().row(), 1) << "the first block is left alone";
    model.setMarkdown(QStringLiteral("First paragraph.\n\nSecond grows\n\n```\ncode\n```"));
    EXPECT_EQ(changed.count(), 1);
    // The new code block adds one insertion, and the two paragraphs before it stay unchanged.
    EXPECT_EQ(inserted.count(), 2);
    model.setMarkdown(QStringLiteral("First paragraph."));
    EXPECT_EQ(model.rowCount(), 1);
    // Even going from three blocks back to one removes rows instead of starting the list over, so
    // a view can keep the delegate of the first.
    EXPECT_EQ(reset.count(), 0);
}

}  // namespace
