#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>
#include <string_view>

#include "shared/MeetingAnalysis.h"
#include "shared/TranscriptSegment.h"

namespace tessarine {

// The state of one of a meeting's three analyses.
enum class InsightsStatus { Pending, Analyzing, Ready, Failed };

QString toString(InsightsStatus status);
// Exact raw values only ("pending", "analyzing", "ready", "failed").
std::optional<InsightsStatus> insightsStatusFromString(QStringView raw);

// How many chapters of the chapter analysis went well and how many could improve.
struct AnalysisSummary {
    std::optional<qint64> couldImprove;
    std::optional<qint64> wentWell;

    // A count: an integer, else a number truncated toward zero, else absent.
    static std::optional<qint64> decodeCount(const QJsonObject& object, QStringView key);
    static AnalysisSummary fromJson(const QJsonObject& object);
    QJsonObject toJson() const;

    bool operator==(const AnalysisSummary&) const = default;
};

// Dates in a meeting's JSON follow the coder that carries it: the application's own files use
// whole-second internet date-times in UTC and accept nothing else; backend rows arrive with or
// without fractional seconds.
enum class MeetingDateStyle { OwnFiles, Backend };

// What a reader of a meeting's JSON text needs of its bulk. Whatever is left out, the record is
// checked by the very same rules (a file that does not decode still does not); only the values left
// out are not built. Tools that read the whole archive on every call use this: the transcripts are
// nearly all of every file.
struct MeetingDecodeOptions {
    // Off: `transcript` is empty when the record's is, else holds only its first character.
    bool plainTranscript = true;
    // Off: segment ids stay null instead of being read (or made up for segments without one).
    bool segmentIds = true;
    // Off: segments come without their word times.
    bool segmentWords = true;
    // When set, a segment's text is built only if this accepts its UTF-8 bytes; a refused text is
    // left empty, the segment itself is kept. Called on the decoding thread.
    std::function<bool(std::string_view utf8)> segmentText;
    // When set, the insights and voice documents keep only the members these paths name ("a"
    // member a whole, "a.b" only a's member b, in each of a's objects when a is a list); a record
    // that holds a document still comes with one, possibly empty. The chapter-analysis document is
    // then not read at all (a record that holds one comes with the empty document), unless
    // `wholeChapterAnalysis` asks for it.
    std::optional<QStringList> documentMembers;
    // The chapter-analysis document read whole even when `documentMembers` is set.
    bool wholeChapterAnalysis = false;

    // The record without its bulk: no transcript texts or segment ids (speakers and times stay),
    // and analysis documents that are present but empty.
    static MeetingDecodeOptions withoutBulk();
};

// One saved meeting; its JSON object (snake_case keys) is the single format of a meeting across
// backend rows, local files and the upload queue.
struct Meeting {
    QUuid id;
    QUuid userId;
    QString title;
    QString transcript;
    QString summary;
    std::optional<QList<TranscriptSegment>> timestampedTranscript;
    double duration = 0;
    std::optional<QString> audioFileName;
    std::optional<QString> micAudioFileName;
    // The insights and voice documents travel whole; their own subsystems read their fields.
    std::optional<QJsonObject> insights;
    InsightsStatus insightsStatus = InsightsStatus::Pending;
    std::optional<QJsonObject> voiceAnalysis;
    InsightsStatus voiceAnalysisStatus = InsightsStatus::Pending;
    // Read leniently: a missing, null or unreadable document leaves it absent, never the meeting.
    std::optional<MeetingAnalysis> meetingAnalysis;
    InsightsStatus analysisStatus = InsightsStatus::Pending;
    std::optional<QString> analysisVersion;
    std::optional<AnalysisSummary> analysisSummary;
    std::optional<QString> meetingType;
    std::optional<QString> meetingRole;
    QString notes;
    QString source;
    std::optional<QStringList> attendees;
    std::optional<QStringList> manualPersonEmails;
    std::optional<QUuid> jobId;
    std::optional<QDateTime> scheduledStart;
    std::optional<QDateTime> scheduledEnd;
    std::optional<QString> calendarEventId;
    std::optional<QMap<QString, QString>> speakerNames;
    std::optional<QString> processingNote;
    std::optional<QStringList> sourceAudioFileNames;
    std::optional<double> sourceAudioSystemOffsetSeconds;
    std::optional<bool> sourceAudioMicBleedGated;
    QDateTime createdAt;
    QDateTime updatedAt;

    // Throws DecodingError naming the first bad required or strict key.
    static Meeting fromJson(const QJsonObject& object, MeetingDateStyle dates,
                            const MeetingDecodeOptions& options = {});
    // The same rules, straight from JSON text (much faster than parsing into Qt's objects first).
    // Text with jsonTextPadding() bytes of spare capacity after its end is read without a copy.
    static Meeting fromJsonText(const QByteArray& text, MeetingDateStyle dates,
                                const MeetingDecodeOptions& options = {});
    static qsizetype jsonTextPadding();
    QJsonObject toJson(MeetingDateStyle dates) const;

    bool hasTranscript() const;
    // "You" for the user's side; for the other side "Them" without a label, else the name the
    // speaker-name map gives the label (even an empty one), else the label.
    QString speakerDisplayName(const TranscriptSegment& segment) const;
    double myTalkSeconds() const;
    // The other side's talk time per label ("Them" when unlabelled), in first-appearance order.
    QList<QPair<QString, double>> otherSpeakerTalkTimes() const;

    bool operator==(const Meeting&) const = default;
};

}  // namespace tessarine
