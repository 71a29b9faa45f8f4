#pragma once

#include <QtQml/qqmlregistration.h>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QTimeZone>
#include <QVariant>
#include <QVariantMap>

#include <optional>

#include "shared/Meeting.h"
#include "shared/MeetingAnalysis.h"

namespace tessarine {

class MeetingPageModel;

// The chaptered page's cards and view values: the chapter section and chapter cards, the summary,
// transcript and practice cards, the cannot-coach card, the details row and popover header, the
// header's chapter-analysis entry, and the store's flags of the passes the page runs; with the
// callbacks that start those passes. The cards are made again only when the document changes.
class MeetingPageChaptered : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("a part of MeetingPageModel")

    Q_PROPERTY(QVariantMap unanalyzable READ unanalyzableValue NOTIFY changed)
    // The cannot-coach card: {icon, reasonText}; empty when the meeting can be coached.
    Q_PROPERTY(QVariantMap unanalyzableCard READ unanalyzableCard NOTIFY changed)
    // The practice section's rows ({title, description, roleLine, opening, briefEyebrow, brief,
    // criteria, copyText}), undefined when none were ever generated.
    Q_PROPERTY(QVariant practiceScenarios READ practiceScenarios NOTIFY chapteredCardsChanged)
    // A new chapter analysis of the meeting is running: no scenarios can be made meanwhile.
    Q_PROPERTY(bool isBlocked READ isBlocked NOTIFY changed)
    // The summary card ({subtitle}; empty when the analysis has no summary) and the transcript
    // card ({subtitle, timed, rows, plain, empty, copyText}).
    Q_PROPERTY(QVariantMap summaryCard READ summaryCard NOTIFY chapteredCardsChanged)
    Q_PROPERTY(QVariantMap transcriptCard READ transcriptCard NOTIFY chapteredCardsChanged)
    // The chapter section: hint, legend, listening notice, and the chapter and voice moment it
    // opens with (undefined when none).
    Q_PROPERTY(QVariantMap chapterSection READ chapterSectionValue NOTIFY chapteredCardsChanged)
    Q_PROPERTY(QVariant firstOpenChapter READ firstOpenChapter NOTIFY changed)
    Q_PROPERTY(QVariant firstVoiceSelection READ firstVoiceSelection NOTIFY changed)
    // The details popover's header: "Tue, Mar 4 · 3:05 PM · 42 min".
    Q_PROPERTY(QString detailsHeader READ detailsHeader NOTIFY changed)
    // The details row under the title: {date ("Mar 14"), job (its label or "No job"),
    // singleSpeaker, estimatedTimes}.
    Q_PROPERTY(QVariantMap detailsRow READ detailsRow NOTIFY changed)
    Q_PROPERTY(int chapterEntry READ chapterEntryValue NOTIFY changed)
    Q_PROPERTY(bool chapterEntryAllowed READ chapterEntryAllowed NOTIFY changed)
    Q_PROPERTY(QString chapterEntryTooltip READ chapterEntryTooltip NOTIFY changed)
    Q_PROPERTY(QString chapterErrorText READ chapterErrorText NOTIFY changed)
    Q_PROPERTY(bool isGeneratingPractice READ isGeneratingPractice NOTIFY changed)
    Q_PROPERTY(QString practiceError READ practiceError NOTIFY changed)
    Q_PROPERTY(bool isVoiceRunning READ isVoiceRunning NOTIFY changed)

public:
    // What the header's chapter-analysis entry shows.
    enum class ChapterEntry { None, AnalyzeButton, Analyzing, Stale, Failed };
    Q_ENUM(ChapterEntry)

    explicit MeetingPageChaptered(MeetingPageModel& page);

    std::optional<MeetingAnalysis::Unanalyzable> unanalyzableReason() const;
    QVariantMap unanalyzableValue() const;
    QVariantMap unanalyzableCard() const;
    QVariant practiceScenarios() const { return practiceScenarios_; }
    bool isBlocked() const;
    QVariantMap summaryCard() const { return summaryCard_; }
    QVariantMap transcriptCard() const { return transcriptCard_; }
    QVariantMap chapterSectionValue() const { return chapterSection_; }
    QVariant firstOpenChapter() const;
    QVariant firstVoiceSelection() const;
    // The chapter, summary, transcript and practice cards made again from the document; signals
    // only when one of them changed.
    void refreshCards();

    // The scheduled start (else the creation date) as weekday, month and day, the short time, and
    // the whole minutes of `duration` when there is at least one.
    static QString detailsHeader(const Meeting& meeting, double duration,
                                 const QLocale& locale = QLocale(),
                                 const QTimeZone& zone = QTimeZone::systemTimeZone());
    // With the meeting's own duration, else its analysis's.
    QString detailsHeader() const;
    QVariantMap detailsRow() const;

    ChapterEntry chapterEntry() const;
    int chapterEntryValue() const { return int(chapterEntry()); }
    bool chapterEntryAllowed() const;
    QString chapterEntryTooltip() const;
    QString chapterErrorText() const;
    bool isGeneratingPractice() const;
    QString practiceError() const;
    bool isVoiceRunning() const;

    // The card of the chapter numbered n; an empty map when no chapter has that number.
    Q_INVOKABLE QVariantMap chapterCard(const QVariant& n) const;
    // A chapter card's "Hear it": plays that voice marker of the document to its end (and 0.8 s
    // more); an index outside the markers plays nothing.
    Q_INVOKABLE void hearVoiceMoment(int index);
    Q_INVOKABLE void startChapterAnalysis();
    Q_INVOKABLE void keepMeeting();
    Q_INVOKABLE void generateChapterPractice();
    Q_INVOKABLE void retryVoiceMoments();

Q_SIGNALS:
    void changed();
    // The chapter section's, summary's, transcript's and practice's values: apart from `changed`,
    // which fires on every store change, so that a page of 900 turns does not convert them all
    // again each time.
    void chapteredCardsChanged();

private:
    MeetingPageModel& page_;
    QVariant practiceScenarios_;
    QVariantMap summaryCard_;
    QVariantMap transcriptCard_;
    QVariantMap chapterSection_;
};

}  // namespace tessarine
