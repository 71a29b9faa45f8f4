// The cores a recording was given and its windows leave idle, lent to the products of the windows
// still computing. Helpers sleep until a product invites them: nothing runs while nothing is
// shared.
#include "murmeltide/ml/IdleCores.hpp"

#include "murmeltide/common/SystemInfo.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace murmeltide {

namespace {

std::atomic<long> lentSoFar{0};

struct Job {
    const std::function<void(int)>* task = nullptr;
    int count = 0;
    std::atomic<int> next{0};
    // Under the pool's mutex.
    int invited = 0;
    int joined = 0;
    int inside = 0;
    // Under its own.
    std::exception_ptr failure;
    std::mutex failureMutex;

    void work(bool lent) {
        for (int i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            try {
                (*task)(i);
                if (lent) {
                    lentSoFar.fetch_add(1, std::memory_order_relaxed);
                }
            } catch (...) {
                next.store(count);
                fail(std::current_exception());
            }
        }
    }
    void fail(std::exception_ptr e) {
        const std::lock_guard lock(failureMutex);
        if (!failure) {
            failure = std::move(e);
        }
    }
};

thread_local int holdingDepth = 0;

class Pool {
public:
    static Pool& shared() {
        static Pool pool;
        return pool;
    }

    ~Pool() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        invited_.notify_all();
        for (std::thread& t : helpers_) {
            t.join();
        }
    }

    void give(int cores) {
        const std::lock_guard lock(mutex_);
        given_ += cores;
    }
    void hold(int delta) {
        const std::lock_guard lock(mutex_);
        held_ += delta;
    }
    int idle() {
        const std::lock_guard lock(mutex_);
        return idleLocked();
    }

    void share(int count, int helpers, const std::function<void(int)>& task) {
        Job job;
        job.task = &task;
        job.count = count;
        int lend = 0;
        if (count > 1 && helpers > 0) {
            const std::lock_guard lock(mutex_);
            // Each window computing gets its part of the idle cores, not the first to ask all.
            const int idle = idleLocked();
            const int part = held_ > 1 ? (idle + held_ - 1) / held_ : idle;
            lend = std::min({helpers, count - 1, part});
            // A helper that cannot be started is a core not lent: the caller computes the rest.
            while (lend > 0 && static_cast<int>(helpers_.size()) < lent_ + lend) {
                try {
                    helpers_.emplace_back([this] { help(); });
                } catch (const std::system_error&) {
                    lend = static_cast<int>(helpers_.size()) - lent_;
                }
            }
            if (lend > 0) {
                lent_ += lend;
                job.invited = lend;
                jobs_.push_back(&job);
            }
        }
        if (lend > 1) {
            invited_.notify_all();
        } else if (lend == 1) {
            invited_.notify_one();
        }
        job.work(false);
        if (lend > 0) {
            std::unique_lock lock(mutex_);
            // Invitations no helper took are withdrawn: nothing is left for them.
            const auto at = std::find(jobs_.begin(), jobs_.end(), &job);
            if (at != jobs_.end()) {
                jobs_.erase(at);
            }
            lent_ -= job.invited - job.joined;
            job.invited = job.joined;
            done_.wait(lock, [&] { return job.inside == 0; });
        }
        if (job.failure) {
            std::rethrow_exception(job.failure);
        }
    }

private:
    // The calling thread computes too: on a core held for it, or else on one of those given.
    int idleLocked() const {
        static const int processors = SystemInfo::usableProcessors();
        const int cores = std::min(given_, processors);
        return std::max(0, cores - held_ - lent_ - (holdingDepth > 0 ? 0 : 1));
    }

    void help() {
        std::unique_lock lock(mutex_);
        for (;;) {
            invited_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (stopping_) {
                return;
            }
            Job* job = jobs_.front();
            ++job->joined;
            ++job->inside;
            if (job->joined == job->invited) {
                jobs_.pop_front();
            }
            lock.unlock();
            job->work(true);
            lock.lock();
            --lent_;
            if (--job->inside == 0) {
                done_.notify_all();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable invited_;
    std::condition_variable done_;
    std::deque<Job*> jobs_;
    std::vector<std::thread> helpers_;
    int given_ = 0;
    int held_ = 0;
    int lent_ = 0;
    bool stopping_ = false;
};

}  // namespace

IdleCores::Lending::Lending(int cores) : cores_(std::max(0, cores)) {
    Pool::shared().give(cores_);
}

IdleCores::Lending::~Lending() {
    Pool::shared().give(-cores_);
}

IdleCores::Holding::Holding() : outermost_(holdingDepth++ == 0) {
    if (outermost_) {
        Pool::shared().hold(1);
    }
}

IdleCores::Holding::~Holding() {
    --holdingDepth;
    if (outermost_) {
        Pool::shared().hold(-1);
    }
}

int IdleCores::idle() {
    return Pool::shared().idle();
}

void IdleCores::share(int count, int helpers, const std::function<void(int)>& task) {
    Pool::shared().share(count, helpers, task);
}

long IdleCores::lentTasks() {
    return lentSoFar.load(std::memory_order_relaxed);
}

}  // namespace murmeltide
