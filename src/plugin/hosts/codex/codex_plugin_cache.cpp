// The plugin cache Codex keeps under its config directory, and the plugin's hook file.
#include <dirent.h>

#include <algorithm>
#include <cerrno>

#include "base/strings.h"
#include "codec/json.h"
#include "output/cli_error.h"
#include "plugin/hosts/codex/codex_cli.h"
#include "plugin/toolkit/config_io.h"
#include "plugin/toolkit/host_json.h"
#include "sys/files.h"
#include "sys/process.h"

namespace nuvemo::plugin {

using base::Error;
using codec::Value;

namespace {

// The error comes in by value, so the hint can be set on a temporary before it is turned into the
// plain error type.
Error withHint(output::CLIError e, std::string hint) {
  e.hint = std::move(hint);
  return e.toError();
}

// Looks a member up without creating it.
Value* member(Value& obj, std::string_view key) {
  auto it = obj.asObject().find(key);
  return it == obj.asObject().end() ? nullptr : &it->second;
}

// Passes for whatever exists at the path and is not a directory. The label, not the full path,
// opens both messages, so callers pass the path relative to the plugin folder.
base::Status requireFile(const std::string& path, const std::string& label) {
  auto info = sys::statPath(path);
  if (!info) return base::fail(Error::wrap(label + " missing", info.error()));
  if (info->isDir()) return base::fail(label + " is a directory");
  return {};
}

// Plain files are listed along with folders, so callers have to check the kind themselves. The
// sort is needed because readdir promises no order.
base::Result<std::vector<std::string>> sortedDirNames(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return base::fail(base::pathError("open", dir, errno));
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// The event name as a shell word: left alone when it is a plain word.
std::string eventWord(std::string_view event) {
  // An empty name is not plain, so it goes to shellQuote and does not vanish from the command
  // line. SessionStart stays as it is, while a name with a space in it is quoted.
  bool plain = !event.empty() && event.find_first_not_of(
                                     "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                     "0123456789_-.") == std::string_view::npos;
  return plain ? std::string(event) : shellQuote(event);
}

}  // namespace

// Runs the Codex CLI, takes installedPath from its JSON answer and returns it as an absolute path
// once the files on disk have been checked. The step named in the error (exec, parse-json, verify,
// abs-path or verify-plugin) tells how far it got.
base::Result<std::string> installCodexPlugin(const base::Context& ctx) {
  auto env = codexCommandEnv();
  if (!env) return base::fail(env.error());
  auto exe = resolveCodexExecutable();
  sys::ProcessResult r;
  if (!exe) {
    // An executable that cannot be resolved is stored as the run's error, so it leaves through the
    // same exec failure and hint as a run that failed.
    r.error = exe.error();
  } else {
    sys::ProcessRequest spec;
    spec.argv = {*exe, "plugin", "add", kCodexPluginID, "--json"};
    spec.env = *env;
    spec.waitDelay = codexCLIWaitDelay;
    r = sys::runProcess(ctx, spec);
  }
  if (!r.ok()) {
    return base::fail(withHint(output::IOErr("codex plugin add", "exec", r.error),
                               "The Nuvemo marketplace is configured but the plugin cache could not be installed. "
                               "Codex CLI output: " +
                                   trimForHint(r.err)));
  }
  const std::string parseHint = "Codex returned an unexpected plugin installation response: " + trimForHint(r.out);
  auto doc = codec::parseJSON(r.out);
  // A null document gets through here on purpose of the later check: null, {} and
  // {"installedPath": null} all give an empty path and the "verify" error, while [] or
  // {"installedPath": 5} is a "parse-json" error.
  if (doc && !doc->isObject() && !doc->isNull()) doc = base::fail("expected a JSON object, got " + doc->typeName());
  // This points into doc and is stale once doc is replaced by an error below. The return on a
  // failed doc has to stay ahead of the next use.
  const Value* installed = doc && doc->isObject() ? doc->find("installedPath") : nullptr;
  if (doc && installed != nullptr && !installed->isString() && !installed->isNull()) {
    doc = base::fail("installedPath is " + installed->typeName() + ", not a string");
  }
  if (!doc) return base::fail(withHint(output::IOErr("codex plugin add", "parse-json", doc.error()), parseHint));
  std::string path(installed != nullptr && installed->isString() ? base::trimSpace(installed->asString()) : "");
  if (path.empty()) {
    return base::fail(
        output::IOErr("codex plugin add", "verify", Error("installedPath missing from Codex response")).toError());
  }
  auto abs = absPath(path);
  if (!abs) return base::fail(output::IOErr(path, "abs-path", abs.error()).toError());
  // A successful exit is not enough: the reported folder must also hold the files the hooks need.
  if (auto st = validateCodexInstalledPath(*abs); !st) {
    return base::fail(output::IOErr(*abs, "verify-plugin", st.error()).toError());
  }
  return *abs;
}

// Checks presence and kind only; the contents of hooks.json are first looked at by
// pointHooksAtRuntime. Both a new install and the cache search go through here, so they agree on
// what counts as installed.
base::Status validateCodexInstalledPath(const std::string& path) {
  auto info = sys::statPath(path);
  if (!info) return base::fail(Error::wrap("installed plugin path is missing", info.error()));
  if (!info->isDir()) return base::fail("installed plugin path is not a directory");
  if (auto st = requireFile(sys::joinPath({path, "hooks", "hooks.json"}), "hooks/hooks.json"); !st) return st;
  return requireFile(sys::joinPath({path, "bin", "hook.mjs"}), "bin/hook.mjs");
}

// Walks the cache folders from the highest name down and returns the first that validates, so
// 1.2.0 is tried before 1.1.0. The marketplace name appears twice in the path, once for each of
// two folder levels.
base::Result<std::string> findCodexInstalledPath(const std::string& configPath) {
  std::string root =
      sys::joinPath({sys::dirName(configPath), "plugins", "cache", kCodexMarketplace, kCodexMarketplace});
  auto names = sortedDirNames(root);
  if (!names) return base::fail(Error::wrap("installed plugin cache missing under " + root, names.error()));
  // Stays unset until a folder fails validation, which is how the two errors at the end are told
  // apart: folders that were all invalid, or no folder at all. Each failure overwrites the one
  // before, so the lowest name's is reported.
  Error last;
  for (auto it = names->rbegin(); it != names->rend(); ++it) {
    std::string dir = sys::joinPath({root, *it});
    // lstat describes the entry itself, so a symbolic link to a folder is skipped like a plain
    // file.
    auto info = sys::lstatPath(dir);
    if (!info || !info->isDir()) continue;
    auto st = validateCodexInstalledPath(dir);
    if (st) return dir;
    last = st.error();
  }
  if (last) return base::fail(Error::wrap("installed Nuvemo plugin cache under " + root + " is invalid", last));
  return base::fail("hooks/hooks.json missing from installed Nuvemo plugin cache under " + root);
}

namespace {

// The parsed hook file and how many Nuvemo command hooks it has and would change when
// pointed at the runtime (`doc` is changed in place).
struct hookPointing {
  Value doc;
  int found = 0;
  int changed = 0;
};

// Edits the document in memory only and leaves saving to the caller. The rewrite and the check
// both use it, so they cannot differ on which hooks are ours or what the command should be.
base::Result<hookPointing> pointHooksAtRuntime(const std::string& hooksPath, const std::string& runtimePath) {
  auto text = sys::readFile(hooksPath);
  if (!text) return base::fail(text.error());
  auto doc = codec::parseJSON(*text);
  if (doc && !doc->isObject() && !doc->isNull()) doc = base::fail("expected a JSON object, got " + doc->typeName());
  if (!doc) return base::fail(Error::wrap("parse hooks.json", doc.error()));
  hookPointing out{std::move(*doc)};
  Value* hooks = out.doc.isObject() ? member(out.doc, "hooks") : nullptr;
  if (hooks == nullptr || !hooks->isObject()) return base::fail("hooks.json has no hooks object");

  const std::string runtimeWord = shellQuote(runtimePath);
  // The nesting is event, then an array of groups, then each group's "hooks" array. Entries of
  // another shape are passed over and stay in the document unchanged.
  for (auto& [event, groups] : hooks->asObject()) {
    if (!groups.isArray()) continue;
    for (auto& group : groups.asArray()) {
      if (!group.isObject()) continue;
      Value* list = member(group, "hooks");
      if (list == nullptr || !list->isArray()) continue;
      for (auto& hook : list->asArray()) {
        if (!hook.isObject()) continue;
        const Value* type = hook.find("type");
        if (type == nullptr || !type->isString() || type->asString() != "command") continue;
        const Value* cmd = hook.find("command");
        std::string current = cmd != nullptr && cmd->isString() ? cmd->asString() : "";
        // A command is ours if it has either text. Once rewritten it no longer names hook.mjs, so
        // a later run recognises it by nuvemo-runtime, which the runtime path therefore has to
        // contain.
        if (current.find("hook.mjs") == std::string::npos && current.find("nuvemo-runtime") == std::string::npos)
          continue;
        ++out.found;
        // For the event Stop this gives the quoted runtime path followed by "hook Stop".
        std::string desired = runtimeWord + " hook " + eventWord(event);
        if (current != desired) {
          hook["command"] = desired;
          ++out.changed;
        }
      }
    }
  }
  // Without this, a file with none of our hooks would count zero changes and pass in both callers
  // as already up to date.
  if (out.found == 0) return base::fail("hooks.json contains no Nuvemo command hooks");
  return out;
}

}  // namespace

// Returns true when the file was written and false when every command found was already right, in
// which case the file is not touched. A write serializes the whole document again, so its layout
// may change along with the commands.
base::Result<bool> rewriteCodexHooksRuntime(const std::string& installedPath, const std::string& runtimePath) {
  std::string hooksPath = sys::joinPath({installedPath, "hooks", "hooks.json"});
  auto pointed = pointHooksAtRuntime(hooksPath, runtimePath);
  if (!pointed) return base::fail(pointed.error());
  if (pointed->changed == 0) return false;
  if (auto st = writeFileAtomic(hooksPath, hostJSON(pointed->doc) + "\n", 0644); !st) return base::fail(st.error());
  return true;
}

// A dry run of the rewrite: zero changes means each hook found already has the exact command. The
// edited copy is dropped.
base::Result<bool> codexHooksUseRuntime(const std::string& installedPath, const std::string& runtimePath) {
  auto pointed = pointHooksAtRuntime(sys::joinPath({installedPath, "hooks", "hooks.json"}), runtimePath);
  if (!pointed) return base::fail(pointed.error());
  return pointed->changed == 0;
}

}  // namespace nuvemo::plugin
