/*
 * Pins down how recognised words become transcript segments and how those are sorted, shifted,
 * cleaned and rendered as text. Words are grouped by the pauses between them, and cleaning then
 * collapses or drops repeated filler. Steps that rewrite a segment give back a new one with its
 * own id, so the tests also check which fields travel along and which are reset.
 */
#include <gtest/gtest.h>

#include "recording/TranscriptAssembly.h"

using namespace tessarine;
using Speaker = TranscriptSegment::Speaker;

namespace {
LiveTranscriptionWordSegment word(const char* text, double start, double duration) {
    return {QString::fromUtf8(text), start, duration, false};
}
TranscriptSegment segment(Speaker speaker, const char* text, double start = 0, double end = 1) {
    return TranscriptSegment::make(speaker, QString::fromUtf8(text), start, end);
}
}  // namespace

TEST(TranscriptAssembly, WordsSplitOnlyOnGapsLongerThanTheLimit) {
    struct Case {
        double secondStart;
        double offset;
        std::vector<std::pair<double, double>> spans;
    };
    // The first word ends at 0.4. A second one at 1.25 leaves a pause of 0.85 and joins it; at
    // 1.26 the pause is 0.86 and splits. The offset moves both ends: 2.5 gives 2.5 to 1.25 + 0.3 +
    // 2.5 = 4.05. In the last case the second word lies inside the first, a negative pause, which
    // also joins.
    for (const Case& c : {Case{1.25, 0, {{0.0, 1.55}}}, Case{1.26, 0, {{0.0, 0.4}, {1.26, 1.56}}},
                          Case{1.25, 2.5, {{2.5, 4.05}}}, Case{0.1, 0, {{0.0, 0.4}}}}) {
        const auto segments = TranscriptAssembly::segmentsFromWords(
            {word("hello", 0, 0.4), word("there", c.secondStart, 0.3)}, Speaker::Them, c.offset);
        ASSERT_EQ(size_t(segments.size()), c.spans.size()) << c.secondStart;
        for (size_t i = 0; i < c.spans.size(); ++i) {
            EXPECT_DOUBLE_EQ(segments[i].startTime, c.spans[i].first);
            EXPECT_DOUBLE_EQ(segments[i].endTime, c.spans[i].second);
            EXPECT_EQ(segments[i].speaker, Speaker::Them);
            EXPECT_FALSE(segments[i].confidence || segments[i].speakerLabel);
        }
    }
    // A blank group makes no segment; the next one keeps its own start. Inner spaces stay.
    const auto segments = TranscriptAssembly::segmentsFromWords(
        {word(" ", 0, 0.2), word("\n", 0.3, 0.1), word(" so", 5, 0.2), word(" far", 5.3, 0.2)},
        Speaker::Me, 0);
    // The 4.6 s pause after the blank words closes their group, so the start is 5 and not 0. Words
    // are joined with a space and trimmed at the outer ends alone, hence two spaces inside "so
    // far".
    ASSERT_EQ(segments.size(), 1);
    EXPECT_EQ(segments[0].text, u"so  far");
    EXPECT_EQ(segments[0].startTime, 5);
    EXPECT_TRUE(TranscriptAssembly::segmentsFromWords({}, Speaker::Me, 0).isEmpty());
}

TEST(TranscriptAssembly, SortingIsStableAndNeverCutsOverlaps) {
    QList<TranscriptSegment> list{
        segment(Speaker::Me, "mine", 12, 13), segment(Speaker::Me, "six", 6, 7),
        segment(Speaker::Them, "theirs", 12, 14), segment(Speaker::Them, "long", 5, 9)};
    TranscriptAssembly::sortByStart(list);
    QStringList order;
    for (const auto& s : list)
        order << s.text;
    // "mine" and "theirs" both start at 12, so their order in the input decides. "long" keeps its
    // end at 9 although "six" starts at 6.
    EXPECT_EQ(order, (QStringList{"long", "six", "mine", "theirs"}));
    EXPECT_EQ(list[0].endTime, 9);
}

TEST(TranscriptCleanup, RemovesRepeatedFillerAndBareNoise) {
    struct Case {
        const char* in;
        const char* out;  // nullptr: dropped
    };
    // Three or more repeats in a row shrink to one, while two stay as spoken. A segment goes
    // entirely when such repeats were all it held, or when it is blank or a bare noise such as
    // "Um."; a single "Okay." is an answer and stays. Collapsed sentences come out with a full
    // stop, so "Bye!" turns into "Bye."
    const Case cases[] = {
        {"Thank you. Thank you. Thank you.", nullptr},
        {"Thank you. Thank you.", "Thank you. Thank you."},
        {"Bye! Bye! Bye! See you", "Bye. See you"},
        {"I think um um um we should", "I think um we should"},
        {"you you you you", nullptr},
        {"Um.", nullptr},
        {"Okay.", "Okay."},
        {"Thanks!", "Thanks!"},
        {"Hmm, okay", "Hmm, okay"},
        {"All right all right all right", nullptr},
        {"Okay okay okay let's start", "Okay let's start"},
        {"   ", nullptr},
        {"  we shipped it  ", "we shipped it"},
        {"Yeah. Yeah. Yeah. We did.", "Yeah. We did."},
    };
    for (const Case& c : cases) {
        TranscriptSegment s = segment(Speaker::Them, c.in, 3, 4);
        s.speakerLabel = QStringLiteral("Speaker 2");
        s.confidence = 0.9;
        const auto kept = TranscriptCleanup::clean(s);
        if (!c.out) {
            EXPECT_FALSE(kept) << c.in;
            continue;
        }
        ASSERT_TRUE(kept) << c.in;
        EXPECT_EQ(kept->text, QString::fromUtf8(c.out)) << c.in;
        // These hold for kept segments whose text did not change too: the id is new and the
        // speaker label is gone, while confidence and start carry over.
        EXPECT_NE(kept->id, s.id);
        EXPECT_FALSE(kept->speakerLabel);
        EXPECT_EQ(kept->confidence, 0.9);
        EXPECT_EQ(kept->startTime, 3);
    }
    EXPECT_EQ(TranscriptCleanup::collapseRepeatedSentences("Bye! Bye! Bye! See you").first,
              u"Bye. See you");
    // Run alone, the phrase step does not flag words that each end in a full stop.
    EXPECT_FALSE(TranscriptCleanup::collapseRepeatedPhrases("you. you. you.").second);
    // Text without a single word, just separators, counts as filler.
    EXPECT_TRUE(TranscriptCleanup::isOnlyFiller(" , ; "));
}

TEST(TranscriptText, OneParagraphPerRunOfASpeaker) {
    EXPECT_EQ(
        TranscriptText::render({segment(Speaker::Me, "Hi"), segment(Speaker::Me, "there"),
                                segment(Speaker::Them, "Hello"), segment(Speaker::Me, "Bye")}),
        u"Me: Hi there\n\nThem: Hello\n\nMe: Bye");
    // A null and an empty QString compare equal, so either result passes.
    EXPECT_EQ(TranscriptText::render({}), QString());
}

TEST(TranscriptAssembly, ShiftedSegmentsAreNewCopies) {
    TranscriptSegment s = segment(Speaker::Them, "x", 1, 2);
    s.speakerLabel = QStringLiteral("L");
    const auto moved = TranscriptAssembly::shifted({s}, 1.5);
    // Unlike cleaning, a shift keeps the speaker label; the id is new in both.
    EXPECT_NE(moved[0].id, s.id);
    EXPECT_EQ(moved[0].startTime, 2.5);
    EXPECT_EQ(moved[0].endTime, 3.5);
    EXPECT_EQ(moved[0].speakerLabel, u"L");
}

// The word times of a transcript follow its segments: made with them from live words, moved
// with the system side's offset, kept through cleaning that leaves the text as it was and
// dropped where cleaning collapsed repeats (the words no longer spell the text).
TEST(TranscriptAssembly, WordTimesFollowTheSegments) {
    using Word = TranscriptSegment::Word;
    const auto made = TranscriptAssembly::segmentsFromWords(
        {word(" so", 5, 0.2), word(" ", 5.2, 0.1), word("far", 5.3, 0.2)}, Speaker::Them, 1);
    ASSERT_EQ(made.size(), 1);
    ASSERT_TRUE(made[0].words);
    // The blank middle word gets no entry, and the offset of 1 is added to both ends: 5 to 5.2
    // becomes 6 to 6.2.
    EXPECT_EQ(*made[0].words, (QList<Word>{{u"so"_qs, 6, 6.2}, {u"far"_qs, 6.3, 6.5}}));

    const auto moved = TranscriptAssembly::shifted(made, 2);
    EXPECT_EQ(moved[0].words->at(0), (Word{u"so"_qs, 8, 8.2}));
    EXPECT_EQ(TranscriptAssembly::cleaned(made)[0].words, made[0].words);

    TranscriptSegment repeated = segment(Speaker::Me, "um um um yes", 0, 2);
    repeated.words = QList<Word>{
        {u"um"_qs, 0, 0.2}, {u"um"_qs, 0.3, 0.5}, {u"um"_qs, 0.6, 0.8}, {u"yes"_qs, 1, 1.2}};
    const auto cleaned = TranscriptAssembly::cleaned({repeated});
    ASSERT_EQ(cleaned.size(), 1);
    EXPECT_NE(cleaned[0].text, repeated.text);
    EXPECT_FALSE(cleaned[0].words);
}
