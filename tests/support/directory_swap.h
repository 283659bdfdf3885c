#pragma once

#include <sys/types.h>

#include <string>

namespace mcidwex::testing {

// An attacker who owns two directory entries: the first time anything in `watched` is opened,
// it exchanges `first` and `second` (a directory and a link to another one) in one step.
// Armed when the constructor returns; the destructor ends it, whether it struck or not.
class DirectorySwap {
  public:
    DirectorySwap(const std::string& watched, const std::string& first, const std::string& second);
    ~DirectorySwap();
    DirectorySwap(const DirectorySwap&) = delete;
    DirectorySwap& operator=(const DirectorySwap&) = delete;

  private:
    pid_t pid_;
};

}  // namespace mcidwex::testing
