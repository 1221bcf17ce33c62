// The big-integer record at the C boundary: conversion both ways, the
// ownership of out-records, and fixed-width writing for the plug-ins.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "boundary.hpp"
#include "core/c_client.hpp"

namespace {

using boost::multiprecision::cpp_int;
using zelk::abi_bigint;
using namespace zelk_test;

const cpp_int kOne = 1;
const cpp_int k2p64 = kOne << 64;
const cpp_int k2p200 = kOne << 200;

// Releases the limbs of a record made by the core.
struct Owned {
  abi_bigint r;
  ~Owned() { std::free(r.limbs); }
};

TEST(Boundary, ToRecordIsCanonical) {
  struct Case {
    cpp_int value;
    int32_t sign;
    std::vector<uint64_t> limbs;
  };
  const Case cases[] = {
      {0, 0, {}},
      {1, 1, {1}},
      {-1, -1, {1}},
      {k2p64 - 1, 1, {UINT64_MAX}},
      {k2p64, 1, {0, 1}},
      {-k2p64, -1, {0, 1}},
      {-(k2p64 * 3 + 5), -1, {5, 3}},
      {k2p200, 1, {0, 0, 0, 256}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.str());
    Owned o{zelk::to_abi_bigint(c.value)};
    EXPECT_EQ(o.r.sign, c.sign);
    ASSERT_EQ(o.r.limb_count, c.limbs.size());
    if (c.limbs.empty()) {
      EXPECT_EQ(o.r.limbs, nullptr);
    } else {
      EXPECT_EQ(std::vector<uint64_t>(o.r.limbs, o.r.limbs + o.r.limb_count), c.limbs);
    }
  }
}

TEST(Boundary, FromRecordAcceptsLooseRecords) {
  uint64_t three = 3;
  uint64_t five_then_zero[] = {5, 0};
  uint64_t two_limbs[] = {7, 1};
  struct Case {
    abi_bigint r;
    cpp_int value;
  };
  const Case cases[] = {
      {{5, 0, nullptr}, 0},  // no limbs: zero, the pointer is not read
      {{0, 2, nullptr}, 0},  // sign 0: zero, the limbs are not read
      {{-7, 1, &three}, -3},
      {{1, 2, five_then_zero}, 5},
      {{42, 2, two_limbs}, k2p64 + 7},
      {{INT32_MIN, 2, two_limbs}, -(k2p64 + 7)},
  };
  for (const Case& c : cases) EXPECT_EQ(zelk::from_abi_bigint(&c.r), c.value);
}

TEST(Boundary, RoundTripKeepsTheValue) {
  const cpp_int values[] = {0, 1, -1, k2p64 - 1, -(k2p64 - 1), k2p64, -k2p64,
                            (kOne << 128) - 1, k2p200, -k2p200, k2p200 + k2p64 + 1};
  for (const cpp_int& v : values) {
    Owned o{zelk::to_abi_bigint(v)};
    EXPECT_EQ(zelk::from_abi_bigint(&o.r), v);
  }
}

TEST(Boundary, WriteFixedWidthClampsUpToEightBytesAndWrapsAbove) {
  struct Case {
    cpp_int value;
    unsigned width;
    std::vector<unsigned char> bytes;
  };
  const std::vector<unsigned char> ff8(8, 0xFF);
  const std::vector<unsigned char> max8 = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  const std::vector<unsigned char> min8 = {0, 0, 0, 0, 0, 0, 0, 0x80};
  const Case cases[] = {
      // Up to 8 bytes: clamped to the signed 64-bit range, then the low bytes.
      {5, 8, {5, 0, 0, 0, 0, 0, 0, 0}},
      {-1, 8, ff8},
      {kOne << 63, 8, max8},
      {-(kOne << 63), 8, min8},
      {-(kOne << 70), 8, min8},
      {k2p64, 8, max8},
      {-k2p64, 8, min8},
      {k2p200, 8, max8},
      {-k2p200, 8, min8},
      {k2p64 + 7, 4, {0xFF, 0xFF, 0xFF, 0xFF}},
      {(kOne << 32) + 7, 4, {7, 0, 0, 0}},  // low bytes, not clamped to 32 bits
      {-1, 4, {0xFF, 0xFF, 0xFF, 0xFF}},
      {k2p64, 4, {0xFF, 0xFF, 0xFF, 0xFF}},
      {-k2p64, 4, {0, 0, 0, 0}},
      {k2p200, 4, {0xFF, 0xFF, 0xFF, 0xFF}},
      {-k2p200, 4, {0, 0, 0, 0}},
      {70000, 2, {0x70, 0x11}},
      {-2, 2, {0xFE, 0xFF}},
      {k2p64, 2, {0xFF, 0xFF}},
      {-k2p64, 2, {0, 0}},
      {k2p200, 2, {0xFF, 0xFF}},
      {-k2p200, 2, {0, 0}},
      // 16 bytes: the value modulo 2^128 in two's complement.
      {-1, 16, std::vector<unsigned char>(16, 0xFF)},
      {k2p64, 16, {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
      {-k2p64, 16, {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {(kOne << 130) + 5, 16, {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {k2p200, 16, std::vector<unsigned char>(16, 0)},
      {-k2p200, 16, std::vector<unsigned char>(16, 0)},
      {k2p200 + 3, 16, {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {-(k2p200 + 3), 16,
       {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {kOne << 127, 16, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value.str() << " in " << c.width << " bytes");
    unsigned char buffer[24];
    std::memset(buffer, 0xCC, sizeof buffer);
    zelk::write_fixed_width(buffer, c.width, c.value);
    EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + c.width), c.bytes);
    for (size_t i = c.width; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0xCC) << "byte " << i;
  }
}

// Through the C functions: a record read as an argument stays the caller's;
// an out-record's old limbs are freed by the callee (the sanitizer build's
// leak check reports the first block otherwise).
TEST(Boundary, CFunctionsReadArgumentsAndRefillOutRecords) {
  uint64_t big_limbs[] = {9, 0, 0, 1};  // 2^192 + 9
  const abi_bigint big{1, 4, big_limbs};
  zelk::ExprImpl* e = zelk_expr_create_int(&big);
  EXPECT_EQ(big_limbs[0], 9u);

  OutInt out;
  zelk_expr_constant(e, out);
  ASSERT_EQ(out.record().limb_count, 4u);
  EXPECT_NE(out.record().limbs, big_limbs);
  EXPECT_EQ(zelk::from_abi_bigint(&out.record()), (kOne << 192) + 9);

  zelk_expr_isub_int(e, &big);
  zelk_expr_iadd_int(e, CInt(-4));
  zelk_expr_constant(e, out);  // the 4-limb block is freed, one limb stored
  EXPECT_EQ(out.record().sign, -1);
  EXPECT_EQ(out.record().limb_count, 1u);
  EXPECT_EQ(out.value(), -4);

  zelk_expr_isub_int(e, CInt(-4));
  zelk_expr_constant(e, out);
  EXPECT_EQ(out.record().sign, 0);
  EXPECT_EQ(out.record().limbs, nullptr);

  // Loose argument records: a zero with a limb count and no limbs, leading
  // zero limbs, a sign other than +-1.
  const abi_bigint loose_zero{0, 3, nullptr};
  uint64_t padded[] = {6, 0, 0};
  const abi_bigint loose_minus_six{-100, 3, padded};
  zelk::TermImpl* t = zelk_term_create_var(&loose_minus_six, 1);
  zelk_term_mul_coeff(t, &loose_zero);
  zelk_term_coeff(t, out);
  EXPECT_EQ(out.record().sign, 0);
  zelk_term_destroy(t);
  t = zelk_term_create_var(&loose_minus_six, 1);
  zelk_term_coeff(t, out);
  EXPECT_EQ(out.value(), -6);
  EXPECT_EQ(out.record().limb_count, 1u);  // the core's records are canonical
  zelk_term_destroy(t);
  zelk_expr_destroy(e);
}

}  // namespace
