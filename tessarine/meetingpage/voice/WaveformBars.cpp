/*
 * Turns the two level series into coloured rectangles. build cuts the frames between from and to
 * into windows of stride frames, takes each side's peak in a window, scales it to 0..1 and keeps
 * one side's value as a vertically centred bar. Which marker colours which window is settled
 * before the drawing loop, so the loop only looks up an owner. Nothing is kept between calls.
 */
#include "meetingpage/voice/WaveformBars.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "design/Palette.h"
#include "meetingpage/voice/VoiceMomentStyle.h"

namespace tessarine {

using design::Palette;
using Voice = MeetingAnalysis::VoiceAnalysis;

namespace {

// The largest level of frames [from, to) that exist in the series; none when all are gaps.
std::optional<double> peak(const QList<std::optional<double>>& series, qint64 from, qint64 to) {
    std::optional<double> best;
    to = std::min<qint64>(to, series.size());
    for (qint64 i = from; i < to; ++i) {
        const auto& v = series[i];
        if (v && (!best || *v > *best))
            best = *v;
    }
    return best;
}

// The scale spans 38 dB: with a floor of -60, a peak of -41 gives 19 / 38 = 0.5. NaN is tested
// first because std::clamp would let it through.
double level(const std::optional<double>& peak, double floor) {
    if (!peak)
        return 0;
    const double value = (*peak - floor) / 38;
    return std::isnan(value) ? 0 : std::clamp(value, 0.0, 1.0);
}

// Which marker colours each window: the first in list order whose range holds the window's
// time. Each marker claims the windows of its range not yet claimed; a skip list over the
// claimed ones keeps thousands of overlapping markers to one pass over the windows.
class WindowOwners {
public:
    WindowOwners(qint64 first, qint64 stride, double frame, qint64 count)
        : first_(first),
          stride_(stride),
          frame_(frame),
          owner_(size_t(count), -1),
          next_(size_t(count) + 1) {
        // Each window starts unclaimed, pointing to itself. The extra last entry is never claimed,
        // so find(k + 1) after the last window still ends, at count.
        for (size_t k = 0; k < next_.size(); ++k)
            next_[k] = qint64(k);
    }

    void claim(const QList<Voice::Marker>& markers) {
        for (qsizetype m = 0; m < markers.size(); ++m) {
            const double at = markers[m].at, end = markers[m].end;
            // Written as a negation so that a NaN bound is skipped too.
            if (!(at < end))
                continue;  // an empty or reversed range holds no time
            const qint64 to = firstAtOrAfter(end);
            // Ranges 2–5 and 4–7 over one-second windows: the first claims 2, 3 and 4; the second
            // starts at 4, is sent on to 5 and claims 5 and 6.
            for (qint64 k = find(firstAtOrAfter(at)); k < to; k = find(k + 1)) {
                owner_[size_t(k)] = m;
                next_[size_t(k)] = k + 1;
            }
        }
    }
    qsizetype owner(qint64 k) const { return owner_[size_t(k)]; }

private:
    double time(qint64 k) const { return double(first_ + k * stride_) * frame_; }
    qint64 count() const { return qint64(owner_.size()); }
    // The first window whose time is not below t.
    qint64 firstAtOrAfter(double t) const {
        // The division may round to a neighbouring window, so the loops below settle k against
        // time(), the same product build uses for a bar's time. Comparing with 0 and count()
        // before the cast keeps huge estimates out of it.
        const double estimate = (t / frame_ - double(first_)) / double(stride_);
        qint64 k = estimate <= 0                 ? 0
                   : estimate >= double(count()) ? count()
                                                 : qint64(std::ceil(estimate));
        while (k > 0 && time(k - 1) >= t)
            --k;
        while (k < count() && time(k) < t)
            ++k;
        return k;
    }
    qint64 find(qint64 k) {
        qint64 root = k;
        while (next_[size_t(root)] != root)
            root = next_[size_t(root)];
        // Points every entry on the path straight at the root, so later searches skip the claimed
        // run.
        while (next_[size_t(k)] != root) {
            const qint64 up = next_[size_t(k)];
            next_[size_t(k)] = root;
            k = up;
        }
        return root;
    }

    qint64 first_, stride_;
    double frame_;
    std::vector<qsizetype> owner_;
    std::vector<qint64> next_;  // the next unclaimed window at or after k
};

}  // namespace

QList<WaveformBar> WaveformBars::build(const WaveformInput& in, QSizeF area) {
    if (!in.voice || !in.voice->series || in.voice->series->youDb.isEmpty())
        return {};
    const auto& you = in.voice->series->youDb;
    const auto& them = in.voice->series->themDb;
    const double W = area.width(), H = area.height();
    if (!(W > 0) || !std::isfinite(W) || !std::isfinite(H))
        return {};

    const double frame =
        in.voice->frame && !std::isnan(*in.voice->frame) ? std::max(*in.voice->frame, 0.01) : 0.5;
    const double floor =
        in.voice->floor && std::isfinite(*in.voice->floor) ? *in.voice->floor : -60;
    // Bounds are rounded outwards, so frames only partly inside the range count too. They stay
    // doubles until compared with n, since casting a value beyond 64 bits is undefined.
    const double firstFrame = std::floor(in.from / frame), endFrame = std::ceil(in.to / frame);
    if (!std::isfinite(firstFrame) || !std::isfinite(endFrame))
        return {};
    const qint64 n = you.size();
    const qint64 a = firstFrame <= 0 ? 0 : firstFrame >= double(n) ? n : qint64(firstFrame);
    const qint64 b = endFrame >= double(n) ? n : endFrame <= 0 ? 0 : qint64(endFrame);
    if (b <= a)
        return {};
    // Rounding up keeps the count within maxBars: 1,200 frames give 1899 / 700 = 2, hence 600
    // windows. A given step is not held to that limit.
    const qint64 stride = in.step ? std::max<qint64>(*in.step, 1)
                                  : std::max<qint64>(1, (b - a + maxBars - 1) / maxBars);
    const double span = std::max(in.to - in.from, 0.01);
    const double pitch = double(stride) * frame / span * W;
    const qint64 windows = (b - a - 1) / stride + 1;

    std::optional<WindowOwners> owners;
    if (!in.highlight && !in.markers.isEmpty()) {
        owners.emplace(a, stride, frame, windows);
        owners->claim(in.markers);
    }

    QList<WaveformBar> bars;
    bars.reserve(windows);
    for (qint64 k = 0; k < windows; ++k) {
        const qint64 i = a + k * stride;
        const qint64 end = std::min(i + stride, b);
        const auto youPeak = peak(you, i, end);
        if (in.highlight && !youPeak)
            continue;
        const double youLevel = level(youPeak, floor);
        // The other side is measured from 4 dB higher, and the user's side wins down to 0.9 of its
        // level, so near ties go to the user.
        const double themLevel = in.highlight ? 0 : level(peak(them, i, end), floor + 4);
        const bool yours = in.highlight || youLevel >= 0.9 * themLevel;
        const double value = yours ? youLevel : themLevel;
        // Less than 1.9 dB above the side's floor leaves a hole, so a bar's index in the list is
        // not its window's index.
        if (value < 0.05)
            continue;

        const double t = double(i) * frame;
        const double h = std::max(2.0, (in.height - 6) * value);
        const double w = in.highlight ? std::max(1.6, pitch - 0.8) : std::max(1.4, pitch - 0.6);
        const double x = (t - in.from) / span * W;
        QColor color = Palette::sandDeep();
        if (in.highlight) {
            if (in.highlight->at <= t && t < in.highlight->end)
                color = VoiceMomentStyle::accent(in.highlight->verdict);
        } else if (yours) {
            const qsizetype m = owners ? owners->owner(k) : -1;
            color = m >= 0 ? VoiceMomentStyle::accent(in.markers[m].verdict) : Palette::inkFaint();
        }
        bars.append({QRectF(x, (H - h) / 2, w, h), color});
    }
    return bars;
}

QList<QRectF> WaveformBars::ghostLanes(QSizeF area) {
    const double W = area.width();
    if (!(W > 0) || !std::isfinite(W))
        return {};
    const double y = (area.height() - 84) / 2;
    QList<QRectF> lanes;
    // The test is on the left edge, so the last lane may pass the right one: at width 100 it runs
    // from 98 to 101.
    for (qint64 k = 0; 7.0 * double(k) < W; ++k)
        lanes.append(QRectF(7.0 * double(k), y, 3, 84));
    return lanes;
}

}  // namespace tessarine
