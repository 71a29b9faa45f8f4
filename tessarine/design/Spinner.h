#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QList>
#include <QQuickItem>
#include <QTimer>

namespace tessarine::design {

// The busy mark of the pages: eight dots round a ring, the brightest stepping on ten times a
// second (`step`, 0 to 7). Only the dots' opacities change, on a timer, so a page that waits
// redraws a few small dots now and then instead of painting an arc into an image every frame
// (which, under the software renderer, holds the main thread while the global pool's threads
// fill it). 24 by 24 unless sized.
//
// The dots exist only while the spinner runs and can be seen: a spinner of a hidden state (most
// of them on a page's first frame) costs one item, not nine. One C++ item that places its dots
// and sets their opacities itself: declared in QML, the dots of a page's first frame cost a
// repeater and some fifty bindings.
class Spinner : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(int step READ step WRITE setStep NOTIFY stepChanged)

public:
    explicit Spinner(QQuickItem* parent = nullptr);
    ~Spinner() override;

    bool running() const { return running_; }
    void setRunning(bool running);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    int step() const { return step_; }
    void setStep(int step);

Q_SIGNALS:
    void runningChanged();
    void colorChanged();
    void stepChanged();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void sync();
    void place();
    void shade();

    bool running_ = true;
    QColor color_;
    int step_ = 0;
    QTimer timer_;
    QList<QQuickItem*> dots_;
};

}  // namespace tessarine::design
