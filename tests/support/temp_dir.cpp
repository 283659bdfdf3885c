/*
 * Gives each test its own directory under a root chosen once per process, with whole-file reads
 * and writes and a picture of the tree that can be compared. The root is picked by asking the
 * kernel, in a forked child running as kNobody, what that user can search.
 */
#include "tests/support/temp_dir.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/tmpfs_mount.h"

namespace mcidwex::testing {

namespace fs = std::filesystem;

namespace {

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

bool nobody_may_search(const std::string& directory) {
    if (::geteuid() != 0) return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Groups go before the user id: once setuid has given up root, the other two calls would
        // be refused.
        const bool dropped =
            ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
        ::_exit(dropped && ::access(directory.c_str(), X_OK) == 0 ? 0 : 1);
    }
    // A failed fork, a child ended by a signal and a nonzero exit all give false.
    int raw = 0;
    return pid > 0 && ::waitpid(pid, &raw, 0) == pid && WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
}

const std::string& test_directory_root() {
    // For example, root with TMPDIR=/root/t below a private /root gets /tmp, if kNobody can search
    // that.
    static const std::string root = [] {
        const std::string temporary = fs::temp_directory_path().string();
        if (::geteuid() != 0 || nobody_may_search(temporary)) return temporary;
        return nobody_may_search("/tmp") ? std::string("/tmp") : temporary;
    }();
    return root;
}

TempDir::TempDir() {
    // mkdtemp replaces the six X in place, so pattern holds the real path afterwards.
    std::string pattern = test_directory_root() + "/mcidwex-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
    fs::permissions(path_, fs::perms::all);  // so an unprivileged user's run can work in it
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Each entry is opened to its owner before the iterator steps into it, so a directory left at
    // mode 0 can still be emptied.
    for (auto& entry : fs::recursive_directory_iterator(path_, ignored)) {
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
    write_file(*this / name, bytes);
}

std::string TempDir::read(const std::string& name) const {
    return read_file(*this / name);
}

bool TempDir::exists(const std::string& name) const {
    std::error_code ignored;
    // The link itself is looked at, so a dangling link exists.
    return fs::exists(fs::symlink_status(*this / name, ignored));
}

std::map<std::string, std::string> TempDir::snapshot() const {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(path_)) {
        const std::string relative = fs::relative(entry.path(), path_).string();
        // Only regular files are read: a FIFO or a device would never end.
        const fs::file_status status = entry.symlink_status();
        if (fs::is_symlink(status)) {
            // The target is kept as text, so a dangling link is recorded too.
            entries[relative] = "<link to " + fs::read_symlink(entry.path()).string() + ">";
        } else if (fs::is_directory(status)) {
            entries[relative] = "<dir>";
        } else if (fs::is_regular_file(status)) {
            entries[relative] = read_file(entry.path().string());
        } else {
            entries[relative] = "<special>";
        }
    }
    return entries;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream out;
    // An empty file sets failbit on out, but str() still returns an empty string.
    out << in.rdbuf();
    return out.str();
}

}  // namespace mcidwex::testing
