// Variables, terms and the additive expression functions: results are
// compared term for term with the reference.
#include "fuzz_ops.hpp"
#include "zelk/core_api.h"

namespace zelk_fuzz {

namespace {

// Each operation draws slots and operands from the fuzz input in State, calls one library function
// and builds the expected result by hand as a RefTerm or RefPoly. Handle and reference are then
// kept together in a pool slot, so later operations build on earlier results and a mismatch shows
// at the first check after it. Variables feed the literals, terms feed the expressions. A draw
// that meets an empty slot or would pass a size limit returns early, and these exits come before
// anything is allocated or consumed.
RefTerm ref_term(const Int& c, std::vector<uint32_t> literals) { return RefTerm{c, std::move(literals)}; }

// --- variables ---------------------------------------------------------------

void new_var(State& st) {
  if (st.vars.size() >= kMaxVars) return;
  const uint64_t before = zelk_var_count();
  // The second flag is read only when the first is false, so the name is null, empty or "q".
  const uint32_t v = st.in.flag() ? zelk_new_var(nullptr) : zelk_new_var(st.in.flag() ? "" : "q");
  // Indices are dense: a new variable takes the old count as its index and raises the count by
  // exactly one.
  check(v == before && zelk_var_count() == before + 1, "new_var index");
  check(zelk_var_str(v) != nullptr && zelk_var_str(v | kNeg) != nullptr, "var_str");
  st.vars.push_back(v);
}

void new_var_block(State& st) {
  // Up to three extents; an extent 0 anywhere gives an empty block whatever
  // the others (also when their product does not fit 64 bits).
  uint64_t extents[3];
  // With n = 0 the loop does not run, so count stays 1 and empty stays false: no extents at all
  // must give one variable, not an empty block.
  const uint32_t n = st.in.below(4);
  uint64_t count = 1;
  bool empty = false, huge = false;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t b = st.in.byte();
    // The top bit selects 2^40, otherwise the extent is 0, 1 or 2. Two large extents already
    // multiply to 2^80, which does not fit 64 bits.
    extents[i] = (b & 0x80) ? (uint64_t(1) << 40) : b % 3;
    empty |= extents[i] == 0;
    huge |= extents[i] > 2;
    // Large extents stay out of the product, so count is at most 2 * 2 * 2 = 8 and cannot overflow
    // here; huge records them instead.
    if (extents[i] <= 2) count *= extents[i];
  }
  // The limits apply only to blocks that create variables. Extents 2 and 2 give 4 and are skipped,
  // while 2^40, 0, 2^40 goes on to the call because the block is empty.
  if (!empty && (huge || count > 3 || st.vars.size() + count > kMaxVars)) return;
  const uint64_t before = zelk_var_count();
  const uint32_t first = zelk_new_var_array(st.in.flag() ? nullptr : "b", extents, n);
  check(first == before, "new_var_array first index");
  check(zelk_var_count() == before + (empty ? 0 : count), "new_var_array member count");
  // For an empty block, first is only the next free index and names no variable, so it must not
  // enter the pool.
  if (empty) return;
  for (uint64_t i = 0; i < count; ++i) {
    check(zelk_var_str(first + static_cast<uint32_t>(i)) != nullptr, "block member text");
    st.vars.push_back(first + static_cast<uint32_t>(i));
  }
}

// --- terms -------------------------------------------------------------------

void term_create(State& st) {
  TermSlot& s = st.term_slot();
  Int c;
  const zelk_int_in ci = st.int_arg(&c);
  switch (st.in.below(4)) {
    case 0:
      st.set_term(s, zelk_term_create(ci), ref_term(c, {}));
      break;
    case 1: {
      const uint32_t x = st.literal();
      st.set_term(s, zelk_term_create_var(ci, x), ref_term(c, {x}));
      break;
    }
    case 2: {
      // The two declarators are evaluated left to right. Drawn inside the call's argument list, x
      // and y could read the input in either order, and one input could replay differently between
      // builds.
      const uint32_t x = st.literal(), y = st.literal();
      st.set_term(s, zelk_term_create_var_var(ci, x, y), ref_term(c, {x, y}));
      break;
    }
    default: {
      // Two slots and a tail ended by 0xFFFFFFFF (null when there is none).
      std::vector<uint32_t> lits = st.literals(kMaxDegree);
      // The base has room for two literals and is used here either full or not at all, so a single
      // literal is padded to two.
      if (lits.size() == 1) lits.push_back(st.literal());
      zelk::VarBase2 base{0xFFFFFFFFu, 0xFFFFFFFFu};
      std::vector<uint32_t> tail;
      if (!lits.empty()) base = {lits[0], lits[1]};
      for (size_t i = 2; i < lits.size(); ++i) tail.push_back(lits[i]);
      tail.push_back(0xFFFFFFFFu);
      // With more than two literals the tail is required and no flag is read. With fewer, the flag
      // chooses between null and a tail holding only its end mark, which must give the same term.
      const uint32_t* tp = (lits.size() > 2 || st.in.flag()) ? tail.data() : nullptr;
      st.set_term(s, zelk_term_create_vararray(ci, base, tp), ref_term(c, lits));
      break;
    }
  }
  check_term(s, "term_create");
}

void term_change(State& st) {
  TermSlot& s = st.term_slot();
  if (s.handle == nullptr) return;
  switch (st.in.below(4)) {
    case 0:
      if (s.ref.literals.size() >= kMaxDegree) return;
      // The literal goes into the reference first, and the call then takes it from there, so both
      // sides use the same draw.
      s.ref.literals.push_back(st.literal());
      zelk_term_mul_var(s.handle, s.ref.literals.back());
      break;
    case 1: {
      Int k;
      const zelk_int_in ki = st.int_arg(&k);
      zelk_term_mul_coeff(s.handle, ki);
      s.ref.coeff *= k;
      break;
    }
    case 2:
      zelk_term_negate(s.handle);
      s.ref.coeff = -s.ref.coeff;
      break;
    default: {
      // Exact division only; the fatal cases run in a child (fatal ops).
      Int k;
      const zelk_int_in ki = st.int_arg(&k);
      // Products may be reduced to the fixed width late, but a division may not. With 8 bits, 260
      // is held as 4: 260 / 5 is exact, 4 / 5 is not, so the test has to see the reduced value.
      s.ref.coeff = wrap(s.ref.coeff);
      // Zero is tested first because the remainder by zero is undefined. Leaving here changes no
      // value, since the library's term has not been touched.
      if (k == 0 || s.ref.coeff % k != 0) return;
      zelk_term_div_coeff(s.handle, ki);
      // The quotient can leave the width again: with 8 signed bits, -128 / -1 is 128, which wraps
      // back to -128.
      s.ref.coeff = wrap(s.ref.coeff / k);
      break;
    }
  }
  check_term(s, "term_change");
}

void term_product(State& st) {
  TermSlot& a = st.term_slot();
  TermSlot& b = st.term_slot();  // may be a itself
  if (a.handle == nullptr || b.handle == nullptr) return;
  // Literals are counted with repeats, so a term of 3 multiplied by itself counts as 6.
  if (a.ref.literals.size() + b.ref.literals.size() > kMaxDegree) return;
  // The product is built as a separate value before any slot changes, since the output slot may be
  // a or b.
  RefTerm r{a.ref.coeff * b.ref.coeff, a.ref.literals};
  r.literals.insert(r.literals.end(), b.ref.literals.begin(), b.ref.literals.end());
  if (st.in.flag()) {
    TermSlot& out = st.term_slot();
    zelk::TermImpl* h = zelk_term_mul_term(a.handle, b.handle);
    st.set_term(out, h, r);
    check_term(out, "term_mul_term");
  } else if (&a != &b) {
    // The product replaces a under its old handle, while b's slot keeps its handle and reference.
    // One slot drawn twice is left out, as it would be both target and operand.
    check(zelk_term_mul_term_move(a.handle, b.handle) == a.handle, "term_mul_term_move result");
    a.ref = r;
    check_term(a, "term_mul_term_move");
  }
}

void term_clone_destroy(State& st) {
  TermSlot& a = st.term_slot();
  TermSlot& b = st.term_slot();
  if (st.in.flag()) {
    st.clear_term(a);
    return;
  }
  if (a.handle == nullptr || &a == &b) return;
  st.set_term(b, zelk_term_clone(a.handle), a.ref);
  check_term(b, "term_clone");
}

// --- expressions: creation -------------------------------------------------

void expr_create(State& st) {
  ExprSlot& s = st.expr_slot();
  RefPoly r;
  zelk::ExprImpl* h = nullptr;
  Int c, k;
  switch (st.in.below(9)) {
    case 0:
      h = zelk_expr_create();
      break;
    case 1: {
      const zelk_int_in ki = st.int_arg(&k);
      h = zelk_expr_create_int(ki);
      r.constant = k;
      break;
    }
    case 2: {
      const uint32_t x = st.literal();
      h = zelk_expr_create_var(x);
      r.add(ref_term(1, {x}));
      break;
    }
    case 3: {
      const std::vector<uint32_t> lits = st.literals(kMaxDegree);
      const zelk_int_in ci = st.int_arg(&c);
      const zelk_int_in ki = st.int_arg(&k);
      h = zelk_expr_create_raw_term(ci, lits.data(), static_cast<uint32_t>(lits.size()), ki);
      r.constant = k;
      r.add(ref_term(c, lits));
      break;
    }
    case 4: {
      const std::vector<uint32_t> l1 = st.literals(3), l2 = st.literals(3);
      const zelk_int_in ci = st.int_arg(&c);
      // In this form k is the second term's coefficient, so the expected constant stays 0.
      const zelk_int_in di = st.int_arg(&k);
      h = zelk_expr_create_add_raw_terms(ci, l1.data(), static_cast<uint32_t>(l1.size()), di, l2.data(),
                                         static_cast<uint32_t>(l2.size()));
      r.add(ref_term(c, l1));
      r.add(ref_term(k, l2));
      break;
    }
    case 5: {
      // The tail is malloc-allocated and taken over by the library.
      std::vector<uint32_t> lits = st.literals(kMaxDegree);
      while (lits.size() < 2) lits.push_back(st.literal());
      uint32_t* tail = nullptr;
      if (lits.size() > 2 || st.in.flag()) {
        // The first two literals travel in the base, so n literals need n - 2 entries plus the end
        // mark: 5 literals take 4 entries, and 2 literals take just the mark.
        tail = static_cast<uint32_t*>(std::malloc((lits.size() - 1) * sizeof(uint32_t)));
        for (size_t i = 2; i < lits.size(); ++i) tail[i - 2] = lits[i];
        tail[lits.size() - 2] = 0xFFFFFFFFu;
      }
      const zelk_int_in ci = st.int_arg(&c);
      const zelk_int_in ki = st.int_arg(&k);
      h = zelk_expr_create_move_term(ci, zelk::VarBase2{lits[0], lits[1]}, tail, ki);
      r.constant = k;
      r.add(ref_term(c, lits));
      break;
    }
    case 6: {
      const uint32_t x = st.literal(), y = st.literal();
      // Drawn for every form, including the one that adds two variables and ignores it, so the
      // input is consumed alike whichever form follows.
      const zelk_int_in ki = st.int_arg(&k);
      switch (st.in.below(3)) {
        case 0:
          h = zelk_expr_create_add_var_var(x, y);
          r.add(ref_term(1, {x}));
          r.add(ref_term(1, {y}));
          break;
        case 1:
          h = zelk_expr_create_add_var_int(x, ki);
          r.add(ref_term(1, {x}));
          r.constant = k;
          break;
        default:
          h = zelk_expr_create_sub_int_var(ki, x);
          r.add(ref_term(-1, {x}));
          r.constant = k;
          break;
      }
      break;
    }
    default: {
      // From pool terms; the moving forms consume their handles.
      TermSlot& a = st.term_slot();
      TermSlot& b = st.term_slot();
      if (a.handle == nullptr || b.handle == nullptr) return;
      const uint32_t form = st.in.below(9);
      const uint32_t x = st.literal();
      const zelk_int_in ki = st.int_arg(&k);
      // With one slot drawn twice, form 3 would hand over the same handle twice and form 4 would
      // read a term it also consumes.
      if (&a == &b && (form == 3 || form == 4)) return;
      switch (form) {
        case 0: h = zelk_expr_create_term(a.handle, 0); r.add(a.ref); break;
        // Clearing the handle marks the slot empty, so the pool cannot use or free the consumed
        // term. The slot's reference is untouched and can still be added afterwards.
        case 1: h = zelk_expr_create_term(a.handle, 1); a.handle = nullptr; r.add(a.ref); break;
        case 2: h = zelk_expr_create_add_term_term(a.handle, b.handle); r.add(a.ref); r.add(b.ref); break;
        case 3:
          h = zelk_expr_create_add_term_term_mm(a.handle, b.handle);
          a.handle = b.handle = nullptr;
          r.add(a.ref);
          r.add(b.ref);
          break;
        case 4:
          h = zelk_expr_create_add_term_term_ml(a.handle, b.handle);
          a.handle = nullptr;
          r.add(a.ref);
          r.add(b.ref);
          break;
        case 5:
          h = zelk_expr_create_sub_term_term(a.handle, b.handle);
          r.add(a.ref);
          // A subtracted term is expected as an added one with its coefficient negated and its
          // literals in the same order.
          r.add({-b.ref.coeff, b.ref.literals});
          break;
        case 6: h = zelk_expr_create_add_term_var(a.handle, x); r.add(a.ref); r.add(ref_term(1, {x})); break;
        case 7: h = zelk_expr_create_add_term_int(a.handle, ki); r.add(a.ref); r.constant = k; break;
        default:
          h = zelk_expr_create_sub_int_term(ki, a.handle);
          r.constant = k;
          r.add({-a.ref.coeff, a.ref.literals});
          break;
      }
      break;
    }
  }
  st.set_expr(s, h, std::move(r));
  check(zelk_expr_attr(s.handle) == -1, "new expression is plain");
  check_expr_exact(st, s, "expr_create");
}

// --- expressions: in place and copies ---------------------------------------

// One additive step on a polynomial: what the C function of that kind does.
struct AddStep {
  // Already carries the sign of the step, so callers add it for additions and subtractions alike.
  RefPoly delta;
  int kind;  // 0 int, 1 var, 2 term, 3 raw term, 4 moved raw term, 5 expr, 6 moved term
  bool sub;
  uint32_t x = 0;
  std::vector<uint32_t> lits;
  zelk_int_in k{};
  // This and expr point into the State pools and own nothing; the one that matches kind is set by
  // read_step.
  TermSlot* term = nullptr;
  ExprSlot* expr = nullptr;
};

// Reads an additive step's operands; false when its operand slot is empty.
bool read_step(State& st, AddStep& step) {
  // The sign goes only into delta. Subtracting 5 gives delta -5 while step.k stays 5, because the
  // library function chosen by sub does the subtraction itself.
  const int sign = step.sub ? -1 : 1;
  Int v;
  switch (step.kind) {
    case 0:
      step.k = st.int_arg(&v);
      step.delta.constant = sign * v;
      return true;
    case 1:
      step.x = st.literal();
      step.delta.add(ref_term(sign, {step.x}));
      return true;
    case 2:
    case 6:
      step.term = &st.term_slot();
      if (step.term->handle == nullptr) return false;
      step.delta.add({sign * step.term->ref.coeff, step.term->ref.literals});
      return true;
    case 3:
    case 4:
      step.lits = st.literals(kMaxDegree);
      // The moved form passes its first two literals in a base, so it needs at least two; the
      // plain raw form takes any length, including none.
      if (step.kind == 4) while (step.lits.size() < 2) step.lits.push_back(st.literal());
      step.k = st.int_arg(&v);
      step.delta.add({sign * v, step.lits});
      return true;
    default:
      step.expr = &st.expr_slot();
      if (step.expr->handle == nullptr) return false;
      // The operand's terms are copied into delta now, so the expected result stays right when the
      // operand is the very expression being changed.
      step.delta.add(step.expr->ref, sign);
      return true;
  }
}

// Returns the literals after the second with their end mark, or null when there are none. The
// block comes from malloc because the callee takes it over; 3 literals give 2 entries.
uint32_t* malloc_tail(const std::vector<uint32_t>& lits) {
  if (lits.size() <= 2) return nullptr;
  auto* tail = static_cast<uint32_t*>(std::malloc((lits.size() - 1) * sizeof(uint32_t)));
  for (size_t i = 2; i < lits.size(); ++i) tail[i - 2] = lits[i];
  tail[lits.size() - 2] = 0xFFFFFFFFu;
  return tail;
}

void expr_inplace(State& st) {
  ExprSlot& s = st.expr_slot();
  if (s.handle == nullptr) return;
  AddStep step;
  step.kind = static_cast<int>(st.in.below(7));
  // The moving term form is only exercised as an addition, so no flag is read for it.
  step.sub = step.kind != 6 && st.in.flag();
  if (!read_step(st, step)) return;
  // Terms are counted without merging equal ones. The test stands before the tail is allocated and
  // before a term is moved, so returning here leaks nothing.
  if (s.ref.terms.size() + step.delta.terms.size() > kMaxTerms) return;
  zelk::ExprImpl* e = s.handle;
  const uint32_t n = static_cast<uint32_t>(step.lits.size());
  switch (step.kind) {
    case 0: step.sub ? zelk_expr_isub_int(e, step.k) : zelk_expr_iadd_int(e, step.k); break;
    case 1: step.sub ? zelk_expr_isub_var(e, step.x) : zelk_expr_iadd_var(e, step.x); break;
    case 2: step.sub ? zelk_expr_isub_term(e, step.term->handle) : zelk_expr_iadd_term(e, step.term->handle); break;
    case 3:
      step.sub ? zelk_expr_isub_raw_term(e, step.k, step.lits.data(), n)
               : zelk_expr_iadd_raw_term(e, step.k, step.lits.data(), n);
      break;
    case 4: {
      const zelk::VarBase2 base{step.lits[0], step.lits[1]};
      uint32_t* tail = malloc_tail(step.lits);
      step.sub ? zelk_expr_isub_move_term(e, step.k, base, tail) : zelk_expr_iadd_move_term(e, step.k, base, tail);
      break;
    }
    case 6:
      // The moving term form consumes its handle.
      zelk_expr_iadd_term_move(e, step.term->handle);
      // Without this the slot would still point to a term the expression now owns.
      step.term->handle = nullptr;
      break;
    default: step.sub ? zelk_expr_isub_expr(e, step.expr->handle) : zelk_expr_iadd_expr(e, step.expr->handle); break;
  }
  s.ref.add(step.delta);
  check(zelk_expr_attr(e) == -1, "in-place change leaves the expression plain");
  check_expr_exact(st, s, "expr_inplace");
}

void expr_clone_op(State& st) {
  ExprSlot& s = st.expr_slot();
  ExprSlot& out = st.expr_slot();
  if (s.handle == nullptr) return;
  AddStep step;
  step.kind = static_cast<int>(st.in.below(5));
  // Kinds 0 to 4 are drawn and two of them map to 5, so expressions come up for two of the five
  // values.
  if (step.kind == 3 || step.kind == 4) step.kind = 5;  // clones take int, var, term or expr
  step.sub = st.in.flag();
  // A plain clone still reads an operand below, and an empty operand slot or the term limit ends
  // it too, although the operand is not used.
  const bool plain = st.in.flag();
  if (!read_step(st, step)) return;
  if (s.ref.terms.size() + step.delta.terms.size() > kMaxTerms) return;
  zelk::ExprImpl* h;
  // A copy, so that s keeps its own reference: cloning must leave the source as it was.
  RefPoly r = s.ref;
  if (plain) {
    h = zelk_expr_clone(s.handle);
  } else {
    switch (step.kind) {
      case 0: h = step.sub ? zelk_expr_clone_sub_int(s.handle, step.k) : zelk_expr_clone_add_int(s.handle, step.k); break;
      case 1: h = step.sub ? zelk_expr_clone_sub_var(s.handle, step.x) : zelk_expr_clone_add_var(s.handle, step.x); break;
      case 2:
        h = step.sub ? zelk_expr_clone_sub_term(s.handle, step.term->handle)
                     : zelk_expr_clone_add_term(s.handle, step.term->handle);
        break;
      default:
        h = step.sub ? zelk_expr_clone_sub_expr(s.handle, step.expr->handle)
                     : zelk_expr_clone_add_expr(s.handle, step.expr->handle);
        break;
    }
    r.add(step.delta);
  }
  st.set_expr(out, h, std::move(r));  // out may be s or the operand: destroyed after the call
  check_expr_exact(st, out, "expr_clone");
}

void expr_destroy(State& st) { st.clear_expr(st.expr_slot()); }

const Op kVarOps[] = {{"new_var", new_var}, {"new_var_block", new_var_block}};
const Op kTermOps[] = {{"term_create", term_create},
                       {"term_change", term_change},
                       {"term_product", term_product},
                       {"term_clone_destroy", term_clone_destroy}};
const Op kExprOps[] = {{"expr_create", expr_create},
                       {"expr_inplace", expr_inplace},
                       {"expr_clone", expr_clone_op},
                       {"expr_destroy", expr_destroy}};

}  // namespace

// The spans refer to constant arrays of static lifetime, so they stay valid for the whole run.
std::span<const Op> var_ops() { return kVarOps; }
std::span<const Op> term_ops() { return kTermOps; }
std::span<const Op> expr_ops() { return kExprOps; }

}  // namespace zelk_fuzz
