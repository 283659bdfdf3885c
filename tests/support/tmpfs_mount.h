#pragma once

#include <string>

namespace mcidwex::testing {

// A small tmpfs mounted for one test, to fill a disk for real. Mounting needs root; `ok()`
// says whether it worked, and `why_not()` why not.
class TmpfsMount {
  public:
    TmpfsMount(std::string path, std::size_t size_bytes);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool ok() const { return mounted_; }
    const std::string& why_not() const { return why_not_; }

  private:
    std::string path_;
    bool mounted_ = false;
    std::string why_not_;
};

// Whether tests can run the program as another user (kNobody): only root can start such a
// run, and that user must be able to execute program_path_for_other_users() and to reach the
// temporary directory, where TempDir makes the tests' directories.
bool can_drop_privileges();

// Why not, in words for a skip message; empty when they can.
const std::string& why_privileges_cannot_be_dropped();

// The user id an unprivileged run uses.
constexpr int kNobody = 65534;

}  // namespace mcidwex::testing
