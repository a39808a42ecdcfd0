#include "os/posix/posix_signature.hpp"

#include <climits>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <span>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "os/posix/posix_files.hpp"

namespace qm::os::posix {
namespace {

// The generated file holds `constexpr char built_in_trust_anchor_pem[] = R"...";`.
#include "os/trust_anchor.inc"

// A signature larger than this is not one this build made.
constexpr std::size_t max_signature_bytes = 1 << 20;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free_all(bio); }
};
struct CmsFree {
  void operator()(CMS_ContentInfo* cms) const { CMS_ContentInfo_free(cms); }
};
struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct SignersFree {
  void operator()(STACK_OF(X509) * signers) const { sk_X509_free(signers); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

// Leaves OpenSSL's per-thread error queue empty, whatever happened.
struct ErrorQueueCleared {
  ~ErrorQueueCleared() { ERR_clear_error(); }
};

Result<std::unique_ptr<X509_STORE, StoreFree>> anchor_store(std::string_view pem) {
  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  if (!store || pem.size() > INT_MAX) return make_error("The signature verifier cannot start.");
  Bio source(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!source) return make_error("The signature verifier cannot start.");
  int added = 0;
  while (std::unique_ptr<X509, CertFree> cert{PEM_read_bio_X509(source.get(), nullptr, nullptr, nullptr)}) {
    if (X509_STORE_add_cert(store.get(), cert.get()) != 1) return make_error("The signature trust anchor is unusable.");
    ++added;
  }
  if (added == 0) return make_error("The signature trust anchor is unusable.");
  // A signature tells who built the file; a certificate that expires after the
  // build must not stop an installed copy from working.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_NO_CHECK_TIME);
  // Code-signing certificates carry no e-mail purpose.
  X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
  return store;
}

// Read whole within the bound before it is parsed, as any file of ours is
// read: a FIFO or other special file there is refused without a wait.
std::unique_ptr<CMS_ContentInfo, CmsFree> read_signature(const std::filesystem::path& path) {
  auto bytes = read_file(path, max_signature_bytes);
  if (!bytes) return nullptr;
  Bio memory(BIO_new_mem_buf(bytes.value().data(), static_cast<int>(bytes.value().size())));
  if (!memory) return nullptr;
  return std::unique_ptr<CMS_ContentInfo, CmsFree>(d2i_CMS_bio(memory.get(), nullptr));
}

// A source BIO that reads the open file from its start, never by its path.
struct ProgramSource {
  ProgramFile* file;
  std::uint64_t offset;
};

int program_read(BIO* bio, char* out, int size) {
  auto* source = static_cast<ProgramSource*>(BIO_get_data(bio));
  if (size <= 0) return 0;
  auto got = source->file->read_at(
      source->offset, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out), static_cast<std::size_t>(size)));
  if (!got) return -1;
  source->offset += got.value();
  return static_cast<int>(got.value());
}

long program_ctrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int program_create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* program_method() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "program file");
    if (made) {
      BIO_meth_set_read(made, program_read);
      BIO_meth_set_ctrl(made, program_ctrl);
      BIO_meth_set_create(made, program_create);
    }
    return made;
  }();
  return method;
}

std::string upper_hex(const unsigned char* bytes, unsigned int size) {
  static constexpr char hex_digits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned int i = 0; i < size; ++i) {
    text += hex_digits[bytes[i] >> 4];
    text += hex_digits[bytes[i] & 0xF];
  }
  return text;
}

}  // namespace

std::string_view built_in_trust_anchor() { return built_in_trust_anchor_pem; }

Result<std::optional<std::string>> detached_signer_thumbprint(ProgramFile& file, std::string_view trust_anchor_pem) {
  ErrorQueueCleared cleared;
  auto store = anchor_store(trust_anchor_pem);
  if (!store) return store.error();
  const std::optional<std::string> unsigned_file;

  auto cms = read_signature(std::filesystem::path(file.path().native() + ".sig"));
  if (!cms) return unsigned_file;
  const BIO_METHOD* method = program_method();
  if (!method) return make_error("The signature verifier cannot start.");
  ProgramSource source{&file, 0};
  Bio content(BIO_new(method));
  if (!content) return make_error("The signature verifier cannot start.");
  BIO_set_data(content.get(), &source);
  if (CMS_verify(cms.get(), nullptr, store.value().get(), content.get(), nullptr, CMS_BINARY) != 1) {
    return unsigned_file;
  }
  std::unique_ptr<STACK_OF(X509), SignersFree> signers(CMS_get0_signers(cms.get()));
  if (!signers || sk_X509_num(signers.get()) != 1) return unsigned_file;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (X509_digest(sk_X509_value(signers.get(), 0), EVP_sha1(), digest, &size) != 1 || size != 20) {
    return make_error("The signature verifier failed.");
  }
  return std::optional<std::string>(upper_hex(digest, size));
}

}  // namespace qm::os::posix
