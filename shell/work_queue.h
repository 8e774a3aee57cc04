#pragma once
// Jobs run on worker threads behind a bounded backlog: a producer that gets ahead waits, so
// memory stays flat however slow the workers are. A job answers an error text, empty on
// success; the first error is kept and later jobs are dropped.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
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
    // The first failure so far; empty while all is well.
    std::string error() const;
    // Runs every job submitted, stops the workers and answers the first failure.
    std::string finish();

private:
    void work();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    size_t backlog_;
    bool stopping_ = false;
    std::string error_;
    std::vector<std::thread> threads_;
};

} // namespace tavik::shell
