#pragma once

// The stand-in's analysis functions over the meetings of its own tables:
// - "meeting-analyze-insights" writes an insights document into the meeting's row and sets its
//   "insights_status" to "ready";
// - "meeting-analyze-chapters" starts a chapter analysis (409 while one runs, "unanalyzable" for a
//   transcript too short to coach) that ends when the test says so, or at once for local runs,
//   with a fixture document stamped with a fresh "ran_at"; its practice form (401 without a
//   signed-in user, 409 "analyzing" or "stale_document" checked against the document's "ran_at")
//   writes scenarios into the document and answers with them;
// and a seeder of "coaching_insights".

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

#include "LocalBackend.h"

namespace tessarine::localbackend {

class AnalysisFunctions {
public:
    // Registers the two functions on `backend`, which must not outlive this object's use.
    explicit AnalysisFunctions(LocalBackend& backend);

    // Local runs: a chapter analysis finishes as soon as it starts.
    bool finishAtOnce = false;
    // Fewer words than this make a transcript unanalyzable.
    int minimumWords = 20;
    // What a finished analysis writes (its "ran_at" and "meeting_id" are set then); a small
    // two-chapter document to begin with.
    QJsonObject chapterDocument;
    // What an insights run writes.
    QJsonObject insightsDocument;
    // What a practice request writes and returns.
    QJsonArray practiceScenarios;

    // Ends the running chapter analysis of a meeting: the document with a fresh "ran_at" (returned)
    // and "analysis_status" "ready". Nothing when the meeting has no row.
    std::optional<QString> finishChapterAnalysis(const QString& meetingId);
    // Rows of "coaching_insights" owned by `userId`; each gets an id and times when it has none.
    void seedInsights(const QString& userId, const QJsonArray& insights);

private:
    Response insights(const FunctionRequest& request);
    Response chapters(const FunctionRequest& request);
    Response practice(const FunctionRequest& request, const QJsonObject& row);
    // The caller's meeting named by `key` in the body, or an error answer.
    std::optional<QJsonObject> meetingOf(const FunctionRequest& request, const QString& key,
                                         Response* failure) const;

    LocalBackend& backend_;
    int ranAtCounter_ = 0;
};

}  // namespace tessarine::localbackend
