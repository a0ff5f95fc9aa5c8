#include "core/config.h"

#include "codec/yaml.h"
#include "core/config_file.h"
#include "sys/files.h"

namespace nuvemo::core {

namespace {

// The loader writes back only settings that hold a value: null leaves and empty maps go.
void dropEmpty(codec::Value& v) {
  if (!v.isObject()) return;
  auto& obj = v.asObject();
  for (auto it = obj.begin(); it != obj.end();) {
    dropEmpty(it->second);
    bool empty = it->second.isNull() || (it->second.isObject() && it->second.asObject().empty());
    it = empty ? obj.erase(it) : std::next(it);
  }
}

}  // namespace

base::Status Config::SaveSkillConfig() const {
  if (!paths) return base::fail("save skill config: paths not resolved");
  const std::string path = ConfigPath();
  auto tree = readConfigTree(path);
  if (!tree) return base::fail(base::Error::wrap("read config for update", tree.error()));
  codec::Value settings = tree->value_or(codec::Value::object());
  dropEmpty(settings);

  codec::Value& skill = settings["skill"];
  if (!skill.isObject()) skill = codec::Value::object();
  skill["hub_base_url"] = codec::Value(this->skill.hubBaseURL);
  skill["agents"] = codec::Value::strings(this->skill.agents);
  skill["login_prompt"] = codec::Value(this->skill.loginPrompt);

  if (auto st = sys::mkdirAll(paths->configDir, 0700); !st) {
    return base::fail(base::Error::wrap("ensure config dir", st.error()));
  }
  // An existing file keeps its permissions; a new one is readable by all, as before.
  mode_t mode = 0644;
  if (auto fi = sys::statPath(path)) mode = fi->perm();
  return sys::writeFileViaTemp(path, ".config.yaml.tmp-", codec::writeYAML(settings), mode);
}

}  // namespace nuvemo::core
