// One file replacement in a process of its own, for the tests that make it as another user: a
// run knows its user from its start, so such a replacement cannot be made in a test's forked
// child of root.
//   mcidwex_replace_one DIR NAME BACKUP RULES CONTENT
// RULES holds r (an older backup is replaced), o (another owner is allowed), t (the times are
// kept), a (abandoned instead of committed), or is "-". Prints "committed", "committed, other
// owner" (the new file has another owner or group), "abandoned", or the error's number and
// text ("75 its owner cannot be kept by this user, left as it was"); exits 0, or 2 on misuse.
#include <cstdio>
#include <string>
#include <string_view>

#include "base/explained_failure.h"
#include "base/file_replacement.h"

int main(int argc, char** argv) {
    using namespace mcidwex;
    if (argc != 6) {
        std::fputs("usage: mcidwex_replace_one DIR NAME BACKUP RULES CONTENT\n", stderr);
        return 2;
    }
    const std::string_view rules = argv[4];
    ReplacementRules given;
    given.replace_backup = rules.find('r') != rules.npos;
    given.allow_chown = rules.find('o') != rules.npos;
    given.keep_date = rules.find('t') != rules.npos;
    std::string said;
    try {
        FileReplacement replacement(open_directory_entry(std::string(argv[1]) + "/" + argv[2]),
                                    argv[3], given);
        const std::string_view content = argv[5];
        for (std::size_t done = 0; done < content.size();) {
            done += replacement.replacement().write_some(content.substr(done), {0x0999, 0x0010});
        }
        if (rules.find('a') != rules.npos) {
            said = "abandoned";
        } else {
            replacement.commit();
            said = replacement.owner_and_group_kept() ? "committed" : "committed, other owner";
        }
    } catch (const FatalError& error) {
        said = std::to_string(error.number()) + " " + failure_text(error);
    }
    std::printf("%s\n", said.c_str());
    return 0;
}
