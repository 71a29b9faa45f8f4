// The foot cards' texts as tables: why a recording cannot be coached, the word count, the
// transcript's subtitle and lines, the practice role line and brief, and the practice rows' state.

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "meetingpage/MeetingPageCards.h"

namespace tessarine::testing {
namespace {

namespace C = MeetingPageCards;
using U = MeetingAnalysis::Unanalyzable;

// The order of the tests in `reasonText` matters: a clip is named first, then missing speech, then
// the word count with or without minutes. The first case has 0 words and still reads as a clip,
// not as silence.
TEST(MeetingPageCards, ReasonTextTakesTheFirstRowThatHolds) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        // The second field is the word count and the fourth the minutes; either may be absent. An
        // absent or negative count reads as no speech, and absent minutes drop out of the
        // sentence. Minutes below 1 are "under a minute" and from there on are rounded, so 1.49
        // gives 1 and 1.5 gives 2.
        U info;
        const char* sentence;
    } cases[] = {
        {{u"not_a_meeting"_qs, 0, {}, 3.0},
         "It sounds like a video or audio clip, with no conversation to coach."},
        {{u"too_short"_qs, {}, {}, 2.0}, "There is no speech in it to coach."},
        {{u"no_speech"_qs, -3, {}, {}}, "There is no speech in it to coach."},
        {{u"too_short"_qs, 1, {}, {}}, "It has 1 word, which is too little to coach."},
        {{u"too_short"_qs, 40, {}, 0.99},
         "It has 40 words in under a minute, which is too little to coach."},
        {{u"too_short"_qs, 40, {}, 1.0},
         "It has 40 words over 1 minute, which is too little to coach."},
        {{u"too_short"_qs, 40, {}, 1.49},
         "It has 40 words over 1 minute, which is too little to coach."},
        {{u"too_short"_qs, 40, {}, 1.5},
         "It has 40 words over 2 minutes, which is too little to coach."},
        // Minutes no count can hold are absent, never an undefined conversion.
        {{u"too_short"_qs, 12, {}, 1e308}, "It has 12 words, which is too little to coach."},
        {{u"too_short"_qs, 12, {}, inf}, "It has 12 words, which is too little to coach."},
        {{u"too_short"_qs, 12, {}, std::nan("")}, "It has 12 words, which is too little to coach."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(C::reasonText(c.info), QString::fromUtf8(c.sentence)) << c.sentence;
    // The icons are checked by index, so the clip case has to stay first in the table and a
    // speechless one second.
    EXPECT_EQ(C::unanalyzableCard(cases[0].info).value(u"icon"_qs), u"film"_qs);
    EXPECT_EQ(C::unanalyzableCard(cases[1].info).value(u"icon"_qs), u"waveform"_qs);
}

TEST(MeetingPageCards, WordCountSplitsAtEveryBlankAndLineBreak) {
    const struct {
        QString text;
        // A run of blanks counts as one break, and blanks at the ends add no word. The line
        // separator U+2028 and the no-break space U+00A0 split too, so "x", "y" and "z" are three
        // words.
        qsizetype words;
    } cases[] = {{u"one"_qs, 1},
                 {u"  \n\n \t "_qs, 0},
                 {u"a b\n\nc\td"_qs, 4},
                 {u"  lead   and trail  "_qs, 3},
                 {u"x\u2028y\u00A0z"_qs, 3},
                 {QString(), 0}};
    for (const auto& c : cases)
        EXPECT_EQ(C::wordCount(c.text), c.words) << c.text.toStdString();
    // The subtitle has a fixed plural, unlike the reason text, which writes "1 word".
    EXPECT_EQ(C::summarySubtitle(u"one"_qs), u"Generated from the transcript · 1 words"_qs);
}

TEST(MeetingPageCards, FlatTitleMakesEachLineBreakOneSpace) {
    // A carriage return with its line feed is one break and gives one space. Two line feeds in a
    // row are two breaks and keep two spaces, as the next check shows.
    EXPECT_EQ(C::flatTitle(u"a\r\nb\rc\nd\u2028e\u2029f"_qs), u"a b c d e f"_qs);
    EXPECT_EQ(C::flatTitle(u"a\n\nb"_qs), u"a  b"_qs);
    EXPECT_EQ(C::flatTitle(u"plain"_qs), u"plain"_qs);
}

// Taking a QJsonObject lets the tests pass nested braces directly, which are turned into an object
// before decoding.
MeetingAnalysis analysisOf(QJsonObject object) {
    return MeetingAnalysis::fromJson(object);
}

TEST(MeetingPageCards, TranscriptSubtitleRowsAndBody) {
    // `extra` is taken by value and filled up, so fields such as a label can be added per turn. A
    // key in it that equals one of the standard fields is overwritten.
    const auto turn = [](const char* id, const char* speaker, double start, double end,
                         QJsonObject extra = {}) {
        extra.insert(u"id"_qs, id), extra.insert(u"speaker"_qs, speaker),
            extra.insert(u"start"_qs, start);
        extra.insert(u"end"_qs, end),
            extra.insert(u"text"_qs, u"<img src=\"http://127.0.0.1:1/x\"> hi"_qs);
        return extra;
    };
    // Minutes are rounded to the nearest: 89 s is 1.48 and gives 1, 29 s gives 0, and 150 s is 2.5
    // and gives 3. Lengths too large for a count give 0 in either direction.
    for (const auto& [duration, minutes] :
         {std::pair{89.0, 1}, {29.0, 0}, {150.0, 3}, {1e308, 0}, {-1e308, 0}}) {
        const auto a =
            analysisOf({{"duration", duration}, {"turns", QJsonArray{turn("1", "Me", 0, 0)}}});
        EXPECT_EQ(C::transcriptSubtitle(a), u"%1 min · 1 turns"_qs.arg(minutes)) << duration;
    }

    // The later turns have impossible times, a huge start with a negative end and a start below
    // zero, and must still produce rows.
    const QJsonObject timed{
        {"duration", 600},
        {"speaker_names", QJsonObject{{"S1", "Ana"}, {"S2", "Bo"}}},
        {"turns",
         QJsonArray{turn("1", "Me", 0, 12), turn("2", "Them", 65, 70, {{"label", "S1"}}),
                    turn("3", "Them", 1e308, -5, {{"label", "S2"}}), turn("4", "Them", -3, 1)}}};
    // S1 has a name both here and in the document, S2 only an empty one here, so the two lookups
    // show which source wins and when the other is used.
    const C::SpeakerNames names =
        QMap<QString, QString>{{u"S1"_qs, u"Anna K."_qs}, {u"S2"_qs, QString()}};
    const auto rows = C::transcriptRows(analysisOf(timed), names);
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0].speaker, u"You"_qs);
    EXPECT_TRUE(rows[0].me);
    EXPECT_EQ(rows[1].speaker, u"Anna K."_qs) << "the meeting record's name comes first";
    EXPECT_EQ(rows[1].time, u"1:05"_qs);
    EXPECT_EQ(rows[2].speaker, u"Bo"_qs) << "an empty name falls through to the document's map";
    // The turn starts at -3, and the label stops at zero instead of showing a negative time.
    EXPECT_EQ(rows[3].time, u"0:00"_qs);
    EXPECT_TRUE(rows[1].text.startsWith(u"<img"_qs)) << "kept as text, drawn as plain text";
    const auto card = C::transcriptCard(analysisOf(timed), names);
    EXPECT_TRUE(card.value(u"timed"_qs).toBool());
    EXPECT_EQ(card.value(u"rows"_qs).toList().size(), 4);
    EXPECT_TRUE(card.value(u"copyText"_qs).toString().startsWith(u"You: "_qs))
        << "names and text, no times";

    // Only the timing field is added to a document that counted as timed a moment ago, so that
    // field alone turns the times off. The document after it has no such field, but no length and
    // no turn beyond 0 either.
    QJsonObject estimated = timed;
    estimated.insert(u"timing"_qs, u"estimated"_qs);
    EXPECT_FALSE(C::transcriptCard(analysisOf(estimated), {}).value(u"timed"_qs).toBool());
    EXPECT_FALSE(C::transcriptCard(analysisOf({{"turns", QJsonArray{turn("1", "Me", 0, 0)}}}), {})
                     .value(u"timed"_qs)
                     .toBool());
    // A transcript text made of blanks alone counts as empty, and the subtitle still gives its two
    // zeros.
    const auto empty = C::transcriptCard(analysisOf({{"transcript_text", "  \n "}}), {});
    EXPECT_TRUE(empty.value(u"empty"_qs).toBool());
    EXPECT_EQ(empty.value(u"subtitle"_qs), u"0 min · 0 turns"_qs);
}

// A scenario for chapter 3 is credited to chapter 2 if there is one, and otherwise to chapter 3
// itself. This is why the same scenario reads "from Two" in one document and "from Three" in the
// other.
TEST(MeetingPageCards, RoleLineLooksUpTheChapterBeforeFirst) {
    const auto chapter = [](int n, const char* title) {
        return QJsonObject{{"n", n}, {"title", title}, {"start", 0}, {"end", 1}};
    };
    const auto both =
        analysisOf({{"chapters", QJsonArray{chapter(2, "Two"), chapter(3, "Three")}}});
    const auto three = analysisOf({{"chapters", QJsonArray{chapter(3, "Three")}}});
    MeetingAnalysis::PracticeScenario s;
    s.title = u"Open strong"_qs;
    s.chapter = 3;
    EXPECT_EQ(C::roleLine(both, s), u"Role-play with: Interviewer · from Two"_qs);
    EXPECT_EQ(C::roleLine(three, s), u"Role-play with: Interviewer · from Three"_qs);
    // A given role replaces the default "Interviewer". The empty trait is left out together with
    // its dot, and a document without chapters adds no "from" part.
    s.characterRole = u"Hiring manager"_qs;
    s.characterTrait = u""_qs;
    EXPECT_EQ(C::roleLine(MeetingAnalysis::empty(), s), u"Role-play with: Hiring manager"_qs);
    s.characterTrait = u"sceptical"_qs;
    s.chapter.reset();
    EXPECT_EQ(C::roleLine(both, s), u"Role-play with: Hiring manager · sceptical"_qs);
    s.characterRole = u""_qs;
    EXPECT_EQ(C::roleLine(both, s), u"Role-play with:  · sceptical"_qs)
        << "a present empty role stays empty";
    // The lookup goes to the number before the chapter's, and there is none below the smallest
    // value. The line has to leave the chapter out without overflowing.
    s.chapter = std::numeric_limits<qint64>::min();
    EXPECT_EQ(C::roleLine(both, s), u"Role-play with:  · sceptical"_qs);
}

TEST(MeetingPageCards, BriefIsTheGoldenTextAndRowsDefaultTheirFields) {
    MeetingAnalysis::PracticeScenario s;
    s.title = u"Close the loop"_qs;
    s.description = u"Ask for the next step."_qs;
    s.characterTrait = u"busy"_qs;
    s.openingLine = u"I have five minutes."_qs;
    s.brief = u"You want a date."_qs;
    s.criteria = MeetingAnalysis::Texts{u"Names a date"_qs, u"Stays brief"_qs};
    s.chapter = 1;
    // No role is set, and the brief leaves it blank where the role line would say "Interviewer";
    // hence the two spaces before the dot. The chapter is set to 1 but does not appear in the
    // text.
    EXPECT_EQ(C::briefText(s),
              u"Close the loop\n\nAsk for the next step.\n\nRole-play with:  · busy\n"
              u"They open with: I have five minutes.\n\nBrief: You want a date.\n\n"
              u"Judged on:\n- Names a date\n- Stays brief"_qs);
    MeetingAnalysis::PracticeScenario bare;
    // Labels and blank lines stay even if every field is absent, so the text's layout does not
    // depend on what was filled in.
    EXPECT_EQ(C::briefText(bare),
              u"\n\n\n\nRole-play with: \nThey open with: \n\nBrief: \n\nJudged on:"_qs);
    // The same bare scenario gets its defaults in the row, where the role becomes "Interviewer"
    // and the absent opening line leaves just a pair of quotation marks.
    const auto row = C::practiceRows(MeetingAnalysis::empty(), {bare}).first().toMap();
    EXPECT_EQ(row.value(u"roleLine"_qs), u"Role-play with: Interviewer"_qs);
    EXPECT_EQ(row.value(u"briefEyebrow"_qs), u"Brief for the interviewer"_qs);
    EXPECT_EQ(row.value(u"opening"_qs), u"\u201C\u201D"_qs);
    EXPECT_TRUE(row.value(u"criteria"_qs).toStringList().isEmpty());
    // No text is shown for zero or a negative count, and the singular is used for exactly 1.
    for (const auto& [n, text] : {std::pair{-1, ""}, {0, ""}, {1, "1 session"}, {2, "2 sessions"}})
        EXPECT_EQ(C::sessionText(n), QString::fromUtf8(text));
}

TEST(MeetingPageCards, PracticeStateClearsOnANewListAndALateResultMarksNoRow) {
    C::PracticeState state;
    state.toggleDetails(1);
    state.toggleDetails(2);
    EXPECT_EQ(state.open, 2) << "opening one row closes the other";
    state.toggleDetails(2);
    EXPECT_FALSE(state.open);
    // A copied mark is set here so that the later change of the list has something to clear.
    state.copied = 0;
    state.start(1);
    // The second argument is the failed outcome, and the last says that the result still belongs
    // to the list on show, so row 1 is marked and the start is over.
    state.finished(1, false, true);
    EXPECT_EQ(state.failed, 1);
    EXPECT_FALSE(state.starting);
    state.start(0);
    EXPECT_FALSE(state.failed) << "starting any practice clears the failure";
    state.open = 0;
    state.scenariosChanged();
    // The open row and the copied mark are gone, while the third field still holds row 0, whose
    // start has not been answered yet.
    EXPECT_EQ(state, (C::PracticeState{{}, {}, 0, {}})) << "a practice still opening keeps its row";
    // The same failure as before, but for a list that has been replaced: row 0 may now be another
    // scenario, so marking it would blame the wrong one.
    state.finished(0, false, false);
    EXPECT_FALSE(state.failed) << "a result for the old list marks no row of the new one";
}

}  // namespace
}  // namespace tessarine::testing
