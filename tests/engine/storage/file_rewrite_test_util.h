#pragma once
// Helpers of the tests that rewrite files through the default create and
// recreate streams: the two writers, whole-file reads and writes, and a
// fixture over a fresh folder.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/database.h"
#include "platform/sidecar.h"

namespace tv_test {

inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNoGroup = 65534;

inline std::string ReadAll(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// The two default writers, each writing a text from the start of the file:
// the recreate stream makes the text the whole content, the create stream
// lays it over the old content (a longer file keeps its tail).
struct Writer {
  const char* name;
  std::function<void(const char* path, const std::string& text)> rewrite;
  bool keeps_tail;
  // What the file holds after the text was written over old.
  std::string Expected(const std::string& old, const std::string& text) const {
    return keeps_tail && old.size() > text.size() ? text + old.substr(text.size()) : text;
  }
};

inline std::vector<Writer> Writers() {
  using qor::zo::engine::Database;
  qor::zo::engine::CreateStreamFunction create = Database::SetCreateStream(nullptr);
  Database::SetCreateStream(create);
  qor::zo::engine::RecreateStreamFunction recreate = Database::SetRecreateStream(nullptr);
  Database::SetRecreateStream(recreate);
  return {
      {"recreate stream", [recreate](const char* path, const std::string& text) { recreate(path, text.c_str()); },
       false},
      {"create stream",
       [create](const char* path, const std::string& text) {
         std::shared_ptr<qor::zo::Stream> s = create(path, true);
         s->write(text.data(), text.size());
         s->close();
       },
       true},
  };
}

class FileRewrite : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tv_file_rewrite_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    tv::platform::SetSidecarNamesForTesting(nullptr);
    std::filesystem::remove_all(root_);
  }
  std::string P(const std::string& leaf) const { return root_ + "/" + leaf; }
  // The entries of the folder (root_ unless given) other than the ones named.
  std::vector<std::string> Others(const std::vector<std::string>& known, const std::string& folder = "") const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder.empty() ? root_ : folder)) {
      const std::string leaf = e.path().filename().string();
      if (std::find(known.begin(), known.end(), leaf) == known.end()) out.push_back(leaf);
    }
    return out;
  }

  std::string root_;
};

}  // namespace tv_test
