/*
 * Reads a YAML settings file into its text and a tree, and turns a wanted tree back into file
 * text. The flow is to read with readHermesConfig, prepare the new tree, get matching text from
 * hermesConfigText and pass it to writeHermesConfig, the one step here that changes the disk.
 */
#include "plugin/hosts/hermes_config.h"

#include "codec/yaml.h"
#include "codec/yaml_reader.h"
#include "output/cli_error.h"
#include "plugin/toolkit/config_io.h"

namespace nuvemo::plugin {

using codec::Value;

base::Result<HermesConfig> readHermesConfig(const std::string& path) {
  auto file = readOptionalFile(path);
  if (!file) return base::fail(file.error());
  HermesConfig cfg;
  cfg.tree = Value::object();
  if (!file->found) return cfg;
  cfg.exists = true;
  cfg.text = std::move(file->text);
  auto tree = codec::parseYamlMapping(cfg.text);
  if (!tree) {
    output::CLIError e = output::IOErr(path, "parse-yaml", tree.error());
    e.hint = "Config is not valid YAML; fix it manually before re-running";
    return base::fail(e);
  }
  cfg.tree = std::move(*tree);
  return cfg;
}

std::string hermesConfigText(const HermesConfig& current, const Value& want,
                             const std::function<bool(YamlLineEditor&)>& edit) {
  if (current.exists) {
    YamlLineEditor editor(current.text);
    if (edit(editor) && yamlTextMatches(editor.text(), want)) return editor.text();
  }
  return codec::writeHostYAML(want);
}

base::Status writeHermesConfig(const std::string& path, const std::string& text) {
  return writeConfigFileAtomic(path, text, false);
}

base::Status setMemoryProvider(Value& config, const std::string& value) {
  Value& memory = config["memory"];
  // Null is handled before the type check, so a bare `memory:` line is accepted. With `memory:
  // foo` the call fails and leaves that value as it was.
  if (memory.isNull()) memory = Value::object();
  if (!memory.isObject()) {
    return base::fail(
        output::Invalid("memory has type " + memory.typeName() + "; expected an object — fix config manually", ""));
  }
  memory["provider"] = value;
  return {};
}

}  // namespace nuvemo::plugin
