// The access table the program builds from its subsystems' registrations.
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "config/permissions.hpp"
#include "framework/headless/headless_platform.hpp"
#include "framework/registry.hpp"
#include "shell/subsystems.hpp"
#include "shell/pages.hpp"

namespace qm::shell {
namespace {

using testing::local_page;

// The table exactly as run() assembles it.
fw::AccessTable program_table() {
  // Nothing is built or run here: registering the subsystems is enough to fill the commands the
  // table is resolved from. The three objects are declared so that each one goes away before the
  // one it was constructed from.
  fw::headless::HeadlessPlatform platform(
      std::make_shared<os::fake::FakeOs>(std::filesystem::temp_directory_path()));
  fw::AppBuilder builder(platform);
  fw::Registry registry(builder);
  register_subsystems(registry);
  return config::resolved_access_table(registry.commands());
}

// Where each page kind may call from, as the product's rules state them.
enum Page { Local, Apex, Www, Dev, HttpApex, ApexDefaultPort, ApexOtherPort, UserInfo, OtherHost, LookAlike };
// One URL for each kind of page, so a new enumerator needs a row here to be tested at all. The
// last rows are near misses: user info ahead of an admitted host, and a foreign host whose name
// merely begins with the apex host.
const std::map<Page, std::string> page_urls = {
    {Local, local_page},
    {Apex, "https://quillmar.example/app"},
    {Www, "https://www.quillmar.example/x?y=1"},
    {Dev, "https://dev.quillmar.example/"},
    {HttpApex, "http://quillmar.example/app"},
    {ApexDefaultPort, "https://quillmar.example:443/app"},
    {ApexOtherPort, "https://quillmar.example:8443/app"},
    {UserInfo, "https://user@www.quillmar.example/app"},
    {OtherHost, "https://evil.example/"},
    {LookAlike, "https://quillmar.example.evil.example/"},
};

// States the access rules a second time, independently of the registrations, so that a wrong
// registration shows up as a mismatch. Whatever no rule names is refused. For example, window main
// at the Dev page may call tarn_chat_present but no file viewer command, and ApexOtherPort is
// refused for every command.
bool expected(const std::string& command, const std::string& window, Page page) {
  // 443 is the default port of https, so writing it out must not change the answer, while plain
  // http and port 8443 are different origins.
  const bool https_apex = page == Apex || page == ApexDefaultPort;
  if (command == "tarn_chat_present") return window == "main" && (page == Local || https_apex || page == Www || page == Dev);
  // Searching backwards from position 0 can only match at the start, which makes this a prefix
  // test covering the three file viewer commands.
  if (command.rfind("tarn_file_viewer_", 0) == 0) return window == "main" && (https_apex || page == Www);
  if (command == "tarn_overlay_command") return window == "tarn-overlay" && page == Local;
  // This accepts any plugin key, even one nobody registered; the matrix test therefore excludes
  // the unregistered keys itself.
  if (command.rfind("plugin:", 0) == 0) return window == "main" && page == Local;
  return false;
}

// Tries each combination of 11 commands, 3 windows and 10 pages, 330 in all, so refusals are
// checked as closely as grants.
TEST(AccessTable, AccessMatrix) {
  const auto table = program_table();
  // The last two names differ from a real command by a suffix and by the case of one letter, and
  // show that names are matched whole and exactly.
  const char* commands[] = {"tarn_chat_present",       "tarn_file_viewer_perform", "tarn_file_viewer_retire",
                            "tarn_file_viewer_status", "tarn_overlay_command",     "plugin:dialog|save",
                            "plugin:window|inner_size", "plugin:fs|write_file",   "plugin:window|set_size",
                            "tarn_chat_present_x",     "Tarn_chat_present"};
  for (const char* command : commands) {
    for (const char* window : {"main", "tarn-overlay", "other"}) {
      for (const auto& [page, url] : page_urls) {
        // These two keys belong to services that do have entries, yet they are not granted
        // themselves, so they must be refused even from window main on the local page.
        const bool absent = std::string(command) == "plugin:fs|write_file" ||
                            std::string(command) == "plugin:window|set_size";
        EXPECT_EQ(fw::admits(table, command, window, url), !absent && expected(command, window, page))
            << command << " from " << window << " at " << url;
      }
    }
  }
}

TEST(AccessTable, ExactlyTheProgramsCommandsAndTheServiceKeys) {
  const auto table = program_table();
  std::map<std::string, int> per_service;
  int own = 0;
  for (const auto& [key, entries] : table.allowed) {
    if (key.rfind("plugin:", 0) == 0) {
      ASSERT_EQ(entries.size(), 1u) << key;
      // Cuts out the service between the 7 characters of the prefix and the bar: in
      // "plugin:dialog|save" the bar is at 13, so 6 characters are taken, giving "dialog".
      per_service[key.substr(7, key.find('|') - 7)]++;
    } else {
      ++own;
    }
  }
  // Chat, the three file viewer commands and the overlay command.
  EXPECT_EQ(own, 5);
  const std::map<std::string, int> expected_counts = {
      {"app", 8},    {"clipboard-manager", 4}, {"deep-link", 1}, {"dialog", 3},  {"event", 4},   {"fs", 9},
      {"image", 5},  {"menu", 22},             {"notification", 16}, {"os", 7}, {"path", 8},   {"resources", 1},
      {"shell", 1},  {"store", 14},            {"tray", 12},     {"updater", 4}, {"webview", 4}, {"window", 28},
  };
  // Comparing whole maps fails on a missing service and on an additional one, not just on a wrong
  // count.
  EXPECT_EQ(per_service, expected_counts);
  int services = 0;
  for (const auto& [service, count] : per_service) services += count;
  EXPECT_EQ(services, 151);
  EXPECT_TRUE(table.denied.empty());
  // Entry order of the multi-context rows.
  const auto& chat = table.allowed.at("tarn_chat_present");
  // The size is asserted rather than expected because the lines below index into the entries.
  ASSERT_EQ(chat.size(), 4u);
  EXPECT_EQ(chat[0].kind, fw::AccessEntry::Kind::Local);
  EXPECT_EQ(chat[1].url_pattern, "https://quillmar.example/*");
  EXPECT_EQ(chat[2].url_pattern, "https://www.quillmar.example/*");
  EXPECT_EQ(chat[3].url_pattern, "https://dev.quillmar.example/*");
  const auto& perform = table.allowed.at("tarn_file_viewer_perform");
  ASSERT_EQ(perform.size(), 2u);
  EXPECT_EQ(perform[0].url_pattern, "https://www.quillmar.example/*");
  EXPECT_EQ(perform[1].url_pattern, "https://quillmar.example/*");
}

TEST(AccessTable, BuiltFromRegistrationsEqualsTheCompiledInTable) {
  using fw::AccessEntry;
  const AccessEntry local_main{"main", AccessEntry::Kind::Local, ""};
  auto remote_main = [](const char* host) {
    return AccessEntry{"main", AccessEntry::Kind::Remote, std::string("https://") + host + "/*"};
  };
  const std::vector<AccessEntry> file_viewer = {remote_main("www.quillmar.example"), remote_main("quillmar.example")};
  const std::map<std::string, std::vector<AccessEntry>> own_commands = {
      {"tarn_chat_present",
       {local_main, remote_main("quillmar.example"), remote_main("www.quillmar.example"),
        remote_main("dev.quillmar.example")}},
      {"tarn_file_viewer_perform", file_viewer},
      {"tarn_file_viewer_retire", file_viewer},
      {"tarn_file_viewer_status", file_viewer},
      {"tarn_overlay_command", {{"tarn-overlay", AccessEntry::Kind::Local, ""}}},
  };

  const auto table = program_table();
  std::map<std::string, std::vector<AccessEntry>> registered;
  for (const auto& [key, entries] : table.allowed) {
    if (key.rfind("plugin:", 0) == 0) {
      // Equality with a one-element vector checks the window, the kind and the empty pattern
      // together, and rules out a second entry.
      EXPECT_EQ(entries, std::vector<AccessEntry>{local_main}) << key;
    } else {
      registered[key] = entries;
    }
  }
  // The vectors compare element by element, so reordering a command's entries fails here as well
  // as adding or dropping one.
  EXPECT_EQ(registered, own_commands);
  EXPECT_TRUE(table.denied.empty());
}

}  // namespace
}  // namespace qm::shell
