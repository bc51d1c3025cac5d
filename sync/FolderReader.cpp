/*
 * Lets worker threads and the walking thread draw folder pairs from one queue under one mutex. A
 * pair goes from Waiting to Reading to Read; this code changes the state with the lock held but
 * reads the folders without it. readNextAhead counts what it reads against two limits, and await
 * gives that room back when the walk takes the pair, which is what sets paused workers going
 * again.
 */
#include "sync/FolderReader.h"

#include <algorithm>
#include <chrono>

namespace pellow {
namespace {

// How far workers may run ahead of the walk: bounds memory and open descriptors.
constexpr std::size_t kAheadPairs = 64;
constexpr std::size_t kAheadEntries = 1 << 18;

constexpr auto kIdleEvery = std::chrono::milliseconds(15);

std::size_t entryCount(const FolderPair& pair) {
    return pair.entries[sideA].size() + pair.entries[sideB].size();
}

void readCatching(FolderPair& pair, const SurveyFilter& filter, const std::function<void()>& tick) {
    try {
        readFolderPair(pair, filter, tick);
    } catch (...) {
        // Kept in the pair because an exception leaving a worker's thread function would end the
        // program; await rethrows it on the walking thread.
        pair.failure = std::current_exception();
    }
}

}  // namespace

FolderReader::FolderReader(unsigned workers, const SurveyFilter& filter) : filter_(filter) {
    workers_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

FolderReader::~FolderReader() {
    {
        // Set under the lock, so that a worker between testing its wait condition and falling
        // asleep cannot miss the wake-up.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wakeWorkers_.notify_all();
    for (auto& t : workers_) t.join();
}

void FolderReader::submitFirst(const std::vector<std::shared_ptr<FolderPair>>& pairs) {
    // Without workers nothing is queued: await finds the pair still Waiting and reads it directly.
    if (workers_.empty() || pairs.empty()) return;
    {
        std::lock_guard lock(mutex_);
        queue_.insert(queue_.begin(), pairs.begin(), pairs.end());
    }
    wakeWorkers_.notify_all();
}

void FolderReader::await(const std::shared_ptr<FolderPair>& pair,
                         const std::function<void()>& idle) {
    std::unique_lock lock(mutex_);
    while (pair->state != FolderPair::State::Read) {
        if (pair->state == FolderPair::State::Waiting) {
            // The walk asks for pairs in queue order, so the one it wants is at the front.
            if (auto it = std::find(queue_.begin(), queue_.end(), pair); it != queue_.end())
                queue_.erase(it);
            // Claimed before the lock is released, so no second thread starts on the same pair.
            pair->state = FolderPair::State::Reading;
            lock.unlock();
            readCatching(*pair, filter_, idle);
            lock.lock();
            pair->state = FolderPair::State::Read;
        } else if (canReadAhead()) {
            // A worker is at it: rather than sleep, read the next pair the walk will want.
            readNextAhead(lock, idle);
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
    // Only pairs that went through readNextAhead were counted; one read directly above must not be
    // subtracted.
    if (pair->readAhead) {
        --aheadPairs_;
        aheadEntries_ -= entryCount(*pair);
        pair->readAhead = false;
        // Workers that hit the limit rest until the walk has used up half of what they read.
        if (workersPaused_ && aheadPairs_ <= kAheadPairs / 2 &&
            aheadEntries_ <= kAheadEntries / 2) {
            workersPaused_ = false;
            lock.unlock();
            wakeWorkers_.notify_all();
        }
    }
    if (pair->failure) std::rethrow_exception(pair->failure);
}

bool FolderReader::canReadAhead() const {
    return !queue_.empty() && aheadPairs_ < kAheadPairs && aheadEntries_ < kAheadEntries;
}

void FolderReader::readNextAhead(std::unique_lock<std::mutex>& lock,
                                 const std::function<void()>& tick) {
    auto pair = std::move(queue_.front());
    queue_.pop_front();
    pair->state = FolderPair::State::Reading;
    pair->readAhead = true;
    ++aheadPairs_;
    lock.unlock();
    readCatching(*pair, filter_, tick);
    lock.lock();
    // The entry count is known only after reading, so pairs in progress can carry the total past
    // kAheadEntries.
    aheadEntries_ += entryCount(*pair);
    if (aheadPairs_ >= kAheadPairs || aheadEntries_ >= kAheadEntries) workersPaused_ = true;
    pair->state = FolderPair::State::Read;
    pairRead_.notify_all();
}

void FolderReader::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // The pause binds workers only: await tests canReadAhead alone and may read ahead while
        // they rest.
        wakeWorkers_.wait(lock, [&] { return stopping_ || (!workersPaused_ && canReadAhead()); });
        if (stopping_) return;
        readNextAhead(lock, {});
    }
}

}  // namespace pellow
