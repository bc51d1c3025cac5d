#pragma once
// Reads folder pairs ahead of the survey's walk on worker threads. The walk hands over the pairs it
// will enter, in walk order, and then asks for them one at a time; a pair no worker has started yet
// is read on the asking thread, so the walk never waits for a queue and never deadlocks; while a
// worker is still reading the pair it wants, the walk reads the next queued pair itself.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sync/FolderPair.h"

namespace pellow {

class FolderReader {
  public:
    // Starts `workers` threads; with 0, every pair is read when the walk asks for it.
    FolderReader(unsigned workers, const SurveyFilter& filter);
    // Stops and joins the workers; pairs still queued are dropped unread.
    ~FolderReader();
    FolderReader(const FolderReader&) = delete;
    FolderReader& operator=(const FolderReader&) = delete;

    // Queues pairs ahead of every pair queued before, keeping their order (the walk's order).
    void submitFirst(const std::vector<std::shared_ptr<FolderPair>>& pairs);
    // Returns once pair has been read, reading it here if no worker has started it; calls idle
    // every few hundred entries read here and about every 15 ms while waiting for a worker.
    // Rethrows what reading threw.
    void await(const std::shared_ptr<FolderPair>& pair, const std::function<void()>& idle);

  private:
    void work();
    // Under the lock: whether a queued pair may be read ahead of the walk now.
    bool canReadAhead() const;
    // Reads the first queued pair ahead of the walk, calling tick now and then (never from a
    // worker); called with the lock held, returns with it.
    void readNextAhead(std::unique_lock<std::mutex>& lock, const std::function<void()>& tick);

    const SurveyFilter filter_;
    std::mutex mutex_;
    std::condition_variable wakeWorkers_;
    std::condition_variable pairRead_;
    std::deque<std::shared_ptr<FolderPair>> queue_;
    std::size_t aheadPairs_ = 0;    // read or being read by workers, not yet taken by the walk
    std::size_t aheadEntries_ = 0;  // entries those pairs hold
    bool workersPaused_ = false;    // the workers reached the limit and wait for the walk
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace pellow
