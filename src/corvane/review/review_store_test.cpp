#include "corvane/review/review_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "corvane/testing/temp_dir.hpp"

namespace corvane {
namespace {

using corvane::test::TempDir;

ReviewItem review(const std::string& id, const std::string& finishedAt) {
  ReviewItem item;
  item.id = *Uuid::parse(id);
  item.sessionKey = "codex:s";
  item.agent = AgentKind::codex;
  item.sessionId = "s";
  item.cwd = "/w";
  item.repoRoot = "/w";
  item.base = "abc";
  item.finishedAt = *parseIso8601(finishedAt);
  item.files = {{"a.txt", 1, 0, "M"}};
  item.riskReasons = {"No sensitive areas touched"};
  return item;
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(ReviewStore, SavesPrivatelyListsNewestFirstAndFindsByPrefix) {
  TempDir dir;
  const ReviewStore store(dir / "support/reviews");
  const ReviewItem older = review("AAAAAAAA-0000-4000-8000-000000000001", "2025-03-01T09:00:00Z");
  const ReviewItem newer = review("AAAABBBB-0000-4000-8000-000000000002", "2025-03-02T09:00:00Z");
  ASSERT_EQ(store.save(older), 0);
  ASSERT_EQ(store.save(newer), 0);
  EXPECT_EQ(modeOf(dir / "support"), 0700U);
  EXPECT_EQ(modeOf(store.directory()), 0700U);
  EXPECT_EQ(modeOf(store.pathOf(older.id)), 0600U);

  std::ofstream(store.directory() + "/broken.json") << "{\"id\":";
  std::ofstream(store.directory() + "/notes.txt") << "not a review";
  ReviewStore::Listing listing = store.list();
  ASSERT_EQ(listing.reviews.size(), 2U);
  EXPECT_EQ(listing.reviews[0], newer);
  EXPECT_EQ(listing.reviews[1], older);
  EXPECT_EQ(listing.skipped, 1U);

  EXPECT_EQ(store.find("aaaabbbb").review, newer);
  EXPECT_EQ(store.find("AAAA").matches, 2U);
  EXPECT_FALSE(store.find("AAAA").review.has_value());
  EXPECT_EQ(store.find("C").matches, 0U);
  EXPECT_EQ(store.find("").matches, 0U);

  // Saving again replaces the file whole.
  ReviewItem changed = older;
  changed.summary = "second thoughts";
  ASSERT_EQ(store.save(changed), 0);
  EXPECT_EQ(store.find(older.id.string()).review, changed);
  EXPECT_EQ(ReviewStore(dir / "nothing-here").list().reviews.size(), 0U);
}

}  // namespace
}  // namespace corvane
