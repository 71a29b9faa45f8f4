#include "meetingpage/PlayerLabels.h"

#include <cmath>

#include "foundation/Text.h"

namespace tessarine::PlayerLabels {

QString formatTime(double seconds) {
    return minutesSeconds(seconds);
}

QString rateLabel(double rate) {
    if (std::isfinite(rate) && rate == std::trunc(rate))
        return QString::number(rate, 'f', 0) + u'x';
    QString text = QString::number(rate, 'f', 2);
    while (text.endsWith(u'0'))
        text.chop(1);
    return text + u'x';
}

}  // namespace tessarine::PlayerLabels

#include "moc_PlayerLabels.cpp"
