// The staged and published omission lists.
#include "definitions/omission_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "definitions/definition_store.h"

namespace sigspam {
namespace {

TEST(OmissionListTest, PublishCopiesTheStagedRecordsInOrderWithTwoTextsLowered) {
  AddOmission(5, "First", 9, "Second", "THIRD", "Omit ME", "Fifth");
  AddOmission(6, "a", 0, "b", "c", "second ONE", "e");
  EXPECT_EQ(GetOmissionCount(), 0);  // staged only

  PublishOmissions();
  EXPECT_EQ(GetOmissionCount(), 2);
  const std::vector<OmissionRecord>& published = PublishedOmissions();
  ASSERT_EQ(published.size(), 2u);
  const OmissionRecord& first = published[0];
  EXPECT_EQ(first.id, 5);
  EXPECT_EQ(first.firstText, "First");
  EXPECT_EQ(first.number, 9);
  EXPECT_EQ(first.secondText, "Second");
  EXPECT_EQ(first.thirdText, "third");
  EXPECT_EQ(first.omittedText, "omit me");
  EXPECT_EQ(first.fifthText, "Fifth");

  std::vector<std::string> texts{"kept"};
  SnapshotOmittedTexts(&texts);
  EXPECT_EQ(texts, (std::vector<std::string>{"kept", "omit me", "second one"}));
}

TEST(OmissionListTest, StagedListSurvivesPublishingUntilCleared) {
  AddOmission(1, "", 0, "", "", "one", "");
  PublishOmissions();
  // The staged list still holds the record: publishing again keeps it.
  PublishOmissions();
  EXPECT_EQ(GetOmissionCount(), 1);
  AddOmission(2, "", 0, "", "", "two", "");
  PublishOmissions();
  EXPECT_EQ(GetOmissionCount(), 2);

  // A new pass: cleared, refilled, published replaces the whole list.
  ClearStagedOmissions();
  AddOmission(3, "", 0, "", "", "three", "");
  EXPECT_EQ(GetOmissionCount(), 2);
  PublishOmissions();
  std::vector<std::string> texts;
  SnapshotOmittedTexts(&texts);
  EXPECT_EQ(texts, std::vector<std::string>{"three"});

  // An empty pass publishes an empty list.
  ClearStagedOmissions();
  PublishOmissions();
  EXPECT_EQ(GetOmissionCount(), 0);
}

TEST(OmissionListTest, ClearPublishedEmptiesOnlyThePublishedList) {
  AddOmission(1, "", 0, "", "", "one", "");
  PublishOmissions();
  ClearPublishedOmissions();
  EXPECT_EQ(GetOmissionCount(), 0);
  EXPECT_TRUE(PublishedOmissions().empty());
  PublishOmissions();  // the staged record is still there
  EXPECT_EQ(GetOmissionCount(), 1);
}

}  // namespace
}  // namespace sigspam
