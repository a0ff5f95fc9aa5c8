/*
 * Runs the persisted import state through real files: tests write a state file or leave it absent,
 * load it under an account scope, mark sessions, save, and read the result back from disk. Marks
 * change the loaded object alone until Save merges them with what the file holds by then, so
 * several loaded objects can share one path. Callers pass bare item keys, while the entries map
 * and the file hold them behind a scope prefix. Other tests pin the written bytes, hold the
 * streaming reader to the tree decoder, and check the messages and path choice seen at startup.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "codec/json.h"
#include "core/paths.h"
#include "importer/state.h"
#include "importer/state_file.h"
#include "support/test_env.h"

namespace nuvemo::importer {
namespace {

namespace fs = std::filesystem;

// Mark and ShouldSkip calls take the bare key, but Entries and the file hold scope, bar, key. Code
// below that writes raw JSON or looks into Entries therefore has to prepend this value and the bar
// itself.
const std::string kScope = StateScope("https://api.example", "acct-1");

TEST(StateTest, KeysAndScopes) {
  // Desktop items get the claude-code prefix, not one of their own. Changing a prefix would orphan
  // the entries already recorded under it, and those sessions would upload again.
  EXPECT_EQ(ItemStateKey(Item{.Platform = kClaudeDesktop, .Path = "/p/a.jsonl"}), "claude-code:/p/a.jsonl");
  EXPECT_EQ(ItemStateKey(Item{.Platform = kCodex, .Path = "/p/a.jsonl"}), "codex:/p/a.jsonl");
  // The first 12 hex digits of SHA-256("https://api.example\nacct-1"), from the system tool.
  auto r = testing::runProcess({"/bin/sh", "-c", "printf 'https://api.example\\nacct-1' | /usr/bin/sha256sum"}, {});
  ASSERT_EQ(r.exitCode, 0);
  // The tool prints the full digest followed by a file name, so the output is cut to the 12 digits
  // a scope has.
  EXPECT_EQ(kScope, r.out.substr(0, 12));
  // A string already in scope form passes through unchanged. Anything else is hashed as an account
  // with no URL, and uppercase hex falls in that group because a scope is lowercase.
  EXPECT_EQ(normalizeScope(kScope), kScope);
  EXPECT_EQ(normalizeScope(""), StateScope("", ""));
  EXPECT_EQ(normalizeScope("ABCDEF012345"), StateScope("", "ABCDEF012345"));
  // A scoped key is exactly 12 lowercase hex digits and then a bar, and what follows may be empty.
  // In the last row the bar comes after 13 digits, so the key counts as unscoped.
  struct Case {
    std::string key;
    bool scoped;
  } cases[] = {{"0123456789ab|codex:/x", true},
               {"0123456789ab|", true},
               {"0123456789AB|x", false},
               {"codex:/x", false},
               {"0123456789abc|x", false}};
  for (const auto& c : cases) EXPECT_EQ(isScopedKey(c.key), c.scoped) << c.key;
}

TEST(StateTest, MissingFileThenSaveAndReload) {
  testing::TempDir dir;
  std::string path = (dir / "data/nested/state.json").string();
  // An absent file is a valid empty state, not an error. The parent directories are absent as well
  // and must exist by the time Save succeeds.
  auto st = LoadState(path, kScope);
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->Entries.empty());
  EXPECT_FALSE(st->ShouldSkip("codex:/a"));
  st->MarkSubmitted("codex:/a", "import-codex-a");
  st->MarkFailed("codex:/b", "boom <&>");
  ASSERT_TRUE(st->Save());
  EXPECT_EQ(testing::fileMode(path), 0644);
  std::string text = testing::readFile(path);
  EXPECT_NE(text.back(), '\n');
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // expected text stops at the opening quote of sentAt because the time differs from run to run.
  EXPECT_EQ(text.rfind("{\n  \"entries\": {\n    \"" + kScope +
                           "|codex:/a\": {\n      \"conversationId\": \"import-codex-a\",\n      \"status\": "
                           "\"submitted\",\n      \"sentAt\": \"",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("\"lastError\": \"boom \\u003c\\u0026\\u003e\""), std::string::npos);
  // No temporary file is left beside it; only the lock the save held.
  std::set<std::string> files;
  // Directory iteration has no defined order, hence the set.
  for (const auto& e : fs::directory_iterator(dir / "data/nested")) files.insert(e.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{"state.json", "state.json.lock"}));

  auto again = LoadState(path, kScope);
  ASSERT_TRUE(again);
  // An entry alone does not make a session skippable: the submitted one is skipped, while the
  // failed one stays due for another try.
  EXPECT_TRUE(again->ShouldSkip("codex:/a"));
  EXPECT_FALSE(again->ShouldSkip("codex:/b"));
  // Failing after success makes the session upload again.
  again->MarkFailed("codex:/a", "later");
  EXPECT_FALSE(again->ShouldSkip("codex:/a"));
  // Marking a failure replaces the whole record. The conversation id and sentAt of the earlier
  // upload are gone, not kept beside the new error.
  EXPECT_EQ(again->Entries.at(kScope + "|codex:/a"), (StateEntry{"", "failed", "", "later"}));
}

// Two runs loaded the same file and save in turn: neither loses what the other recorded,
// the later save sees both, and temporary files of a killed writer go away.
TEST(StateTest, SavesMergeWhatOtherRunsRecorded) {
  testing::TempDir dir;
  std::string path = (dir / "state.json").string();
  testing::writeFile(
      path, R"({"entries":{")" + kScope + R"(|codex:/old":{"status":"submitted","sentAt":"2025-01-01T00:00:00Z"}}})");
  testing::writeFile(dir / "state.json.tmp-Ab12Cd", "{half");
  // Both objects must be loaded before either saves. Loading b after the first save would hand it
  // a's entry, and the merge would not be tested.
  auto a = LoadState(path, kScope);
  auto b = LoadState(path, kScope);
  ASSERT_TRUE(a && b);
  a->MarkSubmitted("codex:/a", "import-codex-a");
  ASSERT_TRUE(a->Save());
  EXPECT_FALSE(fs::exists(dir / "state.json.tmp-Ab12Cd"));
  b->MarkSubmitted("codex:/b", "import-codex-b");
  // b failed a session that a uploaded a second later and saved first: the newer upload stays.
  b->MarkFailed("codex:/c", "timeout");
  // Times in the file are written in whole seconds. A pause of more than one second puts a's
  // upload in a later second than b's failure, so the order of the two can be told.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  a->MarkSubmitted("codex:/c", "import-codex-c");
  ASSERT_TRUE(a->Save());
  ASSERT_TRUE(b->Save());
  // The merged view is b's memory now too.
  EXPECT_TRUE(b->ShouldSkip("codex:/a"));
  auto disk = LoadState(path, kScope);
  ASSERT_TRUE(disk);
  for (const char* key : {"codex:/old", "codex:/a", "codex:/b", "codex:/c"}) EXPECT_TRUE(disk->ShouldSkip(key)) << key;
  // Exactly old, a, b and c: the merge neither drops an entry nor stores one twice.
  EXPECT_EQ(disk->Entries.size(), 4u);
  // A failure recorded after another run's upload replaces it.
  a->MarkFailed("codex:/b", "gone");
  ASSERT_TRUE(a->Save());
  auto last = LoadState(path, kScope);
  ASSERT_TRUE(last);
  EXPECT_FALSE(last->ShouldSkip("codex:/b"));
  EXPECT_TRUE(last->ShouldSkip("codex:/a"));
}

// The file is written entry by entry; its bytes are those of the JSON writer over the
// same records.
TEST(StateTest, SavedTextIsTheJsonWritersLayout) {
  testing::TempDir dir;
  // The rows cover escapes in keys and values, absent optional members, a record with nothing set,
  // and an entry of another account, which has to be written along with the rest.
  std::map<std::string, StateEntry> some{
      {kScope + "|codex:/a \"q\" \\ <&>", {"import-codex-a", "submitted", "2025-01-01T00:00:00Z", ""}},
      {kScope + "|codex:/b", {"", "failed", "", "boom \x01 \u00e9\u2028 <tag>"}},
      {kScope + "|codex:/c", {}},
      {"0123456789ab|codex:/other-account", {"id", "", "", "x"}}};
  // Enough entries to be written in several pieces.
  std::map<std::string, StateEntry> many, none;
  for (int i = 0; i < 3000; ++i) {
    many[kScope + "|claude-code:/p/" + std::to_string(i)] = {"c" + std::to_string(i), "submitted",
                                                             "2025-01-01T00:00:00Z", ""};
  }
  for (const auto* entries : {&some, &many, &none}) {
    std::string path = (dir / "state.json").string();
    // Save merges with the file on disk, so entries left by the previous set would turn up in this
    // one's output.
    fs::remove(path);
    auto st = LoadState(path, kScope);
    ASSERT_TRUE(st);
    // Entries are assigned directly, without the Mark calls, so Save must also write records that
    // were not marked.
    st->Entries = *entries;
    ASSERT_TRUE(st->Save());
    codec::Object obj;
    for (const auto& [k, e] : *entries) {
      // Members added with opt are left out when empty, while status is written even then. The
      // all-empty record thus becomes an object with just an empty status.
      obj[k] = codec::RecordBuilder()
                   .opt("ConversationID", "conversationId", e.ConversationID)
                   .add("Status", "status", e.Status)
                   .opt("SentAt", "sentAt", e.SentAt)
                   .opt("LastError", "lastError", e.LastError)
                   .build();
    }
    codec::Value root = codec::RecordBuilder().add("Entries", "entries", codec::Value(std::move(obj))).build();
    EXPECT_EQ(testing::readFile(path), codec::writeJSON(root, codec::JsonStyle{.indent = 2})) << entries->size();
    auto back = LoadState(path, kScope);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Entries, *entries);
  }
}

// A file read as a stream gives what the tree decoder gives, also for files this program
// does not write: other members, repeated keys, wrong types, broken text.
TEST(StateTest, StreamedReadAgreesWithTheTreeDecoder) {
  testing::TempDir dir;
  // No expected results stand beside these texts. The test proves agreement alone, so a change in
  // what counts as valid has to be made in both decoders.
  const std::string texts[] = {
      R"({"entries":{"k1":{"conversationId":"c","status":"submitted","sentAt":"s","lastError":"e"},"k0":{"status":"failed"}}})",
      "null",
      R"({"entries":null})",
      R"({"entries":{"k":null}})",
      R"({"entries":{"k":{}}})",
      R"({"entries":{"k":{"status":"submitted"}},"extra":[1,{"a":2}]})",
      R"({"entries":{"k":{"status":"submitted"},"k":{"status":"failed"}}})",
      R"({"entries":{"k":{"status":"submitted","status":null}}})",
      R"({"entries":{"k":{"note":{"a":1},"status":"failed"}}})",
      R"({"entries":{"k":{"status":1}}})",
      R"({"entries":{"k":{"status":true,"status":"x"}}})",
      R"({"entries":[]})",
      R"({"entries":{"k":[]}})",
      R"({"entries":{"a":{"status":"x"}},"entries":{"b":{"status":"y"}}})",
      "{\"entries\":{\"bad\xff\":{\"status\":\"submitted\"}}}",
      R"({"entries":{"k\ud800":{"status":"submitted"}}})",
      "\xef\xbb\xbf{\"entries\":{\"k\":{\"status\":\"submitted\"}}}",
      R"({"entries":{}} trailing)",
      "",
      "[1]",
  };
  std::string path = (dir / "state.json").string();
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    testing::writeFile(path, text);
    // The result is nested: the outer level says whether the file could be read, the inner one
    // whether its text could be decoded. Broken text must therefore pass this assertion and fail
    // at the inner level.
    auto streamed = readStateFile(path);
    ASSERT_TRUE(streamed) << streamed.error().text();
    auto tree = decodeStateText(text);
    ASSERT_EQ(streamed->has_value(), tree.has_value());
    if (tree) {
      EXPECT_EQ(**streamed, *tree);
    } else {
      // The messages must match too, so callers can switch readers without a change in what users
      // see.
      EXPECT_EQ(streamed->error().text(), tree.error().text());
    }
  }
}

TEST(StateTest, LegacyAdoptionAndOtherAccounts) {
  testing::TempDir dir;
  std::string path = (dir / "state.json").string();
  const std::string other = StateScope("https://api.example", "acct-2");
  testing::writeFile(path, R"({"entries":{"claude-code:/a.jsonl":{"status":"submitted"},")" + other +
                               R"(|codex:/b":{"status":"submitted"},")" + kScope +
                               R"(|codex:/c":{"status":"failed","lastError":"x"},"codex:/c":{"status":"submitted"}}})");
  auto st = LoadState(path, kScope);
  ASSERT_TRUE(st);
  // Two of the four entries have no scope. Both count as adopted, even codex:/c, whose legacy
  // record then gives way to the account's own failed one.
  EXPECT_EQ(st->AdoptedLegacyEntries, 2);
  EXPECT_TRUE(st->ShouldSkip("claude-code:/a.jsonl"));
  EXPECT_FALSE(st->ShouldSkip("codex:/b"));  // another account's entry
  EXPECT_FALSE(st->ShouldSkip("codex:/c"));  // this account's own entry wins over the legacy one
  ASSERT_TRUE(st->Save());
  auto reloaded = LoadState(path, kScope);
  ASSERT_TRUE(reloaded);
  // The save wrote the adopted entries under this account's scope, so a second load finds nothing
  // left to adopt.
  EXPECT_EQ(reloaded->AdoptedLegacyEntries, 0);
  EXPECT_EQ(reloaded->Entries.count(other + "|codex:/b"), 1u);
  EXPECT_TRUE(reloaded->ShouldSkip("claude-code:/a.jsonl"));
}

TEST(StateTest, IdempotencyMessages) {
  testing::TempDir dir;
  struct Case {
    std::string content;  // empty: no file
    bool loads;
    std::string wantErr;
  } cases[] = {
      {"", true, ""},
      {"{not json", true,
       "warning: import state was unreadable; backed up to " + (dir / "state.json").string() +
           ".corrupt and started fresh \u2014 already-submitted sessions may re-upload\n"},
      {R"({"entries":{"codex:/a":{"status":"submitted"}}})", true,
       "note: adopted 1 import-state entries written before per-account tracking; they now belong to the account you "
       "are logged in as \u2014 pass --force to re-import if any of them were another account's\n"},
      {R"({"entries":[]})", true, ""},  // a wrong shape counts as unreadable too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    std::string path = (dir / "state.json").string();
    // The rows share one path, so both the state file and the backup of an earlier row have to go
    // first.
    fs::remove(path);
    fs::remove(path + ".corrupt");
    if (!c.content.empty()) testing::writeFile(path, c.content);
    std::ostringstream err;
    auto st = loadIdempotencyState(err, path, kScope);
    EXPECT_EQ(st.has_value(), c.loads);
    // For this row a fragment of the warning is checked in place of the table's text.
    if (c.content == R"({"entries":[]})") {
      EXPECT_NE(err.str().find("backed up to"), std::string::npos);
    } else {
      EXPECT_EQ(err.str(), c.wantErr);
    }
    if (c.content == "{not json") {
      // The unreadable file is moved, not copied: the old path is free and the backup keeps the
      // original bytes.
      EXPECT_FALSE(fs::exists(path));
      EXPECT_EQ(testing::readFile(path + ".corrupt"), "{not json");
    }
  }
  // A state path that is a directory cannot be read: no state, one warning.
  fs::create_directories(dir / "adir");
  std::ostringstream err;
  // Text that cannot be decoded still yields a fresh state, but a failed read yields none, so
  // callers must handle an empty result.
  EXPECT_FALSE(loadIdempotencyState(err, (dir / "adir").string(), kScope));
  // The reason inside the parentheses is left open; just the wording before and after it is
  // pinned.
  EXPECT_EQ(err.str().rfind("warning: failed to load import state (", 0), 0u) << err.str();
  EXPECT_NE(err.str().find("); continuing without idempotency info\n"), std::string::npos);
}

TEST(StateTest, ResolveStatePath) {
  testing::TempDir dir;
  testing::ScopedEnv env;
  env.set("NUVCLI_API_KEY", std::nullopt);
  core::Paths paths{(dir / "cfg").string(), (dir / "data").string(), (dir / "cache").string()};
  EXPECT_EQ(resolveStatePath(paths), (dir / "data/conversations_import_state.json").string());

  testing::writeFile(dir / "data/conversations_import_state.json", R"({"entries":{}})");
  testing::writeFile(dir / "cfg/account.json", R"({"accountId":"acct 9"})");
  std::string scoped = (dir / "data/conversations_import_state.acct-acct_9.json").string();
  // The call does more than compute a name: with an account known and no scoped file yet, it
  // renames the plain file. The space in the account id becomes an underscore in the file name.
  EXPECT_EQ(resolveStatePath(paths), scoped);
  EXPECT_TRUE(fs::exists(scoped));
  EXPECT_FALSE(fs::exists(dir / "data/conversations_import_state.json"));

  // With both files present nothing is renamed.
  testing::writeFile(dir / "data/conversations_import_state.json", "legacy");
  EXPECT_EQ(resolveStatePath(paths), scoped);
  // The plain file must survive with its content, since renaming it would overwrite the account's
  // own state.
  EXPECT_EQ(testing::readFile(dir / "data/conversations_import_state.json"), "legacy");
}

}  // namespace
}  // namespace nuvemo::importer
