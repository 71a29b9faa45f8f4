#include "foundation/AsyncTimeout.h"

#include <cmath>

namespace tessarine {

QString timeout::StageTimeoutError::describe(const QString& stage, double seconds) {
    // Whole seconds, truncated toward zero; a limit no caller passes (non-finite or beyond a
    // 64-bit count) is shown as-is rather than invoking an out-of-range conversion.
    QString number;
    const double truncated = std::trunc(seconds);
    if (std::isfinite(truncated) && truncated > -9.2e18 && truncated < 9.2e18) {
        number = QString::number(static_cast<qint64>(truncated));
    } else {
        number = QString::number(seconds);
    }
    return stage + QStringLiteral(" timed out after ") + number + QStringLiteral(" seconds.");
}

namespace detail {

std::chrono::nanoseconds timeoutSleepLength(double seconds) {
    using std::chrono::nanoseconds;
    if (!(seconds > 0))
        return nanoseconds::zero();
    const double ns = seconds * 1e9;
    // The unsigned 64-bit cap exceeds what a signed nanosecond count holds; the longest sleep
    // we can express (~292 years) is as good as forever.
    constexpr double maxSigned = 9223372036854775807.0;
    if (!(ns < maxSigned))
        return nanoseconds::max();
    return nanoseconds(static_cast<nanoseconds::rep>(ns));
}

}  // namespace detail

}  // namespace tessarine
