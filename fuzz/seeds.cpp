// Writes the fuzz targets' seed corpora: real messages from the shared
// corpus (when it is there) and the kinds of replies, records and cache
// files the tests use, each in the input form of its target.
//
//   fuzz_seeds <output directory> [messages per kind]
//
// creates <output directory>/<target>/ for every target.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "analysis/normalizer.h"
#include "fuzz_support.h"
#include "reference/normalizer_cases.h"
#include "storage/cache_file.h"
#include "storage/reply_decoding.h"
#include "support/corpus.h"
#include "support/hostile_messages.h"

namespace {

namespace fs = std::filesystem;
using sigspam::testing::NormalizerInput;

// Keeps one subdirectory per target under the root and numbers that target's seeds from 1. Any
// file that cannot be opened or fully written ends the program with status 1.
class SeedWriter {
 public:
  explicit SeedWriter(fs::path root) : root_(std::move(root)) {}

  void Write(const std::string& target, const std::string& bytes) {
    const fs::path directory = root_ / target;
    fs::create_directories(directory);
    // The map starts each new target at 0, so the first seed of a target is seed-00001.
    const int number = ++counts_[target];
    char name[32];
    // Numbers are padded to five digits; a number above 99999 simply gives a longer name.
    std::snprintf(name, sizeof(name), "seed-%05d", number);
    std::FILE* file = std::fopen((directory / name).c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
      std::perror((directory / name).c_str());
      std::exit(1);
    }
    std::fclose(file);
  }

  // Prints the seed count of each target, in the map's alphabetical order of target names.
  void Report() const {
    for (const auto& [target, count] : counts_)
      std::printf("%-14s %5d seeds\n", target.c_str(), count);
  }

 private:
  fs::path root_;
  std::map<std::string, int> counts_;
};

// Builds the normaliser target's input: the text, then a NUL before each of the four address
// fields and before each omitted text. For example, text "hi", To "a", the other fields empty and
// no omissions give "hi\0a\0\0\0".
std::string Joined(const NormalizerInput& input) {
  std::string out = input.text;
  for (const std::string* field : {&input.to, &input.cc, &input.from, &input.replyTo}) {
    out += '\0';
    out += *field;
  }
  for (const std::string& omitted : input.omittedTexts) {
    out += '\0';
    out += omitted;
  }
  return out;
}

// Every `step`-th message of one kind, without its mbox envelope.
std::vector<std::string> SampleMessages(const char* kind, size_t count) {
  std::vector<std::string> messages;
  const std::vector<std::string> files = sigspam::testing::CorpusFiles(kind);
  if (files.empty() || count == 0) return messages;
  // Suppose there are 250 files and count is 60: step is 4, and indices 0, 4, … up to 236 give the
  // 60 messages. With 50 files the step is 1 and all 50 are taken.
  const size_t step = std::max<size_t>(1, files.size() / count);
  for (size_t i = 0; i < files.size() && messages.size() < count; i += step) {
    messages.push_back(
        sigspam::testing::StripMboxEnvelope(sigspam::testing::ReadFileBytes(files[i])));
  }
  return messages;
}

// A signature that matches `normalized`: up to three fragments taken from
// it at their offsets.
std::string SignatureFor(const std::string& normalized) {
  std::string signature;
  // The offsets grow, so once a six-byte fragment no longer fits, the later offsets cannot fit
  // either. Size 70 gives offsets 10, 23 and 35; size 10 gives 1 and 3 and then stops at 5; size 5
  // gives no fragment and an empty signature.
  for (size_t offset : {normalized.size() / 7, normalized.size() / 3, normalized.size() / 2}) {
    if (offset + 6 > normalized.size()) break;
    const std::string fragment = normalized.substr(offset, 6);
    // Fragments holding any of the record grammar's delimiter characters are skipped so that the
    // signature does not break the record it is put into.
    if (fragment.find_first_of(",{[]}~|^@") != std::string::npos) continue;
    signature += std::to_string(offset) + "^@^" + fragment + "~|~";
  }
  return signature;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <output directory> [messages per kind]\n", argv[0]);
    return 2;
  }
  // Sixty messages per kind by default. A count that does not parse as a number gives 0, which
  // makes SampleMessages return no corpus messages.
  const size_t perKind = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 60;
  SeedWriter seeds(argv[1]);
  // Today's date goes into the record dates so that the definitions and IPs count as current.
  const std::string today = sigspam::fuzz::Today();

  // Messages: the MIME targets take them whole; the normaliser target
  // takes them split into body and address fields, with and without
  // omissions; their normalised texts feed the matcher.
  std::vector<std::string> normalizedTexts;
  const std::vector<std::string> omissions = sigspam::testing::SampleOmittedTexts();
  for (const char* kind : {"spam", "ham"}) {
    for (const std::string& message : SampleMessages(kind, perKind)) {
      seeds.Write("mime", message);
      seeds.Write("mime_parser", message);
      NormalizerInput input = sigspam::testing::SplitMessage(message);
      // Each message adds one normalised text, so every second message, the second, fourth and so
      // on, carries the omissions.
      if (normalizedTexts.size() % 2 == 1) input.omittedTexts = omissions;
      seeds.Write("normalizer", Joined(input));
      std::string normalized = input.text;
      // The matcher seeds come from the text normalised without omissions, cut to its first 4,000
      // bytes.
      sigspam::NormalizeText(&normalized, input.to.c_str(), input.cc.c_str(), input.from.c_str(),
                             input.replyTo.c_str(), {});
      normalizedTexts.push_back(normalized.substr(0, 4000));
    }
  }
  // The fixed seed makes the generator give the same 100 cases on every run.
  sigspam::testing::NormalizerCaseGenerator generator(20240611);
  for (int i = 0; i < 100; ++i) seeds.Write("normalizer", Joined(generator.Next()));
  for (const char* mime : {
           "From: a@b.c\r\nTo: d@e.f\r\nSubject: x\r\n\r\nbody\r\n",
           "Received: from x ([10.0.0.1]) by y\r\nReceived: from z (127.0.0.2) by w\r\n"
           "From: a@b.c\r\n\r\nbody\r\n",
           "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b\"\r\n\r\n"
           "--b\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
           "caf=E9 =3D\r\n--b\r\nContent-Type: text/html; charset=utf-8\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\nPGI+aGk8L2I+\r\n--b--\r\n",
           // Addresses of 8-bit bytes: UTF-8 or not, bracketed or bare.
           "From: a@b.c\r\nTo: d\xC0\x9A\xD1\x98\xF2, <\x9A\x9A@e.f>, <g\xC3\xA9@h.i>\r\n\r\nx\r\n",
       }) {
    seeds.Write("mime", mime);
    seeds.Write("mime_parser", mime);
  }

  // Shapes that once cost more than linear time, as head, unit and tail
  // (and a unit of a host's To text) for the target that repeats them.
  for (const std::vector<std::string>& shape : std::vector<std::vector<std::string>>{
           {"From: a@b.example\nSubject: ", "=?c?b?X", "\n\nbody\n"},
           {"Content-Type: text/plain\n\n", "<head></head>x<style>a</style>", ""},
           {"From: a@b.example\nTo: " + sigspam::testing::hostile::AddressList(300, 0) + "\n\n",
            "a1 d1.example a7 ", ""},
           {"", "To: a@b.example\ncc: c@d.example\nReceived: from r (r [10.0.0.1]) by s\n",
            "\nbody\n"},
           {"From: a@b.example\n", "X-Stamp No - 6\n", "\nbody\n"},
           {"Content-Type: multipart/mixed; boundary=b\n\n",
            "--b\nContent-Type: image/gif\n\nGIF\n", "--b\n\ntext\n--b--\n"},
           {"", "Content-Type: multipart/mixed; boundary=b\n\n--b\n", "text\n"},
           {"To: ", "\"a <b@c.example> \\\"", "\n\nbody\n"},
           {"", "a1 d1.example a2 ", "", "a1@d1.example, a2@d2.example, "},
       }) {
    // The parts are joined with a NUL between them: head, unit, tail and, where present, the
    // host's To text.
    std::string seed;
    for (size_t i = 0; i < shape.size(); ++i) {
      if (i > 0) seed += '\0';
      seed += shape[i];
    }
    seeds.Write("mime_tiled", seed);
  }

  // Reply bodies of every kind, as the service sends them and as the
  // tests break them.
  std::vector<std::string> definitionBodies = {
      "1,8^@^viagra~|~,0,0,0,0," + today + "{[]}2,1^@^unrelated~|~,1,2,3,4," + today +
          " 13:45:00{[]}",
      "7,0^@^a~|~3^@^b~|~,0,0,0,0," + today + "{[]}7,0^@^dup~|~,0,0,0,0," + today + "{[]}",
      "3,4^@^x~|~,1a,0,0,0," + today + "{[]}4,4^@^y~|~,0,0,0,0,2006/01/05{[]}",
      ",5^@^empty id~|~,0,0,0,0," + today + "{[]}9,5^@^tail~|~,0,0,0,0," + today,
      "12{[]}34",
  };
  // Each definition gets ID 100+i and two seeds. The first removes it again and matches the next
  // message's text, with the index wrapping to the first after the last. The second has no
  // removals and matches the text the signature was cut from.
  for (size_t i = 0; i < normalizedTexts.size(); ++i) {
    const std::string signature = SignatureFor(normalizedTexts[i]);
    if (signature.empty()) continue;
    std::string body = std::to_string(100 + i) + "," + signature + ",0,0,0,0," + today + "{[]}";
    seeds.Write("reply_records", std::string(1, '\0') + body + '\0' + std::to_string(100 + i) +
                                     "{[]}" + '\0' +
                                     normalizedTexts[(i + 1) % normalizedTexts.size()]);
    seeds.Write("reply_records", std::string(1, '\0') + body + '\0' + '\0' + normalizedTexts[i]);
    // At most 40 definition bodies go into the cross product below, which writes each body with
    // each of the five removal sections.
    if (definitionBodies.size() < 40) definitionBodies.push_back(body);
  }
  const std::vector<std::string> removalBodies = {"55,3|9|{[]}", "3|9{[]}", ",1{[]}", "",
                                                  "10,{[]}2,x|1|{[]}"};
  const std::vector<std::string> ipBodies = {
      "5,10.0.0.1," + today + "{[]}6,10.0.0.2," + today + " 13:45:00{[]}",
      "0,10.0.0.1,2006-01-05{[]}7,127.0.0.1," + today + "{[]}8,1.2.3," + today + "{[]}",
      "9,10.0.0.3," + today + "{[]}10,10.0.0.3," + today + "{[]}9,10.0.0.4," + today + "{[]}",
      "11,0x7f.1,2006-1-5{[]}12,255.255.255.255," + today + "{[]}",
  };
  const std::vector<std::string> omissionBodies = {
      "1,a,0,b,c,best prices,e{[]}2,a,0,b,c,click here,e{[]}",
      "1,a,x,b,c,bad number,e{[]}2,a,0,b{[]}3,a,0,b,c,,e{[]}4,a,0,b,c,&amp;,e,f,g{[]}",
  };
  // The leading byte chooses the target's kind: 0 definitions, 1 blocked IPs, 2 omissions, 3 range
  // and date.
  for (const std::string& body : definitionBodies) {
    for (const std::string& removal : removalBodies) {
      seeds.Write("reply_records", std::string(1, '\0') + body + '\0' + removal + '\0' +
                                       "xxviagraxx buy viagra now");
    }
  }
  for (const std::string& body : ipBodies) {
    // Each IP body is written twice, once with the first removal body and once with removals of
    // IDs 5, 6 and 9.
    for (const std::string& removal : {removalBodies[0], std::string("5,5|6|9{[]}")}) {
      seeds.Write("reply_records", std::string(1, '\1') + body + '\0' + removal + '\0' +
                                       "10.0.0.1 10.0.0.3 1.2.3.4 10.1");
    }
  }
  for (const std::string& body : omissionBodies) {
    seeds.Write("reply_records",
                std::string(1, '\2') + body + '\0' +
                    "Best prices! <a href=\"http://x.y/?a=1&amp;b\">click here</a>");
  }
  // The range texts include values beyond 32-bit range and dates with malformed or out-of-range
  // fields.
  for (const char* range : {"1200,300", "0", "-1", "1200", "2147483648,-2147483649,7", "2006-01-05",
                            " 2006-1-5\r\n", "2006-13-00", "99999-99-99"}) {
    seeds.Write("reply_records", std::string(1, '\3') + range);
  }

  // Cache files, as the writer makes them and as plain texts for it.
  const std::string scratch = sigspam::fuzz::MakeScratchDirectory();
  // Each plain text gives two seeds, with a mode byte whose bit 1 marks blocked-IP content and
  // whose bit 0 marks plain text rather than the stored file. For blocked IPs the mode is 2 for
  // the stored bytes and 3 for the plain text.
  const auto writeCache = [&](char blockedIps, const std::string& plainText) {
    const std::string path = scratch + "seed.bin";
    std::vector<uint8_t> stored;
    if (!sigspam::WriteCacheText(path, plainText) ||
        !sigspam::ReadBinaryFile(path, sigspam::kMaxCacheBufferSize, &stored)) {
      std::fprintf(stderr, "cannot write a cache seed\n");
      std::exit(1);
    }
    const char mode = static_cast<char>(blockedIps << 1);
    seeds.Write("cache_file", std::string(1, mode) + std::string(stored.begin(), stored.end()));
    seeds.Write("cache_file", std::string(1, static_cast<char>(mode | 1)) + plainText);
  };
  // Each definition body is written alone, then all of them together under a different prefix,
  // then the IP bodies, then an empty text and one without a separator.
  for (const std::string& body : definitionBodies) writeCache(0, "-1;" + body);
  std::string allDefinitions = "17;";
  for (const std::string& body : definitionBodies) allDefinitions += body;
  writeCache(0, allDefinitions);
  for (const std::string& body : ipBodies) writeCache(1, "4;" + body);
  writeCache(0, "");
  writeCache(0, "no separator here");
  // The scratch directory only held seed.bin and is removed once the cache seeds are written.
  fs::remove_all(scratch);

  // Reply bodies on their own, and inside whole HTTP replies.
  std::vector<std::string> plainBodies = definitionBodies;
  plainBodies.insert(plainBodies.end(), ipBodies.begin(), ipBodies.end());
  plainBodies.insert(plainBodies.end(), omissionBodies.begin(), omissionBodies.end());
  plainBodies.insert(plainBodies.end(), removalBodies.begin(), removalBodies.end());
  plainBodies.push_back("1200,300");
  for (const std::string& body : plainBodies) {
    // Each body is written encoded as it is, wrapped into 76-character lines ending in CRLF, and
    // inside a 200 OK reply whose Content-Length is the encoded length.
    const std::string encoded = sigspam::EncodeReply(body);
    seeds.Write("decode_reply", encoded);
    std::string wrapped;
    for (size_t i = 0; i < encoded.size(); i += 76) wrapped += encoded.substr(i, 76) + "\r\n";
    seeds.Write("decode_reply", wrapped);
    seeds.Write("web_query", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                 std::to_string(encoded.size()) + "\r\n\r\n" + encoded);
  }
  // These replies vary the status line, the blank line and the body: a 404 status, a 500 reply
  // with "200 OK" in a header, an empty body, no blank line, half a body, junk before the body and
  // a NUL before the body.
  const std::string encoded = sigspam::EncodeReply(definitionBodies[0]);
  for (const std::string& reply : std::vector<std::string>{
           "HTTP/1.0 404 Not Found\r\n\r\n" + encoded,
           "HTTP/1.1 500 Internal Server Error\r\nX-Note: 200 OK\r\n\r\n" + encoded,
           std::string("HTTP/1.0 200 OK\r\n\r\n"),
           "HTTP/1.0 200 OK\r\n" + encoded,
           "HTTP/1.0 200 OK\r\n\r\n" + encoded.substr(0, encoded.size() / 2),
           "HTTP/1.0 200 OK\r\n\r\n!!not*base64??" + encoded,
           std::string("HTTP/1.0 200 OK\r\n\r\n") + '\0' + encoded,
       }) {
    seeds.Write("web_query", reply);
  }

  seeds.Report();
  return 0;
}
