#pragma once
// Reads folder pairs ahead of the survey's walk on worker threads. Pairs wait in walk order: the
// walk queues the subfolders of each pair it enters, and a worker those of each pair it reads, so
// the workers stay a few levels ahead of the walk. The walk then asks for the pairs one at a time;
// a pair no worker has started yet is read on the asking thread, so the walk never waits for a
// queue and never deadlocks; while a worker is still reading the pair it wants, the walk reads
// the next queued pair itself.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/sync/FolderPair.h"

namespace pellow {

// Workers for folders on a share: each mostly waits on the server, so many more than the cores.
inline constexpr unsigned kShareReaders = 64;
// Workers for folders on a local disk: as many as the cores read while the folders are in the
// cache; while reads wait on the disk, which serves many at once, up to this many take part.
inline constexpr unsigned kDiskReaders = 32;

// How many workers read ahead on a local disk. As many as the cores while most reads find their
// folders in the cache or many are put aside for other threads (the machine is short of CPU
// time); while most reads wait on the disk, twice as many, again and again as long as that reads
// more entries per second, back to the last width that did when it does not (an HDD or a USB
// stick that serves one request at a time).
class ReadWidth {
  public:
    using Clock = std::chrono::steady_clock;
    // Reads per measurement.
    static constexpr unsigned kWindow = 128;

    // Starts at `steady` workers, never more than `most`.
    ReadWidth(unsigned steady, unsigned most, Clock::time_point now);

    unsigned width() const { return width_; }
    // One read by a worker, ended at `now`: whether it waited on the system, whether it was put
    // aside for another thread, and how many entries it read. Returns true when the width grew.
    bool record(bool waited, bool preempted, std::size_t entries, Clock::time_point now);

  private:
    const unsigned steady_;
    const unsigned most_;
    unsigned width_;
    // The window being measured.
    unsigned reads_ = 0;
    unsigned waits_ = 0;
    unsigned preemptions_ = 0;
    std::size_t entries_ = 0;
    Clock::time_point start_;
    // The width before the last widening and its entries per second; 0 when none is on trial.
    unsigned narrower_ = 0;
    double narrowerRate_ = 0;
    unsigned hold_ = 0;  // windows to stay at this width before trying a wider one
};

class FolderReader {
  public:
    // Starts `workers` threads; with 0, every pair is read when the walk asks for it. `onShare`:
    // the folders lie on a share, where the workers read further ahead and also stat and look up
    // the entries of one folder together, so that many requests are in flight at once. Elsewhere
    // as many workers as cores read ahead, and more of them, up to all, while their reads wait on
    // the disk.
    FolderReader(unsigned workers, const SurveyFilter& filter, bool onShare);
    // Stops and joins the workers; pairs still queued are dropped unread.
    ~FolderReader();
    FolderReader(const FolderReader&) = delete;
    FolderReader& operator=(const FolderReader&) = delete;

    // Queues the subfolder pairs of pair, which the walk has entered, unless a worker did.
    void queueChildren(FolderPair& pair);
    // Returns once pair has been read, reading it here if no worker has started it; calls idle
    // every few hundred entries read here and about every 15 ms while waiting for a worker.
    // Rethrows what reading threw.
    void await(const std::shared_ptr<FolderPair>& pair, const std::function<void()>& idle);
    // Ends the measuring of folders early, here and on the workers: the survey stops. Any thread.
    void stop() { stop_ = true; }

  private:
    // Indexes of a parallel loop that workers take a few at a time.
    struct Batch {
        std::size_t count = 0;
        const std::function<void(std::size_t)>* body = nullptr;
        std::size_t next = 0;      // first index not yet taken
        std::size_t finished = 0;  // indexes done
        std::exception_ptr failure;
    };
    struct WalkOrder {
        bool operator()(const std::shared_ptr<FolderPair>& a,
                        const std::shared_ptr<FolderPair>& b) const {
            return a->walkOrder < b->walkOrder;
        }
    };

    // Worker `index` of workers_: it reads while its index is below width_.
    void work(unsigned index);
    void read(FolderPair& pair, const std::function<void()>& tick);
    // Under the lock: whether a queued pair may be read ahead of the walk now.
    bool canReadAhead() const;
    // Reads the first queued pair ahead of the walk, calling tick now and then (never from a
    // worker); called with the lock held, returns with it. A worker's read is recorded in
    // width_.
    void readNextAhead(std::unique_lock<std::mutex>& lock, const std::function<void()>& tick,
                       bool byWorker);

    // Under the lock: queues the subfolder pairs of pair unless done, waking a worker for each.
    void queueChildrenLocked(FolderPair& pair);
    // Under the lock: wakes a worker for each of `jobs` new pairs, every worker for as many as
    // the width or more.
    void wakeWorkers(std::size_t jobs);
    // Runs body over count indexes together with the idle workers; tick as for readNextAhead.
    void parallelFor(std::size_t count, const std::function<void(std::size_t)>& body,
                     const std::function<void()>& tick);
    // Runs the next few indexes of batch; false when none is left. Lock held on entry and exit.
    bool runChunk(std::unique_lock<std::mutex>& lock, Batch& batch);

    const SurveyFilter filter_;
    const bool onShare_;
    const std::size_t maxAheadPairs_;
    ReadWidth width_;  // workers reading: those with an index below its width
    std::mutex mutex_;
    std::condition_variable wakeWorkers_;
    std::condition_variable workersParked_;  // for workers beyond the width
    std::condition_variable pairRead_;
    std::condition_variable batchDone_;
    std::set<std::shared_ptr<FolderPair>, WalkOrder> queue_;
    std::vector<Batch*> batches_;   // with indexes not yet taken, oldest first
    std::size_t aheadPairs_ = 0;    // read or being read by workers, not yet taken by the walk
    std::size_t aheadEntries_ = 0;  // entries those pairs hold
    bool workersPaused_ = false;    // the workers reached the limit and wait for the walk
    bool stopping_ = false;
    std::atomic<bool> stop_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace pellow
