// The desktop's URL handlers through GIO, in a private home: the program's
// scheme registered for the user starts the program with the link, and the
// opener hands web pages, and nothing else, to the default browser.
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "framework/gtk/desktop_services.hpp"
#include "framework/gtk/url_scheme_registration.hpp"
#include "os/fake/fake_os.hpp"
#include "os/special_files.hpp"

namespace qm::fw::gtk_backend {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// GLib reads the XDG folders once per process: the tests share one private home.
class UrlHandlers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "qm-handlers-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    for (const char* name : {"home", "data", "config"}) fs::create_directories(root_ / name);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root_ / "no-system-data").c_str(), 1);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // A program that writes its arguments, one a line, to `record`.
  static void write_recorder(const fs::path& program, const fs::path& record) {
    fs::create_directories(program.parent_path());
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record.string() << ".part'\nmv '"
                           << record.string() << ".part' '" << record.string() << "'\n";
    fs::permissions(program, fs::perms::owner_all);
  }

  static std::string wait_for_file(const fs::path& file) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(file) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static inline fs::path root_;
};

TEST_F(UrlHandlers, TheRegisteredSchemeStartsTheProgramWithTheLink) {
  // The program's own path holds what an Exec line must quote and escape.
  const fs::path program_root = root_ / "app 'one' \"two\" $HOME `x` back\\slash";
  auto os = std::make_shared<os::fake::FakeOs>(program_root);
  const fs::path record = root_ / "record";
  write_recorder(os->executable_path().value(), record);

  DesktopUrlScheme scheme("io.quillmar.test", os);
  auto registered = scheme.register_scheme("quillmar");
  ASSERT_TRUE(registered) << registered.error().message;
  // At every start: what is in place stays untouched (each write is renamed
  // over the old file, so a rewrite shows as a new inode)...
  const fs::path entry = root_ / "data" / "applications" / "io.quillmar.test.desktop";
  const fs::path list = root_ / "config" / "mimeapps.list";
  const auto inode = [](const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
  };
  const ino_t entry_inode = inode(entry), list_inode = inode(list);
  ASSERT_NE(entry_inode, 0u);
  ASSERT_NE(list_inode, 0u);
  auto again = scheme.register_scheme("quillmar");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(inode(entry), entry_inode);
  EXPECT_EQ(inode(list), list_inode);
  // ...and what another program changed is put back.
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=other\nExec=/bin/false %u\n";
  std::ofstream(list) << "[Default Applications]\nx-scheme-handler/quillmar=other.desktop;\n";
  auto restored = scheme.register_scheme("quillmar");
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_NE(inode(entry), entry_inode);
  EXPECT_NE(inode(list), list_inode);
  EXPECT_FALSE(scheme.register_scheme("Quill mar"));

  const std::string link = "quillmar://auth/callback?code=1&state=%22a%22";
  GError* error = nullptr;
  ASSERT_TRUE(g_app_info_launch_default_for_uri(link.c_str(), nullptr, &error)) << (error ? error->message : "");
  EXPECT_EQ(wait_for_file(record), link + "\n");
}

// A FIFO where the desktop entry or the user's list of defaults should be is
// not waited on: the entry is written in its place, as a missing one is; the
// list is left as it is and the registration fails.
TEST_F(UrlHandlers, AFifoInPlaceOfTheEntryOrTheListIsNotWaitedOn) {
  auto os = std::make_shared<os::fake::FakeOs>(root_ / "fifo-app");
  write_recorder(os->executable_path().value(), root_ / "fifo-record");
  DesktopUrlScheme scheme("io.quillmar.fifo", os);
  const fs::path entry = root_ / "data" / "applications" / "io.quillmar.fifo.desktop";
  const fs::path list = root_ / "config" / "mimeapps.list";
  struct Case {
    const char* name;
    fs::path fifo;
    std::string error;
  };
  const Case cases[] = {
      {"the desktop entry", entry, ""},
      {"the list of defaults", list,
       "Making the program the scheme's handler failed: " + list.string() + " is not a regular file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(c.fifo.parent_path());
    fs::remove(c.fifo);
    ASSERT_EQ(::mkfifo(c.fifo.c_str(), 0600), 0);
    std::string error;
    EXPECT_TRUE(os::testing::ends_within(
        2s,
        [&] {
          auto registered = scheme.register_scheme("quillmar-fifo");
          error = registered ? std::string() : registered.error().message;
        },
        os::testing::release_fifos(root_)))
        << "waited on it";
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(fs::is_fifo(c.fifo), !c.error.empty()) << "the entry is replaced, the list left";
    fs::remove(c.fifo);
  }
}

TEST_F(UrlHandlers, TheOpenerSendsOnlyWebPagesToTheDefaultBrowser) {
  const fs::path record = root_ / "browser-record";
  const fs::path browser = root_ / "browser" / "browser.sh";
  write_recorder(browser, record);
  fs::create_directories(root_ / "data" / "applications");
  std::ofstream(root_ / "data" / "applications" / "test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Browser\nExec=" << browser.string()
      << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/file;"
         "x-scheme-handler/javascript;x-scheme-handler/quillmar-tarn;\nNoDisplay=true\n";
  // Its own section, after whatever the scheme's registration wrote.
  std::ofstream(root_ / "config" / "mimeapps.list", std::ios::app)
      << "\n[Default Applications]\n"
      << "x-scheme-handler/https=test-browser.desktop\nx-scheme-handler/http=test-browser.desktop\n"
      << "x-scheme-handler/file=test-browser.desktop\nx-scheme-handler/javascript=test-browser.desktop\n"
      << "x-scheme-handler/quillmar-tarn=test-browser.desktop\n";

  auto services = make_desktop_services(std::make_shared<MainQueue>(), std::this_thread::get_id());
  for (const char* refused : {"javascript:alert(1)", "file:///etc/passwd", "quillmar-tarn://show", "https:no-host",
                              "not a url"}) {
    EXPECT_FALSE(services.opener->open_url(refused)) << refused;
  }
  const std::string page = "https://signin.identity.example/authorize?client=desktop&x=%221%22";
  auto opened = services.opener->open_url(page);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(wait_for_file(record), page + "\n");
}

}  // namespace
}  // namespace qm::fw::gtk_backend
