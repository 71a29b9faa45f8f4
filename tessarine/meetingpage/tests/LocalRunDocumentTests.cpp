// The stand-in's local-run chapter document, which `make run` shows after a recording: it reads
// as the backend's own, every chapter card diagram is in it, and a short recording holds all of
// its times.

#include <QJsonArray>

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "AnalysisFunctions.h"
#include "LocalBackend.h"
#include "RestStore.h"
#include "analysis/MeetingInsights.h"
#include "meetingpage/ChapterCard.h"
#include "meetingpage/sections/InsightBlocks.h"

namespace tessarine {
namespace {

TEST(LocalRunDocument, DrawsEveryDiagramWithinTheRecording) {
    const QJsonObject json = localbackend::AnalysisFunctions::defaultChapterDocument(30);
    const MeetingAnalysis analysis = MeetingAnalysis::fromJson(json);
    EXPECT_EQ(analysis.duration, 30);
    EXPECT_TRUE(analysis.isLegacySchema()) << "of the schema the chaptered page draws";
    ASSERT_EQ(analysis.chapters.size(), json.value(u"chapters").toArray().size()) << "no chapter was skipped";

    QSet<QString> diagrams;
    bool quiet = false, reflect = false, notes = false, fromNotes = false;
    for (const auto& chapter : analysis.chapters) {
        quiet |= chapter.isQuietOrUnknown();
        reflect |= chapter.hasReflectPoint();
        for (const auto& p : ChapterCard::build(analysis, chapter).points) {
            if (p.diagram.isEmpty()) continue;
            diagrams.insert(p.diagram);
            EXPECT_FALSE(p.diagramValues.isEmpty()) << chapter.title.toString().toStdString();
        }
        for (const auto& p : ChapterCard::build(analysis, chapter).points) notes |= p.hasNotes;
        fromNotes |= chapter.ledger && chapter.ledger->fromNotes.value_or(false);
        if (chapter.issueTree) {
            ASSERT_TRUE(chapter.issueTree->answer);
            EXPECT_EQ(chapter.issueTree->answer->opened, false) << "the answer sits under an unopened branch";
        }
        if (chapter.hypothesis) EXPECT_FALSE(chapter.hypothesis->boxes.isEmpty());
        if (chapter.framework && chapter.framework->scheme.is(u"case")) {
            EXPECT_TRUE(chapter.framework->caseType && chapter.framework->industry && chapter.framework->format);
        }
    }
    EXPECT_EQ(diagrams, (QSet<QString>{u"star"_qs, u"case"_qs, u"ppf"_qs, u"ledger"_qs, u"issue_tree"_qs, u"hypothesis"_qs}));
    EXPECT_TRUE(quiet && reflect && notes && fromNotes);

    // Every time in the document lies within the 30 s it was fitted to.
    std::function<void(const QJsonValue&, const QString&)> walk = [&](const QJsonValue& v, const QString& key) {
        if (v.isArray()) {
            for (const QJsonValue& e : v.toArray()) walk(e, key);
        } else if (v.isObject()) {
            const QJsonObject o = v.toObject();
            for (auto it = o.begin(); it != o.end(); ++it) walk(it.value(), it.key());
        } else if (v.isDouble() && (key == u"at" || key == u"start" || key == u"end" || key.startsWith(u"case_"))) {
            EXPECT_GE(v.toDouble(), 0) << key.toStdString();
            EXPECT_LE(v.toDouble(), 30) << key.toStdString();
        }
    };
    walk(json, {});
    EXPECT_EQ(localbackend::AnalysisFunctions::defaultChapterDocument(0).value(u"duration").toDouble(), 600)
        << "a meeting without a length gets ten minutes";
}

// What a local run writes for a recording of 42 s: the document fitted to it.
TEST(LocalRunDocument, AFinishedLocalRunFitsTheMeetingsLength) {
    localbackend::LocalBackend backend;
    localbackend::AnalysisFunctions functions(backend);
    const QString id = u"6F1C2A9E-3B47-4D2E-9C1A-5E8F7B6A4D31"_qs;
    backend.tables().insertRow(u"meetings"_qs, {{"id", id}, {"user_id", "someone"}, {"duration", 42}});
    ASSERT_TRUE(functions.finishChapterAnalysis(id));
    QJsonObject document;
    for (const QJsonValue& row : backend.tables().rows(u"meetings"_qs)) document = row.toObject().value(u"meeting_analysis").toObject();
    const MeetingAnalysis analysis = MeetingAnalysis::fromJson(document);
    EXPECT_EQ(analysis.duration, 42);
    ASSERT_FALSE(analysis.chapters.isEmpty());
    EXPECT_EQ(analysis.chapters.last().end, 42);
    EXPECT_TRUE(analysis.ranAt.has_value());
}

// A local run's insights fill every coaching card, at the times of the meeting's own segments.
TEST(LocalRunDocument, InsightsFillEveryCardAtTheSegmentsTimes) {
    QJsonArray segments;
    for (double t : {2.0, 9.5, 17.0}) {
        segments.append(QJsonObject{{u"startTime"_qs, t}, {u"endTime"_qs, t + 3}, {u"speaker"_qs, u"Me"_qs},
                                    {u"text"_qs, u"Um, so the plan is simple."_qs}});
    }
    for (const QJsonObject& row : {QJsonObject{{u"timestamped_transcript"_qs, segments}, {u"duration"_qs, 20}},
                                   QJsonObject{}}) {
        const QJsonObject json = localbackend::AnalysisFunctions::localRunInsights(row);
        const auto d = MeetingInsightsResponse::fromJson(json);
        ASSERT_TRUE(d.fillerWords && d.agendaSetting && d.meetingClose);
        EXPECT_FALSE(d.fillerWords->instances.isEmpty());
        EXPECT_TRUE(d.agendaSetting->agendaMoment.has_value());
        EXPECT_TRUE(d.meetingClose->closeMoment.has_value());
        EXPECT_FALSE(d.meetingClose->actionItems.isEmpty());
        std::set<int> styles;
        int playable = 0;
        for (const Recommendation& r : d.recommendations) {
            styles.insert(int(r.style));
            playable += r.timestamp && r.actionType == RecommendationActionType::Play;
        }
        EXPECT_EQ(styles.size(), 4) << "one of every style";
        EXPECT_GE(playable, 1);
        EXPECT_LT(playable, d.recommendations.size()) << "some, not all, playable";
        EXPECT_EQ(InsightBlocks::cards(d).size(), 4) << "recommendations, filler words, agenda, close";
        if (!row.isEmpty()) {
            EXPECT_EQ(d.agendaSetting->agendaMoment->timestamp, 2.0);
            EXPECT_EQ(d.meetingClose->closeMoment->timestamp, 17.0);
            EXPECT_EQ(d.fillerWords->instances[1].timestamp, 10.0);
        }
    }
}

}  // namespace
}  // namespace tessarine
