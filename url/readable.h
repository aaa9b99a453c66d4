// A URL as a person reads it, for the sentences and pages that show one (never for the log,
// whose reader wants the bytes, nor for loading: the shown form is not a URL to load).
#pragma once

#include <string>
#include <string_view>

namespace url {

// `url` (as the parser serialises it) as an address is shown to a person: the percent-encoded
// UTF-8 of its path, query and fragment in its own letters ("/%DA%AF%D8%B2" as "/گز"), and a
// host in its international letters where readable_host() gives them. What could change what
// the reader takes the address to be stays encoded: anything that decodes to ASCII ("%2F" is not
// a "/", nor "%20" a space), controls, bidirectional controls and other invisible format
// characters (the joiners U+200C and U+200D only between letters, as words use them),
// whitespace, unassigned and private-use characters, U+FFFD, marks that would sit on an ASCII
// character or on an escape, and sequences that are not UTF-8. Raw characters of those kinds
// in `url` are encoded, and raw bytes that are not UTF-8 read as U+FFFD; the scheme, user name,
// password and port are kept as they are. Text without a scheme is not decoded.
std::string readable(std::string_view url);

// A serialised (ASCII) host in its international letters ("xn--mgbubk52d.example" as
// "گزارش.example") where that cannot disguise it: every label valid IDNA with the bidi, joiner
// and digit rules, each label in one script (or in the mixes that Chinese, Japanese and Korean
// names use), no label of Cyrillic, Greek or Armenian letters that all look Latin under a
// top-level domain of another script, and the letters mapping back to this very host. Otherwise, and for a host with no "xn--"
// label, the host as it is.
std::string readable_host(std::string_view host);

}  // namespace url
