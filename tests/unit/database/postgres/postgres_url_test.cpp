// What the database URL check accepts and refuses, what it reads from each part, and the
// redacted form log lines show.
#include "database/postgres/postgres_url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace corvane::database::postgres {
namespace {

using test_support::FailsWith;
using Host = PostgresUrl::Host;

TEST(PostgresUrl, ReadsEveryPart) {
  struct Case {
    std::string url;
    std::string user;
    std::optional<std::string> password;
    std::vector<Host> hosts;
    std::string database;
    std::vector<std::pair<std::string, std::string>> params;
    std::string redacted;
  };
  const Case cases[] = {
      {"postgres://app:s3cret@db.example:5433/corvane?sslmode=verify-full",
       "app",
       "s3cret",
       {{"db.example", 5433}},
       "corvane",
       {{"sslmode", "verify-full"}},
       "postgres://app:***@db.example:5433/corvane?sslmode=verify-full"},
      {"postgresql://db/corvane",
       "",
       std::nullopt,
       {{"db", std::nullopt}},
       "corvane",
       {},
       "postgresql://db/corvane"},
      // A password may hold any byte but NUL once escaped; the redaction hides it as written.
      {"postgres://a%40b:p%40ss%3Aw%2Fo%25rd@h/d",
       "a@b",
       "p@ss:w/o%rd",
       {{"h", std::nullopt}},
       "d",
       {},
       "postgres://a%40b:***@h/d"},
      {"postgres://app:@h/d", "app", "", {{"h", std::nullopt}}, "d", {}, "postgres://app:***@h/d"},
      {"postgres://app@h/d",
       "app",
       std::nullopt,
       {{"h", std::nullopt}},
       "d",
       {},
       "postgres://app@h/d"},
      // The socket directory in the query, as libpq allows, and an empty host before it.
      {"postgresql://postgres@/corvane?host=%2Ftmp%2Fpg%20sock",
       "postgres",
       std::nullopt,
       {},
       "corvane",
       {{"host", "/tmp/pg sock"}},
       "postgresql://postgres@/corvane?host=%2Ftmp%2Fpg%20sock"},
      {"postgresql://%2Fvar%2Frun%2Fpostgresql/corvane",
       "",
       std::nullopt,
       {{"/var/run/postgresql", std::nullopt}},
       "corvane",
       {},
       "postgresql://%2Fvar%2Frun%2Fpostgresql/corvane"},
      {"postgres://u:pw@[2001:db8::1]:6432,[::1],other:1/d",
       "u",
       "pw",
       {{"2001:db8::1", 6432}, {"::1", std::nullopt}, {"other", 1}},
       "d",
       {},
       "postgres://u:***@[2001:db8::1]:6432,[::1],other:1/d"},
      // A password in the query is hidden too, and one in both places is hidden in both.
      {"postgres://u:one@h/d?password=two&application_name=x",
       "u",
       "one",
       {{"h", std::nullopt}},
       "d",
       {{"password", "two"}, {"application_name", "x"}},
       "postgres://u:***@h/d?password=***&application_name=x"},
      {"postgres://h?connect_timeout=3&pass%77ord=x",
       "",
       std::nullopt,
       {{"h", std::nullopt}},
       "",
       {{"connect_timeout", "3"}, {"password", "x"}},
       "postgres://h?connect_timeout=3&pass%77ord=***"},
      {"postgres://", "", std::nullopt, {}, "", {}, "postgres://"},
      {"postgres://h:65535/", "", std::nullopt, {{"h", 65535}}, "", {}, "postgres://h:65535/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = PostgresUrl::Parse(c.url);
    ASSERT_TRUE(url.has_value()) << url.error().text();
    EXPECT_EQ(url->user(), c.user);
    EXPECT_EQ(url->password(), c.password);
    EXPECT_EQ(url->hosts(), c.hosts);
    EXPECT_EQ(url->database(), c.database);
    EXPECT_EQ(url->params(), c.params);
    EXPECT_EQ(url->Redacted(), c.redacted);
    EXPECT_EQ(url->text(), c.url);
  }
}

// The refusal never quotes the URL: the secret part below must not show in any text.
TEST(PostgresUrl, RefusesWhatLibpqWouldMisreadWithoutQuotingIt) {
  struct Case {
    std::string url;
    std::string error;
  };
  const Case cases[] = {
      {"mysql://u:SECRET@h/d", "it does not start with postgres:// or postgresql://"},
      {"Postgres://u:SECRET@h/d", "it does not start with postgres:// or postgresql://"},
      {"postgres:/u:SECRET@h/d", "it does not start with postgres:// or postgresql://"},
      {"/var/lib/corvane/SECRET.db", "it does not start with postgres:// or postgresql://"},
      {"postgres://u:SEC RET@h/d", "a blank or control character"},
      {"postgres://u:SECRET@h/d\n", "a blank or control character"},
      {"postgres://u:SECRET\x7f@h/d", "a blank or control character"},
      {std::string("postgres://u:SECRET\0@h/d", 24), "a blank or control character"},
      // An unescaped '@' in the password: libpq would take "ss@h" for the host.
      {"postgres://u:SECRET@ss@h/d", "a second '@' (write one in a password as %40)"},
      {"postgres://h?password=SECRET@x/d", "a '?' in the user part"},
      {"postgres://u:SECRET%4@h/d", "a bad percent escape in the password"},
      {"postgres://u:SECRET%zz@h/d", "a bad percent escape in the password"},
      {"postgres://u:SECRET%@h/d", "a bad percent escape in the password"},
      {"postgres://u:SECRET%00@h/d", "%00 in the password"},
      {"postgres://u%00:SECRET@h/d", "%00 in the user name"},
      {"postgres://u:SECRET@h%0/d", "a bad percent escape in the host"},
      {"postgres://u:SECRET@h/d%00b", "%00 in the database name"},
      {"postgres://u:SECRET@h:0/d", "a port that is not a number from 1 to 65535"},
      {"postgres://u:SECRET@h:65536/d", "a port that is not a number from 1 to 65535"},
      {"postgres://u:SECRET@h:99999999999999999999/d",
       "a port that is not a number from 1 to 65535"},
      {"postgres://u:SECRET@h:+5432/d", "a port that is not a number from 1 to 65535"},
      {"postgres://u:SECRET@h:54x/d", "a port that is not a number from 1 to 65535"},
      {"postgres://u:SECRET@h:/d", "a port that is not a number from 1 to 65535"},
      {"postgres://u:SECRET@h,:5432x/d", "a port that is not a number from 1 to 65535"},
      {"postgres://u:SECRET@[::1/d", "an IPv6 address without its ']'"},
      {"postgres://u:SECRET@[]/d", "an IPv6 address that is not one"},
      {"postgres://u:SECRET@[::g]/d", "an IPv6 address that is not one"},
      {"postgres://u:SECRET@[::1]x/d", "text after an IPv6 address's ']'"},
      {"postgres://u:SECRET@[::1]:/d", "a port that is not a number from 1 to 65535"},
      {"postgres://u:SECRET@h/d?sslmode", "a query item that is not key=value"},
      {"postgres://u:SECRET@h/d?=x", "a query item that is not key=value"},
      {"postgres://u:SECRET@h/d?sslmode=require&", "a query item that is not key=value"},
      {"postgres://u:SECRET@h/d?a=1&&b=2", "a query item that is not key=value"},
      {"postgres://u:SECRET@h/d?sslmode=on",
       "sslmode on (one of disable, allow, prefer, require, verify-ca, verify-full)"},
      {"postgres://u:SECRET@h/d?password=a&password=b", "the query key password given twice"},
      {"postgres://u:SECRET@h/d?host=%2Fx&ho%73t=y", "the query key host given twice"},
      {"postgres://u:SECRET@h/d?x=%g1", "a bad percent escape in the query value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto url = PostgresUrl::Parse(c.url);
    EXPECT_THAT(url, FailsWith("invalid database URL: " + c.error));
    if (!url) {
      EXPECT_EQ(url.error().kind, ErrorKind::kMalformed);
      EXPECT_EQ(url.error().text().find("SECRET"), std::string::npos);
    }
  }
}

TEST(PostgresUrl, TellsUrlsFromFilePaths) {
  EXPECT_TRUE(IsPostgresUrl("postgres://h/d"));
  EXPECT_TRUE(IsPostgresUrl("postgresql://"));
  for (const char* path : {"corvane.db", "/var/lib/corvane/corvane.db", "postgres:/x",
                           "./postgres://x", "POSTGRES://h/d", "file:corvane.db"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(IsPostgresUrl(path));
  }
}

// Any query item whose name says it holds a secret is hidden as a password is, whatever its
// case or escaping; names that merely resemble one stay readable.
TEST(PostgresUrl, HidesEveryQueryItemNamedLikeASecret) {
  struct Case {
    std::string url;
    std::string redacted;
    std::vector<std::string> secrets;
  };
  const Case cases[] = {
      {"postgres://h/d?sslpassword=k3y&sslmode=require",
       "postgres://h/d?sslpassword=***&sslmode=require",
       {"k3y"}},
      {"postgres://h/d?PassFile=%2Fp&application_name=x",
       "postgres://h/d?PassFile=***&application_name=x",
       {"%2Fp", "/p"}},
      {"postgres://h/d?client_SECRET=s&x_token=t&sslkey=k",
       "postgres://h/d?client_SECRET=***&x_token=***&sslkey=***",
       {"s", "t", "k"}},
      {"postgres://h/d?ssl%6Bey=k%21", "postgres://h/d?ssl%6Bey=***", {"k%21", "k!"}},
      {"postgres://u:pw@h/d?sslpassword=&target_session_attrs=any&host=p",
       "postgres://u:***@h/d?sslpassword=***&target_session_attrs=any&host=p",
       {"pw"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = PostgresUrl::Parse(c.url);
    ASSERT_TRUE(url.has_value()) << url.error().text();
    EXPECT_EQ(url->Redacted(), c.redacted);
    EXPECT_THAT(url->Secrets(), ::testing::UnorderedElementsAreArray(c.secrets));
  }
}

// What a libpq error text is scrubbed of: every password as written and as decoded.
TEST(PostgresUrl, SecretsAreEveryPasswordInBothForms) {
  auto url = PostgresUrl::Parse("postgres://u:p%40ss@h/d?password=two%21");
  ASSERT_TRUE(url.has_value()) << url.error().text();
  EXPECT_THAT(url->Secrets(), ::testing::UnorderedElementsAre("p%40ss", "two%21", "p@ss", "two!"));
  auto plain = PostgresUrl::Parse("postgres://u@h/d");
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(plain->Secrets().empty());
}

}  // namespace
}  // namespace corvane::database::postgres
