/*
 * Keeps a whole file tree in memory and serves folder and file operations from it, so that sync
 * code can be tested against faults, races and power cuts without a disk. Tests build the tree by
 * path, with calls such as addFile, and set fault rules and actions; the code under test then
 * works through handles. A port operation first passes through call(), which logs it, runs
 * matching actions and may return a fault, and only then looks up the entry it names. An entry
 * keeps a live state beside a durable one: operations mostly change the live state, the sync
 * methods copy it over, and powerCut() builds a new tree from what is durable.
 */
#include "FakeFilePort.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "shell/TempNames.h"

namespace pellow::test {

// One entry of the tree, whatever its kind. Nodes must be made by make_shared: attach takes a weak
// pointer from the parent, and several methods turn a Node& back into a NodePtr, which both need a
// shared owner.
struct FakeFilePort::Node : std::enable_shared_from_this<Node> {
    std::uint64_t id = 0;
    std::uint64_t fileSystem = 1;
    // Separate from fileSystem, since a bind mount gets a new mount number while its file system
    // number stays.
    std::uint64_t mount = 1;
    EntryKind kind = EntryKind::Missing;
    std::string data;  // a file's data, a link's target
    std::int64_t mtimeNs = 0;
    // Moves with every touch, but also when only metadata is set, so it reveals a change that left
    // mtimeNs as it was.
    std::int64_t changeNs = 0;
    // Owns the entries; the way back up is a weak pointer, so that parent and child do not keep
    // each other alive. Being a sorted map, it gives listings and walks in name order.
    std::map<std::string, NodePtr> entries;  // a folder's
    // Its place: the folder that held it last and the name there. It is in the tree while that
    // folder is and still holds it under that name.
    std::weak_ptr<Node> parent;
    std::string name;
    bool isRoot = false;
    bool writable = true;
    // Set by mountAt; removeFolder answers busy for such a folder, even an empty one.
    bool mountTop = false;
    // What a power cut leaves of it.
    std::string durableData;
    // Used for files and links. durableCopy takes a folder's live time instead, as syncFolder
    // records names only.
    std::int64_t durableMtimeNs = 0;
    std::map<std::string, NodePtr> durableEntries;
};

namespace {

using Node = FakeFilePort::Node;
using NodePtr = FakeFilePort::NodePtr;

// Time is a counter that starts here and moves only in tick(), so stamps do not depend on the real
// clock and come out the same in each run.
constexpr std::int64_t kClockStart = 1'700'000'000'000'000'000;
constexpr std::int64_t kClockStep = 1'000'000;  // one millisecond per change
constexpr int kMaxLinks = 8;

// Holds the node itself and not its path, so the handle still reaches the same folder after a
// rename, a removal or a new folder under the old name.
struct FakeFolder final : PortFolder {
    explicit FakeFolder(NodePtr n) : node(std::move(n)) {}
    NodePtr node;
};

struct FakeFile final : PortFile {
    FakeFile(NodePtr n, EntryFacts f) : node(std::move(n)), opened(f) {}
    NodePtr node;
    // The facts at the time of opening. copyMetadata takes the time from here, so a source that
    // changes during the copy hands on its old time.
    EntryFacts opened;
};

// Recovers the node behind a handle. A handle of another kind is a mistake in the test, so it
// throws and is not reported as a file system error.
Node& nodeOf(PortFolder& dir) {
    auto* folder = dynamic_cast<FakeFolder*>(&dir);
    if (!folder) throw std::logic_error("a folder handle of another port");
    return *folder->node;
}

FakeFile& fileOf(PortFile& file) {
    auto* fake = dynamic_cast<FakeFile*>(&file);
    if (!fake) throw std::logic_error("a file handle of another port");
    return *fake;
}

std::error_code code(std::errc e) {
    return std::make_error_code(e);
}

// The way back to a folder that was moved meanwhile.
std::error_code staleHandle() {
    // Built from ESTALE directly, because std::errc has no name for it.
    return {ESTALE, std::generic_category()};
}

// Checks each step up to the root from the parent's side. A node keeps its parent and name after
// it is detached, so these alone prove nothing: the parent must still hold this very node, not a
// newer one under the same name.
bool inTree(const Node& node) {
    if (node.isRoot) return true;
    const NodePtr parent = node.parent.lock();
    if (!parent) return false;
    const auto it = parent->entries.find(node.name);
    return it != parent->entries.end() && it->second.get() == &node && inTree(*parent);
}

// Its path, or "(gone)/<name>" once it left the tree.
std::string pathOf(const Node& node) {
    if (node.isRoot) return "/";
    if (!inTree(node)) return "(gone)/" + node.name;
    const std::string above = pathOf(*node.parent.lock());
    return (above == "/" ? "" : above) + "/" + node.name;
}

std::string join(const std::string& folder, const std::string& name) {
    return (folder == "/" ? "" : folder) + "/" + name;
}

std::string pathIn(const Node& dir, const std::string& name) {
    return join(pathOf(dir), name);
}

// Splits at slashes and drops empty parts, so "/a//b/" gives "a" and "b", while "" and "/" give
// nothing, which callers take as the root. "." and ".." come back as plain names; only openRoot
// gives them a meaning.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

NodePtr child(const Node& dir, const std::string& name) {
    const auto it = dir.entries.find(name);
    return it == dir.entries.end() ? nullptr : it->second;
}

// Size is filled in for files and links only, a link's size being the length of its target. Other
// kinds keep the default.
EntryFacts factsOfNode(const Node& node) {
    EntryFacts facts;
    facts.stamp.kind = node.kind;
    if (node.kind == EntryKind::File || node.kind == EntryKind::Symlink)
        facts.stamp.size = node.data.size();
    facts.stamp.mtimeNs = node.mtimeNs;
    facts.changeNs = node.changeNs;
    return facts;
}

// An empty wanted path matches any call. Otherwise either end of a two-path call will do, so a
// rule on a rename can name its source or its target.
bool matches(const std::string& wanted, const std::string& path, const std::string& to) {
    return wanted.empty() || wanted == path || (!to.empty() && wanted == to);
}

// A folder that takes new entries: in the tree and writable.
std::error_code writableFolder(const Node& dir) {
    if (!inTree(dir)) return code(std::errc::no_such_file_or_directory);
    if (!dir.writable) return code(std::errc::permission_denied);
    return {};
}

// Lists everything below a folder, each folder ahead of its own entries, with names relative to
// the start: "a", then "a/b". Links are listed but not followed.
void collect(const Node& folder, const std::string& prefix, std::vector<std::string>& names) {
    for (const auto& [name, node] : folder.entries) {
        names.push_back(prefix + name);
        if (node->kind == EntryKind::Folder) collect(*node, prefix + name + "/", names);
    }
}

// Builds the tree a power cut leaves, by following durableEntries instead of entries. Name and
// data are durable separately: a new file whose folder was synced but whose data was not comes
// back under its name, empty. A file renamed without a sync of its folder comes back under the old
// name.
NodePtr durableCopy(const Node& node) {
    auto copy = std::make_shared<Node>();
    copy->id = node.id;
    copy->fileSystem = node.fileSystem;
    copy->mount = node.mount;
    copy->kind = node.kind;
    copy->isRoot = node.isRoot;
    copy->writable = node.writable;
    copy->mountTop = node.mountTop;
    copy->data = copy->durableData = node.durableData;
    copy->mtimeNs = copy->durableMtimeNs =
        node.kind == EntryKind::Folder ? node.mtimeNs : node.durableMtimeNs;
    copy->changeNs = copy->mtimeNs;
    for (const auto& [name, entry] : node.durableEntries) {
        NodePtr inner = durableCopy(*entry);
        // The copies need their own way up: the original's parent and name describe the live tree,
        // where the entry may since have moved or been renamed.
        inner->parent = copy;
        inner->name = name;
        copy->entries.emplace(name, std::move(inner));
    }
    // What survived is durable in the new tree too, so a second power cut straight after changes
    // nothing.
    copy->durableEntries = copy->entries;
    return copy;
}

}  // namespace

// A stack of open folders from a start folder downwards. The start is never popped, so top() has a
// folder to return at any time and depth() counts only the folders pushed above it.
class FakeFilePort::Trail final : public FolderTrail {
  public:
    Trail(FakeFilePort& port, std::unique_ptr<PortFolder> start) : port_(port) {
        folders_.push_back(std::move(start));
    }

    PortFolder& top() override { return *folders_.back(); }
    std::size_t depth() const override { return folders_.size() - 1; }
    void push(std::unique_ptr<PortFolder> folder) override {
        folders_.push_back(std::move(folder));
    }
    std::error_code pop() override {
        if (folders_.size() < 2) throw std::logic_error("pop at the start of a trail");
        // Holds the node past pop_back, which destroys the handle and may drop the last other
        // owner.
        const NodePtr left = nodeOf(*folders_.back()).shared_from_this();
        std::error_code error = port_.call("pop", pathOf(*left));
        // The folder leaves the stack even when call() gave an error, so depth() falls by one with
        // each pop, failed or not.
        folders_.pop_back();
        // Compares the folder's present parent with the one the trail came down through. A folder
        // moved elsewhere in between gives a stale handle. One merely removed still knows its old
        // parent and passes.
        if (!error && left->parent.lock().get() != &nodeOf(*folders_.back())) error = staleHandle();
        return error;
    }

  private:
    FakeFilePort& port_;
    std::vector<std::unique_ptr<PortFolder>> folders_;
};

FakeFilePort::FakeFilePort() : root_(std::make_shared<Node>()), clock_(kClockStart) {
    root_->id = nextId_++;
    root_->kind = EntryKind::Folder;
    root_->isRoot = true;
    root_->mtimeNs = root_->changeNs = root_->durableMtimeNs = clock_;
}

// ---- Faults, actions, the log -----------------------------------------------------------------

void FakeFilePort::fail(FaultRule rule) {
    // rules_ and ruleSeen_ run in parallel: the count at an index belongs to the rule at that
    // index, so both must grow together.
    rules_.push_back(std::move(rule));
    ruleSeen_.push_back(0);
}

// The action runs at each matching call, not just the first, and before the operation looks at the
// tree. That lets a test change the tree at an exact moment, as another program would. An empty op
// or path matches any.
void FakeFilePort::onCall(std::string op, std::string path, std::function<void()> action) {
    actions_.push_back({std::move(op), std::move(path), std::move(action)});
}

// Gives an index into the log, or -1 if there was no such call. Tests can compare two indexes to
// check the order of operations, for example a sync before a rename.
std::ptrdiff_t FakeFilePort::firstCall(const std::string& op, const std::string& path) const {
    for (std::size_t i = 0; i < calls_.size(); ++i)
        if (calls_[i].op == op && matches(path, calls_[i].path, calls_[i].to))
            return static_cast<std::ptrdiff_t>(i);
    return -1;
}

std::ptrdiff_t FakeFilePort::lastCall(const std::string& op, const std::string& path) const {
    // The test reads i before the decrement, so the body sees size-1 down to 0 and an unsigned i
    // does not wrap inside the loop.
    for (std::size_t i = calls_.size(); i-- > 0;)
        if (calls_[i].op == op && matches(path, calls_[i].path, calls_[i].to))
            return static_cast<std::ptrdiff_t>(i);
    return -1;
}

// The gate for port operations. The order matters: the call is logged first, so a failed one
// appears too; actions run next, so the operation sees their changes; fault rules come last. The
// paths were worked out by the caller before any action ran, so the log shows names as they were
// at the time of the call.
std::error_code FakeFilePort::call(const char* op, const std::string& path, const std::string& to) {
    calls_.push_back({op, path, to});
    // By index: an action may add actions.
    for (std::size_t i = 0; i < actions_.size(); ++i) {
        if ((actions_[i].op.empty() || actions_[i].op == op) &&
            matches(actions_[i].path, path, to)) {
            // A copy, because the action may add actions, and a growing vector would move the
            // function while it runs.
            const auto action = actions_[i].action;
            action();
        }
    }
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        const FaultRule& rule = rules_[i];
        if (rule.op != op || !matches(rule.path, path, to)) continue;
        // Counts matching calls, not failures. With skip 1 and times 2 the first call passes, the
        // second and third fail and the fourth passes. With times 0 every call after the skipped
        // ones fails.
        const int seen = ruleSeen_[i]++;
        if (seen < rule.skip || (rule.times > 0 && seen >= rule.skip + rule.times)) continue;
        ++fired_;
        // The first rule that fires ends the search, so later rules neither act on this call nor
        // count it.
        return rule.code;
    }
    return {};
}

// ---- The tree -----------------------------------------------------------------------------------

std::int64_t FakeFilePort::tick() {
    // Every call gives a later time than the one before, so two changes never share a stamp.
    return clock_ += kClockStep;
}

NodePtr FakeFilePort::newNode(EntryKind kind, const Node& parent) {
    auto node = std::make_shared<Node>();
    node->id = nextId_++;
    // File system and mount are taken from the parent once, at creation. A mount set on a folder
    // later does not reach the entries it already has.
    node->fileSystem = parent.fileSystem;
    node->mount = parent.mount;
    node->kind = kind;
    node->mtimeNs = node->changeNs = node->durableMtimeNs = tick();
    return node;
}

// Puts a node under a name in the live tree only; the name survives a power cut once
// durableEntries has it as well. A node already under that name is pushed out and then counts as
// gone, since inTree finds another one in its place.
void FakeFilePort::attach(Node& parent, const NodePtr& node, const std::string& name) {
    parent.entries[name] = node;
    node->parent = parent.weak_from_this();
    node->name = name;
    touch(parent);
}

// The node keeps its parent and name, from which pathOf still makes "(gone)/name" for open
// handles. If nothing else owns the node, it is destroyed here, so callers that need it hold a
// NodePtr.
void FakeFilePort::detach(Node& parent, const std::string& name) {
    parent.entries.erase(name);
    touch(parent);
}

void FakeFilePort::touch(Node& node) {
    node.mtimeNs = node.changeNs = tick();
}

// Finds a node by path for the test's own calls, without logging and without following links: a
// path through a link or a file gives null. An empty path is the root.
NodePtr FakeFilePort::lookup(const std::string& path) const {
    NodePtr at = root_;
    for (const std::string& name : components(path)) {
        if (at->kind != EntryKind::Folder) return nullptr;
        at = child(*at, name);
        if (!at) return nullptr;
    }
    return at;
}

// Finds a folder and makes the missing ones on the way. They are durable at once, because what a
// test sets up counts as having been on disk before the run.
NodePtr FakeFilePort::folderAt(const std::string& path) {
    NodePtr at = root_;
    for (const std::string& name : components(path)) {
        NodePtr next = child(*at, name);
        if (!next) {
            next = newNode(EntryKind::Folder, *at);
            attach(*at, next, name);
            at->durableEntries[name] = next;
        }
        if (next->kind != EntryKind::Folder) throw std::logic_error(path + ": not a folder");
        at = next;
    }
    return at;
}

// Creates a durable entry at a path, with its parent folders. For "/a/b" the parent is "/a" and
// the name "b"; for "b" the parent is the root. An entry already there is replaced by a new node
// with a new id.
NodePtr FakeFilePort::place(const std::string& path, EntryKind kind) {
    const std::size_t slash = path.find_last_of('/');
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.empty()) throw std::logic_error(path + ": no name");
    const NodePtr parent = folderAt(slash == std::string::npos ? "" : path.substr(0, slash));
    NodePtr node = newNode(kind, *parent);
    attach(*parent, node, name);
    parent->durableEntries[name] = node;
    return node;
}

void FakeFilePort::addFolder(const std::string& path) {
    folderAt(path);
}

void FakeFilePort::addFile(const std::string& path, const std::string& content,
                           std::optional<std::int64_t> mtimeNs) {
    NodePtr node = lookup(path);
    // A file already there keeps its node and id, as if written in place. Anything else at the
    // path is replaced.
    if (!node || node->kind != EntryKind::File) node = place(path, EntryKind::File);
    node->data = node->durableData = content;
    // Ticks even when the caller gives mtimeNs, so an edit that keeps the old modification time
    // can still be told by its change time.
    node->changeNs = tick();
    node->mtimeNs = node->durableMtimeNs = mtimeNs.value_or(node->changeNs);
}

void FakeFilePort::addLink(const std::string& path, const std::string& target) {
    const NodePtr node = place(path, EntryKind::Symlink);
    node->data = node->durableData = target;
}

void FakeFilePort::addSpecial(const std::string& path) {
    place(path, EntryKind::Special);
}

// The test's own removal: no log, no faults, no check for write access, and the name is gone from
// the durable state too, so a power cut does not bring it back. A folder goes with everything in
// it.
void FakeFilePort::removeEntry(const std::string& path) {
    const NodePtr node = lookup(path);
    if (!node || node->isRoot) throw std::logic_error(path + ": nothing to remove");
    const NodePtr parent = node->parent.lock();
    detach(*parent, node->name);
    parent->durableEntries.erase(node->name);
}

void FakeFilePort::changeStatus(const std::string& path) {
    const NodePtr node = lookup(path);
    if (!node) throw std::logic_error(path + ": nothing there");
    node->changeNs = tick();
}

// Makes a folder a mount, creating it if needed. Entries added afterwards inherit its numbers. A
// bind mount keeps the file system number, so only the mount number tells it from its
// surroundings.
void FakeFilePort::mountAt(const std::string& path, bool bind) {
    const NodePtr node = folderAt(path);
    node->mountTop = true;
    if (!bind) node->fileSystem = nextFileSystem_++;
    node->mount = nextMount_++;
    mounts_.push_back(path);
}

void FakeFilePort::setWritable(const std::string& path, bool writable) {
    folderAt(path)->writable = writable;
}

EntryStamp FakeFilePort::stampAt(const std::string& path) const {
    const NodePtr node = lookup(path);
    return node ? factsOfNode(*node).stamp : EntryStamp{};
}

bool FakeFilePort::exists(const std::string& path) const {
    return lookup(path) != nullptr;
}

bool FakeFilePort::isWritable(const std::string& path) const {
    const NodePtr node = lookup(path);
    return node && node->writable;
}

std::optional<std::string> FakeFilePort::contentOf(const std::string& path) const {
    const NodePtr node = lookup(path);
    if (!node || node->kind != EntryKind::File) return std::nullopt;
    return node->data;
}

std::vector<std::string> FakeFilePort::namesIn(const std::string& path) const {
    std::vector<std::string> names;
    if (const NodePtr node = lookup(path))
        for (const auto& [name, entry] : node->entries) names.push_back(name);
    return names;
}

// Looks for temporary names at any depth and returns full paths, so a test can check that a run
// left none behind.
std::vector<std::string> FakeFilePort::tempNamesBelow(const std::string& path) const {
    std::vector<std::string> names;
    const NodePtr node = lookup(path);
    if (!node) return names;
    collect(*node, "", names);
    std::vector<std::string> temps;
    for (const std::string& name : names) {
        const std::size_t slash = name.find_last_of('/');
        if (isTempName(slash == std::string::npos ? name : name.substr(slash + 1)))
            temps.push_back(join(path, name));
    }
    return temps;
}

// Describes everything below a path in a form that two runs can be compared by. Folder times are
// left out: each entry added or removed changes them, so equal trees reached by different steps
// would not compare equal.
std::map<std::string, std::string> FakeFilePort::tree(const std::string& path) const {
    std::map<std::string, std::string> described;
    const NodePtr top = lookup(path);
    if (!top) return described;
    std::vector<std::string> names;
    collect(*top, "", names);
    for (const std::string& name : names) {
        const std::string at = join(path, name);
        const Node& node = *lookup(at);
        switch (node.kind) {
            case EntryKind::File:
                described[at] = "file " + node.data + " " + std::to_string(node.mtimeNs);
                break;
            case EntryKind::Folder:
                described[at] = "folder";
                break;
            case EntryKind::Symlink:
                described[at] = "link " + node.data;
                break;
            case EntryKind::Special:
            case EntryKind::Missing:
                described[at] = "special";
                break;
        }
    }
    return described;
}

// Gives the state after a sudden stop: the durable tree, with the counters and switches carried
// on. The log, the fault rules and the actions are not taken over. Trash records are copied as
// they stand, as if durable at once.
FakeFilePort FakeFilePort::powerCut() const {
    FakeFilePort cut;
    cut.root_ = durableCopy(*root_);
    cut.clock_ = clock_;
    // The counters go on from here so that new ids and temporary names do not repeat those that
    // survived in the tree.
    cut.nextId_ = nextId_;
    cut.nextFileSystem_ = nextFileSystem_;
    cut.nextMount_ = nextMount_;
    cut.nextTemp_ = nextTemp_;
    cut.trash_ = trash_;
    cut.mounts_ = mounts_;
    cut.trashRefuses = trashRefuses;
    cut.trashLinks = trashLinks;
    cut.fsSyncSuffices = fsSyncSuffices;
    cut.folderRenames = folderRenames;
    cut.timesRefused = timesRefused;
    cut.chunkSize = chunkSize;
    cut.listingTellsKinds = listingTellsKinds;
    cut.stampOffsetNs = stampOffsetNs;
    return cut;
}

// ---- Folders and facts --------------------------------------------------------------------------

std::unique_ptr<PortFolder> FakeFilePort::openRoot(const std::string& path, bool createMissing,
                                                   std::string& physical, std::error_code& error) {
    error = call("openRoot", path);
    if (error) return nullptr;
    NodePtr at = root_;
    std::vector<std::string> parts = components(path);
    int links = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& name = parts[i];
        if (name == ".") continue;
        if (name == "..") {
            // The root has no parent, so ".." there stays at the root.
            if (const NodePtr up = at->parent.lock()) at = up;
            continue;
        }
        NodePtr next = child(*at, name);
        if (!next) {
            error =
                createMissing ? writableFolder(*at) : code(std::errc::no_such_file_or_directory);
            if (error) return nullptr;
            // Each made durable in its parent, as the system's port does: the caller holds no
            // handle to the folders above a root to sync them.
            next = newNode(EntryKind::Folder, *at);
            attach(*at, next, name);
            at->durableEntries[name] = next;
        } else if (next->kind == EntryKind::Symlink) {
            // The user chose the link: its target, then what follows it in the path.
            if (++links > kMaxLinks) {
                // Also what ends a loop of links: the ninth link met on one path fails.
                error = code(std::errc::too_many_symbolic_link_levels);
                return nullptr;
            }
            // The target's parts take the place of the link, followed by what is left of the path.
            // With parts "l", "x" and l pointing to "/m/n", the walk goes on with "m", "n", "x"
            // from the root. A relative target goes on from the folder that holds the link.
            std::vector<std::string> rest = components(next->data);
            rest.insert(rest.end(), parts.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        parts.end());
            if (next->data.starts_with("/")) at = root_;
            parts = std::move(rest);
            // The loop's increment wraps this to 0, so the new list is read from its start. The
            // name reference points into the old list and must not be used after the move.
            i = static_cast<std::size_t>(-1);
            continue;
        }
        if (next->kind != EntryKind::Folder) {
            error = code(std::errc::not_a_directory);
            return nullptr;
        }
        at = next;
    }
    // The path actually reached, with links, "." and ".." resolved. It is set only on success.
    physical = pathOf(*at);
    return std::make_unique<FakeFolder>(at);
}

// Does not follow links: a link to a folder gives not_a_directory, just as a file does. The lookup
// comes after call(), so an entry removed by an action is already missing here.
std::unique_ptr<PortFolder> FakeFilePort::openFolder(PortFolder& dir, const std::string& name,
                                                     std::error_code& error) {
    const Node& d = nodeOf(dir);
    error = call("openFolder", pathIn(d, name));
    if (error) return nullptr;
    const NodePtr node = child(d, name);
    if (!node) {
        error = code(std::errc::no_such_file_or_directory);
        return nullptr;
    }
    if (node->kind != EntryKind::Folder) {
        error = code(std::errc::not_a_directory);
        return nullptr;
    }
    return std::make_unique<FakeFolder>(node);
}

std::unique_ptr<PortFolder> FakeFilePort::openListed(PortFolder& dir, const std::string& name,
                                                     std::vector<ListedEntry>& entries,
                                                     std::error_code& error) {
    // Logged as "openFolder" and "list", with no name of its own, so a fault rule can hit either
    // half. If the listing fails, the folder is closed again.
    std::unique_ptr<PortFolder> folder = openFolder(dir, name, error);
    if (!folder) return nullptr;
    error = list(*folder, entries);
    if (error) return nullptr;
    return folder;
}

// A second handle on the same node, with a lifetime of its own. It is not a copy of the folder:
// changes through one are seen through the other.
std::unique_ptr<PortFolder> FakeFilePort::duplicate(PortFolder& dir, std::error_code& error) {
    Node& d = nodeOf(dir);
    error = call("duplicate", pathOf(d));
    if (error) return nullptr;
    return std::make_unique<FakeFolder>(d.shared_from_this());
}

std::error_code FakeFilePort::makeFolder(PortFolder& dir, const std::string& name, bool ownerOnly) {
    (void)ownerOnly;  // the fake keeps no permissions but the write switch
    Node& d = nodeOf(dir);
    if (const auto error = call("makeFolder", pathIn(d, name))) return error;
    if (const auto error = writableFolder(d)) return error;
    if (child(d, name)) return code(std::errc::file_exists);
    // Live only: after a power cut the folder is missing unless its parent was synced.
    attach(d, newNode(EntryKind::Folder, d), name);
    return {};
}

// A missing name is not an error: it gives default facts and success. An error leaves the caller's
// facts untouched.
std::error_code FakeFilePort::facts(PortFolder& dir, const std::string& name, EntryFacts& facts) {
    const Node& d = nodeOf(dir);
    if (const auto error = call("facts", pathIn(d, name))) return error;
    const NodePtr node = child(d, name);
    facts = node ? factsOfNode(*node) : EntryFacts{};
    return {};
}

std::error_code FakeFilePort::placeOf(PortFolder& dir, const std::string& name, EntryFacts& facts,
                                      EntryId& id, std::uint64_t& mount) {
    Node& d = nodeOf(dir);
    // Cleared before anything can fail, so neither an error nor a missing entry leaves values from
    // an earlier call.
    facts = EntryFacts{};
    id = EntryId{};
    mount = 0;
    if (const auto error = call("placeOf", name.empty() ? pathOf(d) : pathIn(d, name)))
        return error;
    // An empty name asks about the folder itself.
    const NodePtr node = name.empty() ? d.shared_from_this() : child(d, name);
    if (!node) return {};
    facts = factsOfNode(*node);
    id = EntryId{node->fileSystem, node->id};
    mount = node->mount;
    return {};
}

EntryId FakeFilePort::idOf(PortFolder& dir) {
    const Node& d = nodeOf(dir);
    // This method has no way to report an error, so a matching rule is counted as fired but has no
    // other effect. The log entry and the actions still work. The same holds for the other methods
    // that ignore the result of call().
    call("idOf", pathOf(d));
    return {d.fileSystem, d.id};
}

std::error_code FakeFilePort::list(PortFolder& dir, std::vector<ListedEntry>& entries) {
    const Node& d = nodeOf(dir);
    if (const auto error = call("list", pathOf(d))) return error;
    // Appends to what the caller passes in. With listingTellsKinds off, entries are listed as
    // Missing, like a file system whose listings carry no kinds, and the caller has to ask kindOf.
    for (const auto& [name, node] : d.entries)
        entries.push_back({name, listingTellsKinds ? node->kind : EntryKind::Missing});
    return {};
}

EntryKind FakeFilePort::kindOf(PortFolder& dir, const ListedEntry& entry) {
    const Node& d = nodeOf(dir);
    call("kindOf", pathIn(d, entry.name));
    const NodePtr node = child(d, entry.name);
    return node ? node->kind : EntryKind::Missing;
}

// Adds to the caller's counts without resetting them, and does not count the top folder itself. A
// temporary name that is skipped takes everything below it along. If the name is missing or no
// folder, the counts stay as they are and goOn is not asked.
void FakeFilePort::measure(PortFolder& dir, const std::string& name, bool skipTempNames,
                           std::uint64_t& entries, std::uint64_t* bytes,
                           const std::function<bool()>& goOn) {
    const Node& d = nodeOf(dir);
    call("measure", pathIn(d, name));
    const NodePtr top = child(d, name);
    if (!top || top->kind != EntryKind::Folder) return;
    const std::function<bool(const Node&)> count = [&](const Node& folder) {
        for (const auto& [entryName, node] : folder.entries) {
            if (skipTempNames && isTempName(entryName)) continue;
            ++entries;
            if (bytes && node->kind == EntryKind::File) *bytes += node->data.size();
            if (node->kind == EntryKind::Folder && !count(*node)) return false;
        }
        // Asked once per folder, after its entries, so inner folders come first. A false answer
        // ends the outer folders too, and the counts then cover only part of the tree.
        return goOn();
    };
    count(*top);
}

// Walks a tree and reports to the visitor. True means that every folder was finished and the way
// back out of the top worked. If the walk ends early, left() is not called for the top.
bool FakeFilePort::walk(const std::string& path, std::unique_ptr<PortFolder> top,
                        std::vector<ListedEntry> entries, TreeVisitor& visitor) {
    const NodePtr node = nodeOf(*top).shared_from_this();
    call("walk", pathOf(*node));
    if (walkFolder(node, path, std::move(entries), visitor) != WalkEnd::Through) return false;
    const std::error_code error = call("pop", pathOf(*node));
    // The visitor hears of leaving the top even if the way back failed, as left() is called before
    // the error is tested.
    return visitor.left(path, error) == WalkStep::Continue && !error;
}

// Visits one folder from the given listing, not from its live entries, so the visitor may add and
// remove entries meanwhile. After a stop, each folder still open gets abandoned(), innermost
// first. After a failed way back the walk ends without those calls, since the outer folders can no
// longer be reached.
FakeFilePort::WalkEnd FakeFilePort::walkFolder(const NodePtr& dir, const std::string& path,
                                               std::vector<ListedEntry> entries,
                                               TreeVisitor& visitor) {
    FakeFolder handle(dir);
    const auto stopped = [&] {
        visitor.abandoned(handle, path);
        return WalkEnd::Stopped;
    };
    for (const ListedEntry& entry : entries) {
        const std::string at = join(path, entry.name);
        std::unique_ptr<PortFolder> folder;
        std::vector<ListedEntry> inner;
        if (visitor.visit(handle, entry, at, folder, inner) == WalkStep::Stop) return stopped();
        // The visitor decides whether to go down: only if it has opened the folder does the walk
        // enter it, using the listing that came with it.
        if (!folder) continue;
        const NodePtr entered = nodeOf(*folder).shared_from_this();
        // The visitor's handle is closed before going deeper; the node is held by entered, and the
        // inner call makes its own handle.
        folder.reset();
        const WalkEnd end = walkFolder(entered, at, std::move(inner), visitor);
        if (end == WalkEnd::Stopped) return stopped();
        if (end == WalkEnd::WayBackFailed) return end;
        std::error_code error = call("pop", pathOf(*entered));
        // As in a trail, a folder moved elsewhere during its walk has no way back to this one.
        if (!error && entered->parent.lock() != dir) error = staleHandle();
        const WalkStep step = visitor.left(at, error);
        // The error decides, whatever step the visitor returned from left().
        if (error) return WalkEnd::WayBackFailed;
        if (step == WalkStep::Stop) return stopped();
    }
    // A stop from finish() counts like any other, so abandoned() follows it for the same folder.
    return visitor.finish(handle, path) == WalkStep::Continue ? WalkEnd::Through : stopped();
}

std::unique_ptr<FolderTrail> FakeFilePort::trailFrom(std::unique_ptr<PortFolder> start) {
    call("trailFrom", pathOf(nodeOf(*start)));
    return std::make_unique<Trail>(*this, std::move(start));
}

// Grants access only where it was missing. A folder that was writable already yields an empty
// grant, so restoreAccess leaves it writable and the two can be called as a pair for any folder.
AccessGrant FakeFilePort::liftWriteAccess(PortFolder& dir) {
    Node& d = nodeOf(dir);
    call("liftWriteAccess", pathOf(d));
    if (d.writable) return {};
    d.writable = true;
    return {true, 0500};
}

void FakeFilePort::restoreAccess(PortFolder& dir, const AccessGrant& grant) {
    Node& d = nodeOf(dir);
    call("restoreAccess", pathOf(d));
    if (grant.lifted) d.writable = false;
}

// ---- Copying ------------------------------------------------------------------------------------

std::unique_ptr<PortFile> FakeFilePort::openSource(PortFolder& dir, const std::string& name,
                                                   EntryFacts& facts, std::error_code& error) {
    const Node& d = nodeOf(dir);
    error = call("openSource", pathIn(d, name));
    if (error) return nullptr;
    const NodePtr node = child(d, name);
    if (!node) {
        error = code(std::errc::no_such_file_or_directory);
        return nullptr;
    }
    // A link is refused with the error that a POSIX open with O_NOFOLLOW gives. Folders and
    // special entries open here and are turned down in copyData.
    if (node->kind == EntryKind::Symlink) {
        error = code(std::errc::too_many_symbolic_link_levels);
        return nullptr;
    }
    facts = factsOfNode(*node);
    return std::make_unique<FakeFile>(node, facts);
}

// The facts as they are now, by handle, even if the file was renamed or removed. Compared with
// those from openSource, they show whether the source changed meanwhile.
std::error_code FakeFilePort::factsOf(PortFile& file, EntryFacts& facts) {
    const Node& node = *fileOf(file).node;
    if (const auto error = call("factsOf", pathOf(node))) return error;
    facts = factsOfNode(node);
    return {};
}

std::unique_ptr<PortFile> FakeFilePort::createFile(PortFolder& dir, const std::string& name,
                                                   std::error_code& error) {
    Node& d = nodeOf(dir);
    error = call("createFile", pathIn(d, name));
    // Checked in order: an injected fault first, then the folder, then the name. An existing entry
    // is never opened or emptied.
    if (!error) error = writableFolder(d);
    if (!error && child(d, name)) error = code(std::errc::file_exists);
    if (error) return nullptr;
    const NodePtr node = newNode(EntryKind::File, d);
    attach(d, node, name);
    return std::make_unique<FakeFile>(node, factsOfNode(*node));
}

// Copies in chunks and asks chunkDone after each: 10 bytes with a chunk size of 4 go as 4, 4 and
// 2. If chunkDone returns false, the copy ends as cancelled and the target keeps what was written.
std::error_code FakeFilePort::copyData(PortFile& from, PortFile& to,
                                       const std::function<bool(std::uint64_t)>& chunkDone) {
    Node& source = *fileOf(from).node;
    Node& target = *fileOf(to).node;
    const std::string sourcePath = pathOf(source);
    // Kept instead of returned, so that an injected fault strikes in the middle of the copy. The
    // target then holds the first chunk, and chunkDone is not called for it.
    const std::error_code fault = call("copyData", sourcePath, pathOf(target));
    if (source.kind != EntryKind::File) return code(std::errc::is_a_directory);
    if (!target.data.empty()) throw std::logic_error("copyData into a file that is not empty");
    const bool change =
        changeSourceWhileCopied && matches(*changeSourceWhileCopied, sourcePath, {});
    // A snapshot, so the byte added to the source below does not turn up in the target; the change
    // shows only in the source's size and stamps.
    const std::string data = source.data;  // what the copy reads
    for (std::size_t at = 0; at < data.size(); at += chunkSize) {
        const std::size_t n = std::min(chunkSize, data.size() - at);
        target.data.append(data, at, n);
        touch(target);
        if (at == 0 && change) {
            source.data += "+";
            touch(source);
        }
        if (fault) return fault;  // half-way: the first chunk is written
        if (!chunkDone(n)) return code(std::errc::operation_canceled);
    }
    // An empty source never enters the loop, so its fault is delivered here.
    return fault;
}

// Call it after copyData, which sets the target's time with every chunk. The copied time is live
// only, so syncData has to follow for it to survive a power cut.
CopyError FakeFilePort::copyMetadata(PortFile& from, PortFile& to,
                                     const std::optional<NewEntryOwner>& madeAs,
                                     std::error_code& timesError) {
    (void)madeAs;
    const FakeFile& source = fileOf(from);
    Node& target = *fileOf(to).node;
    if (const auto error = call("copyMetadata", pathOf(*source.node), pathOf(target))) return error;
    target.changeNs = tick();
    // Refused times are not a failure of the copy: they are reported through timesError, and the
    // target keeps its own time.
    if (timesRefused)
        timesError = timesRefused;
    else
        target.mtimeNs = source.opened.stamp.mtimeNs;
    return {};
}

// Takes the source's time as it is now, unlike the file version. Any entry placed in the target
// afterwards changes its time again, so this belongs after the folder is filled.
CopyError FakeFilePort::copyMetadata(PortFolder& from, PortFolder& to,
                                     const std::optional<NewEntryOwner>& madeAs,
                                     std::error_code& timesError) {
    (void)madeAs;
    const Node& source = nodeOf(from);
    Node& target = nodeOf(to);
    if (const auto error = call("copyMetadata", pathOf(source), pathOf(target))) return error;
    target.changeNs = tick();
    if (timesRefused)
        timesError = timesRefused;
    else
        target.mtimeNs = source.mtimeNs;
    return {};
}

CopyError FakeFilePort::copyLink(PortFolder& from, const std::string& name, PortFolder& to,
                                 const std::string& toName, std::error_code& timesError) {
    const Node& source = nodeOf(from);
    Node& target = nodeOf(to);
    if (const auto error = call("copyLink", pathIn(source, name), pathIn(target, toName)))
        return error;
    const NodePtr link = child(source, name);
    // The two failures that lie with the source carry true; those of the target do not.
    if (!link) return {code(std::errc::no_such_file_or_directory), true};
    if (link->kind != EntryKind::Symlink) return {code(std::errc::invalid_argument), true};
    if (const auto error = writableFolder(target)) return error;
    if (child(target, toName)) return code(std::errc::file_exists);
    const NodePtr made = newNode(EntryKind::Symlink, target);
    // A link's target is written with it: durable with its name.
    made->data = made->durableData = link->data;
    if (timesRefused)
        timesError = timesRefused;
    else
        made->mtimeNs = made->durableMtimeNs = link->mtimeNs;
    attach(target, made, toName);
    return {};
}

std::optional<NewEntryOwner> FakeFilePort::newEntryOwner(PortFolder& dir) {
    call("newEntryOwner", pathOf(nodeOf(dir)));
    // A default owner, which copyMetadata ignores: the tree keeps no owners.
    return NewEntryOwner{};
}

// ---- Placing, removing, the trash ---------------------------------------------------------------

bool FakeFilePort::loseContent(Node& node) {
    if (folderRenames == FolderRenames::Keep || node.entries.empty()) return false;
    node.entries.clear();
    node.durableEntries.clear();
    touch(node);
    return true;
}

// Renames within one folder, for both placeNew and replace. A file never replaces a folder nor the
// reverse, and a folder can replace only an empty one. A name replaced by itself succeeds with no
// change. The durable names stay as they were until the folder is synced.
std::error_code FakeFilePort::rename(Node& dir, const std::string& from, const std::string& to,
                                     bool overwrite) {
    if (const auto error = writableFolder(dir)) return error;
    const NodePtr node = child(dir, from);
    if (!node) return code(std::errc::no_such_file_or_directory);
    const bool folder = node->kind == EntryKind::Folder;
    if (const NodePtr old = child(dir, to)) {
        if (!overwrite) return code(std::errc::file_exists);
        if (old == node) return {};
        const bool oldFolder = old->kind == EntryKind::Folder;
        if (oldFolder && !folder) return code(std::errc::is_a_directory);
        if (folder && !oldFolder) return code(std::errc::not_a_directory);
        if (oldFolder && !old->entries.empty()) return code(std::errc::directory_not_empty);
    }
    detach(dir, from);
    attach(dir, node, to);
    // Reported after the move is done: on this error the folder is already under its new name,
    // only empty. On the other errors nothing has moved.
    if (folder && loseContent(*node)) return PortFault::FolderContentLost;
    return {};
}

std::error_code FakeFilePort::placeNew(PortFolder& dir, const std::string& from,
                                       const std::string& to) {
    Node& d = nodeOf(dir);
    if (const auto error = call("placeNew", pathIn(d, from), pathIn(d, to))) return error;
    return rename(d, from, to, false);
}

std::error_code FakeFilePort::replace(PortFolder& dir, const std::string& from,
                                      const std::string& to) {
    Node& d = nodeOf(dir);
    if (const auto error = call("replace", pathIn(d, from), pathIn(d, to))) return error;
    return rename(d, from, to, true);
}

// Removes the live name only, so the entry is back after a power cut until its folder is synced. A
// file still open through a handle keeps its data.
std::error_code FakeFilePort::removeEntry(PortFolder& dir, const std::string& name) {
    Node& d = nodeOf(dir);
    if (const auto error = call("removeEntry", pathIn(d, name))) return error;
    if (const auto error = writableFolder(d)) return error;
    const NodePtr node = child(d, name);
    if (!node) return code(std::errc::no_such_file_or_directory);
    if (node->kind == EntryKind::Folder) return code(std::errc::is_a_directory);
    detach(d, name);
    return {};
}

std::error_code FakeFilePort::removeFolder(PortFolder& dir, const std::string& name) {
    Node& d = nodeOf(dir);
    if (const auto error = call("removeFolder", pathIn(d, name))) return error;
    if (const auto error = writableFolder(d)) return error;
    const NodePtr node = child(d, name);
    if (!node) return code(std::errc::no_such_file_or_directory);
    if (node->kind != EntryKind::Folder) return code(std::errc::not_a_directory);
    if (node->mountTop) return code(std::errc::device_or_resource_busy);
    if (!node->entries.empty()) return code(std::errc::directory_not_empty);
    detach(d, name);
    return {};
}

// Moves an entry to the trash or links it there. On return, way tells which of the two was done,
// as a wanted link may have become a move. trashedAs stays empty on every error except
// FolderContentLost, where the entry did go to the trash.
std::error_code FakeFilePort::moveToTrash(PortFolder& dir, const std::string& name,
                                          const std::string& physicalPath, TrashWay& way,
                                          std::string& trashedAs) {
    trashedAs.clear();
    Node& d = nodeOf(dir);
    if (const auto error = call("moveToTrash", pathIn(d, name), physicalPath)) return error;
    if (trashRefuses) return trashRefuses;
    const NodePtr node = child(d, name);
    if (!node) return code(std::errc::no_such_file_or_directory);
    // A second link is only for what is no folder, and where the file system makes one.
    if (way == TrashWay::Link && (!trashLinks || node->kind == EntryKind::Folder))
        way = TrashWay::Move;
    bool lost = false;
    if (way == TrashWay::Move) {
        // Only a move takes the name out of the folder; a link leaves it in place and so works in
        // a folder that is not writable.
        if (const auto error = writableFolder(d)) return error;
        detach(d, name);
        lost = node->kind == EntryKind::Folder && loseContent(*node);
    }
    // Numbered after its record: unique in the trash.
    trashedAs = "/.Trash/files/" + name + "." + std::to_string(trash_.size() + 1);
    TrashRecord record{name, physicalPath, trashedAs, way, node->kind, {}, {}, node, true};
    // Taken after a possible loss of content, so the record lists what really arrived.
    if (node->kind == EntryKind::Folder)
        collect(*node, "", record.inside);
    else
        record.content = node->data;
    trash_.push_back(std::move(record));
    if (lost) return PortFault::FolderContentLost;
    return {};
}

// Puts an entry back under a free name. The record must still exist, be for the same physical path
// and hold its entry, and each check comes before any change, so a refused restore leaves the
// trash as it was.
std::error_code FakeFilePort::restoreFromTrash(const std::string& trashedAs, PortFolder& dir,
                                               const std::string& name,
                                               const std::string& physicalPath) {
    Node& d = nodeOf(dir);
    if (const auto error = call("restoreFromTrash", pathIn(d, name), trashedAs)) return error;
    const auto record = trashRecord(trashedAs);
    if (const auto error = heldAs(record, physicalPath)) return error;
    if (const auto error = writableFolder(d)) return error;
    if (child(d, name)) return code(std::errc::file_exists);
    attach(d, record->entry, name);
    record->entry.reset();
    // The record stays in the list, which keeps the numbering of later ones unique, but
    // trashRecord no longer finds it: a second restore gives invalid_argument.
    record->recorded = false;
    return {};
}

std::error_code FakeFilePort::trashHolds(const std::string& trashedAs,
                                         const std::string& physicalPath) {
    if (const auto error = call("trashHolds", physicalPath, trashedAs)) return error;
    return heldAs(trashRecord(trashedAs), physicalPath);
}

std::vector<FakeFilePort::TrashRecord>::iterator FakeFilePort::trashRecord(
    const std::string& trashedAs) {
    return std::find_if(trash_.begin(), trash_.end(), [&](const TrashRecord& r) {
        return r.recorded && r.trashedAs == trashedAs;
    });
}

// Tests for the end first, as trashRecord may have found nothing. A wrong or unknown record gives
// invalid_argument; a record whose entry was dropped gives no_such_file_or_directory.
std::error_code FakeFilePort::heldAs(std::vector<TrashRecord>::iterator record,
                                     const std::string& physicalPath) const {
    if (record == trash_.end() || record->physicalPath != physicalPath)
        return code(std::errc::invalid_argument);
    if (!record->entry) return code(std::errc::no_such_file_or_directory);
    return {};
}

// Deletes the trashed entry but keeps its record, as when the trash loses the file and not the
// note about it.
void FakeFilePort::dropTrashed(const std::string& trashedAs) {
    for (TrashRecord& record : trash_)
        if (record.trashedAs == trashedAs) record.entry.reset();
}

// Finds a mount at the path or below it, the earliest made first. The added slash keeps a mount at
// "/ab" from matching "/a".
std::string FakeFilePort::mountWithin(const std::string& physicalPath) {
    call("mountWithin", physicalPath);
    for (const std::string& mount : mounts_)
        if (mount == physicalPath || mount.starts_with(physicalPath + "/")) return mount;
    return {};
}

bool FakeFilePort::folderRenameKeepsContent(PortFolder& dir) {
    call("folderRenameKeepsContent", pathOf(nodeOf(dir)));
    // Denies it only for LoseTold. loseContent drops content in any mode but Keep, so a mode other
    // than these two would lose content while this still answers true.
    return folderRenames != FolderRenames::LoseTold;
}

// ---- Temporaries --------------------------------------------------------------------------------

std::string FakeFilePort::newTempName() {
    call("newTempName", {});
    char name[64];
    // The process number tells runs apart and the counter the names within a run; a counter of 10
    // ends in "000000000000000a". The longest result has 49 characters, so it fits the buffer.
    std::snprintf(name, sizeof name, ".pellow3-tmp-%d-%016llx.partial", kPid,
                  static_cast<unsigned long long>(++nextTemp_));
    return name;
}

bool FakeFilePort::isLeftover(PortFolder& dir, const std::string& name) {
    call("isLeftover", pathIn(nodeOf(dir), name));
    // A temporary name counts as left over only if it comes from another process number. The dash
    // after the number matters: without it, 12 would also claim the names of 123.
    return isTempName(name) && !name.starts_with(".pellow3-tmp-" + std::to_string(kPid) + "-");
}

std::int64_t FakeFilePort::stampOffset(PortFolder& dir) {
    call("stampOffset", pathOf(nodeOf(dir)));
    return stampOffsetNs;
}

// ---- Durability ---------------------------------------------------------------------------------

std::error_code FakeFilePort::syncData(PortFile& file) {
    Node& node = *fileOf(file).node;
    if (const auto error = call("syncData", pathOf(node))) return error;
    // Makes data and time durable, but not the name: a new file also needs syncFolder on its
    // folder, or nothing leads to it after a power cut.
    node.durableData = node.data;
    node.durableMtimeNs = node.mtimeNs;
    return {};
}

std::error_code FakeFilePort::syncFolder(PortFolder& dir) {
    Node& d = nodeOf(dir);
    if (const auto error = call("syncFolder", pathOf(d))) return error;
    // Makes the names durable, not what the files hold. Both maps share the nodes, while a file's
    // durable data stays as its last sync left it.
    d.durableEntries = d.entries;
    return {};
}

std::error_code FakeFilePort::syncFileSystem(PortFolder& dir) {
    const Node& d = nodeOf(dir);
    if (const auto error = call("syncFileSystem", pathOf(d))) return error;
    // With the switch off, the call still succeeds but makes nothing durable, so code that relies
    // on it alone loses its changes in powerCut().
    if (fsSyncSuffices) makeDurable(*root_, d.fileSystem);
    return {};
}

void FakeFilePort::makeDurable(Node& node, std::uint64_t fileSystem) {
    if (node.fileSystem == fileSystem) {
        node.durableData = node.data;
        node.durableMtimeNs = node.mtimeNs;
        node.durableEntries = node.entries;
    }
    // Goes on below entries of another file system as well, since a folder further down may belong
    // to the wanted one again. Only entries in the live tree are reached.
    for (const auto& [name, entry] : node.entries) makeDurable(*entry, fileSystem);
}

bool FakeFilePort::fileSystemSyncSuffices(PortFolder& dir) {
    call("fileSystemSyncSuffices", pathOf(nodeOf(dir)));
    return fsSyncSuffices;
}

std::uint64_t FakeFilePort::fileSystemOf(PortFile& file) {
    const Node& node = *fileOf(file).node;
    call("fileSystemOf", pathOf(node));
    return node.fileSystem;
}

}  // namespace pellow::test
