#include "meetingpage/PlayerLabels.h"

#include <cmath>

namespace tessarine::PlayerLabels {

QString formatTime(double seconds) {
    constexpr double limit = 9.0e15;  // far past any recording; keeps the conversion defined
    if (!std::isfinite(seconds) || seconds < 0 || seconds >= limit)
        seconds = 0;
    const auto s = qint64(std::trunc(seconds));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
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
