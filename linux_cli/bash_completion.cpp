/*
 * Builds the bash completion script from the option table. One pass over the table sorts names and
 * letters into four lists, which then replace the placeholders in a fixed script text. In the
 * script, a helper tells whether the previous word still waits for its value; the completion
 * function then offers nothing, and otherwise option names for a dash word where options are
 * allowed, or file names.
 */
#include "linux_cli/bash_completion.h"

#include <string_view>

#include "linux_cli/option_table.h"

namespace mcidwex {
namespace {

// The script, with @NAME@ where the table's lists go. Bash splits "--in-place=.orig" at the
// "=" (it is in COMP_WORDBREAKS), so a value after "=" is either the word "=", the word after
// it, or, without that split, part of the word itself.
constexpr std::string_view kScript =
    R"(# bash completion for mcidwex, made from the option table its --help is made from

# Whether the word is an option whose value is the next word (an abbreviation included).
_mcidwex_value_follows() {
    case $1 in
    --?*)
        local name
        for name in @VALUE_NAMES@; do
            [[ $name == "$1"* ]] && return 0
        done
        return 1
        ;;
    -?*) [[ $1 =~ ^-[@PLAIN_LETTERS@]*[@VALUE_LETTERS@]$ ]] ;;
    *) return 1 ;;
    esac
}

_mcidwex() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    if [[ $cur == --*=* || ($cur == = && $prev == --*) ||
        ($prev == = && ${COMP_WORDS[COMP_CWORD - 2]} == --*) ]]; then
        return 0 # the value of --in-place=SUFFIX and the like
    fi
    # The DOS command line (a first word that is no option) takes names only, and so does
    # the Linux one after "--".
    local options=yes i
    [[ $COMP_CWORD -gt 1 && (${COMP_WORDS[1]} != -* || ${COMP_WORDS[1]} == "-?") ]] && options=
    for ((i = 1; i < COMP_CWORD; i++)); do
        [[ ${COMP_WORDS[i]} == -- ]] && options=
    done
    if [[ $options ]]; then
        _mcidwex_value_follows "$prev" && return 0
        if [[ $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W "@OPTIONS@" -- "$cur")
            return 0
        fi
    fi
    if declare -F _filedir >/dev/null; then
        _filedir
    else
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
}

complete -F _mcidwex mcidwex
)";

// Replaces the first occurrence only, so each placeholder stands in the script once. One that is
// absent makes replace throw std::out_of_range, as find then returns npos.
void put(std::string& script, std::string_view placeholder, const std::string& list) {
    script.replace(script.find(placeholder), placeholder.size(), list);
}

// Spaces go between words only, the form that both the script's for loop and compgen -W split into
// words.
void add_word(std::string& list, std::string_view word) {
    if (!list.empty()) list += ' ';
    list += word;
}

}  // namespace

std::string bash_completion_script() {
    std::string options;      // every name, short and long
    std::string value_names;  // the long names whose value may be the next word
    // The two letter lists become bracket expressions in the script's pattern for bundled short
    // options. If n were plain and s took a value, -ns would claim the next word, but -sn would
    // not.
    std::string plain_letters;
    std::string value_letters;
    for (const OptionEntry& entry : linux_option_table()) {
        // Only a required value can be the next word. Other options count as plain, so completion
        // carries on after them.
        const bool value_follows = entry.value == OptionValue::Required;
        const std::string long_name = std::string("--") + entry.name;
        // A letter of 0 marks an option with a long name only; it must not reach the lists, where
        // it would put a NUL into the script.
        if (entry.letter != 0) {
            add_word(options, std::string{'-', entry.letter});
            (value_follows ? value_letters : plain_letters) += entry.letter;
        }
        add_word(options, long_name);
        if (value_follows) add_word(value_names, long_name);
    }
    std::string script(kScript);
    put(script, "@VALUE_NAMES@", value_names);
    put(script, "@PLAIN_LETTERS@", plain_letters);
    put(script, "@VALUE_LETTERS@", value_letters);
    put(script, "@OPTIONS@", options);
    return script;
}

}  // namespace mcidwex
