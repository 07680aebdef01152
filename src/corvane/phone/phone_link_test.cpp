#include "corvane/phone/phone_link.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "corvane/protocol/corvane_paths.hpp"
#include "corvane/testing/temp_dir.hpp"

namespace corvane {
namespace {

using test::TempDir;

const std::string kToken = "123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw";

void writeFile(const std::string& path, const std::string& contents) {
  std::ofstream(path) << contents;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(PhoneLink, FileIsInTheSupportDirectory) {
  TempDir home;
  test::ScopedHome scoped(home.path());
  EXPECT_EQ(PhoneLink::file(), CorvanePaths::supportDirectory() + "/phone.json");
}

TEST(PhoneLink, LoadIsLenientAboutOptionalKeysAndStrictAboutRequiredOnes) {
  TempDir dir;
  const std::string path = dir / "phone.json";
  struct Case {
    std::string contents;
    std::optional<PhoneLink> expected;
  } cases[] = {
      {R"({"token":"t","bot":"b"})", PhoneLink{"t", "b", std::nullopt, std::nullopt}},
      {R"({"bot":"b","chat":-1001234567890123,"name":"Ada","token":"t","colour":"red"})",
       PhoneLink{"t", "b", -1001234567890123, "Ada"}},
      {R"({"token":"t","bot":"b","chat":null,"name":null})", PhoneLink{"t", "b", std::nullopt, std::nullopt}},
      {R"({"token":"t","bot":"b","chat":9223372036854775807})", PhoneLink{"t", "b", INT64_MAX, std::nullopt}},
      {R"({"token":"t"})", std::nullopt},
      {R"({"token":5,"bot":"b"})", std::nullopt},
      {R"({"token":"t","bot":null})", std::nullopt},
      {R"({"token":"t","bot":"b","chat":"42"})", std::nullopt},
      {R"({"token":"t","bot":"b","chat":9223372036854775808})", std::nullopt},
      {R"({"token":"t","bot":"b","name":7})", std::nullopt},
      {R"(["t","b"])", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents);
    writeFile(path, c.contents);
    EXPECT_EQ(PhoneLink::load(path), c.expected);
  }
  EXPECT_EQ(PhoneLink::load(dir / "missing.json"), std::nullopt);
  EXPECT_EQ(PhoneLink::load(dir.path()), std::nullopt);  // a directory
}

TEST(PhoneLink, SaveWritesOneCompactPrivateFileAtomically) {
  TempDir dir;
  const std::string path = dir / "support/deeper/phone.json";
  const PhoneLink link{kToken, "corvane_bot", -42, "Ada"};
  link.save(path);
  EXPECT_EQ(readFile(path), R"({"bot":"corvane_bot","chat":-42,"name":"Ada","token":")" + kToken + R"("})");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(dir / "support"), 0700u);
  EXPECT_EQ(modeOf(dir / "support/deeper"), 0700u);
  EXPECT_EQ(namesIn(dir / "support/deeper"), std::vector<std::string>{"phone.json"});
  EXPECT_EQ(PhoneLink::load(path), link);

  // Replacing keeps the mode and leaves nothing beside it; absent fields are left out.
  const PhoneLink unpaired{kToken, "other_bot", std::nullopt, std::nullopt};
  unpaired.save(path);
  EXPECT_EQ(readFile(path), R"({"bot":"other_bot","token":")" + kToken + R"("})");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(namesIn(dir / "support/deeper"), std::vector<std::string>{"phone.json"});
}

TEST(PhoneLink, SaveFailuresNameTheFileAndKeepThePreviousOne) {
  TempDir dir;
  writeFile(dir / "blocker", "x");
  const PhoneLink link{kToken, "corvane_bot", 1, std::nullopt};
  try {
    link.save(dir / "blocker/sub/phone.json");
    FAIL() << "saved under a file";
  } catch (const PhoneLinkSaveError& error) {
    EXPECT_EQ(std::string(error.what()), "Couldn't create the folder " + (dir / "blocker/sub") + ": Not a directory");
  }
  // The destination is a directory: the rename fails, the temporary file goes, the old one stays.
  ::mkdir((dir / "phone.json").c_str(), 0700);
  writeFile(dir / "phone.json/keep", "kept");
  try {
    link.save(dir / "phone.json");
    FAIL() << "saved over a directory";
  } catch (const PhoneLinkSaveError& error) {
    EXPECT_EQ(std::string(error.what()), "Couldn't save " + (dir / "phone.json") + ": Is a directory");
  }
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"blocker", "phone.json"}));
  EXPECT_EQ(readFile(dir / "phone.json/keep"), "kept");
}

TEST(PhoneLink, RemoveDeletesAndIgnoresMissingFiles) {
  TempDir dir;
  const std::string path = dir / "phone.json";
  PhoneLink{kToken, "b", std::nullopt, std::nullopt}.save(path);
  PhoneLink::remove(path);
  EXPECT_EQ(PhoneLink::load(path), std::nullopt);
  EXPECT_TRUE(namesIn(dir.path()).empty());
  PhoneLink::remove(path);  // already gone: nothing happens
}

}  // namespace
}  // namespace corvane
