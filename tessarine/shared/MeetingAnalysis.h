#pragma once

// The chapter-analysis document of one meeting, as the backend writes it into the meeting row's
// column "meeting_analysis": the meeting cut into chapters (each with a verdict, notes, judgments,
// coaching points and at most one framework, ledger, issue tree and hypothesis track), together
// with the turns, classification, practice scenarios and voice part of the whole meeting.
//
// Reading is lenient so that one bad value never costs more than that value: lenient records read
// each field on its own (a missing key, a null or a value of the wrong JSON type gives the field's
// default, silently); strict records (Classification, Turn, ChapterMeta, Totals, Note,
// IssueTree::Answer, HypothesisTrack::Box, Ledger::Ask, Ledger::Missed, PracticeScenario and the
// voice part's ChapterLine, Chip and Heard) fail whole and are left out by whatever holds them.
// Lists drop their bad elements and report once per list ("array:" + key). Encoding writes every
// non-optional field, defaults included, and an optional one only when present (never null).
// Equality is field by field; texts compare by canonical equivalence; an absent value equals only
// an absent value; lists compare in order. Times are seconds from the start of the recording.
//
// The decoders are written once over the JSON view of foundation/JsonView.h and exist for Qt's
// values (decoding::QtJsonView) and for simdjson's (decoding::SimdJsonView).

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>
#include <vector>

#include "foundation/CanonicalText.h"
#include "foundation/Error.h"

namespace tessarine {

namespace decoding {
class QtJsonView;
class SimdJsonView;
}  // namespace decoding

struct MeetingAnalysis {
    using Text = CanonicalText;
    using Texts = QList<CanonicalText>;

    // The coaching verdict of a chapter or a point. Decoding maps an unknown text to Unknown; in
    // code, verdictFromString gives nothing for one.
    enum class Verdict { WentWell, CouldImprove, Quiet, Unknown };

    // What kind of meeting the backend took it to be, and the user's role in it.
    struct Classification {
        std::optional<Text> meetingType;
        std::optional<Text> meetingRole;
        std::optional<QMap<QString, double>> typeProbabilities;
        std::optional<double> roleProbability;
        std::optional<Text> roleNote;
        bool operator==(const Classification&) const = default;
    };

    // One speaker turn of the transcript the analysis worked on; "Me" marks the user.
    struct Turn {
        Text id;
        Text speaker;
        double start = 0;
        double end = 0;
        Text text;
        std::optional<Text> label;  // the key of the document's speaker-name map
        bool operator==(const Turn&) const = default;
    };

    struct ChapterMeta {
        std::optional<Text> model;
        std::optional<Text> fallbackReason;
        std::optional<Texts> structure;
        bool operator==(const ChapterMeta&) const = default;
    };

    struct Totals {
        std::optional<double> seconds;
        std::optional<double> cost;
        bool operator==(const Totals&) const = default;
    };

    // Why a meeting was not chapter-analysed: "too_short" (also the default), "no_speech",
    // "not_a_meeting" or another code of the backend, carried unchanged.
    struct Unanalyzable {
        Text reason = QStringLiteral("too_short");
        std::optional<qint64> words;
        std::optional<qint64> turns;
        std::optional<double> minutes;

        bool isNotAMeeting() const { return reason.is(u"not_a_meeting"); }
        bool operator==(const Unanalyzable&) const = default;
    };

    // One assessment of a chapter (a value of its judgments map).
    struct Judgment {
        Text type;
        std::optional<double> p;
        std::optional<Text> choice;
        std::optional<double> score;
        std::optional<qint64> level;  // a text holding a whole number is read too
        std::optional<qint64> levels;
        std::optional<double> confidence;
        std::optional<Texts> legend;  // also read from an object with numbered keys
        bool operator==(const Judgment&) const = default;
    };

    // One coaching point of a chapter. A "reflect" point never carries a coaching verdict.
    struct Point {
        qint64 n = 0;
        Text kind = QStringLiteral("judgment");
        Verdict verdict = Verdict::CouldImprove;
        std::optional<Text> label;
        std::optional<Text> judgment;
        std::optional<Texts> also;  // every decoded point has one
        std::optional<Text> headline;
        std::optional<Text> body;
        std::optional<Text> tryText;  // "try": what to try next time
        std::optional<Text> quote;
        std::optional<double> at;
        std::optional<Texts> falseClaims;
        std::optional<qint64> repeatOf;
        std::optional<Text> model;
        std::optional<Text> reflect;

        // "framework", "ledger", "issue_tree", "hypothesis": the point belongs with the chapter's
        // structure of that name.
        static const QStringList& structureKinds();
        bool isReflect() const { return kind.is(u"reflect"); }
        bool wentWell() const { return verdict == Verdict::WentWell; }
        bool isStructurePoint() const;
        bool operator==(const Point&) const = default;
    };

    // The structure the user's answer is measured against; the chapter cards draw "star", "case"
    // and "ppf".
    struct Framework {
        struct Part {
            Text key;  // also the part's identity
            std::optional<Text> name;
            std::optional<double> seconds;
            std::optional<double> share;
            Text status = QStringLiteral("unknown");
            std::optional<Text> snippet;
            std::optional<double> at;
            std::optional<qint64> order;
            std::optional<double> elapsed;

            const Text& id() const { return key; }
            bool operator==(const Part&) const = default;
        };

        Text scheme = QStringLiteral("star");
        std::optional<Text> name;
        std::optional<Text> question;
        std::optional<double> answerSeconds;
        std::optional<Text> note;
        QList<Part> parts;
        std::optional<Text> caseType;
        std::optional<Text> industry;
        std::optional<Text> format;
        std::optional<Text> setting;
        std::optional<QList<qint64>> span;
        std::optional<Text> orderIssue;
        std::optional<double> caseStart;
        std::optional<double> caseEnd;
        std::optional<double> quoteAt;
        bool operator==(const Framework&) const = default;
    };

    // How a question was broken down: branches to any depth, and where the user's answer sat.
    struct IssueTree {
        struct Node {
            Text label;
            Text status = QStringLiteral("unknown");
            std::optional<Text> note;
            std::optional<double> seconds;
            std::optional<double> at;
            std::optional<bool> inStructure;
            std::optional<std::vector<Node>> children;  // absent differs from empty
            bool operator==(const Node&) const = default;
        };
        struct Answer {
            Text text;
            std::optional<Text> branch;
            std::optional<bool> opened;
            std::optional<double> at;
            bool operator==(const Answer&) const = default;
        };

        Text root;
        QList<Node> nodes;
        std::optional<Answer> answer;
        std::optional<Text> note;
        std::optional<Text> quote;
        std::optional<double> at;
        bool operator==(const IssueTree&) const = default;
    };

    struct HypothesisTrack {
        struct Step {
            Text key;
            std::optional<Text> name;  // the key stands in where absent
            Text status = QStringLiteral("unknown");
            std::optional<Text> note;
            std::optional<double> at;
            bool operator==(const Step&) const = default;
        };
        struct Box {
            Text tone;  // "good" is the one the cards tell apart
            Text title;
            Text text;
            bool operator==(const Box&) const = default;
        };

        QList<Step> steps;
        QList<Box> boxes;
        std::optional<Text> note;
        std::optional<Text> quote;
        std::optional<double> at;
        bool operator==(const HypothesisTrack&) const = default;
    };

    // What the user set out to raise against what happened.
    struct Ledger {
        struct Ask {
            Text label;
            Text status;  // "clear", "partial"; anything else counts as dropped
            std::optional<double> at;
            std::optional<Text> turn;
            bool operator==(const Ask&) const = default;
        };
        struct Missed {
            Text label;
            bool operator==(const Missed&) const = default;
        };

        std::optional<bool> fromNotes;
        QList<Ask> raised;
        QList<Missed> missed;
        bool operator==(const Ledger&) const = default;
    };

    // A passage of the meeting notes that belongs to a chapter.
    struct Note {
        Text text;
        std::optional<Text> heading;
        std::optional<double> p;
        bool operator==(const Note&) const = default;
    };

    struct Chapter {
        qint64 n = 0;
        std::optional<Text> kind;
        Text title;
        std::optional<Text> label;
        std::optional<Text> gist;
        double start = 0;
        double end = 0;
        std::optional<qint64> startIdx;
        std::optional<qint64> endIdx;
        std::optional<double> meShare;
        std::optional<bool> applicable;
        Verdict verdict = Verdict::Quiet;
        std::optional<Text> driver;
        std::optional<QMap<QString, Judgment>> judgments;
        std::optional<QMap<QString, Text>> questions;
        std::optional<QList<Note>> notes;
        std::optional<Framework> framework;
        std::optional<Ledger> ledger;
        std::optional<IssueTree> issueTree;
        std::optional<HypothesisTrack> hypothesis;
        std::optional<QList<Point>> points;
        std::optional<bool> listening;

        bool isQuietOrUnknown() const {
            return verdict == Verdict::Quiet || verdict == Verdict::Unknown;
        }
        bool hasReflectPoint() const;
        bool hasNonReflectPoint() const;
        // Structure points first, then by moment (absent counts as 0), then in document order;
        // renumbered from 1.
        QList<Point> orderedPoints() const;
        // A coaching verdict and not made of reflect points only.
        bool isCoached() const;
        QList<Point> reflectPoints() const;
        bool operator==(const Chapter&) const = default;
    };

    // A short role-play drawn from the coaching of the meeting. Every field is strict.
    struct PracticeScenario {
        Text title;
        std::optional<Text> description;
        std::optional<Text> characterRole;
        std::optional<Text> characterTrait;
        std::optional<Text> openingLine;
        std::optional<Text> brief;
        std::optional<Texts> criteria;
        std::optional<qint64> chapter;

        // Throws DecodingError: the strict reading of the practice reply.
        static PracticeScenario fromJson(const QJsonValue& value);
        QJsonObject toJson() const;
        bool operator==(const PracticeScenario&) const = default;
    };

    // How the user sounded: level series, chapter lines and marked moments; while the backend
    // works, or when the audio cannot be analysed, only a status.
    struct VoiceAnalysis {
        enum class MomentVerdict { For, Undercut, Against };

        struct Series {
            QList<std::optional<double>> youDb;  // a gap is a step without a level
            QList<std::optional<double>> themDb;
            bool operator==(const Series&) const = default;
        };
        struct ChapterLine {
            qint64 chapter = 0;  // the chapter's n
            Text line;
            bool operator==(const ChapterLine&) const = default;
        };
        struct Chip {
            Text label;
            Text value;
            std::optional<Text> note;
            bool operator==(const Chip&) const = default;
        };
        struct Heard {
            std::optional<Text> turn;
            std::optional<double> at;
            std::optional<double> end;
            std::optional<qint64> confidence;  // a rating out of 5
            std::optional<Text> emotion;
            std::optional<Text> sounded;
            std::optional<Text> evidence;
            bool operator==(const Heard&) const = default;
        };
        struct Marker {
            std::optional<Text> kind;
            Text name = QStringLiteral("Moment");
            MomentVerdict verdict = MomentVerdict::Undercut;
            double at = 0;
            double end = 0;
            std::optional<Text> turn;
            std::optional<Text> headline;
            std::optional<Text> howYouSounded;
            std::optional<Text> howTheyHeard;
            std::optional<Text> nextTime;
            std::optional<Text> oneLiner;
            std::optional<QList<Chip>> chips;
            std::optional<Heard> heard;
            std::optional<Text> quoteMe;
            std::optional<Text> quoteThem;
            bool operator==(const Marker&) const = default;
        };

        // A run still marked "analyzing" after this long counts as stale.
        static constexpr qint64 staleAfter = 240;

        VoiceAnalysis() = default;
        // The status-only voice part the meeting store puts in while it starts a voice analysis.
        VoiceAnalysis(bool available, std::optional<Text> reason = std::nullopt,
                      std::optional<Text> startedAt = std::nullopt);

        bool available = false;
        std::optional<Text> reason;  // "analyzing" while a run is in progress
        std::optional<Text> startedAt;
        std::optional<bool> hasThemTrack;
        std::optional<double> frame;  // seconds per level value
        std::optional<double> floor;  // decibels that count as silence
        std::optional<Series> series;
        std::optional<QList<ChapterLine>> chapterLines;
        std::optional<QList<Marker>> markers;
        std::optional<Text> model;

        // A run marked "analyzing" that started more than staleAfter seconds before `now`, or whose
        // start is missing or unreadable.
        bool isStale(const QDateTime& now) const;
        // An internet date-time with whole or fractional seconds and "Z" or an offset.
        static std::optional<QDateTime> parseTimestamp(const QString& text);
        // "2025-03-04T09:15:00Z": UTC, whole seconds.
        static QString timestamp(const QDateTime& date);
        // The voice part on its own (a poll of just that part): leniently, as inside the document;
        // throws DecodingError only for a value that is not an object.
        static VoiceAnalysis fromJson(const QJsonValue& value);
        bool operator==(const VoiceAnalysis&) const = default;
    };

    std::optional<qint64> schemaVersion;
    std::optional<Text> pipelineVersion;
    std::optional<Text> ranAt;  // sent back by practice requests
    std::optional<Text> meetingId;
    Text title;
    std::optional<Text> createdAt;
    double duration = 0;
    std::optional<Text> timing;  // "estimated": turn times come from word counts
    std::optional<Classification> classification;
    std::optional<Text> storedType;
    std::optional<Text> storedRole;
    QList<Turn> turns;
    std::optional<QMap<QString, Text>> speakerNames;
    std::optional<Text> transcriptText;
    std::optional<Text> summary;
    std::optional<Texts> attendees;
    QList<Chapter> chapters;  // empty whenever unanalyzable is present
    std::optional<ChapterMeta> chapterMeta;
    std::optional<QList<PracticeScenario>> practice;
    std::optional<VoiceAnalysis> voice;
    std::optional<Totals> totals;
    std::optional<Texts> degraded;
    std::optional<bool> listening;
    std::optional<Text> listeningReason;
    std::optional<Text> speakerLabels;  // "single": speakers were not separated
    std::optional<Unanalyzable> unanalyzable;

    // The document decoded from {}: every default.
    static const MeetingAnalysis& empty();

    // Decoding fails (DecodingError) only when the value is not a JSON object; everything inside is
    // read leniently and what had to be dropped is reported.
    template <typename View>
    static MeetingAnalysis decode(const View& value);
    static MeetingAnalysis fromJson(const QJsonValue& value);
    // Straight from JSON text (through simdjson); throws DecodingError on text that is not JSON.
    static MeetingAnalysis fromJsonText(const QByteArray& text);
    // The column read of a meeting or document row: absent or null give nothing; a value that is
    // not an object gives nothing and is reported with the detail "document". Never throws.
    template <typename View>
    static std::optional<MeetingAnalysis> decodeIfPresent(const View& object, const char* key,
                                                          const std::optional<QString>& meetingId);
    static std::optional<MeetingAnalysis> decodeIfPresent(const QJsonObject& object,
                                                          const char* key,
                                                          const std::optional<QString>& meetingId);
    QJsonObject toJson() const;

    // One log line "[MeetingAnalysis] Decode failed (<detail>): <error>" and one crash report (tag
    // and context "meeting_analysis_decode") each time: a faulty document is reported again
    // whenever it is read.
    static void reportDecodeFailure(const DecodingError& error, const QString& detail,
                                    const std::optional<QString>& meetingId);

    // Absent, or below 2.
    bool isLegacySchema() const { return !schemaVersion || *schemaVersion < 2; }

    // Derived views for the chapter pages.
    double effectiveDuration() const;  // at least 1
    QList<Chapter> coachedChapters() const;
    qint64 pointCount() const;
    qint64 reflectPointCount() const;
    std::optional<Chapter> chapter(double at) const;
    QString speakerName(const Turn& turn,
                        const std::optional<QMap<QString, QString>>& overrides = {}) const;
    QString plainTranscript(const std::optional<QMap<QString, QString>>& overrides = {}) const;
    bool isEstimatedTiming() const { return timing && timing->is(u"estimated"); }
    bool hasSingleSpeakerLabel() const { return speakerLabels && speakerLabels->is(u"single"); }
    bool hasTurnTimes() const;

    bool operator==(const MeetingAnalysis&) const = default;
};

QString toString(MeetingAnalysis::Verdict verdict);
// The four raw values only.
std::optional<MeetingAnalysis::Verdict> verdictFromString(QStringView raw);
QString toString(MeetingAnalysis::VoiceAnalysis::MomentVerdict verdict);
// "for", "undercut" or "against" only.
std::optional<MeetingAnalysis::VoiceAnalysis::MomentVerdict> momentVerdictFromString(
    QStringView raw);

extern template MeetingAnalysis MeetingAnalysis::decode(const decoding::QtJsonView&);
extern template MeetingAnalysis MeetingAnalysis::decode(const decoding::SimdJsonView&);
extern template std::optional<MeetingAnalysis> MeetingAnalysis::decodeIfPresent(
    const decoding::QtJsonView&, const char*, const std::optional<QString>&);
extern template std::optional<MeetingAnalysis> MeetingAnalysis::decodeIfPresent(
    const decoding::SimdJsonView&, const char*, const std::optional<QString>&);

}  // namespace tessarine
