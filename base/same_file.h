#pragma once

#include <sys/stat.h>

namespace mcidwex {

// Whether two statuses are of one file, under whatever names.
inline bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace mcidwex
