// vnlite's own pieces: login text, type mapping, date conversion, byte stream.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "server/login_text.h"
#include "server/session_stream.h"
#include "server/value_types.h"

namespace {

TEST(LoginText, ReadsTheFieldsAndKnowsWhenTheTextIsWhole) {
  const std::string full =
      "login database = D user='U' password='P' char_set = 'GBK' auto_commit = 'off' version = '202'";
  auto f = server::parse_login_text(full);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->database, "D");
  EXPECT_EQ(f->user, "U");
  EXPECT_EQ(f->password, "P");
  EXPECT_EQ(f->char_set, "GBK");
  EXPECT_FALSE(f->auto_commit);
  EXPECT_TRUE(server::login_text_complete(full));
  // Every shorter prefix is still waiting for more bytes.
  for (std::size_t n = 0; n < full.size(); ++n) EXPECT_FALSE(server::login_text_complete(full.substr(0, n))) << n;

  // A quote inside a value ends it only where the next key follows.
  auto q = server::parse_login_text("login database = D user='U' password='it's ok' auto_commit = 'on' version = '202'");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->password, "it's ok");
  EXPECT_FALSE(server::parse_login_text("login user='U' password='P' version = '202'"));  // no database
  EXPECT_FALSE(server::parse_login_text("logout database = D user='U' password='P'"));
}

TEST(ValueTypes, DeclaredTypesMapToCodesAndSizes) {
  struct Case {
    const char* declared;
    std::int32_t code;
    std::int32_t size;
  };
  const Case cases[] = {
      {"numeric(10,2)", 7, (10 << 16) | 2}, {"DECIMAL(5)", 7, 5 << 16},   {"NUMERIC", 7, -1},
      {"varchar(20)", 30, 20},              {"CHAR", 30, -1},             {"timestamp", 13, 0},
      {"DOUBLE PRECISION", 9, 0},           {"int", 5, 0},                {"blob", 34, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declared);
    auto t = server::column_type_of_declaration(c.declared);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->code, c.code);
    EXPECT_EQ(t->size, c.size);
  }
  EXPECT_FALSE(server::column_type_of_declaration("whatever"));
}

TEST(ValueTypes, IsoTextsConvertToEpochCounts) {
  EXPECT_EQ(server::parse_iso_date("1970-01-01"), 0);
  EXPECT_EQ(server::parse_iso_date("1969-12-31"), -1);
  EXPECT_EQ(server::parse_iso_date("2000-02-29"), 11016);
  EXPECT_EQ(server::parse_iso_date("0000-02-29"), -719469);  // year 0 (1 BC) is a leap year
  EXPECT_EQ(server::parse_iso_date("-0001-12-31"), -719529);  // 2 BC
  EXPECT_FALSE(server::parse_iso_date("1900-02-29"));
  EXPECT_FALSE(server::parse_iso_date("2024-13-01"));
  EXPECT_FALSE(server::parse_iso_date("2024-01-01x"));
  EXPECT_EQ(server::parse_iso_time("23:59:59.999"), 86399999);
  EXPECT_EQ(server::parse_iso_time("00:00"), 0);
  EXPECT_FALSE(server::parse_iso_time("24:00:00"));
  EXPECT_EQ(server::parse_iso_datetime("1969-12-31 23:59:59.999"), -1);
  EXPECT_EQ(server::parse_iso_datetime("1970-01-02"), 86400000);
  EXPECT_FALSE(server::parse_iso_datetime("1970-01-02 7"));
}

TEST(ValueTypes, NumericTextKeepsItsScale) {
  char out[64];
  EXPECT_EQ(std::string(out, server::format_numeric(12.5, 2, out)), "12.50");
  EXPECT_EQ(std::string(out, server::format_numeric(-0.125, 1, out)), "-0.1");
  EXPECT_EQ(std::string(out, server::format_numeric(0.1, -1, out)), "0.1");
  EXPECT_EQ(std::string(out, server::format_numeric(1e300, 2, out)), "1e+300");
  // No decimal form, with a scale or without.
  EXPECT_EQ(std::string(out, server::format_numeric(-INFINITY, 2, out)), "-Infinity");
  EXPECT_EQ(std::string(out, server::format_numeric(NAN, -1, out)), "NaN");
  EXPECT_EQ(std::string(out, server::format_scaled_integer(-3, 2, out)), "-3.00");
  EXPECT_EQ(std::string(out, server::format_scaled_integer(7, 0, out)), "7");
}

TEST(ValueTypes, NumericTextWithoutAScaleIsTheShortestPlainDigits) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.1, "0.1"},
      {0.00001, "0.00001"},  // never "1e-05"
      {-1234.5, "-1234.5"},
      {0.0, "0"},
      {2080042.55, "2080042.55"},
      {1e16, "10000000000000000"},
      {2e39, "2000000000000000000000000000000000000000"},  // not its exact 1999999999999999879...
      {123456789012345678.0, "123456789012345680"},
      {1e-50, "0.00000000000000000000000000000000000000000000000001"},
      // Past 63 characters of plain digits, the exponent form.
      {-1.5e-300, "-1.5e-300"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  char out[64];
  for (const Case& c : cases) EXPECT_EQ(std::string(out, server::format_numeric(c.value, -1, out)), c.text);
  // Whatever the double, its text reads back as that double.
  std::uint64_t bits = 0x9E3779B97F4A7C15;
  for (int i = 0; i < 200000; ++i) {
    bits ^= bits << 13;
    bits ^= bits >> 7;
    bits ^= bits << 17;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    std::size_t n = server::format_numeric(v, -1, out);
    ASSERT_LT(n, sizeof out);
    ASSERT_EQ(std::strtod(out, nullptr), v) << out;
  }
}

// In own-cipher mode every byte passes the send step once, in stream order,
// except the raw fields; the receive step sees every byte read, in order.
TEST(SessionStream, CipherStepsSeeEveryByteOnceInStreamOrderExceptRawFields) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  platform::Socket peer(fds[1]);
  server::SessionStream stream{platform::Socket(fds[0])};
  // A stand-in keystream: XOR with a running position, so any skipped,
  // repeated or reordered byte shows.
  std::uint8_t send_pos = 0, recv_pos = 0;
  stream.set_ciphers(
      [&](void* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) static_cast<std::uint8_t*>(p)[i] ^= recv_pos++;
      },
      [&](void* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) static_cast<std::uint8_t*>(p)[i] ^= send_pos++;
      });
  std::string big(300000, 'z');  // larger than the send buffer
  std::string wire(2 + 4 + 1 + big.size(), '\0');
  bool received = false;
  std::thread reader([&] { received = peer.receive_exact(wire.data(), wire.size()); });
  stream.put("AB", 2);
  stream.put_raw("\x00\x00\x00\x07", 4);
  stream.put_byte('C');
  stream.put(big.data(), big.size());
  stream.flush();
  reader.join();
  ASSERT_TRUE(received);
  EXPECT_EQ(wire.substr(0, 7), std::string("A\x43\x00\x00\x00\x07\x41", 7));  // 'B'^1, 'C'^2
  bool all_right = true;
  for (std::size_t i = 0; i < big.size(); ++i)
    all_right = all_right && static_cast<std::uint8_t>(wire[7 + i]) == static_cast<std::uint8_t>('z' ^ ((i + 3) & 0xFF));
  EXPECT_TRUE(all_right);

  unsigned char incoming[] = {'?' ^ 0, 0x00 ^ 1, 0x00 ^ 2, 0x00 ^ 3, 0x05 ^ 4};
  ASSERT_TRUE(peer.send_all(incoming, sizeof incoming));
  EXPECT_EQ(stream.read_byte(), '?');
  EXPECT_EQ(stream.read_int32(), 5);
}

}  // namespace
