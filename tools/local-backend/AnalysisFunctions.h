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

// The signed-in caller's meeting named by `key` in the body; else none, with the answer (401 for
// no signed-in user, 404 for no such meeting of theirs) in `failure`.
std::optional<QJsonObject> callersMeeting(LocalBackend& backend, const FunctionRequest& request,
                                          const QString& key, Response* failure);

class AnalysisFunctions {
public:
    // Registers the two functions on `backend`, which must not outlive this object's use.
    explicit AnalysisFunctions(LocalBackend& backend);

    // Local runs: a chapter analysis finishes as soon as it starts.
    bool finishAtOnce = false;
    // Local runs: the finished document's turns and duration are the meeting's own transcript
    // ("Me" for the microphone's segments), so that the voice pass measures what was recorded.
    bool turnsFromTranscript = false;
    // Local runs (`make run`): documents written as a recording of a minute's talk would get
    // them from the hosted backend, with every card of the meeting page filled. Off in tests,
    // which keep their own fixed answers.
    bool localRun = false;
    // Fewer words than this make a transcript unanalyzable.
    int minimumWords = 20;
    // What a finished analysis writes (its "ran_at" and "meeting_id" are set then); empty: the
    // local-run document fitted to the meeting's "duration".
    QJsonObject chapterDocument;
    // Six chapters with every framework diagram, a ledger from the notes, reflect points and a
    // quiet chapter, every time a fraction of `duration` (600 s when it is none).
    static QJsonObject defaultChapterDocument(double duration);
    // What an insights run writes (a local run writes `localRunInsights` of the meeting instead).
    QJsonObject insightsDocument;
    // Every coaching card filled, at the times of the meeting row's transcript segments (a few
    // fixed times without any): filler words, agenda, close, and a recommendation of each style,
    // all but the neutral one playable.
    static QJsonObject localRunInsights(const QJsonObject& meetingRow);
    // Why a meeting row cannot be coached ("too_short" under `minimumWords`; in local runs also
    // "not_a_meeting" when only the other side was heard), as the document's "unanalyzable".
    std::optional<QJsonObject> unanalyzable(const QJsonObject& meetingRow) const;
    // A local run's Markdown summary of the document's turns, with headings of levels 1 to 3.
    static QString localRunSummary(const QJsonArray& turns);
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
    void takeTurnsFromTranscript(QJsonObject& document, const QString& meetingId) const;

    LocalBackend& backend_;
    int ranAtCounter_ = 0;
};

}  // namespace tessarine::localbackend
