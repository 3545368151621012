// A server started from a shell with the usual low open-file limit still
// holds many connections: it raises its limit at start.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "server/server_fixtures.h"
#include "update/service_config.h"

namespace sigspam::testing {
namespace {

constexpr char kKey[] = "5038271946";

int ConnectFrom(const char* source, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, source, &address.sin_addr);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(FileLimit, AServerStartedUnderALowSoftLimitRaisesIt) {
  rlimit mine{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &mine), 0);
  if (mine.rlim_max != RLIM_INFINITY && mine.rlim_max < 1024)
    GTEST_SKIP() << "the hard open-file limit is below 1024";
  TestDatabase database("sqlite");
  ASSERT_EQ(
      RunServerCommand({"--database", database.location(), "keys", "add", "acme"}, kKey).exitCode,
      0);

  // The server inherits a soft limit of 128, as from a frugal shell.
  rlimit low = mine;
  low.rlim_cur = 128;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  ServerProcess server(database.location());
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &mine), 0);
  ASSERT_TRUE(server.started()) << server.Log();
  EXPECT_NE(server.Log().find("raised the open-file limit from 128 to "), std::string::npos)
      << server.Log();

  // 300 idle connections, more than 128 descriptors allow...
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) {
    const std::string source = "127.0.2." + std::to_string(1 + i % 3);
    idle.push_back(ConnectFrom(source.c_str(), server.port()));
    ASSERT_GE(idle.back(), 0);
  }
  // ...and a query is still answered at once, not when idle ones time out.
  const int fd = ConnectFrom("127.0.0.1", server.port());
  ASSERT_GE(fd, 0);
  const std::string request =
      "GET " + EndpointQuery(kDefinitionRangeUrl, kKey) + " HTTP/1.0\r\n\r\n";
  ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 5000), 1) << "no reply while 300 connections are open";
  char head[16] = {};
  EXPECT_GT(recv(fd, head, sizeof head - 1, 0), 0);
  EXPECT_TRUE(std::string(head).starts_with("HTTP/1.0 200 OK")) << head;
  close(fd);
  for (int i : idle) close(i);
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
}  // namespace sigspam::testing
