// The engine's MIME decomposer: one pass over the raw message that yields
// the pieces message decomposition reads (ParsedMime). Names, values and
// contents are read in place; only the results are copied out.
//
// Bounded on hostile input by the limits of mime_limits.h.
//
// Thread-safety: any number of calls may run at once; each keeps its
// working storage in its own thread.
#ifndef SIGSPAM_ANALYSIS_MIME_MIME_PARSER_H_
#define SIGSPAM_ANALYSIS_MIME_MIME_PARSER_H_

#include <string_view>

#include "analysis/mime/parsed_mime.h"

namespace sigspam {

// Parses a complete message (headers and body). A text that is no message
// at all still yields a record, with whatever could be read (often
// nothing). Never fails.
ParsedMime ParseMimeMessage(std::string_view text);

}  // namespace sigspam

#endif  // SIGSPAM_ANALYSIS_MIME_MIME_PARSER_H_
