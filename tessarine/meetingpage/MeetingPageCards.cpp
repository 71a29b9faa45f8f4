/*
 * Formats parts of an analysis document as the strings, rows and key-value maps that views bind
 * to, keeping nothing between calls. The card builders rest on the line builders: transcriptCard
 * takes its rows from transcriptRows, and practiceRows calls roleLine and briefText for each
 * scenario. A duration or minute value passes one finite-and-range check before it becomes a whole
 * count. The map keys are the contract with the views, so a key renamed here must be renamed there
 * too.
 */
#include "MeetingPageCards.h"

#include <cmath>
#include <limits>

#include "MeetingPageStyle.h"

namespace tessarine::MeetingPageCards {

namespace {

// Halves away from zero; nothing for a value no 64-bit count holds.
std::optional<qint64> roundedCount(double value) {
    // The bound sits just below 2^63, about 9.22e18, so llround never gets a value outside its
    // range. NaN and the infinities are caught by the first test.
    if (!std::isfinite(value) || std::fabs(value) >= 9.2e18)
        return std::nullopt;
    return qint64(std::llround(value));
}

QString text(const std::optional<MeetingAnalysis::Text>& value) {
    return value ? value->toString() : QString();
}

}  // namespace

QString flatTitle(QString title) {
    // The pair goes first; otherwise the loop below would turn its CR and its LF into a space
    // each, and a title broken once would show two.
    title.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    for (const char16_t c : {u'\r', u'\n', u'\u2028', u'\u2029'})
        title.replace(QChar(c), QLatin1Char(' '));
    return title;
}

QString reasonText(const MeetingAnalysis::Unanalyzable& info) {
    if (info.isNotAMeeting())
        return QObject::tr("It sounds like a video or audio clip, with no conversation to coach.");
    // A missing, zero or negative word count all read as no speech, so the sentences below can
    // rely on at least one word.
    if (!info.words || *info.words <= 0)
        return QObject::tr("There is no speech in it to coach.");
    const QString w =
        *info.words == 1 ? QObject::tr("1 word") : QObject::tr("%1 words").arg(*info.words);
    std::optional<double> minutes = info.minutes;
    // Dropping a value that has no whole count here is what lets the last branch dereference
    // roundedCount() without a test.
    if (minutes && !roundedCount(*minutes))
        minutes.reset();
    if (!minutes || *minutes <= 0)
        return QObject::tr("It has %1, which is too little to coach.").arg(w);
    // Tested before rounding: 0.7 minutes reads "under a minute" and is not rounded up to 1. From
    // there on, 1.4 gives "1 minute" and 1.5 gives "2 minutes".
    if (*minutes < 1)
        return QObject::tr("It has %1 in under a minute, which is too little to coach.").arg(w);
    const qint64 m = *roundedCount(*minutes);
    const QString ms = m == 1 ? QObject::tr("1 minute") : QObject::tr("%1 minutes").arg(m);
    return QObject::tr("It has %1 over %2, which is too little to coach.").arg(w, ms);
}

QVariantMap unanalyzableCard(const MeetingAnalysis::Unanalyzable& info) {
    return {{QStringLiteral("icon"),
             info.isNotAMeeting() ? QStringLiteral("film") : QStringLiteral("waveform")},
            {QStringLiteral("reasonText"), reasonText(info)}};
}

qsizetype wordCount(QStringView text) {
    qsizetype count = 0;
    // A word is counted at its first character, when the one before was blank or the text has just
    // begun. So "  one two\n" gives 2: runs of blanks and blanks at either end add nothing, and an
    // empty text gives 0.
    bool inWord = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // U+2028/U+2029 and the other separators count as breaks, as do controls like \n and \t.
        const bool blank = c.isSpace() || c.category() == QChar::Separator_Line ||
                           c.category() == QChar::Separator_Paragraph || c == QChar(0x85);
        if (!blank && !inWord)
            ++count;
        inWord = !blank;
    }
    return count;
}

QString summarySubtitle(QStringView summary) {
    return QObject::tr("Generated from the transcript · %1 words").arg(wordCount(summary));
}

QString transcriptSubtitle(const MeetingAnalysis& analysis) {
    // A duration of 89 seconds gives 1 min and 90 seconds gives 2; one that is not finite shows 0.
    const qint64 minutes = roundedCount(analysis.duration / 60).value_or(0);
    return QObject::tr("%1 min · %2 turns").arg(minutes).arg(analysis.turns.size());
}

QList<TranscriptRow> transcriptRows(const MeetingAnalysis& analysis, const SpeakerNames& names) {
    QList<TranscriptRow> rows;
    rows.reserve(analysis.turns.size());
    for (const auto& turn : analysis.turns) {
        // The values fill TranscriptRow by position, so their order must follow its fields:
        // swapping two strings or the two times would still compile. The label is made from the
        // start as it stands, while the stored start and end become 0 when they are not finite.
        rows.append({MeetingPageStyle::timeLabel(turn.start), analysis.speakerName(turn, names),
                     turn.speaker.is(u"Me"), turn.text.toString(),
                     std::isfinite(turn.start) ? turn.start : 0,
                     std::isfinite(turn.end) ? turn.end : 0});
    }
    return rows;
}

QVariantMap transcriptCard(const MeetingAnalysis& analysis, const SpeakerNames& names) {
    const bool timed = analysis.hasTurnTimes();
    QVariantList rows;
    if (timed) {
        for (const auto& row : transcriptRows(analysis, names)) {
            rows.append(QVariantMap{{QStringLiteral("time"), row.time},
                                    {QStringLiteral("speaker"), row.speaker},
                                    {QStringLiteral("me"), row.me},
                                    {QStringLiteral("text"), row.text},
                                    {QStringLiteral("start"), row.start},
                                    {QStringLiteral("end"), row.end}});
        }
    }
    // Built for timed transcripts too, because the copy text and the `empty` flag need it. The
    // view gets it under `plain` only when there are no timed rows to show in its place.
    const QString plain = analysis.plainTranscript(names);
    return {{QStringLiteral("subtitle"), transcriptSubtitle(analysis)},
            {QStringLiteral("timed"), timed},
            {QStringLiteral("rows"), rows},
            {QStringLiteral("plain"), timed ? QString() : plain},
            {QStringLiteral("empty"), plain.trimmed().isEmpty()},
            {QStringLiteral("copyText"), plain}};
}

QString roleLine(const MeetingAnalysis& analysis,
                 const MeetingAnalysis::PracticeScenario& scenario) {
    // "Interviewer" stands in only for an absent role; a role that is present but empty stays
    // empty.
    QString line =
        QObject::tr("Role-play with: ") +
        (scenario.characterRole ? scenario.characterRole->toString() : QObject::tr("Interviewer"));
    if (scenario.characterTrait && !scenario.characterTrait->toString().isEmpty())
        line += QStringLiteral(" · ") + scenario.characterTrait->toString();
    if (scenario.chapter) {
        const auto find = [&](qint64 n) -> const MeetingAnalysis::Chapter* {
            for (const auto& c : analysis.chapters)
                if (c.n == n)
                    return &c;
            return nullptr;
        };
        // The chapter numbered one below the scenario's value is tried first, then the value
        // itself. With chapters numbered 0 to 2, a value of 3 finds chapter 2, while 0 finds
        // nothing at -1 and falls back to chapter 0. The test against the minimum keeps the
        // subtraction from overflowing, and a value matching neither way leaves the line without a
        // chapter.
        const auto* chapter = *scenario.chapter > std::numeric_limits<qint64>::min()
                                  ? find(*scenario.chapter - 1)
                                  : nullptr;
        if (!chapter)
            chapter = find(*scenario.chapter);
        if (chapter)
            line += QObject::tr(" · from ") + chapter->title.toString();
    }
    return line;
}

QString briefText(const MeetingAnalysis::PracticeScenario& s) {
    // Unlike roleLine(), this puts in no default role and names no chapter.
    QString role = QObject::tr("Role-play with: ") + text(s.characterRole);
    if (s.characterTrait && !s.characterTrait->toString().isEmpty())
        role += QStringLiteral(" · ") + s.characterTrait->toString();
    QStringList lines{s.title.toString(),
                      QString(),
                      text(s.description),
                      QString(),
                      role,
                      QObject::tr("They open with: ") + text(s.openingLine),
                      QString(),
                      QObject::tr("Brief: ") + text(s.brief),
                      QString(),
                      QObject::tr("Judged on:")};
    // Without criteria the text ends at the "Judged on:" line.
    if (s.criteria)
        for (const auto& c : *s.criteria)
            lines.append(QStringLiteral("- ") + c.toString());
    return lines.join(u'\n');
}

QString sessionText(qint64 n) {
    if (n <= 0)
        return {};
    return n == 1 ? QObject::tr("1 session") : QObject::tr("%1 sessions").arg(n);
}

QVariantList practiceRows(const MeetingAnalysis& analysis,
                          const QList<MeetingAnalysis::PracticeScenario>& scenarios) {
    QVariantList rows;
    for (const auto& s : scenarios) {
        // Lower case because the role lands inside a sentence: "Hiring Manager" gives "Brief for
        // the hiring manager".
        const QString role =
            s.characterRole ? s.characterRole->toString().toLower() : QObject::tr("interviewer");
        QStringList criteria;
        if (s.criteria)
            for (const auto& c : *s.criteria)
                criteria.append(c.toString());
        rows.append(QVariantMap{
            {QStringLiteral("title"), s.title.toString()},
            {QStringLiteral("description"), text(s.description)},
            {QStringLiteral("roleLine"), roleLine(analysis, s)},
            {QStringLiteral("opening"), QStringLiteral("\u201C%1\u201D").arg(text(s.openingLine))},
            {QStringLiteral("briefEyebrow"), QObject::tr("Brief for the %1").arg(role)},
            {QStringLiteral("brief"), text(s.brief)},
            {QStringLiteral("criteria"), criteria},
            {QStringLiteral("copyText"), briefText(s)}});
    }
    return rows;
}

}  // namespace tessarine::MeetingPageCards
