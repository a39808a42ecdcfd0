#include "common/clock.hpp"

#include <concepts>

namespace qm {
namespace {

// A point of time and a length of time do not stand in for each other.
template <class A, class B>
concept addable = requires(A a, B b) { a + b; };

static_assert(!addable<MonotonicTime, MonotonicTime>);
static_assert(addable<MonotonicTime, Duration>);
static_assert(std::same_as<decltype(MonotonicTime{} - MonotonicTime{}), Duration>);
static_assert(!std::convertible_to<MonotonicTime, Duration>);
static_assert(!std::convertible_to<Duration, MonotonicTime>);

}  // namespace
}  // namespace qm
