#include "linux_cli/file_list.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <utility>

#include "base/directory_entry.h"
#include "base/explained_failure.h"
#include "base/fatal_error.h"
#include "base/path_resolution.h"
#include "linux_cli/tree_walk.h"

namespace mcidwex {
namespace {

// The names given, in turn: with -r a directory is walked (see walk()), anything else is
// looked at later as it is.
struct Lister {
    const LinuxOptions& options;
    NameFilter filter{options.extensions, options.globs};
    // A directory's identity by its path, looked up once.
    std::map<std::string, std::pair<dev_t, ino_t>> directories;
    std::vector<BatchItem> items;

    std::pair<dev_t, ino_t> directory_identity(const std::string& path) {
        const std::size_t slash = path.rfind('/');
        const std::string directory = slash == std::string::npos ? "."
                                      : slash == 0               ? "/"
                                                                 : path.substr(0, slash);
        const auto known = directories.find(directory);
        if (known != directories.end()) return known->second;
        struct stat status {};
        ::stat(directory.c_str(), &status);
        return directories[directory] = {status.st_dev, status.st_ino};
    }

    void named(const std::string& name) {
        struct stat status;
        const bool exists = ::lstat(name.c_str(), &status) == 0;
        if (options.recursive && exists && (S_ISDIR(status.st_mode) || S_ISLNK(status.st_mode)) &&
            walk(name)) {
            return;
        }
        BatchItem item;
        item.name = name;
        if (exists && S_ISREG(status.st_mode)) {
            item.device = status.st_dev;
            item.inode = status.st_ino;
        }
        const auto [device, inode] = directory_identity(name);
        item.family =
            family_of(device, inode, name.substr(name.rfind('/') + 1), options.backup_suffix);
        items.push_back(std::move(item));
    }

    // A directory given with -r is walked ("board" and "board/" alike), reached as
    // path_resolution.h tells: a link on the way or as the start is followed only when root
    // or the running user owns it. Whether it was one.
    bool walk(const std::string& name) {
        FileHandle start;
        try {
            start =
                readable_directory(open_directory_at(AT_FDCWD, name, LinkPolicy::FollowOwnedLinks));
        } catch (const ExplainedFailure& refusal) {
            // A link on the way that the rule does not follow: the start fails, as -i fails
            // such a name, rather than being taken for a file and skipped.
            BatchItem item;
            item.kind = BatchItem::Kind::Unopenable;
            item.name = name;
            item.error = refusal.error();
            item.explanation = refusal.explanation();
            items.push_back(std::move(item));
            return true;
        } catch (const FatalError&) {
            return false;  // looked at as a file, which tells why
        }
        const WalkRules rules{.filter = filter,
                              .backup_suffix = options.backup_suffix,
                              .with_backups = options.with_backups,
                              .cross_file_systems = options.cross_file_systems};
        walk_tree(std::move(start), name, rules, items);
        return true;
    }
};

}  // namespace

std::vector<BatchItem> file_list(const LinuxOptions& options) {
    // A walk keeps each directory open until its files are done: as many descriptors as the
    // system lets this process have.
    struct rlimit files;
    if (options.recursive && ::getrlimit(RLIMIT_NOFILE, &files) == 0 &&
        files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    Lister lister{.options = options, .directories = {}, .items = {}};
    for (const std::string& name : options.files) lister.named(name);
    std::set<std::pair<dev_t, ino_t>> seen;
    std::vector<BatchItem> once;
    once.reserve(lister.items.size());
    for (BatchItem& item : lister.items) {
        if (item.inode != 0 && !seen.insert({item.device, item.inode}).second) continue;
        once.push_back(std::move(item));
    }
    return once;
}

std::size_t counted_files(const std::vector<BatchItem>& items) {
    std::size_t files = 0;
    for (const BatchItem& item : items) {
        if (item.kind != BatchItem::Kind::OtherFileSystem) ++files;
    }
    return files;
}

}  // namespace mcidwex
