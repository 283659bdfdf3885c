#include "linux_cli/file_survey.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/directory_entry.h"
#include "base/file_errors.h"
#include "base/same_file.h"
#include "linux_cli/error_segment.h"
#include "linux_cli/lookup_failure.h"

namespace mcidwex {
namespace {

constexpr Site kSiteLookup{kLinuxSegment, 0x0010};
constexpr Site kSiteOpen{kLinuxSegment, 0x0020};
constexpr Site kSiteStandardOutput{kLinuxSegment, 0x0060};

// The directory is there: a name missing in it is a file not found.
[[noreturn]] void fail_in_directory(int err) {
    fail(err == ENOENT ? Error::FileNotFound : error_for_open(err), kSiteLookup);
}

SkipReason reason_for(mode_t mode) {
    if (S_ISLNK(mode)) return SkipReason::SymbolicLink;
    if (S_ISDIR(mode)) return SkipReason::Directory;
    return SkipReason::NotRegular;
}

// For reading only, following no symbolic link as the last part and leaving the access time
// alone where the system allows. O_NONBLOCK: a FIFO put there meanwhile is not waited for (a
// regular file's reads do not heed it).
FileHandle open_for_survey(const DirectoryEntry& entry) {
    const int flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW;
    const int directory = entry.directory.fd();
    int fd = ::openat(directory, entry.name.c_str(), flags | O_NOATIME);
    // Not the file's owner.
    if (fd < 0 && errno == EPERM) fd = ::openat(directory, entry.name.c_str(), flags);
    if (fd < 0) fail_in_directory(errno);
    return FileHandle(fd);
}

}  // namespace

std::string skip_text(SkipReason reason, std::string_view backup_suffix, std::uint64_t nul_offset) {
    switch (reason) {
        case SkipReason::SymbolicLink:
            return "is a symbolic link, skipped";
        case SkipReason::Directory:
            return "is a directory, skipped";
        case SkipReason::NotRegular:
            return "is not a regular file, skipped";
        case SkipReason::Backup:
            return "ends in " + std::string(backup_suffix) + " (a backup), skipped";
        case SkipReason::Binary:
            return "is a binary file (a NUL byte at offset " + std::to_string(nul_offset) +
                   "), skipped";
        case SkipReason::None:
            break;
    }
    return {};
}

Survey survey_file(const std::string& path, const SurveyRules& rules, const CodeTable& table,
                   ConversionProgress& progress, ConversionOptions conversion) {
    // A name ending in a separator can only name a directory.
    if (path.ends_with('/')) {
        struct stat entry;
        if (::stat(path.c_str(), &entry) != 0) fail_lookup(path, errno);
        Survey survey;
        survey.skip = reason_for(entry.st_mode);
        return survey;
    }
    return survey_entry(open_directory_entry(path), rules, table, progress, conversion);
}

Survey survey_entry(DirectoryEntry found, const SurveyRules& rules, const CodeTable& table,
                    ConversionProgress& progress, ConversionOptions conversion) {
    Survey survey;
    struct stat entry;
    survey.entry = std::move(found);
    const DirectoryEntry& named = survey.entry;
    if (::fstatat(named.directory.fd(), named.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        fail_in_directory(errno);
    }
    if (!S_ISREG(entry.st_mode)) {
        survey.skip = reason_for(entry.st_mode);
        return survey;
    }
    if (!rules.with_backups && named.name.ends_with(rules.backup_suffix)) {
        survey.skip = SkipReason::Backup;
        return survey;
    }
    survey.file = open_for_survey(named);
    // Whatever the name held a moment ago, what counts is what was opened.
    if (::fstat(survey.file.fd(), &entry) != 0) fail(error_for_open(errno), kSiteOpen);
    if (!S_ISREG(entry.st_mode)) {
        survey.skip = reason_for(entry.st_mode);
        return survey;
    }
    struct stat output;
    if (rules.writes_standard_output && ::fstat(STDOUT_FILENO, &output) == 0 &&
        same_file(output, entry)) {
        fail(Error::FileAlreadyOpen, kSiteStandardOutput);
    }
    conversion.look_for_nul = !rules.binary;
    survey.totals = convert_stream(survey.file, nullptr, table, progress, conversion);
    if (survey.totals.text_holds_nul) survey.skip = SkipReason::Binary;
    return survey;
}

}  // namespace mcidwex
