/*
 * Derives a machine id and a user name from a list of sources and hashes them with a platform name
 * into a fingerprint. The sources are functions and file paths held in Facts, so most tests fill
 * in fixed values and don't depend on the real host. Both lookups go through their sources in a
 * fixed order, pass over missing or blank answers and end in a constant. Two tests do use the real
 * system: one compares results across threads, the other runs a substitute ioreg found through
 * PATH.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "backend/machineid.h"
#include "backend/short_host.h"
#include "support/test_env.h"
#include "sys/host_name.h"

namespace nuvemo::backend::machineid {
namespace {

using Opt = std::optional<std::string>;

// Facts of an imaginary machine; nothing is read from the real one.
Facts fakeFacts(std::string os, Opt uuid, std::map<std::string, std::string> files, Opt host) {
  // Each lambda copies its value, so the Facts stay usable after the arguments are gone.
  // userDBName and getenv are left unset, which makes the result fit for computeID but not for
  // username.
  Facts f;
  f.osName = [os] { return os; };
  f.platformUUID = [uuid] { return uuid; };
  // A file missing from the map gives no value, which is distinct from a file with blank content;
  // the tests cover both.
  f.readFile = [files](const std::string& p) -> Opt {
    auto it = files.find(p);
    return it == files.end() ? Opt() : Opt(it->second);
  };
  // The order counts: the second path is read when the first gives nothing usable.
  f.machineIDFiles = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
  f.hostName = [host] { return host; };
  return f;
}

TEST(MachineID, SourcesInOrder) {
  // On darwin the UUID comes first and the id files are ignored; on linux it is the other way
  // round. Blank text counts as missing: with "\n" in the first file, the lookup moves on to the
  // second and returns "dbus-id" without its newline. After that come the host name and finally
  // "unknown-machine".
  struct Case {
    const char* name;
    Facts facts;
    const char* want;
  } cases[] = {
      {"darwin uuid trimmed", fakeFacts("darwin", " ABC-123\n", {{"/etc/machine-id", "linux"}}, "mac.local"),
       "ABC-123"},
      {"darwin no uuid", fakeFacts("darwin", std::nullopt, {}, "mac.local"), "mac.local"},
      {"darwin blank uuid", fakeFacts("darwin", " \n", {}, "mac.local"), "mac.local"},
      {"linux machine-id", fakeFacts("linux", "ignored", {{"/etc/machine-id", "abcd\n"}}, "box"), "abcd"},
      {"linux dbus fallback",
       fakeFacts("linux", std::nullopt, {{"/etc/machine-id", "\n"}, {"/var/lib/dbus/machine-id", "dbus-id\n"}}, "box"),
       "dbus-id"},
      {"linux host name", fakeFacts("linux", std::nullopt, {}, "box"), "box"},
      {"nothing at all", fakeFacts("darwin", std::nullopt, {}, std::nullopt), "unknown-machine"},
      {"empty host name", fakeFacts("linux", std::nullopt, {}, ""), "unknown-machine"},
  };
  for (const auto& c : cases) EXPECT_EQ(computeID(c.facts), c.want) << c.name;
}

TEST(MachineID, UserNameFallbacks) {
  auto facts = [](Opt db, std::map<std::string, std::string> env) {
    Facts f;
    f.userDBName = [db] { return db; };
    f.getenv = [env](const std::string& k) -> Opt {
      auto it = env.find(k);
      return it == env.end() ? Opt() : Opt(it->second);
    };
    return f;
  };
  // The user database wins over the environment, and USER over USERNAME. An empty string is passed
  // over like a missing one, so the third check arrives at "carol".
  EXPECT_EQ(username(facts("alice", {{"USER", "bob"}})), "alice");
  EXPECT_EQ(username(facts(std::nullopt, {{"USER", "bob"}, {"USERNAME", "carol"}})), "bob");
  EXPECT_EQ(username(facts("", {{"USER", ""}, {"USERNAME", "carol"}})), "carol");
  EXPECT_EQ(username(facts(std::nullopt, {})), "unknown-user");
}

TEST(Fingerprint, DigestOfIdUserPlatform) {
  // printf 'unknown-machine\0alice\0codex' | sha256sum
  EXPECT_EQ(fingerprintOf("unknown-machine", "alice", "codex"),
            "f0262e273fa58f5274ced1f362057bd4923ebdf88cd7649f632a32cfcf95642f");
}

TEST(Fingerprint, PerPlatformStableAndHex) {
  std::string a = fingerprintOf("unknown-machine", "alice", "codex");
  EXPECT_EQ(a, fingerprintOf("unknown-machine", "alice", "codex"));
  EXPECT_NE(a, fingerprintOf("unknown-machine", "alice", "cursor"));
  EXPECT_NE(a, fingerprintOf("unknown-machine", "bob", "codex"));
  // The separators keep "ab"+"c" apart from "a"+"bc".
  EXPECT_NE(fingerprintOf("m", "ab", "c"), fingerprintOf("m", "a", "bc"));
  // A SHA-256 digest has 32 bytes, written as 64 lowercase hex digits.
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(MachineID, ComputedOnceAcrossThreads) {
  // The vector has its full size before the threads start and each thread writes its own element,
  // so no lock is needed. The results are read after the joins.
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = ID(); });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(seen[0].empty());
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_EQ(Fingerprint("codex"), fingerprintOf(ID(), username(), "codex"));
}

TEST(ParseIOPlatformUUID, FromIoregOutput) {
  // The serial number comes first and has the same form, so the parser must pick the line by its
  // key. The quotes are dropped, and text without the key gives an empty string.
  std::string out =
      "+-o J316sAP  <class IOPlatformExpertDevice, id 0x100000256>\n"
      "    {\n"
      "      \"IOPlatformSerialNumber\" = \"C02XYZ\"\n"
      "      \"IOPlatformUUID\" = \"1A2B3C4D-0000-1111-2222-333344445555\"\n"
      "    }\n";
  EXPECT_EQ(parseIOPlatformUUID(out), "1A2B3C4D-0000-1111-2222-333344445555");
  EXPECT_EQ(parseIOPlatformUUID("no uuid here\n"), "");
}

// The system's own facts on a pretend Mac: the hardware UUID comes from a real `ioreg` child
// (the stand-in in tests/fakes), the host name when that fails; a Linux reads its id files.
TEST(MachineID, SystemFactsOnEachSystem) {
  testing::TempDir dir;
  testing::ScopedEnv env;
  // The fakes directory comes first, so a lookup of ioreg finds the substitute before any real
  // one.
  env.set("PATH", std::string(NUVEMO_FAKES_DIR) + ":/usr/bin:/bin");
  const std::string idFile = (dir / "machine-id").string();
  testing::writeFile(idFile, "linux-id\n");
  struct Case {
    const char* name;
    std::string os;
    std::optional<std::string> uuid;
    std::string want;
  } cases[] = {
      {"macOS hardware UUID", "darwin", "5F3C2A10-7B4E-4C1D-9A8B-0123456789AB", "5F3C2A10-7B4E-4C1D-9A8B-0123456789AB"},
      {"macOS without a UUID uses the host name", "darwin", std::nullopt, sys::hostName()},
      {"Linux reads the machine-id file, not ioreg", "linux", "5F3C2A10-7B4E-4C1D-9A8B-0123456789AB", "linux-id"},
  };
  for (const auto& c : cases) {
    // The substitute ioreg takes its answer from this variable, so it is set before computeID asks
    // for the UUID; nullopt stands for a Mac that reports none.
    env.set("FAKE_IOREG_UUID", c.uuid);
    Facts f = systemFacts();
    // Only the system name and the file list are replaced; the other sources stay real. In the
    // last row ioreg could offer a UUID, so getting "linux-id" shows that the file was chosen.
    f.osName = [os = c.os] { return os; };
    f.machineIDFiles = {idFile};
    EXPECT_EQ(computeID(f), c.want) << c.name;
  }
}

TEST(ShortHost, Forms) {
  // The name is cut at the dot and then limited to 32 characters. A dot at the very start is kept,
  // since cutting there would leave nothing, and an empty name becomes "unknown-host".
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", "unknown-host"},
      {"macbook.local", "macbook"},
      {".hidden", ".hidden"},
      {std::string(40, 'h'), std::string(32, 'h')},
      {std::string(40, 'h') + ".lan", std::string(32, 'h')},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(shortHost(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace nuvemo::backend::machineid
