#pragma once

// One transcript from the two sides of a call: timed words of each side grouped into segments
// ("Me" for the microphone, "Them" for the system audio, shifted onto the microphone's
// timeline), ordered by start, cleaned of recognition noise, and rendered as plain text.
// Every function is pure and safe on any thread.

#include <QList>
#include <QSet>
#include <QString>

#include <utility>

#include "shared/TranscriptSegment.h"
#include "shared/TranscriptionService.h"

namespace tessarine {

namespace TranscriptAssembly {

// A new segment wherever a word starts more than this long after the previous word's end.
inline constexpr double wordGapSeconds = 0.85;

// Groups one side's words, in the order given, into segments of `speaker` with `offset`
// added to every time. A group starts at its first word and ends at its last word's end.
QList<TranscriptSegment> segmentsFromWords(const QList<LiveTranscriptionWordSegment>& words,
                                           TranscriptSegment::Speaker speaker, double offset);
// Stable, by start time only.
void sortByStart(QList<TranscriptSegment>& segments);
// TranscriptCleanup::clean of each segment in order, dropping those it drops.
QList<TranscriptSegment> cleaned(const QList<TranscriptSegment>& segments);
// Each segment again with a fresh id and its times moved by `offset` (system-side segments onto
// the microphone's timeline).
QList<TranscriptSegment> shifted(const QList<TranscriptSegment>& segments, double offset);

}  // namespace TranscriptAssembly

namespace TranscriptCleanup {

// Short courtesy and filler phrases, compared in lower case.
const QSet<QString>& fillerPhrases();
// Words that alone make a segment noise.
const QSet<QString>& bareFillers();

// A run of three or more equal filler sentences ("Thank you. Thank you. Thank you.") kept once;
// the text unchanged (and false) when nothing collapsed.
std::pair<QString, bool> collapseRepeatedSentences(const QString& text);
// A run of three or more equal filler phrases of one or two words ("um um um") kept once.
std::pair<QString, bool> collapseRepeatedPhrases(const QString& text);
// Every clause is a filler phrase (also true for a text with no clause at all).
bool isOnlyFiller(const QString& text);
// The segment cleaned, with a new id and no speaker label; nothing when it is only noise.
std::optional<TranscriptSegment> clean(const TranscriptSegment& segment);

}  // namespace TranscriptCleanup

namespace TranscriptText {

// One paragraph per run of one speaker ("Me: " or "Them: " and the texts joined with spaces),
// paragraphs separated by a blank line.
QString render(const QList<TranscriptSegment>& segments);

}  // namespace TranscriptText

}  // namespace tessarine
