#include "meetingpage/PlayerLabels.h"

#include <cmath>
#include <cstdio>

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
    // Two significant digits, rounded as the C library rounds: 1.25 reads 1.2x.
    char text[32];
    std::snprintf(text, sizeof text, "%.2gx", rate);
    return QString::fromLatin1(text);
}

}  // namespace tessarine::PlayerLabels

#include "moc_PlayerLabels.cpp"
