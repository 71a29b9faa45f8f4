// The records inside the chapter-analysis document, each read through a whole document so that both
// parsers and the list reports are part of every case.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

#include "AnalysisTestSupport.h"

using namespace tessarine;
using namespace tessarine::testing;
using MA = MeetingAnalysis;

namespace {

// An absent list and an empty one both come out as an empty list here, so a caller that must tell
// them apart has to compare has_value() itself.
QStringList recordTexts(const std::optional<QList<CanonicalText>>& list) {
    QStringList out;
    for (const CanonicalText& t : list.value_or(QList<CanonicalText>()))
        out.append(t.toString());
    return out;
}

// The one chapter of {"chapters": [chapter]}, with the reports of reading it.
struct ChapterCase {
    // Stays empty when the document kept no chapter, which is how a refused chapter shows itself.
    std::optional<MA::Chapter> chapter;
    QStringList reports;
};

ChapterCase chapter(const QByteArray& json) {
    // The text is pasted between the brackets as it stands, so it may be something that is not a
    // chapter at all, such as "[]". The reports are those of the whole document, not of the
    // chapter alone.
    const Decoded d = decodeBoth(R"({"chapters": [)" + json + "]}");
    ChapterCase c;
    if (!d.document.chapters.isEmpty())
        c.chapter = d.document.chapters.first();
    c.reports = d.reports;
    return c;
}

// A chapter with one point, framework, ledger, ... given as `member`.
ChapterCase with(const char* key, const QByteArray& value) {
    // The fixed n keeps the chapter readable, since one without a whole n is refused and nothing
    // inside it could be checked. The value is raw JSON: with("verdict", "3") reads {"n": 1,
    // "verdict": 3}, and a text needs its own quotes.
    return chapter(R"({"n": 1, ")" + QByteArray(key) + R"(": )" + value + "}");
}

MA::Point point(const QByteArray& json) {
    const ChapterCase c = with("points", "[" + json + "]");
    EXPECT_TRUE(c.chapter && c.chapter->points && c.chapter->points->size() == 1)
        << json.constData();
    // For an empty list value(0) gives a default point, so the expectation above reports the
    // failure and the test can go on.
    return c.chapter->points->value(0);
}

// Judgments sit in a map rather than a list, so the record is stored under the key "j" and fetched
// by the same key.
MA::Judgment judgment(const QByteArray& json) {
    const ChapterCase c = with("judgments", R"({"j": )" + json + "}");
    EXPECT_TRUE(c.chapter && c.chapter->judgments) << json.constData();
    return c.chapter->judgments->value("j");
}

}  // namespace

TEST(MeetingAnalysisRecords, UnanalyzableCountsAndReasons) {
    // The reason falls back to "too_short" when it is missing or not text, but an empty text is
    // kept. Fractional words are rounded with halves away from zero, 12.5 to 13 and -2.5 to -3.
    // Numbers given as text are not parsed, and 1e300, which no qint64 can hold, leaves words
    // absent without costing the minutes beside it.
    const struct {
        const char* json;
        const char* reason;
        std::optional<qint64> words;
        std::optional<double> minutes;
    } cases[] = {
        {"{}", "too_short", std::nullopt, std::nullopt},
        {R"({"reason": 5})", "too_short", std::nullopt, std::nullopt},
        {R"({"reason": ""})", "", std::nullopt, std::nullopt},
        {R"({"words": 120})", "too_short", 120, std::nullopt},
        {R"({"words": 12.5})", "too_short", 13, std::nullopt},
        {R"({"words": -2.5})", "too_short", -3, std::nullopt},
        {R"({"words": "120"})", "too_short", std::nullopt, std::nullopt},
        {R"({"words": null, "minutes": "7"})", "too_short", std::nullopt, std::nullopt},
        {R"({"words": 1e300, "minutes": 7})", "too_short", std::nullopt, 7.0},
    };
    for (const auto& c : cases) {
        const Decoded d = decodeBoth(R"({"unanalyzable": )" + QByteArray(c.json) + "}");
        // An assertion rather than an expectation, because the lines below dereference the
        // optional.
        ASSERT_TRUE(d.document.unanalyzable) << c.json;
        EXPECT_EQ(d.document.unanalyzable->reason.toString(), c.reason) << c.json;
        EXPECT_EQ(d.document.unanalyzable->words, c.words) << c.json;
        EXPECT_EQ(d.document.unanalyzable->minutes, c.minutes) << c.json;
    }
    // The match is exact, so a different case is not recognised, and neither is the default
    // reason.
    EXPECT_TRUE(MA::Unanalyzable{.reason = u"not_a_meeting"}.isNotAMeeting());
    EXPECT_FALSE(MA::Unanalyzable{.reason = u"NOT_A_MEETING"}.isNotAMeeting());
    EXPECT_FALSE(MA::Unanalyzable{}.isNotAMeeting());
    // Encoded, the defaults are written and the counts stay whole numbers.
    const QJsonObject written =
        MA::fromJson(QJsonObject{{"unanalyzable", QJsonObject{{"words", 12.5}}}})
            .toJson()
            .value("unanalyzable")
            .toObject();
    // The absent minutes leave no key behind, while the reason that was never given is written
    // out.
    EXPECT_EQ(written, (QJsonObject{{"reason", "too_short"}, {"words", 13}}));
}

TEST(MeetingAnalysisRecords, VerdictsOfChaptersAndPoints) {
    // There are two separate fallbacks. Text that names no verdict, the empty text included,
    // becomes Unknown in both records. A value that is not text, or null, counts as not given and
    // takes the default of its holder: Quiet for a chapter, CouldImprove for a point.
    const struct {
        const char* verdict;
        MA::Verdict chapter;
        MA::Verdict point;
    } cases[] = {
        {R"("went_well")", MA::Verdict::WentWell, MA::Verdict::WentWell},
        {R"("great")", MA::Verdict::Unknown, MA::Verdict::Unknown},
        {R"("")", MA::Verdict::Unknown, MA::Verdict::Unknown},
        {"3", MA::Verdict::Quiet, MA::Verdict::CouldImprove},
        {"null", MA::Verdict::Quiet, MA::Verdict::CouldImprove},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(with("verdict", c.verdict).chapter->verdict, c.chapter) << c.verdict;
        EXPECT_EQ(point(R"({"verdict": )" + QByteArray(c.verdict) + "}").verdict, c.point)
            << c.verdict;
    }
    // The lookup itself answers with nothing for a strange name; turning that into Unknown is left
    // to the reading of the record.
    EXPECT_FALSE(verdictFromString(u"great"));
    // The kind overrides the verdict: a "reflect" point reads as Quiet although the text says
    // "went_well". The kind is compared exactly, so "REFLECT" leaves the verdict alone.
    EXPECT_EQ(point(R"({"kind": "reflect", "verdict": "went_well"})").verdict, MA::Verdict::Quiet);
    EXPECT_EQ(point(R"({"kind": "REFLECT", "verdict": "went_well"})").verdict,
              MA::Verdict::WentWell);
}

TEST(MeetingAnalysisRecords, PointsReadForgivinglyAndWriteTheirDefaults) {
    const MA::Point empty = point("{}");
    EXPECT_EQ(empty.n, 0);
    EXPECT_TRUE(empty.kind.is(u"judgment"));
    // A missing "also" reads as a present, empty list, so it is written back as [] below; other
    // missing members stay absent and write no key.
    EXPECT_TRUE(empty.also && empty.also->isEmpty());
    EXPECT_EQ(
        MA::fromJson(
            QJsonObject{{"chapters",
                         QJsonArray{QJsonObject{{"n", 1}, {"points", QJsonArray{QJsonObject{}}}}}}})
            .toJson()[u"chapters"][0][u"points"][0]
            .toObject(),
        (QJsonObject{
            {"n", 0}, {"kind", "judgment"}, {"verdict", "could_improve"}, {"also", QJsonArray{}}}));

    // Each member fails on its own: the text "3" is not parsed and n falls to 0, the 2 is dropped
    // from "also" with its neighbours kept, and "false_claims", not being a list, is absent. The
    // point itself survives.
    const MA::Point p =
        point(R"({"n": "3", "also": ["a", 2, "b"], "false_claims": "x", "try": "Pause", "at": 4})");
    EXPECT_EQ(p.n, 0);
    EXPECT_EQ(recordTexts(p.also), (QStringList{"a", "b"}));
    EXPECT_FALSE(p.falseClaims);
    EXPECT_EQ(p.tryText->toString(), "Pause");
    // A value that should have been a list is reported under its own key, in the order the members
    // are read.
    EXPECT_EQ(with("points", R"([{"also": "x", "false_claims": "y"}])").reports,
              (QStringList{"array:also", "array:false_claims"}));

    // The 1 is dropped and reported, which leaves the reflect point alone in the list and makes
    // the two questions below give opposite answers.
    const ChapterCase mixed = with("points", R"([1, {"kind": "reflect"}])");
    EXPECT_EQ(mixed.reports, QStringList{"array:points"});
    EXPECT_TRUE(mixed.chapter->hasReflectPoint());
    EXPECT_FALSE(mixed.chapter->hasNonReflectPoint());
    EXPECT_TRUE(point(R"({"kind": "ledger"})").isStructurePoint());
    EXPECT_FALSE(point(R"({"kind": "Ledger"})").isStructurePoint());
}

TEST(MeetingAnalysisRecords, JudgmentLevelsAndLegends) {
    // A level may be text, but only a sign and digits that fit a qint64: "+3" gives 3, while a
    // leading space, "3.0" or twenty digits give nothing. A fractional number is not rounded here,
    // unlike the words of an unanalyzable meeting. The legend is ordered by its keys as numbers,
    // so "-1" comes before "10", and a key such as "x" is left out. A value that is not text
    // leaves the whole legend absent.
    const struct {
        const char* json;
        std::optional<qint64> level;
        std::optional<QStringList> legend;
    } cases[] = {
        {"{}", std::nullopt, std::nullopt},
        {R"({"level": "+3"})", 3, std::nullopt},
        {R"({"level": " 3"})", std::nullopt, std::nullopt},
        {R"({"level": "3.0"})", std::nullopt, std::nullopt},
        {R"({"level": "99999999999999999999"})", std::nullopt, std::nullopt},
        {R"({"level": "-12", "levels": "5"})", -12, std::nullopt},
        {R"({"level": 2.5})", std::nullopt, std::nullopt},
        {R"({"legend": {"2": "high", "1": "low", "x": "other"}})", std::nullopt,
         QStringList{"low", "high"}},
        {R"({"legend": {"10": "ten", "-1": "minus", "01": "lead"}})", std::nullopt,
         QStringList{"minus", "ten"}},  // "01" reads as 1, but no key is written "1"
        {R"({"legend": {}})", std::nullopt, QStringList{}},
        {R"({"legend": ["a", 1]})", std::nullopt, std::nullopt},
        {R"({"legend": {"1": 1}})", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const MA::Judgment j = judgment(c.json);
        EXPECT_EQ(j.level, c.level) << c.json;
        // Unlike level, levels is not read from text, so the "5" in the table leaves it absent
        // too.
        EXPECT_FALSE(j.levels) << c.json;
        // Presence is compared first because recordTexts would make an absent legend look like an
        // empty one.
        EXPECT_EQ(j.legend.has_value(), c.legend.has_value()) << c.json;
        if (c.legend)
            EXPECT_EQ(recordTexts(j.legend), *c.legend) << c.json;
    }
    EXPECT_EQ(judgment(R"({"score": 3})").score, 3.0);
    EXPECT_TRUE(judgment("{}").type.isEmpty());
    // One judgment that is not an object costs the chapter its whole map; an empty map stays.
    EXPECT_FALSE(with("judgments", R"({"a": {"type": "x"}, "b": "high"})").chapter->judgments);
    EXPECT_TRUE(with("judgments", "{}").chapter->judgments->isEmpty());
    // Questions follow the same rule as judgments: an entry that is not an object leaves the whole
    // map absent.
    EXPECT_FALSE(with("questions", R"({"q": 1})").chapter->questions);
}

TEST(MeetingAnalysisRecords, ChaptersFailOnlyWithoutAWholeNumber) {
    // The text "2" is not parsed and 2.5 is not rounded: n is the one member a chapter cannot
    // default, and a bad one costs the whole chapter, reported against the list that held it.
    for (const char* bad :
         {R"({"title": "x"})", R"({"n": null})", R"({"n": "2"})", R"({"n": 2.5})", "[]"}) {
        const ChapterCase c = chapter(bad);
        EXPECT_FALSE(c.chapter) << bad;
        EXPECT_EQ(c.reports, QStringList{"array:chapters"}) << bad;
    }
    const MA::Chapter bare = *chapter(R"({"n": 2})").chapter;
    EXPECT_TRUE(bare.title.isEmpty());
    EXPECT_EQ(bare.verdict, MA::Verdict::Quiet);
    EXPECT_FALSE(bare.notes || bare.points || bare.framework);
    EXPECT_TRUE(bare.isQuietOrUnknown());
    EXPECT_TRUE(bare.orderedPoints().isEmpty());
    // These five keys are written even though the input had only n, whereas the optional members,
    // being absent, write nothing.
    EXPECT_EQ(
        MA{.chapters = {bare}}.toJson()[u"chapters"][0].toObject(),
        (QJsonObject{{"n", 2}, {"title", ""}, {"start", 0}, {"end", 0}, {"verdict", "quiet"}}));

    const MA::Chapter odd = *chapter(R"({"n": 1, "title": 4, "start": "12", "framework": "STAR",
        "notes": [{"text": "a"}, {"heading": "h"}, {"text": "b", "p": "0.5"}]})")
                                 .chapter;
    // Wrong types outside n do not refuse the chapter: title and start take their defaults, and a
    // framework that is not an object is absent.
    EXPECT_TRUE(odd.title.isEmpty());
    EXPECT_EQ(odd.start, 0);
    EXPECT_FALSE(odd.framework);
    // Notes are stricter than the chapter around them: one without text is dropped, and so is one
    // whose p is given as text.
    EXPECT_EQ(odd.notes->size(), 1);
    EXPECT_EQ(with("notes", R"("a")").reports, QStringList{"array:notes"});
    // Null means absent and is not the same as an empty list, which the next line shows is kept as
    // present.
    EXPECT_FALSE(with("notes", "null").chapter->notes);
    EXPECT_TRUE(with("points", "[]").chapter->points->isEmpty());
}

TEST(MeetingAnalysisRecords, PointsOrderStructureFirstThenByMoment) {
    // D and B are structure points and come first, by their moments 10 and 50. Among the rest,
    // points without a moment go before those with one and keep their given order, so C and E
    // precede A at 30.
    const MA::Chapter c = *with("points", R"([
        {"headline": "A", "kind": "judgment", "at": 30}, {"headline": "B", "kind": "ledger", "at": 50},
        {"headline": "C", "kind": "judgment"}, {"headline": "D", "kind": "framework", "at": 10},
        {"headline": "E", "kind": "judgment"}])")
                               .chapter;
    QStringList order;
    QList<qint64> numbers;
    for (const MA::Point& p : c.orderedPoints()) {
        order.append(p.headline->toString());
        numbers.append(p.n);
    }
    EXPECT_EQ(order, (QStringList{"D", "B", "C", "E", "A"}));
    // The ordered copies are numbered from 1 by their new place, whatever n they were read with,
    // here 0.
    EXPECT_EQ(numbers, (QList<qint64>{1, 2, 3, 4, 5}));
    EXPECT_EQ(c.points->at(0).n, 0);  // the chapter itself is unchanged
}

TEST(MeetingAnalysisRecords, FrameworksKeepTheirGoodParts) {
    const MA::Framework empty = *with("framework", "{}").chapter->framework;
    EXPECT_TRUE(empty.scheme.is(u"star"));
    EXPECT_TRUE(empty.parts.isEmpty());
    EXPECT_FALSE(empty.span);
    EXPECT_EQ(with("framework", R"({"scheme": 3})").chapter->framework->scheme.toString(), "star");
    // An empty scheme is kept as given; the default "star" is only for one that is missing or not
    // text.
    EXPECT_EQ(with("framework", R"({"scheme": ""})").chapter->framework->scheme.toString(), "");
    EXPECT_EQ(with("framework", R"({"answer_seconds": 90})").chapter->framework->answerSeconds,
              90.0);

    const ChapterCase parts =
        with("framework",
             R"({"parts": [{"key": "S"}, {"name": "T"}, {"key": "A", "status": 4, "order": 2.5},
        {"key": "R", "order": 2}], "span": null})");
    const MA::Framework& f = *parts.chapter->framework;
    // The part without a key is dropped, so "A" moves to index 1 and "R" to 2. In "A" the bad
    // status becomes "unknown" and the order 2.5 is absent, neither costing the part.
    ASSERT_EQ(f.parts.size(), 3);
    EXPECT_TRUE(f.parts[1].status.is(u"unknown"));
    EXPECT_FALSE(f.parts[1].order);
    EXPECT_EQ(f.parts[2].order, 2);
    EXPECT_FALSE(f.span);
    EXPECT_EQ(parts.reports, QStringList{"array:parts"});
    EXPECT_EQ(with("framework", R"({"parts": "S"})").reports, QStringList{"array:parts"});

    // The two bad entries, a text and a fraction, give a single report for the list, and the good
    // ones close up to {1, 4}.
    const ChapterCase span = with("framework", R"({"span": [1, "x", 3.5, 4]})");
    EXPECT_EQ(span.chapter->framework->span, (QList<qint64>{1, 4}));
    EXPECT_EQ(span.reports, QStringList{"array:span"});
    // A span that is present but empty must not equal an absent one, or the round trip could lose
    // the difference.
    EXPECT_NE(with("framework", R"({"span": []})").chapter->framework, empty);
    const QJsonObject written = MA{.chapters = {*with("framework", "{}").chapter}}
                                    .toJson()[u"chapters"][0][u"framework"]
                                    .toObject();
    EXPECT_EQ(written, (QJsonObject{{"scheme", "star"}, {"parts", QJsonArray{}}}));
}

TEST(MeetingAnalysisRecords, IssueTreesDropBadBranchesAtTheirOwnLevel) {
    const MA::IssueTree empty = *with("issue_tree", "{}").chapter->issueTree;
    EXPECT_TRUE(empty.root.isEmpty() && empty.nodes.isEmpty() && !empty.answer);
    EXPECT_TRUE(with("issue_tree", R"({"root": 5})").chapter->issueTree->root.isEmpty());

    const ChapterCase deep =
        with("issue_tree", R"({"nodes": [{"label": "A", "children": [{"label": "B",
        "children": [{"status": "clear"}]}]}, {"status": "clear"}]})");
    // A node needs a label. The unlabelled one inside "B" is dropped there, leaving "B" with an
    // empty list rather than none, and the unlabelled one at the top is dropped from nodes. The
    // inner list is reported before the outer one that contains it.
    EXPECT_EQ(deep.reports, (QStringList{"array:children", "array:nodes"}));
    const MA::IssueTree& tree = *deep.chapter->issueTree;
    ASSERT_EQ(tree.nodes.size(), 1);
    EXPECT_TRUE(tree.nodes[0].children->at(0).children->empty());

    const ChapterCase children = with("issue_tree", R"({"nodes": [{"label": "A", "children": null},
        {"label": "A", "children": []}, {"label": "A", "children": "x"}]})");
    const auto& nodes = children.chapter->issueTree->nodes;
    // The three nodes show the three outcomes: null is absent without a report, [] is present and
    // empty, and a text is absent with a report.
    EXPECT_FALSE(nodes[0].children);
    EXPECT_TRUE(nodes[1].children && nodes[1].children->empty());
    EXPECT_NE(nodes[0], nodes[1]);
    EXPECT_FALSE(nodes[2].children);
    EXPECT_EQ(children.reports, QStringList{"array:children"});

    // An answer needs its text, and a member of the wrong type, such as opened given as "no",
    // costs the whole answer. Null counts as not given.
    const struct {
        const char* answer;
        bool kept;
    } answers[] = {{R"({"text": "Yes"})", true},
                   {R"({"text": "Yes", "opened": "no"})", false},
                   {R"({"branch": "Cost"})", false},
                   {R"({"text": "Yes", "at": null})", true}};
    for (const auto& a : answers) {
        const ChapterCase c = with("issue_tree", R"({"answer": )" + QByteArray(a.answer) + "}");
        EXPECT_EQ(c.chapter->issueTree->answer.has_value(), a.kept) << a.answer;
        // Losing the answer is silent, because the reports concern lists and the answer is a
        // single object.
        EXPECT_TRUE(c.reports.isEmpty());
    }
    // The text "true" is not taken for a boolean, but the node is kept.
    EXPECT_FALSE(with("issue_tree", R"({"nodes": [{"label": "A", "in_structure": "true"}]})")
                     .chapter->issueTree->nodes[0]
                     .inStructure);
}

TEST(MeetingAnalysisRecords, HypothesisTracksAndLedgers) {
    const ChapterCase steps =
        with("hypothesis", R"({"steps": [{"key": "a"}, {"name": "b"}, {"key": "c", "status": 4,
        "name": 5, "at": "x"}], "boxes": [{"tone": "bad", "title": "t", "text": "x"}, {"tone": "good", "title": "t", "text": null}],
        "note": 3})");
    const MA::HypothesisTrack& track = *steps.chapter->hypothesis;
    // The step without a key is dropped, so index 1 is "c", whose wrong-typed status, name and at
    // fall back without costing the step.
    ASSERT_EQ(track.steps.size(), 2);
    EXPECT_TRUE(track.steps[1].status.is(u"unknown"));
    EXPECT_FALSE(track.steps[1].name || track.steps[1].at || track.note);
    EXPECT_EQ(track.boxes.size(), 1);
    EXPECT_EQ(steps.reports, (QStringList{"array:steps", "array:boxes"}));
    EXPECT_EQ(MA{.chapters = {*with("hypothesis", "{}").chapter}}
                  .toJson()[u"chapters"][0][u"hypothesis"]
                  .toObject(),
              (QJsonObject{{"steps", QJsonArray{}}, {"boxes", QJsonArray{}}}));
    EXPECT_FALSE(with("hypothesis", "[]").chapter->hypothesis);

    const ChapterCase ledger =
        with("ledger", R"({"from_notes": 1, "raised": [{"label": "a"}, {"label": "b", "status": ""},
        {"label": "c", "status": "clear", "at": "3:10"}, {"label": "d", "status": "x", "turn": 4},
        {"label": "e", "status": "partial", "at": null}], "missed": ["Hiring", {"label": "Budget"}]})");
    const MA::Ledger& l = *ledger.chapter->ledger;
    EXPECT_FALSE(l.fromNotes);
    // "a" is refused for lacking a status, "c" and "d" for an at or turn of the wrong type. "b"
    // stays because an empty status is still a text, and "e" because a null at counts as absent.
    ASSERT_EQ(l.raised.size(), 2);
    EXPECT_TRUE(l.raised[0].status.isEmpty());
    EXPECT_FALSE(l.raised[1].at);
    // A bare text is not taken as a label, so "Hiring" is dropped and "Budget" remains.
    EXPECT_EQ(l.missed.size(), 1);
    EXPECT_EQ(ledger.reports, (QStringList{"array:raised", "array:missed"}));
    // A false that was given is distinct from one that was not, so the member cannot be reduced to
    // a plain bool.
    EXPECT_NE(*with("ledger", R"({"from_notes": false})").chapter->ledger,
              *with("ledger", "{}").chapter->ledger);
}

TEST(MeetingAnalysisRecords, PracticeScenariosAreStrict) {
    // A title is required, and an optional member of the wrong type, even one bad criterion,
    // refuses the whole scenario instead of being left out. Only "a" and "f" survive, the null
    // chapter of "f" counting as absent.
    const Decoded d = decodeBoth(
        R"({"practice": [{"title": "a"}, {"description": "b"}, {"title": "c", "character_role": 3},
        {"title": "d", "criteria": ["x", 1]}, {"title": "e", "chapter": "2"}, {"title": "f", "chapter": null, "criteria": []}]})");
    ASSERT_EQ(d.document.practice->size(), 2);
    EXPECT_EQ(d.reports, QStringList{"array:practice"});
    const MA::PracticeScenario& kept = d.document.practice->at(1);
    EXPECT_FALSE(kept.chapter);
    EXPECT_TRUE(kept.criteria && kept.criteria->isEmpty());
    EXPECT_NE(kept, (MA::PracticeScenario{.title = u"f"}));
    EXPECT_EQ(d.document.practice->at(0).toJson(), (QJsonObject{{"title", "a"}}));
    // Read directly, a bad scenario throws; within the practice list the same failure becomes a
    // dropped entry and a report.
    EXPECT_THROW(MA::PracticeScenario::fromJson(QJsonObject{{"chapter", 2}}), DecodingError);
    EXPECT_THROW(MA::PracticeScenario::fromJson(QJsonObject{{"title", "x"}, {"chapter", 2.5}}),
                 DecodingError);
}

TEST(MeetingAnalysisRecords, VoicePartKeepsGapsAndDropsBadMoments) {
    // The value_or keeps the lambda usable after a failed expectation, when there is no voice part
    // to dereference.
    const auto voice = [](const QByteArray& json) {
        const Decoded d = decodeBoth(R"({"voice": )" + json + "}");
        EXPECT_TRUE(d.document.voice) << json.constData();
        return std::make_pair(d.document.voice.value_or(MA::VoiceAnalysis()), d.reports);
    };
    const auto [empty, none] = voice(R"({"available": "yes"})");
    EXPECT_EQ(empty, MA::VoiceAnalysis());
    EXPECT_TRUE(none.isEmpty());

    const auto [series, seriesReports] = voice(R"({"series": {"you_db": [-30, null, "x", -20]}})");
    // Null and "x" both become gaps instead of being removed, so -20 stays at index 3. Closing up
    // the list would move each later sample to an earlier place.
    EXPECT_EQ(series.series->youDb,
              (QList<std::optional<double>>{-30, std::nullopt, std::nullopt, -20}));
    EXPECT_TRUE(series.series->themDb.isEmpty());
    const QJsonObject writtenSeries = MA{.voice = series}.toJson()[u"voice"][u"series"].toObject();
    EXPECT_EQ(writtenSeries,
              (QJsonObject{{"you_db", QJsonArray{-30, QJsonValue::Null, QJsonValue::Null, -20}},
                           {"them_db", QJsonArray{}}}));
    EXPECT_EQ(voice(R"({"series": {"you_db": 5}})").second, QStringList{"array:you_db"});

    // Of the five markers only the bare "x" is dropped; the others survive with defaults in place
    // of what is missing or wrong, so the indexes below are one less than in the text.
    const auto [moments, momentReports] =
        voice(R"({"chapter_lines": [{"chapter": 1, "line": "a"}, {"chapter": "1", "line": "b"}],
        "markers": ["x", {"verdict": "odd"}, {"at": 12.5, "verdict": "For"}, {"at": "x", "heard": {"confidence": 3.5}},
        {"heard": {"confidence": 4, "emotion": "calm"}, "chips": [{"label": "a"}, {"label": "b", "value": 1}, {"label": "c", "value": "v"}]}]})");
    EXPECT_EQ(moments.chapterLines->size(), 1);
    ASSERT_EQ(moments.markers->size(), 4);
    const MA::VoiceAnalysis::Marker& odd = moments.markers->at(0);
    EXPECT_TRUE(odd.name.is(u"Moment"));
    // An unrecognised verdict becomes Undercut, and "For" counts as unrecognised because names are
    // matched with their case.
    EXPECT_EQ(odd.verdict, MA::VoiceAnalysis::MomentVerdict::Undercut);
    // With no end given, the marker ends at its own moment.
    EXPECT_EQ(moments.markers->at(1).end, 12.5);
    EXPECT_EQ(moments.markers->at(1).verdict, MA::VoiceAnalysis::MomentVerdict::Undercut);
    EXPECT_FALSE(momentVerdictFromString(u"For"));
    EXPECT_FALSE(moments.markers->at(2).heard);
    EXPECT_EQ(moments.markers->at(3).heard->confidence, 4);
    // A chip needs both a label and a value that is text, so only "c" is kept.
    EXPECT_EQ(moments.markers->at(3).chips->size(), 1);
    // The chips come before the markers because an inner list is reported ahead of the list around
    // it.
    EXPECT_EQ(momentReports, (QStringList{"array:chapter_lines", "array:chips", "array:markers"}));

    MA::VoiceAnalysis gap = series;
    MA::VoiceAnalysis zero = series;
    // Index 1 is a gap in the series; a measured 0.0 in its place must make the two unequal.
    zero.series->youDb[1] = 0.0;
    EXPECT_NE(gap, zero);
    EXPECT_EQ(gap, series);
}

TEST(MeetingAnalysisRecords, ARunningVoiceAnalysisTurnsStaleAfterFourMinutes) {
    const QDateTime start(QDate(2025, 3, 4), QTime(9, 15, 0), QTimeZone::utc());
    // The 700 ms are cut off, not rounded up to the next second.
    const QString stamp = MA::VoiceAnalysis::timestamp(start.addMSecs(700));
    EXPECT_EQ(stamp, "2025-03-04T09:15:00Z");
    EXPECT_EQ(MA::VoiceAnalysis::parseTimestamp(stamp), start);
    // 11:15 at +02:00 is 09:15 UTC, and the fraction .25 is 250 ms.
    EXPECT_EQ(MA::VoiceAnalysis::parseTimestamp("2025-03-04T11:15:00.25+02:00"),
              start.addMSecs(250));
    // The date and time must be joined by "T", and a decimal point must be followed by digits.
    EXPECT_FALSE(MA::VoiceAnalysis::parseTimestamp("2025-03-04 09:15:00Z"));
    EXPECT_FALSE(MA::VoiceAnalysis::parseTimestamp("2025-03-04T09:15:00.Z"));

    const MA::VoiceAnalysis running(false, u"analyzing", stamp);
    // The limit is exclusive: 240 seconds is still running, 241 is stale. A time before the stamp,
    // as from a clock that is behind, is not stale either.
    EXPECT_FALSE(running.isStale(start.addSecs(240)));
    EXPECT_TRUE(running.isStale(start.addSecs(241)));
    EXPECT_FALSE(running.isStale(start.addSecs(-10)));
    // The fraction counts too: the age here is 240.5 seconds, just past the limit.
    EXPECT_TRUE(MA::VoiceAnalysis(false, u"analyzing", u"2025-03-04T09:15:00.5Z")
                    .isStale(start.addSecs(241)));
    // Only an unavailable analysis whose state is exactly "analyzing" can go stale; otherwise its
    // age does not matter.
    EXPECT_FALSE(MA::VoiceAnalysis(false, u"Analyzing", stamp).isStale(start.addSecs(999)));
    EXPECT_FALSE(MA::VoiceAnalysis(true, u"analyzing", stamp).isStale(start.addSecs(999)));
    // With no stamp, or one that cannot be read, no age can be worked out, so a running analysis
    // is stale at once instead of running for ever.
    EXPECT_TRUE(MA::VoiceAnalysis(false, u"analyzing").isStale(start));
    EXPECT_TRUE(MA::VoiceAnalysis(false, u"analyzing", u"soon").isStale(start));
    EXPECT_FALSE(MA::VoiceAnalysis(false, u"no_audio").isStale(start.addSecs(999)));
}

TEST(MeetingAnalysisRecords, EqualityLooksThroughTheFormOfTheText) {
    // The first document spells the accented letters as single code points, the second as a base
    // letter and a combining mark. The raw strings leave the escapes for the JSON parsers to
    // decode.
    const Decoded composed =
        decodeBoth(R"({"title": "Caf\u00e9", "turns": [{"id": "t", "speaker": "Me", "start": 0,
        "end": 1, "text": "na\u00efve"}]})");
    const Decoded decomposed =
        decodeBoth(R"({"title": "Cafe\u0301", "turns": [{"id": "t", "speaker": "Me", "start": 0,
        "end": 1, "text": "nai\u0308ve"}]})");
    EXPECT_EQ(composed.document, decomposed.document);
    // Nothing is normalised on the way out.
    EXPECT_EQ(decomposed.document.toJson().value("title").toString(), QStringLiteral("Cafe\u0301"));
    EXPECT_NE(CanonicalText(u"Cafe"), CanonicalText(u"Caf\u00e9"));
    // Unlike ==, is() compares the characters as they stand, so the two spellings differ here.
    EXPECT_FALSE(CanonicalText(u"Cafe\u0301").is(u"Caf\u00e9"));
    // Absent is not empty.
    EXPECT_NE(decodeBoth(R"({"degraded": []})").document, MA::empty());
    // These four keys are written even for an empty document; the optional parts appear only when
    // present.
    EXPECT_EQ(
        MA::empty().toJson(),
        (QJsonObject{
            {"title", ""}, {"duration", 0}, {"turns", QJsonArray{}}, {"chapters", QJsonArray{}}}));
}
