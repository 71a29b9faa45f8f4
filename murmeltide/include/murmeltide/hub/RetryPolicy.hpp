#pragma once

#include <exception>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>

#include "murmeltide/common/MurmeltideError.hpp"

namespace murmeltide {

class AppLogger;

// A failure together with the delay (seconds) the server asked for before the next attempt;
// what() is the failure's description.
class RetryAfterHint : public MurmeltideError {
public:
    RetryAfterHint(std::exception_ptr underlying, double retryAfter);
    const std::exception_ptr& underlying() const noexcept { return underlying_; }
    double retryAfter() const noexcept { return retryAfter_; }

private:
    std::exception_ptr underlying_;
    double retryAfter_;
};

namespace RetryPolicy {

// Waits the given seconds unless the stop token fires first, which throws CancellationError.
using Sleeper = std::function<void(double seconds, std::stop_token stop)>;

// The pause every retry loop of the process uses; tests install one that does not wait.
// An empty function restores the real pause. Returns the previous one.
Sleeper setSleeper(Sleeper sleeper);
void sleep(double seconds, std::stop_token stop);

bool isRetryable(const std::exception_ptr& error);

namespace detail {
// Throws the failure when it is final; otherwise logs the warning and pauses.
void afterFailure(const std::exception_ptr& error, int attempt, int maxAttempts, double minBackoff,
                  const std::string& description, const AppLogger& logger,
                  const std::stop_token& stop);
void checkAttempts(int maxAttempts);
}  // namespace detail

// Runs operation(1), operation(2), ... until one succeeds or a failure is final: the last
// attempt, or a failure not worth repeating. Pauses grow from minBackoff by doubling and are
// raised to a server's Retry-After hint (at most 30 s). A hint is never thrown itself.
template <class Operation>
auto withRetries(const std::string& description, int maxAttempts, double minBackoff,
                 const AppLogger& logger, Operation&& operation, std::stop_token stop = {})
    -> decltype(operation(1)) {
    detail::checkAttempts(maxAttempts);
    for (int attempt = 1;; ++attempt) {
        try {
            return operation(attempt);
        } catch (...) {
            detail::afterFailure(std::current_exception(), attempt, maxAttempts, minBackoff,
                                 description, logger, stop);
        }
    }
}

}  // namespace RetryPolicy
}  // namespace murmeltide
