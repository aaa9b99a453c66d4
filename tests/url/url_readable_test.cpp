// A URL as a person reads it: Persian paths in their letters, and nothing decoded that would
// make the address read as another one.
#include <gtest/gtest.h>

#include <string>

#include "text/ascii.h"
#include "text/utf8.h"
#include "url/readable.h"
#include "url/url.h"

namespace {

// Tables of URLs and hosts, each with the exact text a person should be shown, drive two tests.
// The first runs whole URLs through readable(), requires valid UTF-8, and for URLs already in
// serialised form parses the shown text again to prove that it still names the same address. The
// second gives bare host names to readable_host(), where the question is whether a Punycode label
// may appear in its own letters. The small helpers build the escaped input and the expected text,
// and even out hex case before URLs are compared.
struct Case {
  const char* name;
  std::string url;
  std::string shown;
};

// Escapes with upper-case hex: "%d9" and "%D9" are the same byte.
std::string upper_escapes(std::string s) {
  // Adding to the index, where size() - 2 would wrap round for an empty string, keeps both
  // characters after a '%' in range. A '%' with fewer than two characters after it is left alone,
  // as at the end of "%D%G1%". Nothing checks that the two are hex digits, which does no harm as
  // both sides of the comparison go through here.
  for (std::size_t at = 0; at + 2 < s.size(); ++at) {
    if (s[at] != '%') continue;
    // The cast matters for bytes from 0x80 up: where char is signed they would reach toupper as
    // negative values, which is undefined.
    s[at + 1] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[at + 1])));
    s[at + 2] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[at + 2])));
  }
  return s;
}

// Five letters of two UTF-8 bytes each, so ten escapes. The table wraps these constants in
// std::string before joining them to a literal, since two char pointers cannot be added.
constexpr const char* kGozaresh = "%DA%AF%D8%B2%D8%A7%D8%B1%D8%B4";  // گزارش
constexpr const char* kNun = "%D9%86";                              // ن
constexpr const char* kMim = "%D9%85";                              // م

// `escaped` between two Persian letters, and as it is shown there.
std::string between_letters(const char* escaped) {
  return std::string("https://x.test/") + kNun + escaped + kMim;
}
std::string shown_between_letters(const char* escaped) {
  // The escape goes in exactly as given, so a row built from both helpers expects it to be kept.
  // With "%D9" the input path is "%D9%86%D9%D9%85": the lone lead byte stays escaped, and the pair
  // after it must still become a letter.
  return std::string("https://x.test/ن") + escaped + "م";
}

TEST(Readable, PersianLettersDecodedAndWhatCouldDisguiseTheAddressKept) {
  // Escapes of ASCII stay even where the character is harmless, as "%41" does, and keep their
  // spelling, as "%2e" does. A joiner is decoded only between two letters, so of two in a row
  // neither is: the first has no letter after it, the second none before it. Bytes that form no
  // valid character stay as escapes. Raw input goes the other way: a raw override or control is
  // turned into escapes, and raw bytes that are not UTF-8 become U+FFFD.
  const Case cases[] = {
      {"a Persian path", "https://other.example/" + std::string(kGozaresh) +
                             "-%D9%85%D8%A7%D9%87%D8%A7%D9%86%D9%87",
       "https://other.example/گزارش-ماهانه"},
      {"lower-case hex", "https://x.test/%d9%86%d9%85%d8%a7", "https://x.test/نما"},
      {"query and fragment", std::string("https://x.test/a?q=") + kNun + kMim + "&b=1#" + kNun,
       "https://x.test/a?q=نم&b=1#ن"},
      {"a zero width non-joiner inside a word", "https://x.test/" + std::string(kGozaresh) +
                                                    "%E2%80%8C%D9%87%D8%A7",
       "https://x.test/گزارش\u200Cها"},
      {"a zero width joiner inside a word", between_letters("%E2%80%8D"), "https://x.test/ن\u200Dم"},
      {"a joiner with no letter before it", std::string("https://x.test/%E2%80%8C") + kNun,
       "https://x.test/%E2%80%8Cن"},
      {"two joiners", between_letters("%E2%80%8C%E2%80%8C"), "https://x.test/ن%E2%80%8C%E2%80%8Cم"},
      // After a letter but before no letter, a joiner joins nothing: "/ن" with one after it would
      // read as "/ن".
      {"a joiner at the end", std::string("https://x.test/") + kNun + "%E2%80%8C",
       "https://x.test/ن%E2%80%8C"},
      {"a joiner before a slash", std::string("https://x.test/") + kNun + "%E2%80%8C/a",
       "https://x.test/ن%E2%80%8C/a"},
      {"a joiner before ASCII", std::string("https://x.test/") + kNun + "%E2%80%8Da",
       "https://x.test/ن%E2%80%8Da"},
      {"a joiner before the query", std::string("https://x.test/") + kNun + "%E2%80%8C?q",
       "https://x.test/ن%E2%80%8C?q"},
      {"a vowel mark on a Persian letter", std::string("https://x.test/") + kNun + "%D9%8E",
       "https://x.test/نَ"},
      {"a mark on an ASCII letter", "https://x.test/a%CC%81", "https://x.test/a%CC%81"},
      {"a mark on a slash", "https://x.test/%CC%B8x", "https://x.test/%CC%B8x"},
      // Shapes of "/", "." and "?" would draw another host or path: "x.test/real.example/...".
      {"a division slash", "https://x.test/a%E2%88%95b", "https://x.test/a%E2%88%95b"},
      {"a full-width slash and stop", "https://x.test/a%EF%BC%8F%EF%BC%8Eb",
       "https://x.test/a%EF%BC%8F%EF%BC%8Eb"},
      {"a full-width question mark", "https://x.test/a%EF%BC%9Fq", "https://x.test/a%EF%BC%9Fq"},
      {"the braille blank", "https://x.test/a%E2%A0%80b", "https://x.test/a%E2%A0%80b"},
      {"ASCII stays encoded", "https://x.test/a%2Fb%20c%3F%23%25%41%2e%00%7F",
       "https://x.test/a%2Fb%20c%3F%23%25%41%2e%00%7F"},
      {"an ASCII escape between letters", between_letters("%2F"), shown_between_letters("%2F")},
      {"a name turned around", std::string("https://x.test/") + kNun + "%E2%80%AEfdp.exe",
       "https://x.test/ن%E2%80%AEfdp.exe"},
      {"LRM", between_letters("%E2%80%8E"), shown_between_letters("%E2%80%8E")},
      {"RLM", between_letters("%E2%80%8F"), shown_between_letters("%E2%80%8F")},
      {"LRE", between_letters("%E2%80%AA"), shown_between_letters("%E2%80%AA")},
      {"RLE", between_letters("%E2%80%AB"), shown_between_letters("%E2%80%AB")},
      {"PDF", between_letters("%E2%80%AC"), shown_between_letters("%E2%80%AC")},
      {"LRO", between_letters("%E2%80%AD"), shown_between_letters("%E2%80%AD")},
      {"LRI", between_letters("%E2%81%A6"), shown_between_letters("%E2%81%A6")},
      {"RLI", between_letters("%E2%81%A7"), shown_between_letters("%E2%81%A7")},
      {"FSI", between_letters("%E2%81%A8"), shown_between_letters("%E2%81%A8")},
      {"PDI", between_letters("%E2%81%A9"), shown_between_letters("%E2%81%A9")},
      {"the Arabic letter mark", between_letters("%D8%9C"), shown_between_letters("%D8%9C")},
      {"a C1 control", between_letters("%C2%85"), shown_between_letters("%C2%85")},
      {"a C1 CSI", between_letters("%C2%9B"), shown_between_letters("%C2%9B")},
      {"a no-break space", between_letters("%C2%A0"), shown_between_letters("%C2%A0")},
      {"an ideographic space", between_letters("%E3%80%80"), shown_between_letters("%E3%80%80")},
      {"a line separator", between_letters("%E2%80%A8"), shown_between_letters("%E2%80%A8")},
      {"a paragraph separator", between_letters("%E2%80%A9"), shown_between_letters("%E2%80%A9")},
      {"a zero width space", between_letters("%E2%80%8B"), shown_between_letters("%E2%80%8B")},
      {"a word joiner", between_letters("%E2%81%A0"), shown_between_letters("%E2%81%A0")},
      {"a byte order mark", between_letters("%EF%BB%BF"), shown_between_letters("%EF%BB%BF")},
      {"a soft hyphen", between_letters("%C2%AD"), shown_between_letters("%C2%AD")},
      {"a Hangul filler", between_letters("%E3%85%A4"), shown_between_letters("%E3%85%A4")},
      {"a variation selector", between_letters("%EF%B8%8F"), shown_between_letters("%EF%B8%8F")},
      {"an unassigned character", between_letters("%CD%B8"), shown_between_letters("%CD%B8")},
      {"a noncharacter", between_letters("%EF%B7%90"), shown_between_letters("%EF%B7%90")},
      {"a private-use character", between_letters("%EE%80%80"), shown_between_letters("%EE%80%80")},
      {"the replacement character", between_letters("%EF%BF%BD"), shown_between_letters("%EF%BF%BD")},
      {"a padlock", between_letters("%F0%9F%94%92"), shown_between_letters("%F0%9F%94%92")},
      {"a truncated sequence", between_letters("%D9"), shown_between_letters("%D9")},
      {"a sequence cut by ASCII", "https://x.test/%D9%41", "https://x.test/%D9%41"},
      {"a stray continuation byte", between_letters("%86"), shown_between_letters("%86")},
      {"an overlong slash", between_letters("%C0%AF"), shown_between_letters("%C0%AF")},
      {"a surrogate", between_letters("%ED%A0%80"), shown_between_letters("%ED%A0%80")},
      {"beyond U+10FFFF", between_letters("%F4%90%80%80"), shown_between_letters("%F4%90%80%80")},
      {"a broken byte before a letter", "https://x.test/%FF" + std::string(kNun), "https://x.test/%FFن"},
      {"escapes that are none", "https://x.test/%D%G1%", "https://x.test/%D%G1%"},
      {"an emoji and a Chinese word", "https://x.test/%F0%9F%93%84%E4%B8%AD%E6%96%87",
       "https://x.test/📄中文"},
      // The authority: the host in its letters, the user's name and the port as they are.
      {"an international host", std::string("https://xn--mgbubk52d.example:8443/") + kNun,
       "https://گزارش.example:8443/ن"},
      {"a host that would disguise itself", std::string("https://xn--80ak6aa92e.com/") + kNun,
       "https://xn--80ak6aa92e.com/ن"},
      {"an opaque host", "sc://xn--mgbubk52d.example/", "sc://xn--mgbubk52d.example/"},
      {"a user name", std::string("https://") + kNun + "@x.test/",
       std::string("https://") + kNun + "@x.test/"},
      {"an IPv6 host and a port", std::string("http://[::1]:8080/") + kNun, "http://[::1]:8080/ن"},
      {"an opaque path", "mailto:%D8%B9%D9%84%DB%8C@example.com", "mailto:علی@example.com"},
      {"not a URL", std::string("/") + kNun, std::string("/") + kNun},
      {"empty", "", ""},
      // Raw characters, which no serialised URL holds.
      {"a raw override", "https://x.test/\u202Eab", "https://x.test/%E2%80%AEab"},
      {"raw controls", std::string("https://x.test/a\0b\nc", 20), "https://x.test/a%00b%0Ac"},
      {"raw bytes that are not UTF-8", "https://x.test/\xFF\xC3", "https://x.test/\uFFFD\uFFFD"},
      {"raw Persian", "https://x.test/نما", "https://x.test/نما"},
  };
  for (const auto& c : cases) {
    const std::string shown = url::readable(c.url);
    EXPECT_EQ(shown, c.shown) << c.name;
    // Holds for the broken rows too: a kept "%D9" is three ASCII characters, not the byte 0xD9.
    EXPECT_TRUE(text::is_valid_utf8(shown)) << c.name;
    // What is shown still leads where the URL does.
    const auto parsed = url::parse(c.url);
    // Only a URL that parsing and serialising gives back unchanged can be compared with its round
    // trip. Rows that do not parse, or whose text changes on the way, are checked by the two
    // expectations above alone.
    if (parsed && parsed->href() == c.url) {
      const auto again = url::parse(shown);
      // An assertion that ends the test, because the next line dereferences the result.
      ASSERT_TRUE(again) << c.name;
      // Letters that were decoded for display come back from the parser as upper-case escapes,
      // while the "lower-case hex" row was written with "%d9". Without folding both sides, that
      // row would fail although the bytes are the same.
      EXPECT_EQ(upper_escapes(again->href()), upper_escapes(c.url)) << c.name;
    }
  }
}

// Works on the host alone, so the scheme plays no part here. In the table above it does: the same
// Persian label is shown in its letters under "https" and stays in Punycode under "sc".
TEST(ReadableHost, InItsLettersWhereThatCannotDisguiseIt) {
  struct HostCase {
    const char* name;
    const char* host;
    // Where the letters are refused this repeats the host, so a refusal has to hand the name back
    // unchanged.
    const char* shown;
  };
  // The same label can go either way depending on its domain: "xn--80ak6aa92e" looks Latin
  // throughout, so it stays encoded under "com" but is shown under the Cyrillic "xn--p1ai". One
  // letter without a Latin twin is enough to tell a name apart, as in the row for
  // "xn--e1afmkfd.com". Mixing is refused inside a label, be it Cyrillic among Latin letters or
  // two kinds of digits, yet Han with Katakana passes. Names that do not decode, and hosts with
  // nothing to decode, come back as they are.
  const HostCase cases[] = {
      {"a Persian label", "xn--mgbubk52d.example", "گزارش.example"},
      {"a Persian label with a non-joiner", "xn--mgba3acm8it6am73n.example", "گزارش\u200Cها.example"},
      {"Persian digits", "xn--mgb4dri0lhgg.ir", "پیام۱۲.ir"},
      {"Arabic-Indic digits among Persian ones", "xn--mgb4d1d3ewqvh.ir", "xn--mgb4d1d3ewqvh.ir"},
      {"a Latin letter with a diacritic", "xn--bcher-kva.example", "bücher.example"},
      {"Cyrillic that is not all Latin look-alikes", "xn--e1afmkfd.com", "пример.com"},
      {"Cyrillic look-alikes under a Latin domain", "xn--80ak6aa92e.com", "xn--80ak6aa92e.com"},
      {"Cyrillic look-alikes under a Cyrillic domain", "xn--80ak6aa92e.xn--p1ai", "аррӏе.рф"},
      {"Cyrillic mixed into a Latin label", "xn--pple-43d.com", "xn--pple-43d.com"},
      {"Greek look-alikes under a Latin domain", "xn--vxaj.com", "xn--vxaj.com"},
      {"Armenian look-alikes under a Latin domain", "xn--rbbq.com", "xn--rbbq.com"},
      {"Greek that is not all look-alikes", "xn--oxapnm1c.com", "\u03bb\u03cc\u03b3\u03bf\u03c2.com"},
      {"Han", "xn--wgv71a119e.jp", "日本語.jp"},
      {"Katakana with Han", "xn--eckwd4c7cu47r2wf.jp", "ドメイン名例.jp"},
      {"an override in the name", "xn--ab-g4t.example", "xn--ab-g4t.example"},
      {"Punycode that does not decode", "xn--zz-.example", "xn--zz-.example"},
      {"a trailing dot", "xn--mgbubk52d.example.", "گزارش.example."},
      {"ASCII names", "app.talvo.test", "app.talvo.test"},
      {"an IPv4 address", "192.168.0.1", "192.168.0.1"},
      {"an IPv6 address", "[::1]", "[::1]"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url::readable_host(c.host), c.shown) << c.name;
  }
}

}  // namespace
