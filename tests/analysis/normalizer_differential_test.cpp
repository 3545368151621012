// The production normaliser against the literal reference
// (tests/reference/normalizer_reference.h): byte-identical output on every
// corpus message and on seeded adversarial inputs, for the whole pipeline
// (at every vector level the machine supports) and for each step on the
// texts the pipeline hands it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "analysis/address_removal.h"
#include "analysis/html_entities.h"
#include "analysis/html_markup.h"
#include "analysis/html_tags.h"
#include "analysis/normalizer.h"
#include "analysis/text_primitives.h"
#include "analysis/text_strip.h"
#include "analysis/vector_kernels.h"
#include "reference/normalizer_cases.h"
#include "reference/normalizer_reference.h"
#include "support/corpus.h"

namespace sigspam {
namespace {

using testing::NormalizerCaseGenerator;
using testing::NormalizerInput;

// Generated cases per run of the whole-pipeline test.
constexpr int kGeneratedCases = 20000;
// Generated texts per run of the step-level test.
constexpr int kGeneratedStepTexts = 6000;
// Generated crowded messages per text size and run. The largest texts
// take the removal whose passes cost what they remove (texts many times
// larger than their removal texts), the middle ones mostly switch to it
// on finding that many texts occur, the smallest keep the pass per text.
constexpr int kCrowdedCases = 30;
constexpr size_t kCrowdedTextSizes[] = {1000, 8000, 64000};

// The seed comes from SIGSPAM_NORMALIZER_SEED when set (to explore further
// sequences by hand); the default keeps every run the same.
uint64_t Seed(uint64_t fallback) {
  const char* value = std::getenv("SIGSPAM_NORMALIZER_SEED");
  return value != nullptr ? std::strtoull(value, nullptr, 0) : fallback;
}

// C-style escaping, so that a failing case can be pasted into a test.
std::string Quote(const std::string& bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof(buffer), "\\x%02X\"\"", c);
      out += buffer;
    }
  }
  return out + "\"";
}

std::string Describe(const NormalizerInput& input) {
  std::string out = "text=" + Quote(input.text) + "\nto=" + Quote(input.to) +
                    "\ncc=" + Quote(input.cc) + "\nfrom=" + Quote(input.from) +
                    "\nreplyTo=" + Quote(input.replyTo) + "\nomitted={";
  for (const std::string& omitted : input.omittedTexts) out += Quote(omitted) + ",";
  return out + "}";
}

std::string ReferenceResult(const NormalizerInput& input) {
  std::string text = input.text;
  reference::NormalizeText(&text, input.to.c_str(), input.cc.c_str(), input.from.c_str(),
                           input.replyTo.c_str(), input.omittedTexts);
  return text;
}

std::string ProductionResult(const NormalizerInput& input) {
  std::string text = input.text;
  NormalizeText(&text, input.to.c_str(), input.cc.c_str(), input.from.c_str(),
                input.replyTo.c_str(), input.omittedTexts);
  return text;
}

// The vector levels this machine can run; the production pipeline must
// give the same text at each of them.
std::vector<VectorLevel> Levels() {
  std::vector<VectorLevel> levels;
  for (VectorLevel level : {VectorLevel::kNone, VectorLevel::kSsse3, VectorLevel::kAvx2}) {
    if (static_cast<int>(level) <= static_cast<int>(BestVectorLevel())) levels.push_back(level);
  }
  return levels;
}

const char* LevelName(VectorLevel level) {
  switch (level) {
    case VectorLevel::kNone:
      return "no vectors";
    case VectorLevel::kSsse3:
      return "SSSE3";
    case VectorLevel::kAvx2:
      return "AVX2";
  }
  return "?";
}

// Compares the whole pipeline, at every vector level; returns false (after
// one failure report) on the first difference.
bool SamePipelineResult(const NormalizerInput& input, const std::string& label) {
  const std::string expected = ReferenceResult(input);
  bool same = true;
  for (VectorLevel level : Levels()) {
    SetVectorLevel(level);
    const std::string actual = ProductionResult(input);
    if (expected != actual) {
      ADD_FAILURE() << label << " (" << LevelName(level) << ")\n"
                    << Describe(input) << "\nreference:  " << Quote(expected)
                    << "\nproduction: " << Quote(actual);
      same = false;
      break;
    }
  }
  SetVectorLevel(BestVectorLevel());
  return same;
}

using Step = std::function<void(std::string*)>;

// Runs one step of both implementations on `text`, leaves the reference's
// result in `text`, and reports a difference.
bool SameStep(const char* name, std::string* text, const Step& referenceStep,
              const Step& productionStep) {
  std::string actual = *text;
  const std::string input = *text;
  referenceStep(text);
  productionStep(&actual);
  if (actual == *text) return true;
  ADD_FAILURE() << name << " differs on input " << Quote(input) << "\nreference:  " << Quote(*text)
                << "\nproduction: " << Quote(actual);
  return false;
}

// Every step, each on the text the previous reference steps produced.
bool SameStepByStep(const NormalizerInput& input) {
  std::string t = input.text;
  bool same = SameStep("ToLowerAscii", &t, reference::ToLowerAscii, ToLowerAscii);
  same = same &&
         SameStep(
             "RemoveCharacters", &t, [](std::string* s) { reference::RemoveCharacters(s, "{}()"); },
             [](std::string* s) { RemoveCharacters(s, "{}()"); });
  for (const MarkupBlock& block : kMarkupBlocks) {
    same = same &&
           SameStep(
               "RemoveMarkupBlocks", &t,
               [&](std::string* s) { reference::RemoveMarkupBlocks(s, block.open, block.close); },
               [&](std::string* s) { RemoveMarkupBlocks(s, block.open, block.close); });
  }
  for (const std::string& omitted : input.omittedTexts) {
    same = same &&
           SameStep(
               "ReplaceAll", &t, [&](std::string* s) { reference::ReplaceAll(s, omitted, ""); },
               [&](std::string* s) { ReplaceAll(s, omitted, ""); });
  }
  same = same && SameStep("NormalizeNumericEntities", &t, reference::NormalizeNumericEntities,
                          NormalizeNumericEntities);
  same = same && SameStep("DecodeEntities", &t, reference::DecodeEntities, DecodeEntities);
  same = same && SameStep("NormalizeNumericEntities", &t, reference::NormalizeNumericEntities,
                          NormalizeNumericEntities);
  for (const std::string* field : {&input.to, &input.cc, &input.from, &input.replyTo}) {
    same = same && SameStep(
                       "RemoveAddressList", &t,
                       [&](std::string* s) { reference::RemoveAddressList(s, field->c_str()); },
                       [&](std::string* s) { RemoveAddressList(s, field->c_str()); });
  }
  const std::string beforeTags = t;
  same = same && SameStep("RewriteTags", &t, reference::RewriteTags, RewriteTags);
  std::string fused = beforeTags;
  same = same && SameStep(
                     "RewriteTagsAndStrip", &fused,
                     [](std::string* s) {
                       reference::RewriteTags(s);
                       reference::FinalStrip(s);
                     },
                     RewriteTagsAndStrip);
  same = same && SameStep("FinalStrip", &t, reference::FinalStrip, FinalStrip);
  return same;
}

// The HTML steps on raw text, upper case and all: each is defined on every
// byte string, not only on what the earlier steps leave.
bool SameOnRawText(const std::string& text) {
  bool same = true;
  for (const MarkupBlock& block : kMarkupBlocks) {
    std::string t = text;
    same = same &&
           SameStep(
               "RemoveMarkupBlocks", &t,
               [&](std::string* s) { reference::RemoveMarkupBlocks(s, block.open, block.close); },
               [&](std::string* s) { RemoveMarkupBlocks(s, block.open, block.close); });
  }
  std::string t = text;
  same = same && SameStep("NormalizeNumericEntities", &t, reference::NormalizeNumericEntities,
                          NormalizeNumericEntities);
  t = text;
  same = same && SameStep("DecodeEntities", &t, reference::DecodeEntities, DecodeEntities);
  t = text;
  same = same && SameStep("RewriteTags", &t, reference::RewriteTags, RewriteTags);
  t = text;
  same =
      same && SameStep("StripLeadingSpaces", &t, reference::StripLeadingSpaces, StripLeadingSpaces);
  return same;
}

TEST(NormalizerDifferentialTest, GeneratedCasesMatchTheReference) {
  NormalizerCaseGenerator generator(Seed(20240611));
  int withOmissions = 0;
  for (int i = 0; i < kGeneratedCases; ++i) {
    const NormalizerInput input = generator.Next();
    withOmissions += input.omittedTexts.empty() ? 0 : 1;
    ASSERT_TRUE(SamePipelineResult(input, "generated case " + std::to_string(i)));
  }
  // Both tails of the pipeline (fused and with omissions between) ran.
  EXPECT_GT(withOmissions, kGeneratedCases / 5);
  EXPECT_LT(withOmissions, kGeneratedCases * 4 / 5);
}

TEST(NormalizerDifferentialTest, GeneratedCasesMatchStepByStep) {
  NormalizerCaseGenerator generator(Seed(77));
  const std::vector<VectorLevel> levels = Levels();
  for (int i = 0; i < kGeneratedStepTexts; ++i) {
    // The vector levels take turns.
    SetVectorLevel(levels[static_cast<size_t>(i) % levels.size()]);
    const NormalizerInput input = generator.Next();
    ASSERT_TRUE(SameStepByStep(input)) << "generated case " << i << "\n" << Describe(input);
    ASSERT_TRUE(SameOnRawText(generator.NextText())) << "generated text " << i;
  }
}

TEST(NormalizerDifferentialTest, CrowdedMessagesMatchTheReference) {
  NormalizerCaseGenerator generator(Seed(4242));
  for (const size_t size : kCrowdedTextSizes) {
    for (int i = 0; i < kCrowdedCases; ++i) {
      const NormalizerInput input = generator.NextCrowded(size);
      const std::string label =
          "crowded case " + std::to_string(i) + " of size " + std::to_string(size);
      ASSERT_TRUE(SamePipelineResult(input, label));
      ASSERT_TRUE(SameStepByStep(input)) << label << "\n" << Describe(input);
    }
  }
}

// The corpus in slices, so that the slices run in parallel.
class CorpusDifferentialTest : public ::testing::TestWithParam<std::pair<const char*, int>> {};

constexpr int kCorpusSlices = 4;

TEST_P(CorpusDifferentialTest, EveryMessageMatchesTheReference) {
  SIGSPAM_REQUIRE_CORPUS();
  const auto [kind, slice] = GetParam();
  const std::vector<std::string> files = testing::CorpusFiles(kind);
  ASSERT_FALSE(files.empty());
  const std::vector<std::string> omitted = testing::SampleOmittedTexts();
  for (size_t i = slice; i < files.size(); i += kCorpusSlices) {
    NormalizerInput input =
        testing::SplitMessage(testing::StripMboxEnvelope(testing::ReadFileBytes(files[i])));
    ASSERT_TRUE(SamePipelineResult(input, files[i] + " without omissions"));
    input.omittedTexts = omitted;
    ASSERT_TRUE(SamePipelineResult(input, files[i] + " with omissions"));
  }
}

INSTANTIATE_TEST_SUITE_P(Slices, CorpusDifferentialTest,
                         ::testing::Values(std::pair{"spam", 0}, std::pair{"spam", 1},
                                           std::pair{"spam", 2}, std::pair{"spam", 3},
                                           std::pair{"ham", 0}, std::pair{"ham", 1},
                                           std::pair{"ham", 2}, std::pair{"ham", 3}),
                         [](const auto& info) {
                           return std::string(info.param.first) + std::to_string(info.param.second);
                         });

}  // namespace
}  // namespace sigspam
