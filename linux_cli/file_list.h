#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "linux_cli/item_source.h"
#include "linux_cli/name_filter.h"
#include "linux_cli/options.h"
#include "linux_cli/tree_walk.h"

namespace mcidwex {

// The names of a batch in the order they are reported, handed over as they are found: each
// name given, in turn, and with -r what the walk of a directory given finds in its place (see
// tree_walk.h: nothing found is kept once handed over). One name reached twice ("a.ans
// ./a.ans", overlapping starts, a name given that a walk takes too: the same name in the
// same directory, known by the directory's device and inode) is taken once. Another name of a
// file already told (a hard link) is taken on its own, as sed -i takes it, after a note that
// names the first.
class FileList final : public ItemSource {
  public:
    explicit FileList(const LinuxOptions& options);
    ~FileList() override;
    FileList(const FileList&) = delete;
    FileList& operator=(const FileList&) = delete;

    bool next(BatchItem& item) override;
    FileOutcome other_name_note(const std::string& first) const override;
    bool work_waiting() const override { return ahead_.wanted(); }
    bool work_ahead() override { return ahead_.list_one(); }

  private:
    bool named(const std::string& name, BatchItem& item);
    bool walk(const std::string& name, bool is_directory, BatchItem& item);
    std::pair<dev_t, ino_t> directory_identity(const std::string& path);

    const LinuxOptions& options_;
    NameFilter filter_;
    WalkRules rules_;
    TakenNames taken_;
    // A directory's identity by its path, looked up once (the names given are few).
    std::map<std::string, std::pair<dev_t, ino_t>> directories_;
    std::size_t next_name_ = 0;
    WalkAhead ahead_;  // outlives the walks
    std::unique_ptr<TreeWalk> walk_;
};

}  // namespace mcidwex
