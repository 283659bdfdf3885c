/*
 * Converts one named file in place and keeps its previous content under a backup name. The calls
 * go in order: prepare_one_file() derives the names, back_up() announces and checks them and sets
 * up the replacement, and convert_in_place() fills and commits it. The InPlaceRun handed from the
 * second to the third carries the open replacement and, if there is one, the name of an older
 * backup to remove.
 */
#include "run/one_file_mode.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "console/fatal_error.h"
#include "conversion/file_opening.h"
#include "conversion/name_resolver.h"
#include "conversion/progress_line.h"
#include "conversion/stream_conversion.h"
#include "run/backup_name.h"

namespace mcidwex {
namespace {

constexpr std::uint16_t kPrepareSegment = 0x0201;
constexpr Site kSiteDotAtEnd{kPrepareSegment, 0x0010};

// One site for each refusal, so that two with the same error number can still be told apart.
constexpr std::uint16_t kBackupSegment = 0x0202;
constexpr Site kSiteWordEmpty{kBackupSegment, 0x0010};
constexpr Site kSiteWordBadName{kBackupSegment, 0x0020};
constexpr Site kSiteWordDrive{kBackupSegment, 0x0030};
constexpr Site kSiteBackupBadName{kBackupSegment, 0x0040};
constexpr Site kSiteBackupEmpty{kBackupSegment, 0x00D0};
constexpr Site kSiteBackupDrive{kBackupSegment, 0x0050};
constexpr Site kSiteBackupIsWord{kBackupSegment, 0x0060};
constexpr Site kSiteWordMissing{kBackupSegment, 0x0070};
constexpr Site kSiteWordDirectory{kBackupSegment, 0x0080};
constexpr Site kSiteStandardOutput{kBackupSegment, 0x00E0};

constexpr int kReportColour = 9;
constexpr int kNameColour = 15;
constexpr int kProgressRow = 7;

std::string last_part(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Both spellings must yield a backup name, or the run ends here. A word shown as MENU.TXT and
// typed as menu.txt gives MENU.BAK to show and menu.bak for the disk.
OneFilePlan prepare_one_file(const FileName& word) {
    const auto shown = derive_backup_name(word.shown);
    const auto typed = derive_backup_name_on_disk(word.typed);
    if (!shown || !typed) fail(Error::IllegalFunctionCall, kSiteDotAtEnd);
    return OneFilePlan{word, FileName{*shown, *typed}};
}

InPlaceRun back_up(const OneFilePlan& plan, Console& console) {
    console.write_text("Backing up to: ");
    console.set_colour(kNameColour);
    console.write_line(plan.backup.shown);
    console.set_colour(kReportColour);

    // The word is checked before the backup, so when both names are bad the word is the one
    // reported.
    check_name_for_opening(plan.word, kSiteWordEmpty, kSiteWordBadName, kSiteWordDrive);
    check_name_for_opening(plan.backup, kSiteBackupEmpty, kSiteBackupBadName, kSiteBackupDrive);
    // MENU.B, MENU.BA, MENU.BAK...: "the old backup" would be the file itself.
    if (plan.backup.shown == plan.word.shown) fail(Error::FileAlreadyExists, kSiteBackupIsWord);

    const ResolvedName file = resolve_name(plan.word.typed);
    if (!file.exists) fail(Error::FileNotFound, kSiteWordMissing);
    const ResolvedName old_backup = resolve_name(plan.backup.typed);
    // From here on everything happens in the directory opened now, whatever its path comes to
    // name meanwhile.
    DirectoryEntry entry = open_directory_entry(file.path);
    struct stat file_stat;
    // AT_SYMLINK_NOFOLLOW looks at the entry itself, so a link is not taken for the directory it
    // may point to.
    if (::fstatat(entry.directory.fd(), entry.name.c_str(), &file_stat, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(file_stat.st_mode)) fail(Error::PathFileAccessError, kSiteWordDirectory);
        refuse_standard_output_onto(file_stat, kSiteStandardOutput);
    }
    // Everything the run shows is on the terminal before the files are touched.
    console.flush();

    InPlaceRun run;
    // The new backup takes the spelling derived from the typed word. If the disk holds MENU.BAK
    // and that spelling is menu.bak, the old name is remembered below for removal, as it would
    // otherwise stay beside the new one.
    run.replacement = std::make_unique<FileReplacement>(
        std::move(entry), last_part(old_backup.typed_path), OlderBackup::Replace);
    if (old_backup.exists && old_backup.path != old_backup.typed_path) {
        run.older_backup_other_spelling = last_part(old_backup.path);
    }
    return run;
}

// Needs the run that back_up() returned. The commit comes after the whole stream is converted, so
// an exception on the way leaves before it, and the older backup in another spelling goes only
// once the commit has returned.
void convert_in_place(InPlaceRun& run, const CodeTable& table, Console& console) {
    console.flush();
    FileReplacement& replacement = *run.replacement;
    ProgressLine progress(console, kProgressRow);
    convert_stream(replacement.original(), &replacement.replacement(), table, progress);
    replacement.commit();
    if (!run.older_backup_other_spelling.empty()) {
        replacement.remove_unless_original(run.older_backup_other_spelling);
    }
}

}  // namespace mcidwex
