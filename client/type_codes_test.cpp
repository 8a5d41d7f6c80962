#include "client/type_codes.h"

#include <gtest/gtest.h>

#include <string>

namespace client {
namespace {

// Wire bytes 01 02 03 ... of each fixed-width code and the host-order bytes
// they must become (the test host is little-endian).
TEST(ToHostOrder, ConvertsEveryFixedWidthCode) {
  struct Case {
    std::int32_t code;
    std::string want;
  };
  const std::string four = "\x04\x03\x02\x01";
  const std::string eight = "\x08\x07\x06\x05\x04\x03\x02\x01";
  std::vector<Case> cases = {
      {tc_boolean, "\x01"},
      {tc_tinyint, "\x01"},
      {tc_smallint, "\x02\x01"},
      {tc_time_tz, "\x04\x03\x02\x01\x06\x05"},
      {tc_datetime_tz, "\x08\x07\x06\x05\x04\x03\x02\x01\x0a\x09"},
      {tc_point, "\x08\x07\x06\x05\x04\x03\x02\x01\x10\x0f\x0e\x0d\x0c\x0b\x0a\x09"},
      {tc_box, "\x08\x07\x06\x05\x04\x03\x02\x01\x10\x0f\x0e\x0d\x0c\x0b\x0a\x09"
               "\x18\x17\x16\x15\x14\x13\x12\x11\x20\x1f\x1e\x1d\x1c\x1b\x1a\x19"},
      // Four doubles taken as they come.
      {tc_four_doubles, "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10"
                        "\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x20"},
  };
  for (std::int32_t code : {5, 8, 10, 11, 15, 16, 17, 18, 19, 20, 21, 22, 23}) cases.push_back({code, four});
  for (std::int32_t code : {6, 9, 13, 24, 25, 26, 27}) cases.push_back({code, eight});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::string value;
    for (std::size_t i = 0; i < c.want.size(); ++i) value += static_cast<char>(i + 1);
    ASSERT_EQ(fixed_width(c.code), static_cast<int>(c.want.size()));
    to_host_order(c.code, value.data(), static_cast<std::int64_t>(value.size()));
    EXPECT_EQ(value, c.want);
  }
}

TEST(ToHostOrder, LeavesVariableWidthAndUnknownCodesAlone) {
  for (std::int32_t code : {0, 1, 7, 28, 29, 30, 31, 32, 33, 34, 38, 39, 40, 43, 44, 45, 46, -3}) {
    SCOPED_TRACE(code);
    std::string value = "\x01\x02\x03\x04\x05\x06\x07\x08";
    to_host_order(code, value.data(), 8);
    EXPECT_EQ(value, "\x01\x02\x03\x04\x05\x06\x07\x08");
    EXPECT_EQ(fixed_width(code), 0);
    EXPECT_TRUE(has_type_width(code, 3));
  }
}

// A broken server may send a fixed-width value of another length: it is left
// as received and nothing past it is touched.
TEST(ToHostOrder, NeverConvertsAValueOfTheWrongWidth) {
  struct Case {
    std::int32_t code;
    std::int64_t length;
  };
  const Case cases[] = {{tc_integer, 2}, {tc_integer, 6}, {tc_bigint, 4}, {tc_smallint, 1},
                        {tc_datetime_tz, 8}, {tc_box, 16}, {tc_time_tz, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::string value = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11";
    const std::string before = value;
    to_host_order(c.code, value.data(), c.length);
    EXPECT_EQ(value, before);
    EXPECT_FALSE(has_type_width(c.code, c.length));
  }
  EXPECT_TRUE(has_type_width(tc_integer, 4));
}

TEST(TypeName, NamesAndGaps) {
  struct Case {
    std::int32_t code;
    const char* name;
  };
  const Case cases[] = {{0, "EMPTY"},  {12, "TIME WITH TIME ZONE"}, {14, "DATETIME WITH TIME ZONE"},
                        {27, "INTERVAL_S"}, {30, "CHAR"}, {31, ""}, {35, ""}, {40, ""}, {43, ""},
                        {44, "STREM"},  {45, "ROWID"},  {46, ""},  {-3, ""}};
  for (const Case& c : cases) EXPECT_STREQ(type_name(c.code), c.name) << c.code;
}

}  // namespace
}  // namespace client
