#include "linux_cli/file_survey.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "base/error_sites.h"
#include "base/explained_failure.h"
#include "base/file_errors.h"
#include "base/same_file.h"

namespace mcidwex {
namespace {

constexpr const ErrorSites::LinuxCommandLine& kSites = kErrorSites.linux_command_line;

// The directory is there: a name missing in it is a file not found.
// A refusal of access, and a descriptor limit met, in the system's own words.
[[noreturn]] void fail_in_directory(int err) {
    if (err == EACCES || err == EPERM || err == EMFILE || err == ENFILE) {
        fail_explained(error_for_open(err), kSites.survey_lookup, std::strerror(err));
    }
    fail(err == ENOENT ? Error::FileNotFound : error_for_open(err), kSites.survey_lookup);
}

SkipReason reason_for(mode_t mode) {
    if (S_ISLNK(mode)) return SkipReason::SymbolicLink;
    if (S_ISDIR(mode)) return SkipReason::Directory;
    return SkipReason::NotRegular;
}

// For reading only, following no symbolic link as the last part and leaving the access time
// alone where the system allows. O_NONBLOCK: a FIFO put there meanwhile is not waited for (a
// regular file's reads do not heed it). A listed entry that is a symbolic link or a socket by
// now is skipped as the look by its name would have skipped it.
FileHandle open_for_survey(const DirectoryEntry& entry, Listed listed, SkipReason& skip) {
    const int flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW;
    const int directory = entry.directory.fd();
    int fd = ::openat(directory, entry.name.c_str(), flags | O_NOATIME);
    // Not the file's owner.
    if (fd < 0 && errno == EPERM) fd = ::openat(directory, entry.name.c_str(), flags);
    if (fd < 0 && listed == Listed::AsRegularFile && (errno == ELOOP || errno == ENXIO)) {
        skip = errno == ELOOP ? SkipReason::SymbolicLink : SkipReason::NotRegular;
        return FileHandle();
    }
    if (fd < 0) fail_in_directory(errno);
    return FileHandle(fd);
}

// The regular file a standard stream is, if it is one.
std::optional<struct stat> regular_file_of(int fd) {
    struct stat stream;
    if (::fstat(fd, &stream) != 0 || !S_ISREG(stream.st_mode)) return std::nullopt;
    return stream;
}

void refuse_standard_streams_onto(const struct stat& file, const SurveyRules& rules) {
    // Each looked at once a run: nothing changes standard output, and only the refusal below
    // changes standard error.
    if (rules.writes_standard_output) {
        static const std::optional<struct stat> output_file = regular_file_of(STDOUT_FILENO);
        if (output_file && same_file(*output_file, file)) {
            fail(Error::FileAlreadyOpen, kSites.survey_standard_output);
        }
    }
    static const std::optional<struct stat> error_file = regular_file_of(STDERR_FILENO);
    if (error_file && same_file(*error_file, file)) {
        const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null_fd >= 0) {
            ::dup2(null_fd, STDERR_FILENO);
            ::close(null_fd);
        }
        fail(Error::FileAlreadyOpen, kSites.survey_standard_error);
    }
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
        case SkipReason::SetIdBinary:
            return "is a binary file with a set-user-ID or set-group-ID bit, never converted, "
                   "skipped";
        case SkipReason::None:
            break;
    }
    return {};
}

Survey survey_file(const std::string& path, const SurveyRules& rules, const CodeTable& table,
                   ConversionProgress& progress, ConversionOptions conversion) {
    return survey_entry(open_directory_entry(path), Listed::No, rules, table, progress, conversion);
}

Survey survey_entry(DirectoryEntry found, Listed listed, const SurveyRules& rules,
                    const CodeTable& table, ConversionProgress& progress,
                    ConversionOptions conversion) {
    Survey survey;
    survey.entry = std::move(found);
    const DirectoryEntry& named = survey.entry;
    // Looked at before it is opened: opening a device can itself do something.
    struct stat entry;
    if (listed == Listed::No) {
        if (::fstatat(named.directory.fd(), named.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            fail_in_directory(errno);
        }
        if (!S_ISREG(entry.st_mode)) {
            survey.skip = reason_for(entry.st_mode);
            return survey;
        }
    }
    if (!rules.with_backups && named.name.ends_with(rules.backup_suffix)) {
        survey.skip = SkipReason::Backup;
        return survey;
    }
    survey.file = open_for_survey(named, listed, survey.skip);
    if (survey.skip != SkipReason::None) return survey;
    // Whatever the name held a moment ago, what counts is what was opened.
    struct stat& opened = survey.status;
    if (::fstat(survey.file.fd(), &opened) != 0) fail(error_for_open(errno), kSites.survey_open);
    if (!S_ISREG(opened.st_mode)) {
        survey.skip = reason_for(opened.st_mode);
        return survey;
    }
    refuse_standard_streams_onto(opened, rules);
    survey.admitted = large_file_gate().admit(opened.st_size);
    const bool set_id = (opened.st_mode & (S_ISUID | S_ISGID)) != 0;
    survey.kept = KeptInput(static_cast<std::uint64_t>(opened.st_size));
    conversion.look_for_nul = !rules.binary || set_id;
    conversion.stop_at_first_nul = true;
    conversion.stop_when_asked = rules.only_looks;
    conversion.kept_input = &survey.kept;
    survey.totals = convert_stream(survey.file, nullptr, table, progress, conversion);
    if (survey.totals.text_holds_nul) {
        survey.skip = rules.binary ? SkipReason::SetIdBinary : SkipReason::Binary;
    }
    return survey;
}

}  // namespace mcidwex
