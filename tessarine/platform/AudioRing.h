#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>

namespace tessarine {

// A single-producer, single-consumer ring of samples: the audio thread writes, one other
// thread reads. Neither side ever waits or allocates; a full ring refuses the write whole.
class AudioRing {
public:
    // `capacity` samples, rounded up to a power of two.
    explicit AudioRing(size_t capacity) {
        size_t size = 1;
        while (size < capacity)
            size <<= 1;
        mask_ = size - 1;
        data_ = std::make_unique<float[]>(size);
    }

    size_t capacity() const { return mask_ + 1; }

    // Producer: all `count` samples, or nothing when they do not fit.
    bool write(const float* samples, size_t count) {
        const size_t head = head_.load(std::memory_order_relaxed);
        const size_t tail = tail_.load(std::memory_order_acquire);
        if (capacity() - (head - tail) < count)
            return false;
        const size_t start = head & mask_;
        const size_t first = count < capacity() - start ? count : capacity() - start;
        std::memcpy(&data_[start], samples, first * sizeof(float));
        std::memcpy(&data_[0], samples + first, (count - first) * sizeof(float));
        head_.store(head + count, std::memory_order_release);
        return true;
    }

    // Consumer: the readable samples as at most two contiguous spans.
    struct Spans {
        const float* first;
        size_t firstCount;
        const float* second;
        size_t secondCount;
        size_t total() const { return firstCount + secondCount; }
    };
    Spans readable() const {
        const size_t tail = tail_.load(std::memory_order_relaxed);
        const size_t head = head_.load(std::memory_order_acquire);
        const size_t count = head - tail;
        const size_t start = tail & mask_;
        const size_t first = count < capacity() - start ? count : capacity() - start;
        return {&data_[start], first, &data_[0], count - first};
    }
    void consume(size_t count) {
        tail_.store(tail_.load(std::memory_order_relaxed) + count, std::memory_order_release);
    }

private:
    std::unique_ptr<float[]> data_;
    size_t mask_ = 0;
    alignas(64) std::atomic<size_t> head_{0};
    alignas(64) std::atomic<size_t> tail_{0};
};

}  // namespace tessarine
