/*
 * Checks how fillers are found in a transcript and summed up, from single tokens to the finished
 * sentence. Two helpers reduce the output to values that compare easily: one runs the whole
 * summary and keeps word and time, the other scans a single line and keeps the context and counts
 * too. The later tests feed generated transcripts of known size, so that rate, assessment and
 * wording follow from the filler count and the duration. The last test changes process-wide locale
 * settings and must put them back.
 */
#include <gtest/gtest.h>

#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "localai/LocalInsightsFillerWords.h"

using namespace tessarine;
using namespace tessarine::LocalInsightsSpec;

namespace {

// "word@seconds" per instance of the transcript, in English unless told.
QStringList found(const QString& transcript, const char* locale = "en_US") {
    // The 60 is the meeting length in seconds. It affects the rate, which this helper drops, so
    // any test of the rate has to call fillerWordsSummary itself.
    const FillerWordsAnalysis analysis =
        fillerWordsSummary(transcript, QString::fromUtf8(locale), 60);
    QStringList out;
    for (const FillerWordInstance& i : analysis.instances)
        out.append(i.word + u'@' + QString::number(i.timestamp));
    return out;
}

struct Scan {
    QList<FillerInstance> instances;
    QHash<QString, qint64> counts;
    // Fillers in order of first appearance. The hash has no dependable order of its own, so this
    // list has to be kept beside it.
    QStringList order;
};

Scan scan(const QString& line, const char* locale = "en") {
    Scan s;
    // The scan appends its results to the three members passed in, so each call starts from a
    // fresh Scan.
    scanFillerLine(line, fillerLocaleConfig(QString::fromUtf8(locale)), s.instances, s.counts,
                   s.order);
    return s;
}

// A transcript of `count` fillers, one "um" per line.
QString ums(int count) {
    // Every line starts with "Me:", so all of them count as the user's, and the number of fillers
    // equals `count`.
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines.append(u"Me: [0:01] um"_qs);
    return lines.join(u'\n');
}

}  // namespace

TEST(FillerWords, TheWorkedLineGivesThreeInstancesWithTheirContext) {
    const Scan s = scan(u"[0:05] Um, I think, like, you know, it's fine."_qs);
    ASSERT_EQ(s.instances.size(), 3);
    // The filler is reported in lower case, while the context keeps the spelling of the line but
    // loses its punctuation. The context reaches five words past the filler, so it stops at "know"
    // here; for "like" and "you know" the line ends first.
    EXPECT_EQ(s.instances[0], (FillerInstance{u"um"_qs, 5, u"Um I think like you know"_qs}));
    EXPECT_EQ(s.instances[1],
              (FillerInstance{u"like"_qs, 5, u"Um I think like you know it's fine"_qs}));
    EXPECT_EQ(s.instances[2],
              (FillerInstance{u"you know"_qs, 5, u"Um I think like you know it's fine"_qs}));
    EXPECT_EQ(s.order, (QStringList{u"um"_qs, u"like"_qs, u"you know"_qs}));
    EXPECT_EQ(s.counts.value(u"like"_qs), 1);
}

TEST(FillerWords, ContextRulesForLikeRightAndPhrases) {
    struct Case {
        const char* transcript;
        QStringList instances;
    };
    // "like" is dropped after words such as "would", "looks" or "I", but counts at the start of a
    // line or after "so". "right" counts when a comma or question mark follows, not before a
    // semicolon, a colon, another word or the end of the line. A phrase needs its words side by
    // side: a timestamp inside "you know" breaks it. An instance takes the last timestamp before
    // it on its line, so [2:05] gives 2 * 60 + 5 = 125.
    const Case cases[] = {
        {"Me: [1:00] I would like to say", {}},
        {"Me: it looks like rain", {}},
        {"Me: I, like, said", {}},  // punctuation does not hide the predecessor
        {"Me: Like I said", {u"like@0"_qs}},
        {"Me: so like whatever", {u"like@0"_qs}},
        {"Me: Right, let's start.", {u"right@0"_qs}},
        {"Me: [0:02] right [0:03] ?", {u"right@2"_qs}},  // timestamps passed over on the way
        {"Me: turn right now", {}},
        {"Me: right; next", {}},
        {"Me: right: next", {}},
        {"Me: that's right", {}},
        {"Me: you [0:10] know", {}},
        {"Me: You Know", {u"you know@0"_qs}},
        {"Me: i mean, kind of sort of", {u"i mean@0"_qs, u"kind of@0"_qs, u"sort of@0"_qs}},
        {"Me: um [2:05] uh", {u"um@0"_qs, u"uh@125"_qs}},
        {"Me: uh\nMe: [0:30] um\nMe: er",
         {u"uh@0"_qs, u"um@30"_qs, u"er@0"_qs}},  // per line from 0
        {"Me:\t  um", {u"um@0"_qs}},
        {"Me: UMM... ERR?", {u"umm@0"_qs, u"err@0"_qs}},
        {"Me: umbrella hmmm", {}},  // whole words only
    };
    for (const Case& c : cases)
        EXPECT_EQ(found(QString::fromUtf8(c.transcript)), c.instances) << c.transcript;
}

TEST(FillerWords, TheUsersLinesAreTheMeLinesWhenThereAreAny) {
    // Once one "Me:" line exists, the other speakers' fillers are ignored. Without any, the next
    // two checks show that the whole transcript is scanned, with or without speaker names.
    EXPECT_EQ(found(u"Them: um\nMe: uh\nThem: like"_qs), QStringList{u"uh@0"_qs});
    EXPECT_EQ(found(u"Them: um\nOther: uh"_qs), (QStringList{u"um@0"_qs, u"uh@0"_qs}));
    EXPECT_EQ(found(u"[0:00] um so, basically"_qs), (QStringList{u"um@0"_qs, u"basically@0"_qs}));
    // "Me:" counts only at the start of a line, in that case.
    EXPECT_EQ(found(u" Me: um\nme: uh"_qs), (QStringList{u"um@0"_qs, u"uh@0"_qs}));
}

TEST(FillerWords, LanguagesComeFromTheLocale) {
    struct Case {
        const char* locale;
        const char* language;
    };
    // The language part decides, whatever its case and whether a hyphen or an underscore follows.
    // An unlisted language, an empty string and a missing locale all fall back to English.
    const Case cases[] = {{"fr_FR", "fr"}, {"fr_CA", "fr"}, {"de-AT", "de"}, {"DE_de", "de"},
                          {"es", "es"},    {"pt_BR", "en"}, {"", "en"},      {nullptr, "en"}};
    for (const Case& c : cases) {
        // A null pointer becomes nullopt, which keeps "no locale" apart from the empty string as a
        // case of its own.
        const std::optional<QString> locale =
            c.locale ? std::optional<QString>(QString::fromUtf8(c.locale)) : std::nullopt;
        // Compares addresses, not contents: the lookup must return a reference to the entry in the
        // shared table, and an equal copy would fail.
        EXPECT_EQ(&fillerLocaleConfig(locale),
                  &*fillerLocaleConfigs().constFind(QString::fromUtf8(c.language)))
            << (c.locale ? c.locale : "none");
    }
    // Pins the size of the English list, so adding or removing a predecessor means changing this
    // number as well.
    EXPECT_EQ(fillerLocaleConfigs().value(u"en"_qs).likeSkipPredecessors.size(), 56);
}

TEST(FillerWords, WordsOfEveryAlphabetMatch) {
    struct Case {
        const char* transcript;
        const char* locale;
        QStringList instances;
    };
    const Case cases[] = {
        {"Me: äh, ich meine, ähm", "de_DE", {u"äh@0"_qs, u"ich meine@0"_qs, u"ähm@0"_qs}},
        {"Me: ÄH halt", "de_DE", {u"äh@0"_qs, u"halt@0"_qs}},
        {"Me: euh, voilà, tu sais", "fr_FR", {u"euh@0"_qs, u"voilà@0"_qs, u"tu sais@0"_qs}},
        // A decomposed "à" (a and a combining grave) is the same word.
        {"Me: voila\u0300!", "fr_FR", {u"voilà@0"_qs}},
        {"Me: bueno, por así decirlo, o sea",
         "es_ES",
         {u"bueno@0"_qs, u"por así decirlo@0"_qs, u"o sea@0"_qs}},
        // A letter outside A to Z no longer splits a word: "hähm" is neither "h" nor "ähm".
        {"Me: hähm", "de_DE", {}},
        {"Me: naïve um", "en", {u"um@0"_qs}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(found(QString::fromUtf8(c.transcript), c.locale), c.instances) << c.transcript;
}

// A timestamp becomes minutes * 60 + seconds, so [12:05] is 725 and the Arabic-Indic one below is
// 65. Both the straight and the curly apostrophe stay inside a word. A digit cannot begin a word,
// which is why "2x" yields just "x".
TEST(FillerWords, Tokens) {
    using Kind = FillerToken::Kind;
    EXPECT_EQ(fillerTokens(u"[12:05] don't, you’d!"_qs),
              (QList<FillerToken>{{Kind::Timestamp, 725, {}},
                                  {Kind::Word, 0, u"don't"_qs},
                                  {Kind::Punct, 0, u","_qs},
                                  {Kind::Word, 0, u"you’d"_qs},
                                  {Kind::Punct, 0, u"!"_qs}}));
    // Digits of other scripts are digits; a word may hold digits after its first letter.
    EXPECT_EQ(fillerTokens(u"[١:٠٥] a1_b 2x"_qs), (QList<FillerToken>{{Kind::Timestamp, 65, {}},
                                                                      {Kind::Word, 0, u"a1_b"_qs},
                                                                      {Kind::Word, 0, u"x"_qs}}));
    // A timestamp of twenty digits saturates instead of wrapping around.
    const QList<FillerToken> huge = fillerTokens(u"[99999999999999999999:99999999999999999999]"_qs);
    ASSERT_EQ(huge.size(), 1);
    // Converting to double rounds the largest qint64 up to 2^63.
    const double largest = double(std::numeric_limits<qint64>::max());
    // Minutes and seconds are each capped first and then combined as doubles; in qint64 the
    // multiplication by 60 would overflow. The result, 61 * 2^63, is exact in a double, so plain
    // equality works.
    EXPECT_EQ(huge[0].seconds, largest * 60 + largest);
    EXPECT_TRUE(std::isfinite(huge[0].seconds));
    EXPECT_GT(huge[0].seconds, 0);
    // A lone surrogate stops nothing.
    EXPECT_EQ(found(u"Me: um "_qs + QChar(0xd800) + u" uh"_qs),
              (QStringList{u"um@0"_qs, u"uh@0"_qs}));
}

// The tokeniser reads lines by hand; its tokens are those of the token pattern over the composed
// line, also where a timestamp breaks off half-way, a letter lies outside the basic plane or a
// digit is not ASCII.
TEST(FillerWords, TokensAreThoseOfThePattern) {
    using Kind = FillerToken::Kind;
    // Goes by code points because a digit outside the basic plane, such as U+1D7CF, takes two
    // QChars, neither of which has a digit value. "05" gives 0 * 10 + 5 = 5.
    const auto number = [](const QString& digits) {
        double value = 0;
        for (const char32_t c : digits.toUcs4())
            value = value * 10 + QChar::digitValue(c);
        return value;
    };
    // Builds the expected tokens from the capture groups: 1 and 2 hold minutes and seconds, 3 a
    // word, 4 a punctuation mark. Text that matches none of them is passed over by the global
    // match, just as the tokeniser must skip it.
    const auto byPattern = [&](const QString& line) {
        QList<FillerToken> tokens;
        QRegularExpressionMatchIterator it = fillerTokenPattern().globalMatch(line);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            if (m.hasCaptured(1))
                tokens.append(
                    {Kind::Timestamp, number(m.captured(1)) * 60 + number(m.captured(2)), {}});
            else if (m.hasCaptured(3))
                tokens.append({Kind::Word, 0, m.captured(3)});
            else
                tokens.append({Kind::Punct, 0, m.captured(4)});
        }
        return tokens;
    };
    const char* lines[] = {
        "[1:2 um [:5] uh [3:] er [4:05 ] ah [[0:07]] [0:08][0:09]x",
        "\U0001D400bc x\U0001D400 [\U0001D7CE:\U0001D7CF] 1st _under a_b",
        "It\u2019s don't 'quoted' \u2018single\u2019 rock\u2019n\u2019roll",
        "\u00aa\u00b5\u00ba \u00c0\u00d7\u00f7\u00ff \u01c5a \u0130stanbul \u212a \u00df",
        "e\u0301t\u00e9 \u0301acute \u0905\u093f\u0924 \u4e2d\u6587 \u0661\u0662x\u0663",
        "a,b.c?d!e;f:g -h (i) \"j\" \u00a0k\u2003l \u2014 m\u2026",
    };
    for (const char* line : lines) {
        const QString text = QString::fromUtf8(line);
        // The tokeniser gets the raw text and the pattern the composed one, so they agree only if
        // the tokeniser composes the line itself. An "e" followed by U+0301, for example, has to
        // come out as the single letter é.
        EXPECT_EQ(fillerTokens(text), byPattern(text.normalized(QString::NormalizationForm_C)))
            << line;
    }
}

// The context is up to five words on either side, with other tokens neither shown nor counted.
// Around "SEVEN" that leaves out "one", the sixth word back.
TEST(FillerWords, SurroundingTextAndRanking) {
    const QList<FillerToken> tokens =
        fillerTokens(u"one two, three [0:01] four five six SEVEN eight nine ten eleven twelve"_qs);
    // Index 8 is "SEVEN" (the comma and the timestamp are tokens too).
    EXPECT_EQ(surroundingText(tokens, 8, 1),
              u"two three four five six SEVEN eight nine ten eleven twelve");
    // The last argument is the length of the match in tokens: "one two" is the match and five
    // words follow. Having nothing before index 0 merely shortens the context.
    EXPECT_EQ(surroundingText(tokens, 0, 2), u"one two three four five six SEVEN");

    QHash<QString, qint64> counts;
    QStringList order;
    // Gives like 3, um 3, uh 1. The tie goes to "like" because it appeared first; three more "uh"
    // below make 4 and move it to the front, although it was seen last.
    for (const char* f : {"like", "um", "uh", "um", "like", "um", "like"})
        countFiller(QString::fromUtf8(f), counts, order);
    EXPECT_EQ(order, (QStringList{u"like"_qs, u"um"_qs, u"uh"_qs}));
    EXPECT_EQ(rankedFillerWords(order, counts), (QStringList{u"like"_qs, u"um"_qs, u"uh"_qs}));
    countFiller(u"uh"_qs, counts, order);
    countFiller(u"uh"_qs, counts, order);
    countFiller(u"uh"_qs, counts, order);
    EXPECT_EQ(rankedFillerWords(order, counts), (QStringList{u"uh"_qs, u"like"_qs, u"um"_qs}));
}

TEST(FillerWords, TheSummarySentence) {
    // um 3, like 3, uh 1, "like" first.
    const QString transcript = u"Me: like um like\nMe: um uh\nMe: like um"_qs;
    const FillerWordsAnalysis a = fillerWordsSummary(transcript, u"en_US"_qs, 600);
    EXPECT_EQ(a.totalCount, 7);
    // 7 fillers in 600 seconds are 7 / 10 per minute. 0.7 has no exact binary form, hence the
    // comparison with a tolerance.
    EXPECT_DOUBLE_EQ(a.countPerMinute, 0.7);
    EXPECT_EQ(a.assessment, FillerWordAssessment::Low);
    EXPECT_EQ(
        a.comparisonNote,
        u"7 filler words across the meeting (~0.7/min). Most common: \"like\", \"um\", \"uh\".");

    // Thirty seconds count as a full minute, so the rate is 3.0 and not 6.0. The same floor gives
    // a duration of 0 a rate of 1.0 below, rather than a division by zero.
    const FillerWordsAnalysis three = fillerWordsSummary(ums(3), std::nullopt, 30);
    EXPECT_EQ(three.countPerMinute, 3.0);
    EXPECT_EQ(three.assessment, FillerWordAssessment::Moderate);
    EXPECT_EQ(
        three.comparisonNote,
        u"3 filler words across the meeting (~3.0/min). Most common: \"um\". Room to trim the most "
        u"frequent ones.");

    EXPECT_TRUE(fillerWordsSummary(ums(1), std::nullopt, 0)
                    .comparisonNote.startsWith(u"1 filler words across the meeting (~1.0/min)."));
    // One decimal the way "%.1f" rounds the exact value: a quarter is 0.2.
    EXPECT_TRUE(fillerWordsSummary(ums(1), std::nullopt, 240)
                    .comparisonNote.startsWith(u"1 filler words across the meeting (~0.2/min)."));

    const QString pausing = u" Try pausing silently where you’d normally reach for a filler."_qs;
    struct Case {
        int fillers;
        FillerWordAssessment assessment;
    };
    // At 60 seconds the count is the rate, so the cases sit on both sides of each limit: 1 and 2,
    // 4 and 5, 9 and 10.
    for (const Case c :
         {Case{1, FillerWordAssessment::Low}, Case{2, FillerWordAssessment::Moderate},
          Case{4, FillerWordAssessment::Moderate}, Case{5, FillerWordAssessment::High},
          Case{9, FillerWordAssessment::High}, Case{10, FillerWordAssessment::Excessive}}) {
        const FillerWordsAnalysis s = fillerWordsSummary(ums(c.fillers), std::nullopt, 60);
        EXPECT_EQ(s.assessment, c.assessment) << c.fillers;
        EXPECT_EQ(s.comparisonNote.endsWith(pausing), c.fillers >= 5) << c.fillers;
        // A Low note ends with the list of words. From Moderate upwards a piece of advice follows
        // it, and from High upwards that advice is the pausing sentence.
        EXPECT_EQ(s.comparisonNote.endsWith(u"\"um\"."), c.fillers < 2) << c.fillers;
    }
}

TEST(FillerWords, NoFillersAndFreshIds) {
    const FillerWordsAnalysis none = fillerWordsSummary(u"Me: [0:01] all clear"_qs, u"en"_qs, 120);
    EXPECT_EQ(none.totalCount, 0);
    EXPECT_EQ(none.countPerMinute, 0);
    EXPECT_TRUE(none.instances.isEmpty());
    EXPECT_EQ(none.assessment, FillerWordAssessment::Low);
    EXPECT_EQ(none.comparisonNote, u"No filler words detected — nice clean delivery.");
    // An empty transcript with no duration and no locale must reach the same sentence.
    EXPECT_EQ(fillerWordsSummary(QString(), std::nullopt, 0).comparisonNote, none.comparisonNote);

    const FillerWordsAnalysis some = fillerWordsSummary(ums(3), std::nullopt, 60);
    // A set drops duplicates, so a final size of 3 proves that the ids differ.
    QSet<QString> ids;
    for (const FillerWordInstance& i : some.instances) {
        EXPECT_FALSE(QUuid::fromString(i.id).isNull());
        EXPECT_EQ(i.id, i.id.toUpper());
        // 32 hex digits and 4 hyphens; the form with braces would have 38 characters.
        EXPECT_EQ(i.id.size(), 36);
        ids.insert(i.id);
    }
    EXPECT_EQ(ids.size(), 3);
}

TEST(FillerWords, TheRateHasAPointInEveryLocale) {
    // A default-constructed QLocale takes the current default, so this has to come before
    // setDefault.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const char* numeric = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string that the query returned.
    const std::string saved = numeric ? numeric : "C";
    // When the system has the locale, printf itself would write a comma now.
    const bool comma =
        std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "de_DE");
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.1f", 1.5);
    // Must run while both locales are still German; 3 fillers in 120 seconds make 1.5 per minute.
    const QString note = fillerWordsSummary(ums(3), std::nullopt, 120).comparisonNote;
    std::setlocale(LC_NUMERIC, saved.c_str());
    // Without a German system locale this check is skipped, and the note is then tested against
    // Qt's German default alone. EXPECT does not leave the function on failure, so the Qt locale
    // is restored either way.
    if (comma)
        EXPECT_STREQ(printed, "1,5");
    QLocale::setDefault(before);
    EXPECT_TRUE(note.startsWith(u"3 filler words across the meeting (~1.5/min)."));
}
