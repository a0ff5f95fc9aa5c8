#include "plugin/render.h"

#include <unistd.h>

#include <iostream>
#include <string>

#include "base/strings.h"
#include "output/redact.h"
#include "sys/terminal.h"

namespace nuvemo::plugin {

using codec::Value;

namespace {

// The value under a JSON key of a record or object, or nullptr.
const Value* field(const Value& v, std::string_view key) {
  if (v.isRecord()) {
    for (const auto& f : v.asRecord()) {
      if (f.key == key) return &f.value;
    }
    return nullptr;
  }
  if (v.isObject()) return v.find(key);
  return nullptr;
}

// Fields hold what the backend and host files said: control characters are escaped so a
// field cannot drive the terminal.
std::string str(const Value& v, std::string_view key) {
  const Value* f = field(v, key);
  return f != nullptr && f->isString() ? output::EscapeControls(f->asString()) : std::string();
}

bool flag(const Value& v, std::string_view key) {
  const Value* f = field(v, key);
  return f != nullptr && f->isBool() && f->asBool();
}

const codec::Array& items(const Value& v, std::string_view key) {
  static const codec::Array empty;
  const Value* f = field(v, key);
  return f != nullptr && f->isArray() ? f->asArray() : empty;
}

// Left-aligned in `width` characters, counted as code points (as Go's %-Ns does).
std::string pad(const std::string& s, size_t width) {
  size_t n = base::runeCount(s);
  return n >= width ? s : s + std::string(width - n, ' ');
}

void renderSkippedAndFailed(std::ostream& out, const Value& data) {
  for (const Value& e : items(data, "skipped")) {
    out << "—  " << str(e, "platform") << " skipped: " << str(e, "reason") << '\n';
  }
  for (const Value& e : items(data, "failed")) {
    const Value* err = field(e, "error");
    out << "✗ " << str(e, "platform") << " failed: [" << (err ? str(*err, "type") : "") << "] "
        << (err ? str(*err, "message") : "") << '\n';
  }
}

void renderNotes(std::ostream& out, const Value& entry) {
  auto text = [](const Value& v) { return v.isString() ? output::EscapeControls(v.asString()) : std::string(); };
  for (const Value& w : items(entry, "warnings")) out << "  ⚠ warning: " << text(w) << '\n';
  for (const Value& s : items(entry, "nextSteps")) out << "  → " << text(s) << '\n';
}

}  // namespace

base::Status renderList(std::ostream& out, const Value& data) {
  const Value* platforms = field(data, "platforms");
  if (platforms == nullptr || !platforms->isArray()) {
    out << "no platforms\n";
    return {};
  }
  for (const Value& p : platforms->asArray()) {
    std::string cloud = "—";
    const Value* agent = field(p, "registeredAgent");
    if (agent != nullptr && !agent->isNull()) {
      cloud = str(*agent, "id") + " (" + str(*agent, "tokenPrefix") + ")";
      std::string state = str(*agent, "localTokenState");
      if (!state.empty() && state != kTokenMatch) cloud += " token:" + state;
    }
    out << (flag(p, "installed") ? "✓" : "✗") << ' ' << pad(str(p, "platform"), 15) << ' '
        << pad(str(p, "configPath"), 30) << " nuvcli=" << (flag(p, "hasNuvemoEntry") ? "true" : "false")
        << "  cloud=" << cloud;
    // Hooks the host switched off are worth a word; healthy ones keep the line as it was.
    if (const Value* hooks = field(p, "hooks");
        hooks != nullptr && !hooks->isNull() && str(*hooks, "state") != kHookOK) {
      out << "  hooks=" << str(*hooks, "state");
      if (std::string hint = str(*hooks, "hint"); !hint.empty()) out << " (" << hint << ")";
    }
    out << '\n';
  }
  return {};
}

base::Status renderInstall(std::ostream& out, const Value& data, bool dryRun) {
  if (field(data, "installed") == nullptr || field(data, "failed") == nullptr) {
    out << "(no install report)\n";
    return {};
  }
  bool warned = false;
  const auto& installed = items(data, "installed");
  for (const Value& e : installed) {
    out << "✓ " << str(e, "platform") << "  agent=" << str(e, "agentId") << "  token=" << str(e, "tokenPrefix")
        << "  config=" << str(e, "configPath") << '\n';
    if (!items(e, "warnings").empty()) warned = true;
    renderNotes(out, e);
  }
  renderSkippedAndFailed(out, data);
  if (dryRun) {
    out << "\nDry run: nothing was changed.\n";
  } else if (!installed.empty()) {
    out << "\nRestart the affected Agent for the changes to take effect.\n";
    if (warned) out << "Run `nuvcli doctor` to confirm the install — at least one entry above carries a warning.\n";
  }
  return {};
}

base::Status renderUninstall(std::ostream& out, const Value& data) {
  if (field(data, "removed") == nullptr || field(data, "failed") == nullptr) {
    out << "(no uninstall report)\n";
    return {};
  }
  const bool dryRun = flag(data, "dryRun");
  const auto& removed = items(data, "removed");
  for (const Value& e : removed) {
    out << "✓ " << str(e, "platform") << (dryRun ? "  would remove" : "  removed")
        << "  config=" << str(e, "configPath");
    if (std::string backup = str(e, "backupPath"); !backup.empty()) out << "  backup=" << backup;
    if (std::string agent = str(e, "disconnectedAgent"); !agent.empty()) out << "  disconnected=" << agent;
    out << '\n';
    renderNotes(out, e);
  }
  renderSkippedAndFailed(out, data);
  if (dryRun) {
    out << "\nDry run: nothing was changed.\n";
  } else if (!removed.empty()) {
    out << "\nRestart the affected Agent for the changes to take effect.\n";
  }
  return {};
}

bool isYes(std::string_view answer) {
  std::string a = base::toLower(base::trimSpace(answer));
  return a == "y" || a == "yes";
}

PromptFn streamPrompt(std::istream& in, std::ostream& err) {
  return [&in, &err](const std::string& question) -> base::Result<bool> {
    err << question << " [y/N]: " << std::flush;
    std::string line;
    if (!std::getline(in, line) || in.eof()) return base::fail("EOF");
    return isYes(line);
  };
}

PromptFn buildPrompt(bool noPrompt, const base::Context& ctx) {
  if (noPrompt || !sys::isTerminal(STDIN_FILENO)) return nullptr;
  return [ctx](const std::string& question) -> base::Result<bool> {
    std::cerr << question << " [y/N]: " << std::flush;
    auto line = sys::readLine(STDIN_FILENO, ctx);
    if (!line) {
      // The terminal echoed ^C on the prompt line; what follows starts on a fresh one.
      std::cerr << '\n' << std::flush;
      return base::fail(line.error());
    }
    if (!*line) return base::fail("EOF");
    return isYes(**line);
  };
}

}  // namespace nuvemo::plugin
