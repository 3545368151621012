// Messages shaped to cost a decomposer or normaliser more than linear time
// or to hide their text from it, at any size: each shape is a short unit
// repeated, framed by the headers that make it hostile. Tests hold the
// engine's output on them against the references; benchmarks time them
// from kilobytes to a megabyte; the fuzz seeds start from them.
// Header-only, so the fuzz build (which has no test library) can use it.
#ifndef SIGSPAM_TESTS_SUPPORT_HOSTILE_MESSAGES_H_
#define SIGSPAM_TESTS_SUPPORT_HOSTILE_MESSAGES_H_

#include <cstddef>
#include <string>
#include <vector>

namespace sigspam::testing {

struct HostileShape {
  const char* name;
  // The message of about `size` bytes (never less than its fixed headers).
  std::string (*make)(size_t size);
};

namespace hostile {

// `unit` repeated until `text` holds at least `size` bytes.
inline std::string& FillTo(std::string& text, const std::string& unit, size_t size) {
  while (text.size() < size) text += unit;
  return text;
}

// A plain-text message whose body is `unit` repeated to `size` bytes.
inline std::string PlainMessageOf(const std::string& unit, size_t size) {
  std::string message =
      "From: sender@shop.example\nTo: you@home.example\nSubject: offer\n"
      "Content-Type: text/plain\n\n";
  return FillTo(message, unit, size);
}

// `count` short addresses a<i>@d<i>.example, comma separated.
inline std::string AddressList(int count, int first) {
  std::string list;
  for (int i = first; i < first + count; ++i) {
    if (!list.empty()) list += ", ";
    list += "a" + std::to_string(i) + "@d" + std::to_string(i) + ".example";
  }
  return list;
}

inline std::string UnclosedEncodedWords(size_t size) {
  std::string subject = "Subject: ";
  FillTo(subject, "=?c?b?X", size);
  return "From: sender@shop.example\n" + subject + "\n\nbody\n";
}

inline std::string HeadBlocks(size_t size) { return PlainMessageOf("<head></head>x", size); }

inline std::string StyleBlocks(size_t size) {
  return PlainMessageOf("<style>a</style>x<head>", size);
}

// To and Cc of 1,000 short addresses each, whose local parts and domains
// recur throughout the body.
inline std::string AddressesInTheBody(size_t size) {
  std::string body;
  for (int i = 0; body.size() < size; i = (i + 7) % 2000) {
    body += "a" + std::to_string(i) + " d" + std::to_string(i) + ".example ";
  }
  return "From: sender@shop.example\nTo: " + AddressList(1000, 0) +
         "\nCc: " + AddressList(1000, 1000) + "\nSubject: offer\n\n" + body;
}

// Header lines the header searches look for, LF line ends only.
inline std::string SearchedHeaderLines(size_t size) {
  std::string headers;
  FillTo(headers,
         "To: a@b.example\ncc: c@d.example\nFROM: e@f.example\n"
         "Received: from relay.example (relay.example [10.0.0.1]) by mx.example\n",
         size);
  return headers + "\nbody\n";
}

// Lines that are no header field, each skipped inside the header block.
inline std::string StampLines(size_t size) {
  std::string headers = "From: sender@shop.example\n";
  FillTo(headers, "X-Stamp No - 6\n", size);
  return headers + "\nbody\n";
}

inline std::string ManyParts(size_t size) {
  std::string parts;
  FillTo(parts, "--b\nContent-Type: image/gif\n\nGIF\n", size);
  return "From: sender@shop.example\nContent-Type: multipart/mixed; boundary=b\n\n" + parts +
         "--b\nContent-Type: text/plain\n\nthe text\n--b--\n";
}

inline std::string NestedMultiparts(size_t size) {
  std::string message = "From: sender@shop.example\n";
  for (int i = 0; message.size() < size; ++i) {
    const std::string boundary = "b" + std::to_string(i);
    message += "Content-Type: multipart/mixed; boundary=" + boundary + "\n\n--" + boundary + "\n";
  }
  return message + "Content-Type: text/plain\n\nthe text\n";
}

// Boundary lines of many open levels: every line is compared with them.
inline std::string BoundaryLikeLines(size_t size) {
  std::string message = "From: sender@shop.example\n";
  for (int i = 0; i < 200; ++i) {
    const std::string boundary = "level-boundary-" + std::to_string(1000 + i);
    message += "Content-Type: multipart/mixed; boundary=" + boundary + "\n\n--" + boundary + "\n";
  }
  message += "Content-Type: text/plain\n\n";
  return FillTo(message, "--level-boundary-9999\n", size);
}

inline std::string UnclosedQuotes(size_t size) {
  std::string to = "To: ";
  FillTo(to, "\"a <b@c.example> \\\"", size);
  return "From: sender@shop.example\n" + to + "\n\nbody\n";
}

inline std::string Tags(size_t size) {
  return PlainMessageOf("<a href=\"http://x.example/%26lt%3bb%26gt%3b\">y</a>", size);
}

inline std::string Entities(size_t size) {
  return PlainMessageOf("&#65;&amp;lt;&#x41;&#0000;&nbsp;", size);
}

inline std::string OneLongLine(size_t size) { return PlainMessageOf("word", size); }

}  // namespace hostile

inline const std::vector<HostileShape>& HostileShapes() {
  static const std::vector<HostileShape> shapes = {
      {"unclosed encoded words in the subject", hostile::UnclosedEncodedWords},
      {"head blocks", hostile::HeadBlocks},
      {"style blocks", hostile::StyleBlocks},
      {"addresses recurring in the body", hostile::AddressesInTheBody},
      {"searched header lines, LF only", hostile::SearchedHeaderLines},
      {"lines without a colon in the header", hostile::StampLines},
      {"many parts", hostile::ManyParts},
      {"nested multiparts", hostile::NestedMultiparts},
      {"boundary-like lines, many levels open", hostile::BoundaryLikeLines},
      {"unclosed quotes in To", hostile::UnclosedQuotes},
      {"link tags with escapes", hostile::Tags},
      {"character references", hostile::Entities},
      {"one long line", hostile::OneLongLine},
  };
  return shapes;
}

}  // namespace sigspam::testing

#endif  // SIGSPAM_TESTS_SUPPORT_HOSTILE_MESSAGES_H_
