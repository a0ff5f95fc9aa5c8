#pragma once
// Samples written by the agent hosts themselves live beside the repository, not in it;
// a clone on its own has none, so the tests that read them skip and name the folder.
#include <filesystem>

#include <gtest/gtest.h>

#include "support/build_paths.h"

// Declares `var` as the samples folder, or skips the current test when it is absent.
#define NUVEMO_REALWORLD_OR_SKIP(var)                                                                \
  const std::filesystem::path var =                                                                  \
      (std::filesystem::path(NUVEMO_SOURCE_DIR) / ".." / "shared" / "realworld").lexically_normal(); \
  if (!std::filesystem::is_directory(var))                                                           \
  GTEST_SKIP() << "real-world samples folder " << var.string() << " is absent; skipping"
