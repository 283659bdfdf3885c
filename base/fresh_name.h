#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mcidwex {

// Fresh names for a replacement's own files in a directory: `.mcidwex-` and eight hex digits
// of random bytes of their own (nobody can foretell one from another) and an ending. A name
// is tried, never assumed free: take() offers names until the caller's attempt no longer
// meets an existing entry. Each name a FreshNames draws stays in use in this process until
// that FreshNames goes: no other draw of the process gets it meanwhile, and a listing of
// leftovers passes a file in progress by.
bool is_replacement_name(std::string_view name);

class FreshNames {
  public:
    FreshNames() = default;
    ~FreshNames();  // lets go of every name drawn
    FreshNames(const FreshNames&) = delete;
    FreshNames& operator=(const FreshNames&) = delete;

    // A fresh name, none that this process holds, in use from now on.
    std::string draw(const char* ending = ".tmp");
    // Draws names for `attempt` (which makes an entry of the name and says whether it did, with
    // errno set when not) as long as it fails with EEXIST, a bounded number of times. 0 with
    // the name in `taken`, else the attempt's errno, or EEXIST when every name drawn was taken.
    int take(const char* ending, const std::function<bool(const std::string&)>& attempt,
             std::string& taken);

    // Whether a replacement of this process holds the name.
    static bool in_use(const std::string& name);

  private:
    std::vector<std::string> drawn_;
};

}  // namespace mcidwex
