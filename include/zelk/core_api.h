// Exported C functions of the core library over variables, terms and
// expressions. Integers cross as zelk_int_in / zelk_int_out (see c_types.h).
// Handles are owned by the caller and released by the matching _destroy
// function, which accepts null.
#pragma once
#include <stdint.h>

#include "zelk/c_types.h"

namespace zelk {
// Lets callers build literals into terms and terms into expressions across a C boundary, then read
// the results back. TermImpl and ExprImpl stay incomplete here, so a caller holds only pointers to
// them and works through these functions. Literals travel as plain uint32_t values, join a
// coefficient in a term, and are summed with other terms and a constant in an expression. A const
// handle is only read, while a non-const one may be changed in place, moved from or destroyed.
// Integers read back are written through a pointer that the caller provides.
struct TermImpl;
struct ExprImpl;
}  // namespace zelk

// Variables.
ZELK_API uint32_t zelk_new_var(const char* name);
// The extents are read as n_extents separate lengths, yet a single uint32_t comes back for the
// whole array, not a list of literals.
ZELK_API uint32_t zelk_new_var_array(const char* name, const uint64_t* extents, uint64_t n_extents);
ZELK_API const char* zelk_auto_var_name(void);
ZELK_API const char* zelk_var_str(uint32_t literal);
// Takes no handle: the variables it acts on are state kept inside the library, not part of an
// object that the caller owns.
ZELK_API void zelk_var_reset(void);
ZELK_API uint64_t zelk_var_count(void);

// Terms.
ZELK_API zelk::TermImpl* zelk_term_create(zelk_int_in c);
ZELK_API zelk::TermImpl* zelk_term_create_var(zelk_int_in c, uint32_t x);
ZELK_API zelk::TermImpl* zelk_term_create_var_var(zelk_int_in c, uint32_t x, uint32_t y);
// The first two literals go by value in base and the rest are read through tail. No length is
// passed beside them, so this form differs from the raw-term functions, which take a flat array
// and its count.
ZELK_API zelk::TermImpl* zelk_term_create_vararray(zelk_int_in c, zelk::VarBase2 base, const uint32_t* tail);
ZELK_API zelk::TermImpl* zelk_term_clone(const zelk::TermImpl* t);
ZELK_API void zelk_term_destroy(zelk::TermImpl* t);
ZELK_API void zelk_term_mul_var(zelk::TermImpl* t, uint32_t x);
ZELK_API void zelk_term_mul_coeff(zelk::TermImpl* t, zelk_int_in k);
ZELK_API void zelk_term_negate(zelk::TermImpl* t);
ZELK_API void zelk_term_div_coeff(zelk::TermImpl* t, zelk_int_in k);
ZELK_API zelk::TermImpl* zelk_term_mul_term(const zelk::TermImpl* a, const zelk::TermImpl* b);
// Here a is non-const, so its contents may be taken for the product; b is only read. Use
// zelk_term_mul_term when a must keep its value.
ZELK_API zelk::TermImpl* zelk_term_mul_term_move(zelk::TermImpl* a, const zelk::TermImpl* b);
ZELK_API uint32_t zelk_term_degree(const zelk::TermImpl* t);
// The index i counts from 0 and has to stay below zelk_term_degree(t).
ZELK_API uint32_t zelk_term_var_at(const zelk::TermImpl* t, uint32_t i);
// zelk_int_out is a pointer in each build, but to a different type (abi_bigint, int, long,
// __int128 or double), so the caller must declare storage of the type that matches the build.
ZELK_API void zelk_term_coeff(const zelk::TermImpl* t, zelk_int_out out);
ZELK_API const char* zelk_term_str(const zelk::TermImpl* t);

// Expressions: creation.
ZELK_API zelk::ExprImpl* zelk_expr_create(void);
ZELK_API zelk::ExprImpl* zelk_expr_create_int(zelk_int_in k);
ZELK_API zelk::ExprImpl* zelk_expr_create_var(uint32_t x);
// The move flag picks copy or move at run time, which is why t is non-const even for a caller that
// wants a copy.
ZELK_API zelk::ExprImpl* zelk_expr_create_term(zelk::TermImpl* t, int32_t move);
// Builds one term and a constant in a single call: c = 3, literals {x, y}, n = 2 and k = 5 stand
// for 3xy + 5.
ZELK_API zelk::ExprImpl* zelk_expr_create_raw_term(zelk_int_in c, const uint32_t* literals, uint32_t n, zelk_int_in k);
// Unlike in zelk_term_create_vararray, tail is non-const: it is handed over with the term, so do
// not pass an array that another term still reads.
ZELK_API zelk::ExprImpl* zelk_expr_create_move_term(zelk_int_in c, zelk::VarBase2 base, uint32_t* tail, zelk_int_in k);
ZELK_API zelk::ExprImpl* zelk_expr_create_add_raw_terms(zelk_int_in c, const uint32_t* literals, uint32_t n,
                                                        zelk_int_in d, const uint32_t* literals2, uint32_t m);
ZELK_API zelk::ExprImpl* zelk_expr_create_add_term_term(const zelk::TermImpl* a, const zelk::TermImpl* b);
// Both operands are movable here, while the _ml form below moves from a only and reads b through a
// const handle.
ZELK_API zelk::ExprImpl* zelk_expr_create_add_term_term_mm(zelk::TermImpl* a, zelk::TermImpl* b);
ZELK_API zelk::ExprImpl* zelk_expr_create_add_term_term_ml(zelk::TermImpl* a, const zelk::TermImpl* b);
ZELK_API zelk::ExprImpl* zelk_expr_create_sub_term_term(const zelk::TermImpl* a, const zelk::TermImpl* b);
ZELK_API zelk::ExprImpl* zelk_expr_create_add_var_var(uint32_t x, uint32_t y);
ZELK_API zelk::ExprImpl* zelk_expr_create_add_term_var(const zelk::TermImpl* t, uint32_t x);
ZELK_API zelk::ExprImpl* zelk_expr_create_add_var_int(uint32_t x, zelk_int_in k);
// The integer is the left operand: k = 5 with x = 1 gives 4, not -4. For the opposite order,
// subtract k from an expression instead.
ZELK_API zelk::ExprImpl* zelk_expr_create_sub_int_var(zelk_int_in k, uint32_t x);
ZELK_API zelk::ExprImpl* zelk_expr_create_add_term_int(const zelk::TermImpl* t, zelk_int_in k);
ZELK_API zelk::ExprImpl* zelk_expr_create_sub_int_term(zelk_int_in k, const zelk::TermImpl* t);

// Expressions: in place (each first resets the kind tag to plain).
ZELK_API void zelk_expr_iadd_int(zelk::ExprImpl* e, zelk_int_in k);
ZELK_API void zelk_expr_isub_int(zelk::ExprImpl* e, zelk_int_in k);
ZELK_API void zelk_expr_iadd_var(zelk::ExprImpl* e, uint32_t x);
ZELK_API void zelk_expr_isub_var(zelk::ExprImpl* e, uint32_t x);
ZELK_API void zelk_expr_iadd_term(zelk::ExprImpl* e, const zelk::TermImpl* t);
ZELK_API void zelk_expr_isub_term(zelk::ExprImpl* e, const zelk::TermImpl* t);
ZELK_API void zelk_expr_iadd_term_move(zelk::ExprImpl* e, zelk::TermImpl* t);
ZELK_API void zelk_expr_iadd_raw_term(zelk::ExprImpl* e, zelk_int_in c, const uint32_t* literals, uint32_t n);
ZELK_API void zelk_expr_isub_raw_term(zelk::ExprImpl* e, zelk_int_in c, const uint32_t* literals, uint32_t n);
ZELK_API void zelk_expr_iadd_move_term(zelk::ExprImpl* e, zelk_int_in c, zelk::VarBase2 base, uint32_t* tail);
ZELK_API void zelk_expr_isub_move_term(zelk::ExprImpl* e, zelk_int_in c, zelk::VarBase2 base, uint32_t* tail);
ZELK_API void zelk_expr_iadd_expr(zelk::ExprImpl* e, const zelk::ExprImpl* b);
ZELK_API void zelk_expr_isub_expr(zelk::ExprImpl* e, const zelk::ExprImpl* b);

// Expressions: copies.
ZELK_API zelk::ExprImpl* zelk_expr_clone(const zelk::ExprImpl* e);
// The clone_ functions take e as const and return a new handle, so e keeps its value and the
// result needs its own zelk_expr_destroy.
ZELK_API zelk::ExprImpl* zelk_expr_clone_add_int(const zelk::ExprImpl* e, zelk_int_in k);
ZELK_API zelk::ExprImpl* zelk_expr_clone_sub_int(const zelk::ExprImpl* e, zelk_int_in k);
ZELK_API zelk::ExprImpl* zelk_expr_clone_add_var(const zelk::ExprImpl* e, uint32_t x);
ZELK_API zelk::ExprImpl* zelk_expr_clone_sub_var(const zelk::ExprImpl* e, uint32_t x);
ZELK_API zelk::ExprImpl* zelk_expr_clone_add_term(const zelk::ExprImpl* e, const zelk::TermImpl* t);
ZELK_API zelk::ExprImpl* zelk_expr_clone_sub_term(const zelk::ExprImpl* e, const zelk::TermImpl* t);
ZELK_API zelk::ExprImpl* zelk_expr_clone_add_expr(const zelk::ExprImpl* e, const zelk::ExprImpl* b);
ZELK_API zelk::ExprImpl* zelk_expr_clone_sub_expr(const zelk::ExprImpl* e, const zelk::ExprImpl* b);
ZELK_API void zelk_expr_destroy(zelk::ExprImpl* e);

// Expressions: reading.
ZELK_API int32_t zelk_expr_attr(const zelk::ExprImpl* e);
ZELK_API void zelk_expr_constant(const zelk::ExprImpl* e, zelk_int_out out);
ZELK_API uint64_t zelk_expr_term_count(const zelk::ExprImpl* e);
// The result is const, so it cannot go to zelk_term_destroy without a cast: it is a view of a term
// of e. Use zelk_term_clone to get a term of your own.
ZELK_API const zelk::TermImpl* zelk_expr_term_at(const zelk::ExprImpl* e, uint64_t i);
// Gives the term in the same pieces that zelk_term_create_vararray accepts. The tail comes back as
// a const pointer, so it does not fit the move_term functions, which take a writable one.
ZELK_API void zelk_expr_term_at_data(const zelk::ExprImpl* e, uint64_t i, zelk_int_out coeff,
                                     zelk::VarBase2* base, const uint32_t** tail);
ZELK_API int32_t zelk_expr_has(const zelk::ExprImpl* e, uint32_t x);
ZELK_API uint64_t zelk_expr_term_count_degree(const zelk::ExprImpl* e, uint32_t d);
ZELK_API uint32_t zelk_expr_max_degree(const zelk::ExprImpl* e);
// Works on int32_t data in each build, whatever the energy width. There is no length for out, so
// the caller has to size it beforehand.
ZELK_API void zelk_onehot_to_int(const int32_t* values, const uint64_t* extents, uint64_t n_extents, int32_t* out);
ZELK_API const char* zelk_expr_str(const zelk::ExprImpl* e);
