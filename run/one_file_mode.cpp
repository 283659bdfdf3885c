#include "run/one_file_mode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "console/fatal_error.h"
#include "conversion/file_errors.h"
#include "conversion/file_opening.h"
#include "conversion/name_check.h"
#include "conversion/name_resolver.h"
#include "conversion/stream_conversion.h"
#include "run/backup_name.h"

namespace mcidwex {
namespace {

constexpr std::uint16_t kPrepareSegment = 0x0201;
constexpr Site kSiteDotAtEnd{kPrepareSegment, 0x0010};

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
constexpr Site kSiteBackupSameFile{kBackupSegment, 0x0090};
constexpr Site kSiteDelete{kBackupSegment, 0x00A0};
constexpr Site kSiteRename{kBackupSegment, 0x00B0};
constexpr Site kSiteRenameTaken{kBackupSegment, 0x00C0};

constexpr int kReportColour = 9;
constexpr int kNameColour = 15;
constexpr int kBackupFlag = 1;

// rename(2) that never replaces an entry: with the old backup gone, anything still at the
// target is another file of the user's.
void rename_without_replacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno == EEXIST) fail(Error::FileAlreadyExists, kSiteRenameTaken);
    if (errno != EINVAL && errno != ENOSYS) fail(error_for_open(errno), kSiteRename);
    // A file system without the no-replace rename.
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) fail(Error::FileAlreadyExists, kSiteRenameTaken);
    if (::rename(from.c_str(), to.c_str()) != 0) fail(error_for_open(errno), kSiteRename);
}

}  // namespace

OneFilePlan prepare_one_file(const FileName& word) {
    const auto shown = derive_backup_name(word.shown);
    const auto typed = derive_backup_name_on_disk(word.typed);
    if (!shown || !typed) fail(Error::IllegalFunctionCall, kSiteDotAtEnd);
    return OneFilePlan{word, FileName{*shown, *typed}};
}

BackupResult back_up(const OneFilePlan& plan, Console& console) {
    console.write_text("Backing up to: ");
    console.set_colour(kNameColour);
    console.write_line(plan.backup.shown);
    console.set_colour(kReportColour);
    // Everything the run shows is on the terminal before the files are touched.
    console.flush();

    check_name_for_opening(plan.word, kSiteWordEmpty, kSiteWordBadName, kSiteWordDrive);
    check_name_for_opening(plan.backup, kSiteBackupEmpty, kSiteBackupBadName, kSiteBackupDrive);
    // MENU.B, MENU.BA, MENU.BAK...: deleting "the old backup" would delete the file itself.
    if (plan.backup.shown == plan.word.shown) fail(Error::FileAlreadyExists, kSiteBackupIsWord);

    const ResolvedName file = resolve_name(plan.word.typed);
    if (!file.exists) fail(Error::FileNotFound, kSiteWordMissing);
    struct stat file_stat;
    if (::stat(file.path.c_str(), &file_stat) != 0) fail(Error::FileNotFound, kSiteWordMissing);
    if (S_ISDIR(file_stat.st_mode)) fail(Error::PathFileAccessError, kSiteWordDirectory);

    const ResolvedName old_backup = resolve_name(plan.backup.typed);
    if (old_backup.exists) {
        struct stat backup_stat;
        if (::stat(old_backup.path.c_str(), &backup_stat) == 0 &&
            backup_stat.st_dev == file_stat.st_dev && backup_stat.st_ino == file_stat.st_ino) {
            fail(Error::FileAlreadyExists, kSiteBackupSameFile);
        }
    }
    if (old_backup.exists && old_backup.path == old_backup.typed_path) {
        // The old backup is deleted by the rename itself, in one step: if the rename fails,
        // both files are still there.
        if (::rename(file.path.c_str(), old_backup.path.c_str()) != 0) {
            fail(error_for_open(errno), kSiteRename);
        }
    } else {
        rename_without_replacing(file.path, old_backup.typed_path);
        // An old backup spelled in another case goes after the rename; if it cannot, the
        // rename is undone.
        if (old_backup.exists && ::unlink(old_backup.path.c_str()) != 0) {
            const int reason = errno;
            ::renameat2(AT_FDCWD, old_backup.typed_path.c_str(), AT_FDCWD, file.path.c_str(),
                        RENAME_NOREPLACE);
            fail(error_for_open(reason), kSiteDelete);
        }
    }
    return BackupResult{old_backup.typed_path, file.path, file_stat.st_mode & 07777u};
}

void convert_from_backup(const BackupResult& backup, const CodeTable& table, Console& console) {
    console.flush();
    FileHandle input = open_input_path(backup.backup_path);
    FileHandle output = create_new_file(backup.file_path, backup.permissions);
    convert_files(input, output, table, console, kBackupFlag);
}

}  // namespace mcidwex
