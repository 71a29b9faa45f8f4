/*
 * Checks how Markdown text is cut into blocks of HTML or code, and how a list model follows a text
 * that grows. The first two tests call renderMarkdown directly and look for fragments of its
 * output. The last one feeds ChatRichTextModel successive versions of one text and counts the
 * signals it sends.
 */
#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "chat/ChatMarkdown.h"

namespace tessarine::testing {
namespace {

using Kind = MarkdownBlock::Kind;

TEST(ChatMarkdown, EachElementKindIsItsOwnBlock) {
    const QList<MarkdownBlock> blocks = renderMarkdown(QStringLiteral(
        "# Plan\n\n"
        "Some **bold**, *soft*, ~~gone~~ and `code` with a [link](tessarine://meetings).\n\n"
        "> quoted\n\n"
        "- one\n- [x] done\n\n"
        "```swift\nlet x = 1\n```\n\n"
        "| a | b |\n|:-|-:|\n| 1 | 2 |\n\n"
        "---\n"));
    // The indexes below reach 6, so a wrong count has to stop the test here.
    ASSERT_EQ(blocks.size(), 7);
    EXPECT_EQ(blocks[0].kind, Kind::Heading);
    EXPECT_EQ(blocks[0].level, 1);
    EXPECT_EQ(blocks[0].html, u"Plan");
    EXPECT_EQ(blocks[1].kind, Kind::Paragraph);
    // Only fragments are compared, so other styling around them may change freely.
    for (const char* part : {"font-weight:600", "<i>soft</i>", "<s>gone</s>", "font-family:monospace",
                             "<a href=\"tessarine://meetings\"", "text-decoration:underline"})
        EXPECT_TRUE(blocks[1].html.contains(QLatin1String(part))) << part;
    EXPECT_EQ(blocks[2].kind, Kind::Quote);
    EXPECT_EQ(blocks[3].kind, Kind::List);
    // A ticked task item starts with the ballot box character U+2611 in place of its [x].
    EXPECT_TRUE(blocks[3].html.contains(QStringLiteral("\u2611 done")));
    EXPECT_EQ(blocks[4].kind, Kind::Code);
    EXPECT_EQ(blocks[4].code, u"let x = 1");
    EXPECT_EQ(blocks[4].info, u"swift");
    EXPECT_EQ(blocks[5].kind, Kind::Table);
    // The left-aligned column carries no align attribute; the right-aligned one does.
    EXPECT_TRUE(blocks[5].html.contains(QStringLiteral("<th>a</th><th align=\"right\">b</th>")));
    EXPECT_EQ(blocks[6].kind, Kind::Rule);
    EXPECT_TRUE(renderMarkdown(QString()).isEmpty());
}

TEST(ChatMarkdown, WhatTheModelWritesNeverBecomesMarkupOrARequest) {
    // Each case names a fragment the joined HTML must contain and one it must not. An image keeps
    // its alternative text but gets no img tag that could load something, and a quote inside a
    // link target is escaped so that it cannot end the href attribute.
    const struct {
        const char* markdown;
        const char* contains;
        const char* never;
    } cases[] = {
        {"Hi <b onclick=\"x\">there</b>", "&lt;b onclick=&quot;x&quot;&gt;", "<b onclick"},
        {"<img src=\"http://127.0.0.1:1/x.png\">", "&lt;img src=", "<img"},
        {"![a chart](http://127.0.0.1:1/chart.png)", "a chart", "<img"},
        {"[x](http://a.b/\"onmouseover=\"y)", "&quot;", "\"onmouseover"},
        {"Tom & Jerry's <3", "Tom &amp; Jerry", "<3"},
        {"<script>alert(1)</script>", "&lt;script&gt;", "<script"},
    };
    for (const auto& c : cases) {
        QString all;
        for (const MarkdownBlock& block : renderMarkdown(QString::fromUtf8(c.markdown)))
            all += block.html;
        EXPECT_TRUE(all.contains(QString::fromUtf8(c.contains))) << c.markdown << " → " << all.toStdString();
        EXPECT_FALSE(all.contains(QString::fromUtf8(c.never))) << c.markdown << " → " << all.toStdString();
    }
}

TEST(ChatMarkdown, AGrowingTextChangesOnlyTheBlocksThatChanged) {
    ChatRichTextModel model;
    // Aborts the run as soon as the model's signals and its rows disagree.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    model.setText(QStringLiteral("First paragraph.\n\nSecond"));
    EXPECT_EQ(model.rowCount(), 2);
    // Both rows arrive in a single insertion.
    EXPECT_EQ(inserted.count(), 1);
    model.setText(QStringLiteral("First paragraph.\n\nSecond grows"));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.last().at(0).toModelIndex().row(), 1) << "the first block is left alone";
    model.setText(QStringLiteral("First paragraph.\n\nSecond grows\n\n- a list"));
    // The added list is one more insertion, and the two older rows send no change.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(inserted.count(), 2);
    model.setText(QStringLiteral("First paragraph."));
    EXPECT_EQ(model.rowCount(), 1);
    // A reset would make a view rebuild all its rows; shrinking removes the surplus row instead.
    EXPECT_EQ(reset.count(), 0);
}

}  // namespace
}  // namespace tessarine::testing
