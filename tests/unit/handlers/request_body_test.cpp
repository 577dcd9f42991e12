// Reading members of a request body: letter case, absent and null members, the last match,
// and members of the wrong type.
#include "handlers/request_body.h"

#include <gtest/gtest.h>

namespace corvane::handlers {
namespace {

// Each body is read twice, into true and into false, so "left alone" shows as both starts
// surviving and a value found shows as both becoming it.
TEST(JsonBodyBool, ReadsTheLastMatchAndLeavesAbsenceAlone) {
  const struct {
    const char* body;
    bool ok;
    bool from_true;
    bool from_false;
  } cases[] = {
      {R"({})", true, true, false},
      {R"(null)", true, true, false},
      {R"({"approved":null})", true, true, false},
      {R"({"other":false})", true, true, false},
      {R"({"approved":true})", true, true, true},
      {R"({"approved":false})", true, false, false},
      {R"({"APPROVED":false})", true, false, false},
      {R"({"approved":true,"Approved":false})", true, false, false},
      {R"({"approved":false,"Approved":null})", true, false, false},
      {R"({"approved":"true"})", false, true, false},
      {R"({"approved":1})", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto body = JsonBody::Parse(c.body);
    ASSERT_TRUE(body.has_value()) << body.error().text();
    bool from_true = true, from_false = false;
    EXPECT_EQ(body->Bool("approved", from_true).has_value(), c.ok);
    EXPECT_EQ(body->Bool("approved", from_false).has_value(), c.ok);
    EXPECT_EQ(from_true, c.from_true);
    EXPECT_EQ(from_false, c.from_false);
  }
}

TEST(JsonBodyBool, WrongTypeNamesTheMember) {
  const auto body = JsonBody::Parse(R"({"Approved":"yes"})");
  ASSERT_TRUE(body.has_value());
  bool approved = false;
  const auto read = body->Bool("approved", approved);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, ErrorKind::kMalformed);
  EXPECT_EQ(read.error().text(), "request body member \"approved\" has the wrong type");
}

}  // namespace
}  // namespace corvane::handlers
