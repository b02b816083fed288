// The platform calls against the local HTTPS stand-in, reached through its proxy
// and trusted through its test certificate, as the test edition does.
#include "shared-signin/src/net/net.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "shared-signin/tests/test_support.h"
#include "tests/harness/cpp/platform_stand_in.h"

namespace varlo::signin {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The entry's "json" member takes a JSON value, while status() below passes its text under "body".
// Replies that are not valid JSON therefore have to go through status().
json ok(json body) { return json::array({{{"status", 200}, {"json", std::move(body)}}}); }
json status(int code, std::string body = "") {
  return json::array({{{"status", code}, {"body", std::move(body)}}});
}

class NetTest : public varlo::test::PlatformStandInTest {
 protected:
  // This client is built with the fixture, before a test body runs. A test that changes the proxy
  // or certificate variables builds a client of its own afterwards.
  HttpClient client = signin_http_client();
};

TEST_F(NetTest, RefreshSendsTheTokenAndReadsBothTokens) {
  // Method, host and scheme are given here so that the route stands for the full address. The
  // other tests name the path alone.
  platform().route("/api/auth/refresh", ok({{"token", "access-1"}, {"refreshToken", "rot-2"}}),
                   "POST", "app.varlo.test", "https");
  auto r = refresh_session(client, "old+refresh/token=");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->token, "access-1");
  EXPECT_EQ(r->refresh_token, "rot-2");

  auto seen = platform().requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].scheme, "https");
  EXPECT_EQ(seen[0].host, "app.varlo.test");
  EXPECT_EQ(seen[0].path, "/api/auth/refresh");
  // The whole body is compared as text, so the +, / and = in the token must arrive as they are,
  // neither percent-encoded nor escaped.
  EXPECT_EQ(seen[0].body, R"({"refreshToken":"old+refresh/token="})");
  EXPECT_EQ(seen[0].headers["content-type"], "application/json");
  EXPECT_EQ(seen[0].headers["user-agent"], "VarloDesktop-Signin/0.1.0");
  // The refresh token travels in the body and not as a bearer. Absence is checked with count,
  // because a map's operator[] would add an empty entry for the missing name.
  EXPECT_EQ(seen[0].headers.count("authorization"), 0u);
  // An Expect header would announce that the client waits for an interim reply before it sends the
  // body.
  EXPECT_EQ(seen[0].headers.count("expect"), 0u);
}

TEST_F(NetTest, RefreshReplyFields) {
  // Both members must be present and be strings, but their length is not judged at this level: two
  // empty texts pass, while the number 1 as a token does not.
  struct Case {
    json body;
    bool good;
  } cases[] = {
      {{{"token", ""}, {"refreshToken", ""}}, true},  // empty texts pass here
      {{{"token", "a"}}, false},
      {{{"refreshToken", "b"}}, false},
      {{{"token", 1}, {"refreshToken", "b"}}, false},
      {json::array({"token", "refreshToken"}), false},
      {"text", false},
  };
  for (const auto& c : cases) {
    // The loop relies on a new route for the same path taking the place of the one before it.
    // Otherwise later cases would be answered with the first body.
    platform().route("/api/auth/refresh", ok(c.body));
    auto r = refresh_session(client, "abcdefghijklmnop");
    if (c.good) {
      EXPECT_TRUE(r) << c.body.dump();
    } else {
      ASSERT_FALSE(r) << c.body.dump();
      EXPECT_EQ(r.error(), NetError::bad_reply) << c.body.dump();
    }
  }
}

TEST_F(NetTest, StatusAndBodyOutcomes) {
  // The status is judged before the body: the 500 reply carries a valid ticket and still fails as
  // unavailable. With a 2xx status the body must be one JSON text and nothing else, so a second
  // value, a leading byte order mark or a NUL with text after it makes it a bad reply. A ticket
  // must be a string of at least 16 bytes; the 19-digit number fails by its type.
  struct Case {
    json responses;
    // No value means that the call must succeed and return the 16-byte ticket.
    std::optional<NetError> error;
  } cases[] = {
      {status(401), NetError::refused},
      {status(403, "forbidden"), NetError::refused},
      {status(500, R"({"ticket":"0123456789abcdef"})"), NetError::unavailable},
      {status(404), NetError::unavailable},
      {status(302), NetError::unavailable},
      {status(200, "<html>not json</html>"), NetError::bad_reply},
      {status(200, ""), NetError::bad_reply},
      {status(200, R"({"ticket":"0123456789abcdef"} {})"), NetError::bad_reply},
      {status(200,
              "\xEF\xBB\xBF"
              R"({"ticket":"0123456789abcdef"})"),
       NetError::bad_reply},
      {status(200, std::string(R"({"ticket":"0123456789abcdef"})") + '\0' + "garbage"),
       NetError::bad_reply},
      {ok({{"ticket", 1234567890123456789}}), NetError::bad_reply},
      {ok({{"ticket", "0123456789abcde"}}), NetError::bad_reply},  // 15 bytes
      {ok({{"other", "0123456789abcdef"}}), NetError::bad_reply},
      {ok({{"ticket", "0123456789abcdef"}}), std::nullopt},  // 16 bytes
      {status(201, R"({"ticket":"0123456789abcdef"})"), std::nullopt},
      {json::array({{{"status", 200},
                     {"body", R"({"ticket":"0123456789abcdef"})"},
                     {"content_length", false}}}),
       std::nullopt},  // a body that ends with the connection
  };
  for (const auto& c : cases) {
    platform().route("/api/sso/ticket", c.responses);
    auto r = mint_ticket(client, "access-token");
    if (c.error) {
      ASSERT_FALSE(r) << c.responses.dump();
      EXPECT_EQ(r.error(), *c.error) << c.responses.dump();
    } else {
      // The streamed text is evaluated only when the assertion fails, so error() is not called on
      // a result that holds a ticket.
      ASSERT_TRUE(r) << c.responses.dump() << " " << net_error_word(r.error());
      EXPECT_EQ(*r, "0123456789abcdef");
    }
  }
}

// The access token goes into the header alone. The body is a fixed text that does not depend on
// it.
TEST_F(NetTest, TicketCallSendsTheBearer) {
  platform().route("/api/sso/ticket", ok({{"ticket", "0123456789abcdef"}}));
  ASSERT_TRUE(mint_ticket(client, "acc.ess-token"));
  auto seen = platform().requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].headers["authorization"], "Bearer acc.ess-token");
  EXPECT_EQ(seen[0].body, R"({"panel":"korvi-desktop"})");
}

TEST_F(NetTest, BearerThatCannotBeAHeaderIsNeverSent) {
  platform().route("/api/sso/ticket", ok({{"ticket", "0123456789abcdef"}}));
  // A line break inside the token would end the header and start another, and the other values
  // hold control bytes. The text with a NUL is built with its length, 3, because a plain literal
  // would end at the NUL.
  for (const std::string& token :
       {std::string("abc\r\nX-Injected: yes"), std::string("abc\ndef"), std::string("a\0b", 3),
        std::string("a\x7f"), std::string("\x01")}) {
    auto r = mint_ticket(client, token);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), NetError::unavailable);
  }
  // Checked after all five tokens: the failure comes from the client itself, before anything
  // reaches the server, although a good ticket was routed.
  EXPECT_TRUE(platform().requests().empty());
}

TEST_F(NetTest, ClientSession) {
  // The user id must be a non-empty string inside a "user" object. The two tokens must be present
  // but may be empty, as in the first row, so a caller that needs usable tokens has to check them
  // itself.
  struct Case {
    json body;
    bool good;
  } cases[] = {
      {{{"user", {{"id", "u"}}}, {"token", ""}, {"refreshToken", ""}}, true},
      {{{"user", {{"id", 42}}}, {"token", "t"}, {"refreshToken", "r"}}, false},
      {{{"user", {{"id", ""}}}, {"token", "t"}, {"refreshToken", "r"}}, false},
      {{{"user", "u"}, {"token", "t"}, {"refreshToken", "r"}}, false},
      {{{"token", "t"}, {"refreshToken", "r"}}, false},
      {{{"user", {{"id", "u"}}}, {"refreshToken", "r"}}, false},
      {{{"user", {{"id", "u"}}}, {"token", "t"}}, false},
  };
  for (const auto& c : cases) {
    platform().route("/api/sso/client-session", ok(c.body));
    auto r = open_client_session(client, "ticket-0123456789");
    if (c.good) {
      ASSERT_TRUE(r) << c.body.dump();
      EXPECT_EQ(r->user_id, "u");
    } else {
      ASSERT_FALSE(r) << c.body.dump();
      EXPECT_EQ(r.error(), NetError::bad_reply) << c.body.dump();
    }
  }
  // The second part checks the values themselves, with an extra "name" member that must be
  // ignored.
  platform().route(
      "/api/sso/client-session",
      ok({{"user", {{"id", "user-5"}, {"name", "x"}}}, {"token", "acc"}, {"refreshToken", "ref"}}));
  auto r = open_client_session(client, "ticket-0123456789");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->user_id, "user-5");
  EXPECT_EQ(r->token, "acc");
  EXPECT_EQ(r->refresh_token, "ref");
  auto seen = platform().requests();
  EXPECT_EQ(seen.back().body, R"({"ticket":"ticket-0123456789"})");
  EXPECT_EQ(seen.back().headers.count("authorization"), 0u);
}

TEST_F(NetTest, LogoutBodyKeysInByteOrder) {
  // The 401 makes this a refused logout. Exactly one request must be seen, so a refusal leads to
  // no second attempt.
  platform().route("/api/auth/logout", status(401));
  logout_session(client, "abcdefghijklmnop");
  auto seen = platform().requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/api/auth/logout");
  // Comparing the exact text makes the key order part of the check: "everywhere" sorts before
  // "refreshToken".
  EXPECT_EQ(seen[0].body, R"({"everywhere":true,"refreshToken":"abcdefghijklmnop"})");
}

TEST_F(NetTest, OneClientServesSeveralCalls) {
  platform().route("/api/sso/ticket", ok({{"ticket", "0123456789abcdef"}}));
  // The five calls share one client, so a header or body left over from one call must not spoil
  // the next.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(mint_ticket(client, "a"));
  EXPECT_EQ(platform().requests().size(), 5u);
}

// Headers that come late end the call at 8 s; a body trickled past 8 s from the
// end of the headers is a bad reply; each limit counts on its own.
TEST_F(NetTest, TimeLimits) {
  // These 29 bytes set the timings below. At 3 bytes a second they need ten pieces and are
  // incomplete after 8 s. At 8 bytes per 1.3 s they need four pieces, at most 5.2 s, which fits
  // the body's own limit even after 5 s of waiting for headers.
  const std::string body = R"({"ticket":"0123456789abcdef"})";
  // The call fails with `want` once its 8 s limit has passed, and not much later.
  auto cut_at_8s = [&](const json& response, NetError want) {
    platform().route("/api/sso/ticket", json::array({response}));
    auto start = Clock::now();
    auto r = mint_ticket(client, "a");
    // Measured before the assertions, so that only the call is counted.
    auto took = Clock::now() - start;
    // A failed ASSERT leaves the lambda but not the test, so the blocks after it still run.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), want);
    EXPECT_GE(took, 8s);
    // The upper bound shows that the call was cut off at its limit and did not just end when the
    // server got round to answering.
    EXPECT_LT(took, 9s);
  };
  {
    // The trace lasts until the end of its block, which is why each scenario has braces of its
    // own.
    SCOPED_TRACE("headers after 9 s");
    cut_at_8s({{"status", 200}, {"body", body}, {"delay_headers_ms", 9000}}, NetError::unavailable);
  }
  {
    SCOPED_TRACE("a body trickled over 10 s");
    cut_at_8s({{"status", 200}, {"body", body}, {"trickle", {{"bytes", 3}, {"interval_ms", 1000}}}},
              NetError::bad_reply);
  }
  {
    SCOPED_TRACE("headers after 5 s, then a body over 5 s: 10 s in all is fine");
    platform().route("/api/sso/ticket",
                     json::array({{{"status", 200},
                                   {"body", body},
                                   {"delay_headers_ms", 5000},
                                   {"trickle", {{"bytes", 8}, {"interval_ms", 1300}}}}}));
    auto r = mint_ticket(client, "a");
    ASSERT_TRUE(r) << net_error_word(r.error());
  }
}

// A reply body past 1 MiB is refused as soon as that is known: from its stated
// length, or once the bytes read pass the cap, without waiting for the rest.
TEST_F(NetTest, OversizeBodiesAreRefusedAtOnce) {
  const std::string body = R"({"ticket":"0123456789abcdef"})";
  // 1 << 20 is 1048576 bytes, the largest body accepted. The first row reaches it exactly: the 29
  // bytes of JSON plus 1048547 more.
  constexpr long kCap = 1 << 20;
  // Sent at once, then the server waits 20 s before the rest.
  auto then_stall = [](json response) {
    // The first piece is 4096 bytes larger than the cap, so the client has enough to refuse the
    // reply before the 20 s pause begins.
    response["trickle"] = {{"bytes", kCap + 4096}, {"interval_ms", 20000}};
    return response;
  };
  // The two rows with "stated_length" send a short, valid body, so the stated length alone must
  // cause the refusal. The last two rows state no length, and there the bytes read have to be
  // counted.
  struct Case {
    const char* what;
    json response;
    bool accepted;
  } cases[] = {
      {"exactly 1 MiB",
       {{"status", 200}, {"body", body}, {"body_bytes", kCap - body.size()}},
       true},
      {"stated as 2 GiB", {{"status", 200}, {"body", body}, {"stated_length", 2L << 30}}, false},
      {"stated as one byte past 1 MiB",
       {{"status", 200}, {"body", body}, {"stated_length", kCap + 1}},
       false},
      {"chunked past 1 MiB",
       then_stall({{"status", 200}, {"body", body}, {"body_bytes", 2 * kCap}, {"chunked", true}}),
       false},
      {"unstated, to the end of the connection, past 1 MiB",
       then_stall(
           {{"status", 200}, {"body", body}, {"body_bytes", 2 * kCap}, {"content_length", false}}),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform().route("/api/sso/ticket", json::array({c.response}));
    auto start = Clock::now();
    auto r = mint_ticket(client, "a");
    if (c.accepted) {
      EXPECT_TRUE(r) << net_error_word(r.error());
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), NetError::bad_reply);
      // Running into the 8 s body limit would also give bad_reply. The time taken is what tells a
      // refusal by size from a timeout.
      EXPECT_LT(Clock::now() - start, 6s) << "not held until the time limit";
    }
  }
}

// The logout's reply is dropped once its status and headers are in: a body
// trickled one byte per 0.5 s does not hold the caller.
TEST_F(NetTest, LogoutDoesNotWaitForTheBody) {
  platform().route("/api/auth/logout",
                   json::array({{{"status", 200},
                                 {"body", R"({"ok":true,"padding":"0123456789"})"},
                                 {"trickle", {{"bytes", 1}, {"interval_ms", 500}}}}}));
  auto start = Clock::now();
  logout_session(client, "abcdefghijklmnop");
  // The 34 bytes of the body would take about 17 s to arrive, so a caller that waited for them
  // would miss this bound by far.
  EXPECT_LT(Clock::now() - start, 3s);
  EXPECT_EQ(platform().requests().size(), 1u);
}

TEST_F(NetTest, UntrustedCertificateIsUnavailable) {
  platform().route("/api/sso/ticket", ok({{"ticket", "0123456789abcdef"}}));
  testing::EnvOverride env;
  env.unset("VARLO_TEST_CA");  // the stand-in's certificate is then trusted by nobody
  // Built after the variable is removed, because the fixture's client was set up while it was
  // still there.
  HttpClient plain = signin_http_client();
  auto r = mint_ticket(plain, "a");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), NetError::unavailable);
  // The handshake fails before any HTTP request is sent, so the bearer does not leave the client.
  EXPECT_TRUE(platform().requests().empty());
}

// Here not even the proxy can be reached. Such a failure gives the same error as an unexpected
// status, so callers cannot tell the two apart by the error.
TEST_F(NetTest, NoServerIsUnavailable) {
  testing::EnvOverride env;
  env.set("VARLO_TEST_PROXY", "http://127.0.0.1:1");  // nothing listens there
  HttpClient unreachable = signin_http_client();
  auto r = refresh_session(unreachable, "abcdefghijklmnop");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), NetError::unavailable);
}

// Called directly, without a server, to pin the edges of the 2xx range: 299 is read and 300 is
// not. With the second field false, even a 299 whose text parses is a bad reply. Spaces around the
// JSON are accepted.
TEST(ReadJsonReply, ByStatus) {
  EXPECT_EQ(read_json_reply({401, true, "{}"}).error(), NetError::refused);
  EXPECT_EQ(read_json_reply({403, true, "{}"}).error(), NetError::refused);
  EXPECT_EQ(read_json_reply({101, true, "{}"}).error(), NetError::unavailable);
  EXPECT_EQ(read_json_reply({299, false, "{}"}).error(), NetError::bad_reply);
  EXPECT_EQ(read_json_reply({300, true, "{}"}).error(), NetError::unavailable);
  EXPECT_EQ(*read_json_reply({299, true, " [1] "}), json::array({1}));
}

// The sign-in client limits the headers and the body separately, at the 8 s that TimeLimits
// measures. A plain HttpClient has one limit of 30 s for the whole call and no user agent, so the
// sign-in values must be set by signin_http_client.
TEST(SigninHttpClient, Settings) {
  HttpClient c = signin_http_client();
  EXPECT_EQ(c.settings().connect_timeout, 4s);
  EXPECT_EQ(c.settings().user_agent, "VarloDesktop-Signin/0.1.0");
  EXPECT_EQ(c.settings().headers_timeout, 8s);
  EXPECT_EQ(c.settings().body_timeout, 8s);
  HttpClient plain;
  EXPECT_EQ(plain.settings().total_timeout, 30s);
  EXPECT_TRUE(plain.settings().user_agent.empty());
}

}  // namespace
}  // namespace varlo::signin
