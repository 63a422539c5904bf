#include <gtest/gtest.h>

#include "platform/http/http.h"

namespace {

struct StatusCase {
  long code;
  const char* text;
};

class StatusTextTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusTextTest, CodeBlankAndRegisteredPhrase) {
  EXPECT_EQ(okd::http::status_text(GetParam().code), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Registry, StatusTextTest,
    ::testing::Values(
        StatusCase{200, "200 OK"}, StatusCase{302, "302 Found"},
        StatusCase{401, "401 Unauthorized"}, StatusCase{503, "503 Service Unavailable"},
        StatusCase{102, "102 Processing"}, StatusCase{103, "103 Early Hints"},
        StatusCase{104, "104 Upload Resumption Supported"}, StatusCase{305, "305 Use Proxy"},
        StatusCase{307, "307 Temporary Redirect"}, StatusCase{413, "413 Content Too Large"},
        StatusCase{417, "417 Expectation Failed"}, StatusCase{421, "421 Misdirected Request"},
        StatusCase{422, "422 Unprocessable Content"}, StatusCase{425, "425 Too Early"},
        StatusCase{426, "426 Upgrade Required"}, StatusCase{428, "428 Precondition Required"},
        StatusCase{429, "429 Too Many Requests"},
        StatusCase{431, "431 Request Header Fields Too Large"},
        StatusCase{451, "451 Unavailable For Legal Reasons"},
        StatusCase{506, "506 Variant Also Negotiates"}, StatusCase{507, "507 Insufficient Storage"},
        StatusCase{508, "508 Loop Detected"}, StatusCase{510, "510 Not Extended"},
        StatusCase{511, "511 Network Authentication Required"},
        StatusCase{308, "308 Permanent Redirect"}),
    [](const auto& info) { return std::to_string(info.param.code); });

// 306 and 418 are listed as "(Unused)", which is a reservation, not a phrase.
INSTANTIATE_TEST_SUITE_P(Unregistered, StatusTextTest,
                         ::testing::Values(StatusCase{599, "599 <unknown status code>"},
                                           StatusCase{306, "306 <unknown status code>"},
                                           StatusCase{418, "418 <unknown status code>"},
                                           StatusCase{105, "105 <unknown status code>"},
                                           StatusCase{509, "509 <unknown status code>"},
                                           StatusCase{419, "419 <unknown status code>"},
                                           StatusCase{299, "299 <unknown status code>"},
                                           StatusCase{999, "999 <unknown status code>"}),
                         [](const auto& info) { return std::to_string(info.param.code); });

}  // namespace
