// Files saved whole under their name or not at all, replacing nothing.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os/posix/posix_staged_file.hpp"
#endif

#include "os/os.hpp"
#include "test_support.hpp"

namespace qm::os {
namespace {

using testing::bytes_of;
using testing::read_text;
using testing::system_os;
using testing::TempFolder;

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Another program's file moved onto `path` in one step, as a sync client does.
void plant(const std::filesystem::path& path) {
  const auto aside = path.parent_path().parent_path() / "theirs.tmp";
  write_text(aside, "their file");
  std::filesystem::rename(aside, path);
}

using Maker = std::function<Result<std::unique_ptr<StagedFile>>(const std::filesystem::path&)>;

struct Way {
  const char* name;
  Maker make;
};

std::vector<Way> ways() {
  std::vector<Way> all{{"the system's", [](const std::filesystem::path& path) {
                          return system_os()->create_staged_file(path, 0644);
                        }}};
#ifndef _WIN32
  // Where the folder's file system has no unnamed files.
  all.push_back({"a private name", [](const std::filesystem::path& path) {
                   return posix::create_named_staged_file(path, 0644, ".private.part");
                 }});
#endif
  return all;
}

TEST(StagedFile, AppearsWholeWhenPublishedAndReplacesNothing) {
  for (const auto& way : ways()) {
    TempFolder temp;
    const auto out = temp.path() / "out";
    std::filesystem::create_directory(out);
    const auto chosen = out / "report.pdf";

    // Saved: nothing under the name until publish, then the whole file.
    {
      auto made = way.make(chosen);
      ASSERT_TRUE(made.ok()) << way.name << ": " << made.error().message;
      auto& file = *made.value();
      ASSERT_TRUE(file.write(bytes_of("whole content")).ok()) << way.name;
      ASSERT_TRUE(file.flush().ok()) << way.name;
      EXPECT_FALSE(std::filesystem::exists(chosen)) << way.name;
      ASSERT_TRUE(file.close().ok()) << way.name;
      EXPECT_FALSE(std::filesystem::exists(chosen)) << way.name;
      auto published = file.publish();
      ASSERT_TRUE(published.ok()) << way.name << ": " << published.error().message;
      EXPECT_EQ(published.value(), StagedFile::Published::Done) << way.name;
    }
    EXPECT_EQ(read_text(chosen), "whole content") << way.name;
    EXPECT_EQ(names_in(out), std::vector<std::string>{"report.pdf"}) << way.name;

    // A name taken from the start: no file is made.
    EXPECT_FALSE(way.make(chosen).ok()) << way.name;
    EXPECT_EQ(read_text(chosen), "whole content") << way.name;
    std::filesystem::remove(chosen);

    // Taken during the copy: the other file stays as it is, this one goes.
    {
      auto made = way.make(chosen);
      ASSERT_TRUE(made.ok()) << way.name;
      auto& file = *made.value();
      ASSERT_TRUE(file.write(bytes_of("mine")).ok()) << way.name;
      plant(chosen);
      ASSERT_TRUE(file.flush().ok()) << way.name;
      ASSERT_TRUE(file.close().ok()) << way.name;
      auto published = file.publish();
      ASSERT_TRUE(published.ok()) << way.name << ": " << published.error().message;
      EXPECT_EQ(published.value(), StagedFile::Published::NameTaken) << way.name;
    }
    EXPECT_EQ(read_text(chosen), "their file") << way.name;
    EXPECT_EQ(names_in(out), std::vector<std::string>{"report.pdf"}) << way.name;
    std::filesystem::remove(chosen);

    // Given up halfway: nothing of it is left, and a file planted meanwhile stays.
    {
      auto made = way.make(chosen);
      ASSERT_TRUE(made.ok()) << way.name;
      ASSERT_TRUE(made.value()->write(bytes_of("half")).ok()) << way.name;
      EXPECT_FALSE(made.value()->publish().ok()) << way.name << ": published while open";
      plant(chosen);
    }
    EXPECT_EQ(read_text(chosen), "their file") << way.name;
    EXPECT_EQ(names_in(out), std::vector<std::string>{"report.pdf"}) << way.name;
  }
}

#ifndef _WIN32
// Linking an unnamed file by its descriptor alone needs a capability that
// root has and users lack: the save runs as an ordinary user here.
TEST(StagedFile, AnOrdinaryUserSavesWithoutAnyNameShowingMeanwhile) {
  TempFolder temp;
  const auto out = temp.path() / "out";
  std::filesystem::create_directory(out);
  std::filesystem::permissions(temp.path(), std::filesystem::perms::all);
  std::filesystem::permissions(out, std::filesystem::perms::all);
  const auto chosen = out / "report.pdf";

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit codes name the step that went wrong.
    constexpr uid_t nobody = 65534;
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)) {
      ::_exit(10);
    }
    if (::geteuid() == 0) ::_exit(11);
    auto made = posix::create_staged_file(chosen, 0644, ".private.part");
    if (!made) ::_exit(12);
    auto& file = *made.value();
    if (!file.write(bytes_of("saved by a user")) || !file.flush() || !file.close()) ::_exit(13);
    // No name at all until it is published, a private one neither.
    if (!std::filesystem::is_empty(out)) ::_exit(14);
    auto published = file.publish();
    if (!published) ::_exit(15);
    ::_exit(published.value() == StagedFile::Published::Done ? 0 : 16);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_text(chosen), "saved by a user");
  EXPECT_EQ(names_in(out), std::vector<std::string>{"report.pdf"});
}
#endif

}  // namespace
}  // namespace qm::os
