// The store on both databases: numbering, all-or-nothing writes, removal
// records, keys and the change counter.
#include "server/db/store.h"

#include <gtest/gtest.h>

#include "server/db/key_hashing.h"
#include "server/db/migrations.h"
#include "server/server_fixtures.h"
#include "storage/key_encoding.h"

namespace sigspam::server {
namespace {

using testing::TestDatabase;

// Each test runs once per backend, with a new TestDatabase and a Store opened on it; the postgres
// run first goes through SIGSPAM_REQUIRE_POSTGRES.
class StoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "postgres") SIGSPAM_REQUIRE_POSTGRES();
    database_ = std::make_unique<TestDatabase>(GetParam());
    // A failed ASSERT here ends SetUp, and gtest then does not run the test body, so every test
    // can rely on store_ being open.
    Status s = Store::Open(database_->location(), &store_);
    ASSERT_TRUE(s.ok()) << s.message();
  }

  // ID 0 leaves the numbering to the store; the fragment only makes the signatures of rows in one
  // batch differ.
  static DefinitionRow Definition(int32_t id, const std::string& fragment = "cheap") {
    return {id, "10^@^" + fragment + "~|~", {1, 2, 3, 4}, "2024-01-01"};
  }

  // Lists the IDs of up to 1000 definitions after ID 0; it uses EXPECT because a fatal ASSERT only
  // works in functions returning void.
  std::vector<int32_t> DefinitionIds() {
    std::vector<DefinitionRow> rows;
    EXPECT_TRUE(store_->DefinitionsAfter(0, 1000, &rows).ok());
    std::vector<int32_t> ids;
    for (const auto& row : rows) ids.push_back(row.id);
    return ids;
  }

  int64_t Generation() {
    int64_t generation = 0;
    EXPECT_TRUE(store_->Generation(&generation).ok());
    return generation;
  }

  std::unique_ptr<TestDatabase> database_;
  std::unique_ptr<Store> store_;
};

TEST_P(StoreTest, NumbersRecordsInCommitOrderAndNeverBelowWhatWasIssued) {
  std::vector<DefinitionRow> rows = {Definition(0), Definition(0)};
  ASSERT_TRUE(store_->AddDefinitions(&rows).ok());
  EXPECT_EQ(rows[0].id, 1);
  EXPECT_EQ(rows[1].id, 2);

  // Given IDs above the issued ones are kept; assigned ones follow them.
  rows = {Definition(0), Definition(10)};
  // Trace: after 1 and 2, the batch {0, 10} keeps the given 10 and numbers the zero-ID row 11,
  // although that row comes first in the batch.
  ASSERT_TRUE(store_->AddDefinitions(&rows).ok());
  EXPECT_EQ(rows[0].id, 11);
  EXPECT_EQ(rows[1].id, 10);

  // An ID at or below the highest issued one is refused, also when its
  // record was removed: engines past it would never fetch it again.
  RemovalSummary summary;
  // With 11 removed, 11 is still the highest ID issued, so 5 and 11 fail the "not above" rule
  // while 2 fails as already used; item() is 1, the index of the bad row, and the valid row at
  // index 0 is not stored either.
  ASSERT_TRUE(store_->RemoveDefinitions({11}, &summary).ok());
  for (int32_t id : {2, 5, 11}) {
    rows = {Definition(0), Definition(id)};
    const Status s = store_->AddDefinitions(&rows);
    ASSERT_FALSE(s.ok()) << id;
    EXPECT_EQ(s.item(), 1);
    EXPECT_NE(
        s.message().find(id == 2 ? "already used" : "not above the highest ID issued so far (11)"),
        std::string::npos)
        << s.message();
  }
  EXPECT_EQ(DefinitionIds(), (std::vector<int32_t>{1, 2, 10}));
  IdRanges ranges;
  ASSERT_TRUE(store_->Ranges(&ranges).ok());
  // The maximum still counts the removed 11, which is what the refusals above were measured
  // against.
  EXPECT_EQ(ranges.definitionMax, 11);
}

TEST_P(StoreTest, RefusedWritesLeaveNothingBehind) {
  std::vector<DefinitionRow> rows = {Definition(0)};
  ASSERT_TRUE(store_->AddDefinitions(&rows).ok());
  std::vector<BlockedIpRow> ips = {{0, "10.0.0.1", "2024-01-01"}};
  ASSERT_TRUE(store_->AddBlockedIps(&ips).ok());
  const int64_t generation = Generation();

  // The third row reuses the stored ID 1, so the whole batch fails and neither "one" nor "two" is
  // added.
  rows = {Definition(0, "one"), Definition(0, "two"), Definition(1, "three")};
  EXPECT_FALSE(store_->AddDefinitions(&rows).ok());
  ips = {{0, "10.0.0.2", "2024-01-01"}, {0, "10.0.0.1", "2024-01-01"}};
  const Status s = store_->AddBlockedIps(&ips);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.item(), 1);
  EXPECT_NE(s.message().find("10.0.0.1 is already listed (record ID 1)"), std::string::npos)
      << s.message();
  RemovalSummary summary;
  // One unknown ID, or the same ID twice, refuses the whole removal: ID 1 survives and no removal
  // record is written, so the removal position below stays 1.
  EXPECT_FALSE(store_->RemoveDefinitions({1, 99}, &summary).ok());
  EXPECT_FALSE(store_->RemoveDefinitions({1, 1}, &summary).ok());

  EXPECT_EQ(DefinitionIds(), (std::vector<int32_t>{1}));
  std::vector<BlockedIpRow> stored;
  ASSERT_TRUE(store_->BlockedIpsAfter(0, 10, &stored).ok());
  EXPECT_EQ(stored.size(), 1u);
  IdRanges ranges;
  ASSERT_TRUE(store_->Ranges(&ranges).ok());
  EXPECT_EQ(ranges.definitionMax, 1);
  EXPECT_EQ(ranges.ipMax, 1);
  EXPECT_EQ(ranges.definitionRemovalPosition, 1);
  EXPECT_EQ(Generation(), generation);  // refused writes do not look like changes
  // The next assigned ID is unaffected by the refused imports.
  rows = {Definition(0)};
  // The refused batch held two rows waiting for numbers, yet the next assigned ID is 2, so
  // refusals use up no IDs.
  ASSERT_TRUE(store_->AddDefinitions(&rows).ok());
  EXPECT_EQ(rows[0].id, 2);
}

TEST_P(StoreTest, RemovalsBecomeRecordsAboveTheStartingPosition) {
  std::vector<DefinitionRow> rows(1500, Definition(0));
  ASSERT_TRUE(store_->AddDefinitions(&rows).ok());
  IdRanges ranges;
  ASSERT_TRUE(store_->Ranges(&ranges).ok());
  // A fresh database already reports position 1, so the first removal
  // record must be 2 for an engine told "1" to fetch it.
  EXPECT_EQ(ranges.definitionRemovalPosition, 1);

  std::vector<int32_t> ids;
  for (int32_t id = 1; id <= 1001; ++id) ids.push_back(id);
  RemovalSummary summary;
  // The 1001 IDs become record 2 with 1000 IDs and record 3 with ID 1001; the later removal of
  // 1500 becomes record 4.
  ASSERT_TRUE(store_->RemoveDefinitions(ids, &summary).ok());
  EXPECT_EQ(summary.firstRemovalId, 2);
  EXPECT_EQ(summary.lastRemovalId, 3);  // 1000 IDs per record at most
  ASSERT_TRUE(store_->RemoveDefinitions({1500}, &summary).ok());

  std::vector<RemovalRow> removals;
  // Records after position 1 are 2, 3 and 4; after position 3 only record 4 is returned.
  ASSERT_TRUE(store_->DefinitionRemovalsAfter(1, 10, &removals).ok());
  ASSERT_EQ(removals.size(), 3u);
  EXPECT_EQ(removals[0].removalId, 2);
  EXPECT_EQ(removals[0].ids.size(), 1000u);
  EXPECT_EQ(removals[1].ids, (std::vector<int32_t>{1001}));
  EXPECT_EQ(removals[2].removalId, 4);
  EXPECT_EQ(removals[2].ids, (std::vector<int32_t>{1500}));
  ASSERT_TRUE(store_->DefinitionRemovalsAfter(3, 10, &removals).ok());
  EXPECT_EQ(removals.size(), 1u);
  ASSERT_TRUE(store_->Ranges(&ranges).ok());
  EXPECT_EQ(ranges.definitionRemovalPosition, 4);
  // No IP was removed, so the IP removal position keeps its fresh value of 1.
  EXPECT_EQ(ranges.ipRemovalPosition, 1);

  std::vector<DefinitionRow> left;
  ASSERT_TRUE(store_->DefinitionsAfter(0, 1000, &left).ok());
  // IDs 1 to 1001 and 1500 are gone: 1500 - 1002 = 498 rows remain, the first being 1002.
  EXPECT_EQ(left.size(), 498u);
  EXPECT_EQ(left.front().id, 1002);
}

TEST_P(StoreTest, KeepsSingleByteTextsExactly) {
  // Windows-1252 bytes that are not UTF-8, and every byte the grammar allows.
  std::string bytes;
  // Byte 0 and the comma are left out; every other value from 1 to 255 goes into one omitted text.
  for (int b = 1; b < 256; ++b) {
    if (b != ',') bytes.push_back(static_cast<char>(b));
  }
  std::vector<DefinitionRow> rows = {{0, "10^@^caf\xe9\x80\xff~|~", {0, 0, 0, 0}, "2024-01-01"}};
  ASSERT_TRUE(store_->AddDefinitions(&rows).ok());
  // The omitted text is the sixth field of an omission row and its number the third, as the checks
  // below read them back.
  ASSERT_TRUE(
      store_->ReplaceOmissions({{1, "", 0, "x", "", bytes, ""}, {2, "a", 3, "", "", "", ""}}).ok());
  std::vector<DefinitionRow> stored;
  ASSERT_TRUE(store_->DefinitionsAfter(0, 1, &stored).ok());
  EXPECT_EQ(stored[0].signature, rows[0].signature);
  std::vector<OmissionRow> omissions;
  ASSERT_TRUE(store_->Omissions(&omissions).ok());
  ASSERT_EQ(omissions.size(), 2u);
  EXPECT_EQ(omissions[0].omittedText, bytes);
  EXPECT_EQ(omissions[1].number, 3);
  // Replacing with an empty list removes every omission.
  ASSERT_TRUE(store_->ReplaceOmissions({}).ok());
  ASSERT_TRUE(store_->Omissions(&omissions).ok());
  EXPECT_TRUE(omissions.empty());
}

TEST_P(StoreTest, StoresKeysOnlyAsSaltedHashesOfWhatEnginesSend) {
  // Adding a key raises the change counter; a second key under a used name is refused, and the
  // same key under another name is refused with a message naming the name it already has.
  const int64_t before = Generation();
  ASSERT_TRUE(store_->AddKey("acme", "5038271946").ok());
  EXPECT_GT(Generation(), before);
  EXPECT_FALSE(store_->AddKey("acme", "other").ok());
  const Status again = store_->AddKey("beta", "5038271946");
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.message().find("registered already, as acme"), std::string::npos);

  // Each key under a salt of its own.
  ASSERT_TRUE(store_->AddKey("gamma", "another key").ok());
  std::vector<StoredKeyHash> stored;
  // Two keys remain, acme and gamma, with acme listed first; each salt has size 32 and the two
  // differ.
  ASSERT_TRUE(store_->KeyHashes(&stored).ok());
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].name, "acme");
  EXPECT_EQ(stored[0].salt.size(), 32u);
  EXPECT_EQ(stored[1].salt.size(), 32u);
  EXPECT_NE(stored[0].salt, stored[1].salt);
  std::string sent;
  // The hash is taken over the key as encoded for a URL, under the row's salt, and the encoded key
  // does not appear inside it.
  ASSERT_TRUE(EncodeKeyForUrl("5038271946", &sent));
  EXPECT_EQ(stored[0].hash, HashProtectedKey(stored[0].salt, sent));
  EXPECT_EQ(stored[0].hash.find(sent), std::string::npos);
  ASSERT_TRUE(store_->RemoveKey("gamma").ok());

  std::vector<KeyInfo> keys;
  ASSERT_TRUE(store_->ListKeys(&keys).ok());
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].name, "acme");
  ASSERT_TRUE(store_->RemoveKey("acme").ok());
  EXPECT_FALSE(store_->RemoveKey("acme").ok());
  ASSERT_TRUE(store_->KeyHashes(&stored).ok());
  EXPECT_TRUE(stored.empty());
}

TEST_P(StoreTest, KeysStoredUnderTheSharedSaltStillCount) {
  // A key as stored before keys had salts of their own: hashed under the
  // database's shared salt, with no salt in its row.
  std::unique_ptr<SqlConnection> db;
  ASSERT_TRUE(OpenDatabase(database_->location(), &db).ok());
  std::unique_ptr<SqlStatement> query;
  ASSERT_TRUE(db->Prepare("SELECT value FROM settings WHERE name = 'key_salt'", &query).ok());
  bool row = false;
  ASSERT_TRUE(query->Step(&row).ok() && row);
  const std::string sharedSalt = query->ColumnBytes(0);
  query.reset();
  std::string sent;
  ASSERT_TRUE(EncodeKeyForUrl("old key", &sent));
  std::unique_ptr<SqlStatement> insert;
  ASSERT_TRUE(db->Prepare("INSERT INTO service_keys (name, key_hash, added_on) "
                          "VALUES ('old', $1, '2024-01-01')",
                          &insert)
                  .ok());
  insert->BindText(1, HashProtectedKey(sharedSalt, sent));
  ASSERT_TRUE(insert->Run().ok());

  std::vector<StoredKeyHash> stored;
  ASSERT_TRUE(store_->KeyHashes(&stored).ok());
  ASSERT_EQ(stored.size(), 1u);
  // A row without a salt of its own is reported with the shared salt from settings, so it is
  // checked like the others, and AddKey still finds the same key through it.
  EXPECT_EQ(stored[0].salt, sharedSalt);
  EXPECT_EQ(stored[0].hash, HashProtectedKey(sharedSalt, sent));
  const Status again = store_->AddKey("new", "old key");
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.message().find("registered already, as old"), std::string::npos);
}

TEST_P(StoreTest, ReopeningKeepsDataAndSchema) {
  std::vector<DefinitionRow> rows = {Definition(0)};
  ASSERT_TRUE(store_->AddDefinitions(&rows).ok());
  ASSERT_TRUE(store_->AddKey("acme", "k1").ok());
  std::vector<StoredKeyHash> stored;
  ASSERT_TRUE(store_->KeyHashes(&stored).ok());
  // Resetting closes this Store before the second Open on the same database.
  store_.reset();

  std::unique_ptr<Store> reopened;
  ASSERT_TRUE(Store::Open(database_->location(), &reopened).ok());
  StoreStats stats;
  ASSERT_TRUE(reopened->Stats(&stats).ok());
  // Opening again leaves the schema at the latest version and one definition and one key in place.
  EXPECT_EQ(stats.schemaVersion, LatestSchemaVersion());
  EXPECT_EQ(stats.definitions, 1);
  EXPECT_EQ(stats.keys, 1);
  std::vector<StoredKeyHash> reread;
  ASSERT_TRUE(reopened->KeyHashes(&reread).ok());
  ASSERT_EQ(reread.size(), 1u);
  EXPECT_EQ(reread[0].salt, stored[0].salt);
  EXPECT_EQ(reread[0].hash, stored[0].hash);
}

// The name generator returns the parameter, so the runs are named sqlite and postgres.
INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace sigspam::server
