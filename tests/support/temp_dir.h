#pragma once

#include <map>
#include <string>

namespace mcidwex::testing {

// A fresh directory for one test, removed with everything in it at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;

    // Every entry below the directory (relative path -> content; "<dir>", "<link to T>" or
    // "<special>" for the other kinds), to compare a directory before and after a run.
    std::map<std::string, std::string> snapshot() const;

  private:
    std::string path_;
};

// Where the tests make their directories: the temporary directory (TMPDIR), unless it lies
// where user kNobody cannot search (a private home) and /tmp does not; then /tmp, so that runs
// as another user can reach the tests' files.
const std::string& test_directory_root();

// Whether user kNobody may search the directory (all of its path), asked of the kernel in a
// child process that drops root's rights; false when not root.
bool nobody_may_search(const std::string& directory);

std::string read_file(const std::string& path);

}  // namespace mcidwex::testing
