#pragma once

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QPointer>
#include <QQuickPaintedItem>

#include "meetingpage/voice/WaveformBars.h"

namespace tessarine {

class VoiceMomentsModel;
Q_MOC_INCLUDE("meetingpage/voice/VoiceMomentsModel.h")

// The voice part's level series as one row of bars (WaveformBars.h), painted into the item's one
// scene-graph node. The bars are built again only when an input or the size changes; anything
// drawn over the canvas (the strip's playhead) redraws nothing of it.
class WaveformCanvas : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // The section whose voice part is drawn.
    Q_PROPERTY(tessarine::VoiceMomentsModel* model READ model WRITE setModel NOTIFY inputsChanged)
    // Whether the section's moments colour the user's bars (the strip), or none do (the card).
    Q_PROPERTY(bool withMarkers READ withMarkers WRITE setWithMarkers NOTIFY inputsChanged)
    Q_PROPERTY(double total READ total WRITE setTotal NOTIFY inputsChanged)
    // The nominal height of the bars' area (the tallest bar is 6 less).
    Q_PROPERTY(double barHeight READ barHeight WRITE setBarHeight NOTIFY inputsChanged)
    Q_PROPERTY(double from READ from WRITE setFrom NOTIFY inputsChanged)
    Q_PROPERTY(double to READ to WRITE setTo NOTIFY inputsChanged)
    // Frames per bar; 0: the canvas chooses.
    Q_PROPERTY(double step READ step WRITE setStep NOTIFY inputsChanged)
    // The index of the moment to emphasise among the section's markers; -1: none.
    Q_PROPERTY(int highlight READ highlight WRITE setHighlight NOTIFY inputsChanged)
    // How many times the bars were built, and how many there are.
    Q_PROPERTY(int builds READ builds NOTIFY barsBuilt)
    Q_PROPERTY(int barCount READ barCount NOTIFY barsBuilt)

public:
    explicit WaveformCanvas(QQuickItem* parent = nullptr);

    VoiceMomentsModel* model() const { return model_; }
    void setModel(VoiceMomentsModel* model);
    bool withMarkers() const { return withMarkers_; }
    void setWithMarkers(bool value) { set(withMarkers_, value); }
    double total() const { return total_; }
    void setTotal(double value) { set(total_, value); }
    double barHeight() const { return barHeight_; }
    void setBarHeight(double value) { set(barHeight_, value); }
    double from() const { return from_; }
    void setFrom(double value) { set(from_, value); }
    double to() const { return to_; }
    void setTo(double value) { set(to_, value); }
    double step() const { return step_; }
    void setStep(double value) { set(step_, value); }
    int highlight() const { return highlight_; }
    void setHighlight(int value) { set(highlight_, value); }

    int builds() const { return builds_; }
    int barCount() const { return int(bars_.size()); }
    // The bars as they stand for the current inputs and size (built if they are out of date).
    const QList<WaveformBar>& bars();
    WaveformInput input() const;

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void inputsChanged();
    void barsBuilt();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    // The bars are built here, on the GUI thread, before the frame that paints them.
    void updatePolish() override { bars(); }

private:
    template <typename T>
    void set(T& field, const T& value) {
        if (field == value)
            return;
        field = value;
        invalidate();
        Q_EMIT inputsChanged();
    }
    void invalidate();

    QPointer<VoiceMomentsModel> model_;
    QMetaObject::Connection voiceConnection_;
    bool withMarkers_ = true;
    double total_ = 0;
    double barHeight_ = 84;
    double from_ = 0;
    double to_ = 0;
    double step_ = 0;
    int highlight_ = -1;
    QList<WaveformBar> bars_;
    bool stale_ = true;
    int builds_ = 0;
};

// The faint placeholder bars behind the voice section's status panel.
class GhostLanes : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit GhostLanes(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;
};

}  // namespace tessarine
