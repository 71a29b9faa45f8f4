#pragma once

// What the cards at the foot of the chaptered page show: the cannot-coach sentence, the summary
// and transcript card heads and lines, and the practice scenarios' rows and brief. Pure functions
// of the chapter-analysis document; the views only bind to the maps they return.

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

#include "shared/MeetingAnalysis.h"

namespace tessarine::MeetingPageCards {

// A title on one line: each CR LF, CR, LF, U+2028 and U+2029 becomes one space.
QString flatTitle(QString title);

// Why the meeting cannot be coached, in one sentence. Minutes that are not finite or that no
// 64-bit count could hold are treated as absent.
QString reasonText(const MeetingAnalysis::Unanalyzable& info);
// {icon, reasonText} for the cannot-coach card.
QVariantMap unanalyzableCard(const MeetingAnalysis::Unanalyzable& info);

// Pieces between white space and line breaks (Unicode's notions of both).
qsizetype wordCount(QStringView text);
// "Generated from the transcript · N words".
QString summarySubtitle(QStringView summary);

using SpeakerNames = std::optional<QMap<QString, QString>>;

// "M min · N turns", M the duration's whole minutes rounded half away from zero.
QString transcriptSubtitle(const MeetingAnalysis& analysis);
struct TranscriptRow {
    QString time;
    QString speaker;
    bool me = false;
    QString text;
    double start = 0;
    double end = 0;
    bool operator==(const TranscriptRow&) const = default;
};
QList<TranscriptRow> transcriptRows(const MeetingAnalysis& analysis, const SpeakerNames& names);
// {subtitle, timed, rows (timed only), plain, copyText}.
QVariantMap transcriptCard(const MeetingAnalysis& analysis, const SpeakerNames& names);

// "Role-play with: <role or Interviewer>[ · trait][ · from <chapter title>]".
QString roleLine(const MeetingAnalysis& analysis,
                 const MeetingAnalysis::PracticeScenario& scenario);
// The plain-text brief the row's copy button puts on the clipboard.
QString briefText(const MeetingAnalysis::PracticeScenario& scenario);
// "" for n ≤ 0, "1 session", "N sessions".
QString sessionText(qint64 n);
// One map per scenario: {title, description, roleLine, opening, briefEyebrow, brief, criteria,
// copyText}.
QVariantList practiceRows(const MeetingAnalysis& analysis,
                          const QList<MeetingAnalysis::PracticeScenario>& scenarios);

// The practice section's own state: four optional row indices.
struct PracticeState {
    std::optional<qsizetype> open, copied, starting, failed;
    bool operator==(const PracticeState&) const = default;
    // Another value of the scenarios: what the rows showed no longer applies (a practice still
    // opening keeps its row).
    void scenariosChanged() { open.reset(), copied.reset(), failed.reset(); }
    void toggleDetails(qsizetype row) { open = open == row ? std::nullopt : std::optional(row); }
    void start(qsizetype row) { starting = row, failed.reset(); }
    // `sameList`: the scenarios are still the value the practice was started from; otherwise
    // its result marks no row of the new list.
    void finished(qsizetype row, bool opened, bool sameList) {
        starting.reset();
        if (!opened && sameList)
            failed = row;
    }
};

}  // namespace tessarine::MeetingPageCards
