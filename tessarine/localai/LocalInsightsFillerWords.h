#pragma once

// The filler-words section of a private-mode insights document, computed on this computer from
// the transcript rather than asked of the language model: the user's own lines are cut into
// tokens, the filler words and phrases of the user's language are found with a few context
// rules, counted, and summed up in one sentence the meeting page shows.
//
// The vocabularies and the token pattern are constants built once on first use (safe when
// several threads get there together); each summary starts from empty counts.

#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

#include "shared/MeetingInsights.h"

namespace tessarine::LocalInsightsSpec {

// The filler vocabulary of one language, all in lower case.
struct FillerLocaleConfig {
    // Multi-word fillers, words separated by single blanks.
    QStringList phrases;
    QStringList words;
    // A "like" whose nearest preceding word (timestamps and punctuation passed over) is one of
    // these is no filler ("looks like rain", "I would like").
    QSet<QString> likeSkipPredecessors;
    // Words that are fillers only when a , . ? or ! follows them ("Right, let's start").
    QSet<QString> requireTrailingPunct;
};

// "en", "es", "fr" and "de".
const QHash<QString, FillerLocaleConfig>& fillerLocaleConfigs();
// The vocabulary of the locale's language ("fr_CA" French, "de-AT" German), English for any
// other language and for no identifier.
const FillerLocaleConfig& fillerLocaleConfig(const std::optional<QString>& localeIdentifier);

// One token of a transcript line.
struct FillerToken {
    enum class Kind {
        Timestamp,  // "[m:ss]", any number of digits either side: `seconds`
        Word,   // a letter and then letters, marks, digits, "_", "'" or "’": `text` as written
        Punct,  // one of , . ? ! ; : as `text`
    };
    Kind kind = Kind::Word;
    double seconds = 0;
    QString text;
    bool operator==(const FillerToken&) const = default;
};

// The tokeniser's pattern (Unicode letters, digits and blanks), compiled once.
const QRegularExpression& fillerTokenPattern();
// The tokens of one line, left to right; text between them (blanks, other symbols) gives none.
// A timestamp's minutes and seconds saturate at the largest 64-bit integer, so even a run of
// twenty digits gives a finite time.
QList<FillerToken> fillerTokens(const QString& line);

// One detected filler: the lower-cased word, or the phrase as configured.
struct FillerInstance {
    QString word;
    double timestamp = 0;
    QString surroundingText;
    bool operator==(const FillerInstance&) const = default;
};

// Scans one line (timestamps start at 0 for every line) and appends what it finds: the
// instances in order, each filler's count, and each filler the first time it is seen.
void scanFillerLine(const QString& line, const FillerLocaleConfig& config,
                    QList<FillerInstance>& instances, QHash<QString, qint64>& counts,
                    QStringList& order);
// The nearest five words before `index`, the `wordCount` words from `index` on and the next
// five words after those, joined by blanks; timestamps and punctuation left out.
QString surroundingText(const QList<FillerToken>& tokens, qsizetype index, qsizetype wordCount);
// One more of `filler`; a filler seen for the first time joins `order`.
void countFiller(const QString& filler, QHash<QString, qint64>& counts, QStringList& order);
// The distinct fillers, most frequent first; equal counts in their order of first appearance.
QStringList rankedFillerWords(const QStringList& order, const QHash<QString, qint64>& counts);

// A number with one decimal and a point, in every locale: the rate here and the meeting's
// length in the insights prompts.
QString oneDecimal(double value);

// The whole section. The transcript's lines read "speaker: [m:ss] text"; when any line begins
// with "Me:" only those lines are the user's, otherwise every line is. The duration (seconds)
// gives the rate per minute; under a minute counts as one.
FillerWordsAnalysis fillerWordsSummary(const QString& transcript,
                                       const std::optional<QString>& localeIdentifier,
                                       double durationSeconds);

}  // namespace tessarine::LocalInsightsSpec
