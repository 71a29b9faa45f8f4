// The stand-in's local-run chapter document, which `make run` shows after a recording: it reads
// as the backend's own, every chapter card diagram is in it, and a short recording holds all of
// its times.

#include <QJsonArray>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "AnalysisFunctions.h"
#include "LocalBackend.h"
#include "RecordingFunctions.h"
#include "RestStore.h"
#include "meetingpage/ChapterCard.h"
#include "meetingpage/sections/InsightBlocks.h"
#include "shared/MeetingInsights.h"

namespace tessarine {
namespace {

// The same document is checked in two forms: decoded, through the cards the page builds from it,
// and as raw JSON, where a time is found even if the decoder ignores its field.
TEST(LocalRunDocument, DrawsEveryDiagramWithinTheRecording) {
    const QJsonObject json = localbackend::AnalysisFunctions::defaultChapterDocument(30);
    const MeetingAnalysis analysis = MeetingAnalysis::fromJson(json);
    EXPECT_EQ(analysis.duration, 30);
    EXPECT_TRUE(analysis.isLegacySchema()) << "of the schema the chaptered page draws";
    // The decoded count is held against the raw array because the checks below look only at
    // decoded chapters; one lost in decoding would otherwise go unnoticed.
    ASSERT_EQ(analysis.chapters.size(), json.value(u"chapters").toArray().size())
        << "no chapter was skipped";

    QSet<QString> diagrams;
    // Each flag is ORed over the chapters, so one chapter with the trait is enough, and no
    // particular chapter has to carry it.
    bool quiet = false, reflect = false, notes = false, fromNotes = false;
    for (const auto& chapter : analysis.chapters) {
        quiet |= chapter.isQuietOrUnknown();
        reflect |= chapter.hasReflectPoint();
        for (const auto& p : ChapterCard::build(analysis, chapter).points) {
            if (p.diagram.isEmpty())
                continue;
            // A set keeps each diagram kind once, however many points use it.
            diagrams.insert(p.diagram);
            EXPECT_FALSE(p.diagramValues.isEmpty()) << chapter.title.toString().toStdString();
        }
        // A second pass is needed because the loop above skips points that have no diagram, and
        // such points may be the ones with notes.
        for (const auto& p : ChapterCard::build(analysis, chapter).points)
            notes |= p.hasNotes;
        // A chapter without a ledger, or a ledger that does not say where it came from, counts as
        // not being from notes.
        fromNotes |= chapter.ledger && chapter.ledger->fromNotes.value_or(false);
        if (chapter.issueTree) {
            // The answer is asserted first because the next check reads through it.
            ASSERT_TRUE(chapter.issueTree->answer);
            EXPECT_EQ(chapter.issueTree->answer->opened, false)
                << "the answer sits under an unopened branch";
        }
        if (chapter.hypothesis)
            EXPECT_FALSE(chapter.hypothesis->boxes.isEmpty());
        // The case type, industry and format are demanded only of the "case" scheme; other
        // frameworks are free to leave them out.
        if (chapter.framework && chapter.framework->scheme.is(u"case")) {
            EXPECT_TRUE(chapter.framework->caseType && chapter.framework->industry &&
                        chapter.framework->format);
        }
    }
    // Comparing whole sets fails on a missing kind and on an unexpected one, so a new diagram in
    // the document has to be added here too.
    EXPECT_EQ(diagrams, (QSet<QString>{u"star"_qs, u"case"_qs, u"ppf"_qs, u"ledger"_qs,
                                       u"issue_tree"_qs, u"hypothesis"_qs}));
    EXPECT_TRUE(quiet && reflect && notes && fromNotes);

    // Every time in the document lies within the 30 s it was fitted to.
    std::function<void(const QJsonValue&, const QString&)> walk = [&](const QJsonValue& v,
                                                                      const QString& key) {
        // Elements take the key of their array, so a number in a list under "at" is tested like a
        // single "at" value. The lambda is held in a std::function because it has to call itself
        // by name.
        if (v.isArray()) {
            for (const QJsonValue& e : v.toArray())
                walk(e, key);
        } else if (v.isObject()) {
            const QJsonObject o = v.toObject();
            for (auto it = o.begin(); it != o.end(); ++it)
                walk(it.value(), it.key());
        } else if (v.isDouble() &&
                   (key == u"at" || key == u"start" || key == u"end" || key.startsWith(u"case_"))) {
            // Only numbers under these keys are times. Others, such as counts or scores, may lie
            // above 30 and are passed over.
            EXPECT_GE(v.toDouble(), 0) << key.toStdString();
            EXPECT_LE(v.toDouble(), 30) << key.toStdString();
        }
    };
    // The walk starts without a key; the top level is an object, so its members bring their own.
    walk(json, {});
    EXPECT_EQ(
        localbackend::AnalysisFunctions::defaultChapterDocument(0).value(u"duration").toDouble(),
        600)
        << "a meeting without a length gets ten minutes";
}

// What a local run writes for a recording of 42 s: the document fitted to it.
TEST(LocalRunDocument, AFinishedLocalRunFitsTheMeetingsLength) {
    // `functions` works on the backend it is given, so the backend is declared first and outlives
    // it. The test reads the result from the same tables.
    localbackend::LocalBackend backend;
    localbackend::AnalysisFunctions functions(backend);
    const QString id = u"6F1C2A9E-3B47-4D2E-9C1A-5E8F7B6A4D31"_qs;
    // The row has to be there before the analysis is finished, since its length of 42 is what the
    // document is fitted to.
    backend.tables().insertRow(u"meetings"_qs,
                               {{"id", id}, {"user_id", "someone"}, {"duration", 42}});
    ASSERT_TRUE(functions.finishChapterAnalysis(id));
    QJsonObject document;
    // The loop keeps the last row's document, which is the right one because a single meeting was
    // inserted.
    for (const QJsonValue& row : backend.tables().rows(u"meetings"_qs))
        document = row.toObject().value(u"meeting_analysis").toObject();
    const MeetingAnalysis analysis = MeetingAnalysis::fromJson(document);
    EXPECT_EQ(analysis.duration, 42);
    ASSERT_FALSE(analysis.chapters.isEmpty());
    // The last chapter ends exactly with the recording, so the fitting leaves neither an uncovered
    // tail nor a chapter that runs past the end.
    EXPECT_EQ(analysis.chapters.last().end, 42);
    EXPECT_TRUE(analysis.ranAt.has_value());
}

// A local run's insights fill every coaching card, at the times of the meeting's own segments.
TEST(LocalRunDocument, InsightsFillEveryCardAtTheSegmentsTimes) {
    // Three segments with uneven starts, so that a time taken from a segment can be told from one
    // that was made up or spaced evenly.
    QJsonArray segments;
    for (double t : {2.0, 9.5, 17.0}) {
        segments.append(QJsonObject{{u"startTime"_qs, t},
                                    {u"endTime"_qs, t + 3},
                                    {u"speaker"_qs, u"Me"_qs},
                                    {u"text"_qs, u"Um, so the plan is simple."_qs}});
    }
    // The second row is empty: with no transcript and no length, the insights must still fill
    // every card.
    for (const QJsonObject& row :
         {QJsonObject{{u"timestamped_transcript"_qs, segments}, {u"duration"_qs, 20}},
          QJsonObject{}}) {
        const QJsonObject json = localbackend::AnalysisFunctions::localRunInsights(row);
        const auto d = MeetingInsightsResponse::fromJson(json);
        // The three sections are asserted together because the checks below read through them
        // without testing again.
        ASSERT_TRUE(d.fillerWords && d.agendaSetting && d.meetingClose);
        EXPECT_FALSE(d.fillerWords->instances.isEmpty());
        EXPECT_TRUE(d.agendaSetting->agendaMoment.has_value());
        EXPECT_TRUE(d.meetingClose->closeMoment.has_value());
        EXPECT_FALSE(d.meetingClose->actionItems.isEmpty());
        // Styles are stored as plain ints, so recommendations of the same style fall together and
        // the set's size is the number of different styles.
        std::set<int> styles;
        int playable = 0;
        for (const Recommendation& r : d.recommendations) {
            styles.insert(int(r.style));
            // A recommendation counts as playable only if it has both a time and the play action;
            // either alone would not give a moment to play.
            playable += r.timestamp && r.actionType == RecommendationActionType::Play;
        }
        EXPECT_EQ(styles.size(), 4) << "one of every style";
        EXPECT_GE(playable, 1);
        EXPECT_LT(playable, d.recommendations.size()) << "some, not all, playable";
        EXPECT_EQ(InsightBlocks::cards(d).size(), 4)
            << "recommendations, filler words, agenda, close";
        // Exact times can be expected only where there were segments. The agenda is placed at the
        // first segment's start, 2.0, and the close at the last one's, 17.0.
        if (!row.isEmpty()) {
            EXPECT_EQ(d.agendaSetting->agendaMoment->timestamp, 2.0);
            EXPECT_EQ(d.meetingClose->closeMoment->timestamp, 17.0);
            // The second filler word is expected at 10.0, half a second after its segment starts
            // at 9.5. Reading index 1 also relies on there being at least two instances.
            EXPECT_EQ(d.fillerWords->instances[1].timestamp, 10.0);
        }
    }
}

// A minute of talk, heard as the stand-in hears it in a local run, passes the 150-word rule,
// with a filler word in every line; odd times still give a line and no more than an hour's.
TEST(LocalRunDocument, LoudStretchesReadAsTalkWithFillers) {
    using localbackend::RecordingFunctions;
    static const QRegularExpression blanks(u"\\s+"_qs);
    // The word boundaries keep "so" from being found inside "some", and case is ignored because a
    // filler may open a sentence.
    static const QRegularExpression fillers(u"\\b(um|uh|like|you know|so|basically|right)\\b"_qs,
                                            QRegularExpression::CaseInsensitiveOption);
    qsizetype words = 0;
    for (int stretch = 0; stretch < 12; ++stretch) {  // 3 s of talk in every 5 s of a minute
        // Twelve stretches of 3 s make 36 s of talk, so reaching 150 words takes 12.5 words per
        // stretch on average.
        const QString text = RecordingFunctions::spokenText(stretch * 5.0, 3.0);
        words += text.split(blanks, Qt::SkipEmptyParts).size();
        EXPECT_TRUE(fillers.match(text).hasMatch()) << text.toStdString();
    }
    EXPECT_GE(words, 150);
    // Both calls ask for 4 s and differ only in where they start, so the position alone has to
    // change the text.
    EXPECT_NE(RecordingFunctions::spokenText(0, 4), RecordingFunctions::spokenText(5, 4))
        << "stretches differ";
    // The first entry names std::pair to give the list its element type; the others are converted
    // to it. The pairs cover NaN, negative, huge and infinite input.
    for (const auto& [at, seconds] : {std::pair{std::nan(""), std::nan("")},
                                      {-5.0, -1.0},
                                      {1e308, 1e308},
                                      {0.0, std::numeric_limits<double>::infinity()}}) {
        const QString text = RecordingFunctions::spokenText(at, seconds);
        EXPECT_FALSE(text.isEmpty());
        // The ceiling is 18,000 words. It shows that an endless or enormous length is cut off
        // rather than turned into endless text.
        EXPECT_LE(text.split(blanks, Qt::SkipEmptyParts).size(), 20 * 900);
    }
}

// In a local run only a recording in which the user spoke is a meeting; too short is checked first.
TEST(LocalRunDocument, OnlyTheOtherSideHeardIsNotAMeeting) {
    localbackend::LocalBackend backend;
    localbackend::AnalysisFunctions functions(backend);
    // The segment count is read before each append, so the starts are 0, 5 and 10. The text
    // depends on the position and not on the speaker, so two rows of equal length carry the same
    // words. The length is always 90 s.
    const auto row = [](std::initializer_list<const char*> speakers) {
        QJsonArray segments;
        for (const char* who : speakers)
            segments.append(QJsonObject{{u"speaker"_qs, QString::fromLatin1(who)},
                                        {u"text"_qs, localbackend::RecordingFunctions::spokenText(
                                                         segments.size() * 5.0, 12)},
                                        {u"startTime"_qs, segments.size() * 5.0}});
        return QJsonObject{{u"timestamped_transcript"_qs, segments}, {u"duration"_qs, 90}};
    };
    // The two rows differ in the second speaker only, so a different verdict can come from nothing
    // but the user having spoken.
    const QJsonObject clip = row({"Them", "Them", "Them"}), talk = row({"Them", "Me", "Them"});
    EXPECT_FALSE(functions.unanalyzable(clip))
        << "tests keep their answers without the local-run flag";
    // The flag is switched on the same object, and the same clip that just passed is asked about
    // again.
    functions.localRun = true;
    const auto why = functions.unanalyzable(clip);
    ASSERT_TRUE(why);
    EXPECT_EQ(why->value(u"reason").toString(), u"not_a_meeting"_qs);
    // The row's 90 seconds are given in minutes, unrounded: 90 / 60 = 1.5.
    EXPECT_EQ(why->value(u"minutes").toDouble(), 1.5);
    // The reason is wrapped the way a stored document holds it and decoded again, which ties the
    // name the backend writes to the one the page understands.
    const MeetingAnalysis decoded =
        MeetingAnalysis::fromJson(QJsonObject{{u"unanalyzable"_qs, *why}});
    ASSERT_TRUE(decoded.unanalyzable);
    EXPECT_TRUE(decoded.unanalyzable->isNotAMeeting());
    EXPECT_FALSE(functions.unanalyzable(talk));
    // An empty row has no user speech either, so both reasons would fit; getting "too_short"
    // proves which is tested first.
    EXPECT_EQ(functions.unanalyzable(QJsonObject{})->value(u"reason").toString(), u"too_short"_qs)
        << "no words at all";
}

// A local run's finished document carries a Markdown summary with headings of levels 1 to 3
// and the user's own words in it.
TEST(LocalRunDocument, AFinishedLocalRunHasAMarkdownSummary) {
    localbackend::LocalBackend backend;
    localbackend::AnalysisFunctions functions(backend);
    functions.localRun = true;
    // Turns are to be built from the stored segments, which is why exactly two are expected at the
    // end, one for each segment below.
    functions.turnsFromTranscript = true;
    const QString id = u"6F1C2A9E-3B47-4D2E-9C1A-5E8F7B6A4D31"_qs;
    // The first text contains markup on purpose, to see whether it comes through the summary
    // unchanged.
    const QJsonArray segments{QJsonObject{{u"speaker"_qs, u"Me"_qs},
                                          {u"text"_qs, u"Um, the plan is <b>simple</b>."_qs},
                                          {u"startTime"_qs, 1.0},
                                          {u"endTime"_qs, 4.0}},
                              QJsonObject{{u"speaker"_qs, u"Them"_qs},
                                          {u"text"_qs, u"Like, who owns it?"_qs},
                                          {u"startTime"_qs, 5.0},
                                          {u"endTime"_qs, 7.0}}};
    backend.tables().insertRow(u"meetings"_qs, {{"id", id},
                                                {"user_id", "someone"},
                                                {"duration", 60},
                                                {"timestamped_transcript", segments}});
    ASSERT_TRUE(functions.finishChapterAnalysis(id));
    const QJsonObject document = backend.tables()
                                     .rows(u"meetings"_qs)
                                     .first()
                                     .toObject()
                                     .value(u"meeting_analysis")
                                     .toObject();
    const MeetingAnalysis analysis = MeetingAnalysis::fromJson(document);
    ASSERT_TRUE(analysis.summary);
    const QString summary = analysis.summary->toString();
    // With the line break in front and the blank behind, the level 2 pattern cannot match inside a
    // level 3 heading, so both levels have to be there.
    for (const char* heading : {"\n## ", "\n### "})
        EXPECT_TRUE(summary.contains(QString::fromLatin1(heading))) << heading;
    // The level 1 heading opens the text and has no line break before it, so it is checked
    // separately.
    EXPECT_TRUE(summary.startsWith(u"# "_qs));
    EXPECT_TRUE(summary.contains(u"- Um, the plan is <b>simple</b>."_qs))
        << "said words, carried as they were";
    // The other side's words are listed as well, not just the user's.
    EXPECT_TRUE(summary.contains(u"- Like, who owns it?"_qs));
    EXPECT_EQ(analysis.turns.size(), 2);
}

}  // namespace
}  // namespace tessarine
