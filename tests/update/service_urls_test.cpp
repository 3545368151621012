// Preparation of the service URLs: the protected key in every template,
// once per process, and templates that can never make the formatting read
// arguments that are not there.
#include <gtest/gtest.h>

#include <string>

#include "sigspam.h"
#include "storage/key_encoding.h"
#include "update/service_config.h"
#include "update/update_state.h"

namespace sigspam {
namespace {

// The expected protected form of a key, made with the same encoder, so expectations need not spell
// the encoded text out.
std::string Protected(const std::string& key) {
  std::string out;
  EXPECT_EQ(EncodeKeyForUrl(key, &out), 1);
  return out;
}

TEST(ServiceUrlsTest, DefaultTemplatesBecomeQueryPrefixesOnce) {
  // The built-in templates get the protected default key in place of their key slot.
  const std::string key = Protected(kDefaultServiceKey);
  PrepareServiceUrls();
  const UpdateState& state = UpdateServiceState();
  EXPECT_EQ(std::string(state.serviceKey), key);
  EXPECT_EQ(std::string(state.urlTemplates[kNewDefinitionsUrl]),
            "http://localhost:8470/nuq/QSB7P0B5715711H4458I24D9R77V619C.mtq?p0=" + key + "&p2=");
  EXPECT_EQ(std::string(state.urlTemplates[kOmissionsUrl]),
            "http://localhost:8470/ecu/FSF9TALZ3R27A4A79916ZNU7X97H03K2.nca?p0=" + key);
  EXPECT_EQ(std::string(state.urlTemplates[kBlockedIpRangeUrl]),
            "http://localhost:8470/zuj/rSl6RARM304044X1781858R7G80L835L.xzv?p0=" + key);

  // A second preparation protects nothing twice.
  ::SetKey("other");
  // A second preparation takes the new raw key into serviceKey but leaves the templates as the
  // first call made them. The key is put into them only once per process.
  PrepareServiceUrls();
  EXPECT_EQ(std::string(state.serviceKey), "other");
  EXPECT_EQ(std::string(state.urlTemplates[kNewDefinitionsUrl]),
            "http://localhost:8470/nuq/QSB7P0B5715711H4458I24D9R77V619C.mtq?p0=" + key + "&p2=");
}

TEST(ServiceUrlsTest, OnlyKeyPlacesAndPercentPairsAreInterpreted) {
  ::SetKey("k3y");
  // Traced: the first "%s" becomes the protected key and each later "%s" becomes empty ("&x=&y=").
  // "%%" becomes "%". Other pairs such as "%n", "%d", "%x" and "%25" stay as written, as does a
  // lone "%", and a template without "%s" is unchanged.
  ASSERT_EQ(::SetURLs("http://h/a?p0=%s&p2=", "http://h/o?p0=%s&x=%s&y=%s", "%n%d%x%s%%",
                      "http://h/d?p0=%s%s%s&p2=", "http://h/e?q=100%25", "%", "no key"),
            1);
  PrepareServiceUrls();
  const std::string key = Protected("k3y");
  const UpdateState& state = UpdateServiceState();
  EXPECT_EQ(std::string(state.urlTemplates[kNewDefinitionsUrl]), "http://h/a?p0=" + key + "&p2=");
  EXPECT_EQ(std::string(state.urlTemplates[kOmissionsUrl]), "http://h/o?p0=" + key + "&x=&y=");
  EXPECT_EQ(std::string(state.urlTemplates[kRemovedDefinitionsUrl]), "%n%d%x" + key + "%");
  EXPECT_EQ(std::string(state.urlTemplates[kNewBlockedIpsUrl]), "http://h/d?p0=" + key + "&p2=");
  EXPECT_EQ(std::string(state.urlTemplates[kRemovedBlockedIpsUrl]), "http://h/e?q=100%25");
  EXPECT_EQ(std::string(state.urlTemplates[kBlockedIpRangeUrl]), "%");
  EXPECT_EQ(std::string(state.urlTemplates[kDefinitionRangeUrl]), "no key");
}

TEST(ServiceUrlsTest, OverLongResultsAreCutToTheirBuffers) {
  const std::string longKey(400, 'k');  // protected: 800 characters
  ::SetKey(longKey.c_str());
  const std::string longTemplate = std::string(900, 'u') + "%s";
  ASSERT_EQ(::SetURLs(longTemplate.c_str(), "a", "b", "c", "d", "e", "f"), 1);
  // Each result is cut to one less than its buffer. The protected key stops at kServiceKeySize - 1
  // characters, and the template keeps its 900 "u" characters followed by as much of the key as
  // fits in kUrlTemplateSize - 1.
  PrepareServiceUrls();
  const UpdateState& state = UpdateServiceState();
  EXPECT_EQ(std::string(state.serviceKey).size(), static_cast<size_t>(kServiceKeySize - 1));
  const std::string prepared = state.urlTemplates[kNewDefinitionsUrl];
  EXPECT_EQ(prepared.size(), static_cast<size_t>(kUrlTemplateSize - 1));
  EXPECT_EQ(prepared.substr(0, 900), std::string(900, 'u'));
}

}  // namespace
}  // namespace sigspam
