// The whole chapter-analysis document: a realistic fixture through both parsers and back, its
// hostile twin with exactly what remains and what is reported, and the column read inside a
// meeting.

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include "AnalysisTestSupport.h"
#include "TestSupport.h"
#include "platform/CrashReporter.h"
#include "shared/Meeting.h"

using namespace tessarine;
using namespace tessarine::testing;
using MA = MeetingAnalysis;

namespace {

// Reads the crash reporter's file as one JSON object per line. A file that cannot be opened gives
// an empty list, which then fails the callers' checks on the count.
std::vector<QJsonObject> crashRecords() {
    std::vector<QJsonObject> records;
    QFile file(CrashReporter::reportsFile());
    if (!file.open(QIODevice::ReadOnly))
        return records;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // The text after the last line break is an empty piece and not a record.
        if (!line.isEmpty())
            records.push_back(QJsonDocument::fromJson(line).object());
    }
    return records;
}

// An absent list and an empty one both come back empty. Where the difference matters, the tests
// look at the optional itself.
QStringList texts(const std::optional<QList<CanonicalText>>& list) {
    QStringList out;
    for (const CanonicalText& t : list.value_or(QList<CanonicalText>()))
        out.append(t.toString());
    return out;
}

}  // namespace

TEST(MeetingAnalysisDocument, TheFixtureReadsWholeThroughBothParsersAndRoundTrips) {
    const Decoded decoded = decodeBoth(fixture("meeting_analysis.json"));
    EXPECT_TRUE(decoded.reports.isEmpty()) << decoded.lines.join(u'\n').toStdString();
    const MA& d = decoded.document;

    EXPECT_FALSE(d.isLegacySchema());
    EXPECT_EQ(d.turns.size(), 4);
    EXPECT_EQ(texts(d.attendees),
              (QStringList{"Dana Lee <dana.lee@example.com>", "Priya Shah", "sam@example.com"}));
    ASSERT_EQ(d.chapters.size(), 3);
    const MA::Chapter& first = d.chapters[0];
    EXPECT_EQ(first.judgments->value("agenda").level, 2);  // from "+2"
    EXPECT_EQ(texts(first.judgments->value("agenda").legend),
              (QStringList{"none", "some", "clear"}));
    EXPECT_EQ(first.framework->parts.size(), 4);
    EXPECT_EQ(first.framework->span, (QList<qint64>{0, 3, 7}));
    EXPECT_EQ(first.points->at(1).verdict, MA::Verdict::Quiet);

    const MA::Chapter& second = d.chapters[1];
    ASSERT_TRUE(second.issueTree);
    const MA::IssueTree::Node& prep = second.issueTree->nodes[0].children->at(0);
    EXPECT_EQ(prep.children->at(0).label.toString(), "Slides");
    // A node's children may be filled, empty or absent. All three occur in this tree, and the
    // comparison after the round trip relies on them staying distinct.
    EXPECT_TRUE(prep.children->at(1).children && prep.children->at(1).children->empty());
    EXPECT_FALSE(second.issueTree->nodes[1].children);
    EXPECT_EQ(second.ledger->raised.size(), 3);
    EXPECT_EQ(second.hypothesis->boxes[0].tone.toString(), "good");
    QStringList kinds;
    for (const MA::Chapter& c : d.chapters) {
        // Chapters without points add nothing, so the kinds come out in document order across all
        // chapters.
        for (const MA::Point& p : c.points.value_or(QList<MA::Point>()))
            kinds.append(p.kind.toString());
    }
    EXPECT_EQ(kinds, (QStringList{"judgment", "reflect", "framework", "ledger", "issue_tree",
                                  "hypothesis", "pattern"}));

    ASSERT_TRUE(d.voice && d.voice->series);
    // A null sample keeps its place as an empty value. Leaving it out would shift the later
    // samples along the time axis.
    EXPECT_EQ(d.voice->series->youDb,
              (QList<std::optional<double>>{-30.5, std::nullopt, -28, -27.25, std::nullopt}));
    EXPECT_EQ(d.voice->markers->at(0).heard->confidence, 4);
    EXPECT_EQ(d.voice->markers->at(1).end, 75.5);  // no end: a point in time
    EXPECT_EQ(d.practice->at(1).criteria, QList<CanonicalText>());

    // Written and read again, through either parser, the document is unchanged.
    const QJsonObject written = d.toJson();
    EXPECT_EQ(MA::fromJson(written), d);
    EXPECT_EQ(MA::fromJsonText(QJsonDocument(written).toJson(QJsonDocument::Compact)), d);
    // An empty sample must be written as a JSON null in its own slot, for the same reason.
    EXPECT_TRUE(written.value("voice")
                    .toObject()
                    .value("series")
                    .toObject()
                    .value("you_db")
                    .toArray()
                    .at(1)
                    .isNull());
}

TEST(MeetingAnalysisDocument, TheHostileTwinKeepsWhatItCanAndReportsEachListOnce) {
    TempDataRoot root;
    // The reporter runs just for this decode. The records counted further down therefore come from
    // its two reads, and the decode at the end of the test adds none.
    CrashReporter::start({});
    const Decoded decoded = decodeBoth(fixture("meeting_analysis_hostile.json"));
    CrashReporter::close();
    // A list is reported once it has been read to its end, so an inner list comes before the one
    // around it: children, then nodes, then chapters, and chips before markers. "array:also"
    // appears twice because each list of that name is reported for itself. The order is part of
    // the check.
    const QStringList expected{
        "array:turns",         "array:notes", "array:parts",    "array:span",     "array:also",
        "array:false_claims",  "array:also",  "array:points",   "array:raised",   "array:missed",
        "array:children",      "array:nodes", "array:chapters", "array:practice", "array:you_db",
        "array:chapter_lines", "array:chips", "array:markers",  "array:degraded"};
    EXPECT_EQ(decoded.reports, expected);
    // The line names the list's tag, then the path to the failing element, and last what was
    // expected and what was found.
    EXPECT_EQ(decoded.lines[0].toStdString(),
              "[MeetingAnalysis] Decode failed (array:turns): key \"turns\", element 1: turn: "
              "expected an "
              "object, found a number");
    // Index 12 is the chapters entry of the expected list. Its path goes one step deeper than that
    // of the turns, to the member that failed inside the element.
    EXPECT_EQ(
        decoded.lines[12].toStdString(),
        "[MeetingAnalysis] Decode failed (array:chapters): key \"chapters\", element 1: key \"n\": "
        "expected a whole number, found a text");

    // Both parsers made the same reports, and each read reached the crash reporter on its own,
    // tagged by its list: a document read twice is reported twice.
    const auto records = crashRecords();
    ASSERT_EQ(records.size(), size_t(2 * expected.size()));
    // The records of one parser are followed by those of the other. With 19 expected tags there
    // are 38 records, and record 19 is compared with tag 0 again.
    for (qsizetype i = 0; i < 2 * expected.size(); ++i) {
        const QJsonObject& r = records[size_t(i)];
        EXPECT_EQ(r.value("tags").toObject().value("meeting_analysis_decode").toString(),
                  expected[i % expected.size()]);
        const QJsonObject context =
            r.value("contexts").toObject().value("meeting_analysis_decode").toObject();
        // The document was decoded by itself and not as part of a meeting, so there is no id to
        // attach. The column test below checks the opposite case.
        EXPECT_FALSE(context.contains("meeting_id"));
        // The record's detail is the tail of the printed line, so both tell the same story about a
        // failure.
        EXPECT_TRUE(decoded.lines[i % expected.size()].endsWith(context.value("detail").toString()))
            << i;
        EXPECT_EQ(r.value("exception")
                      .toObject()
                      .value("values")
                      .toArray()[0]
                      .toObject()
                      .value("type")
                      .toString(),
                  "tessarine::DecodingError");
    }

    const MA& d = decoded.document;
    EXPECT_TRUE(d.isLegacySchema());
    // Optional members that could not be read are absent, while the title and the duration, which
    // are not optional, hold an empty text and 0. None of them costs the document.
    EXPECT_FALSE(d.pipelineVersion || d.classification || d.speakerNames || d.totals ||
                 d.degraded || d.unanalyzable);
    EXPECT_EQ(d.title.toString(), "");
    EXPECT_EQ(d.duration, 0);
    ASSERT_EQ(d.turns.size(), 2);
    // Turns that were dropped leave no gap: the second one kept is t4.
    EXPECT_EQ(d.turns[1].id.toString(), "t4");
    // Attendees are treated differently from turns. An entry without a usable name stays as an
    // empty text, so the positions hold, and no report is made for it.
    EXPECT_EQ(texts(d.attendees), (QStringList{"Dana Lee", "", "", "first", ""}));

    ASSERT_EQ(d.chapters.size(), 2);
    const MA::Chapter& first = d.chapters[0];
    EXPECT_EQ(first.verdict, MA::Verdict::Unknown);
    EXPECT_FALSE(first.judgments || first.questions || first.startIdx);
    // The chapter survives although entries of its inner lists were lost. Each list answers for
    // its own elements.
    EXPECT_EQ(first.notes->size(), 1);
    EXPECT_EQ(first.framework->scheme.toString(), "star");
    EXPECT_FALSE(first.framework->answerSeconds);
    EXPECT_TRUE(first.framework->parts.isEmpty());
    EXPECT_EQ(first.framework->span, (QList<qint64>{1, 4}));
    // Stops the test here if a point is missing, since both are indexed below.
    ASSERT_EQ(first.points->size(), 2);
    const MA::Point& reflect = first.points->at(0);
    EXPECT_EQ(reflect.verdict, MA::Verdict::Quiet);
    EXPECT_EQ(reflect.n, 0);
    EXPECT_TRUE(reflect.also->isEmpty());
    EXPECT_FALSE(reflect.falseClaims || reflect.at);
    EXPECT_EQ(first.points->at(1).verdict,
              MA::Verdict::CouldImprove);  // "Reflect" is not a reflect point
    EXPECT_EQ(texts(first.points->at(1).also), (QStringList{"a", "b"}));

    const MA::Chapter& structures = d.chapters[1];
    EXPECT_EQ(structures.verdict, MA::Verdict::Quiet);
    EXPECT_FALSE(structures.ledger->fromNotes);
    ASSERT_EQ(structures.ledger->raised.size(), 1);
    // The entry itself is kept although it has no time.
    EXPECT_FALSE(structures.ledger->raised[0].at);
    EXPECT_TRUE(structures.ledger->missed.isEmpty());
    ASSERT_EQ(structures.issueTree->nodes.size(), 1);
    EXPECT_EQ(structures.issueTree->nodes[0].status.toString(), "unknown");
    EXPECT_TRUE(structures.issueTree->nodes[0].children->at(0).children->empty());
    // Structures that could not be read are absent one by one; the ledger and the tree's nodes
    // beside them are still there.
    EXPECT_FALSE(structures.issueTree->answer || structures.hypothesis || structures.framework);

    EXPECT_EQ(d.practice->size(), 1);
    ASSERT_TRUE(d.voice);
    EXPECT_FALSE(d.voice->available);
    EXPECT_TRUE(d.voice->series->youDb.isEmpty());
    // Three slots with two of them empty, and no "array:them_db" among the expected reports: empty
    // samples are not failures.
    EXPECT_EQ(d.voice->series->themDb,
              (QList<std::optional<double>>{1, std::nullopt, std::nullopt}));
    EXPECT_EQ(d.voice->chapterLines->size(), 1);
    // One marker is left, and it is complete enough to use: its own chips list lost entries
    // without taking the marker along.
    ASSERT_EQ(d.voice->markers->size(), 1);
    const MA::VoiceAnalysis::Marker& marker = d.voice->markers->at(0);
    EXPECT_EQ(marker.verdict, MA::VoiceAnalysis::MomentVerdict::Undercut);
    EXPECT_EQ(marker.name.toString(), "Moment");
    EXPECT_EQ(marker.at, 0);
    EXPECT_FALSE(marker.heard);
    EXPECT_EQ(marker.chips->size(), 1);

    // What remains writes back and reads again without a loss or a report.
    EXPECT_EQ(decodeBoth(QJsonDocument(d.toJson()).toJson()).document, d);
}

TEST(MeetingAnalysisDocument, TheColumnNeverFailsAMeeting) {
    // The text stops right after the last key. The helper below appends the column's JSON and the
    // closing brace.
    const QByteArray meeting = R"({"id": "6f1c2c0e-8a0b-4c38-9a56-0d6b2f1f0a11",
        "user_id": "00000000-0000-0000-0000-000000000000", "title": "Weekly", "transcript": "",
        "duration": 60, "source": "mac", "created_at": "2025-03-04T15:30:00Z",
        "updated_at": "2025-03-04T16:00:00Z", "meeting_analysis": )";
    // Reads the same text along both paths, through Qt's parser and directly from the bytes, and
    // requires the same document from each. Every call therefore makes two reads, and an
    // unreadable column is reported twice.
    const auto both = [&](const QByteArray& column) {
        const QByteArray text = meeting + column + "}";
        const Meeting viaQt =
            Meeting::fromJson(QJsonDocument::fromJson(text).object(), MeetingDateStyle::OwnFiles);
        const Meeting viaText = Meeting::fromJsonText(text, MeetingDateStyle::OwnFiles);
        EXPECT_EQ(viaQt.meetingAnalysis, viaText.meetingAnalysis) << column.constData();
        return viaQt;
    };
    ::testing::internal::CaptureStdout();
    // A null column means that there is no analysis, while an empty object is a document with
    // nothing in it. Neither is a failure, so neither is reported.
    EXPECT_FALSE(both("null").meetingAnalysis);
    EXPECT_EQ(both("{}").meetingAnalysis, MA::empty());
    // Reports are read from standard output. Fetching the captured text also ends the capture,
    // which has to happen before the next one is started.
    const QStringList silent =
        reportLines(QString::fromStdString(::testing::internal::GetCapturedStdout()));
    EXPECT_TRUE(silent.isEmpty());

    // Each read of an unreadable column is reported with the meeting it belongs to.
    TempDataRoot root;
    CrashReporter::start({});
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(both(R"("abc")").meetingAnalysis);
    const QStringList lines =
        reportLines(QString::fromStdString(::testing::internal::GetCapturedStdout()));
    // The reporter is closed before its file is read, and ahead of the later reads in this test.
    CrashReporter::close();
    // One entry for each of the two reads. The tag is "document" because the column as a whole was
    // unreadable, not one of its lists.
    EXPECT_EQ(detailsOf(lines), (QStringList{"document", "document"}));
    const auto records = crashRecords();
    ASSERT_EQ(records.size(), 2u);
    for (const QJsonObject& r : records) {
        EXPECT_EQ(r.value("tags").toObject().value("meeting_analysis_decode").toString(),
                  "document");
        // The meeting's id is reported in upper case although the JSON has it in lower case.
        EXPECT_EQ(r.value("contexts")
                      .toObject()
                      .value("meeting_analysis_decode")
                      .toObject()
                      .value("meeting_id")
                      .toString(),
                  "6F1C2C0E-8A0B-4C38-9A56-0D6B2F1F0A11");
    }

    // A meeting file keeps its document through a write and a read.
    Meeting m = both(fixture("meeting_analysis.json"));
    ASSERT_TRUE(m.meetingAnalysis);
    // The written text holds the full document. The empty one from the lean read further down is
    // thus the result of skipping it and not of a column without content.
    const QByteArray written = QJsonDocument(m.toJson(MeetingDateStyle::OwnFiles)).toJson();
    EXPECT_EQ(Meeting::fromJsonText(written, MeetingDateStyle::OwnFiles), m);
    // The archive server's lean read does not build the document.
    EXPECT_EQ(Meeting::fromJsonText(written, MeetingDateStyle::OwnFiles,
                                    MeetingDecodeOptions::withoutBulk())
                  .meetingAnalysis,
              MA::empty());
}

// Each case gives a small document, a condition on the result and the reports it must cause. In
// the schema cases the number 2 counts as current, while the text "2" and -4 count as legacy.
TEST(MeetingAnalysisDocument, TopLevelMembersFallBackOnTheirOwn) {
    const struct {
        const char* json;
        std::function<bool(const MA&)> holds;
        // A list is named once however many of its elements fail: the case with three turns loses
        // two of them, one for a numeric label and one for a missing end, and expects a single
        // "array:turns". A list member of the wrong type is reported too, but a null one is not.
        QStringList reports;
    } cases[] = {
        {R"({"title": 5, "duration": "long"})", [](const MA& d) { return d == MA::empty(); }, {}},
        {R"({"schema_version": 2})", [](const MA& d) { return !d.isLegacySchema(); }, {}},
        {R"({"schema_version": "2"})", [](const MA& d) { return d.isLegacySchema(); }, {}},
        {R"({"schema_version": -4})", [](const MA& d) { return d.isLegacySchema(); }, {}},
        {R"({"chapters": [{"n": 1}, {"n": 2}], "unanalyzable": {"reason": "too_short"}})",
         [](const MA& d) { return d.chapters.isEmpty() && d.unanalyzable; },
         {}},
        {R"({"chapters": [{"n": 1}], "unanalyzable": {}})",
         [](const MA& d) {
             // An unanalyzable object clears the chapters even if they could be read, and without
             // a reason of its own it gets "too_short". In the next case the member is a text, so
             // it is ignored and the chapter stays.
             return d.chapters.isEmpty() && d.unanalyzable->reason.is(u"too_short");
         },
         {}},
        {R"({"chapters": [{"n": 1}], "unanalyzable": "x"})",
         [](const MA& d) { return d.chapters.size() == 1 && !d.unanalyzable; },
         {}},
        {R"({"practice": []})",
         [](const MA& d) { return d.practice && d.practice->isEmpty(); },
         {}},
        {R"({"practice": {}})", [](const MA& d) { return !d.practice; }, {"array:practice"}},
        {R"({"practice": null, "turns": null})",
         [](const MA& d) { return !d.practice && d.turns.isEmpty(); },
         {}},
        {R"({"turns": {}})", [](const MA& d) { return d.turns.isEmpty(); }, {"array:turns"}},
        {R"({"turns": [{"id": "t", "speaker": "Me", "start": 0, "end": 4.5, "text": "Hi"},
                       {"id": "t", "speaker": "Me", "start": 0, "end": 4.5, "text": "Hi", "label": 2},
                       {"id": "t", "speaker": "Me", "start": 0, "text": "Hi"}]})",
         [](const MA& d) { return d.turns.size() == 1 && !d.turns[0].label; },
         {"array:turns"}},
        {R"({"turns": [1, 2]})", [](const MA& d) { return d.turns.isEmpty(); }, {"array:turns"}},
        {R"({"attendees": "Ann"})", [](const MA& d) { return !d.attendees; }, {}},
        {R"({"attendees": ["Ann", {"name": "Bo"}, 3, {"name": "", "email": "e"}, {}, true]})",
         [](const MA& d) { return texts(d.attendees) == QStringList{"Ann", "Bo", "", "", "", ""}; },
         {}},
        {R"({"speaker_names": {"S1": "Ann", "S2": 2}})",
         [](const MA& d) { return !d.speakerNames; },
         {}},
        {R"({"classification": {}})",
         [](const MA& d) { return d.classification == MA::Classification{}; },
         {}},
        {R"({"classification": {"role_probability": "high"}})",
         [](const MA& d) { return !d.classification; },
         {}},
        {R"({"classification": {"type_probabilities": {"sales": 0.7, "interview": 0.2}}})",
         [](const MA& d) { return d.classification->typeProbabilities->size() == 2; },
         {}},
        {R"({"classification": {"type_probabilities": {"sales": "0.7"}}})",
         [](const MA& d) { return !d.classification; },
         {}},
        {R"({"chapter_meta": {"structure": ["opening", 3]}})",
         [](const MA& d) { return !d.chapterMeta; },
         {}},
        {R"({"chapter_meta": {"structure": []}})",
         [](const MA& d) {
             // An empty structure list is kept as it is. One bad entry in it, as in the case
             // before, drops the whole chapter_meta without a report. The same holds for
             // speaker_names and type_probabilities, unlike lists such as turns or degraded, which
             // lose the bad entry alone and report it.
             return d.chapterMeta->structure && d.chapterMeta->structure->isEmpty();
         },
         {}},
        {R"({"voice": []})", [](const MA& d) { return !d.voice; }, {}},
        {R"({"degraded": ["a", 1]})",
         [](const MA& d) { return texts(d.degraded) == QStringList{"a"}; },
         {"array:degraded"}},
    };
    for (const auto& c : cases) {
        // Each case goes through both parsers, so the fallbacks have to be the same in each.
        const Decoded decoded = decodeBoth(c.json);
        EXPECT_TRUE(c.holds(decoded.document)) << c.json;
        EXPECT_EQ(decoded.reports, c.reports) << c.json;
    }
}

// An issue tree nested as deep as Qt's parser reads, inside a meeting Qt has written, reads back
// from the meeting file with every level.
TEST(MeetingAnalysisDocument, TheDeepestTreeQtReadsSurvivesAMeetingFile) {
    // meeting(1) document(2) chapters(3) chapter(4) issue_tree(5) nodes(6), then a node and its
    // children list per level, and the leaf: 1023 levels, one short of Qt's limit of 1024 (nodes
    // sit at odd levels).
    const int levels = (1023 - 7) / 2;
    // The result is 508 levels. The first node sits at depth 7 and each level adds 2, for the node
    // and its children list, so the leaf lies at 7 + 2 * 508 = 1023.
    QByteArray tree = R"({"label": "leaf", "status": "clear"})";
    // The tree is built from the inside out: each pass wraps what is there in one more node, and
    // the leaf ends up innermost.
    for (int i = 0; i < levels; ++i)
        tree = R"({"label": "n", "status": "partial", "children": [)" + tree + "]}";
    const QByteArray text = R"({"id": "6f1c2c0e-8a0b-4c38-9a56-0d6b2f1f0a11",
        "user_id": "00000000-0000-0000-0000-000000000000", "title": "Deep", "transcript": "",
        "duration": 60, "source": "mac", "created_at": "2025-03-04T15:30:00Z",
        "updated_at": "2025-03-04T16:00:00Z", "meeting_analysis": {"chapters": [{"n": 1, "title": "Deep",
        "start": 0, "end": 10, "issue_tree": {"root": "Why", "nodes": [)" +
                            tree + "]}}]}}";
    QJsonParseError error{};
    const QJsonDocument parsed = QJsonDocument::fromJson(text, &error);
    // Confirms that Qt accepts this depth. One more pass of the loop would put the leaf at 1025,
    // past the limit, and the rest of the test would have nothing to read.
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    const Meeting viaQt = Meeting::fromJson(parsed.object(), MeetingDateStyle::OwnFiles);
    ASSERT_TRUE(viaQt.meetingAnalysis);
    const QByteArray written =
        QJsonDocument(viaQt.toJson(MeetingDateStyle::OwnFiles)).toJson(QJsonDocument::Compact);
    // The file is read back from its bytes and not through Qt's document, so that reader has to
    // manage the same depth as Qt.
    const Meeting viaFile = Meeting::fromJsonText(written, MeetingDateStyle::OwnFiles);
    ASSERT_TRUE(viaFile.meetingAnalysis);
    EXPECT_EQ(*viaFile.meetingAnalysis, *viaQt.meetingAnalysis);
    // Equality would also hold if both reads had cut the tree at the same level, so the depth is
    // counted as well. The walk follows the first child and stops at the leaf, which has no
    // children and is not counted.
    int depth = 0;
    for (const MA::IssueTree::Node* n =
             &viaFile.meetingAnalysis->chapters.at(0).issueTree->nodes.at(0);
         n->children && !n->children->empty(); n = &n->children->front()) {
        ++depth;
    }
    EXPECT_EQ(depth, levels);
}
