/*
 * Checks that a Reply passes one outcome to its sink: the first answer counts, later ones are
 * ignored, and a Reply that goes away unanswered sends an error of its own.
 */
#include "framework/reply.hpp"

#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace qm::fw {
namespace {

// A reply whose answers land in `sent`.
Reply recording(std::vector<Result<nlohmann::json>>& sent) {
  // Keeps a reference, so `sent` must outlive the Reply, whose destructor may still call the sink.
  return Reply([&sent](Result<nlohmann::json> outcome) { sent.push_back(std::move(outcome)); });
}

std::string error_text(const Result<nlohmann::json>& outcome) {
  return outcome.ok() ? "(ok)" : outcome.error().message;
}

TEST(Reply, AnswersOnceAndOnlyOnce) {
  std::vector<Result<nlohmann::json>> sent;
  {
    Reply reply = recording(sent);
    EXPECT_FALSE(reply.answered());
    reply(nlohmann::json(1));
    EXPECT_TRUE(reply.answered());
    reply(nlohmann::json(2));
    reply(make_error("late"));
  }
  // Checked after the scope has ended, so that the destructor of an answered reply is seen to add
  // nothing.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].value(), nlohmann::json(1));
}

TEST(Reply, UnansweredAnswersWithAnErrorWhenItGoes) {
  const struct {
    const char* what;
    void (*drop)(Reply& reply);
  } cases[] = {
      {"destroyed", [](Reply&) {}},
      {"moved and then destroyed", [](Reply& reply) { Reply moved = std::move(reply); }},
      {"replaced by another", [](Reply& reply) { reply = Reply(); }},
  };
  for (const auto& c : cases) {
    std::vector<Result<nlohmann::json>> sent;
    {
      Reply reply = recording(sent);
      c.drop(reply);
    }
    // In the moved case two objects are destroyed, and the moved-from one must stay silent.
    ASSERT_EQ(sent.size(), 1u) << c.what;
    EXPECT_EQ(error_text(sent[0]), Reply::dropped_text) << c.what;
  }
}

TEST(Reply, ASinkThatThrowsStaysInsideTheDrop) {
  // A destructor that let it through would end the process.
  { Reply failing([](Result<nlohmann::json>) { throw std::runtime_error("sink gone"); }); }
  SUCCEED();
}

}  // namespace
}  // namespace qm::fw
