// SPDX-License-Identifier: MIT
// A fresh, empty current directory for the life of a test, so that bitmap existence tests
// see exactly the files the test creates.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

class TemporaryCurrentDirectory {
 public:
  TemporaryCurrentDirectory() : previous_(std::filesystem::current_path()) {
    auto base = std::filesystem::temp_directory_path();
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0;; ++attempt) {
      path_ = base / ("glimmerpane-eventlog-" + std::to_string(stamp) + "-" + std::to_string(attempt));
      if (std::filesystem::create_directory(path_)) break;
    }
    std::filesystem::current_path(path_);
  }
  ~TemporaryCurrentDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryCurrentDirectory(const TemporaryCurrentDirectory&) = delete;
  TemporaryCurrentDirectory& operator=(const TemporaryCurrentDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Creates `relative` (and the folders it names) with a little content.
  void Touch(const std::string& relative) const {
    std::filesystem::path file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "BM";
  }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};
