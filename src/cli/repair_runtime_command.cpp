#include "cli/repair_runtime_command.h"

#include <iostream>

#include "core/paths.h"
#include "frame/global_flags.h"
#include "output/cli_error.h"
#include "output/format.h"
#include "output/writer.h"
#include "plugin/runtime_repair.h"

namespace nuvemo::cli {

namespace {

const codec::Value* recordField(const codec::Value& rec, std::string_view key) {
  if (!rec.isRecord()) return nullptr;
  for (const auto& f : rec.asRecord()) {
    if (f.key == key) return &f.value;
  }
  return nullptr;
}

}  // namespace

base::Status renderRuntimeRepair(std::ostream& out, const codec::Value& data) {
  const codec::Value* items = recordField(data, "items");
  if (recordField(data, "runtimePath") == nullptr || items == nullptr || !items->isArray()) {
    return base::fail("unexpected runtime repair result " + data.typeName());
  }
  for (const auto& item : items->asArray()) {
    const codec::Value* platform = recordField(item, "platform");
    const codec::Value* repaired = recordField(item, "repaired");
    const codec::Value* message = recordField(item, "message");
    out << (platform != nullptr && platform->isString() ? platform->asString() : "") << ": "
        << (repaired != nullptr && repaired->isBool() && repaired->asBool() ? "repaired" : "skipped");
    if (message != nullptr && message->isString() && !message->asString().empty())
      out << " (" << message->asString() << ")";
    out << "\n";
  }
  return {};
}

base::Status runRepairRuntime(Invocation& inv, std::ostream& out, std::ostream& err) {
  frame::GlobalFlags flags = frame::Snapshot();
  auto format = output::ParseFormat(flags.Format);
  if (!format) {
    output::Writer w(output::ResolveFormat(output::Format::Auto, output::stdoutIsTerminal()), out, err);
    return base::fail(w.Err(output::InvalidFlag("format", format.error().text())));
  }
  output::Writer w(output::ResolveFormat(*format, output::stdoutIsTerminal()), out, err);
  w.WithTextRenderer(renderRuntimeRepair);

  base::Context ctx = inv.ctx;
  base::Context::CancelFn cancel = [] {};
  if (flags.Timeout > base::Duration::zero()) std::tie(ctx, cancel) = inv.ctx.withTimeout(flags.Timeout);
  // The install locks live in the data folder; no configuration is needed to find it.
  auto paths = core::DefaultPaths();
  auto report = plugin::RepairPrivateRuntime(ctx, paths ? paths->dataDir : std::string());
  cancel();
  if (!report) return base::fail(w.Err(report.error()));
  if (auto st = w.OK(plugin::toValue(*report)); !st) return base::fail(w.Err(st.error()));
  return {};
}

std::unique_ptr<Command> NewRepairRuntimeCommand() {
  auto cmd = std::make_unique<Command>();
  cmd->use = "repair-runtime";
  cmd->shortHelp = "Repair existing integrations to use the Nuvemo private runtime";
  cmd->hidden = true;
  cmd->handler = [](Invocation& inv) { return runRepairRuntime(inv, std::cout, std::cerr); };
  return cmd;
}

}  // namespace nuvemo::cli
