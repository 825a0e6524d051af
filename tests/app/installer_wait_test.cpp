// The runners' poll loop over an installer's stage and error words.
#include "app/installer_wait.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace halcyte {
namespace {

constexpr int32_t kDone = 7;

// An installer whose worker takes one step of `script` between two polls
// (each poll starts with the error word), or when `Step()` says it moves on
// while the observer runs. As a real worker's, an error and the done stage
// stay until the owner acts.
class ScriptedInstaller {
 public:
  struct Words {
    int32_t stage;
    int32_t error;
  };
  explicit ScriptedInstaller(std::vector<Words> script) : script_(std::move(script)) {}

  int32_t stage() const { return script_[at_].stage; }
  int32_t error() const {
    if (reads_++ > 0) Step();
    return script_[at_].error;
  }
  void Step() const {
    const Words& now = script_[at_];
    if (now.error == 0 && now.stage != kDone && at_ + 1 < script_.size()) ++at_;
  }

 private:
  std::vector<Words> script_;
  mutable size_t at_ = 0;
  mutable int reads_ = 0;
};

TEST(WaitForInstallerTest, EndsOnTheDoneStageOrTheFirstError) {
  struct Row {
    const char* what;
    std::vector<ScriptedInstaller::Words> script;
    int32_t result;
    std::vector<int32_t> observed;  // the stage of every poll the observer saw
    bool stepsWhileObserved = false;
  } rows[] = {
      // The poll that sees the done stage is observed too (the silent
      // modes log their last progress line there).
      {"done", {{1, 0}, {3, 0}, {kDone, 0}}, 0, {1, 3, kDone}},
      {"error while downloading", {{1, 0}, {3, 4}, {kDone, 0}}, 4, {1}},
      {"error before the first poll", {{1, 7}}, 7, {}},
      {"done at once", {{kDone, 0}}, 0, {kDone}},
      // The worker finishes right after the observer read its progress: one
      // more poll observes the done stage.
      {"done while observed", {{6, 0}, {kDone, 0}}, 0, {6, kDone}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScriptedInstaller installer(row.script);
    std::vector<int32_t> observed;
    int32_t result =
        WaitForInstaller(installer, kDone, [&] {
          observed.push_back(installer.stage());
          if (row.stepsWhileObserved) installer.Step();
        });
    EXPECT_EQ(row.result, result);
    EXPECT_EQ(row.observed, observed);
  }
}

}  // namespace
}  // namespace halcyte
