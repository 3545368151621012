// Writes metrics in the Prometheus text exposition format (version
// 0.0.4): per family a HELP and a TYPE line, then its samples, one per
// line: name, optional {label="value",...}, value. Label values and help
// texts are escaped as the format requires.
#ifndef SIGSPAM_SERVER_BASE_METRICS_TEXT_H_
#define SIGSPAM_SERVER_BASE_METRICS_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sigspam::server {

using MetricLabels = std::vector<std::pair<std::string, std::string>>;

class MetricsText {
 public:
  // Starts a family; `type` is "counter", "gauge" or "histogram".
  void Family(std::string_view name, std::string_view type, std::string_view help);
  void Sample(std::string_view name, const MetricLabels& labels, double value);
  void Sample(std::string_view name, double value) { Sample(name, {}, value); }

  // A whole histogram family: `bucketCounts[i]` observations at or below
  // `bounds[i]` (not cumulative), then the sum and count of all of them.
  void Histogram(std::string_view name, std::string_view help, const std::vector<double>& bounds,
                 const std::vector<uint64_t>& bucketCounts, double sum, uint64_t count);

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// A number as the format writes it: integers without a fraction, "+Inf",
// "-Inf" and "NaN" for the special values.
std::string MetricNumber(double value);

}  // namespace sigspam::server

#endif  // SIGSPAM_SERVER_BASE_METRICS_TEXT_H_
