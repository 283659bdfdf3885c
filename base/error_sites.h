#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/fatal_error.h"

namespace mcidwex {

// Every place that raises a fatal error, with the address its report shows. Each step that
// raises errors owns a segment and numbers its sites in it, so the same failure always shows
// the same address and different sites different ones (checked below). An address once shown
// keeps its number; a new site takes an offset of its own in its step's segment.
struct ErrorSites {
    // The DOS command line's files opened, and its words when there are too many for two.
    struct FileOpening {
        static constexpr std::uint16_t kSegment = 0x0101;
        Site too_many_words{kSegment, 0x0010};
        Site input_bad_name{kSegment, 0x0020};
        Site input_drive{kSegment, 0x0030};
        Site input_missing{kSegment, 0x0040};
        Site input_open{kSegment, 0x0050};
        Site input_directory{kSegment, 0x0060};
        Site output_empty{kSegment, 0x0110};
        Site output_bad_name{kSegment, 0x0120};
        Site output_drive{kSegment, 0x0130};
        Site output_open{kSegment, 0x0150};
        Site output_directory{kSegment, 0x0160};
        Site output_link{kSegment, 0x0170};
        Site output_not_own{kSegment, 0x0180};
        Site output_access_list{kSegment, 0x0190};
        Site same_file{kSegment, 0x0310};
    } file_opening;

    // Reading and writing a conversion: the text reader, the stream and the word-keeping
    // conversions.
    struct Conversion {
        static constexpr std::uint16_t kSegment = 0x0103;
        Site read{kSegment, 0x0010};
        Site stream_write{kSegment, 0x0020};
        Site input_cut_short{kSegment, 0x0060};
        Site word_keeping_write{kSegment, 0x0070};
    } conversion;

    // The DOS command line's names looked up.
    struct NameLookup {
        static constexpr std::uint16_t kSegment = 0x0104;
        Site missing_directory{kSegment, 0x0010};
        Site unsearchable{kSegment, 0x0020};
        Site not_a_directory{kSegment, 0x0030};
        Site too_long{kSegment, 0x0040};
        Site start{kSegment, 0x0050};
    } name_lookup;

    // Paths resolved one part at a time, and directories opened.
    struct PathResolution {
        static constexpr std::uint16_t kSegment = 0x0105;
        Site start{kSegment, 0x0010};
        Site part{kSegment, 0x0020};
        Site not_a_directory{kSegment, 0x0030};
        Site untrusted_link{kSegment, 0x0040};
        Site too_many_links{kSegment, 0x0050};
        Site read_link{kSegment, 0x0060};
        Site directory{kSegment, 0x0070};
    } path_resolution;

    // One-file mode's preparation.
    struct OneFilePreparation {
        static constexpr std::uint16_t kSegment = 0x0201;
        Site dot_at_end{kSegment, 0x0010};
    } one_file_preparation;

    // One-file mode's backup step.
    struct BackupStep {
        static constexpr std::uint16_t kSegment = 0x0202;
        Site word_empty{kSegment, 0x0010};
        Site word_bad_name{kSegment, 0x0020};
        Site word_drive{kSegment, 0x0030};
        Site backup_bad_name{kSegment, 0x0040};
        Site backup_drive{kSegment, 0x0050};
        Site backup_is_word{kSegment, 0x0060};
        Site word_missing{kSegment, 0x0070};
        Site word_directory{kSegment, 0x0080};
        Site backup_empty{kSegment, 0x00D0};
        Site standard_output{kSegment, 0x00E0};
        Site directory_missing{kSegment, 0x00F0};
        Site set_id_binary{kSegment, 0x0100};
    } backup_step;

    // Out of memory around a DOS command line's run.
    struct OutOfMemory {
        static constexpr std::uint16_t kSegment = 0x0203;
        Site in_run{kSegment, 0x0010};
        Site for_console{kSegment, 0x0020};
        Site at_start{kSegment, 0x0030};
    } out_of_memory;

    // Two-file mode.
    struct TwoFileMode {
        static constexpr std::uint16_t kSegment = 0x0204;
        Site input_is_output{kSegment, 0x0010};
        Site output_is_output{kSegment, 0x0020};
        Site cut{kSegment, 0x0030};
        Site close_output{kSegment, 0x0040};
        Site close_input{kSegment, 0x0050};
    } two_file_mode;

    // The whole-file replacement, and opening its directory.
    struct FileReplacement {
        static constexpr std::uint16_t kSegment = 0x0205;
        Site missing{kSegment, 0x0020};
        Site not_regular{kSegment, 0x0030};
        Site open{kSegment, 0x0040};
        Site swapped{kSegment, 0x0050};
        Site locked{kSegment, 0x0060};
        Site backup_is_file{kSegment, 0x0070};
        Site backup_exists{kSegment, 0x0080};
        Site backup_not_file{kSegment, 0x0090};
        Site create{kSegment, 0x00A0};
        Site mode{kSegment, 0x00B0};
        Site close{kSegment, 0x00C0};
        Site link{kSegment, 0x00D0};
        Site backup_rename{kSegment, 0x00E0};
        Site rename{kSegment, 0x00F0};
        Site sticky{kSegment, 0x0100};
        Site owner{kSegment, 0x0110};
        Site access_list{kSegment, 0x0120};
        Site times{kSegment, 0x0130};
        Site changed{kSegment, 0x0140};
        Site directory_flags{kSegment, 0x0150};
        Site sticky_entry{kSegment, 0x0160};
        Site backup_taken{kSegment, 0x0170};
    } file_replacement;

    // The DOS command line's command tail.
    struct CommandTail {
        static constexpr std::uint16_t kSegment = 0x0206;
        Site blank_in_argument{kSegment, 0x0010};
    } command_tail;

    // The Linux command line: one file's failure in a run of many (its messages show no
    // address).
    struct LinuxCommandLine {
        static constexpr std::uint16_t kSegment = 0x0210;
        Site survey_lookup{kSegment, 0x0010};
        Site survey_open{kSegment, 0x0020};
        Site check_rewind{kSegment, 0x0030};
        Site stdout_duplicate{kSegment, 0x0040};
        Site stdout_same_file{kSegment, 0x0050};
        Site survey_standard_output{kSegment, 0x0060};
        Site survey_standard_error{kSegment, 0x0090};
        Site restore_open{kSegment, 0x00D0};
        Site restore_rename{kSegment, 0x00F0};
        Site walk_list{kSegment, 0x0100};
        Site walk_look_up{kSegment, 0x0110};
        Site comparison_pipe{kSegment, 0x0120};
        Site comparison_read{kSegment, 0x0130};
        Site walked_directory_reopen{kSegment, 0x0140};
        Site stdout_open{kSegment, 0x0150};
        Site list_look_up{kSegment, 0x0160};
        Site long_backup_name{kSegment, 0x01A0};
        Site restore_directory{kSegment, 0x01B0};
        Site walk_memory{kSegment, 0x01E0};
    } linux_command_line;

    // Console operations in memory.
    struct ScreenModel {
        static constexpr std::uint16_t kSegment = 0x0301;
        Site set_colour{kSegment, 0x0010};
        Site locate{kSegment, 0x0020};
    } screen_model;

    // Console operations on redirected output.
    struct RedirectedConsole {
        static constexpr std::uint16_t kSegment = 0x0302;
        Site set_colour{kSegment, 0x0010};
        Site locate{kSegment, 0x0020};
    } redirected_console;
};

inline constexpr ErrorSites kErrorSites{};

constexpr bool no_two_share_an_address(std::span<const Site> sites) {
    for (std::size_t i = 0; i < sites.size(); ++i) {
        for (std::size_t j = i + 1; j < sites.size(); ++j) {
            if (sites[i] == sites[j]) return false;
        }
    }
    return true;
}

// The table holds nothing but sites, so it reads as an array of them: a site added to it is
// checked without being listed a second time.
static_assert(sizeof(ErrorSites) % sizeof(Site) == 0);
static_assert(no_two_share_an_address(
    std::bit_cast<std::array<Site, sizeof(ErrorSites) / sizeof(Site)>>(kErrorSites)));

}  // namespace mcidwex
