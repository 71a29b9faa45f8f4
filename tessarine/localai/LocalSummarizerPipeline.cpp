// The notes request: the transcript shortened, the speakers named, a long transcript cut into
// sections, distilled and merged, and the system text and prompt of the notes call assembled.

#include <QCryptographicHash>

#include <algorithm>
#include <mutex>

#include "foundation/BYOKSettings.h"
#include "foundation/NotificationHub.h"
#include "foundation/Text.h"
#include "localai/BYOKEngine.h"
#include "localai/LocalSummarizer.h"
#include "localai/LocalUserContextProvider.h"

namespace tessarine {

namespace {

// Starts with a blank line because it is joined straight onto the text before it, in the notes
// system text and in the distillation one.
const QString userContextHeading = QStringLiteral("\n\nUser context:\n");
const QString writingNotes = QStringLiteral("Writing meeting notes");

// The mutex guards only the reading and replacing of the two hooks. A run copies a hook under the
// lock and calls it after the release, so a slow hook holds up nobody, a hook may itself call
// setSectionCache without a deadlock, and the lock is not held across a co_await.
struct SectionCache {
    std::mutex mutex;
    LocalSummarizer::SectionCacheLookup lookup;
    LocalSummarizer::SectionCacheStore store;
};
SectionCache& sectionCache() {
    static SectionCache cache;
    return cache;
}

// Pieces packed in order into sections of about `target` characters: a piece that would take the
// section past the target starts the next one. The separator about to be added is not counted.
QStringList pack(const QStringList& pieces, const QString& separator, qsizetype target) {
    const qsizetype separatorLength = graphemeCount(separator);
    QStringList out;
    QString current;
    qsizetype currentLength = 0;
    for (const QString& piece : pieces) {
        const qsizetype length = graphemeCount(piece);
        // The first piece of a section skips this test, so a piece longer than the target becomes
        // a section of its own and is not cut. With target 10 and a one-character separator,
        // pieces of 4, 5 and 3 give 4 + 5 = 9, joined at length 10, then 10 + 3 > 10 starts a new
        // section; pieces of 4 and 6 pass the test at 10 and make a section of 11.
        if (!current.isEmpty() && currentLength + length > target) {
            out.append(std::exchange(current, QString()));
            currentLength = 0;
        }
        if (!current.isEmpty()) {
            current += separator;
            currentLength += separatorLength;
        }
        current += piece;
        currentLength += length;
    }
    if (!current.isEmpty())
        out.append(current);
    return out;
}

bool longerThan(const QString& text, qsizetype characters) {
    // A character is at least one code unit: a text this short needs no segmentation.
    return text.size() > characters && graphemeCount(text) > characters;
}

QString notesPrompt(const std::optional<QString>& title,
                    const std::optional<QStringList>& attendees,
                    const std::optional<qint64>& minutes, bool distilled, const QString& body) {
    QStringList metadata;
    if (title && !title->isEmpty())
        metadata.append(QStringLiteral("Title: ") + *title);
    if (attendees && !attendees->isEmpty())
        metadata.append(QStringLiteral("Attendees: ") + attendees->join(QStringLiteral(", ")));
    // Only presence counts here: a duration of 0 is still printed, while an empty title or
    // attendee list is left out.
    if (minutes)
        metadata.append(QStringLiteral("Scheduled duration: ") + QString::number(*minutes) +
                        QStringLiteral(" minutes"));
    const QString heading =
        distilled ? QStringLiteral(
                        "Transcript (distilled into a faithful narrative; treat it as the complete "
                        "record of the meeting):")
                  : QStringLiteral("Transcript:");
    QString prompt;
    if (!metadata.isEmpty())
        prompt =
            QStringLiteral("Meeting metadata:\n") + metadata.join(u'\n') + QStringLiteral("\n\n");
    return prompt + heading + u'\n' + body;
}

// The distillations of every section, then their merge (or their join, when they are few).
QCoro::Task<QString> distilledBody(QStringList sections, QString distillationSystem,
                                   QString participantsPrompt, LocalSummarizer::Progress progress,
                                   CancellationToken token) {
    const LocalSummarizer::Tuning tuning = LocalSummarizer::tuning();
    const qsizetype n = sections.size();
    QStringList distillations;
    for (qsizetype i = 0; i < n; ++i) {
        progress(QStringLiteral("Summarizing section %1 of %2").arg(i + 1).arg(n));
        const QString key = LocalSummarizer::sectionCacheKey(sections[i], distillationSystem);
        LocalSummarizer::SectionCacheLookup lookup;
        {
            std::lock_guard lock(sectionCache().mutex);
            lookup = sectionCache().lookup;
        }
        if (lookup) {
            // A hit, even an empty text, takes the place of the model call. Appending in both
            // branches keeps the distillations in section order, which the join and the merge rely
            // on.
            if (std::optional<QString> cached = lookup(key)) {
                distillations.append(*cached);
                continue;
            }
        }
        // Sections run one after another. If this call throws, the earlier distillations have
        // already gone to the store hook, so a later run with the same keys can find them there.
        const QString distillation = co_await BYOKEngine::generate(
            LocalSummarizer::callName, distillationSystem, sections[i], tuning.mapMaxTokens,
            tuning.mapTemperature, false, token);
        LocalSummarizer::SectionCacheStore store;
        {
            std::lock_guard lock(sectionCache().mutex);
            store = sectionCache().store;
        }
        if (store)
            store(key, distillation);
        distillations.append(distillation);
    }

    // With a setting of 3, two or three sections are joined as they are, and four go through the
    // merge call.
    if (n <= tuning.skipReduceWhenSectionsAtMost) {
        progress(writingNotes);
        co_return distillations.join(QStringLiteral("\n\n"));
    }

    progress(QStringLiteral("Combining %1 sections").arg(n));
    // The merged text is not cached, so this call is made on each run that gets here, even if
    // every section was a hit.
    const QString system =
        tuning.reduceInstructionsOverride.value_or(LocalSummarizer::mergeInstruction) +
        participantsPrompt;
    QStringList parts;
    for (qsizetype k = 0; k < n; ++k)
        parts.append(QStringLiteral("Section %1:\n").arg(k + 1) + distillations[k]);
    const QString merged = co_await BYOKEngine::generate(
        LocalSummarizer::callName, system, parts.join(QStringLiteral("\n\n")),
        tuning.reduceMaxTokens, tuning.mapTemperature, false, token);
    progress(writingNotes);
    co_return merged;
}

}  // namespace

// Both hooks change under one lock. Empty ones turn the cache off, because distilledBody tests
// each before calling it.
void LocalSummarizer::setSectionCache(SectionCacheLookup lookup, SectionCacheStore store) {
    std::lock_guard lock(sectionCache().mutex);
    sectionCache().lookup = std::move(lookup);
    sectionCache().store = std::move(store);
}

void LocalSummarizer::reportProgress(const QString& text) {
    NotificationHub::instance().post(Notifications::localAIProgress,
                                     {{QStringLiteral("message"), text}});
}

// The key changes with the section, the system text, the provider or the model, so a distillation
// is not reused once one of them differs. The 0x1F separators keep the parts apart: without them
// "ab" + "c" and "a" + "bc" would hash alike. The result is 64 hex digits.
QString LocalSummarizer::sectionCacheKey(const QString& section,
                                         const QString& distillationSystem) {
    const BYOKProvider provider = BYOKSettings::provider();
    const QString material = section + QChar(0x1F) + distillationSystem + QChar(0x1F) +
                             toString(provider) + u'/' + BYOKSettings::model(provider);
    return QString::fromLatin1(
        QCryptographicHash::hash(material.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// With a singlePassThreshold of 1000 and a room of 600, a text of 800 characters is cut; without a
// room it comes back unchanged as the only element.
QStringList LocalSummarizer::sections(const QString& text, std::optional<qsizetype> room) {
    const Tuning tuning = LocalSummarizer::tuning();
    const qsizetype whole =
        std::min<qsizetype>(tuning.singlePassThreshold, room.value_or(tuning.singlePassThreshold));
    if (!longerThan(text, whole))
        return {text};
    // Each section's distillation must fit the engine as well.
    const qsizetype target =
        std::min<qsizetype>(tuning.sectionTargetLength, room.value_or(tuning.sectionTargetLength));
    QStringList out;
    for (const QString& section :
         pack(text.split(u'\n', Qt::SkipEmptyParts), QStringLiteral("\n"), target)) {
        // With a target of 100, several lines packed together reach at most 101 characters, so a
        // section over 200 is one long line. It is cut between sentences; a line of 150 stays
        // whole, and so does a long one without ". ". The ". " at a cut is dropped.
        if (longerThan(section, 2 * target))
            out.append(pack(section.split(QStringLiteral(". "), Qt::SkipEmptyParts),
                            QStringLiteral(". "), target));
        else
            out.append(section);
    }
    return out;
}

QCoro::Task<LocalSummarizer::NotesRequest> LocalSummarizer::prepareNotesRequest(
    QString transcript, QString notes, std::optional<QString> meetingTitle,
    std::optional<QStringList> attendees, std::optional<qint64> scheduledDurationMinutes,
    Progress progress, CancellationToken token) {
    const QString text = LocalTranscriptTruncator::truncate(transcript);
    const QString userContext = co_await LocalUserContextProvider::shared().profileContext();
    const bool labelled = hasSpeakerLabels(text);
    const Tuning tuning = LocalSummarizer::tuning();
    const QString contextPart =
        userContext.isEmpty() ? QString() : userContextHeading + userContext;
    // The order matters: the style rules refer to the text above them, and the whole must be ready
    // before the cut, since transcriptRoom is given it.
    const QString systemLead = tuning.systemPromptOverride.value_or(analystInstruction) +
                               tuning.formattingRulesOverride.value_or(notesStyleRules) +
                               (notes.isEmpty() ? QString() : notesParagraphLead + notes) +
                               contextPart;
    // A transcript the engine of this computer cannot take in one call is distilled in sections,
    // as a very long one is; the speakers' names, found below, fit in the room's margin.
    const QStringList cut =
        sections(text, BYOKEngine::transcriptRoom(systemLead, tuning.notesMaxTokens));
    const Participants participants =
        labelled ? co_await identifyParticipants(cut, attendees, userContext, token)
                 : Participants{};
    const QString& P = participants.prompt;
    const QString speakerNote = labelled ? speakerLabelNote + P : QString();

    // A long text can still come back as one section, for instance a single line without ". ". It
    // then takes the short path, and the body is made from text, not from cut.
    const bool distilled = cut.size() >= 2;
    QString body;
    if (!distilled) {
        body = prepareTranscript(text, labelled, participants.me, participants.them);
    } else {
        const QString distillationSystem =
            tuning.mapInstructionsOverride.value_or(distillationInstruction) + speakerNote +
            contextPart;
        // Progress is reported only on this path; a transcript handled in one piece reports
        // nothing from here. The move is fine because nothing below reads progress.
        body = co_await distilledBody(cut, distillationSystem, P, std::move(progress), token);
    }

    NotesRequest request;
    request.system = systemLead + speakerNote;
    request.prompt =
        notesPrompt(meetingTitle, attendees, scheduledDurationMinutes, distilled, body);
    request.participantsPrompt = P;
    co_return request;
}

}  // namespace tessarine
