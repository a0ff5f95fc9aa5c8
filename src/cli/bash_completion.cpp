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
  if (!children.empty()) t.children += fmt::format("    {}) echo \"{}\" ;;\n", id, words(children));

  std::vector<std::string> flags{"--help", "-h"}, valueFlags;
  if (cmd.parent() == nullptr) flags.push_back("--version");
  for (const Flag* f : cmd.effectiveFlags()) {
    if (f->hidden) continue;
    flags.push_back("--" + f->name);
    if (f->shorthand) flags.push_back(std::string("-") + f->shorthand);
    if (f->kind != FlagKind::Bool && f->kind != FlagKind::Count) valueFlags.push_back("--" + f->name);
    if (!f->completions.empty()) {
      t.flagValues += fmt::format("    {}:--{}) echo \"{}\" ;;\n", id, f->name, words(f->completions));
    }
  }
  t.flags += fmt::format("    {}) echo \"{}\" ;;\n", id, words(flags));
  if (!valueFlags.empty()) t.valueFlags += fmt::format("    {}) echo \"{}\" ;;\n", id, words(valueFlags));
  if (!cmd.argCompletions.empty()) t.args += fmt::format("    {}) echo \"{}\" ;;\n", id, words(cmd.argCompletions));
  for (const auto& c : cmd.children()) collect(*c, t);
}

}  // namespace

std::string bashCompletion(const Command& root) {
  Tables t;
  collect(root, t);
  std::string fn = "_" + base::replaceAll(root.name(), "-", "_");
  return fmt::format(
      R"bash(# bash completion for {name}                             -*- shell-script -*-
# Generated from the program's command tree at build time.

{fn}_children() {{
  case "$1" in
{children}  esac
}}
{fn}_flags() {{
  case "$1" in
{flags}  esac
}}
{fn}_value_flags() {{
  case "$1" in
{valueFlags}  esac
}}
{fn}_flag_values() {{
  case "$1" in
{flagValues}  esac
}}
{fn}_args() {{
  case "$1" in
{args}  esac
}}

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
      fmt::arg("name", root.name()), fmt::arg("fn", fn), fmt::arg("children", t.children), fmt::arg("flags", t.flags),
      fmt::arg("valueFlags", t.valueFlags), fmt::arg("flagValues", t.flagValues), fmt::arg("args", t.args));
}

}  // namespace nuvemo::cli
