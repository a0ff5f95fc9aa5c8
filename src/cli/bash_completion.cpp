#include <fmt/format.h>

#include "base/strings.h"
#include "cli/man_page.h"

namespace nuvemo::cli {

namespace {

// A bash identifier for a command path: "root_plugin_install".
std::string idOf(const Command& cmd) {
  std::string path = cmd.parent() ? idOf(*cmd.parent()) + "_" + cmd.name() : "root";
  return base::replaceAll(path, "-", "_");
}

std::string words(const std::vector<std::string>& w) {
  std::string out;
  for (const auto& s : w) out += (out.empty() ? "" : " ") + s;
  return out;
}

// One branch of a lookup function: the words `id` offers.
std::string branch(const std::string& id, const std::vector<std::string>& w) {
  return fmt::format("    {}) echo \"{}\" ;;\n", id, words(w));
}

// A shell function that prints the words of the table's branch named by its argument.
std::string lookup(const std::string& fn, const char* table, const std::string& branches) {
  return fmt::format("{}_{}() {{\n  case \"$1\" in\n{}  esac\n}}\n", fn, table, branches);
}

struct Tables {
  std::string children, flags, valueFlags, flagValues, args;
};

void collect(const Command& cmd, Tables& t) {
  if (cmd.hidden) return;
  const std::string id = idOf(cmd);
  std::vector<std::string> children;
  for (const auto& c : cmd.children()) {
    if (!c->hidden) children.push_back(c->name());
  }
  if (cmd.parent() == nullptr) children.push_back("help");
  if (!children.empty()) t.children += branch(id, children);

  std::vector<std::string> flags{"--help", "-h"}, valueFlags;
  if (cmd.parent() == nullptr) flags.push_back("--version");
  for (const Flag* f : cmd.effectiveFlags()) {
    if (f->hidden) continue;
    flags.push_back("--" + f->name);
    if (f->shorthand) flags.push_back(std::string("-") + f->shorthand);
    if (f->kind != FlagKind::Bool && f->kind != FlagKind::Count) valueFlags.push_back("--" + f->name);
    if (!f->completions.empty()) {
      t.flagValues += branch(id + ":--" + f->name, f->completions);
    }
  }
  t.flags += branch(id, flags);
  if (!valueFlags.empty()) t.valueFlags += branch(id, valueFlags);
  if (!cmd.argCompletions.empty()) t.args += branch(id, cmd.argCompletions);
  for (const auto& c : cmd.children()) collect(*c, t);
}

}  // namespace

std::string bashCompletion(const Command& root) {
  Tables t;
  collect(root, t);
  std::string fn = "_" + base::replaceAll(root.name(), "-", "_");
  const std::string lookups = lookup(fn, "children", t.children) + lookup(fn, "flags", t.flags) +
                              lookup(fn, "value_flags", t.valueFlags) + lookup(fn, "flag_values", t.flagValues) +
                              lookup(fn, "args", t.args);
  return fmt::format(
      R"bash(# bash completion for {name}                             -*- shell-script -*-
# Generated from the program's command tree at build time.

{lookups}
{fn}() {{
  local cur=${{COMP_WORDS[COMP_CWORD]}} prev=${{COMP_WORDS[COMP_CWORD-1]}}
  local cmd=root i w skip=0
  COMPREPLY=()
  # The command path so far: words naming subcommands, past flags and their values.
  for ((i = 1; i < COMP_CWORD; i++)); do
    w=${{COMP_WORDS[i]}}
    if ((skip)); then skip=0; continue; fi
    case "$w" in
      --*=*) continue ;;
      -*)
        case " $({fn}_value_flags "$cmd") " in *" $w "*) skip=1 ;; esac
        continue ;;
    esac
    case " $({fn}_children "$cmd") " in
      *" $w "*) cmd=${{cmd}}_${{w//-/_}} ;;
    esac
  done
  if ((skip)); then
    local values
    values=$({fn}_flag_values "$cmd:$prev")
    if [[ -n $values ]]; then
      mapfile -t COMPREPLY < <(compgen -W "$values" -- "$cur")
    elif [[ $prev == --config ]]; then
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
    return 0
  fi
  if [[ $cur == --*=* ]]; then
    local values
    values=$({fn}_flag_values "$cmd:${{cur%%=*}}")
    mapfile -t COMPREPLY < <(compgen -P "${{cur%%=*}}=" -W "$values" -- "${{cur#*=}}")
    return 0
  fi
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$({fn}_flags "$cmd")" -- "$cur")
    return 0
  fi
  mapfile -t COMPREPLY < <(compgen -W "$({fn}_children "$cmd") $({fn}_args "$cmd")" -- "$cur")
  return 0
}}
complete -F {fn} {name}
)bash",
      fmt::arg("name", root.name()), fmt::arg("fn", fn), fmt::arg("lookups", lookups));
}

}  // namespace nuvemo::cli
