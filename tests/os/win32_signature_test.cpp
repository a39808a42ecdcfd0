// The Windows form of the signer check and of the version gate.
#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "os/win32/win32_signature.hpp"
#include "os/win32/win32_version.hpp"
#include "test_support.hpp"

namespace qm::os::win32 {
namespace {

TEST(Win32Signature, AThumbprintIsFortyHexDigitsAfterTrimmingFromAScriptThatSucceeded) {
  // Forty characters: 16 with small letters, 6 capitals, then 10 digits, 6 capitals and "01". Both
  // cases of letters occur, and the expected result is the same text, so the reader must not
  // change the case.
  const std::string digits = "0123456789abcdefABCDEF0123456789ABCDEF01";
  struct Case {
    const char* name;
    std::optional<int> exit_code;
    std::string output;
    std::optional<std::string> thumbprint;
  };
  // Each refused output differs from the good one in a single point. substr(1) drops one digit to
  // give 39; adding "g" or the byte 0xff brings the length back to 40, so only the character
  // itself can be the reason. The last two rows keep good digits and vary the exit code alone: a
  // failing one or none at all gives no thumbprint.
  const std::vector<Case> cases = {
      {"plain", 0, digits, digits},
      {"blank lines and spaces around", 0, "\r\n  " + digits + " \r\n\r\n", digits},
      {"Unicode white space around", 0, "\xc2\xa0" + digits + "\xe3\x80\x80", digits},
      {"39 digits", 0, digits.substr(1), std::nullopt},
      {"41 digits", 0, digits + "0", std::nullopt},
      {"a digit that is no hexadecimal one", 0, digits.substr(1) + "g", std::nullopt},
      {"white space inside", 0, digits.substr(0, 20) + " " + digits.substr(20), std::nullopt},
      {"invalid UTF-8", 0, digits.substr(1) + "\xff", std::nullopt},
      {"unsigned: exit code 2", 2, "", std::nullopt},
      {"digits with a failing exit code", 1, digits, std::nullopt},
      {"ended from outside", std::nullopt, digits, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(thumbprint_from_output(c.exit_code, c.output), c.thumbprint);
  }
  // Pins the length of the script, so an edit that makes it longer or shorter has to be repeated
  // here.
  EXPECT_EQ(signature_script.size(), 176u);
}

std::filesystem::path powershell_path() {
  std::vector<wchar_t> folder(MAX_PATH);
  // On success the returned length leaves out the closing null, so building the string from
  // pointer and size cuts off the unused rest of the MAX_PATH buffer.
  const UINT size = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  return std::filesystem::path(std::wstring(folder.data(), size)) / "WindowsPowerShell" / "v1.0" / "powershell.exe";
}

// Windows runs the real script: this unsigned test program has no signer.
// Wine has only a stand-in PowerShell that answers nothing: there the test
// child takes its place for a while, to show what reaches PowerShell and what
// its answers give.
TEST(Win32Signature, TheSignatureScriptGetsTheFileByTheEnvironmentAndItsAnswerIsRead) {
  auto own = testing::system_os()->executable_path();
  ASSERT_TRUE(own);
  const std::filesystem::path powershell = powershell_path();
  auto own_signer = authenticode_thumbprint(own.value());
  ASSERT_TRUE(own_signer) << own_signer.error().message;
  // An unsigned file is a successful check with an empty result; an error is kept for a check that
  // could not run.
  EXPECT_EQ(own_signer.value(), std::nullopt);
  if (!testing::under_wine()) return;

  // Appended to the native string, so the whole name stays: powershell.exe becomes
  // powershell.exe.wine in the same folder.
  const std::filesystem::path wines_own = powershell.native() + L".wine";
  std::filesystem::rename(powershell, wines_own);
  // Runs while no file has the PowerShell name. The result is looked at only after restore exists,
  // because a failed ASSERT returns at once and would otherwise leave the renamed file behind.
  auto missing = authenticode_thumbprint(own.value());
  std::filesystem::copy_file(testing::test_child(), powershell);
  struct Restore {
    std::filesystem::path from, to;
    ~Restore() {
      std::error_code ignored;
      // rename replaces the copied test child with the original. The overload with an error code
      // is needed because an exception leaving a destructor would end the process.
      std::filesystem::rename(from, to, ignored);
    }
  } restore{wines_own, powershell};
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Windows signature check unavailable");

  testing::TempFolder temp;
  // A path that a command text would have to quote.
  const std::filesystem::path signed_file = temp.path() / std::filesystem::path(u8"signed 'file' $x é.exe");
  const std::filesystem::path unsigned_file = temp.path() / "unsigned.exe";
  const std::filesystem::path wrong_file = temp.path() / "wrong.exe";
  // One byte is enough for the file to exist. The answer for a file lies beside it, under its full
  // name with .thumbprint appended; unsigned.exe gets none.
  std::ofstream(signed_file).put('x');
  std::ofstream(unsigned_file).put('x');
  std::ofstream(std::filesystem::path(signed_file.native() + L".thumbprint"))
      << "\r\n 00112233445566778899AABBCCDDEEFF00112233 \r\n";
  std::ofstream(std::filesystem::path(wrong_file.native() + L".thumbprint")) << "0011";

  const auto signed_result = authenticode_thumbprint(signed_file);
  const auto unsigned_result = authenticode_thumbprint(unsigned_file);
  const auto wrong_result = authenticode_thumbprint(wrong_file);
  // All three calls succeed as checks, although only one yields a thumbprint: the padded 40 digits
  // come back trimmed, while "0011" has four digits and counts as no signer.
  ASSERT_TRUE(signed_result && unsigned_result && wrong_result);
  EXPECT_EQ(signed_result.value(), "00112233445566778899AABBCCDDEEFF00112233");
  EXPECT_EQ(unsigned_result.value(), std::nullopt);
  EXPECT_EQ(wrong_result.value(), std::nullopt);
}

TEST(Win32Version, MeetingCaptureNeedsWindows10Build17763OrLater) {
  struct Case {
    WindowsVersion version;
    bool records;
  };
  // 17762 and 17763 stand on either side of the limit. The row 11.0.0 has a lower build number
  // than the limit and still passes, so the major version has to be compared before the build.
  const std::vector<Case> cases = {
      {{6, 3, 9600}, false}, {{10, 0, 17762}, false}, {{10, 0, 17763}, true},
      {{10, 0, 22631}, true}, {{11, 0, 0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version.build);
    EXPECT_EQ(records_meetings(c.version), c.records);
  }
  const auto running = windows_version();
  ASSERT_TRUE(running);
  EXPECT_GE(running->major, 6u);
}

}  // namespace
}  // namespace qm::os::win32
#endif
