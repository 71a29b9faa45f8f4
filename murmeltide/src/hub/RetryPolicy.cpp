/*
 * Sorts failed download attempts into those worth repeating and those to give up on, and waits
 * between tries. afterFailure is where this comes together: it unwraps the error, asks
 * isRetryable, then either rethrows or logs a pause and calls sleep. sleep hands over to the
 * installed Sleeper, or to a real wait that a stop token can cut short when none is installed. The
 * installed Sleeper is shared by the whole process and guarded by one mutex.
 */
#include "murmeltide/hub/RetryPolicy.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <utility>

#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/hub/DownloadTypes.hpp"

namespace murmeltide {

// The base class is initialised before the members, so the message is read from underlying before
// it is moved from.
RetryAfterHint::RetryAfterHint(std::exception_ptr underlying, double retryAfter)
    : MurmeltideError(describeError(underlying)),
      underlying_(std::move(underlying)),
      retryAfter_(retryAfter) {}

namespace RetryPolicy {
namespace {

std::mutex& sleeperMutex() {
    static std::mutex m;
    return m;
}

Sleeper& installedSleeper() {
    static Sleeper sleeper;
    return sleeper;
}

void realSleep(double seconds, std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    const auto duration = std::chrono::nanoseconds(static_cast<long long>(seconds * 1e9));
    // Nothing notifies this condition variable and the predicate stays false, so a spurious wakeup
    // cannot shorten the pause: only the timeout or a stop request ends it.
    cv.wait_for(lock, stop, duration, [] { return false; });
    if (stop.stop_requested())
        throw CancellationError();
}

bool isRetryableUrlCode(long code) {
    switch (static_cast<UrlErrorCode>(code)) {
        case UrlErrorCode::timedOut:
        case UrlErrorCode::cannotConnectToHost:
        case UrlErrorCode::cannotFindHost:
        case UrlErrorCode::networkConnectionLost:
        case UrlErrorCode::notConnectedToInternet:
        case UrlErrorCode::dnsLookupFailed:
        case UrlErrorCode::secureConnectionFailed:
        case UrlErrorCode::resourceUnavailable:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Returns the Sleeper it replaces, so a caller can put it back; an empty one restores the real
// wait.
Sleeper setSleeper(Sleeper sleeper) {
    std::lock_guard lock(sleeperMutex());
    return std::exchange(installedSleeper(), std::move(sleeper));
}

void sleep(double seconds, std::stop_token stop) {
    Sleeper sleeper;
    {
        // Copied under the lock and called outside it, so a long pause does not block setSleeper.
        std::lock_guard lock(sleeperMutex());
        sleeper = installedSleeper();
    }
    if (sleeper) {
        sleeper(seconds, stop);
    } else {
        realSleep(seconds, stop);
    }
}

bool isRetryable(const std::exception_ptr& error) {
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const DownloadError& e) {
        switch (e.kind()) {
            case DownloadError::Kind::rateLimited:
            case DownloadError::Kind::invalidArtifact:
                return true;
            case DownloadError::Kind::downloadFailed: {
                const auto& u = e.underlying();
                // Of the failed downloads only a 5xx answer is retried: 502 is, 404 is not.
                return u && u->domain() == kHttpErrorDomain && u->code() >= 500 && u->code() <= 599;
            }
            default:
                return false;
        }
    } catch (const DomainError& e) {
        return e.domain() == kUrlErrorDomain && isRetryableUrlCode(e.code());
    } catch (...) {
        return false;
    }
}

namespace detail {

void checkAttempts(int maxAttempts) {
    if (maxAttempts < 1)
        throw std::invalid_argument("maxAttempts must be at least 1");
}

// Returns only when another attempt should follow; otherwise it throws. attempt counts from 1:
// with minBackoff 1, attempt 3 gives a backoff of 4 s, which a hint of 10 raises to 10 s.
void afterFailure(const std::exception_ptr& error, int attempt, int maxAttempts, double minBackoff,
                  const std::string& description, const AppLogger& logger,
                  const std::stop_token& stop) {
    std::exception_ptr underlying = error;
    double hint = 0.0;
    try {
        std::rethrow_exception(error);
    } catch (const RetryAfterHint& h) {
        underlying = h.underlying();
        hint = h.retryAfter();
    } catch (...) {
    }
    if (attempt >= maxAttempts || !isRetryable(underlying))
        std::rethrow_exception(underlying);

    const double backoff = minBackoff * std::pow(2.0, attempt - 1);
    // The cap of 30 s binds the hint alone, not the backoff.
    const double cappedHint = std::min(30.0, hint);
    const double pause = backoff <= cappedHint ? cappedHint : backoff;
    const bool serverAsked = cappedHint > backoff;
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.1f", pause);
    logger.warning("Download attempt " + std::to_string(attempt) + " for " + description +
                   " failed: " + describeError(underlying) + ". Retrying in " + seconds + "s" +
                   (serverAsked ? " (server Retry-After)" : "") + ".");
    sleep(pause, stop);
}

}  // namespace detail
}  // namespace RetryPolicy
}  // namespace murmeltide
