/*
 * Checks how MarkdownScanner picks notes from the agents' folders, how splitRunes cuts long text,
 * and how Read turns one note into user messages. The scan test fills a sandboxed home with files
 * to list and files to pass over, then compares the exact ordered list. The read test covers the
 * path from file to redacted, split and timestamped messages, and then the files that Read must
 * refuse even when handed an Item for them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/strings.h"
#include "importer/platforms.h"
#include "importer/scanners/markdown.h"
#include "read_session.h"
#include "support/test_env.h"
#include "sys/stat_time.h"

namespace nuvemo::importer {
namespace {

namespace fs = std::filesystem;

using testutil::text;

// A home with no host overrides, so the default roots are the four folders in it.
struct SandboxHome {
  testing::TempDir dir;
  testing::ScopedEnv env;
  SandboxHome() {
    env.set("HOME", dir.str());
    for (const char* v : {"CLAUDE_CONFIG_DIR", "CODEX_HOME", "OPENCLAW_CONFIG_DIR"}) env.set(v, std::nullopt);
  }
};

TEST(MarkdownScanTest, ZonesBlacklistSizeLinksAndDuplicates) {
  SandboxHome home;
  const fs::path h = home.dir.path();
  std::map<std::string, std::string> files = {
      {".claude/CLAUDE.md", "claude-code"},
      {".claude/projects/p/notes.md", "claude-code"},
      {".claude/plugins/x/README.md", ""},           // outside the zones
      {".claude/projects/p/node_modules/a.md", ""},  // blacklisted
      {".claude/projects/p/.GIT/b.md", ""},          // blacklisted in any letter case
      {".claude/projects/p/build/c.md", ""},
      {".claude/projects/p/notes.txt", ""},
      {".codex/AGENTS.md", "codex"},
      {".codex/sub/deep.md", ""},  // the persona folder is read one level deep
      {".codex/memories/m/README.MD", "codex"},
      {".hermes/SOUL.md", "hermes"},
      {".hermes/memories/MEMORY.md", "hermes"},
      {".openclaw/AGENTS.md", ""},
      {".openclaw/workspace/SOUL.md", "openclaw"},
      {".openclaw/workspace/memory/2025-01-02.md", "openclaw"},
  };
  for (const auto& [rel, owner] : files) testing::writeFile(h / rel, "# note\n");
  // The size cap is inclusive: a file of exactly 1 MiB is listed and one byte more is not.
  testing::writeFile(h / ".codex/memories/exact.md", std::string(1 << 20, 'x'));
  testing::writeFile(h / ".codex/memories/over.md", std::string((1 << 20) + 1, 'x'));
  // None of the next four entries may be listed, although three have names ending in .md: a link
  // to a file, a link to a folder, a real folder and a pipe. Were the folder link followed, the
  // Claude notes would appear a second time under the Codex memories.
  fs::create_symlink(h / ".codex/AGENTS.md", h / ".codex/memories/link.md");
  fs::create_directory_symlink(h / ".claude", h / ".codex/memories/loop");
  fs::create_directories(h / ".codex/memories/folder.md");
  ASSERT_EQ(::mkfifo((h / ".hermes/memories/pipe.md").c_str(), 0600), 0);
  testing::writeFile(h / "elsewhere/own.md", "x");

  std::vector<std::string> roots = DefaultRoots(kMarkdown);
  ASSERT_EQ(roots.size(), 4u);
  // This root lies inside the default .claude root, so notes.md is found by both but must be
  // listed once. The next root belongs to no known platform and gives an empty owner, and the
  // absent one is ignored.
  roots.push_back((h / ".claude/projects").string());  // reached twice
  roots.push_back((h / "elsewhere").string());
  roots.push_back((h / "absent").string());
  auto items = MarkdownScanner().Scan(roots);
  ASSERT_TRUE(items);

  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& i : *items) {
    EXPECT_EQ(i.Platform, kMarkdown);
    // Cuts off the home path and its slash, so the expected list does not depend on the temporary
    // folder.
    got.emplace_back(i.Path.substr(h.string().size() + 1), i.OwnerPlatform);
  }
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {".claude/CLAUDE.md", "claude-code"},
                     {".claude/projects/p/notes.md", "claude-code"},
                     {".codex/AGENTS.md", "codex"},
                     {".codex/memories/exact.md", "codex"},
                     {".codex/memories/m/README.MD", "codex"},
                     {".hermes/SOUL.md", "hermes"},
                     {".hermes/memories/MEMORY.md", "hermes"},
                     {".openclaw/workspace/SOUL.md", "openclaw"},
                     {".openclaw/workspace/memory/2025-01-02.md", "openclaw"},
                     {"elsewhere/own.md", ""},
                 }));
  // Index 3 is exact.md in the list above.
  EXPECT_EQ((*items)[3].SizeBytes, 1 << 20);
}

// With a budget of 8000 the last fifth starts at 6400. A newline at 7000 ends the chunk and stays
// in it, giving 7001 and 1999; one at 6400 still counts, giving 6401; one at 6000 is too early, so
// the cut falls at 8000. Empty text gives one empty chunk, not none.
TEST(MarkdownSplitTest, BreaksInTheLastFifth) {
  auto sizes = [](const std::vector<std::string>& chunks) {
    std::vector<size_t> out;
    for (const auto& c : chunks) out.push_back(base::runeCount(c));
    return out;
  };
  auto withBreakAt = [](size_t total, size_t at) {
    std::string s(total, 'a');
    s[at] = '\n';
    return s;
  };
  struct Case {
    std::string text;
    size_t budget;
    std::vector<size_t> want;
  } cases[] = {
      {std::string(20000, 'a'), 8000, {8000, 8000, 4000}},
      {withBreakAt(9000, 7000), 8000, {7001, 1999}},
      {withBreakAt(9000, 6000), 8000, {8000, 1000}},
      {withBreakAt(9000, 6400), 8000, {6401, 2599}},
      {std::string(8000, 'a'), 8000, {8000}},
      {"", 8000, {0}},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 2, {2, 2, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(sizes(splitRunes(c.text, c.budget)), c.want) << c.text.size();
  // Each of these characters takes two bytes, so a budget of 2 must yield four bytes: the budget
  // counts characters, and a cut never lands inside one here.
  EXPECT_EQ(splitRunes("\xC3\xA9\xC3\xA9\xC3\xA9", 2)[0], "\xC3\xA9\xC3\xA9");
}

TEST(MarkdownReadTest, ChunksRedactionAndRefusals) {
  testing::TempDir dir;
  fs::path p = dir / "note.md";
  // A secret across the first cut is redacted whole before the text is split.
  std::string note = std::string(7990, 'a') + "sk-abcdefghijklmnopqrstuvwx " + std::string(12000, 'b');
  // The secret starts at 7990 and is 27 characters long. After redaction the text has 7990 + 11 +
  // 12000 = 20001 characters.
  testing::writeFile(p, note);
  struct stat st {};
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  // Modification time comes in nanoseconds, message timestamps in milliseconds.
  int64_t mtime = nuvemo::sys::modTimeNs(st) / 1'000'000;
  auto conv = MarkdownScanner().Read(Item{.Platform = kMarkdown, .Path = p.string()});
  ASSERT_TRUE(conv && *conv);
  const Conversation& c = **conv;
  ASSERT_EQ(c.Messages.size(), 3u);
  EXPECT_EQ(c.Warnings, std::vector<std::string>{"content split into 3 messages"});
  std::string joined;
  for (size_t i = 0; i < c.Messages.size(); ++i) {
    EXPECT_EQ(c.Messages[i].Role, "user");
    // The chunks share one file time, and adding the index gives them distinct, rising timestamps.
    EXPECT_EQ(c.Messages[i].Timestamp, mtime + static_cast<int64_t>(i));
    joined += text(c.Messages[i]);
  }
  // Joining the chunks must give back the redacted text exactly, so splitting neither drops nor
  // adds a character.
  EXPECT_EQ(joined, std::string(7990, 'a') + "[redacted] " + std::string(12000, 'b'));
  EXPECT_EQ(c.ID.size(), std::string("import-markdown-").size() + 12);
  EXPECT_TRUE(c.item.StartedAt.empty());

  testing::writeFile(dir / "empty.md", "");
  auto empty = MarkdownScanner().Read(Item{.Platform = kMarkdown, .Path = (dir / "empty.md").string()});
  ASSERT_TRUE(empty && *empty);
  ASSERT_EQ((*empty)->Messages.size(), 1u);
  EXPECT_EQ(text((*empty)->Messages[0]), "");
  EXPECT_TRUE((*empty)->Warnings.empty());

  // A file that became a link, a pipe or grew past the cap after the scan is not read;
  // a pipe without a writer does not stall the read.
  fs::create_symlink(p, dir / "link.md");
  testing::writeFile(dir / "grown.md", std::string((1 << 20) + 1, 'x'));
  ASSERT_EQ(::mkfifo((dir / "pipe.md").c_str(), 0600), 0);
  // Errors from opening end in a system message, so only the text up to the path is fixed. The
  // link is refused on opening, while the pipe and the oversized file are refused at the read
  // stage.
  struct Refused {
    const char* name;
    std::string error;
  } refused[] = {
      {"link.md", "open " + (dir / "link.md").string() + ": "},
      {"grown.md", "read " + (dir / "grown.md").string() + ": larger than 1 MiB"},
      {"pipe.md", "read " + (dir / "pipe.md").string() + ": not a regular file"},
      {"missing.md", "open " + (dir / "missing.md").string() + ": "},
  };
  for (const auto& r : refused) {
    auto got = MarkdownScanner().Read(Item{.Platform = kMarkdown, .Path = (dir / r.name).string()});
    ASSERT_FALSE(got) << r.name;
    EXPECT_TRUE(base::startsWith(got.error().text(), r.error)) << got.error().text();
  }
}

}  // namespace
}  // namespace nuvemo::importer
