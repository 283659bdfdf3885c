#include "linux_cli/shown_names.h"

namespace mcidwex {

const std::string& ShownNames::of(const BatchItem& item) {
    if (item.directory == nullptr) return item.name;
    move_to(item.directory.get());
    deepest_ = item.directory;
    // The item's own name follows the directory's path until the next item's comes.
    path_.resize(chain_.back().second);
    append_shown(path_, item.name);
    if (item.shown_as_directory) path_ += '/';
    return path_;
}

void ShownNames::move_to(const WalkedDirectory* directory) {
    // The levels below the deepest one the path kept shares with the new one.
    std::vector<const WalkedDirectory*> below;
    const WalkedDirectory* d = directory;
    while (d != nullptr && (d->depth() >= chain_.size() || chain_[d->depth()].first != d)) {
        below.push_back(d);
        d = d->parent();
    }
    const std::size_t kept = d == nullptr ? 0 : d->depth() + 1;
    chain_.resize(kept);
    path_.resize(kept == 0 ? 0 : chain_.back().second);
    for (auto level = below.rbegin(); level != below.rend(); ++level) {
        if (chain_.empty()) {
            path_ = (*level)->name();
        } else {
            append_shown(path_, (*level)->name());
        }
        chain_.emplace_back(*level, path_.size());
    }
}

}  // namespace mcidwex
