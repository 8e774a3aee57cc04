#pragma once
// Jobs run on worker threads behind a bounded backlog: a producer that gets ahead waits, so
// memory stays flat however slow the workers are. A job answers an error text, empty on
// success; the error of the earliest job submitted is kept (workers finish out of order) and
// jobs not yet started are dropped.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavik::shell {

class WorkQueue {
public:
    using Job = std::function<std::string()>;

    // One worker runs jobs in submission order.
    WorkQueue(unsigned workers, size_t backlog);
    ~WorkQueue();
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    // Waits while the backlog is full. Ignored after finish() or once a job has failed.
    void submit(Job job);
    // The failure of the earliest job that failed so far; empty while all is well. An earlier
    // job still running may yet replace it.
    std::string error() const;
    // Runs every job submitted, stops the workers and answers the earliest job's failure.
    std::string finish();

private:
    void work();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<size_t, Job>> jobs_; // with their submission numbers
    size_t submitted_ = 0;
    size_t backlog_;
    bool stopping_ = false;
    std::string error_;
    size_t errorJob_ = 0;
    std::vector<std::thread> threads_;
};

} // namespace tavik::shell
