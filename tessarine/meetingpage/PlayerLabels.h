#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

namespace tessarine {

// The transport row's texts.
namespace PlayerLabels {
// "m:ss" of the whole seconds (cut toward zero), minutes uncapped; non-finite, negative and
// absurdly large times read 0:00.
QString formatTime(double seconds);
// "1x" for whole rates, else two significant digits: "0.75x", "1.5x", and "1.2x" for 1.25.
QString rateLabel(double rate);
}  // namespace PlayerLabels

class PlayerLabelsSingleton : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(PlayerLabels)
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE QString formatTime(double seconds) const {
        return PlayerLabels::formatTime(seconds);
    }
    Q_INVOKABLE QString rateLabel(double rate) const { return PlayerLabels::rateLabel(rate); }
};

}  // namespace tessarine
