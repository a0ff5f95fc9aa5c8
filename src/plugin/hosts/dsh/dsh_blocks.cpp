/*
 * Builds the two marker-delimited blocks of the integration and merges them into a YAML patch text
 * and an env text that may already hold other entries. Each merge first runs its inspect function,
 * whose boolean tells userPart whether there is a block to cut out, and joinUserPart then puts a
 * freshly built block after what remains. Because the old block is cut before the new one is
 * added, a repeated merge replaces the block instead of adding a second one. The merges take a
 * text and return a new one, so reading and writing the file is left to the caller.
 */
#include "plugin/hosts/dsh/dsh_blocks.h"

#include <fmt/format.h>

#include "base/strings.h"
#include "codec/yaml_reader.h"
#include "output/cli_error.h"
#include "plugin/toolkit/env_file.h"
#include "plugin/toolkit/managed_block.h"
#include "plugin/toolkit/mcp.h"
#include "plugin/toolkit/settings.h"

namespace nuvemo::plugin {

using codec::YamlNode;

namespace {

// In a YAML single-quoted scalar the quote is the one character that needs escaping, by doubling
// it, so the backslashes of a Windows path stay literal: C:\it's becomes 'C:\it''s'.
std::string singleQuoted(std::string_view s) { return "'" + base::replaceAll(s, "'", "''") + "'"; }

bool blank(std::string_view s) { return base::trimSpace(s).empty(); }

// Looks for the id only where an insert entry carries it: top-level item, its "insert" list, then
// each entry's scalar "id". Items of another shape are skipped, not reported. Callers check that
// the root is a sequence first.
bool containsID(const YamlNode& root, std::string_view id) {
  for (const auto& item : root.items) {
    const YamlNode* insert = item.isMapping() ? item.find("insert") : nullptr;
    if (insert == nullptr || insert->kind != YamlNode::Kind::Sequence) continue;
    for (const auto& entry : insert->items) {
      const YamlNode* v = entry.isMapping() ? entry.find("id") : nullptr;
      if (v != nullptr && v->kind == YamlNode::Kind::Scalar && v->text == id) return true;
    }
  }
  return false;
}

// Blank, a document without content, or an empty top-level sequence; invalid YAML is not empty.
bool isEmptyDshPatch(std::string_view text) {
  if (blank(text)) return true;
  auto doc = codec::parseYamlDocument(text);
  // Callers reduce an empty patch to its comment lines, so counting unparsable text as empty would
  // lose whatever else it holds.
  if (!doc) return false;
  if (!doc->root) return true;
  return doc->root->kind == YamlNode::Kind::Sequence && doc->root->items.empty();
}

// The comment and blank lines of an empty patch, which are the user's notes worth keeping.
std::string dshPatchComments(std::string_view text) {
  // A "[]" line is dropped along with the rest: a list appended below it would make two top-level
  // values, which is not valid YAML.
  std::vector<std::string> kept;
  for (const auto& line : base::split(text, "\n")) {
    std::string_view t = base::trimSpace(line);
    if (t.empty() || t.front() == '#') kept.push_back(line);
  }
  return std::string(trimRightOf(base::join(kept, "\n"), kTrailingBlank));
}

// Trims only line ends from the user's part, so spaces on its last line survive: "A=1\n" gives
// "A=1", an empty line, then the block. A blank part adds no empty lines before the block.
std::string joinUserPart(std::string_view user, std::string_view block) {
  if (blank(user)) return std::string(block);
  return std::string(trimRightOf(user, "\r\n")) + "\n\n" + std::string(block);
}

// The managed flag must come from inspecting the same text with the same markers, since it decides
// whether a block is cut out or only the end is trimmed.
base::Result<std::string> userPart(const std::string& path, std::string_view text, bool managed, std::string_view start,
                                   std::string_view end) {
  if (managed) return removeManagedBlock(path, text, start, end);
  return std::string(trimRightOf(text, kTrailingBlank));
}

}  // namespace

// A value of spaces counts as unset. The result is one command name or path: the block writes it
// as a single scalar and dshWriter::Prepare looks it up on PATH, so arguments put in the variable
// are not split off.
std::string dshMemoryCommand() {
  std::string cmd(base::trimSpace(getenvOr("NUVCLI_DSH_MEMORY_COMMAND")));
  return cmd.empty() ? npxCommand() : cmd;
}

// The entry starts at column zero as a top-level list item, so it can follow the items of the
// user's own list. The markers are YAML comments and do not disturb parsing. The id written here
// must equal kDshEntryID, which inspectDshPatch looks for afterwards.
std::string dshPatchManagedBlock() {
  const bool custom = !base::trimSpace(getenvOr("NUVCLI_DSH_MEMORY_COMMAND")).empty();
  std::string b;
  b += std::string(kDshPatchStart) + "\n";
  b += "- insert:\n";
  b += "    - id: memory-nuvemo\n";
  b += "      name: '@deepseek-ai/dsh-mcp-client'\n";
  b += "      config:\n";
  b += "        serverName: nuvemo\n";
  b += "        transport: stdio\n";
  b += "        command: " + singleQuoted(dshMemoryCommand()) + "\n";
  // The package arguments are meant for npx; a custom command is started without any.
  if (!custom) {
    b += "        args:\n";
    b += "          - '-y'\n";
    b += "          - '" + std::string(kMemoryMCPPackage) + "'\n";
  }
  b += "        cwd: !!js process.cwd()\n";
  b += "        failOnStartupError: true\n";
  b += "        env:\n";
  for (std::string_view key : dshEnvKeys) {
    // The key is used twice, so NUVEMO_AGENT_ID gives "NUVEMO_AGENT_ID: !!js
    // process.env.NUVEMO_AGENT_ID?.trim() || ''". The expression yields an empty string, not
    // undefined, when the variable is unset.
    b += fmt::format("          {0}: !!js process.env.{0}?.trim() || ''\n", key);
  }
  b += std::string(kDshPatchEnd) + "\n";
  return b;
}

// Trimming the body puts the first variable directly below the start marker and the end marker
// directly below the last one. Each key then follows a line feed, which is how inspectDshEnv
// searches for it.
base::Result<std::string> dshEnvManagedBlock(const WriteParams& params) {
  auto body = buildEnvFileBody("dsh", params);
  if (!body) return base::fail(body.error());
  return std::string(kDshEnvStart) + "\n" + std::string(base::trimSpace(*body)) + "\n" + std::string(kDshEnvEnd) + "\n";
}

// True means a block with our entry, false means no block and no clash, and an error means the
// file must be left alone. Markers are checked before the YAML, and the shape of the root before
// the ids.
base::Result<bool> inspectDshPatch(const std::string& path, std::string_view text) {
  auto managed = inspectManagedBlock(path, text, kDshPatchStart, kDshPatchEnd);
  if (!managed) return managed;
  if (blank(text)) return *managed;
  auto doc = codec::parseYamlDocument(text);
  if (!doc) {
    return base::fail(output::Invalid(fmt::format("DSH patch at {} is invalid YAML: {}", path, doc.error().text()),
                                      "Fix the YAML, then retry install"));
  }
  if (!doc->root) return *managed;
  if (doc->root->kind != YamlNode::Kind::Sequence) {
    return base::fail(output::Invalid(fmt::format("DSH patch at {} must be a YAML sequence", path),
                                      "Use [] for an empty patch or a list of insert/patch entries"));
  }
  const bool own = containsID(*doc->root, kDshEntryID);
  // Without markers an entry with either id cannot be ours to replace, and adding the block would
  // sit beside it, so it is refused. When both ids are present the message names the native one.
  if (!*managed) {
    const bool native = containsID(*doc->root, kDshNativeEntryID);
    if (!own && !native) return false;
    return base::fail(
        output::Invalid(fmt::format("DSH patch at {} already contains id {} outside the nuvcli-managed block", path,
                                    base::goQuote(native ? kDshNativeEntryID : kDshEntryID)),
                        "Remove or rename that entry, then retry so nuvcli can manage its own block safely"));
  }
  if (own) return true;
  return base::fail(output::Invalid(fmt::format("DSH patch at {} has an incomplete Nuvemo managed block", path),
                                    "Remove the broken managed block and retry install"));
}

base::Result<bool> inspectDshEnv(const std::string& path, std::string_view text) {
  auto managed = inspectManagedBlock(path, text, kDshEnvStart, kDshEnvEnd);
  if (!managed) return managed;
  // The block is cut out before the scan, or its own keys would count as conflicts.
  auto rest = userPart(path, text, *managed, kDshEnvStart, kDshEnvEnd);
  if (!rest) return base::fail(rest.error());
  for (const auto& line : base::split(*rest, "\n")) {
    std::string_view t = base::trimSpace(line);
    for (std::string_view key : dshEnvKeys) {
      // The "=" belongs to the match, so NUVEMO_API_BASE_OLD=x is no conflict, nor is a line
      // commented out with "#".
      if (base::startsWith(t, std::string(key) + "=")) {
        return base::fail(output::Invalid(
            fmt::format("DSH env file at {} already defines {} outside the nuvcli-managed block", path, key),
            "Remove the conflicting Nuvemo variables or move them into the managed block, then retry"));
      }
    }
  }
  if (!*managed) return false;
  auto block = managedBlock(path, text, kDshEnvStart, kDshEnvEnd);
  if (!block) return base::fail(block.error());
  for (std::string_view key : dshEnvKeys) {
    // The leading line feed demands the key at the very start of a line, so a commented or longer
    // name such as X_NUVEMO_AGENT_ID does not satisfy the check.
    if (block->find("\n" + std::string(key) + "=") == std::string::npos) {
      return base::fail(output::Invalid(fmt::format("DSH env file at {} has an incomplete Nuvemo managed block", path),
                                        "Remove the broken managed block and retry install"));
    }
  }
  return true;
}

base::Result<std::string> mergeDshPatch(const std::string& path, std::string_view text) {
  auto managed = inspectDshPatch(path, text);
  if (!managed) return base::fail(managed.error());
  auto user = userPart(path, text, *managed, kDshPatchStart, kDshPatchEnd);
  if (!user) return user;
  // "# mine\n[]\n" shrinks to "# mine" here, so the block becomes the file's top-level list.
  if (isEmptyDshPatch(*user)) *user = dshPatchComments(*user);
  return joinUserPart(*user, dshPatchManagedBlock());
}

// Undoes the merge's reduction: a remainder of "# mine" comes back as "# mine\n[]\n". A remainder
// with entries, or one that does not parse, keeps its content and ends in exactly one line feed.
std::string dshPatchAfterRemoval(std::string_view rest) {
  if (!isEmptyDshPatch(rest)) return std::string(trimRightOf(rest, "\r\n")) + "\n";
  std::string comments = dshPatchComments(rest);
  return blank(comments) ? "[]\n" : comments + "\n[]\n";
}

base::Result<std::string> mergeDshEnv(const std::string& path, std::string_view text, const WriteParams& params) {
  auto managed = inspectDshEnv(path, text);
  if (!managed) return base::fail(managed.error());
  auto user = userPart(path, text, *managed, kDshEnvStart, kDshEnvEnd);
  if (!user) return user;
  auto block = dshEnvManagedBlock(params);
  // Reported as an internal error because the block is built from the parameters, not from the
  // user's file.
  if (!block) return base::fail(output::Internal(block.error()));
  return joinUserPart(*user, *block);
}

}  // namespace nuvemo::plugin
