/*
 * Runs submitted jobs on worker threads. submit blocks while the backlog is full, workers pop jobs
 * in submission order, and each failure is recorded with the job's number so the earliest one
 * wins. finish sets stopping_, lets the workers drain the queue and joins them.
 */
#include "shell/work_queue.h"

namespace tavik::shell {

WorkQueue::WorkQueue(unsigned workers, size_t backlog) : backlog_(backlog ? backlog : 1) {
    for (unsigned i = 0; i < (workers ? workers : 1); ++i)
        threads_.emplace_back([this] { work(); });
}

WorkQueue::~WorkQueue() {
    finish();
}

void WorkQueue::submit(Job job) {
    std::unique_lock lock(mutex_);
    // Waking on stopping_ means a blocked producer is released by finish().
    changed_.wait(lock, [this] { return jobs_.size() < backlog_ || stopping_; });
    if (stopping_ || !error_.empty())
        return;
    jobs_.emplace_back(submitted_++, std::move(job));
    changed_.notify_all();
}

std::string WorkQueue::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

std::string WorkQueue::finish() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    for (std::thread& t : threads_)
        t.join();
    threads_.clear();
    return error();
}

void WorkQueue::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
        // Reached with stopping_ set: workers exit only once the queue is empty.
        if (jobs_.empty())
            return;
        auto [number, job] = std::move(jobs_.front());
        jobs_.pop_front();
        changed_.notify_all();
        // After a failure, queued jobs are popped but not run.
        if (!error_.empty())
            continue;
        lock.unlock();
        std::string failure = job();
        lock.lock();
        // Example: job 5 fails, then job 3 fails later; job 3's text replaces job 5's.
        if (!failure.empty() && (error_.empty() || number < errorJob_)) {
            error_ = std::move(failure);
            errorJob_ = number;
        }
    }
}

} // namespace tavik::shell
