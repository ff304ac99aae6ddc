#include "util/db/mysql_backend.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <soci/mysql/soci-mysql.h>
#include <soci/soci.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace quellith::db {
namespace {

// A loopback port that is bound but not listening, so that a connection to
// it is refused at once, and that no one else can take while it is held.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port_ = ntohs(addr.sin_port);
  }
  ~RefusingPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The backend is loaded at run time, not linked: its library must be found
// by the name the build recorded, loaded once, and the errors it throws
// must still be caught as its own class with the server's error number
// (the deadlock retry reads that number).
TEST(MysqlBackendTest, LoadsOnceAndItsErrorsKeepTheirClass) {
  auto first = MysqlBackend();
  ASSERT_TRUE(first.has_value()) << first.error().text();
  ASSERT_NE(*first, nullptr);
  auto again = MysqlBackend();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *first);

  RefusingPort refusing;
  soci::session session;
  const std::string connect = "host=127.0.0.1 port=" + std::to_string(refusing.port()) +
                              " user=nobody dbname=quellith connect_timeout=5";
  unsigned error_number = 0;
  bool caught_as_mysql = false;
  try {
    session.open(**first, connect);
  } catch (const soci::mysql_soci_error& e) {
    caught_as_mysql = true;
    error_number = e.err_num_;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "caught as another class: " << e.what();
  }
  EXPECT_TRUE(caught_as_mysql);
  // The client's number for a refused connection: CR_CONNECTION_ERROR, or
  // CR_CONN_HOST_ERROR with some client versions.
  EXPECT_TRUE(error_number == 2002u || error_number == 2003u) << error_number;
}

}  // namespace
}  // namespace quellith::db
