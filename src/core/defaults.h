#pragma once
// The service origins used when neither the config file nor the environment names one.
// The embedded Python plugins carry the same API origin; a test keeps them in step.

namespace nuvemo::core {

inline constexpr const char* kDefaultAPIBaseURL = "https://api.nuvemo.com";
inline constexpr const char* kDefaultSkillHubURL = "https://hub.nuvemo.com";

}  // namespace nuvemo::core
