// The response writers: headers, status handling, the plain-text fallback and named answers.
#include "handlers/respond.h"

#include <gtest/gtest.h>

#include <limits>

namespace corvane::handlers {
namespace {

// Calls the response writers on plain Response objects and compares the body text exactly, down to
// its closing line feed. writeError and Reply set a status together with a JSON error object,
// whereas writeJSON keeps the status it finds. A value that can't be encoded makes writeJSON give
// up on JSON and turn the response into a 500.
TEST(WriteError, StatusContentTypeAndBody) {
  http::Response r;
  writeError(r, "User not found", 404);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.headers.GetOr("Content-Type"), "application/json");
  EXPECT_EQ(r.body, "{\"error\":\"User not found\"}\n");
}

TEST(Reply, AnswerIsWrittenAsWriteErrorWritesIt) {
  const http::Response r = Reply(Answer{409, "User already exists"});
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.headers.fields().size(), 1u);
  EXPECT_EQ(r.headers.GetOr("Content-Type"), "application/json");
  EXPECT_EQ(r.body, "{\"error\":\"User already exists\"}\n");
}

TEST(WriteJSON, LeavesStatusAndEndsWithLineFeed) {
  http::Response r;
  r.status = 201;
  writeJSON(r, json::Object{{"user", 1}, {"authenticated", true}});
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.headers.GetOr("Content-Type"), "application/json");
  // The members were given in the other order; the output puts authenticated before user.
  EXPECT_EQ(r.body, "{\"authenticated\":true,\"user\":1}\n");
}

TEST(WriteJSON, AbsentAndEmptyLists) {
  http::Response absent, empty;
  writeJSON(absent, json::Value());
  writeJSON(empty, json::Array{});
  EXPECT_EQ(absent.body, "null\n");
  EXPECT_EQ(empty.body, "[]\n");
}

TEST(WriteJSON, UnencodableValueFallsBackToPlainText500) {
  http::Response r;
  // A length set earlier would be wrong for the 26-byte fallback body, so it has to disappear.
  r.headers.Set("Content-Length", "12");
  // JSON has no way to write NaN.
  writeJSON(r, json::Object{{"x", std::numeric_limits<double>::quiet_NaN()}});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.headers.GetOr("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.headers.GetOr("X-Content-Type-Options"), "nosniff");
  EXPECT_FALSE(r.headers.Has("Content-Length"));
  EXPECT_EQ(r.body, "Failed to encode response\n");
}

}  // namespace
}  // namespace corvane::handlers
