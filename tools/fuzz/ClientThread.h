#pragma once

// The other end of a target's real socket: a job (a client's connection, a writer's pieces) run
// on a thread beside the one that serves it. One thread serves the whole run, since starting a
// thread for every input cost more than the exchange itself, and a target that serves a Qt event
// loop sleeps until the server's sockets or the job's end wake it instead of spinning.

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tessarine::fuzz {

class ClientThread {
public:
    // Made once by a target, on the thread that serves, and never destroyed (the thread waits for
    // its next job until the process ends).
    ClientThread() : thread_([this] { serveJobs(); }) {}

    // Hands `job` to the thread; `wait` returns once it has ended.
    void start(std::function<void()> job) {
        std::lock_guard lock(mutex_);
        job_ = std::move(job);
        done_ = false;
        changed_.notify_all();
    }

    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return done_; });
    }

    // Runs `job` while serving this thread's Qt events (and the objects they leave to deleteLater,
    // which no loop level here would otherwise delete), until the job has ended and `settled`
    // holds; false when that takes longer than `limit`.
    bool runServingEvents(std::function<void()> job, const std::function<bool()>& settled,
                          std::chrono::milliseconds limit) {
        if (!timer_) {
            timer_ = new QTimer();
            timer_->setSingleShot(true);
            dispatcher_ = QAbstractEventDispatcher::instance();
        }
        const QDeadlineTimer deadline(limit);
        timer_->start(limit);  // wakes the loop below when nothing else comes
        start(std::move(job));
        bool held = false;
        while (!held && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            held = finished() && settled();
        }
        timer_->stop();
        if (!held)
            return false;
        wait();
        return true;
    }

private:
    bool finished() {
        std::lock_guard lock(mutex_);
        return done_;
    }

    void serveJobs() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return bool(job_); });
                job = std::move(job_);
                job_ = nullptr;
            }
            job();
            {
                std::lock_guard lock(mutex_);
                done_ = true;
                changed_.notify_all();
            }
            // A serving loop asleep in processEvents learns of the end only this way.
            if (QAbstractEventDispatcher* dispatcher = dispatcher_.load())
                dispatcher->wakeUp();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> job_;
    bool done_ = true;
    QTimer* timer_ = nullptr;
    std::atomic<QAbstractEventDispatcher*> dispatcher_ = nullptr;
    std::thread thread_;  // last, so it starts once everything it reads exists
};

}  // namespace tessarine::fuzz
