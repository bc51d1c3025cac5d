/*
 * Reads folder pairs on worker threads ahead of the walk, in the order the walk will want them.
 * Pairs wait in a sorted queue; a worker takes the first, reads it without the lock, queues its
 * subfolders in turn and marks it Read. The walk collects pairs through await, which reads one
 * itself when nobody has begun it. One mutex guards the queue, the pair states, the read-ahead
 * counts and the batches of parallel loops that workers share.
 */
#include "core/sync/FolderReader.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace pellow {
namespace {

// How far workers may run ahead of the walk: bounds memory and open descriptors (each pair read
// ahead may hold both its folders open until its subfolders are read).
constexpr std::size_t kAheadPairs = 64;
// Pairs still being read count too, so with two folders each this allows about 384 open folders,
// against 128 for the local limit.
constexpr std::size_t kShareAheadPairs = 192;
constexpr std::size_t kAheadEntries = 1 << 18;

// Indexes of a parallel loop a worker takes at once: few, as each waits on the server.
constexpr std::size_t kChunk = 4;

// Longest sleep of a waiting thread before it calls its idle or tick callback again.
constexpr auto kIdleEvery = std::chrono::milliseconds(15);

// A wider reading is kept when it reads this much faster than the narrower one; else the reading
// goes back and stays for kHold windows before it tries again.
constexpr double kGain = 1.1;
constexpr unsigned kHold = 16;

std::size_t entryCount(const FolderPair& pair) {
    return pair.entries[sideA].size() + pair.entries[sideB].size();
}

}  // namespace

ReadWidth::ReadWidth(unsigned steady, unsigned most, Clock::time_point now)
    : steady_(std::min(steady, most)), most_(most), width_(steady_), start_(now) {}

// Counts one read and, at the end of each window, sets the width anew. True only when the width
// grew, as parked workers must then be woken; after a narrowing they park by themselves.
bool ReadWidth::record(bool waited, bool preempted, std::size_t entries, Clock::time_point now) {
    ++reads_;
    waits_ += waited;
    preemptions_ += preempted;
    entries_ += entries;
    if (reads_ < kWindow) return false;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = static_cast<double>(entries_) / std::max(seconds, 1e-6);
    // More than half the reads waited and under a quarter were preempted: of 100 reads, 51 waits
    // and 24 preemptions qualify, 25 preemptions do not.
    const bool diskBound = waits_ * 2 > reads_ && preemptions_ * 4 < reads_;
    reads_ = waits_ = preemptions_ = 0;
    entries_ = 0;
    start_ = now;
    const unsigned before = width_;
    if (!diskBound) {
        width_ = steady_;
        narrower_ = 0;
        hold_ = 0;
    } else if (narrower_ != 0 && rate < narrowerRate_ * kGain) {
        // Widening did not pay: back, and stay there a while.
        width_ = narrower_;
        narrower_ = 0;
        hold_ = kHold;
    } else if (hold_ > 0) {
        --hold_;
    } else if (width_ < most_) {
        // A non-zero narrower_ marks the next window as a trial of the doubled width. If 4 workers
        // read 1000 entries a second, 8 must reach 1100 to stay.
        narrower_ = width_;
        narrowerRate_ = rate;
        width_ = std::min(most_, width_ * 2);
    } else {
        narrower_ = 0;
    }
    return width_ > before;
}

// On a share the steady width equals the most, so it never changes. Locally it starts at the
// processor count, taken as 1 where that is unknown (0).
FolderReader::FolderReader(unsigned workers, const SurveyFilter& filter, bool onShare)
    : filter_(filter),
      onShare_(onShare),
      maxAheadPairs_(onShare ? kShareAheadPairs : kAheadPairs),
      width_(
          onShare ? workers : std::min(workers, std::max(1u, std::thread::hardware_concurrency())),
          workers, ReadWidth::Clock::now()) {
    workers_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this, i] { work(i); });
}

FolderReader::~FolderReader() {
    stop();
    {
        // Set under the lock, so that a worker between testing its condition and falling asleep
        // cannot miss the wake-up.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wakeWorkers_.notify_all();
    workersParked_.notify_all();
    for (auto& t : workers_) t.join();
}

void FolderReader::queueChildren(FolderPair& pair) {
    if (workers_.empty() || pair.children.empty()) return;
    std::lock_guard lock(mutex_);
    queueChildrenLocked(pair);
}

void FolderReader::queueChildrenLocked(FolderPair& pair) {
    if (pair.childrenQueued) return;
    pair.childrenQueued = true;
    // Waking before the inserts is harmless: the caller holds the lock, so a woken worker sees the
    // queue only once it is filled.
    wakeWorkers(pair.children.size());
    for (std::size_t k = 0; k < pair.children.size(); ++k) {
        const auto& child = pair.children[k];
        // Set before the insert, since the queue sorts by it: the third child of {2} becomes {2,
        // 2} and comes before {3}.
        child->walkOrder = pair.walkOrder;
        child->walkOrder.push_back(static_cast<std::uint32_t>(k));
        queue_.insert(child);
    }
}

void FolderReader::await(const std::shared_ptr<FolderPair>& pair,
                         const std::function<void()>& idle) {
    std::unique_lock lock(mutex_);
    while (pair->state != FolderPair::State::Read) {
        if (pair->state == FolderPair::State::Waiting) {
            queue_.erase(pair);
            // Claimed under the lock, so no worker can take the same pair while it is read here.
            pair->state = FolderPair::State::Reading;
            lock.unlock();
            read(*pair, idle);
            lock.lock();
            pair->state = FolderPair::State::Read;
        } else if (canReadAhead()) {
            // A worker is at it: rather than sleep, read the next pair the walk will want.
            readNextAhead(lock, idle, false);
            lock.unlock();
            idle();
            lock.lock();
        } else if (!pairRead_.wait_for(lock, kIdleEvery,
                                       [&] { return pair->state == FolderPair::State::Read; })) {
            lock.unlock();
            idle();
            lock.lock();
        }
    }
    // Gives back what readNextAhead charged, once per pair, before a failure is rethrown, so that
    // a failed pair does not use up the limit.
    if (pair->readAhead) {
        --aheadPairs_;
        aheadEntries_ -= entryCount(*pair);
        pair->readAhead = false;
        // Workers that hit the limit rest until the walk has used up half of what they read.
        if (workersPaused_ && aheadPairs_ <= maxAheadPairs_ / 2 &&
            aheadEntries_ <= kAheadEntries / 2) {
            workersPaused_ = false;
            lock.unlock();
            wakeWorkers_.notify_all();
        }
    }
    if (pair->failure) std::rethrow_exception(pair->failure);
}

void FolderReader::read(FolderPair& pair, const std::function<void()>& tick) {
    ParallelFor parallel;
    if (onShare_ && !workers_.empty()) {
        parallel = [&](std::size_t count, const std::function<void(std::size_t)>& body) {
            parallelFor(count, body, tick);
        };
    }
    try {
        readFolderPair(pair, filter_, tick, parallel, [this] { return stop_.load(); });
    } catch (...) {
        // Kept for await to rethrow on the walking thread; leaving a worker thread, it would end
        // the program.
        pair.failure = std::current_exception();
    }
}

// The entry limit is soft: a pair's entries are counted only after its reading, so reads under way
// can overshoot it.
bool FolderReader::canReadAhead() const {
    return !queue_.empty() && aheadPairs_ < maxAheadPairs_ && aheadEntries_ < kAheadEntries;
}

// Needs the lock held and a queue that is not empty; returns with the lock held again.
void FolderReader::readNextAhead(std::unique_lock<std::mutex>& lock,
                                 const std::function<void()>& tick, bool byWorker) {
    auto pair = queue_.extract(queue_.begin()).value();
    pair->state = FolderPair::State::Reading;
    pair->readAhead = true;
    ++aheadPairs_;
    lock.unlock();
    const ThreadSwitches before = threadSwitches();
    read(*pair, tick);
    const ThreadSwitches after = threadSwitches();
    lock.lock();
    aheadEntries_ += entryCount(*pair);
    // Holds back workers only; the walking thread in await still reads ahead as soon as there is
    // room.
    if (aheadPairs_ >= maxAheadPairs_ || aheadEntries_ >= kAheadEntries) workersPaused_ = true;
    // Lets reading ahead go deeper without the walk. After a failure the children may be
    // incomplete, so they stay out of the queue.
    if (!pair->failure) queueChildrenLocked(*pair);
    pair->state = FolderPair::State::Read;
    pairRead_.notify_all();
    if (byWorker &&
        width_.record(after.waits != before.waits, after.preemptions != before.preemptions,
                      entryCount(*pair), ReadWidth::Clock::now()))
        workersParked_.notify_all();
}

void FolderReader::wakeWorkers(std::size_t jobs) {
    if (jobs >= width_.width()) {
        wakeWorkers_.notify_all();
        return;
    }
    for (std::size_t i = 0; i < jobs; ++i) wakeWorkers_.notify_one();
}

// The calling thread runs chunks too, so the loop finishes even when every worker is busy. The
// batch lives on this stack, hence the wait until all indexes are finished, not merely handed out.
void FolderReader::parallelFor(std::size_t count, const std::function<void(std::size_t)>& body,
                               const std::function<void()>& tick) {
    Batch batch{.count = count, .body = &body};
    std::unique_lock lock(mutex_);
    if (count > kChunk) {
        batches_.push_back(&batch);
        wakeWorkers_.notify_all();
    }
    while (runChunk(lock, batch) || batch.finished < count) {
        if (batch.next == count && batch.finished < count)
            batchDone_.wait_for(lock, kIdleEvery, [&] { return batch.finished == count; });
        if (tick) {
            lock.unlock();
            tick();
            lock.lock();
        }
    }
    if (batch.failure) std::rethrow_exception(batch.failure);
}

bool FolderReader::runChunk(std::unique_lock<std::mutex>& lock, Batch& batch) {
    if (batch.next == batch.count) return false;
    const std::size_t begin = batch.next;
    const std::size_t end = std::min(batch.count, begin + kChunk);
    batch.next = end;
    // The last chunk handed out takes the batch off the list: a count of 10 gives 0-3, 4-7 and
    // 8-9, and the third removes it.
    if (end == batch.count) std::erase(batches_, &batch);
    lock.unlock();
    std::exception_ptr failure;
    try {
        for (std::size_t i = begin; i < end; ++i) (*batch.body)(i);
    } catch (...) {
        failure = std::current_exception();
    }
    lock.lock();
    if (failure && !batch.failure) batch.failure = failure;
    // Counts the whole chunk even if the body threw midway, or the waiting caller would never
    // return.
    batch.finished += end - begin;
    if (batch.finished == batch.count) batchDone_.notify_all();
    return true;
}

void FolderReader::work(unsigned index) {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Beyond the width a worker rests apart, so that waking the others leaves it be.
        workersParked_.wait(lock, [&] { return stopping_ || index < width_.width(); });
        wakeWorkers_.wait(lock, [&] {
            // A worker that a narrowing left outside the width wakes here too, and goes back to
            // park above.
            return stopping_ || index >= width_.width() || !batches_.empty() ||
                   (!workersPaused_ && canReadAhead());
        });
        if (stopping_) return;
        if (index >= width_.width()) continue;
        // Batches come before new pairs, because a thread is already waiting for them.
        if (!batches_.empty()) {
            runChunk(lock, *batches_.front());
            continue;
        }
        readNextAhead(lock, {}, true);
    }
}

}  // namespace pellow
