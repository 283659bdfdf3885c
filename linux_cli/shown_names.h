#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "linux_cli/batch_item.h"
#include "linux_cli/walked_directory.h"

namespace mcidwex {

// Builds the shown names of the items of a batch as they are told, in turn: the path of the
// directory told last is kept, with where each of its levels ends, so that the next item's
// path reuses what it shares with it (items come depth first) and costs only what differs,
// also in a tree thousands of levels deep. The name is valid until the next call.
class ShownNames {
  public:
    const std::string& of(const BatchItem& item);

  private:
    void move_to(const WalkedDirectory* directory);

    // The directories of the path kept, from the start down, each with its path's length;
    // kept alive by the deepest (so that no other directory can take one's place).
    std::shared_ptr<const WalkedDirectory> deepest_;
    std::vector<std::pair<const WalkedDirectory*, std::size_t>> chain_;
    std::string path_;
};

}  // namespace mcidwex
