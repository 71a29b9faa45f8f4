#include "meetingpage/PlayerLabels.h"

#include <cmath>
#include <cstdio>

#include "foundation/Text.h"

namespace tessarine::PlayerLabels {

QString formatTime(double seconds) {
    return minutesSeconds(seconds);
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
