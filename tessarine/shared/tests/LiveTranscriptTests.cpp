/*
 * Checks how a live recogniser's output becomes transcript lines and how a list model shows them
 * as they change. linesForSide groups one speaker's words into numbered lines and shifts them by
 * that side's offset, and merged puts both sides in order of start time.
 * LiveTranscriptModel::apply is given the full list of lines each time and has to express the
 * difference as row inserts, changes and removals.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "TestSupport.h"
#include "shared/LiveTranscript.h"

namespace tessarine::testing {
namespace {

using Speaker = TranscriptSegment::Speaker;

// The shape of a live recogniser's output, as the line builder reads it.
struct Word {
    QString text;
    double startTime = 0;
    double duration = 0;
    bool isTentative = false;
};
struct Output {
    QString text;
    QList<Word> wordSegments;
};

// The triples give a start and an end, while a Word holds a duration, so {"b", 1.7, 2.0} becomes
// 0.3 s long. The tentative flag applies to the whole list; mixed lists are joined from two calls.
QList<Word> words(std::initializer_list<std::tuple<const char*, double, double>> list,
                  bool tentative = false) {
    QList<Word> out;
    for (const auto& [text, start, end] : list)
        out.append({QString::fromUtf8(text), start, end - start, tentative});
    return out;
}

TEST(LiveTranscriptLines, SplitsAtPausesTentativenessAndSixtyWords) {
    // Gap of 1.3 s splits, 1.1 s does not.
    auto lines = LiveTranscriptLine::linesForSide(
        Speaker::Me, Output{{}, words({{"a", 0, 0.4}, {"b", 1.7, 2.0}})}, 0);
    ASSERT_EQ(lines.size(), 2);
    // An id is the speaker's name and a number counted from 0 within that side.
    EXPECT_EQ(lines[0].id, u"Me-0");
    EXPECT_EQ(lines[1].id, u"Me-1");
    EXPECT_DOUBLE_EQ(lines[1].startTime, 1.7);
    lines = LiveTranscriptLine::linesForSide(
        Speaker::Me, Output{{}, words({{"a", 0, 0.4}, {"b", 1.5, 2.0}})}, 0);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].text, u"a b");
    // The duration runs from the first word's start to the last word's end, 0 to 2.0, with the
    // pause counted in.
    EXPECT_DOUBLE_EQ(lines[0].duration, 2.0);

    // 61 words without gaps: 60 and 1.
    QList<Word> many;
    // Each word begins where the one before it ends, so no pause can split the line and the word
    // count alone does.
    for (int i = 0; i < 61; ++i)
        many.append({QStringLiteral("w"), i * 0.1, 0.1, false});
    lines = LiveTranscriptLine::linesForSide(Speaker::Me, Output{{}, many}, 0);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].text.count(u'w'), 60);
    EXPECT_EQ(lines[1].id, u"Me-1");

    // A change of tentativeness starts a line; the line takes its first word's flag.
    QList<Word> mixed = words({{"sure", 0, 0.3}});
    // The gap is just 0.1 s, which leaves the change of flag as the only reason to split.
    mixed += words({{"maybe", 0.4, 0.6}}, true);
    lines = LiveTranscriptLine::linesForSide(Speaker::Them, Output{{}, mixed}, 0);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_FALSE(lines[0].isTentative);
    EXPECT_TRUE(lines[1].isTentative);

    // A word without duration makes the line's duration 0.
    lines = LiveTranscriptLine::linesForSide(
        Speaker::Me, Output{{}, words({{"a", 0, 0.4}, {"b", 0.5, 0.5}})}, 0);
    EXPECT_DOUBLE_EQ(lines[0].duration, 0);

    // Blank words make no line and use no number.
    lines = LiveTranscriptLine::linesForSide(
        Speaker::Me, Output{{}, words({{" ", 0, 0.1}, {"next", 5, 5.5}})}, 0);
    ASSERT_EQ(lines.size(), 1);
    // The long pause before "next" does not count either: numbers go to lines that have text.
    EXPECT_EQ(lines[0].id, u"Me-0");
    EXPECT_EQ(lines[0].text, u"next");

    // Without words the plain text makes one line at the offset.
    lines = LiveTranscriptLine::linesForSide(Speaker::Them,
                                             Output{QStringLiteral("  hello there \n"), {}}, 3.5);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].id, u"Them-0");
    // Surrounding spaces and the line break are trimmed off; text that is nothing but spaces gives
    // no line at all, as checked below.
    EXPECT_EQ(lines[0].text, u"hello there");
    EXPECT_DOUBLE_EQ(lines[0].startTime, 3.5);
    EXPECT_TRUE(
        LiveTranscriptLine::linesForSide(Speaker::Them, Output{QStringLiteral("   "), {}}, 0)
            .isEmpty());
}

TEST(LiveTranscriptLines, BothSidesMergeByStartTimeWithTheirOffsets) {
    const auto them =
        LiveTranscriptLine::linesForSide(Speaker::Them, Output{{}, words({{"hi", 0, 0.2}})}, 2.5);
    const auto me =
        LiveTranscriptLine::linesForSide(Speaker::Me, Output{{}, words({{"hello", 1.0, 1.2}})}, 0);
    // The other side is passed first but starts later: its word at 0 is shifted by 2.5 s, so the
    // line at 1.0 s comes first. The speaker prefix keeps the two "-0" ids distinct.
    const auto all = LiveTranscriptLine::merged(them, me);
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].id, u"Me-0");
    EXPECT_DOUBLE_EQ(all[0].startTime, 1.0);
    EXPECT_EQ(all[1].id, u"Them-0");
    EXPECT_DOUBLE_EQ(all[1].startTime, 2.5);
}

TEST(LiveTranscriptModel, ChangesRowsInPlace) {
    LiveTranscriptModel model;
    checkModel(&model);
    // The spies are connected before the first apply, since they count only signals sent after
    // that.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);

    const auto line = [](const char* id, const char* text, double start) {
        return LiveTranscriptLine{
            QString::fromUtf8(id), Speaker::Me, QString::fromUtf8(text), start, true, 0};
    };
    model.apply({line("Me-0", "hello", 0)});
    // The first row's text changes and a second row is added. With the insert from the first call
    // this makes two inserts and one change, limited to row 0.
    model.apply({line("Me-0", "hello there", 0), line("Me-1", "next", 3)});
    EXPECT_EQ(inserted.size(), 2);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 0);
    EXPECT_EQ(changed[0][1].toModelIndex().row(), 0);
    // A shorter list removes the row that is gone.
    model.apply({line("Me-0", "hello there", 0)});
    EXPECT_EQ(removed.size(), 1);
    // A model reset would make attached views drop their selection and scroll position, so updates
    // must do without one.
    EXPECT_EQ(resets.size(), 0);
    EXPECT_EQ(model.data(model.index(0), LiveTranscriptModel::TextRole).toString(), u"hello there");
}

}  // namespace
}  // namespace tessarine::testing
