/*
 * Runs a Python server as a child process and scripts it over a local HTTP control port. Starting
 * it creates a temporary directory and two pipes, spawns the script and waits for a READY line
 * whose JSON gives the ports, the CA and the hosts. Routes, recorded requests, reports and resets
 * then go through one helper that turns a failed exchange into a test failure and a null value.
 * Closing the pipe to the child's input is the signal to end. The fixture keeps one server in a
 * static pointer, starts it when a suite begins and resets it before each test.
 */
#include "tests/harness/cpp/platform_stand_in.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace varlo::test {

namespace {

using namespace std::chrono_literals;

// libcurl may deliver a reply in several pieces, so each is appended. Returning a count other than
// the one offered would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The first line of `fd` that starts with "READY ", within `timeout`.
std::string read_ready_line(int fd, std::chrono::milliseconds timeout) {
  // The deadline is fixed once, so other output or interrupted calls cannot extend the wait.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string buffer;
  for (;;) {
    size_t newline;
    // Complete lines are used up before more is read; an unfinished line stays in the buffer for
    // the next chunk. Lines without the prefix are dropped, and "READY {}" returns "{}".
    while ((newline = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, newline);
      buffer.erase(0, newline + 1);
      if (line.rfind("READY ", 0) == 0) return line.substr(6);
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return {};
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return {};
    char chunk[4096];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes mean the child closed its output, usually by exiting, so the wait ends at once
    // instead of lasting until the deadline.
    if (n <= 0) return {};
    buffer.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace

// Members are filled in as each resource comes into being, so an early return destroys the object
// and stop() releases what it already holds.
std::unique_ptr<PlatformStandIn> PlatformStandIn::start() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::unique_ptr<PlatformStandIn> p(new PlatformStandIn());
  std::string tmpl = (std::filesystem::temp_directory_path() / "varlo-platform-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so tmpl then holds the real name.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a directory for the platform stand-in";
    return nullptr;
  }
  p->dir_ = tmpl;

  int in[2], out[2];
  // Close-on-exec keeps the child from inheriting the parent's pipe ends. With its own copy of
  // in[1] it would never see the end of its input. The dup2 actions below give it descriptors 0
  // and 1 without that flag.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string script = std::string(VARLO_SOURCE_DIR) + "/tests/harness/platform_server.py";
  std::string python = "python3", dir_flag = "--dir", watch = "--watch-stdin";
  char* argv[] = {python.data(),  script.data(), dir_flag.data(),
                  p->dir_.data(), watch.data(),  nullptr};
  pid_t pid = -1;
  // posix_spawnp returns the error number instead of setting errno, hence strerror(rc) below.
  int rc = ::posix_spawnp(&pid, "python3", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // Stored before rc is examined, so the destructor closes both ends when the spawn failed.
  p->stdin_fd_ = in[1];
  p->stdout_fd_ = out[0];
  if (rc != 0) {
    ADD_FAILURE() << "cannot start python3: " << std::strerror(rc);
    return nullptr;
  }
  p->pid_ = pid;

  std::string ready = read_ready_line(p->stdout_fd_, 60s);
  // With exceptions turned off, bad JSON gives a discarded value that the next line can test.
  auto info = nlohmann::json::parse(ready, nullptr, false);
  if (ready.empty() || info.is_discarded() || !info.is_object()) {
    ADD_FAILURE() << "the platform stand-in did not report READY";
    return nullptr;
  }
  p->https_port_ = info.value("https", 0);
  p->proxy_port_ = info.value("proxy", 0);
  p->control_port_ = info.value("control", 0);
  p->ca_ = info.value("ca", "");
  p->hosts_ = info.value("hosts", "");
  return p;
}

PlatformStandIn::~PlatformStandIn() { stop(); }

// Each member is put back to its empty value once released, so a second call does nothing. The
// input must be closed before the wait, since that is what tells the child to end.
void PlatformStandIn::stop() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);  // the server ends with its input
  stdin_fd_ = -1;
  if (pid_ > 0) {
    int status = 0;
    bool gone = false;
    // Up to 100 polls 50 ms apart give the child about 5 s to leave by itself before it is killed;
    // the blocking waitpid then reaps it.
    for (int i = 0; i < 100 && !gone; ++i) {
      gone = ::waitpid(pid_, &status, WNOHANG) == pid_;
      if (!gone) std::this_thread::sleep_for(50ms);
    }
    if (!gone) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  // Closed only after the child is gone, so that output written while it shuts down does not meet
  // a broken pipe.
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  stdout_fd_ = -1;
  if (!dir_.empty()) {
    // The overload with an error code reports a failed removal without throwing, which matters
    // because the destructor runs this.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    dir_.clear();
  }
}

std::string PlatformStandIn::proxy_url() const {
  return "http://127.0.0.1:" + std::to_string(proxy_port_);
}

void PlatformStandIn::export_env() const {
  ::setenv("VARLO_TEST_PROXY", proxy_url().c_str(), 1);
  ::setenv("VARLO_TEST_CA", ca_.c_str(), 1);
  ::setenv("VARLO_TEST_HOSTS", hosts_.c_str(), 1);
}

// Returns null after recording a failure when the transfer fails or the status is not 200; callers
// test the JSON type before using the reply.
nlohmann::json PlatformStandIn::call(const char* method, const std::string& path,
                                     const nlohmann::json* body) {
  CURL* h = curl_easy_init();
  if (h == nullptr) {
    ADD_FAILURE() << "curl_easy_init failed";
    return nullptr;
  }
  std::string url = "http://127.0.0.1:" + std::to_string(control_port_) + path;
  // text must live until the transfer is over, because CURLOPT_POSTFIELDS keeps the pointer and
  // does not copy the data.
  std::string reply, text = body != nullptr ? body->dump() : std::string();
  curl_slist* headers = curl_slist_append(nullptr, "content-type: application/json");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Bypasses proxies set in the environment, so control requests go straight to the local port.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (body != nullptr) curl_easy_setopt(h, CURLOPT_POSTFIELDS, text.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
  CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  if (code != CURLE_OK || status != 200) {
    ADD_FAILURE() << "platform stand-in " << method << " " << path << ": "
                  << (code != CURLE_OK ? curl_easy_strerror(code) : reply);
    return nullptr;
  }
  auto value = nlohmann::json::parse(reply, nullptr, false);
  if (value.is_discarded()) ADD_FAILURE() << "platform stand-in sent no JSON: " << reply;
  return value;
}

int PlatformStandIn::route(std::string_view path, const nlohmann::json& responses,
                           std::string_view method, std::string_view host,
                           std::string_view scheme) {
  nlohmann::json spec = {{"method", method},
                         {"host", host},
                         {"scheme", scheme},
                         {"path", path},
                         {"responses", responses}};
  auto reply = call("POST", "/routes", &spec);
  // 0 stands for a route that was not registered, or a reply without an id.
  return reply.is_object() ? reply.value("id", 0) : 0;
}

int PlatformStandIn::page(std::string_view url, std::string_view html) {
  std::string_view rest = url;
  std::string scheme = "*", host = "*";
  if (size_t p = rest.find("://"); p != std::string_view::npos) {
    scheme = std::string(rest.substr(0, p));
    rest.remove_prefix(p + 3);
  }
  size_t path_at = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, path_at);
  // Cuts a port off the host: "shop:81" becomes "shop".
  host = std::string(authority.substr(0, authority.find(':')));
  // For "shop:81/a?b=1" path_at is 7 and the query begins at 9, so two characters, "/a", remain.
  // Without a query or fragment the count is huge and substr stops at the end. For "shop?b=1" the
  // count is 0, and the empty path becomes "/".
  std::string path =
      path_at == std::string_view::npos
          ? "/"
          : std::string(rest.substr(path_at, rest.find_first_of("?#", path_at) - path_at));
  if (path.empty()) path = "/";
  nlohmann::json responses =
      nlohmann::json::array({{{"status", 200},
                              {"headers", {{"Content-Type", "text/html; charset=utf-8"}}},
                              {"body", html}}});
  return route(path, responses, "GET", host, scheme);
}

std::vector<StandInRequest> PlatformStandIn::requests() {
  std::vector<StandInRequest> out;
  auto list = call("GET", "/requests", nullptr);
  // A failed call also gives an empty list; the test failure recorded by call() tells it from a
  // server that saw no requests.
  if (!list.is_array()) return out;
  for (const auto& r : list) {
    StandInRequest req;
    req.scheme = r.value("scheme", "");
    req.method = r.value("method", "");
    req.host = r.value("host", "");
    req.path = r.value("path", "");
    req.query = r.value("query", "");
    req.body = r.value("body", "");
    if (auto h = r.find("headers"); h != r.end() && h->is_object()) {
      for (const auto& [name, value] : h->items()) {
        if (value.is_string()) req.headers[name] = value.get<std::string>();
      }
    }
    out.push_back(std::move(req));
  }
  return out;
}

nlohmann::json PlatformStandIn::reports() { return call("GET", "/reports", nullptr); }

void PlatformStandIn::reset() { (void)call("POST", "/reset", nullptr); }

// A function-local static, so suites derived from this fixture share the one pointer.
std::unique_ptr<PlatformStandIn>& PlatformStandInTest::instance() {
  static std::unique_ptr<PlatformStandIn> server;
  return server;
}

void PlatformStandInTest::SetUpTestSuite() {
  if (!instance()) instance() = PlatformStandIn::start();
  if (instance()) instance()->export_env();
}

// Destroying the server here leaves the pointer empty, so the next suite starts a fresh one.
void PlatformStandInTest::TearDownTestSuite() { instance().reset(); }

void PlatformStandInTest::SetUp() {
  // A failed start ends SetUp here, and GoogleTest then skips the test body, so platform() is not
  // reached with an empty pointer.
  ASSERT_TRUE(instance()) << "no platform stand-in";
  // Exported again for each test, so a change an earlier test made to these variables does not
  // carry over.
  instance()->export_env();
  instance()->reset();
}

PlatformStandIn& PlatformStandInTest::platform() { return *instance(); }

}  // namespace varlo::test
