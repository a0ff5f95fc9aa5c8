#include "cli/command.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "base/strings.h"

namespace nuvemo::cli {

std::string Command::name() const {
  auto sp = use.find(' ');
  return sp == std::string::npos ? use : use.substr(0, sp);
}

std::string Command::commandPath() const { return parent_ ? parent_->commandPath() + " " + name() : name(); }

Command* Command::addCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return children_.back().get();
}

Command* Command::find(const std::string& n) const {
  for (const auto& c : children_) {
    if (c->name() == n) return c.get();
  }
  return nullptr;
}

Command* Command::root() { return parent_ ? parent_->root() : this; }

Flag& Command::addFlag(Flag f, bool persistent) {
  auto& list = persistent ? persistent_ : local_;
  list.push_back(std::move(f));
  return list.back();
}

void Command::clearFlags() {
  local_.clear();
  persistent_.clear();
}

std::vector<const Flag*> Command::effectiveFlags() const {
  std::vector<const Flag*> out;
  for (const auto& f : local_) out.push_back(&f);
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    for (const auto& f : c->persistent_) out.push_back(&f);
  }
  return out;
}

const Flag* Command::lookupFlag(const std::string& n) const {
  for (const Flag* f : effectiveFlags()) {
    if (f->name == n) return f;
  }
  return nullptr;
}

const Flag* Command::lookupShorthand(char c) const {
  for (const Flag* f : effectiveFlags()) {
    if (f->shorthand == c) return f;
  }
  return nullptr;
}

namespace {
const FlagValue& valueOf(const Command& cmd, const std::string& name) {
  static const FlagValue empty;
  const Flag* f = cmd.lookupFlag(name);
  return f ? *f->value : empty;
}
}  // namespace

bool Command::flagBool(const std::string& n) const { return valueOf(*this, n).b; }
std::string Command::flagString(const std::string& n) const { return valueOf(*this, n).s; }
int64_t Command::flagInt(const std::string& n) const { return valueOf(*this, n).i; }
std::vector<std::string> Command::flagList(const std::string& n) const { return valueOf(*this, n).list; }
base::Duration Command::flagDuration(const std::string& n) const { return valueOf(*this, n).d; }
bool Command::flagChanged(const std::string& n) const { return valueOf(*this, n).changed; }

namespace {

size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

// " (did you mean install?)", or nothing when no name is close.
std::string didYouMean(const std::string& word, const std::vector<std::string>& candidates, const std::string& prefix) {
  auto near = suggestionsFor(word, candidates);
  if (near.empty()) return "";
  std::string out = " (did you mean " + prefix + near[0];
  for (size_t i = 1; i < near.size(); ++i) out += (i + 1 == near.size() ? " or " : ", ") + prefix + near[i];
  return out + "?)";
}

std::vector<std::string> visibleSubcommands(const Command& cmd) {
  std::vector<std::string> names;
  for (const auto& c : cmd.children()) {
    if (!c->hidden) names.push_back(c->name());
  }
  if (cmd.parent() == nullptr) names.push_back("help");
  return names;
}

std::vector<std::string> visibleFlags(const Command& cmd) {
  std::vector<std::string> names{"help"};
  for (const Flag* f : cmd.effectiveFlags()) {
    if (!f->hidden) names.push_back(f->name);
  }
  if (cmd.parent() == nullptr) names.push_back("version");
  return names;
}

}  // namespace

std::vector<std::string> suggestionsFor(const std::string& word, const std::vector<std::string>& candidates) {
  std::vector<std::pair<size_t, std::string>> scored;
  std::string lower = base::toLower(word);
  for (const auto& c : candidates) {
    size_t d = editDistance(lower, c);
    bool prefix = lower.size() >= 2 && c.starts_with(lower);
    if (d <= 2 || prefix) scored.emplace_back(prefix ? 0 : d, c);
  }
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& [d, c] : scored) {
    if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(std::move(c));
  }
  if (out.size() > 3) out.resize(3);
  return out;
}

ArgsRule minimumArgs(size_t n) {
  return [n](const std::vector<std::string>& args) -> base::Status {
    if (args.size() < n) {
      return base::fail(fmt::format("requires at least {} arg(s), only received {}", n, args.size()));
    }
    return {};
  };
}

namespace {

base::Status invalidArgument(const Flag& f, const std::string& value, const std::string& why) {
  std::string label = f.shorthand ? fmt::format("-{}, --{}", f.shorthand, f.name) : "--" + f.name;
  return base::fail(
      fmt::format("invalid argument {} for {} flag: {}", base::goQuote(value), base::goQuote(label), why));
}

// Decimal, or hexadecimal and octal with a 0x / 0 prefix, as the flag family reads them;
// `word` is named as the other value the flag takes.
base::Result<int64_t> parseWholeNumber(const std::string& v, const std::string& word = "") {
  try {
    size_t pos = 0;
    long long n = std::stoll(v, &pos, 0);
    if (pos == v.size() && !v.empty() && !std::isspace(static_cast<unsigned char>(v[0]))) return n;
  } catch (const std::out_of_range&) {
    return base::fail("number out of range");
  } catch (const std::invalid_argument&) {}
  return base::fail(word.empty() ? "want a whole number, such as 4" : "want " + word + " or a whole number, such as 4");
}

base::Result<bool> parseBool(const std::string& v) {
  static const char* const yes[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* const no[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* y : yes) {
    if (v == y) return true;
  }
  for (const char* n : no) {
    if (v == n) return false;
  }
  return base::fail("want true or false");
}

// Applies one value to a flag; `hasValue` is false for a bare boolean or counter.
base::Status setFlag(const Flag& f, bool hasValue, const std::string& value) {
  FlagValue& fv = *f.value;
  fv.changed = true;
  switch (f.kind) {
    case FlagKind::Bool: {
      if (!hasValue) {
        fv.b = true;
        return {};
      }
      auto b = parseBool(value);
      if (!b) return invalidArgument(f, value, b.error().text());
      fv.b = *b;
      return {};
    }
    case FlagKind::Count:
      if (!hasValue) {
        ++fv.i;
        return {};
      }
      [[fallthrough]];
    case FlagKind::Int: {
      if (!f.word.empty() && value == f.word) {
        fv.s = value;
        fv.i = 0;
        return {};
      }
      auto n = parseWholeNumber(value, f.word);
      if (!n) return invalidArgument(f, value, n.error().text());
      fv.i = *n;
      fv.s.clear();
      return {};
    }
    case FlagKind::String: fv.s = value; return {};
    case FlagKind::Duration: {
      auto d = base::parseDuration(value);
      if (!d) return invalidArgument(f, value, d.error().text());
      fv.d = *d;
      return {};
    }
    case FlagKind::StringSlice: {
      for (auto& part : base::split(value, ",")) fv.list.push_back(part);
      return {};
    }
  }
  return {};
}

bool takesValue(const Flag& f) { return f.kind != FlagKind::Bool && f.kind != FlagKind::Count; }

// Walks the words that name subcommands, skipping flags (and the values of flags that
// take one) the way the command finder of the Go flag family does.
Command* findTarget(Command& root, const std::vector<std::string>& argv, std::vector<std::string>& rest) {
  Command* cmd = &root;
  std::vector<std::string> args = argv;
  while (true) {
    std::string next;
    size_t idx = 0;
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a == "--") break;
      if (a.size() > 1 && a[0] == '-') {
        if (a.find('=') != std::string::npos) continue;
        const Flag* f = nullptr;
        if (a.starts_with("--")) {
          f = cmd->lookupFlag(a.substr(2));
        } else if (a.size() == 2) {
          f = cmd->lookupShorthand(a[1]);
        }
        if (f && takesValue(*f)) ++i;
        continue;
      }
      next = a;
      idx = i;
      break;
    }
    if (next.empty()) break;
    Command* child = cmd->find(next);
    if (!child) break;
    args.erase(args.begin() + static_cast<long>(idx));
    cmd = child;
  }
  rest = args;
  return cmd;
}

}  // namespace

base::Result<ParseResult> parseCommandLine(Command& root, const std::vector<std::string>& argv) {
  ParseResult res;
  std::vector<std::string> rest;
  Command* cmd = findTarget(root, argv, rest);
  // "help [command...]" shows that command's help.
  if (cmd == &root && !rest.empty() && rest[0] == "help") {
    Command* target = &root;
    for (size_t i = 1; i < rest.size(); ++i) {
      Command* c = target->find(rest[i]);
      if (!c) {
        return base::fail(fmt::format("unknown help topic {}{}", base::goQuote(rest[i]),
                                      didYouMean(rest[i], visibleSubcommands(*target), "")));
      }
      target = c;
    }
    res.target = target;
    res.helpRequested = true;
    return res;
  }
  res.target = cmd;
  for (size_t i = 0; i < rest.size(); ++i) {
    const std::string& a = rest[i];
    if (a == "--") {
      res.args.insert(res.args.end(), rest.begin() + static_cast<long>(i) + 1, rest.end());
      break;
    }
    if (a.size() < 2 || a[0] != '-') {
      res.args.push_back(a);
      continue;
    }
    if (a.starts_with("--")) {
      std::string body = a.substr(2);
      auto eq = body.find('=');
      std::string name = eq == std::string::npos ? body : body.substr(0, eq);
      if (name == "help") {
        res.helpRequested = true;
        continue;
      }
      if (name == "version" && cmd == &root) {
        res.versionRequested = true;
        continue;
      }
      const Flag* f = cmd->lookupFlag(name);
      if (!f) return base::fail("unknown flag: --" + name + didYouMean(name, visibleFlags(*cmd), "--"));
      if (eq != std::string::npos) {
        if (auto st = setFlag(*f, true, body.substr(eq + 1)); !st) return std::unexpected(st.error());
      } else if (takesValue(*f)) {
        if (i + 1 >= rest.size()) return base::fail("flag needs an argument: --" + name);
        if (auto st = setFlag(*f, true, rest[++i]); !st) return std::unexpected(st.error());
      } else if (auto st = setFlag(*f, false, ""); !st) {
        return std::unexpected(st.error());
      }
      continue;
    }
    // One or more shorthands: -v, -vv, -vh, -fvalue.
    std::string shorts = a.substr(1);
    for (size_t k = 0; k < shorts.size(); ++k) {
      char c = shorts[k];
      if (c == 'h') {
        res.helpRequested = true;
        continue;
      }
      const Flag* f = cmd->lookupShorthand(c);
      if (!f) return base::fail(fmt::format("unknown shorthand flag: '{}' in {}", c, a));
      std::string tail = shorts.substr(k + 1);
      if (!tail.empty() && tail[0] == '=') {
        if (auto st = setFlag(*f, true, tail.substr(1)); !st) return std::unexpected(st.error());
        break;
      }
      if (takesValue(*f)) {
        if (!tail.empty()) {
          if (auto st = setFlag(*f, true, tail); !st) return std::unexpected(st.error());
        } else if (i + 1 < rest.size()) {
          if (auto st = setFlag(*f, true, rest[++i]); !st) return std::unexpected(st.error());
        } else {
          return base::fail(fmt::format("flag needs an argument: '{}' in {}", c, a));
        }
        break;
      }
      if (auto st = setFlag(*f, false, ""); !st) return std::unexpected(st.error());
    }
  }
  if (res.helpRequested || res.versionRequested) return res;
  if (!cmd->handler && !res.args.empty()) {
    return base::fail(fmt::format("unknown command {} for {}{}", base::goQuote(res.args[0]),
                                  base::goQuote(cmd->commandPath()),
                                  didYouMean(res.args[0], visibleSubcommands(*cmd), "")));
  }
  if (cmd->args) {
    if (auto st = cmd->args(res.args); !st) return std::unexpected(st.error());
  }
  return res;
}

}  // namespace nuvemo::cli
