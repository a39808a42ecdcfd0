// The backend-design check reads the declarations a header makes public and
// finds those the document's table leaves out.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { declarations, missing } from '../../tools/check_backend_doc.mjs';

const header = `
#pragma once
#include "x.hpp"  // "//" in a string below must not hide a statement
namespace qm::fw {
inline constexpr const char* origin = "scheme://host";
bool is_origin(std::string_view url);
using Handler = std::function<void(int code)>;
inline constexpr std::size_t bound = std::size_t(90) << 20;
enum class Kind { A, B };
class Thing : public Base {
 public:
  explicit Thing(Sink sink) : sink_(std::move(sink)) {}
  Thing(const Thing&) = delete;
  Thing& operator=(Thing&& other) noexcept;
  virtual ~Thing() = default;
  template <class T>
  Thing& manage(std::shared_ptr<T> value) {
    if (!ok(value)) fail("no");
    return *this;
  }
  virtual Result<std::shared_ptr<Window>> make(Config config, Source source = {}) = 0;
  bool done() const { return !sink_; }
  State& state() override { return state_; }
  std::function<Result<nlohmann::json>(App& app)> body;
  struct Request { std::string text; };
 protected:
  void helper();
 private:
  struct Hidden { void inner(); };
  static void fatal(const char* what);
  std::shared_ptr<Registry> managed = std::make_shared<Registry>();
};
struct Plain {
  static Plain local(std::string path) { return {std::move(path)}; }
};
}  // namespace qm::fw
`;

test('public methods and free functions are found; the rest is not', () => {
  assert.deepEqual(declarations(header), ['is_origin', 'Thing::manage', 'Thing::make', 'Thing::done', 'Plain::local']);
});

test('a name is covered only by the first cell of a table row', () => {
  const doc = [
    '| `Thing::make` | CreateWindowExW | test |',
    '| other | mentions `Thing::done` and is_origin |',
    '`Plain::local` outside a table',
    '| `Other::is_origin` |',
  ].join('\n');
  assert.deepEqual(missing(['Thing::make', 'Thing::done', 'is_origin', 'Plain::local'], doc),
                   ['Thing::done', 'is_origin', 'Plain::local']);
});
