#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>

#include "meetingpage/voice/VoiceMomentsSection.h"
#include "shared/MeetingAnalysis.h"

namespace tessarine {

class MeetingPageModel;
Q_MOC_INCLUDE("meetingpage/MeetingPageModel.h")

// The voice section of the chaptered page for QML: the header, the status panel, the strip's
// ticks and legend, and one row per moment (with its pin and span), from the voice part of the
// page's chapter-analysis document. It changes nothing in the document.
//
// The strip and the list show at most `maxShown` moments (the header counts them all): every
// frame of the page walks every item it holds, so a document of thousands of moments would hold
// each frame for longer than one lasts. The rows are published a few at a time within a slice of
// each turn of the event loop, so even the shown ones never hold up a frame together. The
// status panel is judged again every 30 s only while the document marks a pass "analyzing" that
// does not run on this computer; the clock is injected.
class VoiceMomentsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    // The page whose document and running pass the section follows (optional: C++ may set both).
    Q_PROPERTY(tessarine::MeetingPageModel* page READ page WRITE setPage NOTIFY pageChanged)
    Q_PROPERTY(bool isRunning READ isRunning WRITE setRunning NOTIFY statusChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY documentChanged)
    Q_PROPERTY(QString title READ title NOTIFY documentChanged)
    Q_PROPERTY(QString subtitle READ subtitle CONSTANT)
    // {title, detail, spinner, offersRetry}.
    Q_PROPERTY(QVariantMap status READ statusValue NOTIFY statusChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY statusChanged)
    // All moments of the document (the rows may still be filling in), and the line that says
    // how many of them are shown when not all are (empty otherwise).
    Q_PROPERTY(int momentCount READ momentCount NOTIFY documentChanged)
    Q_PROPERTY(QString shownNote READ shownNote NOTIFY documentChanged)
    // The timeline length D, and whether any pin takes the lower row.
    Q_PROPERTY(double duration READ duration NOTIFY documentChanged)
    Q_PROPERTY(bool twoRows READ twoRows NOTIFY documentChanged)
    // The strip's width in points, which bounds how many ticks it shows.
    Q_PROPERTY(double stripWidth READ stripWidth WRITE setStripWidth NOTIFY ticksChanged)
    // {label, fraction (of the width), first}.
    Q_PROPERTY(QVariantList ticks READ ticks NOTIFY ticksChanged)
    Q_PROPERTY(QString endLabel READ endLabel NOTIFY documentChanged)
    Q_PROPERTY(QString themLegend READ themLegend NOTIFY documentChanged)

public:
    enum Role {
        IndexRole = Qt::UserRole + 1,
        NameRole,
        AccentRole,
        TintRole,
        SummaryRole,
        PlaceRole,
        AtRole,
        EndRole,
        PinCenterRole,  // percent of the timeline
        PinRowRole,
        SpanStartRole,  // fractions of the strip's width
        SpanWidthRole,
    };
    // The moments a document shows at most (the note under the list says how many more it
    // holds). A real analysis names about a dozen; the cap is for a document that names
    // thousands. Measured with bench_voice_moments (10,000 moments, the software renderer):
    // all of them take 194 s to fill in, at a median frame of 145 ms and frames up to 376 ms;
    // the first 120 fill in within 86 ms, no frame over 24 ms.
    static constexpr qsizetype maxShown = 120;
    // Rows are inserted this many at a time until the slice of the turn is used.
    static constexpr int chunk = 4;
    static constexpr int sliceMilliseconds = 4;

    explicit VoiceMomentsModel(QObject* parent = nullptr);
    ~VoiceMomentsModel() override;

    MeetingPageModel* page() const;
    void setPage(MeetingPageModel* page);
    // The current time for the stale rule; by default the page's clock, else the system's.
    std::function<QDateTime()> clock;

    void setAnalysis(const MeetingAnalysis& analysis);
    const MeetingAnalysis& analysis() const { return analysis_; }
    // The voice part the canvases draw; none without one.
    const std::optional<MeetingAnalysis::VoiceAnalysis>& voice() const { return analysis_.voice; }
    // The moments shown: the first maxShown of the voice part's markers.
    const QList<MeetingAnalysis::VoiceAnalysis::Marker>& markers() const { return markers_; }
    bool isRunning() const { return running_; }
    void setRunning(bool running);

    bool ready() const { return VoiceMomentsSection::isReady(analysis_.voice); }
    QString title() const;
    QString subtitle() const { return VoiceMomentsSection::subtitle(); }
    const VoiceMomentsSection::StatusPanel& status() const { return status_; }
    QVariantMap statusValue() const;
    bool refreshing() const { return refresh_.isActive(); }
    int momentCount() const { return int(momentCount_); }
    QString shownNote() const;
    double duration() const { return duration_; }
    bool twoRows() const { return twoRows_; }
    double stripWidth() const { return stripWidth_; }
    void setStripWidth(double width);
    QVariantList ticks() const;
    QString endLabel() const;
    QString themLegend() const;

    // Judges the status panel again at the clock's time (the 30 s refresh calls it).
    void refreshStatus();
    // Publishes the rows still waiting at once (for tests and benchmarks).
    void publishAll();

    // The card of the moment at `index`; an empty map for an index outside the moments.
    Q_INVOKABLE QVariantMap card(int index) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void pageChanged();
    void documentChanged();
    // The voice part the canvases draw changed (not emitted for the same part again).
    void voiceChanged();
    void statusChanged();
    void ticksChanged();

private:
    QDateTime now() const;
    void followPage();
    void updateStatus();
    void publishBatch();
    void publishUpTo(qsizetype to);

    QPointer<MeetingPageModel> page_;
    QList<QMetaObject::Connection> connections_;
    MeetingAnalysis analysis_;
    QList<MeetingAnalysis::VoiceAnalysis::Marker> markers_;
    QList<VoiceMomentsSection::Row> rows_;
    QList<VoiceMomentsStrip::Pin> pins_;
    qsizetype momentCount_ = 0;
    qsizetype published_ = 0;
    double duration_ = 1;
    bool twoRows_ = false;
    bool running_ = false;
    double stripWidth_ = 0;
    VoiceMomentsSection::StatusPanel status_;
    QTimer refresh_;
    QTimer publish_;
};

}  // namespace tessarine
