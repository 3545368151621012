// The production store and matcher against the literal reference: seeded
// random runs of additions and removals, with signatures drawn from real
// text (and malformed or unusual ones mixed in), compared step by step on
// the keyword index, every definition's keyword links, and the outcome of
// matching texts that hold the fragments inside and just outside their
// windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "definitions/definition_store.h"
#include "definitions/matcher.h"
#include "definitions/signature.h"
#include "reference/definition_reference.h"
#include "reference/definition_workload.h"
#include "support/corpus.h"

namespace sigspam {
namespace {

using reference::FormatSignature;
using reference::LiteralDefinitionStore;
using reference::SampleSegment;
using reference::SignatureGenerator;

constexpr int64_t kNow = 1700000000;
constexpr int64_t kDay = 86400;

struct StoreState {
  // Keyword entries in index order, each with the sorted IDs linked to it.
  std::vector<std::pair<std::string, std::vector<int>>> keywords;
  // Definitions in iteration order: ID, stored signature, linked keywords
  // (sorted).
  std::vector<std::tuple<int, std::string, std::vector<std::string>>> definitions;
  bool operator==(const StoreState&) const = default;
};

StoreState Snapshot(const DefinitionStore& store) {
  StoreState state;
  std::map<const KeywordEntry*, std::vector<int>> idsOf;
  store.ForEach([&](const DefinitionRecord& record) {
    std::vector<std::string> linked;
    for (const KeywordEntry* entry : store.LinkedKeywords(record)) {
      linked.push_back(entry->keyword);
      idsOf[entry].push_back(record.id);
    }
    std::sort(linked.begin(), linked.end());
    state.definitions.emplace_back(record.id, record.signature, std::move(linked));
  });
  store.keywords().ForEach([&](const KeywordEntry& entry) {
    const std::vector<int>& ids = idsOf[&entry];
    EXPECT_EQ(entry.definitionCount, ids.size()) << entry.keyword;
    state.keywords.emplace_back(entry.keyword, ids);
  });
  return state;
}

StoreState Snapshot(const LiteralDefinitionStore& store) {
  StoreState state;
  std::map<const bool*, std::string> keywordOfFlag;
  for (const auto& entry : store.keywords()) {
    std::vector<int> ids;
    for (const auto* record : entry->definitions) ids.push_back(record->id);
    std::sort(ids.begin(), ids.end());
    state.keywords.emplace_back(entry->keyword, std::move(ids));
    keywordOfFlag[&entry->present] = entry->keyword;
  }
  for (const auto& [id, record] : store.table()) {
    std::vector<std::string> linked;
    for (const bool* flag : record->keywordFlags) linked.push_back(keywordOfFlag.at(flag));
    std::sort(linked.begin(), linked.end());
    state.definitions.emplace_back(id, record->signature, std::move(linked));
  }
  return state;
}

std::vector<bool> PresentFlags(const DefinitionStore& store) {
  std::vector<bool> flags;
  store.keywords().ForEach([&](const KeywordEntry& entry) {
    flags.push_back(ThisThreadMatchState().presence.Contains(entry));
  });
  return flags;
}

std::vector<bool> PresentFlags(const LiteralDefinitionStore& store) {
  std::vector<bool> flags;
  for (const auto& entry : store.keywords()) flags.push_back(entry->present);
  return flags;
}

// Whether `gram` starts at `gramOffset` in the fragment of a segment of
// `signature` with offset `offset`.
bool HoldsGramAt(std::string_view signature, uint64_t gram, int32_t offset, int32_t gramOffset) {
  std::string bytes(GramIndex::kGramSize, '\0');
  std::memcpy(bytes.data(), &gram, bytes.size());
  bool found = false;
  ForEachSegment(signature, [&](const SignatureSegment& segment) {
    found = segment.offset == offset && segment.fragment.substr(gramOffset, bytes.size()) == bytes;
    return !found;
  });
  return found;
}

// The store's own bookkeeping: every definition that can match is listed
// exactly once, in the gram index under a gram of one of its fragments
// with that gram's window, or under one of its keywords, or as unanchored,
// with its ID and inline checks that name keywords it is linked to; no
// other is listed. Only definitions without an 8-byte fragment are listed
// outside the gram index.
void ExpectAnchorsConsistent(const DefinitionStore& store) {
  std::map<uint32_t, const KeywordEntry*> entryOfSlot;
  store.keywords().ForEach(
      [&](const KeywordEntry& entry) { entryOfSlot[entry.index.presenceSlot] = &entry; });
  std::map<const DefinitionRecord*, int> listed;
  auto hasGram = [](const DefinitionRecord& record) {
    bool found = false;
    ForEachSegment(record.signature, [&](const SignatureSegment& segment) {
      found = segment.fragment.size() >= GramIndex::kGramSize;
      return !found;
    });
    return found;
  };
  auto expectListedWell = [&](const AnchoredDefinition& anchored, const KeywordEntry* anchor) {
    const DefinitionRecord* record = anchored.record;
    ++listed[record];
    EXPECT_EQ(anchored.id, record->id);
    EXPECT_EQ(record->index.anchorEntry(), anchor);
    EXPECT_EQ(record->index.inGrams, anchor == nullptr && hasGram(*record));
    const std::vector<const KeywordEntry*> flags = store.LinkedKeywords(*record);
    if (anchor != nullptr) {
      EXPECT_NE(std::find(flags.begin(), flags.end(), anchor), flags.end());
    }
    for (uint32_t slot : anchored.checks) {
      if (slot == 0) continue;
      ASSERT_TRUE(entryOfSlot.count(slot)) << "check of a destroyed keyword";
      EXPECT_NE(std::find(flags.begin(), flags.end(), entryOfSlot[slot]), flags.end());
    }
  };
  store.keywords().ForEach([&](const KeywordEntry& entry) {
    for (const AnchoredDefinition& anchored : entry.index.anchored) {
      expectListedWell(anchored, &entry);
      EXPECT_FALSE(hasGram(*anchored.record)) << anchored.id;
    }
  });
  size_t inGrams = 0;
  store.grams().ForEach([&](uint64_t gram, const AnchoredDefinition& anchored) {
    ++inGrams;
    expectListedWell(anchored, nullptr);
    // A copy: the packed index state may hold the gram unaligned.
    EXPECT_EQ(uint64_t{anchored.record->index.gram}, gram);
    EXPECT_EQ(anchored.root, IntegerSquareRoot(anchored.offset));
    EXPECT_TRUE(HoldsGramAt(anchored.record->signature, gram, anchored.offset, anchored.gramOffset))
        << anchored.id;
  });
  EXPECT_EQ(inGrams, store.grams().size());
  for (const AnchoredDefinition& anchored : store.unanchored()) {
    expectListedWell(anchored, nullptr);
  }
  size_t matchable = 0;
  store.ForEach([&](const DefinitionRecord& record) {
    EXPECT_EQ(record.index.canMatch, SignatureCanMatch(record.signature)) << record.signature;
    if (record.index.canMatch) {
      ++matchable;
      EXPECT_EQ(listed[&record], 1) << "definition " << record.id;
    }
  });
  EXPECT_EQ(listed.size(), matchable);
}

class DifferentialRun {
 public:
  DifferentialRun(const std::vector<std::string>* texts, uint64_t seed,
                  size_t gramShardLimit = GramIndex::kDefaultShardLimit)
      : texts_(texts), generator_(texts, seed), store_(gramShardLimit) {}

  int Uniform(int low, int high) { return generator_.Uniform(low, high); }

  // A signature of one of the kinds the store must treat alike: mostly
  // realistic ones, plus short and empty first fragments, fragments too
  // short for the gram index, offsets near 0, tightly packed fragments
  // with overlapping windows, digits, capitals, malformed segments and odd
  // offsets.
  std::string MakeSignature() {
    size_t source = 0;
    std::vector<SampleSegment> segments = generator_.Realistic(&source);
    const int kind = Uniform(0, 99);
    if (kind < 48) return Remember(segments, source);
    if (kind < 52) {  // short first fragment: keywords of 1 to 3 bytes
      segments[0].fragment.resize(Uniform(1, 3));
      return Remember(segments, source);
    }
    if (kind < 53) {  // empty first fragment: the empty keyword
      segments[0].fragment.clear();
      return Remember(segments, source);
    }
    if (kind < 57) {  // every fragment shorter than a gram: found by keywords only
      for (SampleSegment& segment : segments) {
        segment.fragment.resize(std::min<size_t>(segment.fragment.size(), Uniform(1, 7)));
      }
      return Remember(segments, source);
    }
    if (kind < 61) return Remember(FromText(source, Uniform(1, 6), 0, 40), source);
    if (kind < 65) return Remember(FromText(source, Uniform(1, 300), 0, 2), source);
    if (kind < 70) {  // fragments made of digits, which also occur in offsets
      segments[0].fragment = std::to_string(Uniform(1, 4999));
      return FormatSignature(segments);
    }
    if (kind < 74) {  // capitals are stored lowered
      std::string signature = FormatSignature(segments);
      for (char& c : signature) {
        if (c >= 'a' && c <= 'z' && Uniform(0, 3) == 0) c = static_cast<char>(c - 'a' + 'A');
      }
      return signature;
    }
    std::string signature = FormatSignature(segments);
    switch (Uniform(0, 9)) {
      case 0:  // no terminator at all
        return std::to_string(segments[0].offset) + "^@^" + segments[0].fragment;
      case 1:  // trailing text after the last terminator
        return signature + "77^@^" + segments[0].fragment;
      case 2:  // first segment without "^@^"
        return segments[0].fragment + "~|~" + signature;
      case 3:  // a later segment without "^@^"
        return signature + segments[0].fragment + "~|~";
      case 4:  // empty segment between two terminators
        return signature + "~|~";
      case 5:  // terminator at position 0
        return "~|~" + signature;
      case 6:  // offset 0 or negative: an empty window
        segments.back().offset = -Uniform(0, 3);
        return FormatSignature(segments);
      case 7: {  // offsets with blanks, signs and trailing junk (atoi reads them)
        const char* prefixes[] = {" ", "+", "\t ", "0"};
        std::string odd;
        for (const SampleSegment& segment : segments) {
          odd += prefixes[Uniform(0, 3)] + std::to_string(segment.offset) +
                 (Uniform(0, 1) ? "x" : "") + "^@^" + segment.fragment + "~|~";
        }
        return Remember(odd, source);
      }
      case 8:  // huge offset
        segments.back().offset = 2147483000 + Uniform(0, 647);
        return FormatSignature(segments);
      default:  // a fragment holding "^@^" after the separator
        segments[0].fragment += "^@^";
        return FormatSignature(segments);
    }
  }

  // Segments taken in order from text `source` at their true positions,
  // the first at `position`, fragments of 4 to 16 bytes with gaps of `gapLow`
  // to `gapHigh` bytes (small gaps give windows that overlap the previous
  // fragment).
  std::vector<SampleSegment> FromText(size_t source, int position, int gapLow, int gapHigh) {
    const std::string& text = (*texts_)[source];
    std::vector<SampleSegment> segments;
    for (int i = 0, count = Uniform(1, 6); i < count; ++i) {
      const int length = Uniform(4, 16);
      if (position + length > static_cast<int>(text.size())) break;
      segments.push_back({position, text.substr(position, length)});
      position += length + Uniform(gapLow, gapHigh);
    }
    if (segments.empty()) segments.push_back({1, text.substr(1, 4)});
    return segments;
  }

  // A text to match: usually a definition's source text shifted so that
  // the fragments land inside or just outside their windows, sometimes with
  // an early copy of the first fragment, or an unrelated text.
  std::string MakeText() {
    const int kind = Uniform(0, 99);
    if (kind < 2) return std::string();
    if (kind < 12 || sources_.empty()) {
      const std::string& text = (*texts_)[Uniform(0, static_cast<int>(texts_->size()) - 1)];
      return text.substr(0, Uniform(1, static_cast<int>(text.size())));
    }
    const auto& [signature, source] = sources_[Uniform(0, static_cast<int>(sources_.size()) - 1)];
    std::string text = (*texts_)[source];
    int32_t offset = 1;
    std::string firstFragment;
    std::vector<SignatureSegment> segments;
    ForEachSegment(signature, [&](const SignatureSegment& segment) {
      if (segments.empty()) {
        offset = segment.offset;
        firstFragment = std::string(segment.fragment);
      }
      segments.push_back(segment);
      return true;
    });
    if (Uniform(0, 4) == 0 && !segments.empty()) {
      // A copy of some fragment a little before its place: its first
      // occurrence moves, inside or outside its window, and may overlap
      // the previous fragment.
      const SignatureSegment& segment = segments[Uniform(0, static_cast<int>(segments.size()) - 1)];
      const int back = Uniform(1, static_cast<int>(WindowHalfWidth(segment.offset, 5)) + 3);
      const int64_t at = int64_t{segment.offset} - back;
      if (segment.wellFormed && at >= 0 && at <= static_cast<int64_t>(text.size())) {
        text.insert(static_cast<size_t>(at), segment.fragment);
      }
    }
    const int halfWidth = static_cast<int>(WindowHalfWidth(offset, 5));
    int shift = 0;
    switch (Uniform(0, 5)) {
      case 0:
        shift = halfWidth - 1;
        break;  // inside, at the edge
      case 1:
        shift = halfWidth;
        break;  // just outside
      case 2:
        shift = -(halfWidth - 1);
        break;
      case 3:
        shift = -halfWidth;
        break;
      case 4:
        shift = Uniform(-2 * halfWidth, 2 * halfWidth);
        break;
      default:
        break;
    }
    if (shift > 0) {
      const std::string& filler = (*texts_)[Uniform(0, static_cast<int>(texts_->size()) - 1)];
      text.insert(0, filler.substr(0, std::min<size_t>(shift, filler.size())));
    } else if (shift < 0) {
      text.erase(0, std::min<size_t>(-shift, text.size()));
    }
    if (Uniform(0, 5) == 0 && !firstFragment.empty() && firstFragment.size() < text.size()) {
      text.replace(0, firstFragment.size(), firstFragment);  // an early first occurrence
    }
    if (Uniform(0, 7) == 0) text.resize(text.size() / 2);
    return text;
  }

  double MakeIssuedAt() {
    switch (Uniform(0, 19)) {
      case 0:
        return -1;
      case 1:
        return static_cast<double>(kNow - 30 * kDay);  // at the cut-off: refused
      case 2:
        return static_cast<double>(kNow - 30 * kDay + 1);  // just newer: added
      default:
        return static_cast<double>(kNow - Uniform(0, 29 * kDay));
    }
  }

  void Add(int32_t id) {
    const std::string signature = MakeSignature();
    const double issuedAt = MakeIssuedAt();
    const int attribute = Uniform(0, 9);
    const int expected = literal_.Add(issuedAt, id, signature, attribute, 1, "2023-11-14", kNow);
    ASSERT_EQ(store_.Add(issuedAt, id, signature, attribute, 1, "2023-11-14", kNow), expected)
        << "add " << id << " " << signature;
  }

  // A batch of additions through AddAll: IDs may repeat inside the batch
  // and among the stored ones; each must fare as Add would have.
  void AddBatch(int idRange) {
    const int size = Uniform(1, Uniform(0, 3) == 0 ? 400 : 30);
    std::vector<std::string> signatures;
    std::vector<NewDefinition> batch;
    std::vector<uint8_t> expected;
    for (int i = 0; i < size; ++i) signatures.push_back(MakeSignature());
    for (int i = 0; i < size; ++i) {
      NewDefinition definition;
      definition.issuedAt = MakeIssuedAt();
      definition.id = Uniform(1, idRange);
      definition.signature = signatures[i];
      definition.attribute1 = Uniform(0, 9);
      definition.attribute2 = 1;
      definition.dateText = "2023-11-14";
      expected.push_back(static_cast<uint8_t>(
          literal_.Add(definition.issuedAt, definition.id, definition.signature,
                       definition.attribute1, 1, definition.dateText, kNow)));
      batch.push_back(definition);
    }
    std::vector<uint8_t> added;
    const int count = store_.AddAll(batch, kNow, &added);
    ASSERT_EQ(added, expected);
    ASSERT_EQ(count, std::count(expected.begin(), expected.end(), 1));
  }

  void Match() {
    const std::string text = MakeText();
    const int multiplier = Uniform(0, 9) == 0 ? Uniform(0, 7) : 5;
    std::string literalResult = "junk";
    std::string result = "junk";
    int literalId = -7;
    int id = -7;
    const bool literalMatched = literal_.Match(text, multiplier, &literalResult, &literalId);
    const bool matched = MatchDefinitions(store_, text, multiplier, &result, &id);
    ASSERT_EQ(matched, literalMatched) << "text of " << text.size() << " bytes";
    ASSERT_EQ(id, literalId);
    ASSERT_EQ(result, literalResult);
    ASSERT_EQ(PresentFlags(store_), PresentFlags(literal_));
    ++matches_;
    if (matched) ++hits_;
  }

  void ExpectSameState() {
    ASSERT_EQ(store_.count(), static_cast<int32_t>(literal_.table().size()));
    // The listing holds while keywords wait to be linked, and after.
    ExpectAnchorsConsistent(store_);
    store_.LinkDeferredKeywords();
    const StoreState expected = Snapshot(literal_);
    const StoreState actual = Snapshot(store_);
    ASSERT_EQ(actual.keywords.size(), expected.keywords.size());
    for (size_t i = 0; i < expected.keywords.size(); ++i) {
      ASSERT_EQ(actual.keywords[i], expected.keywords[i]) << "keyword entry " << i;
    }
    ASSERT_TRUE(actual.definitions == expected.definitions);
    ExpectAnchorsConsistent(store_);
  }

  // One seeded run of `operations` steps over IDs 1..idRange, comparing
  // the state every `checkEvery` steps.
  void Run(int operations, int idRange, int checkEvery) {
    for (int step = 1; step <= operations; ++step) {
      const int op = Uniform(0, 99);
      if (op < 62 && batches_ && Uniform(0, 9) == 0) {
        ASSERT_NO_FATAL_FAILURE(AddBatch(idRange));
      } else if (op < 62) {
        ASSERT_NO_FATAL_FAILURE(Add(Uniform(1, idRange)));
      } else if (op < 74) {
        const int id = Uniform(1, idRange);
        const bool stored = literal_.table().count(id) != 0;
        literal_.RemoveById(id);
        ASSERT_EQ(store_.Remove(id), stored) << "remove " << id;
      } else if (op < 76) {
        const int64_t cutoff = kNow - Uniform(25, 31) * kDay;
        ASSERT_EQ(store_.RemoveOlderThan(cutoff), literal_.RemoveOld(cutoff));
      } else {
        ASSERT_NO_FATAL_FAILURE(Match());
      }
      if (step % checkEvery == 0) {
        ASSERT_NO_FATAL_FAILURE(ExpectSameState());
      }
    }
    ASSERT_NO_FATAL_FAILURE(ExpectSameState());
  }

  // Whether some additions come in batches (AddAll).
  void set_batches(bool batches) { batches_ = batches; }

  int matches() const { return matches_; }
  int hits() const { return hits_; }
  const DefinitionStore& store() const { return store_; }

 private:
  std::string Remember(const std::vector<SampleSegment>& segments, size_t source) {
    return Remember(FormatSignature(segments), source);
  }
  std::string Remember(std::string signature, size_t source) {
    if (sources_.size() < 4000) sources_.emplace_back(LowerAscii(signature), source);
    return signature;
  }

  const std::vector<std::string>* texts_;
  SignatureGenerator generator_;
  LiteralDefinitionStore literal_;
  DefinitionStore store_;
  std::vector<std::pair<std::string, size_t>> sources_;
  int matches_ = 0;
  int hits_ = 0;
  bool batches_ = false;
};

const std::vector<std::string>& Texts() {
  static const std::vector<std::string> texts =
      reference::LoadNormalizedCorpus(testing::CorpusDirectory(), "spam", 300, 400);
  return texts;
}

class DifferentialTest : public ::testing::TestWithParam<uint64_t> {};

TEST_P(DifferentialTest, StoreAndMatcherEqualTheLiteralReading) {
  SIGSPAM_REQUIRE_CORPUS();
  ASSERT_FALSE(Texts().empty());
  DifferentialRun run(&Texts(), GetParam());
  ASSERT_NO_FATAL_FAILURE(run.Run(/*operations=*/1500, /*idRange=*/900, /*checkEvery=*/25));
  // The texts must exercise both outcomes, or the comparison proves little.
  EXPECT_GT(run.hits(), run.matches() / 20);
  EXPECT_LT(run.hits(), run.matches());
}

INSTANTIATE_TEST_SUITE_P(Seeds, DifferentialTest, ::testing::Values(1, 2, 3, 4, 5, 6, 7, 8));

// Definitions drawn from a handful of texts, as a spam campaign gives:
// their grams become common, so the store keeps moving definitions to
// rarer grams while others are added and removed, and many definitions
// match the same text, so the lowest matching ID must win.
TEST(DifferentialCampaignTest, SharedGramsEqualTheLiteralReading) {
  SIGSPAM_REQUIRE_CORPUS();
  ASSERT_GE(Texts().size(), 6u);
  const std::vector<std::string> campaign(Texts().begin(), Texts().begin() + 6);
  for (const uint64_t seed : {11, 12, 13}) {
    SCOPED_TRACE(seed);
    DifferentialRun run(&campaign, seed);
    ASSERT_NO_FATAL_FAILURE(run.Run(/*operations=*/1500, /*idRange=*/400, /*checkEvery=*/100));
    EXPECT_GT(run.hits(), run.matches() / 5);
  }
}

// Additions in batches, into an empty store (the cache file's load) and
// into a stored one, mixed with single additions, removals and purges.
TEST(DifferentialBatchTest, BatchesEqualTheLiteralReading) {
  SIGSPAM_REQUIRE_CORPUS();
  ASSERT_FALSE(Texts().empty());
  for (const uint64_t seed : {31, 32, 33}) {
    SCOPED_TRACE(seed);
    DifferentialRun run(&Texts(), seed);
    run.set_batches(true);
    ASSERT_NO_FATAL_FAILURE(run.AddBatch(/*idRange=*/900));
    ASSERT_NO_FATAL_FAILURE(run.Run(/*operations=*/1500, /*idRange=*/900, /*checkEvery=*/25));
    EXPECT_GT(run.hits(), run.matches() / 20);
  }
}

// Gram index shards of a few entries: the matcher goes shard by shard and
// must still find the lowest matching ID, with shards split as they grow,
// dropped as they empty, and planned at once by a batch into an empty
// store. The campaign's texts make many definitions match one text, in
// many shards.
TEST(DifferentialShardTest, SmallShardsEqualTheLiteralReading) {
  SIGSPAM_REQUIRE_CORPUS();
  ASSERT_GE(Texts().size(), 6u);
  const std::vector<std::string> campaign(Texts().begin(), Texts().begin() + 6);
  struct Case {
    const std::vector<std::string>* texts;
    uint64_t seed;
    size_t shardLimit;
    bool batches;
  };
  const Case cases[] = {
      {&campaign, 41, 2, false}, {&campaign, 42, 5, true},  {&Texts(), 43, 3, false},
      {&Texts(), 44, 16, true},  {&campaign, 45, 64, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "seed " << c.seed << ", shard limit " << c.shardLimit);
    DifferentialRun run(c.texts, c.seed, c.shardLimit);
    run.set_batches(c.batches);
    if (c.batches) {
      ASSERT_NO_FATAL_FAILURE(run.AddBatch(/*idRange=*/400));
    }
    ASSERT_NO_FATAL_FAILURE(run.Run(/*operations=*/1500, /*idRange=*/400, /*checkEvery=*/50));
    EXPECT_GT(run.hits(), run.matches() / 20);
    EXPECT_GT(run.store().grams().shardCount(), 1u);
  }
}

// Fewer checks over a larger store: many filter groups, slot reuse, long
// keyword lists.
TEST(DifferentialScaleTest, LargerStoreEqualsTheLiteralReading) {
  SIGSPAM_REQUIRE_CORPUS();
  ASSERT_FALSE(Texts().empty());
  DifferentialRun run(&Texts(), 20240501);
  ASSERT_NO_FATAL_FAILURE(run.Run(/*operations=*/9000, /*idRange=*/6000, /*checkEvery=*/3000));
  EXPECT_GT(run.hits(), 0);
}

}  // namespace
}  // namespace sigspam
