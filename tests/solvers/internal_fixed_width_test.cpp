// Coefficients handed to a heuristic plug-in of another integer width.
#include <gtest/gtest.h>

#include "boundary.hpp"
#include "term.hpp"
#include "expr.hpp"
#include "model.hpp"
#include "simplify_binary.hpp"
#include "solver_wrappers.hpp"
#include "var_registry.hpp"

namespace {

// The number after c is the coefficient width in bits and the one after e the constant's, both
// answered in bytes: c16e32 has 2-byte coefficients. A code without an e part, such as c32, gives
// no value rather than a default.
TEST(FixedWidths, TableOfTypeCodes) {
  EXPECT_EQ(zelk::fixed_widths_of("c16e32")->coeff_bytes, 2u);
  EXPECT_EQ(zelk::fixed_widths_of("c64e128")->constant_bytes, 16u);
  EXPECT_EQ(zelk::fixed_widths_of("c128e128")->coeff_bytes, 16u);
  EXPECT_FALSE(zelk::fixed_widths_of("cppint").has_value());
  EXPECT_FALSE(zelk::fixed_widths_of("c32").has_value());
}

// The expression is -2 - 3x + 258xy, so both negative values and a value needing two bytes are
// laid out.
TEST(FixedWidths, LittleEndianTwosComplementBuffers) {
  const zelk::vindex_t x = zelk::VarRegistry::instance().add_var("fw_x");
  const zelk::vindex_t y = zelk::VarRegistry::instance().add_var("fw_y");
  zelk::ExprImpl e;
  e.constant = -2;
  e.iadd_term_move(zelk::TermImpl(zelk::coeff_t(-3), zelk::VarArray(x)));
  zelk::VarArray xy(x);
  xy.add(y);
  e.iadd_term_move(zelk::TermImpl(zelk::coeff_t(258), std::move(xy)));
  const zelk::ModelImpl m(zelk::expr_simplify_as_binary(e));

  // Coefficients take 2 bytes and the constant 8. Thus -2 is sign-extended to FE and seven FF
  // bytes, -3 becomes FD FF, and 258 = 0x0102 becomes 02 01. Buffer 0 holds the linear terms,
  // buffer 1 the quadratic ones.
  const zelk::FixedWidthArrays arrays(m, {2, 8});
  EXPECT_EQ(arrays.constant_buffer, (std::vector<unsigned char>{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  ASSERT_EQ(arrays.coeff_buffers.size(), 2u);
  EXPECT_EQ(arrays.coeff_buffers[0], (std::vector<unsigned char>{0xFD, 0xFF}));
  EXPECT_EQ(arrays.coeff_buffers[1], (std::vector<unsigned char>{0x02, 0x01}));
  EXPECT_EQ(arrays.coeff_ptrs[1], arrays.coeff_buffers[1].data());
}

}  // namespace
