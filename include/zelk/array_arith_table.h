// The table of element-wise array arithmetic: one row per operation, kind of
// the first operand (an array) and kind of the second, with the kind of the
// result. Each row stands for two C functions:
//
//   zelk_array_<a>_<op>_array_<b>(a, b)   second operand an array of kind b,
//                                          paired by flat index
//   zelk_array_<a>_<op>_<b>(a, s)          second operand one scalar of kind b
//
// and each in-place row for zelk_array_<a>_<op>_eq_array_<b> and
// zelk_array_<a>_<op>_eq_<b>. The declarations (array_api.h) and the
// definitions of the core are both generated from these rows.
//
// Kinds: var (32-bit literals), int (integers), term, expr. Scalars cross as
// ZELK_ARRAY_SCALAR_T(kind): a literal by value, an integer as zelk_int_in,
// a term or an expression as a read-only handle.
#pragma once

#define ZELK_ARRAY_T_var zelk::ArrayVar
#define ZELK_ARRAY_T_int zelk::ArrayInt
#define ZELK_ARRAY_T_term zelk::ArrayTerm
#define ZELK_ARRAY_T_expr zelk::ArrayExpr
#define ZELK_ARRAY_T(kind) ZELK_ARRAY_T_##kind

#define ZELK_ARRAY_SCALAR_T_var uint32_t
#define ZELK_ARRAY_SCALAR_T_int zelk_int_in
#define ZELK_ARRAY_SCALAR_T_term const zelk::TermImpl*
#define ZELK_ARRAY_SCALAR_T_expr const zelk::ExprImpl*
#define ZELK_ARRAY_SCALAR_T(kind) ZELK_ARRAY_SCALAR_T_##kind

// X(a, op, b, result): sums and differences. Integer with integer stays an
// integer; every other pair gives expressions.
#define ZELK_ARRAY_ADD_SUB_ROWS(X, op) \
  X(var, op, var, expr)                \
  X(var, op, int, expr)                \
  X(var, op, term, expr)               \
  X(var, op, expr, expr)               \
  X(int, op, var, expr)                \
  X(int, op, int, int)                 \
  X(int, op, term, expr)               \
  X(int, op, expr, expr)               \
  X(term, op, var, expr)               \
  X(term, op, int, expr)               \
  X(term, op, term, expr)              \
  X(term, op, expr, expr)              \
  X(expr, op, var, expr)               \
  X(expr, op, int, expr)               \
  X(expr, op, term, expr)              \
  X(expr, op, expr, expr)

// Products: integers stay integers, an expression operand gives expressions,
// every other pair gives terms.
#define ZELK_ARRAY_MUL_ROWS(X) \
  X(var, mul, var, term)       \
  X(var, mul, int, term)       \
  X(var, mul, term, term)      \
  X(var, mul, expr, expr)      \
  X(int, mul, var, term)       \
  X(int, mul, int, int)        \
  X(int, mul, term, term)      \
  X(int, mul, expr, expr)      \
  X(term, mul, var, term)      \
  X(term, mul, int, term)      \
  X(term, mul, term, term)     \
  X(term, mul, expr, expr)     \
  X(expr, mul, var, expr)      \
  X(expr, mul, int, expr)      \
  X(expr, mul, term, expr)     \
  X(expr, mul, expr, expr)

#define ZELK_ARRAY_BINARY_ROWS(X) \
  ZELK_ARRAY_ADD_SUB_ROWS(X, add) \
  ZELK_ARRAY_ADD_SUB_ROWS(X, sub) \
  ZELK_ARRAY_MUL_ROWS(X)

// X(a, op, b): in-place rows; the first operand is changed, nothing returned.
#define ZELK_ARRAY_INPLACE_EXPR_ROWS(X, op) \
  X(expr, op, var)                          \
  X(expr, op, int)                          \
  X(expr, op, term)                         \
  X(expr, op, expr)

#define ZELK_ARRAY_INPLACE_ROWS(X)          \
  ZELK_ARRAY_INPLACE_EXPR_ROWS(X, add)      \
  ZELK_ARRAY_INPLACE_EXPR_ROWS(X, sub)      \
  ZELK_ARRAY_INPLACE_EXPR_ROWS(X, mul)      \
  X(int, add, int)                          \
  X(int, sub, int)                          \
  X(int, mul, int)

// X(kind): one row per array kind.
#define ZELK_ARRAY_KIND_ROWS(X) X(var) X(int) X(term) X(expr)
