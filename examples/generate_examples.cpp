// sigspam-examples: writes the small synthetic message set of the main job
// (scripts/demo.sh): a few spam campaigns, each sent in several variants
// whose texts shift as real campaigns do (other names, prices and links,
// reworded sentences, random filler, other encodings), and ordinary mail.
//
//   sigspam-examples DIR     writes DIR/spam/*.eml, DIR/ham/*.eml and
//                            DIR/blocked-ips.txt
//
// Every text is made up here; every address, host and IP address is from
// the ranges reserved for documentation (example.com/.net/.org, the
// .example top-level domain, 192.0.2.0/24, 198.51.100.0/24, 203.0.113.0/24).
// The output depends on nothing but this file: the same set every run.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// --- Deterministic choices --------------------------------------------------

class Random {
 public:
  // The whole sequence is set by the seed: the same seed always gives the same numbers.
  explicit Random(uint64_t seed) : state_(seed) {}
  // Each call adds a fixed increment to the state, then mixes the sum with xor-shifts and
  // multiplications. The state itself only ever advances by that increment.
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Yields a value in [0, n). n must be above zero: n of 0 divides by zero, which is also what
  // Pick would do on an empty vector.
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
  // True for percent of the 100 possible values. For example, Chance(75) is true when Below(100)
  // gives 0 to 74.
  bool Chance(int percent) { return Below(100) < percent; }
  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    return items[Below(static_cast<int>(items.size()))];
  }

 private:
  uint64_t state_;
};

// MakePerson and the spam sender draw display names from these lists.
const std::vector<std::string> kFirstNames = {
    "Alice", "Bruno", "Chiara", "Dmitri", "Elena",  "Farid", "Greta", "Hugo",    "Ines",
    "Jonas", "Kaori", "Lena",   "Marco",  "Nadia",  "Oskar", "Paula", "Quentin", "Rosa",
    "Sven",  "Tariq", "Ulla",   "Viktor", "Wiebke", "Yusuf", "Zoe"};
const std::vector<std::string> kLastNames = {
    "Albers", "Brandt",  "Costa",  "Dahl",   "Eklund", "Fischer", "Gruber", "Hansen",
    "Ivanov", "Jansen",  "Keller", "Larsen", "Moreau", "Nowak",   "Olsen",  "Petrov",
    "Quinn",  "Richter", "Sato",   "Torres", "Urban",  "Vogel",   "Weber",  "Young"};
// FillerLine draws from these words to pad spam messages.
const std::vector<std::string> kFillerWords = {
    "amber",   "basalt",  "cobalt",  "dune",   "ember",  "fjord",  "garnet", "harbor", "indigo",
    "juniper", "kelp",    "lantern", "meadow", "nickel", "orchid", "pebble", "quartz", "rivet",
    "saffron", "thistle", "umber",   "velvet", "willow", "yarrow", "zephyr", "copper", "slate"};

// Only ASCII A to Z is lowered; all other bytes are left as they are.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Replaces every "{key}" in `text`.
std::string Fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  // Keys are replaced in the vector's order. A value put in by an earlier key can therefore still
  // contain a later key's marker, and that marker will be replaced.
  for (const auto& [key, value] : values) {
    const std::string marker = "{" + key + "}";
    // The search resumes after the inserted value, so a value containing its own marker is not
    // expanded again and the loop ends. For example, "Hi {NAME}!" with NAME = Alice becomes "Hi
    // Alice!".
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
      text.replace(at, marker.size(), value);
      at += value.size();
    }
  }
  return text;
}

// --- Encodings --------------------------------------------------------------

std::string Base64(const std::string& data) {
  // This is the standard base64 alphabet, with '+' and '/' as the last two characters.
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t lineLength = 0;
  // Every three input bytes become four characters. Bytes missing from the last group count as
  // zero and their characters are written as '='. For example, the single byte 'M' (0x4D) gives
  // index 19 ('T'), then 16 ('Q'), so "TQ==".
  for (size_t i = 0; i < data.size(); i += 3) {
    const uint32_t a = static_cast<unsigned char>(data[i]);
    const uint32_t b = i + 1 < data.size() ? static_cast<unsigned char>(data[i + 1]) : 0;
    const uint32_t c = i + 2 < data.size() ? static_cast<unsigned char>(data[i + 2]) : 0;
    const uint32_t triple = (a << 16) | (b << 8) | c;
    out += kAlphabet[(triple >> 18) & 63];
    out += kAlphabet[(triple >> 12) & 63];
    out += i + 1 < data.size() ? kAlphabet[(triple >> 6) & 63] : '=';
    out += i + 2 < data.size() ? kAlphabet[triple & 63] : '=';
    lineLength += 4;
    // A line break follows every 19 groups, that is, every 76 characters.
    if (lineLength >= 76) {
      out += "\n";
      lineLength = 0;
    }
  }
  // The last partial line also ends in a newline. Empty input gives an empty string.
  if (lineLength > 0) out += "\n";
  return out;
}

// Only '=' and bytes 0x7F and above are written as =XX. All other bytes, spaces and control
// characters included, are copied unchanged.
std::string QuotedPrintable(const std::string& data) {
  std::string out;
  size_t lineLength = 0;
  for (char ch : data) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // Input newlines become hard line breaks and reset the column count.
    if (c == '\n') {
      out += "\n";
      lineLength = 0;
      continue;
    }
    std::string piece;
    if (c == '=' || c >= 0x7F) {
      char hex[4];
      std::snprintf(hex, sizeof(hex), "=%02X", c);
      piece = hex;
    } else {
      piece = std::string(1, ch);
    }
    // A soft break ("=" and a newline) is inserted before any piece that would push the line past
    // 75 characters, so an =XX escape is never split across lines.
    if (lineLength + piece.size() > 75) {
      out += "=\n";
      lineLength = 0;
    }
    out += piece;
    lineLength += piece.size();
  }
  // A final newline is always added, even for empty input.
  return out + "\n";
}

// Wraps plain text at about `width` columns, keeping paragraph breaks.
std::string Wrap(const std::string& text, size_t width) {
  // A word longer than width is never split. It ends up alone on its line.
  std::string out;
  size_t column = 0;
  size_t start = 0;
  while (start < text.size()) {
    // Newlines in the text are kept as they are and start a new line, so paragraph breaks survive.
    if (text[start] == '\n') {
      out += '\n';
      column = 0;
      ++start;
      continue;
    }
    size_t end = text.find_first_of(" \n", start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    // The first word of a line is written even if it exceeds width. Otherwise a long word would
    // loop forever onto fresh lines.
    if (column > 0 && column + 1 + word.size() > width) {
      out += '\n';
      column = 0;
    } else if (column > 0) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    // Exactly one space is consumed after a word. Any further spaces become empty words, and each
    // of those still adds a separating space.
    start = end < text.size() && text[end] == ' ' ? end + 1 : end;
  }
  return out;
}

// --- Messages ---------------------------------------------------------------

struct Party {
  std::string name;
  std::string address;
};

// Draws a first name and then a last name; the order of draws matters for reproducibility. The
// address is the lowercased "first.last@domain".
Party MakePerson(Random& random, const std::string& domain) {
  const std::string first = random.Pick(kFirstNames);
  const std::string last = random.Pick(kLastNames);
  return {first + " " + last, Lower(first) + "." + Lower(last) + "@" + domain};
}

// dayOffset 0 is Monday 13 May 2024, and days past 31 roll into June. For example, offset 20 gives
// day 33, which becomes 2 Jun, and the weekday kDays[20 % 7] = Sun. The offsets used here stay at
// 19 or below.
std::string DateHeader(int dayOffset, int minutes) {
  static const char* kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  // 2024-05-13 was a Monday; the set spans four weeks of May and June.
  int day = 13 + dayOffset;
  const char* month = "May";
  if (day > 31) {
    day -= 31;
    month = "Jun";
  }
  char text[64];
  // The hour and minute come from minutes, and the seconds are minutes * 7 mod 60. For example,
  // 500 gives 08:20 and 3500 % 60 = 20, so 08:20:20.
  std::snprintf(text, sizeof(text), "%s, %d %s 2024 %02d:%02d:%02d +0000", kDays[dayOffset % 7],
                day, month, (minutes / 60) % 24, minutes % 60, (minutes * 7) % 60);
  return text;
}

// Message turns this choice into the Content-Type and Content-Transfer-Encoding lines and the body
// encoding.
enum class BodyForm {
  kPlain,        // text/plain, 7bit
  kPlainQuoted,  // text/plain, quoted-printable
  kHtml,         // text/html, 7bit
  kHtmlBase64,   // text/html, base64
  kAlternative,  // multipart/alternative: plain and HTML
};

// Headers uses all these fields. extraHeaders is inserted verbatim, so it must be empty or whole
// header lines each ending in a newline.
struct Envelope {
  Party from;
  Party to;
  std::string subject;
  std::string relayHost;
  std::string relayIp;
  std::string messageId;
  std::string date;
  std::string extraHeaders;
};

// The first 10 characters of the message id serve as the relay's queue id. The blank line that
// ends the header block is left to Message.
std::string Headers(const Envelope& envelope) {
  std::string out;
  out += "Return-Path: <" + envelope.from.address + ">\n";
  out += "Received: from " + envelope.relayHost + " (" + envelope.relayHost + " [" +
         envelope.relayIp + "])\n\tby mx1.example.org (Postfix) with ESMTP id " +
         envelope.messageId.substr(0, 10) + "\n\tfor <" + envelope.to.address + ">; " +
         envelope.date + "\n";
  out += "From: \"" + envelope.from.name + "\" <" + envelope.from.address + ">\n";
  out += "To: \"" + envelope.to.name + "\" <" + envelope.to.address + ">\n";
  out += "Subject: " + envelope.subject + "\n";
  out += "Date: " + envelope.date + "\n";
  out += "Message-ID: <" + envelope.messageId + ">\n";
  out += envelope.extraHeaders;
  out += "MIME-Version: 1.0\n";
  return out;
}

std::string HtmlFromParagraphs(const std::vector<std::string>& paragraphs, Random& random) {
  static const std::vector<std::string> kOpen = {"<p>", "<p style=\"margin:0 0 12px 0\">",
                                                 "<div><font face=\"Arial\" size=\"3\">"};
  static const std::vector<std::string> kClose = {"</p>", "</p>", "</font></div>"};
  // One style is picked per message, so all paragraphs share the same tags. This draw also shifts
  // every later random value.
  const int style = random.Below(static_cast<int>(kOpen.size()));
  std::string html = "<html>\n<head><title></title></head>\n<body bgcolor=\"#ffffff\">\n";
  for (const std::string& paragraph : paragraphs) {
    html += kOpen[style] + paragraph + kClose[style] + "\n";
  }
  return html + "</body>\n</html>\n";
}

// Markup-free text of the paragraphs: links become "text (url)".
std::string PlainFromParagraphs(const std::vector<std::string>& paragraphs) {
  std::string text;
  // The paragraph is taken by value, so the rewrites below do not touch the caller's vector.
  for (std::string paragraph : paragraphs) {
    // The search restarts from the beginning after each rewrite, because replacing a link shifts
    // the positions that follow it.
    for (size_t at = paragraph.find("<a href=\""); at != std::string::npos;
         at = paragraph.find("<a href=\"")) {
      // Expects each link to be exactly `<a href="URL">label</a>`. The label starts two characters
      // past the closing quote, skipping the `">`. For example, `<a href="U">Go</a>` becomes "Go
      // (U)".
      const size_t urlEnd = paragraph.find('"', at + 9);
      const size_t textEnd = paragraph.find("</a>", urlEnd);
      const std::string url = paragraph.substr(at + 9, urlEnd - at - 9);
      const std::string label = paragraph.substr(urlEnd + 2, textEnd - urlEnd - 2);
      paragraph.replace(at, textEnd + 4 - at, label + " (" + url + ")");
    }
    // Only these five tags are removed. Any other markup would stay in the plain text.
    for (const char* tag : {"<b>", "</b>", "<i>", "</i>", "<br>"}) {
      for (size_t at = paragraph.find(tag); at != std::string::npos; at = paragraph.find(tag)) {
        paragraph.erase(at, std::string(tag).size());
      }
    }
    // Each paragraph is wrapped at 72 columns and followed by a blank line.
    text += Wrap(paragraph, 72) + "\n\n";
  }
  return text;
}

std::string Message(const Envelope& envelope, const std::vector<std::string>& paragraphs,
                    BodyForm form, Random& random) {
  // The message is the shared headers, then the form's content headers, a blank line, and the
  // body.
  std::string out = Headers(envelope);
  switch (form) {
    case BodyForm::kPlain:
      out += "Content-Type: text/plain; charset=us-ascii\nContent-Transfer-Encoding: 7bit\n\n";
      out += PlainFromParagraphs(paragraphs);
      break;
    case BodyForm::kPlainQuoted:
      out +=
          "Content-Type: text/plain; charset=iso-8859-1\n"
          "Content-Transfer-Encoding: quoted-printable\n\n";
      out += QuotedPrintable(PlainFromParagraphs(paragraphs));
      break;
    case BodyForm::kHtml:
      out += "Content-Type: text/html; charset=us-ascii\nContent-Transfer-Encoding: 7bit\n\n";
      out += HtmlFromParagraphs(paragraphs, random);
      break;
    case BodyForm::kHtmlBase64:
      out += "Content-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: base64\n\n";
      // The HTML is built before encoding, so its style draw happens before base64 is applied.
      out += Base64(HtmlFromParagraphs(paragraphs, random));
      break;
    case BodyForm::kAlternative: {
      // The id begins with 16 random hex digits, so a 12-character prefix makes the boundary
      // differ from one message to the next.
      const std::string boundary = "=_alt_" + envelope.messageId.substr(0, 12);
      out += "Content-Type: multipart/alternative; boundary=\"" + boundary + "\"\n\n";
      out += "This is a multi-part message in MIME format.\n\n";
      out += "--" + boundary +
             "\nContent-Type: text/plain; charset=us-ascii\n"
             "Content-Transfer-Encoding: 7bit\n\n";
      out += PlainFromParagraphs(paragraphs);
      out += "--" + boundary +
             "\nContent-Type: text/html; charset=us-ascii\n"
             "Content-Transfer-Encoding: quoted-printable\n\n";
      // Quoted-printable turns the '=' of HTML attributes into "=3D", so this part differs byte
      // for byte from the 7bit HTML form.
      out += QuotedPrintable(HtmlFromParagraphs(paragraphs, random));
      // The closing boundary carries the trailing "--" that ends the multipart body.
      out += "--" + boundary + "--\n";
      break;
    }
  }
  return out;
}

// Produces 16 hex digits, a dot and 4 hex digits, then "@domain". It makes two draws.
std::string MessageId(Random& random, const std::string& domain) {
  char text[64];
  std::snprintf(text, sizeof(text), "%016llx.%04x@%s",
                static_cast<unsigned long long>(random.Next()), random.Below(65536),
                domain.c_str());
  return text;
}

// --- Spam campaigns ---------------------------------------------------------

// A campaign's text: a series of slots, each with a few wordings. The first
// wording is the campaign's usual one; a variant rewords a slot now and
// then, as senders do to slip past filters.
struct Campaign {
  std::string name;
  // Each inner vector holds the alternative wordings of one paragraph, in order. Braced keys in
  // them are filled from SpamMessage's values.
  std::vector<std::vector<std::string>> slots;
  std::vector<std::string> subjects;
  std::vector<std::string> senderDomains;
  // One of these forms is picked for each message.
  std::vector<BodyForm> forms;
  std::string linkHost;     // {URL} is https://<linkHost>/<path>?id=<code>
  bool fromBotnet = false;  // some variants come through the blocked relay
};

// main also writes this address to blocked-ips.txt, so the messages sent through it match the
// block list.
const char kBotnetRelay[] = "203.0.113.66";

// Five campaigns. Two of them, stock and watches, set fromBotnet. A braced key with no entry in
// SpamMessage's values would stay in the text literally.
std::vector<Campaign> Campaigns() {
  return {
      {"pharmacy",
       {{"Dear {NAME},", "Hello {NAME},", "Hi {NAME}!"},
        {"Our online pharmacy ships brand and generic medication to your door with no "
         "prescription needed and no awkward visits to the doctor.",
         "Our online drugstore ships generic and brand medication straight to your door, no "
         "prescription and no doctor visits needed."},
        {"This week only: save up to {PERCENT}% on our most popular products, with free "
         "express shipping on every order over ${PRICE}."},
        {"<b>Pain relief</b>, <b>sleep aids</b>, <b>weight control</b> and <b>mens health</b> "
         "products from licensed laboratories, packed discreetly.",
         "<b>Sleep aids</b>, <b>pain relief</b>, <b>mens health</b> and <b>weight control</b> "
         "from licensed laboratories, in discreet packaging."},
        {"Over 2 million satisfied customers in 120 countries trust us with their health.",
         "More than two million happy customers worldwide trust us with their health."},
        {"<a href=\"{URL}\">Visit the pharmacy now</a> and use coupon code {CODE} at checkout.",
         "<a href=\"{URL}\">Open your discount page</a> and enter coupon {CODE} at checkout."},
        {"To stop receiving these offers reply with REMOVE in the subject line."}},
       {"Save {PERCENT}% on your medication this week", "Your pharmacy discount {CODE}",
        "{NAME}, cheap meds with no prescription"},
       {"rx-direct.example", "meds-outlet.example", "pharma-club.example"},
       {BodyForm::kPlain, BodyForm::kHtml, BodyForm::kPlainQuoted},
       "rx-direct.example",
       false},
      {"stock",
       {{"INVESTOR ALERT: {TICKER} is about to explode!",
         "URGENT INVESTOR ALERT - {TICKER} set to soar!"},
        {"Green Valley Mining Corp ({TICKER}) has just confirmed a major gold discovery at its "
         "northern claims, and the market has not noticed yet."},
        {"Current price: ${SHARE}. Our 10-day target: ${TARGET}.",
         "Trading now at ${SHARE}, short term target ${TARGET}."},
        {"Insiders have been buying heavily all month and a large press release is scheduled "
         "for Monday morning before the opening bell.",
         "Insiders kept buying all month long and a big press release is planned for Monday "
         "before the opening bell."},
        {"Smart money gets in early. Watch {TICKER} on Monday and act before everybody else "
         "does."},
        {"<a href=\"{URL}\">Read the full analyst report</a>"},
        {"This newsletter is a paid advertisement. We hold shares of {TICKER} and may sell at any "
         "time."}},
       {"{TICKER} - the gold discovery nobody talks about", "Monday: {TICKER} breakout",
        "Hot stock pick for {NAME}"},
       {"market-insider.example", "stock-wire.example"},
       {BodyForm::kHtml, BodyForm::kAlternative, BodyForm::kHtmlBase64},
       "market-insider.example",
       true},
      {"inheritance",
       {{"Dear Friend,", "Dear Beneficiary,", "Attention {NAME},"},
        {"I am Barrister Samuel Okoro, personal attorney to the late engineer Robert {LAST}, a "
         "foreign contractor who died with his family in a car accident three years ago.",
         "My name is Barrister Samuel Okoro. I was the personal attorney of the late engineer "
         "Robert {LAST}, who died with his family in a road accident three years ago."},
        {"He left a deposit of {MILLIONS} million US dollars with a security company here, and "
         "the bank has asked me to present a next of kin or the funds will be confiscated."},
        {"Since you share the same last name, I am contacting you to stand as the next of kin "
         "so that the funds can be released to you.",
         "Because you bear the same surname, I ask you to stand as his next of kin so the "
         "money can be released to you."},
        {"We will share the money 60 percent for me and 40 percent for you. All legal papers "
         "will be arranged by me and the transfer is 100 percent risk free."},
        {"Please reply with your full name, private telephone number and address to my "
         "private email {SENDER} so we can proceed at once.",
         "Kindly send your full name, phone number and home address to my private email "
         "{SENDER} so that we can start."},
        {"Treat this matter as strictly confidential.",
         "Please keep this strictly "
         "confidential."},
        {"Yours faithfully,<br>Barrister Samuel Okoro"}},
       {"URGENT RESPONSE NEEDED", "Next of kin - {MILLIONS} million USD",
        "Confidential business proposal"},
       {"lawchambers.example", "okoro-partners.example"},
       {BodyForm::kPlain, BodyForm::kPlainQuoted},
       "lawchambers.example",
       false},
      {"account",
       {{"Dear customer,", "Dear valued member,"},
        {"We detected unusual sign-in activity on your account from a new device in {CITY} and "
         "have temporarily limited access to protect you.",
         "We noticed an unusual sign-in to your account from a new device in {CITY} and have "
         "limited access for your protection."},
        {"To restore full access you must verify your identity within 24 hours. Accounts that "
         "are not verified will be suspended permanently."},
        {"<a href=\"{URL}\">Verify my account now</a>", "<a href=\"{URL}\">Restore access</a>"},
        {"Reference number: {CODE}."},
        {"Thank you for helping us keep your account safe.<br>Account Security Team"}},
       {"Action required: your account has been limited", "Security alert - verify now",
        "Unusual sign-in activity [{CODE}]"},
       {"secure-accounts.example", "verify-center.example"},
       {BodyForm::kAlternative, BodyForm::kHtml, BodyForm::kHtmlBase64},
       "secure-accounts.example",
       false},
      {"watches",
       {{"Luxury watches at a fraction of the price!", "LUXURY WATCHES - fraction of the price!"},
        {"Swiss-look replica watches with automatic movement, sapphire glass and the same "
         "weight and feel as the originals costing thousands."},
        {"Every model now from only ${PRICE}, with a one year warranty and free worldwide "
         "delivery in a gift box.",
         "All models from just ${PRICE}, one year warranty, free delivery worldwide in a gift "
         "box."},
        {"Nobody will know the difference. Impress your friends, your boss and your date."},
        {"<a href=\"{URL}\">See the new collection</a>",
         "<a href=\"{URL}\">Shop the "
         "collection</a>"},
        {"Offer ends {DAY}. Unsubscribe: reply with NO."}},
       {"Replica watches from ${PRICE}", "{NAME}, your new watch is waiting", "Luxury for less"},
       {"timepiece-deals.example", "watch-outlet.example"},
       {BodyForm::kHtml, BodyForm::kHtmlBase64, BodyForm::kAlternative},
       "timepiece-deals.example",
       true},
  };
}

std::string Code(Random& random) {
  static const char kChars[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string code;
  for (int i = 0; i < 8; ++i) code += kChars[random.Below(32)];
  return code;
}

// A line of 6 to 13 filler words separated by single spaces.
std::string FillerLine(Random& random) {
  std::string line;
  const int words = 6 + random.Below(8);
  for (int i = 0; i < words; ++i) line += (i ? " " : "") + random.Pick(kFillerWords);
  return line;
}

// Every random draw happens in a fixed order, so a given seed always yields the same message.
// Reordering any draw changes the rest of the message.
std::string SpamMessage(const Campaign& campaign, int campaignIndex, int variant, Random& random) {
  const Party recipient = MakePerson(random, random.Chance(50) ? "example.org" : "example.com");
  const std::string senderDomain = random.Pick(campaign.senderDomains);
  // The address uses a separately drawn first name plus 100 to 999, so the display name and the
  // address usually do not match.
  const Party sender = {random.Pick(kFirstNames) + " " + random.Pick(kLastNames),
                        Lower(random.Pick(kFirstNames)) + std::to_string(random.Below(900) + 100) +
                            "@" + senderDomain};
  const std::string code = Code(random);
  char share[16];
  // The share price runs from "0.12" to "0.41" and the target from "1.00" to "3.99".
  std::snprintf(share, sizeof(share), "0.%02d", 12 + random.Below(30));
  char target[16];
  std::snprintf(target, sizeof(target), "%d.%02d", 1 + random.Below(3), random.Below(100));
  static const std::vector<std::string> kCities = {"Lagos", "Minsk", "Jakarta", "Lima",
                                                   "Hanoi", "Quito", "Riga"};
  static const std::vector<std::string> kDays = {"Friday", "Sunday", "midnight tonight",
                                                 "this weekend"};
  // The path is "offer" or "go", and the id is the lowercased code, which also appears elsewhere
  // as CODE in upper case.
  const std::string url = "https://" + campaign.linkHost + "/" +
                          (random.Chance(50) ? "offer" : "go") + "?id=" + Lower(code);
  // Elements of a braced list are evaluated left to right, so the draws below happen in a fixed
  // order. NAME is the recipient's first name and LAST is everything after the first space.
  const std::vector<std::pair<std::string, std::string>> values = {
      {"NAME", recipient.name.substr(0, recipient.name.find(' '))},
      {"LAST", recipient.name.substr(recipient.name.find(' ') + 1)},
      {"PERCENT", std::to_string(50 + 5 * random.Below(8))},
      {"PRICE", std::to_string(39 + 10 * random.Below(9))},
      {"CODE", code},
      {"URL", url},
      {"TICKER", random.Chance(70) ? "GVMC" : "GVMC.PK"},
      {"SHARE", share},
      {"TARGET", target},
      {"MILLIONS", std::to_string(8 + random.Below(12)) + "." + std::to_string(random.Below(10))},
      {"SENDER", sender.address},
      {"CITY", random.Pick(kCities)},
      {"DAY", random.Pick(kDays)},
  };

  std::vector<std::string> paragraphs;
  // Random filler before or after the text moves every offset a little
  // (the classic "hash buster").
  const int filler = random.Below(3);
  if (filler == 1) paragraphs.push_back(FillerLine(random));
  for (const auto& slot : campaign.slots) {
    // Usually the campaign's first wording, sometimes another one.
    const std::string& wording = random.Chance(75) ? slot.front() : random.Pick(slot);
    paragraphs.push_back(Fill(wording, values));
  }
  if (filler == 2) paragraphs.push_back(FillerLine(random));

  Envelope envelope;
  envelope.from = sender;
  envelope.to = recipient;
  envelope.subject = Fill(random.Pick(campaign.subjects), values);
  // With variants 1 to 8, v % 3 == 2 selects variants 2, 5 and 8, so three of eight messages of a
  // botnet campaign come through the blocked relay.
  const bool botnet = campaign.fromBotnet && variant % 3 == 2;
  envelope.relayIp = botnet ? kBotnetRelay
                            : (random.Chance(50) ? "198.51.100." : "203.0.113.") +
                                  std::to_string(10 + random.Below(40));
  envelope.relayHost = "host-" + std::to_string(random.Below(9000) + 1000) + "." + senderDomain;
  envelope.messageId = MessageId(random, senderDomain);
  // For example, campaign index 1, variant 4 gives dayOffset 3 + 4 = 7, which is Mon 20 May.
  // Minutes are 60 * 14 + 4 = 844, so 14:04, and 5908 % 60 = 28 seconds.
  envelope.date = DateHeader(campaignIndex * 3 + variant % 5, 60 * (variant * 3 + 2) + variant);
  envelope.extraHeaders =
      "X-Mailer: Mass Mailer Pro " + std::to_string(3 + random.Below(3)) + ".0\n";
  // The form is drawn last. Message may draw once more for the HTML style.
  return Message(envelope, paragraphs, random.Pick(campaign.forms), random);
}

// --- Ordinary mail ------------------------------------------------------------

struct HamKind {
  std::string name;
  std::vector<std::string> subjects;
  // Unlike campaign slots, no wording is preferred: HamMessage picks uniformly among them.
  std::vector<std::vector<std::string>> slots;  // all wordings are ordinary
  std::string domain;
  std::vector<BodyForm> forms;
  // Inserted verbatim as extra headers, so each entry ends in a newline. Kinds that are not list
  // posts leave it empty.
  std::string listHeader;  // set for mailing-list posts
};

// Six kinds of ordinary mail. Braced keys in them are filled from HamMessage's values.
std::vector<HamKind> HamKinds() {
  return {
      {"list",
       {"Re: build fails on the ARM runners", "[dev] release 2.4 planning",
        "Re: flaky test in the parser suite", "[dev] proposal: drop the old config format"},
       {{"Hi all,", "Hello everyone,", "{PEER},"},
        {"the nightly build on the ARM runners failed again with a linker error in the "
         "storage module. It only happens with the release flags, so I suspect the new "
         "inlining options.",
         "I looked into the failing parser test. It depends on the order of a hash map, which "
         "changed with the compiler upgrade last week.",
         "for the 2.4 release I would like to freeze features on {DAY} and spend the following "
         "week on documentation and the migration notes.",
         "I propose that we stop reading the old configuration format in the next release. "
         "The converter has been available for a year and nobody reported problems."},
        {"Could someone with access to the runners check whether the disk is full? The last "
         "green run was on {DATE}.",
         "A patch is on the review board; it sorts the keys before comparing. Reviews "
         "welcome.",
         "Please add your items to the wiki page before the call on Thursday.",
         "If you depend on the old format, please speak up before the end of the month."},
        {"Thanks,\n{SELF}", "Cheers,\n{SELF}", "Regards,\n{SELF}"}},
       "lists.example.org",
       {BodyForm::kPlain},
       "List-Id: Developers <dev.lists.example.org>\nList-Unsubscribe: "
       "<mailto:dev-leave@lists.example.org>\n"},
      {"meeting",
       {"Minutes of the Tuesday meeting", "Room change for Thursday", "Agenda for our call",
        "Re: lunch on Friday?"},
       {{"Hi {PEER},", "Dear team,", "Hello {PEER},"},
        {"here are the notes from Tuesday. We agreed to move the customer workshop to {DATE} "
         "and to send the invitations next week.",
         "the meeting on Thursday moves to room 3.14 on the third floor, the projector in the "
         "usual room is being repaired.",
         "for the call tomorrow I would like to go through the budget for the second half of "
         "the year and the hiring plan.",
         "Friday works for me. Shall we try the new place near the station at half past "
         "twelve?"},
        {"Action items: {PEER} prepares the slides, I book the rooms, and everyone reviews "
         "the draft contract by Monday.",
         "Let me know if the time does not work for you.",
         "I attached nothing this time, everything is in the shared folder."},
        {"Best,\n{SELF}", "See you,\n{SELF}", "Thanks,\n{SELF}"}},
       "example.com",
       {BodyForm::kPlain, BodyForm::kPlainQuoted},
       ""},
      {"order",
       {"Your order {ORDER} has shipped", "Order confirmation {ORDER}",
        "Your receipt from Corner Bookshop"},
       {{"Hello {PEER},", "Dear {PEER},"},
        {"thank you for your order {ORDER} at Corner Bookshop. We have received your payment "
         "of {AMOUNT} EUR.",
         "good news: your order {ORDER} left our warehouse today and is on its way to you."},
        {"Items: 1 x \"A Field Guide to Mosses\", 1 x \"Cooking with Lentils\", 2 x greeting "
         "card.",
         "Items: 1 x \"The Quiet Harbour\" (paperback), 1 x reading light.",
         "Items: 3 x notebook (dotted), 1 x fountain pen ink, blue."},
        {"You can follow the parcel with tracking number {TRACK} on the carrier's website. "
         "Delivery usually takes two to three working days.",
         "You will receive another message when the parcel is handed to the carrier."},
        {"Questions about your order? Just reply to this message.<br>Corner Bookshop, Market "
         "Street 12"}},
       "shop.example.net",
       {BodyForm::kHtml, BodyForm::kAlternative},
       ""},
      {"newsletter",
       {"Community garden news - {MONTH}", "Garden work day on Saturday",
        "Seed swap and harvest festival"},
       {{"Dear gardeners,", "Hello friends of the garden,"},
        {"the tomatoes are doing well this year and the new rain barrels have already saved "
         "us a lot of tap water.",
         "our next work day is on Saturday from ten o'clock. We will repair the compost bins "
         "and plant the autumn beds.",
         "the seed swap takes place on {DATE} in the shed next to plot 7. Bring seeds, "
         "cuttings and something to share."},
        {"Please remember to close the gate behind you; the rabbits found the lettuce last "
         "week.",
         "Tools are in the shed, the code has not changed.",
         "Children are welcome, there will be lemonade and a small treasure hunt."},
        {"Green regards,<br>{SELF} for the garden committee"}},
       "garden.example.org",
       {BodyForm::kHtml, BodyForm::kPlain},
       "List-Id: Garden news <news.garden.example.org>\n"},
      {"account",
       {"Your password was changed", "New sign-in to your account", "Your monthly statement"},
       {{"Hi {PEER},", "Hello {PEER},"},
        {"the password for your account at Example Cloud was changed on {DATE}. If this was "
         "you, there is nothing to do.",
         "we noticed a new sign-in to your Example Cloud account from Firefox on Linux. If "
         "this was you, you can ignore this message.",
         "your statement for {MONTH} is ready. The amount of {AMOUNT} EUR will be charged to "
         "your card on file at the end of the month."},
        {"If you did not make this change, open the account settings from our website and "
         "reset your password. We will never ask for your password by email.",
         "You can review your devices at any time in the security section of the settings."},
        {"The Example Cloud team"}},
       "cloud.example.com",
       {BodyForm::kAlternative, BodyForm::kPlain},
       ""},
      {"family",
       {"photos from the weekend", "Re: birthday plans", "train times", "recipe you asked for"},
       {{"Hi {PEER}!", "Dear {PEER},", "{PEER},"},
        {"the photos from the lake are in the shared album now. The one with the dog jumping "
         "off the pier is my favourite.",
         "for Grandma's birthday we thought about a small lunch at our place on {DATE}. Could "
         "you bring the apple cake?",
         "my train arrives at 18:42 on Friday, platform 4. No need to pick me up, I will take "
         "the bus.",
         "here is the soup recipe: two onions, a piece of ginger, red lentils, a can of "
         "tomatoes and coconut milk. Cook for twenty minutes and blend."},
        {"Say hello to everyone.", "Talk soon.", "Love to the kids."},
        {"{SELF}", "Hugs,\n{SELF}"}},
       "example.net",
       {BodyForm::kPlain, BodyForm::kPlainQuoted},
       ""},
  };
}

std::string HamMessage(const HamKind& kind, int number, Random& random) {
  const Party self = MakePerson(random, kind.domain);
  const Party peer = MakePerson(random, random.Chance(50) ? "example.com" : "example.net");
  static const std::vector<std::string> kMonths = {"May", "June", "July"};
  char order[16];
  // Order numbers run from CB-100000 to CB-999999.
  std::snprintf(order, sizeof(order), "CB-%06d", 100000 + random.Below(900000));
  char amount[16];
  // Amounts run from 8.00 to 87.99.
  std::snprintf(amount, sizeof(amount), "%d.%02d", 8 + random.Below(80), random.Below(100));
  const std::vector<std::pair<std::string, std::string>> values = {
      {"PEER", peer.name.substr(0, peer.name.find(' '))},
      {"SELF", self.name.substr(0, self.name.find(' '))},
      {"DATE", std::to_string(1 + random.Below(28)) + " " + random.Pick(kMonths)},
      {"DAY", random.Chance(50) ? "Friday" : "the 20th"},
      {"MONTH", random.Pick(kMonths)},
      {"ORDER", order},
      {"AMOUNT", amount},
      {"TRACK", "00" + std::to_string(340000000 + random.Below(9999999))},
  };
  std::vector<std::string> paragraphs;
  // Every slot is filled with one uniformly chosen wording, in slot order.
  for (const auto& slot : kind.slots) paragraphs.push_back(Fill(random.Pick(slot), values));

  Envelope envelope;
  envelope.from = self;
  envelope.to = peer;
  envelope.subject = Fill(random.Pick(kind.subjects), values);
  envelope.relayIp = "192.0.2." + std::to_string(20 + random.Below(200));
  envelope.relayHost = "mail." + kind.domain;
  envelope.messageId = MessageId(random, kind.domain);
  // number runs from 1 to 48, so dayOffset stays at 19 or below. Times run from 480 + 17 = 497
  // (08:17) up to 480 + 816 = 1296 (21:36).
  envelope.date = DateHeader(number % 20, 480 + 17 * number);
  envelope.extraHeaders = kind.listHeader;
  return Message(envelope, paragraphs, random.Pick(kind.forms), random);
}

bool WriteFile(const fs::path& path, const std::string& text) {
  // Binary mode writes newlines untranslated. trunc replaces any earlier file of the same name.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  // Reports the stream state after the write. It is false if the file could not be opened or the
  // write failed.
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument, the output directory, is accepted.
  if (argc != 2 || std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help") {
    std::fprintf(stderr,
                 "usage: sigspam-examples DIR\n"
                 "writes DIR/spam/*.eml, DIR/ham/*.eml and DIR/blocked-ips.txt\n");
    return 2;
  }
  const fs::path root(argv[1]);
  std::error_code ec;
  // The error_code overloads report failures through ec instead of throwing. A directory that
  // already exists is not an error.
  fs::create_directories(root / "spam", ec);
  fs::create_directories(root / "ham", ec);
  if (ec) {
    std::fprintf(stderr, "sigspam-examples: cannot create %s: %s\n", argv[1], ec.message().c_str());
    return 1;
  }

  // Five campaigns of 8 variants give 40 spam messages, and six kinds of 8 give 48 ham messages.
  constexpr int kVariants = 8;
  constexpr int kHamPerKind = 8;
  int written = 0;
  const std::vector<Campaign> campaigns = Campaigns();
  for (size_t c = 0; c < campaigns.size(); ++c) {
    for (int v = 1; v <= kVariants; ++v) {
      // The seed depends only on the campaign index and the variant. Since v is below 101, every
      // file gets its own fixed seed, and each message can be regenerated on its own.
      Random random(0x5167u * 1000003u + c * 101 + v);
      char name[64];
      // For example, campaign index 1 (stock), variant 5 is written as "c2-stock-v5.eml".
      std::snprintf(name, sizeof(name), "c%zu-%s-v%d.eml", c + 1, campaigns[c].name.c_str(), v);
      if (!WriteFile(root / "spam" / name,
                     SpamMessage(campaigns[c], static_cast<int>(c), v, random))) {
        std::fprintf(stderr, "sigspam-examples: cannot write %s\n", name);
        return 1;
      }
      ++written;
    }
  }
  const std::vector<HamKind> kinds = HamKinds();
  for (size_t k = 0; k < kinds.size(); ++k) {
    for (int n = 1; n <= kHamPerKind; ++n) {
      Random random(0x4a41u * 1000003u + k * 101 + n);
      char name[64];
      std::snprintf(name, sizeof(name), "h%zu-%s-%d.eml", k + 1, kinds[k].name.c_str(), n);
      // k * 8 + n numbers the ham messages 1 to 48, which sets their dates and times.
      if (!WriteFile(root / "ham" / name,
                     HamMessage(kinds[k], static_cast<int>(k * kHamPerKind + n), random))) {
        std::fprintf(stderr, "sigspam-examples: cannot write %s\n", name);
        return 1;
      }
      ++written;
    }
  }
  // The list holds the single botnet relay address used by the botnet spam variants.
  if (!WriteFile(root / "blocked-ips.txt", std::string(kBotnetRelay) + "\n")) {
    std::fprintf(stderr, "sigspam-examples: cannot write blocked-ips.txt\n");
    return 1;
  }
  // written counts the spam and ham messages only, not blocked-ips.txt.
  std::printf("wrote %d messages (%zu spam campaigns of %d variants, %zu x %d ham) to %s\n",
              written, campaigns.size(), kVariants, kinds.size(), kHamPerKind, argv[1]);
  return 0;
}
