#include "shell/support/log.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct UrlCase {
  const char* name;
  std::string_view url;
  const char* logged;
};

class LoggableUrls : public ::testing::TestWithParam<UrlCase> {};

TEST_P(LoggableUrls, CarryNoTokenCredentialOrContent) {
  const UrlCase& c = GetParam();
  // An exact-size copy, so a read past the end shows under AddressSanitizer.
  const std::string copy(c.url);
  EXPECT_EQ(shell::log::loggable_url(copy), c.logged);
}

const UrlCase kUrlCases[] = {
    {"Unchanged", "https://app.talvo.io/app/water", "https://app.talvo.io/app/water"},
    {"QueryDropped", "https://app.talvo.io/app/water?standalone=1&token=abc",
     "https://app.talvo.io/app/water"},
    {"FragmentDropped", "https://app.talvo.io/app/water#access_token=abc",
     "https://app.talvo.io/app/water"},
    {"QueryThenFragment", "https://h/p?q=1#f", "https://h/p"},
    // A '?' inside the fragment is the fragment's: the cut comes at the '#'.
    {"FragmentHoldingAQuestionMark", "https://h/p#f?q=1", "https://h/p"},
    {"EmptyQuery", "https://h/p?", "https://h/p"},
    {"OnlyAQuery", "?token=abc", ""},
    {"Empty", "", ""},
    {"LocalPage", "talvo://localhost/index.html", "talvo://localhost/index.html"},
    // The user name and password of an authority are not for the log.
    {"CredentialsDropped", "https://user:secret@app.talvo.io/x?y", "https://app.talvo.io/x"},
    {"UserNameDropped", "ftp://user@files.example/f", "ftp://files.example/f"},
    {"AtInThePathKept", "https://h/people/@me", "https://h/people/@me"},
    {"AtInTheQueryGone", "https://h/p?mail=a@b", "https://h/p"},
    // URLs that are their content (a data: page, a script, an address) keep their scheme only.
    {"DataUrl", "data:text/html,<p>private notes</p>", "data:"},
    {"DataUrlWithAQuestionMark", "data:text/plain,what?", "data:"},
    {"JavaScriptUrl", "javascript:alert(document.cookie)", "javascript:"},
    {"MailtoUrl", "mailto:someone@example.org?subject=x", "mailto:"},
    {"CapitalScheme", "DATA:text/plain,x", "DATA:"},
    // about: names a document rather than holding one.
    {"AboutBlank", "about:blank", "about:blank"},
    {"NoSchemeAtAll", "just some text", "just some text"},
};

INSTANTIATE_TEST_SUITE_P(Table, LoggableUrls, ::testing::ValuesIn(kUrlCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

class ShownUrls : public ::testing::TestWithParam<UrlCase> {};

// What a bar may show a person: the link it names, without what the link carries.
TEST_P(ShownUrls, KeepTheLinkButNoTokenOrCredential) {
  const UrlCase& c = GetParam();
  const std::string copy(c.url);
  EXPECT_EQ(shell::log::without_secrets(copy), c.logged);
}

const UrlCase kShownCases[] = {
    {"Unchanged", "https://app.talvo.io/app/water", "https://app.talvo.io/app/water"},
    {"QueryAndFragmentDropped", "https://h/p?token=abc#f", "https://h/p"},
    {"CredentialsDropped", "https://user:secret@other.example/x?y", "https://other.example/x"},
    {"CredentialsOfAnAuthorityAlone", "https://user:secret@other.example", "https://other.example"},
    {"AtInThePathKept", "https://h/people/@me", "https://h/people/@me"},
    // An opaque link is shown whole but for its query: it is the address the user clicked.
    {"MailtoKept", "mailto:someone@example.org?subject=x", "mailto:someone@example.org"},
    {"TelKept", "tel:+98-21-5555-0100", "tel:+98-21-5555-0100"},
    // A "//" later in an opaque link is not an authority.
    {"SlashesInsideAnOpaqueLink", "news:a//user:pw@b", "news:a//user:pw@b"},
    {"Empty", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Table, ShownUrls, ::testing::ValuesIn(kShownCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
