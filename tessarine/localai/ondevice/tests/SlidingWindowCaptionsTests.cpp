// The sliding-window session's caption rules on scripted recogniser texts.
#include <gtest/gtest.h>

#include "localai/ondevice/SlidingWindowCaptions.h"

using tessarine::LiveTranscriptionOutput;
using tessarine::LiveTranscriptionWordSegment;
using tessarine::OnDevice::SlidingWindowCaptions;

namespace {

struct Report {
    // A step, not a position on the timeline: reports with 2 and then 3 put the second one at 5
    // seconds.
    double audioBefore;  // seconds received since the previous report
    const char* confirmed;
    const char* tentative;
};

using Pieces = QList<LiveTranscriptionWordSegment>;

// Feeds the reports in order to one captions object, which carries its state from each to the
// next, and returns just the last output. Whatever an earlier report confirmed or stranded
// therefore has to show up in that final output to be checked. With no reports the result is a
// default output.
LiveTranscriptionOutput play(SlidingWindowCaptions& captions, const std::vector<Report>& reports) {
    LiveTranscriptionOutput last;
    for (const auto& r : reports) {
        // The audio is added before the output is made, so that new pieces are stamped with the
        // time including this report's seconds.
        captions.addAudio(r.audioBefore);
        last = captions.makeOutput(QString::fromUtf8(r.confirmed), QString::fromUtf8(r.tentative));
    }
    return last;
}

}  // namespace

// Confirmed text that merely grows adds a piece holding the new words, while any other change
// replaces the earlier confirmed pieces with one holding the whole text. Growth is judged in whole
// characters: "cafe" followed by a combining accent counts as a rewrite, so the single piece
// starts at 1 + 1 = 2, whereas "tea" after a blank becomes a piece of its own.
TEST(SlidingWindowCaptionsTest, ConfirmedAndTentativeTexts) {
    struct Case {
        const char* name;
        std::vector<Report> reports;
        // The confirmed and tentative texts joined by a blank. Stranded words are not part of it:
        // after "alpha beta gamma" gives way to "alpha delta", the text is "alpha delta" alone.
        QString text;
        // Each piece is a text and its start in seconds, stranded words included. A tentative
        // piece keeps its start only while it grows: "one two three" shown at 1 and revised to
        // "one two four five" at 2 starts at 2. In the tie case "other" first shows at 1 but is
        // expected at 2, once "more" has been confirmed there.
        Pieces pieces;
    } cases[] = {
        {"confirmed text grows by two words: one piece with just them, at the audio received",
         {{2, "hello there", ""}, {3, "hello there general kenobi", ""}},
         "hello there general kenobi",
         {{"hello there", 2}, {"general kenobi", 5}}},
        {"confirmed text rewritten: one piece with all of it",
         {{2, "hello there", ""}, {3, "yellow chair and more", ""}},
         "yellow chair and more",
         {{"yellow chair and more", 5}}},
        {"confirmed text reported empty after a real one: ignored",
         {{2, " hello there\n", ""}, {3, "", ""}},
         "hello there",
         {{"hello there", 2}}},
        {"tentative text only grows: nothing stranded, and it keeps the start it first showed at",
         {{1, "", "one"}, {1, "", "one two"}, {1, "", "one two three"}, {1, "", "uno dos"}},
         "uno dos",
         {{"one two three", 1}, {"uno dos", 4}}},
        {"same first word, another second, no overlap: the old words are stranded at the old start",
         {{1, "", "alpha beta gamma"}, {2, "", "alpha delta"}},
         "alpha delta",
         {{"alpha beta gamma", 1}, {"alpha delta", 3}}},
        {"stranded words the covered text already ends with are left out",
         {{1, "we saw alpha", ""},
          {1, "we saw alpha", "alpha beta gamma"},
          {2, "we saw alpha", "alpha delta"}},
         "we saw alpha alpha delta",
         {{"we saw alpha", 1}, {"beta gamma", 2}, {"alpha delta", 4}}},
        {"nothing stranded when the covered text holds the old words",
         {{1, "x alpha beta gamma y", ""},
          {1, "x alpha beta gamma y", "alpha beta gamma"},
          {1, "x alpha beta gamma y", "alpha delta"}},
         "x alpha beta gamma y alpha delta",
         {{"x alpha beta gamma y", 1}, {"alpha delta", 3}}},
        {"same first two words: a revision of the same stretch, nothing stranded",
         {{1, "", "one two three"}, {1, "", "one two four five"}},
         "one two four five",
         {{"one two four five", 2}}},
        {"the old tail carried into the new head: only the words before it can strand",
         {{1, "", "red green blue"}, {1, "", "blue sky"}},
         "blue sky",
         {{"red green", 1}, {"blue sky", 2}}},
        {"tentative text confirmed: the covered text ends with it, nothing stranded",
         {{1, "", "good morning"}, {1, "good morning", ""}},
         "good morning",
         {{"good morning", 2}}},
        {"both texts empty: an empty output", {{1, "", ""}}, "", {}},
        {"a stranded piece sorts among the confirmed ones by its start, confirmed first on a tie",
         {{1, "", "lost words here"}, {0, "kept", "other"}, {1, "kept more", "other"}},
         "kept more other",
         {{"kept", 1}, {"lost words here", 1}, {"more", 2}, {"other", 2}}},
        {"a letter and its combining mark stay one character: no piece of a lone mark",
         {{1, "cafe", ""}, {1, "cafe\u0301", ""}},
         "cafe\u0301",
         {{"cafe\u0301", 2}}},
        {"so does one at the end of a longer text, with words after it",
         {{1, "one two three cafe", ""}, {1, "one two three cafe\u0301 au lait", ""}},
         "one two three cafe\u0301 au lait",
         {{"one two three cafe\u0301 au lait", 2}}},
        {"a flag whose second letter comes later is one character, as is a joined emoji",
         {{1, "go \U0001F1E9", ""},
          {1, "go \U0001F1E9\U0001F1EA", ""},
          {1, "go \U0001F1E9\U0001F1EA dev \U0001F469\u200D", ""},
          {1, "go \U0001F1E9\U0001F1EA dev \U0001F469\u200D\U0001F4BB", ""}},
         "go \U0001F1E9\U0001F1EA dev \U0001F469\u200D\U0001F4BB",
         {{"go \U0001F1E9\U0001F1EA dev \U0001F469\u200D\U0001F4BB", 4}}},
        {"a confirmed text grown by a word after a blank adds just that word",
         {{1, "na\u00EFve", ""}, {1, "na\u00EFve tea", ""}},
         "na\u00EFve tea",
         {{"na\u00EFve", 1}, {"tea", 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each case, since confirmed text and received seconds left from the
        // previous one would shift every start.
        SlidingWindowCaptions captions;
        const auto output = play(captions, c.reports);
        EXPECT_EQ(output.text, c.text);
        EXPECT_EQ(output.wordSegments, c.pieces);
    }
}

TEST(SlidingWindowCaptionsTest, WordRules) {
    using C = SlidingWindowCaptions;
    // The end of the first text is matched with the head of the second: "b c" is shared, so "d e"
    // is left.
    EXPECT_EQ(C::novelTail("a b c", "b c d e"), "d e");
    EXPECT_EQ(C::novelTail("a b c", "c"), "");
    EXPECT_EQ(C::novelTail("a b c", ""), "");
    // The words differ ("xa" is not "a"), yet nothing is novel, because the characters "a b c"
    // occur inside the first text.
    EXPECT_EQ(C::novelTail("xa b cx", "a b c"), "");  // a plain substring
    // With nothing to overlap every word is novel, but the words are joined again by single
    // blanks, so the double one is gone.
    EXPECT_EQ(C::novelTail("", "a  b"), "a b");
    // The second text continues the first, so the old words are still on show and none is lost.
    EXPECT_EQ(C::strandedText("a b", "a b c", ""), "");
    // No new text takes over the old words and the third argument does not hold them, so all three
    // are stranded.
    EXPECT_EQ(C::strandedText("a b c", "", "z"), "a b c");
    EXPECT_EQ(C::strandedText("a", "b", ""), "a");
    // "b c" moves from the tail of the old text to the head of the new one; just the word before
    // it is lost.
    EXPECT_EQ(C::strandedText("a b c", "b c d", ""), "a");

    // Each list is in order of start, and both have an entry at 3 to set up the tie: "b" from the
    // first list must come before "y" from the second.
    const Pieces first{{"a", 1}, {"b", 3}};
    const Pieces second{{"x", 0}, {"y", 3}, {"z", 4}};
    EXPECT_EQ(C::mergeByStart(first, {}), first);
    EXPECT_EQ(C::mergeByStart({}, second), second);
    EXPECT_EQ(C::mergeByStart(first, second),
              (Pieces{{"x", 0}, {"a", 1}, {"b", 3}, {"y", 3}, {"z", 4}}));
}
