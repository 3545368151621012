// Removal of the message's own addresses from its text, so that the
// recipient's and sender's names and addresses do not shift what the
// signature matcher sees.
#ifndef SIGSPAM_ANALYSIS_ADDRESS_REMOVAL_H_
#define SIGSPAM_ANALYSIS_ADDRESS_REMOVAL_H_

#include <string>

namespace sigspam {

// `field` is one address header text (NUL-terminated, not null): entries
// separated by ";" or ",", each an address or a display name followed by a
// bracketed address. For each entry, in order: the first "<" ... ">" part
// is dropped, then every space; the rest (A), then its part before the
// first "@" (local part), then its part after it (domain) are each removed
// from the text wherever they occur. The text is expected in lower case;
// the field is lowered here.
void RemoveAddressList(std::string* text, const char* field);

// RemoveAddressList for the four fields in this order, with the searches
// of all their entries shared where the text does not change in between.
void RemoveAddressLists(std::string* text, const char* to, const char* cc, const char* from,
                        const char* replyTo);

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_ADDRESS_REMOVAL_H_
