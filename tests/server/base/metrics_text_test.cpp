// The Prometheus text format as the writer produces it.
#include "server/base/metrics_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace sigspam::server {
namespace {

// Help text escapes backslash and newline but keeps double quotes as they are; a label value
// escapes all three. Labels keep the order given, joined by commas with no spaces.
TEST(MetricsText, WritesFamiliesSamplesAndEscapes) {
  MetricsText out;
  out.Family("a_total", "counter", "Help with \\ and\nnewline \"quoted\"");
  out.Sample("a_total", 3);
  out.Sample("a_total", {{"path", "C:\\dir \"x\"\nnext"}, {"status", "200"}}, 12345678901);
  EXPECT_EQ(out.text(),
            "# HELP a_total Help with \\\\ and\\nnewline \"quoted\"\n"
            "# TYPE a_total counter\n"
            "a_total 3\n"
            "a_total{path=\"C:\\\\dir \\\"x\\\"\\nnext\",status=\"200\"} 12345678901\n");
}

// Whole values print with no decimal point, 1e20 switches to exponent form, and infinities and NaN
// take the format's own spellings.
TEST(MetricsText, NumbersAsTheFormatSpellsThem) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-2, "-2"},
      {0.25, "0.25"},
      {1e20, "1e+20"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(MetricNumber(c.value), c.text) << c.text;
}

TEST(MetricsText, HistogramBucketsAreCumulative) {
  MetricsText out;
  // Two bounds take three counts, the last for values above both; the buckets print running totals
  // 2, 2+3=5 and 5+1=6, and the +Inf one matches the count of 6 passed in.
  out.Histogram("q_seconds", "Query time", {0.01, 0.1}, {2, 3, 1}, 0.75, 6);
  EXPECT_EQ(out.text(),
            "# HELP q_seconds Query time\n"
            "# TYPE q_seconds histogram\n"
            "q_seconds_bucket{le=\"0.01\"} 2\n"
            "q_seconds_bucket{le=\"0.1\"} 5\n"
            "q_seconds_bucket{le=\"+Inf\"} 6\n"
            "q_seconds_sum 0.75\n"
            "q_seconds_count 6\n");
}

}  // namespace
}  // namespace sigspam::server
