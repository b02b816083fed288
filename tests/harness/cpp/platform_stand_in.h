// The local platform stand-in, for GoogleTest suites: starts
// tests/harness/platform_server.py, points the test edition at it through
// VARLO_TEST_PROXY, VARLO_TEST_CA and VARLO_TEST_HOSTS, and scripts its answers.
//
//   class MyTest : public varlo::test::PlatformStandInTest {};
//   TEST_F(MyTest, X) {
//     platform().route("/api/auth/refresh", {{{"status", 200}, {"json", {...}}}});
//     ... code under test ...
//     auto seen = platform().requests();
//   }
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace varlo::test {

// One request as the stand-in received it; header names are lower case.
struct StandInRequest {
  std::string scheme, method, host, path, query;
  std::map<std::string, std::string> headers;
  std::string body;
};

class PlatformStandIn {
 public:
  // Starts the server and waits for it; nothing (and a test failure) when it
  // does not come up.
  static std::unique_ptr<PlatformStandIn> start();
  ~PlatformStandIn();
  PlatformStandIn(const PlatformStandIn&) = delete;
  PlatformStandIn& operator=(const PlatformStandIn&) = delete;

  int https_port() const { return https_port_; }
  int control_port() const { return control_port_; }
  // "http://127.0.0.1:<proxy port>".
  std::string proxy_url() const;
  const std::string& ca() const { return ca_; }
  const std::string& hosts() const { return hosts_; }

  // Sets VARLO_TEST_PROXY, VARLO_TEST_CA and VARLO_TEST_HOSTS in this process.
  void export_env() const;

  // Answers `method` requests for `path` with `responses` in order, the last one
  // repeating (see platform_server.py for a response's fields). Returns the id.
  int route(std::string_view path, const nlohmann::json& responses,
            std::string_view method = "POST", std::string_view host = "*",
            std::string_view scheme = "*");
  // A GET route serving `html` as text/html for exactly this address.
  int page(std::string_view url, std::string_view html);

  std::vector<StandInRequest> requests();
  nlohmann::json reports();
  void reset();

 private:
  PlatformStandIn() = default;
  nlohmann::json call(const char* method, const std::string& path, const nlohmann::json* body);
  void stop();

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::string dir_;
  int https_port_ = 0, proxy_port_ = 0, control_port_ = 0;
  std::string ca_, hosts_;
};

// A fixture with one stand-in for the whole suite, its environment exported
// and its state reset before each test.
class PlatformStandInTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  static PlatformStandIn& platform();

 private:
  static std::unique_ptr<PlatformStandIn>& instance();
};

}  // namespace varlo::test
