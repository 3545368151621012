// Address lists as real mail writes them: the addresses a reader would
// reply to, in order, and nothing from the malformed entries.
#include "analysis/mime/address_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sigspam {
namespace {

using Addresses = std::vector<std::string>;

TEST(AddressListTest, TakesTheAddressOfEachEntry) {
  const struct {
    const char* value;
    Addresses addresses;
  } cases[] = {
      {"a@b.example", {"a@b.example"}},
      {" Name <a@b.example> (comment), \"Doe, J\" <j@d.example>", {"a@b.example", "j@d.example"}},
      {"a@b.example (Name), c@d.example", {"a@b.example", "c@d.example"}},
      {"\"quoted local\"@b.example", {"\"quoted local\"@b.example"}},
      {"<@route1,@route2:a@b.example>", {"a@b.example"}},
      {"group: a@b.example, c@d.example;, e@f.example",
       {"a@b.example", "c@d.example", "e@f.example"}},
      {"undisclosed-recipients:;", {}},
      {"undisclosed-recipients", {"undisclosed-recipients"}},  // a local address
      {"a@b.example.", {"a@b.example"}},                       // trailing dot dropped
      {"a@b.example <c@d.example>", {"c@d.example"}},          // the first was a name
      {"a@b.example junk, c@d.example", {"a@b.example", "junk", "c@d.example"}},
      {"a@b.example\n\t,c@d.example", {"a@b.example", "c@d.example"}},  // folded
      {"Doe, John <j@d.example>", {"j@d.example"}},                     // a name cut by its comma
      // What mailers put between brackets is kept as it stands.
      {"<Undisclosed Recipients@b.example>", {"Undisclosed Recipients@b.example"}},
      {"<list:;@b.example>", {"list:;@b.example"}},
      // A display name that lost its closing quote ends at the bracketed
      // address after it.
      {"\"B name  <user@host.example>", {"user@host.example"}},
      {"\"B name <u@h.example>, other@x.example", {"u@h.example", "other@x.example"}},
      {"a@b.example, \"B name <u@h.example>", {"a@b.example", "u@h.example"}},
      {"\"a\\\" <u@h.example>", {"u@h.example"}},  // its closing quote escaped
      {"Name \"B <u@h.example>", {"u@h.example"}},
      {"Ma, Li\" <u@h.example>", {"u@h.example"}},  // a name cut by its comma, a stray quote
      // A comma ends a bracketed address as a ">" would, outside a route.
      {"\"B\" <u@h.example, c@d.example", {"u@h.example", "c@d.example"}},
      {"\"B\" <u@h.example, O <o@e.example>", {"u@h.example", "o@e.example"}},
      {"<u@h.example, o@e.example>", {"u@h.example", "o@e.example"}},
      {"<a, b@h.example>", {"a", "b@h.example"}},
      {"<u@h.example", {"u@h.example"}},
      // A group inside a group: its members are the outer group's.
      {"A: B: u@h.example;;, c@d.example", {"u@h.example", "c@d.example"}},
      {"<a\n\tb@x.example>", {"a\tb@x.example"}},  // a fold inside the brackets
  };
  for (const auto& c : cases) {
    Addresses out;
    ParseAddressList(c.value, &out, 100);
    EXPECT_EQ(out, c.addresses) << c.value;
  }
}

TEST(AddressListTest, MalformedEntriesGiveNothing) {
  const char* const values[] = {
      "Deal Shopper",  // a name without an address
      "\"\" <>",       // empty brackets
      "<Undisclosed-Recipient:;>",
      "x.@b.example",      // local part ending in a dot
      "@b.example",        // no local part
      "a@",                // no domain
      "[host]@b.example",  // a bracket where the local part goes
      "a@b.\"example\"",   // a quoted domain
      // Bytes that are no text (not UTF-8), bracketed or bare, with a
      // domain or without.
      "\xA7n\xA4@b.example",
      "<\xA7n\xA4@b.example>",
      "d\xC0\x9A\xD1\x98",
      "<\x9A\x9A>",
      "group: <d\xE9@b.example>;",
      // A quote that nothing closes takes the rest of the value with it.
      "\"B name user@host.example, c@d.example",
  };
  for (const char* value : values) {
    Addresses out;
    ParseAddressList(value, &out, 100);
    EXPECT_TRUE(out.empty()) << value << " gave " << (out.empty() ? "" : out.front());
  }
}

TEST(AddressListTest, StopsAtTheLimit) {
  Addresses out;
  ParseAddressList("a@x.example, b@x.example, c@x.example", &out, 2);
  EXPECT_EQ(out, (Addresses{"a@x.example", "b@x.example"}));
}

}  // namespace
}  // namespace sigspam
