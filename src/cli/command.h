#pragma once
// The command tree: commands with local and persistent flags, parsed with the rules of
// the Go flag family this tool's callers know (interspersed flags, --name=value,
// combined shorthands such as -vv, "--" ending the flags).
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"

namespace nuvemo::cli {

enum class FlagKind { Bool, String, Count, Duration, Int, StringSlice };

struct FlagValue {
  bool b = false;
  int64_t i = 0;
  std::string s;
  std::vector<std::string> list;
  base::Duration d{0};
  bool changed = false;
};

struct Flag {
  std::string name;
  char shorthand = 0;
  FlagKind kind = FlagKind::Bool;
  std::string usage;
  std::string defaultText;  // shown in help as "(default …)" when not empty
  bool hidden = false;
  std::shared_ptr<FlagValue> value = std::make_shared<FlagValue>();
  std::vector<std::string> completions{};  // the values shell completion offers
  // An Int flag that also takes this word in place of a number; the word is then its
  // string value (and its number 0), a number clears it.
  std::string word{};
};

class Command;

// A titled block of the help page after the flags (platform names, environment, exit
// codes): rows of a name and its meaning; a row without a name continues the one before.
struct HelpSection {
  std::string title;
  std::vector<std::pair<std::string, std::string>> rows;
};

// What a handler gets: its command, the positional arguments and its context.
struct Invocation {
  Command* cmd = nullptr;
  std::vector<std::string> args;
  base::Context ctx = base::Context::background();
};

using Handler = std::function<base::Status(Invocation&)>;
using ArgsRule = std::function<base::Status(const std::vector<std::string>&)>;

class Command {
 public:
  std::string use;
  std::string shortHelp;
  std::string longHelp;
  std::string example;
  std::vector<HelpSection> helpSections;
  std::vector<std::string> argCompletions;  // the arguments shell completion offers
  bool hidden = false;
  ArgsRule args;    // absent: any arguments
  Handler handler;  // absent: a group that prints its help

  std::string name() const;
  std::string commandPath() const;
  Command* parent() const { return parent_; }
  const std::vector<std::unique_ptr<Command>>& children() const { return children_; }
  Command* addCommand(std::unique_ptr<Command> child);
  Command* find(const std::string& name) const;
  Command* root();

  Flag& addFlag(Flag f, bool persistent = false);
  const std::vector<Flag>& localFlags() const { return local_; }
  const std::vector<Flag>& persistentFlags() const { return persistent_; }
  // Flags that apply here: local, own persistent, then inherited persistent ones.
  std::vector<const Flag*> effectiveFlags() const;
  const Flag* lookupFlag(const std::string& name) const;
  const Flag* lookupShorthand(char c) const;
  void clearFlags();

  bool flagBool(const std::string& name) const;
  std::string flagString(const std::string& name) const;
  int64_t flagInt(const std::string& name) const;
  std::vector<std::string> flagList(const std::string& name) const;
  base::Duration flagDuration(const std::string& name) const;
  bool flagChanged(const std::string& name) const;

 private:
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  std::vector<Flag> local_;
  std::vector<Flag> persistent_;
};

// The outcome of parsing a command line against the tree.
struct ParseResult {
  Command* target = nullptr;
  std::vector<std::string> args;
  bool helpRequested = false;     // -h / --help, or the help command
  bool versionRequested = false;  // --version on the root
};

base::Result<ParseResult> parseCommandLine(Command& root, const std::vector<std::string>& argv);

// The visible names among `candidates` closest to a mistyped `word` (edit distance at
// most 2, or `word` as a prefix), nearest first.
std::vector<std::string> suggestionsFor(const std::string& word, const std::vector<std::string>& candidates);

// Standard argument rules.
ArgsRule minimumArgs(size_t n);

}  // namespace nuvemo::cli
