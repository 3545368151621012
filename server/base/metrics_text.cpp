/*
 * Builds Prometheus text output in one growing string. Family writes the HELP and TYPE lines, and
 * Sample appends one sample line with escaped label values and a number from MetricNumber.
 * Histogram combines both to write a complete family: cumulative buckets, a +Inf bucket, then _sum
 * and _count. A family's samples belong after its Family call, which Histogram makes itself.
 */
#include "server/base/metrics_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace sigspam::server {
namespace {

// HELP texts escape backslash and line feed; label values also the
// double quote.
std::string Escape(std::string_view text, bool quotes) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quotes) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string MetricNumber(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char text[64];
  // Whole numbers below 1e15 in magnitude print with no fraction or exponent, e.g. 42.0 prints as
  // "42". From 1e15 up, %.15g is used instead and gives "1e+15".
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    std::snprintf(text, sizeof text, "%.0f", value);
  } else {
    // The shortest text that reads back as the same number.
    std::snprintf(text, sizeof text, "%.15g", value);
    // For example, 0.1+0.2 prints as "0.3" at 15 digits, which reads back as a different double.
    // It is then rewritten with 17 digits as "0.30000000000000004", since 17 significant digits
    // always read back as the same double.
    if (std::strtod(text, nullptr) != value) std::snprintf(text, sizeof text, "%.17g", value);
  }
  return text;
}

void MetricsText::Family(std::string_view name, std::string_view type, std::string_view help) {
  text_.append("# HELP ").append(name).append(" ").append(Escape(help, false)).append("\n");
  text_.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

void MetricsText::Sample(std::string_view name, const MetricLabels& labels, double value) {
  text_.append(name);
  if (!labels.empty()) {
    text_ += '{';
    for (size_t i = 0; i < labels.size(); ++i) {
      if (i > 0) text_ += ',';
      text_.append(labels[i].first).append("=\"").append(Escape(labels[i].second, true)) += '"';
    }
    text_ += '}';
  }
  text_.append(" ").append(MetricNumber(value)).append("\n");
}

void MetricsText::Histogram(std::string_view name, std::string_view help,
                            const std::vector<double>& bounds,
                            const std::vector<uint64_t>& bucketCounts, double sum, uint64_t count) {
  Family(name, "histogram", help);
  const std::string bucket = std::string(name) + "_bucket";
  uint64_t cumulative = 0;
  // Counts are summed on the way because the format's buckets are cumulative: counts 2, 3, 1 give
  // le lines of 2, 5 and 6. Entries beyond the shorter of the two vectors are skipped.
  for (size_t i = 0; i < bounds.size() && i < bucketCounts.size(); ++i) {
    cumulative += bucketCounts[i];
    Sample(bucket, {{"le", MetricNumber(bounds[i])}}, static_cast<double>(cumulative));
  }
  // The +Inf bucket takes the total count, not the running sum, so observations above the last
  // bound show up only here.
  Sample(bucket, {{"le", "+Inf"}}, static_cast<double>(count));
  Sample(std::string(name) + "_sum", sum);
  Sample(std::string(name) + "_count", static_cast<double>(count));
}

}  // namespace sigspam::server
