// The committed URL and bridge document through sequences of engine events, as
// WebKitGTK delivers them (load events, URI notifications, the bridge's hellos).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/gtk/committed_page.hpp"

namespace qm::fw::gtk_backend {
namespace {

// Steps: "request", "sent U", "start", "commit U", "finish", "uri U", "hello D";
// checks: "= U" (the committed URL), "current D", "stale D".
void play(CommittedPage& page, const std::vector<std::string>& steps) {
  // Steps act on the page the caller passes in, so its state carries over from one call of play to
  // the next.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Splitting is by whitespace: "commit a" gives verb "commit" and arg "a", while "finish"
    // leaves arg empty. A URL or document name in a step therefore cannot contain a space.
    std::istringstream in(steps[i]);
    std::string verb;
    std::string arg;
    in >> verb >> arg;
    SCOPED_TRACE("step " + std::to_string(i) + ": " + steps[i]);
    // Event verbs only change the page and check verbs only read it, so a check can stand between
    // two events without altering the sequence. A failed check lets the remaining steps run,
    // whereas an unknown verb ends this play.
    if (verb == "request") page.request_begins();
    else if (verb == "sent") page.request_sent(arg);
    else if (verb == "start") page.load_started();
    else if (verb == "commit") page.load_committed(arg);
    else if (verb == "finish") page.load_finished();
    else if (verb == "uri") page.uri_changed(arg);
    else if (verb == "hello") page.hello(arg);
    else if (verb == "=") EXPECT_EQ(page.url(), arg);
    else if (verb == "current") EXPECT_TRUE(page.is_current(arg));
    else if (verb == "stale") EXPECT_FALSE(page.is_current(arg));
    else FAIL() << "unknown step";
  }
}

// Each sequence pins down when a URI notification counts. Between a request or a start and its
// commit, the notified URL is provisional: after "commit a", "start", "uri b" the page still
// answers a. Outside of a load the same notification is a same-document change and takes effect at
// once, as "uri a#h" does after "finish".
TEST(CommittedPage, FollowsTheCommittedLoadThroughEventSequences) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;
  };
  // In the document cases a commit makes the former document stale even before the new one has
  // said hello. After "hello db", a late "hello da" changes nothing; after a fresh commit, "hello
  // da" is accepted again, although da was superseded before.
  const std::vector<Case> cases = {
      {"a requested load shows its URL before it starts; it counts from the commit",
       {"commit a", "request", "uri b", "sent b", "= a", "start", "uri b", "= a", "commit b", "= b", "finish", "= b"}},
      {"a server redirect shows the new URL before the commit",
       {"commit a", "start", "uri r", "= a", "uri s", "= a", "commit s", "= s", "finish", "= s"}},
      {"a request refused before it starts leaves the page; later changes count again",
       {"commit a", "request", "uri b", "sent b", "uri a", "= a", "uri a#x", "= a#x"}},
      {"a provisional failure keeps the committed URL",
       {"commit a", "start", "uri b", "finish", "= a", "uri a", "= a", "uri a#after", "= a#after"}},
      {"a requested load that fails before its commit keeps the committed URL",
       {"commit a", "request", "uri b", "sent b", "start", "finish", "= a"}},
      {"same-document changes (hash, pushState) are committed",
       {"commit a", "finish", "uri a#h", "= a#h", "uri a/pushed", "= a/pushed"}},
      {"a document is current from its hello after the commit until the next commit",
       {"commit a", "stale da", "hello da", "current da", "start", "current da", "commit b", "stale da", "hello db",
        "current db", "stale da"}},
      {"a call from the pagehide of a superseded document is stale, and its later hello names nothing",
       {"commit a", "hello da", "start", "commit b", "stale da", "hello db", "hello da", "current db", "stale da"}},
      {"a page back from the back-forward cache says hello again with its old document",
       {"commit a", "hello da", "start", "commit b", "hello db", "start", "commit a", "= a", "stale da", "stale db",
        "hello da", "current da", "stale db"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new page for each case, so no URL or document is left over from the one before.
    CommittedPage page;
    play(page, c.steps);
  }
}

// Forgetting takes away only the document: da turns stale without a commit, while the committed
// URL stays a.
TEST(CommittedPage, NoDocumentIsCurrentOnceForgotten) {
  CommittedPage page;
  play(page, {"commit a", "hello da", "current da"});
  page.forget_document();
  play(page, {"stale da", "= a"});
}

}  // namespace
}  // namespace qm::fw::gtk_backend
