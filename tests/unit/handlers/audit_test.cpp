// The audit line: one layout for every event, the peer's address without its port, and
// addresses cut and escaped as every logged value.
#include "handlers/audit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/log.h"

namespace corvane::handlers::audit {
namespace {

// Checks ClientAddress on its own, then the complete line that Record produces. The line tests
// share a fixture that swaps in its own log sink, so what Record logs arrives as strings in lines_
// and is compared as text. In the address table, a string without a port or with an unclosed
// bracket gives an empty address; the line tests show an empty peer written as null.
TEST(AuditAddress, ThePeerWithoutItsPort) {
  const struct {
    const char* remote;
    const char* address;
  } cases[] = {
      {"127.0.0.1:51234", "127.0.0.1"},
      {"[::1]:8080", "::1"},
      {"[2001:db8::7]:443", "2001:db8::7"},
      {"unknown", ""},  // the socket could not say
      {"[::1", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remote);
    EXPECT_EQ(ClientAddress(c.remote), c.address);
  }
}

class AuditLine : public ::testing::Test {
 protected:
  void SetUp() override {
    // Builds an owned string from the view, so the line can still be examined after the logging
    // call has returned.
    log::SetSink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  // The sink captures this fixture, so it must be gone before the fixture is; a later log call
  // would otherwise write into a destroyed vector.
  void TearDown() override { log::SetSink(nullptr); }
  std::vector<std::string> lines_;
};

TEST_F(AuditLine, EveryMemberIsWrittenNullWhereItDoesNotApply) {
  Record(Event::kSignIn, Outcome::kRefused, Reason::kUnknownUser, {}, ByEmail("a\"<b>@x"),
         "[::1]:9");
  Record(Event::kEnrolmentLinkCreate, Outcome::kSuccess, Reason::kNone, {}, Party{7, "admin@x"},
         "");
  ASSERT_EQ(lines_.size(), 2u);
  // The timestamp differs on every run, so both comparisons stop just before it.
  const std::string time = ",\"time\":\"";
  EXPECT_EQ(lines_[0].substr(0, lines_[0].find(time)),
            "{\"level\":\"info\",\"msg\":\"audit: sign_in refused (unknown_user)\",\"audit\":true,"
            "\"event\":\"sign_in\",\"outcome\":\"refused\",\"reason\":\"unknown_user\","
            "\"actor_id\":null,\"actor_email\":null,\"subject_id\":null,"
            "\"subject_email\":\"a\\\"\\u003cb\\u003e@x\",\"address\":\"::1\"");
  EXPECT_EQ(lines_[1].substr(0, lines_[1].find(time)),
            "{\"level\":\"info\",\"msg\":\"audit: enrolment_link_create success\",\"audit\":true,"
            "\"event\":\"enrolment_link_create\",\"outcome\":\"success\",\"reason\":null,"
            "\"actor_id\":null,\"actor_email\":null,\"subject_id\":7,"
            "\"subject_email\":\"admin@x\",\"address\":null");
}

TEST_F(AuditLine, LongAddressesAreCut) {
  const std::string email = std::string(5000, 'a') + "@x";
  Record(Event::kApprove, Outcome::kSuccess, Reason::kNone, ByEmail(email), ByEmail(email), "");
  ASSERT_EQ(lines_.size(), 1u);
  // 5000 letters plus "@x" make the 5002 bytes. The member name after the marker ties this match
  // to actor_email.
  EXPECT_NE(lines_[0].find("\u2026[cut: 5002 bytes]\",\"subject_id\""), std::string::npos);
  EXPECT_EQ(lines_[0].find(email), std::string::npos);
}

}  // namespace
}  // namespace corvane::handlers::audit
