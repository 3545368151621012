// Damaged cache files and a cache directory that cannot be written: the
// engine must read nothing wrong from a damaged file (a record either
// loads exactly as it was written or not at all), must then take what it
// needs from the service, and must never lose the previous file because a
// rewrite was cut short.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "base/last_error.h"
#include "definitions/definition_store.h"
#include "iplist/blocked_ip_list.h"
#include "robustness/engine_harness.h"
#include "storage/cache_file.h"
#include "update/cache_writers.h"
#include "update/reply_records.h"
#include "update/update_worker.h"
#include "update/worker_loops.h"

namespace sigspam {
namespace {

namespace fs = std::filesystem;
using testing::Classify;
using testing::ReadFileBytes;
using testing::TempDir;

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// One stored record, as the store or the list holds it.
using Stored = std::tuple<int32_t, std::string, std::string>;  // id, text, date

std::map<int32_t, Stored> StoredDefinitions() {
  std::map<int32_t, Stored> all;
  ForEachDefinition([&](const DefinitionRecord& d) {
    all.emplace(d.id, Stored{d.id,
                             std::string(d.signature) + "/" + std::to_string(d.attribute1) + "/" +
                                 std::to_string(d.attribute2),
                             std::string(d.dateText())});
  });
  return all;
}

std::map<int32_t, Stored> StoredBlockedIps() {
  std::map<int32_t, Stored> all;
  WalkBlockedIps([&](const BlockedIpRecord& r) {
    all.emplace(r.id, Stored{r.id, r.address, r.dateText});
  });
  return all;
}

void ForgetEverything() {
  RemoveOldDefinitions(INT_MAX);
  RemoveOldIPs(INT64_MAX);
}

struct CacheKind {
  const char* name;
  bool blockedIps;
  int records;  // how many the file holds
};

void PrintTo(const CacheKind& kind, std::ostream* os) { *os << kind.name; }

class DamagedCacheFileTest : public ::testing::TestWithParam<CacheKind> {
 protected:
  // Fills the store (or list) with the kind's records, writes the file with
  // the real writer, and empties the store again. Returns the records.
  std::map<int32_t, Stored> WriteValidFile() {
    const CacheKind& kind = GetParam();
    const double now = static_cast<double>(std::time(nullptr));
    const std::string today = testing::Today();
    for (int k = 1; k <= kind.records; ++k) {
      if (kind.blockedIps) {
        BlockedIpRecord record;
        record.id = k;
        record.listedAt = now;
        record.dateText = today + " 10:0" + std::to_string(k % 10) + ":00";
        record.address = "10.7." + std::to_string(k / 200) + "." + std::to_string(k % 200 + 1);
        EXPECT_EQ(AddBlockedIP(record), 1);
      } else {
        EXPECT_EQ(AddDefinition(now, k, testing::SignatureFor(k), k, 2 * k, today), 1);
      }
    }
    std::map<int32_t, Stored> written = Snapshot();
    EXPECT_EQ(static_cast<int>(written.size()), kind.records);
    EXPECT_EQ(kind.blockedIps ? RenewBlockedIPCacheFile(Path()) : RenewDefinitionCacheFile(Path()),
              1);
    ForgetEverything();
    EXPECT_TRUE(Snapshot().empty());
    return written;
  }

  std::map<int32_t, Stored> Snapshot() const {
    return GetParam().blockedIps ? StoredBlockedIps() : StoredDefinitions();
  }

  std::string Path() const {
    return dir_.File(GetParam().blockedIps ? kBlockedIpCacheFileName : kDefinitionCacheFileName);
  }

  // Loads the file the way a worker does at start, returns what it added
  // and empties the store again.
  std::map<int32_t, Stored> Load() {
    DownloadWorker worker;
    const std::string name =
        GetParam().blockedIps ? kBlockedIpCacheFileName : kDefinitionCacheFileName;
    EXPECT_TRUE(SetCacheLocation(&worker, name.c_str(), dir_.prefix().c_str()));
    if (GetParam().blockedIps) {
      LoadBlockedIpCache(&worker);
    } else {
      LoadDefinitionCache(&worker);
    }
    std::map<int32_t, Stored> loaded = Snapshot();
    ForgetEverything();
    return loaded;
  }

  // Every loaded record is one that was written, field for field.
  static void ExpectOnlyWrittenRecords(const std::map<int32_t, Stored>& loaded,
                                       const std::map<int32_t, Stored>& written,
                                       const std::string& context) {
    for (const auto& [id, record] : loaded) {
      const auto found = written.find(id);
      ASSERT_NE(found, written.end()) << context << ": loaded an unknown record " << id;
      EXPECT_EQ(record, found->second) << context << ": record " << id << " changed";
    }
  }

  TempDir dir_;
};

TEST_P(DamagedCacheFileTest, AFileCutAtAnyLengthLoadsNoRecordThatWasNotWritten) {
  const std::map<int32_t, Stored> written = WriteValidFile();
  const std::string whole = ReadFileBytes(Path());
  ASSERT_EQ(Load(), written);
  int partlyLoaded = 0;
  for (size_t length = 0; length < whole.size(); ++length) {
    WriteBytes(Path(), whole.substr(0, length));
    const std::map<int32_t, Stored> loaded = Load();
    ExpectOnlyWrittenRecords(loaded, written, "cut at " + std::to_string(length));
    if (!loaded.empty()) ++partlyLoaded;
  }
  // The small file is stored uncompressed: a cut keeps the records before
  // it. A compressed file is all or nothing.
  if (whole.size() < 100) {
    EXPECT_GT(partlyLoaded, 0);
  } else {
    EXPECT_EQ(partlyLoaded, 0);
  }
}

TEST_P(DamagedCacheFileTest, RandomBytesAndFlippedBytesLoadNoRecordThatWasNotWritten) {
  const std::map<int32_t, Stored> written = WriteValidFile();
  const std::string whole = ReadFileBytes(Path());
  std::mt19937 random(20240611);
  for (int round = 0; round < 200; ++round) {
    std::string bytes(random() % 2048, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    WriteBytes(Path(), bytes);
    EXPECT_TRUE(Load().empty()) << "random file " << round;

    std::string flipped = whole;
    flipped[random() % flipped.size()] ^= static_cast<char>(1 + random() % 255);
    WriteBytes(Path(), flipped);
    const std::map<int32_t, Stored> loaded = Load();
    // A file of 100 bytes or more is a zlib stream, whose checksum catches
    // the change. A shorter file is its enciphered text with nothing to
    // check it by: a changed byte garbles its 8-byte block, and a record
    // around that block may load garbled. It must still not crash.
    if (whole.size() >= 100) {
      ExpectOnlyWrittenRecords(loaded, written, "flipped file " + std::to_string(round));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedCacheFileTest,
                         ::testing::Values(CacheKind{"SmallDefinitions", false, 2},
                                           CacheKind{"Definitions", false, 40},
                                           CacheKind{"BlockedIps", true, 40}),
                         [](const auto& info) { return std::string(info.param.name); });

// The engine with the real server and a damaged cache file beside it.
struct DamageCase {
  const char* name;
  // Puts the damage in place at `path`, given the file a healthy run left.
  void (*damage)(const std::string& path, const std::string& healthy);
  // Whether Terminate can write the file again afterwards.
  bool rewritable;
};

const DamageCase kDamageCases[] = {
    {"Missing", [](const std::string& path, const std::string&) { fs::remove(path); }, true},
    {"Empty", [](const std::string& path, const std::string&) { WriteBytes(path, ""); }, true},
    {"Truncated",
     [](const std::string& path, const std::string& healthy) {
       WriteBytes(path, healthy.substr(0, healthy.size() / 2));
     },
     true},
    {"RandomBytes",
     [](const std::string& path, const std::string&) {
       std::mt19937 random(7);
       std::string bytes(5000, '\0');
       for (char& byte : bytes) byte = static_cast<char>(random());
       WriteBytes(path, bytes);
     },
     true},
    {"Directory",
     [](const std::string& path, const std::string&) {
       fs::remove(path);
       fs::create_directory(path);
     },
     false},
};

class DamagedCacheEngineTest : public testing::EngineHarness,
                               public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedCacheEngineTest, TheEngineStartsFromTheServiceAndRewritesTheFile) {
  const DamageCase& c = GetParam();
  for (int k : {1, 2}) AddDefinition(k);
  Admin({"ips", "add", "10.8.0.1", "--date", testing::Today()});
  const std::string healthy = [&] {
    // A healthy file as the writer makes it: composed here directly.
    const std::string path = dir_.File("healthy.bin");
    EXPECT_TRUE(WriteCacheText(path, "-1;" + DefinitionRecord(1) + DefinitionRecord(2) +
                                         DefinitionRecord(3) + DefinitionRecord(4)));
    return ReadFileBytes(path);
  }();
  for (const char* name : {kDefinitionCacheFileName, kBlockedIpCacheFileName}) {
    c.damage(dir_.File(name), healthy);
  }
  server_->Start();
  ConfigureEngine(server_->BaseUrl(), 3600);

  EXPECT_EQ(UpdateDefinitions(1), 2);
  EXPECT_EQ(Classify(1), 1);
  EXPECT_EQ(Classify(2), 2);
  EXPECT_EQ(DefinitionCount(), 2);
  EXPECT_EQ(CheckSenderIp("10.8.0.1"), 1);
  EXPECT_EQ(Terminate(), 1);

  std::string body;
  int32_t header = 0;
  EXPECT_EQ(ReadCacheFile(&body, dir_.File(kDefinitionCacheFileName), &header) == 1, c.rewritable)
      << LastError();
  if (c.rewritable) {
    EXPECT_EQ(body, DefinitionRecord(1) + DefinitionRecord(2));
  }
}

INSTANTIATE_TEST_SUITE_P(Damage, DamagedCacheEngineTest, ::testing::ValuesIn(kDamageCases),
                         [](const auto& info) { return std::string(info.param.name); });

using UnwritableDirectoryTest = testing::EngineHarness;

// The output directory is a path the engine cannot create files in (its
// last component is a plain file): no log, no cache, and nothing else
// changes.
TEST_F(UnwritableDirectoryTest, TheEngineRunsAndStopsWithoutItsFiles) {
  for (int k : {1, 2}) AddDefinition(k);
  server_->Start();
  ConfigureEngine(server_->BaseUrl(), 1);
  WriteBytes(dir_.File("plain-file"), "not a directory");
  ASSERT_EQ(SetOutputDirectory((dir_.File("plain-file") + "/").c_str()), 1);

  EXPECT_EQ(UpdateDefinitions(1), 2);
  EXPECT_EQ(Classify(1), 1);
  AddDefinition(3);
  EXPECT_TRUE(testing::Eventually([] { return Classify(3) == 3; }));
  EXPECT_EQ(Terminate(), 1);
  EXPECT_EQ(Classify(2), 2);
  EXPECT_EQ(ReadFileBytes(dir_.File("plain-file")), "not a directory");
}

// A process killed while it rewrites its cache file leaves the previous
// file whole: each round starts a writer that keeps adding a definition
// and rewriting the file, and kills it at a random moment.
TEST(KilledRewriteTest, ThePreviousFileStaysWhole) {
  TempDir dir;
  const std::string path = dir.File(kDefinitionCacheFileName);
  const double now = static_cast<double>(std::time(nullptr));
  const std::string today = testing::Today();
  constexpr int kInitial = 3000;
  for (int k = 1; k <= kInitial; ++k) {
    ASSERT_EQ(AddDefinition(now, k, testing::SignatureFor(k), 0, 0, today), 1);
  }
  ASSERT_EQ(RenewDefinitionCacheFile(path), 1);

  // The file must hold the definitions 1 to n for some n of at least
  // kInitial: one whole version of the store.
  const auto expectWhole = [&](int round) {
    std::string body;
    int32_t header = 0;
    ASSERT_EQ(ReadCacheFile(&body, path, &header), 1) << "round " << round << ": " << LastError();
    std::vector<std::string> records;
    std::vector<std::string> fields;
    Tokenize(body, kRecordTerminator, &records);
    ASSERT_GE(records.size(), static_cast<size_t>(kInitial)) << "round " << round;
    for (size_t i = 0; i < records.size(); ++i) {
      SplitFields(records[i], &fields);
      DefinitionFields definition;
      ASSERT_TRUE(ConvertValues(fields, &definition)) << "round " << round << ": " << records[i];
      ASSERT_EQ(definition.id, static_cast<int32_t>(i + 1)) << "round " << round;
    }
  };

  const auto leftovers = [&] {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path().filename() != kDefinitionCacheFileName) ++count;
    }
    return count;
  };

  std::mt19937 random(11);
  int round = 0;
  // Keep going until some kills landed inside a write (each such kill
  // leaves the writer's unfinished new file behind).
  for (; round < 300 && leftovers() < 3; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child's store starts as the parent's, so the file it writes
      // always holds 1 to n.
      for (int k = kInitial + 1;; ++k) {
        AddDefinition(now, k, testing::SignatureFor(k), 0, 0, today);
        RenewDefinitionCacheFile(path);
      }
    }
    usleep(5000 + random() % 40000);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    expectWhole(round);
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GE(leftovers(), 1) << "no kill landed inside a write in " << round << " rounds";
}

}  // namespace
}  // namespace sigspam
