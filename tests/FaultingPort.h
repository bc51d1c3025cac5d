/*
 * Wraps a file port so that tests can break a data copy at a chosen point. Only copyData adds
 * behaviour: it sits between the inner port's chunk reports and the caller's callback, and asks
 * the fault function after each chunk. The other overrides pass their arguments straight on and
 * return what the inner port gives. Folders, files, grants and trails therefore remain the inner
 * port's own objects, and go back to it when a test hands them in again here.
 */
#pragma once
// A file port that hands every call to another one (systemFilePort(), or a fake) and fails data
// copies half-way: after each chunk copied, a fault function is told the bytes of the file copied
// so far; a code it gives ends that copy with the code. So tests make a disk run full or fail in
// the middle of a file, without a hook in the platform layer.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "shell/FilePort.h"

namespace pellow::test {

// The inner port is not told of this wrapper. If it copies data by calling its own copyData inside
// another operation, no fault is raised there; only copies asked for through this object can be
// made to fail.
class FaultingPort : public FilePort {
  public:
    // Given the bytes of the current file copied so far; a code fails the copy there.
    using Fault = std::function<std::error_code(std::uint64_t copied)>;

    // Only a reference to inner is kept, so it must outlive this object. The fault function must
    // hold something callable, since copyData calls it without testing it first.
    FaultingPort(FilePort& inner, Fault fault) : inner_(inner), fault_(std::move(fault)) {}
    // Fails every copy once more than `bytes` of its file were copied, with `code`.
    FaultingPort(FilePort& inner, std::uint64_t bytes, std::error_code code)
        : FaultingPort(inner, [bytes, code](std::uint64_t copied) {
              // The limit itself still passes. With bytes = 100 and chunks of 64, the first report
              // gives 64 and the copy goes on; the second gives 128, which is over 100, and the
              // copy ends with code. A file of exactly 100 bytes copies without a fault.
              return copied > bytes ? code : std::error_code();
          }) {}

    std::error_code copyData(PortFile& from, PortFile& to,
                             const std::function<bool(std::uint64_t)>& chunkDone) override {
        // Local to the call, so the count starts from zero for each copy and a limit applies to
        // each file separately, not to the total over a run.
        std::uint64_t copied = 0;
        std::error_code fault;
        const std::error_code error = inner_.copyData(from, to, [&](std::uint64_t n) {
            // The inner port reports the size of each chunk, while the fault function wants the
            // running total, so the sizes are added up here.
            copied += n;
            fault = fault_(copied);
            // Returning false asks the inner port to stop. On a fault chunkDone is not called, so
            // the caller never hears of that chunk although its bytes were already reported as
            // copied.
            return !fault && chunkDone(n);
        });
        // The fault takes precedence over whatever the inner port returns for a copy that was
        // stopped. When chunkDone was the one to stop it, or the inner copy failed by itself,
        // fault is empty and the inner result goes through.
        return fault ? fault : error;
    }

    // The folder returned is not wrapped. Later calls can pass it straight to inner_, which made
    // it.
    std::unique_ptr<PortFolder> openRoot(const std::string& path, bool createMissing,
                                         std::string& physical, std::error_code& error) override {
        return inner_.openRoot(path, createMissing, physical, error);
    }
    std::unique_ptr<PortFolder> openFolder(PortFolder& dir, const std::string& name,
                                           std::error_code& error) override {
        return inner_.openFolder(dir, name, error);
    }
    std::unique_ptr<PortFolder> openListed(PortFolder& dir, const std::string& name,
                                           std::vector<ListedEntry>& entries,
                                           std::error_code& error) override {
        return inner_.openListed(dir, name, entries, error);
    }
    std::unique_ptr<PortFolder> duplicate(PortFolder& dir, std::error_code& error) override {
        return inner_.duplicate(dir, error);
    }
    std::error_code makeFolder(PortFolder& dir, const std::string& name, bool ownerOnly) override {
        return inner_.makeFolder(dir, name, ownerOnly);
    }
    std::error_code facts(PortFolder& dir, const std::string& name, EntryFacts& facts) override {
        return inner_.facts(dir, name, facts);
    }
    std::error_code placeOf(PortFolder& dir, const std::string& name, EntryFacts& facts,
                            EntryId& id, std::uint64_t& mount) override {
        return inner_.placeOf(dir, name, facts, id, mount);
    }
    EntryId idOf(PortFolder& dir) override { return inner_.idOf(dir); }
    std::error_code list(PortFolder& dir, std::vector<ListedEntry>& entries) override {
        return inner_.list(dir, entries);
    }
    EntryKind kindOf(PortFolder& dir, const ListedEntry& entry) override {
        return inner_.kindOf(dir, entry);
    }
    void measure(PortFolder& dir, const std::string& name, bool skipTempNames,
                 std::uint64_t& entries, std::uint64_t* bytes,
                 const std::function<bool()>& goOn) override {
        inner_.measure(dir, name, skipTempNames, entries, bytes, goOn);
    }
    // Ownership of top and the entries moves on to the inner port, which then calls the visitor
    // directly. A copy made by the visitor meets the fault only if the visitor makes it through
    // this object.
    bool walk(const std::string& path, std::unique_ptr<PortFolder> top,
              std::vector<ListedEntry> entries, TreeVisitor& visitor) override {
        return inner_.walk(path, std::move(top), std::move(entries), visitor);
    }
    std::unique_ptr<FolderTrail> trailFrom(std::unique_ptr<PortFolder> start) override {
        return inner_.trailFrom(std::move(start));
    }
    AccessGrant liftWriteAccess(PortFolder& dir) override { return inner_.liftWriteAccess(dir); }
    // The grant has to reach the same port whose liftWriteAccess made it, which holds as both
    // calls go to inner_.
    void restoreAccess(PortFolder& dir, const AccessGrant& grant) override {
        inner_.restoreAccess(dir, grant);
    }
    std::unique_ptr<PortFile> openSource(PortFolder& dir, const std::string& name,
                                         EntryFacts& facts, std::error_code& error) override {
        return inner_.openSource(dir, name, facts, error);
    }
    std::error_code factsOf(PortFile& file, EntryFacts& facts) override {
        return inner_.factsOf(file, facts);
    }
    std::unique_ptr<PortFile> createFile(PortFolder& dir, const std::string& name,
                                         std::error_code& error) override {
        return inner_.createFile(dir, name, error);
    }
    // Metadata copies are outside the fault's reach, for files and folders alike: a failure here,
    // or one left in timesError, is the inner port's own.
    CopyError copyMetadata(PortFile& from, PortFile& to, const std::optional<NewEntryOwner>& madeAs,
                           std::error_code& timesError) override {
        return inner_.copyMetadata(from, to, madeAs, timesError);
    }
    CopyError copyMetadata(PortFolder& from, PortFolder& to,
                           const std::optional<NewEntryOwner>& madeAs,
                           std::error_code& timesError) override {
        return inner_.copyMetadata(from, to, madeAs, timesError);
    }
    CopyError copyLink(PortFolder& from, const std::string& name, PortFolder& to,
                       const std::string& toName, std::error_code& timesError) override {
        return inner_.copyLink(from, name, to, toName, timesError);
    }
    std::optional<NewEntryOwner> newEntryOwner(PortFolder& dir) override {
        return inner_.newEntryOwner(dir);
    }
    std::error_code placeNew(PortFolder& dir, const std::string& from,
                             const std::string& to) override {
        return inner_.placeNew(dir, from, to);
    }
    std::error_code replace(PortFolder& dir, const std::string& from,
                            const std::string& to) override {
        return inner_.replace(dir, from, to);
    }
    std::error_code removeEntry(PortFolder& dir, const std::string& name) override {
        return inner_.removeEntry(dir, name);
    }
    std::error_code removeFolder(PortFolder& dir, const std::string& name) override {
        return inner_.removeFolder(dir, name);
    }
    // The inner port fills in way and trashedAs itself, so a trashedAs from here can be given to
    // restoreFromTrash or trashHolds below and is read by the port that wrote it.
    std::error_code moveToTrash(PortFolder& dir, const std::string& name,
                                const std::string& physicalPath, TrashWay& way,
                                std::string& trashedAs) override {
        return inner_.moveToTrash(dir, name, physicalPath, way, trashedAs);
    }
    std::error_code restoreFromTrash(const std::string& trashedAs, PortFolder& dir,
                                     const std::string& name,
                                     const std::string& physicalPath) override {
        return inner_.restoreFromTrash(trashedAs, dir, name, physicalPath);
    }
    std::error_code trashHolds(const std::string& trashedAs,
                               const std::string& physicalPath) override {
        return inner_.trashHolds(trashedAs, physicalPath);
    }
    std::string mountWithin(const std::string& physicalPath) override {
        return inner_.mountWithin(physicalPath);
    }
    bool folderRenameKeepsContent(PortFolder& dir) override {
        return inner_.folderRenameKeepsContent(dir);
    }
    std::string newTempName() override { return inner_.newTempName(); }
    // Asked of the same port that newTempName takes its names from, so making and recognising them
    // stay with one implementation.
    bool isLeftover(PortFolder& dir, const std::string& name) override {
        return inner_.isLeftover(dir, name);
    }
    std::int64_t stampOffset(PortFolder& dir) override { return inner_.stampOffset(dir); }
    // The sync calls raise no fault of their own, so a copy that got through copyData is not
    // failed later by this class.
    std::error_code syncData(PortFile& file) override { return inner_.syncData(file); }
    std::error_code syncFolder(PortFolder& dir) override { return inner_.syncFolder(dir); }
    std::error_code syncFileSystem(PortFolder& dir) override { return inner_.syncFileSystem(dir); }
    bool fileSystemSyncSuffices(PortFolder& dir) override {
        return inner_.fileSystemSyncSuffices(dir);
    }
    std::uint64_t fileSystemOf(PortFile& file) override { return inner_.fileSystemOf(file); }

  private:
    FilePort& inner_;
    // One function serves all copies made through this object, so anything it keeps between calls
    // carries over from one file to the next; only the count passed to it starts again.
    Fault fault_;
};

}  // namespace pellow::test
