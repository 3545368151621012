#include "analysis/mime/address_list.h"

#include <algorithm>
#include <cstring>

#include "analysis/mime/header_text.h"
#include "analysis/mime/text_scan.h"

namespace sigspam {
namespace {

class AddressParser {
 public:
  AddressParser(std::string_view text, std::vector<std::string>* out, size_t limit)
      : text_(text), out_(out), limit_(limit) {}

  void ParseList(bool inGroup) {
    while (pos_ < text_.size()) {
      SkipCommentsAndSpace();
      if (pos_ >= text_.size()) return;
      const char c = text_[pos_];
      if (c == ',') {
        ++pos_;
        continue;
      }
      if (c == ';') {
        ++pos_;
        if (!inGroup) continue;
        // A group inside a group ends here; its members are the outer
        // group's.
        if (nestedGroups_ > 0) {
          --nestedGroups_;
          continue;
        }
        return;
      }
      const size_t before = pos_;
      ParseAddress(inGroup);
      if (pos_ == before) ++pos_;  // a byte no rule takes: step over it
    }
  }

 private:
  static bool IsAtomByte(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= ' ' || u == 0x7f) return false;
    return std::strchr("()<>@,;:\\\".[]", c) == nullptr;
  }

  static bool EndsAddress(char c) { return c == ',' || c == ';' || c == '>'; }

  void SkipCommentsAndSpace() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (IsLinearWhiteSpace(c)) {
        ++pos_;
      } else if (c == '(') {
        int depth = 0;
        while (pos_ < text_.size()) {
          const char d = text_[pos_];
          if (d == '\\' && pos_ + 1 < text_.size()) {
            pos_ += 2;
            continue;
          }
          ++pos_;
          if (d == '(') ++depth;
          if (d == ')' && --depth == 0) break;
        }
      } else {
        return;
      }
    }
  }

  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  // A quoted string at pos_, kept with its quotes. One that no closing
  // quote ends runs to the end of the value.
  void ReadQuoted(std::string* word) {
    const size_t start = pos_++;
    while (pos_ < text_.size() && text_[pos_] != '"') {
      if (text_[pos_] == '\\' && pos_ + 1 < text_.size()) ++pos_;
      ++pos_;
    }
    if (pos_ < text_.size()) {
      ++pos_;
    } else {
      unclosedFrom_ = std::min(unclosedFrom_, start);
    }
    word->append(text_.substr(start, pos_ - start));
  }

  // Whether the quote at `at` has no closing quote. Once one quote has
  // none, no later quote has one either (the escapes pair up the same way
  // after it), so the rest of the value is scanned once at most.
  bool QuoteIsUnclosed(size_t at) {
    if (at > unclosedFrom_) return true;
    const size_t saved = pos_;
    pos_ = at;
    std::string ignored;
    ReadQuoted(&ignored);
    pos_ = saved;
    return unclosedFrom_ == at;
  }

  void ReadAtom(std::string* word) {
    const size_t start = pos_;
    while (pos_ < text_.size() && IsAtomByte(text_[pos_])) ++pos_;
    word->append(text_.substr(start, pos_ - start));
  }

  // Words, quoted strings and dots up to the next other special: a display
  // name, or the local part of an address. *dotAtom tells whether they
  // form word ("." word)*, the only shape a local part may have.
  // *unclosedQuote tells that a quote without its closing quote took the
  // rest of the value.
  std::string ReadPhrase(size_t* words, bool* dotAtom, bool* unclosedQuote) {
    std::string phrase;
    *words = 0;
    *dotAtom = true;
    *unclosedQuote = false;
    bool lastWasWord = false;
    bool any = false;
    while (true) {
      SkipCommentsAndSpace();
      if (AtEnd()) break;
      const char c = Peek();
      if (c == '.') {
        if (!lastWasWord) *dotAtom = false;
        phrase.push_back('.');
        ++pos_;
        lastWasWord = false;
      } else if (c == '"' && QuoteIsUnclosed(pos_)) {
        // A display name that lost its closing quote ("B name <b@host>"):
        // it runs to the bracketed address when one follows; otherwise the
        // quote took the rest of the value, and no address is in it.
        const size_t angle = text_.find('<', pos_);
        pos_ = angle == std::string_view::npos ? text_.size() : angle;
        *unclosedQuote = angle == std::string_view::npos;
        *dotAtom = false;
        ++*words;
        return phrase;
      } else if (c == '"' || IsAtomByte(c)) {
        if (lastWasWord) *dotAtom = false;  // two words side by side
        if (c == '"') {
          ReadQuoted(&phrase);
        } else {
          ReadAtom(&phrase);
        }
        ++*words;
        lastWasWord = true;
      } else {
        break;
      }
      any = true;
    }
    if (!any || !lastWasWord) *dotAtom = false;
    return phrase;
  }

  // A domain: atoms joined by dots, or a literal in brackets. A trailing
  // dot is dropped; false when there is no domain or it is malformed.
  bool ReadDomain(std::string* domain) {
    SkipCommentsAndSpace();
    if (Peek() == '[') {
      const size_t start = pos_;
      while (pos_ < text_.size() && text_[pos_] != ']') ++pos_;
      if (pos_ < text_.size()) ++pos_;
      domain->append(text_.substr(start, pos_ - start));
      return true;
    }
    if (!IsAtomByte(Peek())) return false;
    ReadAtom(domain);
    while (true) {
      SkipCommentsAndSpace();
      if (Peek() != '.') return true;
      ++pos_;
      SkipCommentsAndSpace();
      if (IsAtomByte(Peek())) {
        domain->push_back('.');
        ReadAtom(domain);
      } else {
        return AtEnd() || EndsAddress(Peek()) || Peek() == '<';
      }
    }
  }

  // Whether a "<" comes before the next "@" from pos_ on (outside quoted
  // strings). Remembered, so a long list is scanned once, not once per
  // entry.
  bool AngleAddressComesFirst() {
    if (pos_ > lookaheadFrom_ && pos_ <= lookaheadAt_) return lookaheadAngle_;
    size_t i = pos_;
    bool quoted = false;
    while (i < text_.size()) {
      const char c = text_[i];
      if (c == '\\' && quoted) {
        i += 2;
        continue;
      }
      // A quote that nothing closes quotes nothing ("Ma, Li\" <a@b>").
      if (c == '"' && (quoted || !QuoteIsUnclosed(i))) quoted = !quoted;
      if (!quoted && (c == '<' || c == '@')) break;
      ++i;
    }
    lookaheadFrom_ = pos_;
    lookaheadAt_ = i;
    lookaheadAngle_ = i < text_.size() && text_[i] == '<';
    return lookaheadAngle_;
  }

  // Keeps an address unless the list is full or its bytes are not text.
  void Add(std::string address) {
    if (!IsText(address)) return;
    if (out_->size() < limit_) out_->push_back(std::move(address));
  }

  // Drops the rest of a malformed address, up to the next ",".
  void SkipToNextAddress() {
    while (pos_ < text_.size() && text_[pos_] != ',') {
      if (text_[pos_] == '"') {
        std::string ignored;
        ReadQuoted(&ignored);
      } else if (text_[pos_] == '(') {
        SkipCommentsAndSpace();
      } else {
        ++pos_;
      }
    }
  }

  // <[route:]address>: the text between the brackets as it stands, blanks
  // around it cut, line breaks of a fold removed, an obsolete source route
  // ("@a,@b:") dropped. Mailers put all kinds of text there
  // ("<Undisclosed Recipients@host>"); it is kept rather than refused. An
  // empty pair, or one that holds an empty group
  // ("<Undisclosed-Recipient:;>"), names no address. A comma outside a
  // route ends the address as a ">" would, as mail readers take a "<"
  // left open: "<a@b, c@d>" is two addresses.
  void ParseAngleAddress() {
    const size_t open = ++pos_;
    while (pos_ < text_.size() && IsLinearWhiteSpace(text_[pos_])) ++pos_;
    bool inRoute = pos_ < text_.size() && text_[pos_] == '@';
    while (pos_ < text_.size() && text_[pos_] != '>' && (inRoute || text_[pos_] != ',')) {
      const char c = text_[pos_];
      if (c == '"' && !QuoteIsUnclosed(pos_)) {
        std::string ignored;
        ReadQuoted(&ignored);
        continue;
      }
      if (c == ':') inRoute = false;
      ++pos_;
    }
    std::string_view inside = TrimWhiteSpace(text_.substr(open, pos_ - open));
    if (pos_ < text_.size() && text_[pos_] == '>') ++pos_;
    if (!inside.empty() && inside[0] == '@') {
      const size_t colon = inside.find(':');
      if (colon != std::string_view::npos) inside = TrimWhiteSpace(inside.substr(colon + 1));
    }
    if (inside.empty() || IsEmptyGroup(inside)) return;
    std::string address;
    for (char c : inside) {
      if (c != '\r' && c != '\n') address.push_back(c);
    }
    Add(std::move(address));
  }

  static bool IsEmptyGroup(std::string_view text) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    for (char c : text.substr(0, colon)) {
      if (!IsAtomByte(c) && c != ' ' && c != '.' && c != '-') return false;
    }
    return TrimWhiteSpace(text.substr(colon + 1)) == ";";
  }

  // An address whose bytes are not text (8-bit bytes that are not UTF-8)
  // names no mailbox a reader could use, bracketed or bare, with a domain
  // or without. Read in some 8-bit charset instead, such bytes could come
  // out longer than they stand in the message (a byte of 0x80 to 0x9F has
  // no Windows-1252 form when read as ISO-8859-1, so the address would stay
  // in UTF-8, two bytes for one).
  static bool IsText(std::string_view address) { return IsAscii(address) || IsValidUtf8(address); }

  void ParseAddress(bool inGroup) {
    size_t words = 0;
    bool dotAtom = false;
    bool unclosedQuote = false;
    std::string phrase = ReadPhrase(&words, &dotAtom, &unclosedQuote);
    if (unclosedQuote) return;
    SkipCommentsAndSpace();
    const char c = Peek();
    if (c == '<') {
      ParseAngleAddress();
    } else if (c == ':' && words > 0) {
      ++pos_;
      if (inGroup) {
        ++nestedGroups_;  // read in place, so no nesting deepens the stack
      } else {
        ParseList(/*inGroup=*/true);
      }
    } else if (c == '@') {
      ++pos_;
      std::string domain;
      if (!dotAtom || !ReadDomain(&domain)) {
        SkipToNextAddress();
        return;
      }
      SkipCommentsAndSpace();
      // "addr <addr>": what came first was a display name.
      if (Peek() == '<') {
        ParseAngleAddress();
        return;
      }
      std::string address = std::move(phrase);
      address.push_back('@');
      address.append(domain);
      Add(std::move(address));
    } else if (!AtEnd() && c != ',' && c != ';') {
      // A byte no address may hold here ("[", ">", ...): the whole entry is
      // malformed.
      SkipToNextAddress();
    } else if (dotAtom && !AngleAddressComesFirst()) {
      // A local address without a domain. (When a bracketed address
      // follows before any other address, the words were the first part
      // of its display name, cut by a comma: "Doe, John <j@host>".)
      Add(std::move(phrase));
    } else if (words > 0) {
      // A name without an address.
      SkipToNextAddress();
    }
  }

  std::string_view text_;
  std::vector<std::string>* out_;
  size_t limit_;
  size_t pos_ = 0;
  size_t unclosedFrom_ = std::string_view::npos;  // the first quote found unclosed
  int nestedGroups_ = 0;
  size_t lookaheadFrom_ = 0;
  size_t lookaheadAt_ = 0;
  bool lookaheadAngle_ = false;
};

}  // namespace

void ParseAddressList(std::string_view value, std::vector<std::string>* out, size_t limit) {
  AddressParser(value, out, limit).ParseList(/*inGroup=*/false);
}

}  // namespace sigspam
