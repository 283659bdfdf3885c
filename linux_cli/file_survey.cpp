#include "linux_cli/file_survey.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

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

// What a walk's listing told of an entry: a regular file, so it is opened without a look by
// its name first (only root can make a device node, and the listing shows one as such; a
// symbolic link or special file put there since is found on the descriptor and skipped).
enum class Listed { No, AsRegularFile };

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

void refuse_standard_streams_onto(const struct stat& file, SurveyFor purpose) {
    // Each looked at once a run: nothing changes standard output, and only the refusal below
    // changes standard error. The check's results go to standard output: reading the file
    // that is being written would never end.
    if (purpose == SurveyFor::Check) {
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

// The skip the look found, in the words the user sees: a directory given as a file fails
// (75), saying that -r walks it.
FileOutcome skip_outcome(SkipReason reason, std::uint64_t nul_offset, const LinuxOptions& options) {
    FileOutcome outcome;
    if (reason == SkipReason::Directory) {
        outcome.kind = FileOutcome::Kind::Failed;
        outcome.number = static_cast<int>(Error::PathFileAccessError);
        outcome.text = "is a directory (-r converts the files below it)";
        return outcome;
    }
    outcome.kind = FileOutcome::Kind::Skipped;
    outcome.text = skip_text(reason, options.backup_suffix, nul_offset);
    return outcome;
}

// A name of a file with several names that stands in a directory whose owner is neither the
// file's owner nor root is left as it is (told with -v only when a walk found it): another
// user who can write the file could otherwise link it into a directory of theirs many times,
// or ahead of its owner's name, and have it converted there. Not where the only other name is
// the file's own backup beside it (a killed run's leftover, which the conversion clears).
std::optional<FileOutcome> name_left_alone(const BatchItem& item, const Survey& survey,
                                           const LinuxOptions& options) {
    struct stat directory;
    if (survey.status.st_nlink < 2 || ::fstat(survey.entry.directory.fd(), &directory) != 0 ||
        directory.st_uid == survey.status.st_uid || directory.st_uid == 0) {
        return std::nullopt;
    }
    struct stat backup;
    const std::string backup_name = survey.entry.name + options.backup_suffix;
    if (survey.status.st_nlink == 2 &&
        ::fstatat(survey.entry.directory.fd(), backup_name.c_str(), &backup, AT_SYMLINK_NOFOLLOW) ==
            0 &&
        same_file(backup, survey.status)) {
        return std::nullopt;
    }
    FileOutcome outcome;
    outcome.kind = FileOutcome::Kind::Skipped;
    outcome.text =
        "is one of several names of a file, in a directory that neither the file's owner nor "
        "root owns, left as it is";
    outcome.verbose_only = item.kind == BatchItem::Kind::Found;
    return outcome;
}

// The look itself: the file opened, its status, one read of it counted; a skip it meets
// ends it there.
SkipReason look_at(const BatchItem& item, Survey& survey, const LinuxOptions& options,
                   SurveyFor purpose, const CodeTable& table) {
    // Opened in the very directory the walk read (its own descriptor, lent while it is open).
    const Listed listed = item.kind == BatchItem::Kind::Found ? Listed::AsRegularFile : Listed::No;
    survey.entry = listed == Listed::AsRegularFile
                       ? DirectoryEntry{item.directory->open(), item.name}
                       : open_directory_entry(item.name);
    const DirectoryEntry& named = survey.entry;
    // Looked at before it is opened: opening a device can itself do something.
    if (listed == Listed::No) {
        struct stat entry;
        if (::fstatat(named.directory.fd(), named.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            fail_in_directory(errno);
        }
        if (!S_ISREG(entry.st_mode)) return reason_for(entry.st_mode);
    }
    if (!options.with_backups && named.name.ends_with(options.backup_suffix)) {
        return SkipReason::Backup;
    }
    SkipReason skip = SkipReason::None;
    survey.file = open_for_survey(named, listed, skip);
    if (skip != SkipReason::None) return skip;
    // Whatever the name held a moment ago, what counts is what was opened.
    struct stat& opened = survey.status;
    if (::fstat(survey.file.fd(), &opened) != 0) fail(error_for_open(errno), kSites.survey_open);
    if (!S_ISREG(opened.st_mode)) return reason_for(opened.st_mode);
    refuse_standard_streams_onto(opened, purpose);
    survey.admitted = large_file_gate().admit(opened.st_size);
    // A binary file is converted with --binary all the same; never one with a set-user-ID or
    // set-group-ID bit (converting it would make another privileged program).
    const bool set_id = (opened.st_mode & (S_ISUID | S_ISGID)) != 0;
    survey.kept = KeptInput(static_cast<std::uint64_t>(opened.st_size));
    ConversionProgress no_progress;
    survey.totals = convert_stream(survey.file, nullptr, table, no_progress,
                                   ConversionOptions{.look_for_nul = !options.binary || set_id,
                                                     .stop_at_first_nul = true,
                                                     .stop_when_asked = purpose == SurveyFor::Check,
                                                     .skip_in_word = options.skip_in_word,
                                                     .skip_in_escape = options.skip_in_escape,
                                                     .kept_input = &survey.kept});
    if (survey.totals.text_holds_nul) {
        return options.binary ? SkipReason::SetIdBinary : SkipReason::Binary;
    }
    return SkipReason::None;
}

}  // namespace

Survey survey_item(const BatchItem& item, const LinuxOptions& options, SurveyFor purpose,
                   const CodeTable& table) {
    Survey survey;
    survey.settled = outcome_without_file(item);
    if (survey.settled) return survey;
    try {
        const SkipReason skip = look_at(item, survey, options, purpose, table);
        if (skip != SkipReason::None) {
            survey.settled = skip_outcome(skip, survey.totals.first_nul_offset, options);
        } else if (auto left = name_left_alone(item, survey, options)) {
            survey.settled = std::move(left);
        } else if (!survey.totals.changed()) {
            survey.settled = FileOutcome();
        }
    } catch (const FatalError& error) {
        survey.settled = failure_outcome(error);
        return survey;
    }
    if (survey.settled) survey.settled->links = survey.status.st_nlink;
    return survey;
}

}  // namespace mcidwex
