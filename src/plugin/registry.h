#pragma once
// Which hosts this program knows: a detector and a writer per platform identifier.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plugin/types.h"

namespace nuvemo::plugin {

class registry {
 public:
  void add(std::shared_ptr<Detector> d, std::shared_ptr<Writer> w);
  // Registered platforms in ascending byte order.
  std::vector<Platform> SupportedPlatforms() const;
  bool Has(const Platform& p) const { return detectors_.count(p) != 0; }
  std::shared_ptr<Detector> detector(const Platform& p) const;
  std::shared_ptr<Writer> writer(const Platform& p) const;

 private:
  std::map<Platform, std::shared_ptr<Detector>> detectors_;
  std::map<Platform, std::shared_ptr<Writer>> writers_;
};

// A fresh registry holding every integration built so far.
std::shared_ptr<registry> DefaultRegistry();

// Display names of the twelve hosts, also for platforms not yet registered.
std::string displayNameOf(const Platform& p);

}  // namespace nuvemo::plugin
