// What the hooks count shows up under the right labels, and the whole exposition is well
// formed: every family announced before its samples, every label value present from the start.
#include "metrics/registry.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <sstream>
#include <string_view>

namespace corvane::metrics {
namespace {

// Store operation labels, by position, as the store hands them over.
constexpr std::array<std::string_view, 2> kStoreOperations = {"get_user", "set_user_groups"};
// Indexes into kStoreOperations: reorder that array and these must follow, or timings land under
// the wrong label.
constexpr std::size_t kGetUser = 0;
constexpr std::size_t kSetUserGroups = 1;

// Each test gets its own registry, so its counts start from zero whatever ran before.
class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest()
      : registry_("9.8.7",
                  std::chrono::system_clock::time_point(std::chrono::milliseconds(1766000000500)),
                  kStoreOperations) {
    // The position in this list is the row that CountAnswer takes. Rows 1 and 2 carry the same
    // pattern and must share one set of series; row 4 and beyond have no name and count as
    // "other".
    registry_.NameRoutes({"/api/login/finish", "/api/users/{id}", "/api/users/{id}", "/*"});
  }

  // The value of the sample line in `registry`'s exposition that starts with `series`
  // followed by a space.
  static std::string Value(const Registry& registry, std::string_view series) {
    std::istringstream lines(registry.Scrape());
    for (std::string line; std::getline(lines, line);) {
      // The space after `series` keeps a name from matching a longer one that starts with it, and
      // the size check keeps that index inside the line.
      if (line.size() > series.size() && line.starts_with(series) && line[series.size()] == ' ') {
        return line.substr(series.size() + 1);
      }
    }
    // Distinct from "0", so a missing series can't pass for one that has counted nothing. Where a
    // test hands the result to std::stoull, this text makes it throw and the test fails.
    return "(absent)";
  }
  std::string Value(std::string_view series) const { return Value(registry_, series); }

  Registry registry_;
};

TEST_F(RegistryTest, AnswersCountByRouteRowAndStatusClass) {
  struct Case {
    std::size_t row;
    int status;
    std::string_view series;
  };
  // The cases share one registry, so counts build up from case to case: "/api/users/{id}" with 4xx
  // goes from 0 to 1 through row 1, then from 1 to 2 through row 2. That is why each case compares
  // with the value just before it.
  const Case cases[] = {
      {0, 200, R"(corvane_http_requests_total{route="/api/login/finish",code="2xx"})"},
      {0, 299, R"(corvane_http_requests_total{route="/api/login/finish",code="2xx"})"},
      {1, 301, R"(corvane_http_requests_total{route="/api/users/{id}",code="3xx"})"},
      {1, 400, R"(corvane_http_requests_total{route="/api/users/{id}",code="4xx"})"},
      {2, 404,
       R"(corvane_http_requests_total{route="/api/users/{id}",code="4xx"})"},  // same pattern
      {3, 499, R"(corvane_http_requests_total{route="/*",code="4xx"})"},
      {3, 500, R"(corvane_http_requests_total{route="/*",code="5xx"})"},
      {4, 405, R"(corvane_http_requests_total{route="other",code="4xx"})"},
      {99, 301, R"(corvane_http_requests_total{route="other",code="3xx"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.series);
    const std::string before = Value(c.series);
    CountAnswer(&registry_, c.row, c.status);
    EXPECT_EQ(Value(c.series), std::to_string(std::stoull(before) + 1));
  }
  // No case above gave this route a 5xx, yet the series must be there and read 0.
  EXPECT_EQ(Value(R"(corvane_http_requests_total{route="/api/users/{id}",code="5xx"})"), "0");
}

TEST_F(RegistryTest, AuthCeremoniesConnectionsAndStore) {
  CountAuth(&registry_, AuthOutcome::kAllowed);
  CountAuth(&registry_, AuthOutcome::kAllowed);
  CountAuth(&registry_, AuthOutcome::kForbidden);
  CountCeremony(&registry_, CeremonyKind::kDiscoverableLogin, true);
  CountCeremony(&registry_, CeremonyKind::kEnrolment, false);
  {
    // The connections count while these objects live: two at the check inside the block, none
    // after it. The timing is likewise recorded when its object is destroyed, so its count is read
    // only after the block ends.
    const OpenConnection first(&registry_);
    const OpenConnection second(&registry_);
    EXPECT_EQ(Value("corvane_http_connections"), "2");
    const auto timing = TimeStoreOperation(&registry_, kSetUserGroups);
  }
  EXPECT_EQ(Value("corvane_http_connections"), "0");
  EXPECT_EQ(Value(R"(corvane_auth_requests_total{outcome="allowed"})"), "2");
  EXPECT_EQ(Value(R"(corvane_auth_requests_total{outcome="forbidden"})"), "1");
  EXPECT_EQ(Value(R"(corvane_auth_requests_total{outcome="unauthenticated"})"), "0");
  EXPECT_EQ(Value(R"(corvane_ceremonies_total{kind="discoverable_login",outcome="success"})"), "1");
  EXPECT_EQ(Value(R"(corvane_ceremonies_total{kind="discoverable_login",outcome="failure"})"), "0");
  EXPECT_EQ(Value(R"(corvane_ceremonies_total{kind="enrolment",outcome="failure"})"), "1");
  EXPECT_EQ(Value(R"(corvane_store_operation_duration_seconds_count{operation="set_user_groups"})"),
            "1");
  // The +Inf bucket takes an observation of any length, so this holds however long the timed block
  // took; a finite bucket would depend on the machine.
  EXPECT_EQ(
      Value(
          R"(corvane_store_operation_duration_seconds_bucket{operation="set_user_groups",le="+Inf"})"),
      "1");
  EXPECT_EQ(Value(R"(corvane_store_operation_duration_seconds_count{operation="get_user"})"), "0");
  EXPECT_EQ(Value(R"(corvane_build_info{version="9.8.7"})"), "1");
  // The fixture's start time is 1766000000500 ms, so the half second must survive the conversion
  // to seconds.
  EXPECT_EQ(Value("process_start_time_seconds"), "1766000000.5");
}

// Without a registry the hooks count nothing anywhere; each registry counts only what is
// counted into it.
TEST_F(RegistryTest, EachRegistryCountsOnlyItsOwn) {
  Registry other("0", std::chrono::system_clock::time_point(), kStoreOperations);
  other.NameRoutes({"/api/login/finish"});
  CountAuth(nullptr, AuthOutcome::kRevoked);
  CountAnswer(nullptr, 0, 200);
  CountCeremony(nullptr, CeremonyKind::kLogin, true);
  {
    // The block ends both objects before anything real is counted, so their destructors are
    // exercised with a null registry too.
    const OpenConnection open(nullptr);
    const auto timing = TimeStoreOperation(nullptr, kGetUser);
  }
  CountAuth(&other, AuthOutcome::kRevoked);
  CountAnswer(&other, 0, 200);
  CountCeremony(&other, CeremonyKind::kLogin, true);
  // Left open until the test ends, so the gauge of `other` still reads 1 in the checks below; the
  // timing gets its own block because it must have ended by then.
  const OpenConnection open(&other);
  {
    const auto timing = TimeStoreOperation(&other, kGetUser);
  }
  struct Case {
    std::string_view series;
    std::string_view in_other;
  };
  const Case cases[] = {
      {R"(corvane_auth_requests_total{outcome="revoked"})", "1"},
      {R"(corvane_http_requests_total{route="/api/login/finish",code="2xx"})", "1"},
      {R"(corvane_ceremonies_total{kind="login",outcome="success"})", "1"},
      {"corvane_http_connections", "1"},
      {R"(corvane_store_operation_duration_seconds_count{operation="get_user"})", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.series);
    // The expected "0" also shows that the fixture's registry has the series, since a missing one
    // would read "(absent)".
    EXPECT_EQ(Value(c.series), "0");
    EXPECT_EQ(Value(other, c.series), c.in_other);
  }
}

// Before the routes are named every answer counts as "other"; naming lays out the rows.
TEST(RegistryRoutes, AnswersBeforeNamingCountAsOther) {
  Registry registry("0", std::chrono::system_clock::time_point());
  // With no rows laid out yet, row 0 is as unknown as row 7, and both land in "other", split only
  // by status class.
  registry.CountAnswer(0, 200);
  registry.CountAnswer(7, 503);
  const std::string unnamed = registry.Scrape();
  EXPECT_NE(unnamed.find(R"(corvane_http_requests_total{route="other",code="2xx"} 1)"),
            std::string::npos);
  EXPECT_NE(unnamed.find(R"(corvane_http_requests_total{route="other",code="5xx"} 1)"),
            std::string::npos);
  registry.NameRoutes({"/auth", "/*"});
  registry.CountAnswer(1, 404);
  const std::string named = registry.Scrape();
  EXPECT_NE(named.find(R"(corvane_http_requests_total{route="/*",code="4xx"} 1)"),
            std::string::npos);
  EXPECT_NE(named.find(R"(corvane_http_requests_total{route="/auth",code="2xx"} 0)"),
            std::string::npos);
}

TEST_F(RegistryTest, EveryFamilyIsAnnouncedAndEverySeriesIsUnique) {
  const std::string text = registry_.Scrape();
  ASSERT_TRUE(text.ends_with('\n'));
  std::istringstream lines(text);
  std::string family;
  std::string type;
  std::set<std::string> series;
  std::set<std::string> families;
  // `family` and `type` hold the latest announcement, and every sample line is judged against them
  // until the next HELP line replaces them.
  for (std::string line; std::getline(lines, line);) {
    SCOPED_TRACE(line);
    if (line.starts_with("# HELP ")) {
      family = line.substr(7, line.find(' ', 7) - 7);
      EXPECT_TRUE(families.insert(family).second) << "family twice";
      // Reads the following line within the same pass, so TYPE must come directly after its HELP
      // and name the same family.
      ASSERT_TRUE(std::getline(lines, line));
      ASSERT_TRUE(line.starts_with("# TYPE " + family + " "));
      // Skips "# TYPE " (7 characters), the family name and one space, leaving just the type, such
      // as "counter".
      type = line.substr(8 + family.size());
      continue;
    }
    ASSERT_FALSE(family.empty());
    // The name ends at the brace that opens the labels or, without labels, at the space before the
    // value.
    const std::string name = line.substr(0, line.find_first_of("{ "));
    if (type == "histogram") {
      EXPECT_TRUE(name == family + "_bucket" || name == family + "_sum" ||
                  name == family + "_count");
    } else {
      EXPECT_EQ(name, family);
    }
    if (type == "counter") {
      EXPECT_TRUE(family.ends_with("_total"));
    }
    // The key is everything before the last space, labels included and value left out, so the same
    // series given twice with different values is still caught.
    EXPECT_TRUE(series.insert(line.substr(0, line.rfind(' '))).second) << "series twice";
  }
  // The loop above checks only what is present; this one fails if a whole family has gone missing.
  for (const std::string_view expected :
       {"corvane_build_info", "process_start_time_seconds", "corvane_http_connections",
        "corvane_http_requests_total", "corvane_auth_requests_total", "corvane_ceremonies_total",
        "corvane_store_operation_duration_seconds"}) {
    EXPECT_TRUE(families.contains(std::string(expected))) << expected;
  }
}

}  // namespace
}  // namespace corvane::metrics
