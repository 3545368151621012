// The Date header in its canonical RFC 5322 form.
#ifndef SIGSPAM_ANALYSIS_MIME_DATE_TEXT_H_
#define SIGSPAM_ANALYSIS_MIME_DATE_TEXT_H_

#include <string>
#include <string_view>

namespace sigspam {

// Reads a date header value ("Thu, 22 Aug 2002 13:17:22 +0100", also
// without the weekday or the seconds, with a two-digit year or a named
// zone) and renders it as "Thu, 22 Aug 2002 13:17:22 +0100", the weekday
// computed from the date. Empty when the value holds no usable date.
std::string CanonicalDateText(std::string_view value);

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_MIME_DATE_TEXT_H_
