#include "cli/help.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/strings.h"

namespace nuvemo::cli {

namespace {

std::string typeLabel(FlagKind k) {
  switch (k) {
    case FlagKind::Bool: return "";
    case FlagKind::String: return "string";
    case FlagKind::Count: return "count";
    case FlagKind::Duration: return "duration";
    case FlagKind::Int: return "int";
    case FlagKind::StringSlice: return "strings";
  }
  return "";
}

struct FlagLine {
  std::string name;
  std::string left;
  std::string usage;
};

std::string flagUsages(std::vector<FlagLine> lines) {
  std::sort(lines.begin(), lines.end(), [](const FlagLine& a, const FlagLine& b) { return a.name < b.name; });
  size_t width = 0;
  for (const auto& l : lines) width = std::max(width, l.left.size());
  std::string out;
  for (const auto& l : lines) {
    out += l.left;
    out.append(width - l.left.size() + 2, ' ');
    out += l.usage;
    out += '\n';
  }
  return out;
}

FlagLine lineFor(const Flag& f) {
  FlagLine l;
  l.name = f.name;
  l.left = f.shorthand ? fmt::format("  -{}, --{}", f.shorthand, f.name) : "      --" + f.name;
  std::string type = f.word.empty() ? typeLabel(f.kind) : f.word + "|" + typeLabel(f.kind);
  if (!type.empty()) l.left += " " + type;
  l.usage = f.usage;
  if (!f.defaultText.empty())
    l.usage += f.kind == FlagKind::String ? fmt::format(" (default \"{}\")", f.defaultText)
                                          : fmt::format(" (default {})", f.defaultText);
  return l;
}

FlagLine builtinLine(char shorthand, const std::string& name, const std::string& usage) {
  FlagLine l;
  l.name = name;
  l.left = shorthand ? fmt::format("  -{}, --{}", shorthand, name) : "      --" + name;
  l.usage = usage;
  return l;
}

}  // namespace

std::string sectionText(const HelpSection& section) {
  size_t width = 0;
  for (const auto& [name, text] : section.rows) width = std::max(width, base::runeCount(name));
  std::string out;
  for (const auto& [name, text] : section.rows) {
    if (!out.empty()) out += '\n';
    out += "  " + name + std::string(width - base::runeCount(name) + 2, ' ') + text;
  }
  return out;
}

std::string helpText(const Command& cmd) {
  std::string out;
  std::string about = !cmd.longHelp.empty() ? cmd.longHelp : cmd.shortHelp;
  while (!about.empty() && (about.back() == '\n' || about.back() == ' ')) about.pop_back();
  if (!about.empty()) out += about + "\n\n";

  std::vector<const Command*> subs;
  for (const auto& c : cmd.children()) {
    if (!c->hidden) subs.push_back(c.get());
  }
  bool isRoot = cmd.parent() == nullptr;
  std::vector<std::string> names;
  for (const Command* c : subs) names.push_back(c->name());
  if (isRoot && !subs.empty()) names.push_back("help");
  std::sort(names.begin(), names.end());

  std::string parentPath = cmd.parent() ? cmd.parent()->commandPath() + " " : "";
  out += "Usage:";
  if (cmd.handler) out += "\n  " + parentPath + cmd.use + " [flags]";
  if (!subs.empty() || !cmd.handler) out += "\n  " + cmd.commandPath() + " [command]";
  if (!cmd.example.empty()) out += "\n\nExamples:\n" + cmd.example;
  if (!subs.empty()) {
    size_t pad = 11;
    for (const auto& n : names) pad = std::max(pad, n.size());
    out += "\n\nAvailable Commands:";
    for (const auto& n : names) {
      const Command* c = cmd.find(n);
      std::string shortHelp = c ? c->shortHelp : "Help about any command";
      out += "\n  " + n + std::string(pad - n.size(), ' ') + " " + shortHelp;
    }
  }

  std::vector<FlagLine> local;
  for (const auto& f : cmd.localFlags()) {
    if (!f.hidden) local.push_back(lineFor(f));
  }
  for (const auto& f : cmd.persistentFlags()) {
    if (!f.hidden) local.push_back(lineFor(f));
  }
  local.push_back(builtinLine('h', "help", "help for " + cmd.name()));
  if (isRoot) local.push_back(builtinLine(0, "version", "version for " + cmd.name()));
  out += "\n\nFlags:\n" + flagUsages(local);
  out.pop_back();

  std::vector<FlagLine> inherited;
  for (const Command* c = cmd.parent(); c != nullptr; c = c->parent()) {
    for (const auto& f : c->persistentFlags()) {
      if (!f.hidden) inherited.push_back(lineFor(f));
    }
  }
  if (!inherited.empty()) {
    out += "\n\nGlobal Flags:\n" + flagUsages(inherited);
    out.pop_back();
  }
  for (const auto& section : cmd.helpSections) out += "\n\n" + section.title + ":\n" + sectionText(section);
  if (!subs.empty())
    out += fmt::format("\n\nUse \"{} [command] --help\" for more information about a command.", cmd.commandPath());
  out += "\n";
  return out;
}

}  // namespace nuvemo::cli
