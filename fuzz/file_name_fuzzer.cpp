// The name check and the case-ignoring lookup, on any name, inside a small directory tree made
// for the run.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/fatal_error.h"
#include "dos_cli/name_check.h"
#include "dos_cli/name_resolver.h"
#include "fuzz/fuzz_check.h"

using namespace mcidwex;

namespace {

// A directory of its own with a few entries that differ only in case, made once; names are
// taken as relative to its GFILES/Sub (the fuzzer's own files are relative to its working
// directory, which therefore stays as it is).
const std::string& sandbox() {
    static const std::string path = [] {
        char pattern[] = "/tmp/mcidwex-fuzz-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        FUZZ_CHECK(made != nullptr);
        const std::string root = made;
        for (const char* dir : {"/GFILES", "/gfiles", "/Dir.Two", "/GFILES/Sub"}) {
            ::mkdir((root + dir).c_str(), 0755);
        }
        for (const char* file : {"/GFILES/MENU.ANS", "/GFILES/menu.ans", "/gfiles/Menu.Bak",
                                 "/Dir.Two/x", "/top.ans"}) {
            if (FILE* f = std::fopen((root + file).c_str(), "w")) std::fclose(f);
        }
        return root + "/GFILES/Sub";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    if (!is_valid_file_name(name, sandbox())) return 0;

    for (char c : name) FUZZ_CHECK(static_cast<unsigned char>(c) >= 32);
    FUZZ_CHECK(!name.empty());
    // A valid name is looked up only below the sandbox's parent: names starting with a
    // separator or a drive would search the machine.
    if (is_separator(name.front()) || has_drive_prefix(name)) return 0;
    try {
        const std::string typed = sandbox() + "/" + name;
        const ResolvedName resolved = resolve_name(typed);
        struct stat st;
        if (resolved.exists) FUZZ_CHECK(::lstat(resolved.path.c_str(), &st) == 0);
        FUZZ_CHECK(resolved.path.size() == typed.size());
        FUZZ_CHECK(resolved.path.ends_with(resolved.entry.name));
    } catch (const FatalError& e) {
        // A part longer than Linux allows is a bad name even when a later ".." drops it.
        FUZZ_CHECK(e.error() == Error::PathNotFound || e.error() == Error::PathFileAccessError ||
                   e.error() == Error::BadFileName);
    }
    return 0;
}
