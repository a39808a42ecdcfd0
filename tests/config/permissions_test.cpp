/*
 * Checks the program's resolved access table from two sides. One test asks admits() about every
 * combination of a command list, three window labels and nine page URLs, and compares the answers
 * with a rule written out by hand. The other walks the table's rows and pins their number per
 * service, the absence of denials and the order of entries in two rows. The first shows which
 * calls pass, the second that no surplus row slipped in.
 */
#include "config/permissions.hpp"

#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace qm::config {
namespace {

const std::string local_page = "quillmar-asset://localhost/index.html";

// Where each page kind may call from, as the product's rules state them.
enum Page { Local, Apex, Www, Dev, HttpApex, ApexDefaultPort, ApexOtherPort, OtherHost, LookAlike };
// Near misses stand beside the real hosts: the apex with its default port written out must pass
// where the plain apex does, while port 8443, plain http and a host that merely begins with the
// apex name must not.
const std::map<Page, std::string> page_urls = {
    {Local, local_page},
    {Apex, "https://quillmar.example/app"},
    {Www, "https://www.quillmar.example/x?y=1"},
    {Dev, "https://dev.quillmar.example/"},
    {HttpApex, "http://quillmar.example/app"},
    {ApexDefaultPort, "https://quillmar.example:443/app"},
    {ApexOtherPort, "https://quillmar.example:8443/app"},
    {OtherHost, "https://evil.example/"},
    {LookAlike, "https://quillmar.example.evil.example/"},
};

// Falls through to false, so a command it does not know is refused everywhere. rfind(prefix, 0)
// looks at position 0 only, which makes it a prefix test.
bool expected(const std::string& command, const std::string& window, Page page) {
  const bool https_apex = page == Apex || page == ApexDefaultPort;
  if (command == "tarn_chat_present") return window == "main" && (page == Local || https_apex || page == Www || page == Dev);
  if (command.rfind("tarn_file_viewer_", 0) == 0) return window == "main" && (https_apex || page == Www);
  if (command == "tarn_overlay_command") return window == "tarn-overlay" && page == Local;
  if (command.rfind("plugin:", 0) == 0) return window == "main" && page == Local;
  return false;
}

TEST(Permissions, AccessMatrix) {
  const auto table = resolved_access_table();
  const char* commands[] = {"tarn_chat_present",       "tarn_file_viewer_perform", "tarn_file_viewer_retire",
                            "tarn_file_viewer_status", "tarn_overlay_command",     "plugin:dialog|save",
                            "plugin:window|inner_size", "plugin:fs|write_file",   "plugin:window|set_size",
                            "tarn_chat_present_x",     "Tarn_chat_present"};
  for (const char* command : commands) {
    for (const char* window : {"main", "tarn-overlay", "other"}) {
      for (const auto& [page, url] : page_urls) {
        // expected() would admit these two by their "plugin:" prefix from main on the local page,
        // so they are singled out as commands the table must refuse.
        const bool absent = std::string(command) == "plugin:fs|write_file" ||
                            std::string(command) == "plugin:window|set_size";
        EXPECT_EQ(fw::admits(table, command, window, url), !absent && expected(command, window, page))
            << command << " from " << window << " at " << url;
      }
    }
  }
}

TEST(Permissions, ExactlyTheProgramsCommandsAndTheServiceKeys) {
  const auto table = resolved_access_table();
  std::map<std::string, int> per_service;
  int own = 0;
  for (const auto& [key, entries] : table.allowed) {
    if (key.rfind("plugin:", 0) == 0) {
      ASSERT_EQ(entries.size(), 1u) << key;
      // The service is the text between the 7 characters of "plugin:" and the bar: in
      // "plugin:window|inner_size" the bar is at 13, so substr(7, 6) gives "window".
      per_service[key.substr(7, key.find('|') - 7)]++;
    } else {
      ++own;
    }
  }
  // The count names no command, but the matrix above admits five without the prefix, so the two
  // tests together leave no room for a sixth.
  EXPECT_EQ(own, 5);
  const std::map<std::string, int> expected_counts = {
      {"app", 8},    {"clipboard-manager", 4}, {"deep-link", 1}, {"dialog", 3},  {"event", 4},   {"fs", 9},
      {"image", 5},  {"menu", 22},             {"notification", 16}, {"os", 7}, {"path", 8},   {"resources", 1},
      {"shell", 1},  {"store", 14},            {"tray", 12},     {"updater", 4}, {"webview", 4}, {"window", 28},
  };
  EXPECT_EQ(per_service, expected_counts);
  int services = 0;
  for (const auto& [service, count] : per_service) services += count;
  EXPECT_EQ(services, 151);
  EXPECT_TRUE(table.denied.empty());
  // Entry order of the multi-context rows.
  const auto& chat = table.allowed.at("tarn_chat_present");
  ASSERT_EQ(chat.size(), 4u);
  EXPECT_EQ(chat[0].kind, fw::AccessEntry::Kind::Local);
  EXPECT_EQ(chat[1].url_pattern, "https://quillmar.example/*");
  EXPECT_EQ(chat[2].url_pattern, "https://www.quillmar.example/*");
  EXPECT_EQ(chat[3].url_pattern, "https://dev.quillmar.example/*");
  // Here www comes before the apex, the reverse of the chat row.
  const auto& perform = table.allowed.at("tarn_file_viewer_perform");
  ASSERT_EQ(perform.size(), 2u);
  EXPECT_EQ(perform[0].url_pattern, "https://www.quillmar.example/*");
  EXPECT_EQ(perform[1].url_pattern, "https://quillmar.example/*");
}

}  // namespace
}  // namespace qm::config
