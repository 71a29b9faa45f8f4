#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

#include "livemeeting/LiveRecording.h"
#include "shared/LiveTranscript.h"

namespace tessarine {

class LiveBriefModel;

// The state of the page of a running recording that is not the recording itself: which
// floating card is open, whether the user wants the live brief, whether its pane can be seen,
// and the texts of the status line derived from the recording.
class RecordingSessionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tessarine::LiveRecording* recording READ recording WRITE setRecording NOTIFY
                   recordingChanged)
    Q_PROPERTY(
        bool isSelectedPage READ isSelectedPage WRITE setSelectedPage NOTIFY paneInputsChanged)
    Q_PROPERTY(
        bool windowOnScreen READ windowOnScreen WRITE setWindowOnScreen NOTIFY paneInputsChanged)
    Q_PROPERTY(double offeredWidth READ offeredWidth WRITE setOfferedWidth NOTIFY paneInputsChanged)
    // Whether the live brief can run at all (never in private mode) and whether it holds a brief;
    // set by the brief model's owner.
    Q_PROPERTY(
        bool briefAvailable READ briefAvailable WRITE setBriefAvailable NOTIFY paneInputsChanged)
    Q_PROPERTY(bool hasBrief READ hasBrief WRITE setHasBrief NOTIFY paneInputsChanged)
    Q_PROPERTY(bool briefVisible READ briefVisible WRITE setBriefVisible NOTIFY paneInputsChanged)
    Q_PROPERTY(bool showsBriefPane READ showsBriefPane NOTIFY paneInputsChanged)
    Q_PROPERTY(bool briefPaneOnScreen READ briefPaneOnScreen NOTIFY briefPaneOnScreenChanged)
    // "", "transcript" or "ask".
    Q_PROPERTY(QString card READ cardName NOTIFY cardChanged)
    Q_PROPERTY(bool hasMeLines READ hasMeLines NOTIFY transcriptStatsChanged)
    Q_PROPERTY(bool hasThemLines READ hasThemLines NOTIFY transcriptStatsChanged)
    Q_PROPERTY(QString meSpeakingText READ meSpeakingText NOTIFY transcriptStatsChanged)
    Q_PROPERTY(QString themSpeakingText READ themSpeakingText NOTIFY transcriptStatsChanged)
    Q_PROPERTY(QString processingStageText READ processingStageText NOTIFY stageChanged)
    Q_PROPERTY(bool showsProcessingChip READ showsProcessingChip NOTIFY stageChanged)
    Q_PROPERTY(QString dateText READ dateText NOTIFY stageChanged)
    Q_PROPERTY(tessarine::LiveBriefModel* brief READ brief CONSTANT)

public:
    enum class Card { Transcript, Ask };

    // The stored setting behind `briefVisible`; absent means shown.
    inline static const QString briefVisibleKey = QStringLiteral("liveBriefPaneVisible");
    static constexpr double briefPaneMinimumWidth = 960;

    explicit RecordingSessionModel(QObject* parent = nullptr);
    ~RecordingSessionModel() override;

    // The page's one live brief, told of the transcript, the recording and the pane's visibility.
    LiveBriefModel* brief() const { return brief_; }

    LiveRecording* recording() const { return recording_; }
    void setRecording(LiveRecording* recording);

    bool isSelectedPage() const { return isSelectedPage_; }
    void setSelectedPage(bool value);
    bool windowOnScreen() const { return windowOnScreen_; }
    void setWindowOnScreen(bool value);
    double offeredWidth() const { return offeredWidth_; }
    void setOfferedWidth(double value);
    bool briefAvailable() const { return briefAvailable_; }
    void setBriefAvailable(bool value);
    bool hasBrief() const { return hasBrief_; }
    void setHasBrief(bool value);
    bool briefVisible() const { return briefVisible_; }
    void setBriefVisible(bool value);

    bool showsBriefPane() const;
    bool briefPaneOnScreen() const {
        return showsBriefPane() && isSelectedPage_ && windowOnScreen_;
    }

    const std::optional<Card>& card() const { return card_; }
    QString cardName() const;
    // The transcript toggle: opens the transcript card over no card or the ask card, closes it.
    Q_INVOKABLE void toggleTranscript();
    Q_INVOKABLE void openAsk() { setCard(Card::Ask); }
    Q_INVOKABLE void closeCard() { setCard(std::nullopt); }
    // Stops the recording with the notes typed so far; the page follows the recording.
    Q_INVOKABLE void stop();

    bool hasMeLines() const { return hasMe_; }
    bool hasThemLines() const { return hasThem_; }
    QString meSpeakingText() const { return speakingText(meSeconds_); }
    QString themSpeakingText() const { return speakingText(themSeconds_); }
    QString processingStageText() const;
    bool showsProcessingChip() const;
    QString dateText() const;

    // Words of that side's lines (tentative ones too) at 150 words a minute.
    static double speakingSeconds(const QList<LiveTranscriptLine>& lines,
                                  TranscriptSegment::Speaker speaker);
    static qint64 wordCount(const QString& text);
    // "42s" below a minute, else whole minutes: "3 min".
    static QString speakingText(double seconds);
    static QString dateText(const std::optional<QDateTime>& start);

signals:
    void recordingChanged();
    void paneInputsChanged();
    void briefPaneOnScreenChanged(bool onScreen);
    void cardChanged();
    void transcriptStatsChanged();
    void stageChanged();

private:
    void setCard(std::optional<Card> card);
    void updatePane(const std::function<void()>& change);
    void recountTranscript();

    void followRecording();

    LiveBriefModel* brief_ = nullptr;
    bool wasRecording_ = false;
    QPointer<LiveRecording> recording_;
    QList<QMetaObject::Connection> connections_;
    bool isSelectedPage_ = true;
    bool windowOnScreen_ = true;
    double offeredWidth_ = 0;
    bool briefAvailable_ = false;
    bool hasBrief_ = false;
    bool briefVisible_ = true;
    bool paneOnScreen_ = false;
    std::optional<Card> card_;
    bool hasMe_ = false;
    bool hasThem_ = false;
    double meSeconds_ = 0;
    double themSeconds_ = 0;
    LineCountCache lineWords_;
};

}  // namespace tessarine
