/*
 * Checks that only a helper signed by the app's own signer is resolved and started, and that the
 * bytes checked are the bytes that run. The tests build a small certificate tree, sign an app
 * layout on disk with it, and let a fake system check signatures with the real POSIX code against
 * the test root. One group damages the layout and expects a given error text. Another swaps or
 * rewrites the helper around the check and the start, and reads the running process to see which
 * copy it came from. The last tests cover the thumbprint and the built program.
 */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "capture/helper_launch.hpp"
#include "os/fake/fake_os.hpp"
#include "helper_test_support.hpp"
#include "os/posix/posix_signature.hpp"
#include "os/special_files.hpp"

namespace qm::capture {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// These deleters let unique_ptr own the OpenSSL objects, so they are freed on every way out.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
  // Frees the whole chain, should further BIOs be pushed onto this one.
  void operator()(BIO* bio) const { BIO_free_all(bio); }
};

// A key and its certificate, issued by `issuer` or self-signed as a root.
struct Signer {
  std::unique_ptr<EVP_PKEY, KeyFree> key;
  std::unique_ptr<X509, CertFree> cert;

  // Without an issuer the certificate names and signs itself and may sign others; with one it is
  // an end certificate for signatures only. The issuer is needed only during the call.
  static Signer make(const char* name, const Signer* issuer) {
    Signer made{std::unique_ptr<EVP_PKEY, KeyFree>(EVP_EC_gen("P-256")), std::unique_ptr<X509, CertFree>(X509_new())};
    X509* cert = made.cert.get();
    static long serial = 1;
    // The field counts from zero, so 2 means version 3, which the extensions below need.
    X509_set_version(cert, 2);
    // CMS names a signer by issuer and serial number, so two signers under one root must not share
    // a serial. The counter steps first, so the first certificate gets 2.
    ASN1_INTEGER_set(X509_get_serialNumber(cert), ++serial);
    // Valid from an hour ago, so a clock that is slightly off does not reject it.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
    X509_set_pubkey(cert, made.key.get());
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    X509* issuer_cert = issuer ? issuer->cert.get() : cert;
    // The subject must be set by now: for a root this copies the certificate's own name.
    X509_set_issuer_name(cert, X509_get_subject_name(issuer_cert));
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer_cert, cert, nullptr, nullptr, 0);
    const char* constraints = issuer ? "critical,CA:FALSE" : "critical,CA:TRUE";
    const char* usage = issuer ? "critical,digitalSignature" : "critical,keyCertSign";
    // Both extensions are critical. A root gets CA:TRUE and keyCertSign; without them it could not
    // vouch for the certificates below it.
    for (auto [nid, value] : {std::pair{NID_basic_constraints, constraints}, std::pair{NID_key_usage, usage}}) {
      X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
      X509_add_ext(cert, extension, -1);
      // X509_add_ext stored a copy, so this one is still ours to free.
      X509_EXTENSION_free(extension);
    }
    // Comes last because the signature covers all the fields set above; a later change would break
    // it.
    X509_sign(cert, issuer ? issuer->key.get() : made.key.get(), EVP_sha256());
    return made;
  }

  std::string pem() const {
    std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(out.get(), cert.get());
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, so the text is copied before the BIO is freed.
    const long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
  }

  std::string thumbprint() const {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    X509_digest(cert.get(), EVP_sha1(), digest, &size);
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
      static constexpr char hex_digits[] = "0123456789ABCDEF";
      // Two upper-case digits a byte, the high half first: 0x3F gives "3F". The 20 bytes of a
      // SHA-1 make 40 characters.
      hex += hex_digits[digest[i] >> 4];
      hex += hex_digits[digest[i] & 0xF];
    }
    return hex;
  }

  // Writes the detached signature of `file` to `<file>.sig`, as the build does.
  void sign(const fs::path& file) const {
    std::unique_ptr<BIO, BioFree> in(BIO_new_file(file.c_str(), "rb"));
    // Binary mode signs the bytes as they are, without changing line ends, and detached mode
    // leaves the content out of the signature. The signer's certificate goes along, so a check
    // needs only the root. Signing again replaces an earlier .sig file.
    CMS_ContentInfo* cms = CMS_sign(cert.get(), key.get(), nullptr, in.get(), CMS_BINARY | CMS_DETACHED);
    ASSERT_NE(cms, nullptr);
    std::unique_ptr<BIO, BioFree> out(BIO_new_file((file.string() + ".sig").c_str(), "wb"));
    i2d_CMS_bio(out.get(), cms);
    CMS_ContentInfo_free(cms);
  }
};

// Signers made once: two under the anchor, one under another root.
struct Signers {
  // The order matters: members are initialised as declared, and each root must exist before the
  // signers it issues.
  Signer root = Signer::make("Test root", nullptr);
  Signer app = Signer::make("Test app signer", &root);
  Signer colleague = Signer::make("Test second signer", &root);
  Signer other_root = Signer::make("Other root", nullptr);
  Signer stranger = Signer::make("Signer under another root", &other_root);
};
const Signers& signers() {
  static const Signers made;
  return made;
}

// <base>/app holds the program and binaries/ the helper, both signed by the
// app's signer until a case changes that.
struct AppLayout {
  // Each path is built from the one declared before it, so the members must keep their order.
  // Creating binaries also creates the app folder above it.
  explicit AppLayout(const fs::path& base) : resources(base / "app") {
    fs::create_directories(binaries);
    write_text(program, "the program's bytes", true);
    write_text(helper, "the helper's bytes", true);
    signers().app.sign(program);
    signers().app.sign(helper);
  }
  const fs::path resources;
  const fs::path binaries = resources / "binaries";
  const fs::path program = resources / "quillmar";
  const fs::path helper = binaries / meeting_helper_file_name;
};

// The path must be free first, as a special file cannot be made over an existing one.
void replace_with(os::testing::Special kind, const fs::path& path) {
  fs::remove(path);
  ASSERT_TRUE(os::testing::make_special(kind, path)) << path;
}

class HelperFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The check works on the opened program file and takes the anchor by value, so it does not
    // depend on anything local to SetUp.
    os_.set_signer_check([anchor = signers().root.pem()](os::ProgramFile& file) {
      return os::posix::detached_signer_thumbprint(file, anchor);
    });
  }

  // Each case on a layout of its own.
  struct Case {
    const char* name;
    std::function<void(const AppLayout&)> change;
    const char* error;
  };
  // Each case gets a numbered folder, so a change made by one cannot reach the next. Resolving
  // must finish within 2 seconds, because opening a FIFO that has no writer would otherwise wait
  // for ever; such a case then fails and does not hang the run.
  void run(const std::vector<Case>& cases) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      const AppLayout app(dir_.path() / std::to_string(i));
      cases[i].change(app);
      std::string error;
      EXPECT_TRUE(os::testing::ends_within(
          std::chrono::seconds(2),
          [&] {
            auto resolved = resolve_meeting_helper(os_, app.resources, app.program);
            error = resolved ? std::string() : resolved.error().message;
          },
          os::testing::release_fifos(app.resources)))
          << "waited on a file";
      // An empty text stands for success, so a helper that is wrongly accepted shows up here as a
      // mismatch.
      EXPECT_EQ(error, cases[i].error);
    }
  }

  // Declared before the fake system, which is built on a folder inside it and must go first at the
  // end.
  TempDir dir_;
  os::fake::FakeOs os_{dir_.path() / "os"};
};

TEST_F(HelperFiles, ABundledHelperOfTheAppsSignerResolvesToItsCanonicalPath) {
  const AppLayout app(dir_.path());
  auto resolved = resolve_meeting_helper(os_, app.resources, app.program);
  ASSERT_TRUE(resolved) << resolved.error().message;
  EXPECT_EQ(resolved.value()->location().value(), fs::canonical(app.helper));

  // A resource folder reached through a link is compared in its canonical form.
  fs::create_directory_symlink(app.resources, dir_.path() / "linked-app");
  resolved = resolve_meeting_helper(os_, dir_.path() / "linked-app", app.program);
  ASSERT_TRUE(resolved) << resolved.error().message;
  EXPECT_EQ(resolved.value()->location().value(), fs::canonical(app.helper));
}

TEST_F(HelperFiles, OnlyARealFileInsideTheResourceFolderIsAccepted) {
  run({
      {"missing", [](const AppLayout& app) { fs::remove(app.helper); }, "Signed meeting helper is not bundled"},
      {"a link to a signed file inside",
       [](const AppLayout& app) {
         // The signature moves along with the file, so the target would pass every check and only
         // the link itself can be the reason for the refusal.
         fs::rename(app.helper, app.binaries / "real");
         fs::rename(app.helper.string() + ".sig", app.binaries / "real.sig");
         fs::create_symlink("real", app.helper);
       },
       "Meeting helper must not be a symbolic link"},
      {"a dangling link",
       [](const AppLayout& app) {
         // A link to nothing must be reported as a link, not as a missing helper, so the link
         // itself has to be looked at and not its target.
         fs::remove(app.helper);
         fs::create_symlink("nowhere", app.helper);
       },
       "Meeting helper must not be a symbolic link"},
      {"a folder",
       [](const AppLayout& app) {
         fs::remove(app.helper);
         fs::create_directory(app.helper);
       },
       "Meeting helper must be a bundled resource"},
      {"in a sibling folder sharing the name's start",
       [](const AppLayout& app) {
         // With the app in 4/app, the helper really lies in 4/app-other/binaries. As plain text
         // that path starts with 4/app, so the comparison must go by whole path components.
         const fs::path sibling = app.resources.string() + "-other";
         fs::create_directory(sibling);
         fs::rename(app.binaries, sibling / "binaries");
         fs::create_directory_symlink(sibling / "binaries", app.binaries);
       },
       "Meeting helper must be a bundled resource"},
      {"a FIFO", [](const AppLayout& app) { replace_with(os::testing::Special::Fifo, app.helper); },
       "Meeting helper must be a bundled resource"},
      {"a socket", [](const AppLayout& app) { replace_with(os::testing::Special::Socket, app.helper); },
       "Meeting helper must be a bundled resource"},
  });
}

// Most cases share one text, as neither file counts unless its own signature is valid. Only the
// colleague's signature gets further: it is valid under the root, so the comparison of the two
// signers is what refuses it.
TEST_F(HelperFiles, TheHelperMustBeValidlySignedByTheAppsSigner) {
  run({
      {"unsigned", [](const AppLayout& app) { fs::remove(app.helper.string() + ".sig"); },
       "Valid signed Windows app/helper required"},
      {"tampered after signing", [](const AppLayout& app) { write_text(app.helper, "the helper's bytez", true); },
       "Valid signed Windows app/helper required"},
      {"a signature of something else",
       [](const AppLayout& app) {
         // The copied signature is valid and from the right signer, but it covers the program's
         // bytes and not the helper's.
         fs::copy_file(app.program.string() + ".sig", app.helper.string() + ".sig",
                       fs::copy_options::overwrite_existing);
       },
       "Valid signed Windows app/helper required"},
      {"signed under another root", [](const AppLayout& app) { signers().stranger.sign(app.helper); },
       "Valid signed Windows app/helper required"},
      {"the app unsigned", [](const AppLayout& app) { fs::remove(app.program.string() + ".sig"); },
       "Valid signed Windows app/helper required"},
      {"another signer under the same root", [](const AppLayout& app) { signers().colleague.sign(app.helper); },
       "Recording helper signer differs from app"},
      {"a FIFO as its signature",
       [](const AppLayout& app) { replace_with(os::testing::Special::Fifo, app.helper.string() + ".sig"); },
       "Valid signed Windows app/helper required"},
      {"a socket as its signature",
       [](const AppLayout& app) { replace_with(os::testing::Special::Socket, app.helper.string() + ".sig"); },
       "Valid signed Windows app/helper required"},
      {"a FIFO as the app's signature",
       [](const AppLayout& app) { replace_with(os::testing::Special::Fifo, app.program.string() + ".sig"); },
       "Valid signed Windows app/helper required"},
      {"a FIFO as the app",
       [](const AppLayout& app) { replace_with(os::testing::Special::Fifo, app.program); },
       "Valid signed Windows app/helper required"},
  });
}

TEST_F(HelperFiles, SystemFailuresHaveTheirOwnTexts) {
  const AppLayout app(dir_.path());
  // One operation is made to fail at a time, and the text shows which step reported it. The layout
  // is otherwise correct, so without the failure the helper would resolve.
  const std::pair<const char*, const char*> cases[] = {
      {"supports_meeting_capture", "Meeting capture requires Windows10 1809 or later"},
      {"entry_info", "Signed meeting helper is not bundled"},
      {"open_program", "Meeting helper unavailable"},
      {"canonical_path", "App resources unavailable"},
      {"signer_thumbprint", "Windows signature check unavailable"},
  };
  for (const auto& [operation, error] : cases) {
    os_.fail_next(operation, "refused");
    auto resolved = resolve_meeting_helper(os_, app.resources, app.program);
    EXPECT_EQ(resolved ? std::string() : resolved.error().message, error) << operation;
    // Clears a failure that was not used up, which would otherwise strike in the next case.
    os_.clear_failures();
  }
}

// Swapping what the helper's path names, against the real checks and start.
class HelperSwap : public HelperFiles {
 protected:
  // The layout's helper is a signed copy of `cat` marked 'S'.
  void SetUp() override {
    // The base installs the signature check and must run first. The layout has signed other bytes
    // by then, so the helper is signed again after cat replaces them.
    HelperFiles::SetUp();
    write_cat(app.helper, 'S');
    signers().app.sign(app.helper);
  }
  // A copy of `cat` with one byte more at its end: it runs alike, and the
  // byte tells which copy a running process was started from.
  void write_cat(const fs::path& path, char mark) {
    // The loader goes by the program's headers and ignores bytes after the end, so the copies
    // behave the same.
    std::string bytes = read_text("/bin/cat");
    bytes += mark;
    write_text(path, bytes, true);
  }
  // A file under /proc, empty when its process is gone meanwhile.
  static std::string proc_text(const fs::path& path) {
    // Files such as stat report no size, so the text is read until the end and not by length.
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char chunk[65536];
    ssize_t got = 0;
    while ((got = ::read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(got));
    ::close(fd);
    return text;
  }
  // The mark of every child of this process: the helpers it started, from
  // whatever file they run.
  static std::vector<char> running_marks() {
    std::vector<char> marks;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      // The parent is the fourth field, after the name in parentheses.
      const std::string stat = proc_text(entry.path() / "stat");
      // The name may itself hold spaces or parentheses, so the search is for the last one. In "12
      // (cat) S 77 ..." the scan after it skips the S and reads 77 as the parent.
      const auto name_end = stat.rfind(')');
      if (name_end == std::string::npos) continue;
      int parent = 0;
      if (std::sscanf(stat.c_str() + name_end + 1, " %*c %d", &parent) != 1 || parent != ::getpid()) continue;
      // The running image itself, whatever its path names now.
      const std::string image = proc_text(entry.path() / "exe");
      // The last byte is the mark that write_cat() added. A child that has ended but is not yet
      // reaped has no readable image and is left out.
      if (!image.empty()) marks.push_back(image.back());
    }
    return marks;
  }
  // Resolves and starts the helper `rounds` times while `swap` runs beside;
  // each start that runs is looked at while its helper still runs.
  struct Outcome {
    int started = 0;
    int refused = 0;
    int unsigned_ran = 0;
  };
  // The swapper runs without a pause of its own, so the given function sets the pace. A refusal,
  // whether by the check or by the start, is a fair result while the file changes; only an
  // unsigned helper that runs counts against the rule.
  Outcome launch_while(const std::function<void()>& swap, std::chrono::seconds span) {
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      while (!stop) swap();
    });
    Outcome outcome;
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      auto helper = resolve_meeting_helper(os_, app.resources, app.program);
      if (!helper) {
        ++outcome.refused;
        continue;
      }
      auto launched = launch_native_capture(os_, *helper.value(), {test_session, test_scope});
      if (!launched) {
        ++outcome.refused;
        continue;
      }
      ++outcome.started;
      // Adds one for each child that runs the unsigned copy.
      for (char mark : running_marks()) outcome.unsigned_ran += mark == 'U';
      // Closed before the next round, so that running_marks() finds only the helper just started.
      launched.value()->close();
    }
    stop = true;
    // The thread uses locals of this method by reference, so it must end before the method
    // returns.
    swapper.join();
    return outcome;
  }
  // Starts `helper`: the signed copy is what runs.
  void expect_the_signed_helper_runs(os::ProgramFile& helper) {
    auto launched = launch_native_capture(os_, helper, {test_session, test_scope});
    ASSERT_TRUE(launched) << launched.error().message;
    // The echoed start line shows that the helper's own program is running, so the image read next
    // is the helper's.
    ASSERT_TRUE(next_line(*launched.value())) << "the helper answers";
    EXPECT_EQ(running_marks(), std::vector<char>{'S'});
    launched.value()->close();
  }
  // For 3 s of starts while `change` runs beside: the signed helper runs, no other.
  void expect_only_the_signed_helper_runs(const std::function<void()>& change) {
    const Outcome outcome = launch_while(change, std::chrono::seconds(3));
    EXPECT_EQ(outcome.unsigned_ran, 0);
    // Without a single start the count of unsigned runs would be zero for no good reason, so at
    // least one must succeed.
    EXPECT_GT(outcome.started, 0) << "the signed helper ran in none of " << outcome.refused << " tries";
    RecordProperty("started", outcome.started);
    RecordProperty("refused", outcome.refused);
  }

  const AppLayout app{dir_.path()};
};

TEST_F(HelperSwap, AnUnsignedHelperSwappedInAndOutNeverRuns) {
  const fs::path spare = app.binaries / "spare";
  write_cat(spare, 'U');
  // Exchanges the two names in one step, so the path always names one of them.
  const auto exchange = [&] {
    // The .sig file stays where it is and fits only the copy marked S. While the spare lies under
    // the helper's name, a check must refuse it; a swap after the check must not change what is
    // started.
    ASSERT_EQ(::renameat2(AT_FDCWD, spare.c_str(), AT_FDCWD, app.helper.c_str(), RENAME_EXCHANGE), 0);
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  };
  expect_only_the_signed_helper_runs(exchange);
}

TEST_F(HelperSwap, AFileRenamedOverTheCheckedPathIsNotWhatRuns) {
  auto helper = resolve_meeting_helper(os_, app.resources, app.program);
  ASSERT_TRUE(helper) << helper.error().message;
  // Between the check and the start, as a program racing the launch would.
  write_cat(app.binaries / "unsigned", 'U');
  // The rename gives the name to another file, while the resolved helper still stands for the one
  // that was checked. A start that went by the path would run the copy marked U.
  fs::rename(app.binaries / "unsigned", app.helper);
  expect_the_signed_helper_runs(*helper.value());
}

// The file rewritten in place between the check and the start, one byte
// at a time, as a program that watches for the check's end would.
TEST_F(HelperSwap, AHelperRewrittenInPlaceAfterItsCheckNeverRuns) {
  // The offset of the last byte, the mark. Writing there changes the very file that was checked,
  // so holding it open is not enough to keep its content.
  const off_t mark_at = static_cast<off_t>(fs::file_size(app.helper)) - 1;
  char mark = 'U';
  const auto rewrite = [&] {
    // While the file itself runs it cannot be opened for writing: that round is skipped.
    const int fd = ::open(app.helper.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      // The mark turns only after a successful write, so each write changes the byte: U over the
      // first S, then S again.
      if (::pwrite(fd, &mark, 1, mark_at) == 1) mark = mark == 'U' ? 'S' : 'U';
      ::close(fd);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  };
  expect_only_the_signed_helper_runs(rewrite);
}

TEST_F(HelperSwap, WhatWasCheckedStaysWhatIsCheckedAndStarted) {
  auto helper = resolve_meeting_helper(os_, app.resources, app.program);
  ASSERT_TRUE(helper) << helper.error().message;
  write_cat(app.helper, 'U');  // in place: the same file, other bytes
  // The held helper must still give the app's signer, although the file on disk no longer matches
  // its signature. The check therefore goes by the content taken when it was opened.
  auto again = read_signer_thumbprint(os_, *helper.value());
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again.value(), signers().app.thumbprint());
  expect_the_signed_helper_runs(*helper.value());
  EXPECT_FALSE(resolve_meeting_helper(os_, app.resources, app.program)) << "a new check reads the file anew";
}

// The result has two layers: an error when the check could not be made, and inside a success the
// thumbprint, if there is one. Both are tested before the text is read.
TEST(DetachedSignature, GivesTheSha1OfTheSignersCertificate) {
  TempDir dir;
  const fs::path file = dir.path() / "file";
  write_text(file, "content");
  signers().app.sign(file);
  auto opened = os::make_posix_os()->open_program(file);
  ASSERT_TRUE(opened);
  auto thumbprint = os::posix::detached_signer_thumbprint(*opened.value(), signers().root.pem());
  ASSERT_TRUE(thumbprint && thumbprint.value());
  EXPECT_EQ(*thumbprint.value(), signers().app.thumbprint());
  EXPECT_EQ(thumbprint.value()->size(), 40u);

  // An anchor that is no certificate is an error, not merely a file without a signer.
  auto unusable = os::posix::detached_signer_thumbprint(*opened.value(), "not a certificate");
  EXPECT_FALSE(unusable);
}

#ifdef QM_TEST_PROGRAM
// The build signs the program and its helper, and the program's own anchor
// accepts both, where the build left them and where an install puts them.
TEST(BuiltProgram, TheBuildsHelperPassesTheChecksInTheBuildTreeAndInstalled) {
  auto os = os::make_posix_os();
  const fs::path program = QM_TEST_PROGRAM;
  // Uses the real system, so no test root is involved: the helper must be found and accepted
  // beside the program as it was built.
  auto resolved = resolve_meeting_helper(*os, program.parent_path(), program);
  ASSERT_TRUE(resolved) << resolved.error().message;
  EXPECT_EQ(resolved.value()->location().value(), fs::canonical(QM_TEST_HELPER));

  TempDir prefix;
  // Runs the real install step into a temporary folder and waits up to a minute for it to succeed.
  auto install = os->start_process({QM_TEST_CMAKE,
                                    {"--install", QM_TEST_BUILD_DIR, "--prefix", prefix.path().string()},
                                    {},
                                    os::ChildStream::Null,
                                    os::ChildStream::Null,
                                    os::ChildStream::Null});
  ASSERT_TRUE(install);
  auto exit = install.value().child->wait_for_exit(std::chrono::seconds(60));
  ASSERT_TRUE(exit && exit->code == 0);
  fs::path installed;
  // Looks for the program by name, so the test does not depend on the folder the install puts it
  // in.
  for (const auto& entry : fs::recursive_directory_iterator(prefix.path())) {
    if (entry.path().filename() == "quillmar") installed = entry.path();
  }
  ASSERT_FALSE(installed.empty());
  resolved = resolve_meeting_helper(*os, installed.parent_path(), installed);
  ASSERT_TRUE(resolved) << resolved.error().message;
  EXPECT_EQ(resolved.value()->path(), installed.parent_path() / "binaries" / meeting_helper_file_name);
}
#endif

}  // namespace
}  // namespace qm::capture
