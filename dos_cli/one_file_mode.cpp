#include "dos_cli/one_file_mode.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <span>

#include "base/error_sites.h"
#include "base/fatal_error.h"
#include "base/path_resolution.h"
#include "core/stream_conversion.h"
#include "dos_cli/backup_name.h"
#include "dos_cli/file_opening.h"
#include "dos_cli/name_check.h"
#include "dos_cli/name_resolver.h"
#include "dos_cli/progress_line.h"

namespace mcidwex {
namespace {

constexpr const ErrorSites::BackupStep& kSites = kErrorSites.backup_step;

constexpr int kReportColour = 9;
constexpr int kNameColour = 15;
constexpr int kProgressRow = 7;

// The directory that the part of a word before the file's own name leads to, opened.
FileHandle open_word_directory(const std::string& typed_directory) {
    if (typed_directory.empty()) return open_directory_at(AT_FDCWD, ".", LinkPolicy::FollowNoLinks);
    const std::string_view without_separator(typed_directory.data(), typed_directory.size() - 1);
    if (without_separator.empty())
        return open_directory_at(AT_FDCWD, "/", LinkPolicy::FollowNoLinks);
    const ResolvedName resolved = resolve_name(without_separator);
    if (!resolved.exists) fail(Error::PathNotFound, kSites.directory_missing);
    return open_directory_at(resolved.entry.directory.fd(), resolved.entry.name,
                             LinkPolicy::FollowOwnedLinks);
}

bool has_set_id_bit(const FileHandle& file) {
    struct stat status;
    return ::fstat(file.fd(), &status) != 0 || (status.st_mode & (S_ISUID | S_ISGID)) != 0;
}

}  // namespace

OneFilePlan prepare_one_file(const FileName& word) {
    const auto shown = derive_backup_name(word.shown);
    const auto typed = derive_backup_name_on_disk(word.typed);
    if (!shown || !typed) {
        fail(Error::IllegalFunctionCall, kErrorSites.one_file_preparation.dot_at_end);
    }
    return OneFilePlan{word, FileName{*shown, *typed}};
}

OneFileReplacement prepare_backup(const OneFilePlan& plan, Console& console) {
    console.write_text("Backing up to: ");
    console.set_colour(kNameColour);
    console.write_line(plan.backup.shown);
    console.set_colour(kReportColour);

    check_name_for_opening(plan.word, kSites.word_empty, kSites.word_bad_name, kSites.word_drive);
    check_name_for_opening(plan.backup, kSites.backup_empty, kSites.backup_bad_name,
                           kSites.backup_drive);
    // MENU.B, MENU.BA, MENU.BAK...: "the old backup" would be the file itself.
    if (plan.backup.shown == plan.word.shown) fail(Error::FileAlreadyExists, kSites.backup_is_word);

    // The file's directory is found and opened first; everything after happens in it,
    // whatever its path comes to name meanwhile.
    const std::size_t part = own_name_start(plan.word.typed);
    DirectoryEntry entry{open_word_directory(plan.word.typed.substr(0, part)), ""};
    const int directory = entry.directory.fd();
    const auto file = spelling_in_directory(directory, plan.word.typed.substr(part));
    if (!file) fail(Error::FileNotFound, kSites.word_missing);
    entry.name = *file;
    const std::string backup = plan.backup.typed.substr(part);
    const auto old_backup = spelling_in_directory(directory, backup);
    // Beside another spelling of the file's own name (MENU.ANS beside menu.ans), another
    // spelling of its backup name may be that file's backup: it stays.
    const bool backup_may_be_another_files = holds_other_spelling(directory, *file);
    struct stat file_stat;
    if (::fstatat(directory, file->c_str(), &file_stat, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(file_stat.st_mode)) fail(Error::PathFileAccessError, kSites.word_directory);
        // The older backup is a file of the run too.
        struct stat backup_stat;
        const bool backup_exists =
            old_backup && ::fstatat(directory, old_backup->c_str(), &backup_stat, 0) == 0;
        refuse_standard_output_onto(
            file_stat, kSites.standard_output,
            std::span<const struct stat>(&backup_stat, backup_exists ? 1 : 0));
    }
    // Everything the run shows is on the terminal before the files are touched.
    console.flush();

    OneFileReplacement run;
    run.replacement = std::make_unique<FileReplacement>(
        std::move(entry), backup,
        // As the original program knew no owners: converted
        // also where only its user's own can be given.
        ReplacementRules{.replace_backup = true, .allow_chown = true});
    if (old_backup && *old_backup != backup && !backup_may_be_another_files) {
        run.replacement->check_removable(*old_backup);
        run.older_backup_other_spelling = *old_backup;
    }
    return run;
}

void convert_in_place(OneFileReplacement& run, const CodeTable& table, Console& console) {
    console.flush();
    FileReplacement& replacement = *run.replacement;
    ProgressLine progress(console, kProgressRow);
    // A set-user-ID or set-group-ID program converted would be another privileged program: a
    // file with such a bit that holds a NUL byte (binary) is left as it was.
    const bool set_id = has_set_id_bit(replacement.original());
    const ConversionTotals totals =
        convert_stream(replacement.original(), &replacement.replacement(), table, progress,
                       ConversionOptions{.look_for_nul = set_id, .stop_at_first_nul = set_id});
    if (totals.text_holds_nul) fail(Error::PathFileAccessError, kSites.set_id_binary);
    replacement.commit();
    if (!run.older_backup_other_spelling.empty()) {
        replacement.remove_unless_original(run.older_backup_other_spelling);
    }
}

}  // namespace mcidwex
