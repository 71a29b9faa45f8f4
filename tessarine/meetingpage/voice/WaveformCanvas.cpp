/*
 * Caches the bars and paints them. Property setters, the model's voiceChanged and size changes all
 * end in invalidate, which marks the cache stale and asks for a polish and a repaint; whichever
 * caller reaches bars() first then rebuilds it once. GhostLanes keeps no cache and computes its
 * lanes at each paint.
 */
#include "meetingpage/voice/WaveformCanvas.h"

#include <QPainter>
#include <QPainterPath>

#include "design/Palette.h"
#include "meetingpage/voice/VoiceMomentsModel.h"

namespace tessarine {

namespace {

void setUpCanvas(QQuickPaintedItem& item) {
    item.setAntialiasing(true);
    item.setOpaquePainting(false);
    item.setFillColor(Qt::transparent);
}

}  // namespace

WaveformCanvas::WaveformCanvas(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setUpCanvas(*this);
}

void WaveformCanvas::setModel(VoiceMomentsModel* model) {
    if (model == model_)
        return;
    // Without this a replaced model would go on invalidating the canvas.
    disconnect(voiceConnection_);
    model_ = model;
    if (model_)
        voiceConnection_ =
            connect(model_, &VoiceMomentsModel::voiceChanged, this, &WaveformCanvas::invalidate);
    invalidate();
    Q_EMIT inputsChanged();
}

void WaveformCanvas::invalidate() {
    stale_ = true;
    polish();
    update();
}

void WaveformCanvas::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        invalidate();
}

WaveformInput WaveformCanvas::input() const {
    WaveformInput in;
    if (!model_ || !model_->voice())
        return in;
    // A pointer into the model's data, so the result must be used while that voice stands.
    in.voice = &*model_->voice();
    if (withMarkers_)
        in.markers = model_->markers();
    in.total = total_;
    in.height = barHeight_;
    in.from = from_;
    in.to = to_;
    // Checked before the cast: 9e18 lies just below the 64-bit limit, and NaN fails both
    // comparisons. The default 0 leaves the step unset.
    if (step_ >= 1 && step_ < 9e18)
        in.step = qint64(step_);
    if (highlight_ >= 0 && highlight_ < model_->markers().size())
        in.highlight = model_->markers()[highlight_];
    return in;
}

const QList<WaveformBar>& WaveformCanvas::bars() {
    if (stale_) {
        // Cleared before barsBuilt is emitted, so a slot that calls bars() gets the finished list
        // and does not start another build.
        stale_ = false;
        bars_ = WaveformBars::build(input(), size());
        ++builds_;
        Q_EMIT barsBuilt();
    }
    return bars_;
}

void WaveformCanvas::paint(QPainter* painter) {
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    for (const WaveformBar& bar : bars()) {
        painter->setBrush(bar.color);
        painter->drawRoundedRect(bar.rect, WaveformBars::radius, WaveformBars::radius);
    }
}

GhostLanes::GhostLanes(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setUpCanvas(*this);
}

void GhostLanes::paint(QPainter* painter) {
    for (const QRectF& lane : WaveformBars::ghostLanes(size()))
        painter->fillRect(lane, design::Palette::sandDeep());
}

}  // namespace tessarine

#include "moc_WaveformCanvas.cpp"
