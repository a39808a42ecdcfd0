#pragma once
// The local pages as they stand in dist/, to compare with what is served.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace qm::config::testing {

inline std::string read_dist(const std::string& name) {
  const auto path = std::filesystem::path(QM_DIST_DIR) / name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace qm::config::testing
