#pragma once
// A sandbox for the DeepSeek Harness tests: PATH folders built from the fakes (each with
// its own Node.js version) and a tool folder holding only python3, so the machine's own
// node, npx, corepack and pnpm are never found.
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <sstream>
#include <string>

#include "plugin_test_util.h"

namespace nuvemo::plugin::testutil {

// Captures what this process writes to std::cerr.
class CerrCapture {
 public:
  CerrCapture() : old_(std::cerr.rdbuf(buf_.rdbuf())) {}
  ~CerrCapture() { std::cerr.rdbuf(old_); }
  CerrCapture(const CerrCapture&) = delete;
  CerrCapture& operator=(const CerrCapture&) = delete;
  std::string text() const { return buf_.str(); }

 private:
  std::ostringstream buf_;
  std::streambuf* old_;
};

class DshSandbox : public Sandbox {
 public:
  DshSandbox() {
    std::filesystem::create_directories(path("toolbin"));
    std::filesystem::create_symlink("/usr/bin/python3", path("toolbin/python3"));
    env.set("PATH", path("toolbin"));
    env.set("FAKE_DSH_LOG", path("dsh.log"));
    for (const char* v : {"FAKE_DSH_FAIL", "FAKE_DSH_CONFLICT", "FAKE_DSH_HANG", "FAKE_DSH_NO_BUNDLE", "FAKE_NPX_LOG",
                          "FAKE_COREPACK_LOG", "FAKE_PNPM_LOG"}) {
      env.set(v, std::nullopt);
    }
  }

  // A PATH folder holding links to the named fakes and, when given, a node of that version.
  std::string binDir(const std::string& name, std::initializer_list<const char*> tools, const char* nodeVersion) const {
    std::filesystem::path d = dir / name;
    std::filesystem::create_directories(d);
    for (const char* tool : tools) std::filesystem::create_symlink(fake(tool), d / tool);
    if (nodeVersion != nullptr) {
      std::filesystem::create_symlink(fake("node"), d / "node");
      nuvemo::testing::writeFile(d / "node-version", std::string(nodeVersion) + "\n");
    }
    return d.string();
  }

  // PATH = the given folders, then the python3 the fakes need.
  void usePath(const std::string& folders) { env.set("PATH", folders + ":" + path("toolbin")); }

  static std::string fake(const std::string& name) { return std::string(NUVEMO_FAKES_DIR) + "/" + name; }
};

}  // namespace nuvemo::plugin::testutil
