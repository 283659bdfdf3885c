#pragma once

// What the Linux command line's tests compare: every entry of a directory with its bytes,
// kind, owner, mode, inode and time stamps, and the text a conversion should give.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <tuple>

#include "tests/support/reference_conversion.h"
#include "tests/support/temp_dir.h"

namespace mcidwex::testing {

struct EntryStatus {
    std::string content;  // a file's bytes, a link's target, "<dir>" or "<other>"
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    ino_t inode = 0;
    long long modified_ns = 0;
    long long changed_ns = 0;
    long long accessed_ns = 0;

    auto key() const {
        return std::tie(content, mode, uid, gid, inode, modified_ns, changed_ns, accessed_ns);
    }
    bool operator==(const EntryStatus& other) const { return key() == other.key(); }
};

inline std::ostream& operator<<(std::ostream& os, const EntryStatus& e) {
    return os << "{" << e.content.size() << " bytes, mode " << std::oct << e.mode << std::dec
              << ", " << e.uid << ":" << e.gid << ", inode " << e.inode << ", mtime "
              << e.modified_ns << ", ctime " << e.changed_ns << ", atime " << e.accessed_ns << "}";
}

inline long long nanoseconds(const timespec& t) {
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// A file's bytes, read without changing its access time (the tests own their files).
inline std::string read_quietly(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC);
    std::string bytes;
    if (fd < 0) return bytes;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

inline EntryStatus entry_status(const std::string& path) {
    struct stat st {};
    EntryStatus e;
    if (::lstat(path.c_str(), &st) != 0) return e;
    if (S_ISREG(st.st_mode)) {
        e.content = read_quietly(path);
    } else if (S_ISLNK(st.st_mode)) {
        e.content = std::filesystem::read_symlink(path).string();
    } else {
        e.content = S_ISDIR(st.st_mode) ? "<dir>" : "<other>";
    }
    e.mode = st.st_mode;
    e.uid = st.st_uid;
    e.gid = st.st_gid;
    e.inode = st.st_ino;
    e.modified_ns = nanoseconds(st.st_mtim);
    e.changed_ns = nanoseconds(st.st_ctim);
    // Listing a directory or reading a link (as this snapshot does) sets its access time.
    e.accessed_ns = S_ISREG(st.st_mode) ? nanoseconds(st.st_atim) : 0;
    return e;
}

// Every entry below the directory and the directory itself (".").
inline std::map<std::string, EntryStatus> full_snapshot(const TempDir& dir) {
    namespace fs = std::filesystem;
    std::map<std::string, EntryStatus> entries;
    entries["."] = entry_status(dir.path());
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        entries[entry.path().lexically_relative(dir.path()).string()] =
            entry_status(entry.path().string());
    }
    return entries;
}

// The same without access times: reading a file, as -c does, may set them.
inline std::map<std::string, EntryStatus> without_access_times(
    std::map<std::string, EntryStatus> entries) {
    for (auto& [name, status] : entries) status.accessed_ns = 0;
    return entries;
}

inline std::string converted(const std::string& original) {
    return reference_convert(original).out;
}

inline std::size_t codes_in(const std::string& original) {
    return converted(original).size() - original.size();
}

// A screen with codes of the table, pairs outside it and at signs that stay ("@@", "@ ").
inline std::string screen_with_codes(int variant, std::size_t lines = 4) {
    std::string text = "\x1b[1;3" + std::to_string(variant % 8) + "m";
    for (std::size_t i = 0; i < lines; ++i) {
        text += "@1 Menu " + std::to_string(variant) + " @B\xc4\xc4 @@ text @p me@home @z\r\n";
    }
    return text;
}

// A screen whose conversion equals it.
inline std::string screen_without_codes(int variant) {
    return "\x1b[0m Plain " + std::to_string(variant) + " @z @ @@ \xb3 mail@ host\r\n";
}

}  // namespace mcidwex::testing
