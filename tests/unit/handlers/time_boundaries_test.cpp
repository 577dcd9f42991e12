// The endpoints called in-process over a real store with a clock the test sets, so each time
// boundary is tried at its exact second and one past it, without sleeping: a ceremony's
// timeout, a sign-in link's expiry, the reauthentication window, the sign-in cookie's age, and
// a revocation's second.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "handlers/handlers.h"
#include "relying_party/software_authenticator.h"
#include "support/test_support.h"

namespace corvane::handlers {
namespace {

using json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using test_support::ToBase64Url;
using webauthn::testing::SoftwareAuthenticator;

constexpr std::uint8_t kUP = 0x01, kUV = 0x04, kAT = 0x40;
constexpr const char* kOrigin = "http://localhost:8080";
constexpr const char* kAdmin = "admin@example.test";

std::string ClientData(const std::string& type, const std::string& challenge) {
  return json{{"type", type}, {"challenge", challenge}, {"origin", kOrigin}}.dump();
}

// A passkey on a device, which several browsers may share, with its sign counter.
struct Device {
  Device() {
    static int made = 0;
    authenticator.credential_id = test_support::ToBytes("device-" + std::to_string(++made));
  }
  SoftwareAuthenticator authenticator;
  std::uint32_t counter = 0;
};

// One browser's cookies, kept from every answer as a browser keeps them, and its device.
struct Browser {
  std::map<std::string, std::string> cookies;
  std::shared_ptr<Device> device = std::make_shared<Device>();

  void Keep(const http::Response& response) {
    for (const auto& field : response.headers.fields()) {
      if (field.name != "Set-Cookie") continue;
      const std::string text = field.value.substr(0, field.value.find(';'));
      const std::size_t eq = text.find('=');
      const std::string name = text.substr(0, eq);
      if (field.value.find("Max-Age=0") != std::string::npos) {
        cookies.erase(name);
      } else {
        cookies[name] = text.substr(eq + 1);
      }
    }
  }
};

class TimeBoundaries : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.Auth.AdminEmail = kAdmin;
    config_.Auth.SessionSecret = "time-boundaries-secret-0123456789abcdef";
    auto db = database::DB::New(dir_.File("test.db"));
    ASSERT_TRUE(db.has_value()) << db.error().text();
    db_ = std::move(*db);
    auto web = auth::NewWebAuthn(config_, clock_);
    ASSERT_TRUE(web.has_value()) << web.error().text();
    web_ = std::make_unique<auth::WebAuthn>(std::move(*web));
    handlers_ = std::make_unique<Handlers>(New(*db_, *web_, config_, snapshot_, {}, clock_));
  }

  template <typename Group>
  using Endpoint = http::Response (Group::*)(const http::Request&) const;

  // The one group of New's that `endpoint` belongs to answers it, as the route table binds it.
  template <typename Group>
  http::Response Call(Browser& browser, Endpoint<Group> endpoint, std::string method,
                      std::string path, std::string body = "",
                      std::map<std::string, std::string> vars = {}) {
    http::Request request;
    request.vars.insert(vars.begin(), vars.end());
    request.method = std::move(method);
    request.path = path;
    request.target = path;
    request.host = "localhost:8080";
    request.body = std::move(body);
    std::string cookie;
    for (const auto& [name, value] : browser.cookies) {
      cookie += (cookie.empty() ? "" : "; ") + name + "=" + value;
    }
    if (!cookie.empty()) request.headers.Add("Cookie", cookie);
    const Handlers& h = *handlers_;
    const Group& group =
        std::get<const Group&>(std::tie(h.site, h.registration, h.login, h.signed_in, h.admin,
                                        h.passkeys, h.reauthentication, h.enrolment, h.groups));
    http::Response response = (group.*endpoint)(request);
    browser.Keep(response);
    return response;
  }

  static std::string Challenge(const http::Response& begin) {
    return json::parse(begin.body)["publicKey"]["challenge"].get<std::string>();
  }

  std::string Attestation(const Browser& browser, const std::string& challenge) const {
    const auto client_data = test_support::ToBytes(ClientData("webauthn.create", challenge));
    const auto& a = browser.device->authenticator;
    const auto auth_data = a.AttestedAuthData("localhost", kUP | kAT, a.CoseKey());
    return json{{"id", ToBase64Url(a.credential_id)},
                {"rawId", ToBase64Url(a.credential_id)},
                {"type", "public-key"},
                {"response",
                 {{"clientDataJSON", ToBase64Url(client_data)},
                  {"attestationObject", ToBase64Url(SoftwareAuthenticator::AttestationObject(
                                            "none", {0xA0}, auth_data))}}}}
        .dump();
  }

  std::string Assertion(Browser& browser, const std::string& challenge,
                        std::uint8_t flags = kUP) const {
    const auto client_data = test_support::ToBytes(ClientData("webauthn.get", challenge));
    const auto auth_data =
        SoftwareAuthenticator::AuthData("localhost", flags, ++browser.device->counter);
    const auto& a = browser.device->authenticator;
    return json{{"id", ToBase64Url(a.credential_id)},
                {"rawId", ToBase64Url(a.credential_id)},
                {"type", "public-key"},
                {"response",
                 {{"clientDataJSON", ToBase64Url(client_data)},
                  {"authenticatorData", ToBase64Url(auth_data)},
                  {"signature", ToBase64Url(a.Sign(auth_data, client_data))}}}}
        .dump();
  }

  // The administrator's address is approved at once, so a sign-up signs in.
  http::Response SignUp(Browser& browser, const std::string& email) {
    const auto begin =
        Call(browser, &Registration::BeginRegistration, "POST", "/api/register/begin",
             json{{"email", email}, {"display_name", "Someone"}}.dump());
    EXPECT_EQ(begin.status, 200) << begin.body;
    return Call(browser, &Registration::FinishRegistration, "POST", "/api/register/finish",
                Attestation(browser, Challenge(begin)));
  }

  http::Response SignIn(Browser& browser, const std::string& email) {
    const auto begin = Call(browser, &Login::BeginLogin, "POST", "/api/login/begin",
                            json{{"email", email}}.dump());
    EXPECT_EQ(begin.status, 200) << begin.body;
    return Call(browser, &Login::FinishLogin, "POST", "/api/login/finish",
                Assertion(browser, Challenge(begin)));
  }

  int Status(Browser& browser) {
    return Call(browser, &SignedIn::GetAuthStatus, "GET", "/api/auth/status").status;
  }

  // The administrator signed in with a passkey that verified them, as making links asks.
  void SignInVerified(Browser& admin) {
    ASSERT_EQ(SignUp(admin, kAdmin).status, 200);
    const auto begin =
        Call(admin, &Login::BeginLogin, "POST", "/api/login/begin", json{{"email", kAdmin}}.dump());
    ASSERT_EQ(Call(admin, &Login::FinishLogin, "POST", "/api/login/finish",
                   Assertion(admin, Challenge(begin), kUP | kUV))
                  .status,
              200);
  }

  // A new account's sign-in link, made by the signed-in administrator: its token, or empty.
  std::string LinkToken(Browser& admin, const std::string& email) {
    const auto made = Call(admin, &Admin::CreateUser, "POST", "/api/users",
                           json{{"email", email}, {"display_name", "Added"}}.dump());
    EXPECT_EQ(made.status, 200) << made.body;
    if (made.status != 200) return "";
    const std::string id = std::to_string(json::parse(made.body)["id"].get<std::int64_t>());
    const auto link = Call(admin, &Enrolment::CreateEnrolmentLink, "POST",
                           "/api/users/" + id + "/enrolment", "", {{"id", id}});
    EXPECT_EQ(link.status, 200) << link.body;
    if (link.status != 200) return "";
    const std::string url = json::parse(link.body)["url"].get<std::string>();
    return url.substr(url.find('#') + 1);
  }

  // Far from any second's edge unless a test moves it there.
  std::chrono::system_clock::time_point now_{seconds(1'800'000'000)};
  Clock clock_ = [this] { return now_; };
  test_support::TempDir dir_{"corvane-time"};
  config::Config config_;
  std::unique_ptr<database::DB> db_;
  std::unique_ptr<auth::WebAuthn> web_;
  access::AccessSnapshot snapshot_;
  std::unique_ptr<Handlers> handlers_;
};

// The options' timeout is 300000 ms: a finish at that instant still counts, a millisecond
// later it does not; a sign-up answers 500, a sign-in 401.
TEST_F(TimeBoundaries, ACeremonyLastsItsTimeoutToTheMillisecond) {
  for (const bool late : {false, true}) {
    SCOPED_TRACE(late ? "a millisecond late" : "at the timeout");
    Browser browser;
    const std::string email = late ? "late@example.test" : "in-time@example.test";
    const auto begin =
        Call(browser, &Registration::BeginRegistration, "POST", "/api/register/begin",
             json{{"email", email}, {"display_name", "Someone"}}.dump());
    ASSERT_EQ(begin.status, 200) << begin.body;
    const auto started = now_;
    now_ += milliseconds(300000) + milliseconds(late ? 1 : 0);
    const auto finish = Call(browser, &Registration::FinishRegistration, "POST",
                             "/api/register/finish", Attestation(browser, Challenge(begin)));
    EXPECT_EQ(finish.status, late ? 500 : 200) << finish.body;
    now_ = started;
  }

  Browser admin;
  ASSERT_EQ(SignUp(admin, kAdmin).status, 200);
  for (const bool late : {false, true}) {
    SCOPED_TRACE(late ? "sign-in a millisecond late" : "sign-in at the timeout");
    const auto begin =
        Call(admin, &Login::BeginLogin, "POST", "/api/login/begin", json{{"email", kAdmin}}.dump());
    ASSERT_EQ(begin.status, 200);
    const auto started = now_;
    now_ += milliseconds(300000) + milliseconds(late ? 1 : 0);
    const auto finish = Call(admin, &Login::FinishLogin, "POST", "/api/login/finish",
                             Assertion(admin, Challenge(begin)));
    EXPECT_EQ(finish.status, late ? 401 : 200) << finish.body;
    now_ = started + seconds(1);
  }
}

// A link is valid until its expiry second, not in it: auth.enrolment_ttl (24 h) after it was
// made, its page is told it has expired and its ceremony does not begin; a ceremony begun in
// the link's last second cannot finish in the next, when the store refuses the link too.
TEST_F(TimeBoundaries, ASignInLinkEndsAtItsExpirySecond) {
  Browser admin;
  SignInVerified(admin);
  const std::string token = LinkToken(admin, "added@example.test");
  ASSERT_FALSE(token.empty());
  const std::string body = json{{"token", token}}.dump();
  const auto made_at = now_;
  for (const auto& [offset, status] : {std::pair{seconds(86399), 200}, {seconds(86400), 400}}) {
    SCOPED_TRACE(offset.count());
    now_ = made_at + offset;
    Browser person;
    const auto opened =
        Call(person, &Enrolment::EnrolmentLinkAccount, "POST", "/api/enrol/account", body);
    EXPECT_EQ(opened.status, status) << opened.body;
    const auto begun = Call(person, &Enrolment::BeginEnrolment, "POST", "/api/enrol/begin", body);
    EXPECT_EQ(begun.status, status) << begun.body;
    if (status == 400) {
      EXPECT_EQ(opened.body, "{\"error\":\"This sign-in link has expired\"}\n");
      EXPECT_EQ(begun.body, "{\"error\":\"This sign-in link has expired\"}\n");
    }
  }
  now_ = made_at;

  for (const bool late : {false, true}) {
    SCOPED_TRACE(late ? "finished in the expiry second" : "finished in the last second");
    const std::string late_token = LinkToken(admin, late ? "late@example.test" : "on@example.test");
    ASSERT_FALSE(late_token.empty());
    const auto link_made = now_;
    now_ = link_made + seconds(86399);
    Browser person;
    const auto begun = Call(person, &Enrolment::BeginEnrolment, "POST", "/api/enrol/begin",
                            json{{"token", late_token}}.dump());
    ASSERT_EQ(begun.status, 200) << begun.body;
    now_ += milliseconds(late ? 1000 : 999);
    const auto finished = Call(person, &Enrolment::FinishEnrolment, "POST", "/api/enrol/finish",
                               Attestation(person, Challenge(begun)));
    EXPECT_EQ(finished.status, late ? 400 : 200) << finished.body;
    now_ = link_made;
  }
}

// A passkey check with user verification lets this browser make the guarded writes for
// auth.reauthentication_window (5 min) to the second, and not one second more.
TEST_F(TimeBoundaries, AReauthenticationLastsItsWindowToTheSecond) {
  Browser admin;
  SignInVerified(admin);
  const auto verified_at = now_;
  for (const auto& [offset, status] : {std::pair{seconds(300), 200}, {seconds(301), 401}}) {
    SCOPED_TRACE(offset.count());
    now_ = verified_at + offset;
    const std::string email = "window-" + std::to_string(offset.count()) + "@example.test";
    const auto made = Call(admin, &Admin::CreateUser, "POST", "/api/users",
                           json{{"email", email}, {"display_name", "Added"}}.dump());
    ASSERT_EQ(made.status, 200) << made.body;
    const std::string id = std::to_string(json::parse(made.body)["id"].get<std::int64_t>());
    const auto link = Call(admin, &Enrolment::CreateEnrolmentLink, "POST",
                           "/api/users/" + id + "/enrolment", "", {{"id", id}});
    EXPECT_EQ(link.status, status) << link.body;
    if (status == 401) {
      EXPECT_EQ(link.body, "{\"error\":\"Reauthentication required\"}\n");
    }
  }
}

// The sign-in cookie is read up to its Max-Age (7 days) to the second, and not one second past.
TEST_F(TimeBoundaries, ASignInCookieLastsItsMaxAgeToTheSecond) {
  Browser admin;
  ASSERT_EQ(SignUp(admin, kAdmin).status, 200);
  const auto signed_at = now_;
  now_ = signed_at + seconds(604800);
  EXPECT_EQ(Status(admin), 200);
  now_ = signed_at + seconds(604801);
  EXPECT_EQ(Status(admin), 500);  // "Failed to get session": an expired timestamp
}

// A revocation voids every cookie signed in its second or before: a sign-in in the very second
// of "sign out everywhere" is void too, one a second later is not.
TEST_F(TimeBoundaries, ARevocationVoidsItsOwnSecondAndNotTheNext) {
  Browser admin;
  ASSERT_EQ(SignUp(admin, kAdmin).status, 200);
  Browser other_device;
  other_device.device = admin.device;
  ASSERT_EQ(SignIn(other_device, kAdmin).status, 200);
  ASSERT_EQ(Call(admin, &SignedIn::LogoutAll, "POST", "/api/logout/all").status, 200);
  EXPECT_EQ(Status(other_device), 401);

  now_ += milliseconds(999);  // still the revocation's second
  ASSERT_EQ(SignIn(other_device, kAdmin).status, 200);
  EXPECT_EQ(Status(other_device), 401);

  now_ += milliseconds(1);  // the next second
  ASSERT_EQ(SignIn(other_device, kAdmin).status, 200);
  EXPECT_EQ(Status(other_device), 200);
}

}  // namespace
}  // namespace corvane::handlers
