// The tests' launcher itself: a child started as another user is that user, and a child that
// cannot become its program says which step failed instead of running something else.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "harness/child_process.h"

namespace romwell {
namespace {

namespace fs = std::filesystem;
using itest::contains;

TEST(Launcher, aChildRunAsAnotherUserHasThatUserAndNoOtherGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may run a child as another user";
  const auto user = itest::unprivileged_user();
  if (!user) GTEST_SKIP() << "there is no user 'nobody'";
  const std::string why = itest::cannot_run_as(*user, "/usr/bin/id");
  if (!why.empty()) GTEST_SKIP() << why;
  // The user, the group, and all the groups: the user's own group alone.
  for (const auto& [option, expected] :
       {std::pair<std::string, unsigned>{"-u", user->uid}, {"-g", user->gid}, {"-G", user->gid}}) {
    itest::CollectedRun one({.program = "/usr/bin/id", .args = {option}, .runAs = user});
    ASSERT_EQ(one.finish(itest::kOutputTimeout).status, 0) << option << one.err();
    EXPECT_EQ(one.out(), std::to_string(expected) + "\n") << option;
  }
}

TEST(Launcher, aChildThatCannotStartSaysWhichStepFailed) {
  sim::TempFolder dir;
  struct Case {
    const char* name;
    itest::Launch launch;
    const char* says;
  };
  const Case cases[] = {
      {"no such program",
       {.program = dir.path() / "none", .stderrFile = dir.path() / "err"},
       "cannot run the program: No such file or directory"},
      {"no such folder",
       {.program = "/bin/true", .folder = dir.path() / "none", .stderrFile = dir.path() / "err"},
       "cannot enter its working folder: No such file or directory"},
      {"error file in no folder",
       {.program = "/bin/true", .stderrFile = dir.path() / "none" / "err"},
       "cannot open the file for its standard error"},
      {"output file in no folder",
       {.program = "/bin/true",
        .stderrFile = dir.path() / "err",
        .stdoutFile = dir.path() / "none" / "out"},
       "cannot open the file for its standard output"},
  };
  for (const Case& c : cases) {
    try {
      itest::ChildProcess child(c.launch);
      ADD_FAILURE() << c.name << ": started";
    } catch (const std::runtime_error& failure) {
      EXPECT_TRUE(contains(failure.what(), c.says)) << c.name << ": " << failure.what();
    }
  }
  EXPECT_FALSE(fs::exists(dir.path() / "none"));
}

}  // namespace
}  // namespace romwell
