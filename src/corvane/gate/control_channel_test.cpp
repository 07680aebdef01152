#include "corvane/gate/control_channel.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "corvane/testing/temp_dir.hpp"

namespace corvane {
namespace {

using test::TempDir;

ControlServer::Handler echo() {
  return [](const std::string& request) { return "got " + request; };
}

TEST(ControlChannel, OneRequestOneAnswerOnAPrivateSocket) {
  TempDir dir;
  const std::string path = dir / "control.sock";
  EXPECT_THROW(
      {
        try {
          controlRequest(path, "hello");
        } catch (const ControlError& e) {
          EXPECT_STREQ(e.what(), ("no corvane serve is running (nothing answers on " + path + ")").c_str());
          throw;
        }
      },
      ControlError);

  ControlServer server(path, echo());
  server.start();
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);
  EXPECT_EQ(controlRequest(path, R"({"op":"list"})"), R"(got {"op":"list"})");
  EXPECT_EQ(controlRequest(path, "again"), "got again");

  // A second server on the same path finds this one answering and leaves it alone.
  ControlServer second(path, echo());
  try {
    second.start();
    ADD_FAILURE() << "a second server started";
  } catch (const ControlError& e) {
    EXPECT_EQ(std::string(e.what()), "another corvane serve answers held requests on " + path);
  }
  EXPECT_EQ(controlRequest(path, "still there"), "got still there");
  server.stop();
  EXPECT_NE(::lstat(path.c_str(), &st), 0);
}

TEST(ControlChannel, StaleSocketsAreReplacedOtherFilesLeftAlone) {
  TempDir dir;
  const std::string path = dir / "control.sock";
  {
    ControlServer crashed(path, echo());
    crashed.start();
    // Simulate a crash: the file stays, nobody listens.
    ::link(path.c_str(), (dir / "keep.sock").c_str());
  }
  ::rename((dir / "keep.sock").c_str(), path.c_str());
  ControlServer server(path, echo());
  server.start();
  EXPECT_EQ(controlRequest(path, "x"), "got x");
  // Replaced while running: stopping does not remove the newcomer's file.
  ::unlink(path.c_str());
  std::ofstream(path) << "someone else's";
  server.stop();
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);

  ControlServer refused(path, echo());
  try {
    refused.start();
    ADD_FAILURE() << "started over a regular file";
  } catch (const ControlError& e) {
    EXPECT_EQ(std::string(e.what()),
              path + " exists and is not a socket; it was left alone (move it away and start again)");
  }
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone else's");
}

}  // namespace
}  // namespace corvane
