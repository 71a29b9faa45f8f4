#pragma once

// The private-mode summarizer: the meeting notes come from the model the user chose. One run
// works in three layers, one file each: what the notes are written from (tuning, the clean-up
// and relabelling of transcript lines, who the speakers are; LocalSummarizerParticipants.cpp),
// the notes request (sections, distillation, merge, the system text and prompt;
// LocalSummarizerPipeline.cpp) and the notes call with its shape check, retry and optional
// tightening and verification passes (LocalSummarizerNotes.cpp).
//
// The engine holds no state: every run starts from its inputs, the current tuning, the current
// provider settings and a fresh profile fetch, so one instance serves every meeting at once.

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "foundation/Cancellation.h"
#include "shared/Summarizer.h"

namespace tessarine {

class LocalSummarizer final : public StreamingSummarizer {
public:
    // Every knob of the notes pipeline, with the defaults every run of the application uses.
    struct Tuning {
        int sectionTargetLength = 6000;    // characters of one section
        int singlePassThreshold = 200000;  // a transcript of at most this many is one section
        int mapMaxTokens = 900;            // each section distillation
        float mapTemperature = 0.2f;       // the distillations and the merge
        int reduceMaxTokens = 3000;        // the merge
        int notesMaxTokens = 2048;         // the notes call and the verification
        float notesTemperature = 0.3f;     // the first notes attempt
        bool tightenEnabled = false;
        int skipReduceWhenSectionsAtMost = 1;  // this many sections or fewer: joined, not merged
        std::optional<QString> systemPromptOverride;     // in place of the analyst instruction
        std::optional<QString> formattingRulesOverride;  // in place of the notes-style rules
        std::optional<QString> mapInstructionsOverride;  // in place of the distillation instruction
        std::optional<QString> reduceInstructionsOverride;  // in place of the merge instruction
        bool relabelSpeakersWithNames = true;
        bool verifyPassEnabled = false;
        bool stripTranscriptNoise = false;

        // Keys are the field names; a missing key or a null keeps the default, a value of the
        // wrong type throws DecodingError. Overrides are written only when set.
        static Tuning fromJson(const QJsonObject& object);
        QJsonObject toJson() const;
        bool operator==(const Tuning&) const = default;
    };

    // The process-wide tuning, read afresh by every step. Safe from any thread; a replacement
    // is seen whole by the next read. The application never replaces it.
    static Tuning tuning();
    static void setTuning(const Tuning& tuning);

    // The speakers of one transcript, by first name, as the transcript itself proves them.
    struct Participants {
        std::optional<QString> me;
        QStringList them;
        QString prompt;  // appended to the later system texts; "" when nothing was identified
        bool operator==(const Participants&) const = default;
    };

    // What the notes call is made of.
    struct NotesRequest {
        QString system;
        QString prompt;              // meeting metadata and transcript body
        QString participantsPrompt;  // Participants::prompt, for the tightening and verification
        bool operator==(const NotesRequest&) const = default;
    };

    using Progress = std::function<void(const QString&)>;

    // --- Summarizer and StreamingSummarizer; the meeting id is not used here.
    using Summarizer::summarize;
    QCoro::Task<QString> summarize(QString transcript, QString notes,
                                   std::optional<QUuid> meetingId = std::nullopt) override;
    // Title and attendees from the context; the scheduled minutes when it has a start and an end.
    QCoro::Task<QString> summarize(QString transcript, QString notes,
                                   std::optional<CalendarContext> calendarContext,
                                   std::optional<QUuid> meetingId) override;
    QCoro::Task<QString> summarize(QString transcript, QString notes,
                                   std::optional<QString> meetingTitle,
                                   std::optional<QStringList> attendees,
                                   std::optional<qint64> scheduledDurationMinutes,
                                   std::optional<QUuid> meetingId) override;
    // The work runs in a task of its own that buffers its events; dropping the stream cancels
    // it, and a model call it was waiting on fails with CancelledError.
    SummaryStream summarizeStream(QString transcript, QString notes,
                                  std::optional<CalendarContext> calendarContext,
                                  std::optional<QUuid> meetingId) override;

    // --- Transcript lines and speakers.

    // "Me:" anywhere, case-sensitive: a transcript of "Them:" lines alone counts as unlabelled.
    static bool hasSpeakerLabels(const QString& transcript);
    // The single-pass body: noise removed when the tuning asks, then relabelled when labelled.
    static QString prepareTranscript(const QString& transcript, bool hasSpeakerLabels,
                                     const std::optional<QString>& me, const QStringList& them);
    static QString removeNoiseLines(const QString& text);
    // None drops the line.
    static std::optional<QString> cleanNoiseLine(const QString& line);
    // "Me:" becomes the user's name; "Them:" the one other name, "Other participant:" with none,
    // and stays with two or more.
    static QString relabelSpeakers(const QString& transcript, const std::optional<QString>& me,
                                   const QStringList& them);
    // One identification call; never fails: a failed call or an unreadable reply gives the
    // empty value.
    static QCoro::Task<Participants> identifyParticipants(QStringList sections,
                                                          std::optional<QStringList> attendees,
                                                          QString userContext,
                                                          CancellationToken token = {});
    // A proposed name survives only when the model's own evidence line holds it and that line
    // really is in the transcript.
    static std::optional<QString> validatedName(const std::optional<QString>& name,
                                                const std::optional<QString>& evidence,
                                                const QString& excerptLowercased);

    static const QStringList noisePhrases;
    static bool isNoiseWord(const QString& lowercasedWord);
    static const QString identificationInstruction;

    // --- The notes request.

    static QCoro::Task<NotesRequest> prepareNotesRequest(
        QString transcript, QString notes, std::optional<QString> meetingTitle,
        std::optional<QStringList> attendees, std::optional<qint64> scheduledDurationMinutes,
        Progress progress, CancellationToken token = {});
    // One section up to the single-pass threshold (or up to `room`, what the engine of this
    // computer holds beside the notes call, when that is less); else lines packed up to the
    // target length (or the room), and a section over twice that packed again from its sentences.
    static QStringList sections(const QString& text, std::optional<qsizetype> room = std::nullopt);
    // SHA-256 over the section, the distillation system text, provider and model: 64 hex digits.
    static QString sectionCacheKey(const QString& section, const QString& distillationSystem);
    // Posts "localAIProgress" with the text under "message".
    static void reportProgress(const QString& text);

    // Process-wide hooks a build may install to keep distillations; callable from any thread.
    // The application installs none.
    using SectionCacheLookup = std::function<std::optional<QString>(const QString& key)>;
    using SectionCacheStore = std::function<void(const QString& key, const QString& distillation)>;
    static void setSectionCache(SectionCacheLookup lookup, SectionCacheStore store);

    // The name every provider call of a run carries.
    static const QString callName;
    static const QString speakerLabelNote;
    static const QString distillationInstruction;
    static const QString mergeInstruction;
    static const QString analystInstruction;
    static const QString notesStyleRules;
    static const QString notesParagraphLead;

    // --- The notes.

    // The notes call with one retry at a warmer temperature, each attempt shape-checked,
    // tightened and verified. Throws the last failure, or emptyResponse for two malformed answers.
    static QCoro::Task<QString> generateNotes(NotesRequest request, CancellationToken token = {});
    // Headings or bullets (or a TL;DR), at least 40 characters, and no written-out reasoning.
    static bool isNotesShaped(const QString& text);
    static QCoro::Task<QString> tightenNotes(QString notes, QString participantsPrompt,
                                             CancellationToken token = {});
    static QCoro::Task<QString> verifyNotes(QString notes, QString notesPrompt,
                                            QString participantsPrompt,
                                            CancellationToken token = {});

    static const QString tighteningInstruction;
    static const QString verificationInstruction;
};

}  // namespace tessarine
