#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mcidwex {

// Which files a walk takes, as ripgrep chooses them: with extensions (-e), a file must end in
// one of them ("ans" and ".ans" alike, case ignored); with globs (-g), matched against the base
// name, the last glob that matches decides ("!GLOB" excludes) and a file no glob matches is
// taken only when every glob excludes. A file must pass both kinds.
class NameFilter {
  public:
    NameFilter(const std::vector<std::string>& extensions, const std::vector<std::string>& globs);

    bool takes(std::string_view base_name) const;

  private:
    bool extension_takes(std::string_view base_name) const;
    bool globs_take(std::string_view base_name) const;

    std::vector<std::string> extensions_;  // lower case, with their dot
    struct Glob {
        std::string pattern;
        bool excludes;
    };
    std::vector<Glob> globs_;
    bool any_includes_ = false;
};

}  // namespace mcidwex
