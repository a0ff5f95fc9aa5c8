/*
 * Builds a section-1 manual page as one roff string by walking the command tree down from its
 * root. manPage writes the sections in reading order and hands the command part to describe, which
 * recurses through the children and appends to the same string. Help text is escaped by roff first
 * and the macros and font changes are put around it afterwards; escaping the finished page would
 * print the markup as text. Flags and named rows share one layout, a .TP tag line followed by its
 * description.
 */
#include "cli/man_page.h"

#include <fmt/format.h>

#include "base/strings.h"
#include "cli/help_sections.h"

namespace nuvemo::cli {

namespace {

// Text as roff reads it literally: backslashes escaped, a leading control character
// defused, and non-ASCII characters as groff's named or Unicode glyphs.
std::string roff(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    base::Rune r = base::decodeRune(s, i);
    i += r.width;
    switch (r.cp) {
      case '\\': out += "\\e"; break;
      case U'—': out += "\\(em"; break;
      case U'–': out += "\\(en"; break;
      case U'→': out += "\\(->"; break;
      case U'…': out += "..."; break;
      case U'·': out += "\\(pc"; break;
      default:
        if (r.cp < 0x80) {
          out += static_cast<char>(r.cp);
        } else {
          // At least four hex digits, as groff names its glyphs: é becomes \[u00E9], and a code
          // point above FFFF keeps its five or six digits.
          out += fmt::format("\\[u{:04X}]", static_cast<uint32_t>(r.cp));
        }
    }
  }
  // The line-start check has to follow the translation, which can itself produce a control
  // character: a line that began with "…" starts with "..." by now and gets the guard. The
  // separator is written only once there is content, so leading empty lines disappear.
  std::string lines;
  for (const auto& line : base::split(out, "\n")) {
    if (!lines.empty()) lines += '\n';
    if (!line.empty() && (line[0] == '.' || line[0] == '\'')) lines += "\\&";
    lines += line;
  }
  return lines;
}

// Option names are typed as they are shown: minus signs, not hyphens.
std::string optionName(const std::string& s) { return base::replaceAll(roff(s), "-", "\\-"); }

std::string flagEntry(const Flag& f) {
  std::string name = f.shorthand ? fmt::format("\\fB\\-{}\\fR, \\fB\\-\\-{}\\fR", f.shorthand, optionName(f.name))
                                 : fmt::format("\\fB\\-\\-{}\\fR", optionName(f.name));
  // Bool and Count flags are given without an argument, so they get no placeholder.
  if (f.kind != FlagKind::Bool && f.kind != FlagKind::Count) name += " \\fIvalue\\fR";
  std::string usage = f.usage;
  // Joined before roff runs, so special characters in the default are escaped together with the
  // usage text.
  if (!f.defaultText.empty()) usage += " (default " + f.defaultText + ")";
  return ".TP\n" + name + "\n" + roff(usage) + "\n";
}

// Paragraphs of a help text: running text is filled, indented lines kept as they are.
std::string paragraphs(const std::string& text) {
  std::string out;
  for (const auto& para : base::split(text, "\n\n")) {
    if (base::trimSpace(para).empty()) continue;
    // One line indented by two spaces is enough to switch the whole paragraph to no-fill mode;
    // otherwise man would join its lines.
    bool laidOut = para.find("\n  ") != std::string::npos || para.starts_with("  ");
    out += laidOut ? ".PP\n.nf\n" + roff(para) + "\n.fi\n" : ".PP\n" + roff(para) + "\n";
  }
  return out;
}

std::string sectionEntries(const HelpSection& s) {
  std::string out;
  for (const auto& [name, text] : s.rows) {
    // A row without a name is running text under the heading and gets no tag line.
    if (name.empty()) {
      out += roff(text) + "\n";
    } else {
      out += ".TP\n\\fB" + optionName(name) + "\\fR\n" + roff(text) + "\n";
    }
  }
  return out;
}

void describe(const Command& cmd, std::string& out) {
  // Returning here also leaves out the children of a hidden command, even those not hidden
  // themselves.
  if (cmd.hidden) return;
  // The root has no entry of its own: manPage already prints its help and its persistent flags in
  // separate sections.
  if (cmd.parent() != nullptr) {
    std::string parentPath = cmd.parent()->commandPath();
    out += ".SS \"" + roff(parentPath + " " + cmd.use) + "\"\n";
    out += paragraphs(cmd.longHelp.empty() ? cmd.shortHelp : cmd.longHelp);
    if (!cmd.localFlags().empty()) {
      out += ".PP\nFlags:\n.RS\n";
      for (const auto& f : cmd.localFlags()) {
        if (!f.hidden) out += flagEntry(f);
      }
      out += ".RE\n";
    }
    if (!cmd.example.empty()) out += ".PP\nExamples:\n.PP\n.nf\n" + roff(cmd.example) + "\n.fi\n";
  }
  for (const auto& c : cmd.children()) describe(*c, out);
}

}  // namespace

std::string manPage(const Command& root, const std::string& version) {
  std::string name = root.name();
  std::string out = fmt::format(".TH \"{}\" 1 \"\" \"{} {}\" \"User Commands\"\n", base::toUpper(name), name, version);
  out += ".SH NAME\n" + name + " \\- " + roff(root.shortHelp) + "\n";
  out += ".SH SYNOPSIS\n.B " + name + "\n\\fIcommand\\fR [\\fIflags\\fR] [\\fIarguments\\fR]\n";
  out += ".SH DESCRIPTION\n" + paragraphs(root.longHelp);
  out +=
      ".PP\nA desktop application runs it and reads standard output as data (text, JSON or YAML) and the "
      "exit status as the verdict; warnings and progress go to standard error.\n";
  out += ".SH COMMANDS\n";
  describe(root, out);
  out += ".SH GLOBAL FLAGS\n";
  for (const auto& f : root.persistentFlags()) {
    if (!f.hidden) out += flagEntry(f);
  }
  out += ".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nhelp for any command\n";
  out += ".TP\n\\fB\\-\\-version\\fR\nthe version, commit, build date, compiler and platform\n";
  out += ".SH PLATFORMS\nThe names \\fBplugin install\\fR and \\fBplugin uninstall\\fR take:\n";
  out += sectionEntries(platformsSection());
  std::string sections;
  for (const auto& s : root.helpSections) {
    // Man pages call this section EXIT STATUS, so the help title is swapped before upper-casing.
    std::string title = base::toUpper(s.title == "Exit Codes" ? "Exit Status" : s.title);
    sections += ".SH " + title + "\n" + sectionEntries(s);
  }
  out += sections;
  out += ".SH FILES\n";
  out += sectionEntries({"",
                         {{"~/.config/nuvcli/config.yaml", "configuration: api_base_url, timeout"},
                          {"~/.local/share/nuvcli/", "credentials, install marks and import state, per account"}}});
  out += ".SH SEE ALSO\n\\fB" + name + " help\\fR \\fIcommand\\fR shows the same help for each command.\n";
  return out;
}

}  // namespace nuvemo::cli
