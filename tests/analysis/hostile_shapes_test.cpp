// The hostile message shapes (tests/support/hostile_messages.h) that once
// cost super-linear time: whatever the engine does to finish them in
// linear time, it must give what the references give. The decomposition is
// held against GMime, the normalised text against the literal reference.
// Their time is measured by bench/hostile_shapes_bench, not here.
#include <gtest/gtest.h>

#include <string>

#include "analysis/message_decomposition.h"
#include "analysis/normalizer.h"
#include "reference/gmime_reference.h"
#include "reference/normalizer_reference.h"
#include "support/hostile_messages.h"

namespace sigspam {
namespace {

using ::sigspam::testing::HostileShapes;

// Big enough for every shape to repeat its unit many times; small enough
// for the literal reference, which is quadratic on some of them.
constexpr size_t kShapeSize = 24 * 1024;

TEST(HostileShapesTest, DecomposeAsGMimeDoes) {
  for (const auto& shape : HostileShapes()) {
    const std::string message = shape.make(kShapeSize);
    MessageFields ours;
    MessageFields gmime;
    EXPECT_EQ(ProcessString(message, &ours),
              ProcessString(message, &gmime, ParseMimeMessageWithGMime))
        << shape.name;
    EXPECT_EQ(ours.body, gmime.body) << shape.name;
    EXPECT_EQ(ours.subject, gmime.subject) << shape.name;
    EXPECT_EQ(ours.to, gmime.to) << shape.name;
    EXPECT_EQ(ours.cc, gmime.cc) << shape.name;
    EXPECT_EQ(ours.from, gmime.from) << shape.name;
    EXPECT_EQ(ours.receivedIps, gmime.receivedIps) << shape.name;
    EXPECT_EQ(ours.attachmentCount, gmime.attachmentCount) << shape.name;
  }
}

TEST(HostileShapesTest, NormaliseAsTheLiteralReferenceDoes) {
  for (const auto& shape : HostileShapes()) {
    MessageFields fields;
    ProcessString(shape.make(kShapeSize), &fields);
    std::string production = fields.body;
    std::string literal = fields.body;
    NormalizeText(&production, fields.to.c_str(), fields.cc.c_str(), fields.from.c_str(),
                  fields.replyTo.c_str(), {});
    reference::NormalizeText(&literal, fields.to.c_str(), fields.cc.c_str(), fields.from.c_str(),
                             fields.replyTo.c_str(), {});
    EXPECT_EQ(production, literal) << shape.name;
  }
}

}  // namespace
}  // namespace sigspam
