// A server engine on a fresh data root, and JSON wire clients that talk to
// wire_client_session over a socket pair, the session on its own thread.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/temp_dir.h"
#include "server/engine/server_engine.h"
#include "server/wire/wire_frame.h"
#include "server/wire/wire_session.h"

namespace marlix::server::testing {

// One connection: the client end of a socket pair and the session thread.
class WireClient {
 public:
  // With `gate`, the session takes a place in it as the listener does.
  WireClient(std::shared_ptr<ServerEngine> engine, WireSessionLimits limits = {},
             SignInGate* gate = nullptr) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    fd_ = fds[0];
    SignInPlace place = gate != nullptr ? gate->try_enter(fds[1]) : SignInPlace();
    session_ = std::thread(
        [fd = fds[1], engine = std::move(engine), limits, place = std::move(place)]() mutable {
          wire_client_session(fd, engine, limits, std::move(place));
        });
  }
  ~WireClient() {
    ::close(fd_);
    session_.join();
  }
  WireClient(const WireClient&) = delete;
  WireClient& operator=(const WireClient&) = delete;

  // Sends one frame holding `body` and waits for the reply; none when the
  // session closed the connection instead.
  std::optional<std::string> exchange(const std::string& body) {
    if (!write_frame(fd_, body)) return std::nullopt;
    return reply();
  }
  std::optional<std::string> exchange(const nlohmann::json& request) {
    return exchange(request.dump());
  }

  // The next reply frame, or none when the connection closed.
  std::optional<std::string> reply() {
    FrameRead r =
        read_frame(fd_, 1u << 30, std::chrono::steady_clock::now() + std::chrono::seconds(20));
    if (r.status != FrameStatus::kOk) return std::nullopt;
    return r.body;
  }

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::thread session_;
};

class WireEngineFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(root_.empty()); }
  void TearDown() override { engine_.reset(); }

  void open_engine(std::optional<std::string> wire_token = std::nullopt,
                   std::optional<std::string> admin_token = std::nullopt,
                   std::optional<TdsCredentials> bootstrap = std::nullopt) {
    auto e = ServerEngine::open_root(root_, "main", 1433, std::move(wire_token),
                                     std::move(admin_token), std::move(bootstrap));
    ASSERT_TRUE(e.ok()) << e.error();
    engine_ = *e;
  }

  std::string audit_log(const std::string& database) const {
    std::ifstream in(root_ / database / "audit.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  test_util::TempDir dir_;
  const std::filesystem::path root_ = dir_.path();
  std::shared_ptr<ServerEngine> engine_;
};

}  // namespace marlix::server::testing
