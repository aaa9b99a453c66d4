#include "shell/desktop/responses.h"

#include <string>

#include <gtest/gtest.h>

namespace {

struct StatusCase {
  const char* name;
  unsigned status;
  bool document;
};

// Only an answer that carries what was asked for becomes a file; an error answer, a redirect
// the engine did not follow and an answer of no content do not.
constexpr StatusCase kStatuses[] = {
    {"NotHttp", 0, true},
    {"Ok", 200, true},
    {"PartialContent", 206, true},
    {"LastSuccess", 299, true},
    {"NoContent", 204, false},
    {"ResetContent", 205, false},
    {"Continue", 100, false},
    {"NotModified", 304, false},
    {"NotFound", 404, false},
    {"ServerError", 500, false},
    {"Unavailable", 503, false},
};

class Responses : public testing::TestWithParam<StatusCase> {};

TEST_P(Responses, OnlyAnAnswerWithTheDocumentIsSaved) {
  EXPECT_EQ(shell::responses::is_the_document(GetParam().status), GetParam().document);
}

INSTANTIATE_TEST_SUITE_P(Status, Responses, testing::ValuesIn(kStatuses),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
