#pragma once
// OpenClaw: our plugin's entry in openclaw.json with the backend credentials and tuning
// values, the context-engine slot, a neutral memory slot and the allow list.
#include <memory>
#include <string>

#include "base/error.h"
#include "codec/value.h"
#include "plugin/toolkit/json_entry_writer.h"
#include "plugin/types.h"

namespace nuvemo::plugin {

inline constexpr const char* kOpenClawPluginID = "@nuvemo/openclaw";

// OPENCLAW_CONFIG_DIR/openclaw.json, else ~/.openclaw/openclaw.json.
base::Result<std::string> OpenClawConfigPath();

// {enabled: true, config: {apiBase, agentId, agentToken, topK, flushEveryTurns, flushMaxBytes}}
codec::Value buildOpenClawEntry(const std::string& apiBaseURL, const std::string& agentID,
                                const std::string& agentToken);
// Sets the entry, the context engine, the memory slot when absent and the allow list.
base::Status upsertOpenClawEntry(codec::Value& doc, codec::Value entry);
bool openclawHasEntry(const codec::Value& doc);
// Deletes the entry, our context engine and our allow-list elements; true when any was found.
bool removeOpenClawEntry(codec::Value& doc);

class openclawDetector : public Detector {
 public:
  DetectOutcome Detect(const base::Context& ctx) const override;
  std::string DisplayName() const override { return "OpenClaw"; }
  plugin::Platform Platform() const override { return "openclaw"; }
};

class openclawWriter : public jsonEntryWriter {
 public:
  openclawWriter();
};

std::shared_ptr<openclawWriter> newOpenClawWriter();

}  // namespace nuvemo::plugin
