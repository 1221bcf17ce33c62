// Calls that end the process by design, each made in a forked child whose
// standard error must begin with "zelk: " and the expected message.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>

#include "array_kinds.hpp"
#include "fuzz_ops.hpp"
#include "normal_forms.hpp"
#include "zelk/array_api.h"
#include "zelk/expr_algebra_api.h"
#include "zelk/model_api.h"
#include "zelk/simplify_api.h"
#include "zelk/varint_api.h"

namespace zelk_fuzz {

namespace {

// The call runs in a forked copy of the process, so its abort cannot end the fuzzer and whatever
// it changes in the pool is lost with the child. Objects the caller made still exist in the
// parent, and the caller must free them.
void expect_fatal(const std::string& message, const std::function<void()>& call) {
  int fds[2];
  check(pipe(fds) == 0, "pipe");
  // Text left in the buffer would be copied into the child and could reach the pipe ahead of the
  // fatal message.
  std::fflush(stderr);
  const pid_t pid = fork();
  check(pid >= 0, "fork");
  if (pid == 0) {
    // The fuzzer's own abort handler would turn the abort into an exit.
    std::signal(SIGABRT, SIG_DFL);
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    call();
    // Unlike exit, _exit runs no exit handlers and flushes no inherited buffers in the child.
    _exit(0);  // the call returned: the parent reports it
  }
  // The parent must close its own write end, or the read loop would never see the end of the pipe
  // and would hang.
  close(fds[1]);
  std::string text;
  char buf[512];
  // The fuzzer's timer signal may interrupt the reads and the wait.
  for (;;) {
    // The pipe is drained before the wait. In the other order, a child with more output than the
    // pipe holds would block on writing while the parent waits for it.
    const ssize_t n = read(fds[0], buf, sizeof buf);
    // errno is looked at only for a failed read. An interrupted read is tried again; the end of
    // the pipe or another error ends the loop.
    if (n > 0) text.append(buf, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR) break;
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const std::string expected = "zelk: " + message;
  const std::string ending = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                 : "exit " + std::to_string(WEXITSTATUS(status));
  // Only SIGABRT counts as the designed ending. A crash shows up as "signal 11" for example, and a
  // call that returned as "exit 0".
  check(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT,
        "expected a fatal error \"" + expected + "\", the call ended with " + ending + "; stderr: " + text);
  // Only the beginning is compared, so callers may leave out trailing details such as the index.
  // Text shorter than the expected message fails too.
  check(text.compare(0, expected.size(), expected) == 0,
        "fatal message \"" + text + "\" does not begin with \"" + expected + "\"");
}

// The expected message is worked out from the reference values first, and the division runs only
// when one is due. A division that would succeed is not made here.
void fatal_division(State& st) {
  Int k;
  const zelk_int_in ki = st.int_arg(&k);
  if (st.in.flag()) {
    TermSlot& t = st.term_slot();
    if (t.handle == nullptr) return;
    // The remainder below must be taken of the wrapped coefficient, since an unwrapped one could
    // give another remainder.
    t.ref.coeff = wrap(t.ref.coeff);
    // Zero is tested first because a remainder by zero is undefined. A coefficient of 7 with k = 2
    // leaves 1 and must be fatal; 6 with k = 2 divides, and nothing is called.
    if (k == 0) expect_fatal("Division by zero", [&] { zelk_term_div_coeff(t.handle, ki); });
    else if (t.ref.coeff % k != 0) expect_fatal("Indivisible division in Term", [&] { zelk_term_div_coeff(t.handle, ki); });
    return;
  }
  ExprSlot& e = st.expr_slot();
  if (e.handle == nullptr) return;
  e.ref = wrapped(e.ref);
  bool terms_divide = true;
  // The test for zero comes first in the condition, so no remainder is taken when k is 0.
  for (const RefTerm& t : e.ref.terms) terms_divide &= k != 0 && t.coeff % k == 0;
  // The order of these branches is the order in which the library must refuse. For 3x + 3 and k =
  // 2 both parts are indivisible, and the message about the constant is expected.
  if (k == 0) expect_fatal("Division by zero", [&] { zelk_expr_idiv_int(e.handle, ki); });
  else if (e.ref.constant % k != 0)
    expect_fatal("Indivisible division in Expr constant", [&] { zelk_expr_idiv_int(e.handle, ki); });
  else if (!terms_divide)
    expect_fatal("Indivisible division in Expr term", [&] { zelk_expr_idiv_int(e.handle, ki); });
}

void fatal_array(State& st) {
  const uint64_t n = st.in.below(4);
  const uint64_t shape[1] = {n};
  switch (st.in.below(3)) {
    case 0: {
      zelk::ArrayVar* a = zelk_array_var_create(shape, 1);
      // The index starts at the element count, so it is past the end even for an empty array. For
      // n = 2 it is 2, 3 or 4.
      const uint64_t i = n + st.in.below(3);
      expect_fatal("zelk_array_var_get: index", [&] { zelk_array_var_get(a, i); });
      zelk_array_var_destroy(a);
      break;
    }
    case 1: {
      zelk::ArrayExpr* a = zelk_array_expr_create(shape, 1);
      // The array has one dimension, so 0 is the only valid one and the draw begins at 1.
      const uint64_t k = 1 + st.in.below(3);
      expect_fatal("zelk_array_expr_shape_at: dimension", [&] { zelk_array_expr_shape_at(a, k); });
      zelk_array_expr_destroy(a);
      break;
    }
    default: {
      // No extent 0: the product of these does not fit 64 bits.
      const uint64_t big[3] = {uint64_t(1) << 40, 1 + st.in.below(3), uint64_t(1) << 40};
      // Even with a middle extent of 1 the product is 2^80. No array comes back, so there is
      // nothing to destroy.
      expect_fatal("zelk_array_int_create: shape overflows", [&] { zelk_array_int_create(big, 3); });
      break;
    }
  }
}

void fatal_misuse(State& st) {
  const uint32_t x = st.var();
  switch (st.in.below(3)) {
    case 0: {
      // A negated literal of degree 1 is not in binary normal form.
      zelk::ExprImpl* e = zelk_expr_create_var(x | kNeg);
      expect_fatal("Model: expression not simplified as binary", [&] { zelk_model_create(e); });
      // The child aborted on its own copy of e, so the parent still has to free this one.
      zelk_expr_destroy(e);
      break;
    }
    case 1: {
      zelk::ExprImpl* e = zelk_expr_create_var(x);
      expect_fatal("VarInt accessor called on a value that is not a VarInt", [&] {
        IntOut out{};
        zelk_varintelem_min(e, &out);
      });
      zelk_expr_destroy(e);
      break;
    }
    default: {
      zelk::ExprImpl* e = zelk_expr_create_var(x);
      expect_fatal("eval: variable not found in mapping", [&] {
        IntOut out{};
        // The mapping has no entries, so the lookup of x has to fail.
        zelk_expr_eval_map(e, nullptr, nullptr, 0, &out);
      });
      zelk_expr_destroy(e);
      break;
    }
  }
}

// A reduction whose result would not hold its values in the build's width
// ends the process: a pool expression plus a cubic term near the top of the
// width.
void fatal_reduction(State& st) {
  ExprSlot& s = st.expr_slot();
  // The case needs a fixed width for the coefficient to come near its top, and a build that can
  // hold a cubic term.
  if (s.handle == nullptr || !kFixed || !fits_degree(3)) return;
  // The program's input is used up when a fatal call runs: the coefficient
  // is 2^(w-2), negated for an odd number of terms. Its reduction alone
  // reaches 3 * 2^(w-2), or gives the new variable 2^(w-1).
  const Int c = (Int(1) << (kBits - 2)) * (zelk_expr_term_count(s.handle) % 2 ? -1 : 1);
  const zelk_int_in ci = st.int_arg(c);
  // Three distinct variables: the pool may hold fewer.
  const uint32_t vars[3] = {zelk_new_var("fr"), zelk_new_var("fr"), zelk_new_var("fr")};
  // The term is added to a clone, so the pool expression and its reference stay as they are.
  zelk::ExprImpl* e = zelk_expr_clone(s.handle);
  zelk_expr_iadd_raw_term(e, ci, vars, 3);
  zelk::ExprImpl* b = zelk_expr_simplify_as_binary(e);
  const RefPoly binary = read_expr(b);
  zelk_expr_destroy(b);
  // Whether the reduction is refused also depends on what the pool expression adds, so it is
  // decided on the binary form. If it would be accepted, nothing is run.
  if (reduction_refused(binary)) expect_fatal(kReductionRefusal, [&] { zelk_expr_reduce(e); });
  zelk_expr_destroy(e);
}

// Misuse of the whole-array functions: each refusal the header names, on
// the pool's arrays or small ones made here.
void fatal_array_misuse(State& st) {
  // One of 13 kinds of misuse is drawn for the picked array. Cases that need another kind, an
  // element or an axis return without a check when the array has none.
  ArraySlot* a = pick_array(st);
  if (a == nullptr) return;
  const KindOps& ops = kind_ops(a->kind);
  const std::string prefix = std::string("zelk_array_") + kind_name(a->kind);
  const void* h = a->handle;
  const uint64_t nd = a->shape.size();
  switch (st.in.below(13)) {
    case 0: {
      // A second operand with fewer elements than the first.
      if (a->kind != Kind::Expr || a->size() == 0) return;
      // The size is at least 1 here, so the subtraction cannot wrap. An array of 1 element gets an
      // empty second operand.
      const uint64_t small[1] = {a->size() - 1};
      zelk::ArrayVar* b = zelk_array_var_create(small, 1);
      auto* e = static_cast<zelk::ArrayExpr*>(a->handle);
      if (st.in.flag()) {
        expect_fatal("zelk_array_expr_add_array_var: the second operand has fewer elements",
                     [&] { zelk_array_expr_add_array_var(e, b); });
      } else {
        expect_fatal("zelk_array_expr_mul_eq_array_var: the second operand has fewer elements",
                     [&] { zelk_array_expr_mul_eq_array_var(e, b); });
      }
      zelk_array_var_destroy(b);
      return;
    }
    case 1: {
      // Bound and value arrays of another shape.
      std::vector<uint64_t> other = a->shape;
      // An added axis of extent 1 changes the shape but not the number of elements: {2, 3} becomes
      // {2, 3, 1}. The refusal must therefore come from comparing shapes, not counts.
      other.push_back(1);
      zelk::ArrayInt* b = zelk_array_int_create_zero(other.data(), other.size());
      const bool lower = st.in.flag();
      // Integer arrays are tried with the range forms only.
      if (a->kind != Kind::Int && st.in.flag()) {
        expect_fatal("Array == Array<int>: shape mismatch", [&] { ops.eq_array_int(h, b); });
      } else if (lower) {
        expect_fatal("Array range constraint: lower-bound array shape mismatch", [&] { ops.ge_array_int(h, b); });
      } else {
        // The lower bound is null, so the upper array is the only one that can mismatch.
        expect_fatal("Array range constraint: upper-bound array shape mismatch",
                     [&] { ops.between_array_int(h, nullptr, b); });
      }
      zelk_array_int_destroy(b);
      return;
    }
    case 2: {
      // An empty range given by the caller, also with no element at all.
      Int l = st.value();
      // For l = 5 and a draw of 0, u is 4 and the message names [5, 4]. Near the bottom of the
      // width the subtraction can wrap to a large value; the range is then not empty and the next
      // line gives up.
      const Int u = wrap(l - 1 - st.in.below(3));
      if (!(u < l)) return;
      const std::string message = "Range constraint: empty range [" + l.str() + ", " + u.str() + "]";
      if (st.in.flag()) {
        expect_fatal(message, [&] { ops.between(h, st.int_arg(l), st.int_arg(u)); });
      } else {
        const uint32_t x = st.literal();
        zelk::ExprImpl* out = nullptr;
        const uint64_t n = st.in.below(2);
        expect_fatal(message, [&] { zelk_array_between(&x, 1, st.int_arg(l), st.int_arg(u), &out, n); });
      }
      return;
    }
    case 3: {
      // A literal of a variable that is not registered: the penalty's new
      // variables would take its index.
      const uint32_t foreign = static_cast<uint32_t>(zelk_var_count()) + st.in.below(3);
      // The unregistered literal comes second, so the library has to look past a valid first
      // element. The expected message gives the index without the negation bit, even for a negated
      // literal.
      const uint32_t lits[2] = {st.literal(), st.in.flag() ? foreign | kNeg : foreign};
      const uint64_t shape[1] = {2};
      zelk::ArrayVar* v = zelk_array_var_create_data(lits, shape, 1);
      const std::string tail = ": element uses a variable that is not in the variable registry (index=" +
                               std::to_string(foreign) + ")";
      switch (st.in.below(3)) {
        case 0:
          expect_fatal("zelk_array_var_ge_int" + tail, [&] { zelk_array_var_ge_int(v, st.int_arg(Int(-5))); });
          break;
        case 1:
          expect_fatal("zelk_array_var_between" + tail,
                       [&] { zelk_array_var_between(v, st.int_arg(Int(0)), st.int_arg(Int(3))); });
          break;
        default: {
          zelk::ExprImpl* out[2] = {nullptr, nullptr};
          expect_fatal("zelk_array_between" + tail,
                       [&] { zelk_array_between(lits, 1, st.int_arg(Int(0)), st.int_arg(Int(5)), out, 2); });
          break;
        }
      }
      zelk_array_var_destroy(v);
      return;
    }
    case 4: {
      // Concatenation: an axis out of range, or extents that differ.
      const int32_t axis = static_cast<int32_t>(nd) + static_cast<int32_t>(st.in.below(2));
      // Differing extents need a second axis besides the joined one, so arrays with fewer than 2
      // dimensions always take the axis case.
      if (st.in.flag() || nd < 2) {
        expect_fatal(prefix + "_concat: axis " + std::to_string(axis) + " out of range",
                     [&] { ops.concat(h, h, axis); });
        return;
      }
      // b: a's first axis cut to one less along the last axis.
      if (a->shape[0] == 0) return;
      // For shape {3, 4} the view has shape {2, 4}. Joined along axis 1, the first extents 3 and 2
      // differ.
      const uint64_t start[1] = {0}, stop[1] = {a->shape[0] - 1};
      const uint8_t is_index[1] = {0};
      void* b = ops.view(h, start, stop, is_index, 1);
      expect_fatal(prefix + "_concat: extents", [&] { ops.concat(h, b, static_cast<int32_t>(nd - 1)); });
      // The view was created in the parent, so it is destroyed here after the child has ended.
      ops.destroy(b);
      return;
    }
    case 5: {
      // View bounds outside the source.
      if (nd == 0) {
        const uint64_t start[1] = {0}, stop[1] = {1};
        const uint8_t is_index[1] = {0};
        expect_fatal(prefix + "_view: 1 bounds for an array of 0 dimensions",
                     [&] { ops.view(h, start, stop, is_index, 1); });
        return;
      }
      const uint64_t e = a->shape[0];
      // For extent 3 this is either index 3 or the range [0, 4), each one past the end.
      const uint64_t start[1] = {st.in.flag() ? e : 0}, stop[1] = {e + 1};
      // The kind of bound is derived from start, not from the flag. For extent 0 both draws give
      // start 0, so the index message is expected either way.
      const uint8_t is_index[1] = {static_cast<uint8_t>(start[0] == e)};
      expect_fatal(prefix + (is_index[0] ? "_view: index " : "_view: bounds"),
                   [&] { ops.view(h, start, stop, is_index, 1); });
      return;
    }
    case 6: {
      // Axis sums: an axis out of range (any axis of a 0-D array).
      const int32_t axis = st.in.flag() ? -1 : static_cast<int32_t>(nd);
      expect_fatal(prefix + "_vector_sum: axis " + std::to_string(axis) + " out of range",
                   [&] { ops.vector_sum(h, axis); });
      return;
    }
    case 7: {
      // Element kind codes outside 0..2.
      const int32_t code = st.in.flag() ? 3 + st.in.below(5) : -1 - static_cast<int32_t>(st.in.below(3));
      const uint32_t x = st.literal();
      const uint64_t shape[1] = {1};
      zelk::ExprImpl* out = nullptr;
      if (st.in.flag()) {
        expect_fatal("zelk_array_vector_sum: unknown element kind code " + std::to_string(code),
                     [&] { zelk_array_vector_sum(&x, code, shape, 1, 0, &out); });
      } else {
        expect_fatal("zelk_array_between: unknown element kind code " + std::to_string(code),
                     [&] { zelk_array_between(&x, code, st.int_arg(Int(0)), st.int_arg(Int(1)), &out, 1); });
      }
      return;
    }
    case 8: {
      // Division of term and expression arrays by zero, or indivisibly.
      if (a->kind == Kind::Term) {
        if (st.in.flag()) {
          expect_fatal("Array<Term> /=: division by zero",
                       [&] { zelk_array_term_div_eq_int(static_cast<zelk::ArrayTerm*>(a->handle), st.int_arg(Int(0))); });
          return;
        }
        Int k = st.value();
        bool indivisible = false;
        // One indivisible coefficient is enough. A k of 0 leaves the result false, so the case
        // ends here; division by zero has its own branch above.
        for (const RefPoly& p : a->ref) indivisible |= k != 0 && wrap(p.terms[0].coeff) % k != 0;
        if (!indivisible) return;
        expect_fatal("Array<Term> /=: indivisible coefficient",
                     [&] { zelk_array_term_div_int(static_cast<const zelk::ArrayTerm*>(h), st.int_arg(k)); });
      } else if (a->kind == Kind::Expr) {
        expect_fatal("Array<Expr> /=: division by zero",
                     [&] { zelk_array_expr_div_int(static_cast<const zelk::ArrayExpr*>(h), st.int_arg(Int(0))); });
      }
      return;
    }
    case 9: {
      // Contraction misuse.
      const int32_t tag = ops.einsum_tag;
      const void* inputs[2] = {h, h};
      const int32_t tags[2] = {tag, tag};
      std::string labels(nd, 'a');
      // Each axis gets its own letter, so no label repeats: 3 dimensions give "abc".
      for (uint64_t k = 0; k < nd; ++k) labels[k] = static_cast<char>('a' + k);
      switch (st.in.below(5)) {
        case 0:
          // The output has nd labels while the call announces nd + 1 dimensions. For 2 dimensions
          // "ab->ab" is passed with 3.
          expect_fatal("einsum: OutDim mismatch",
                       [&] { zelk_einsum((labels + "->" + labels).c_str(), 1, tags, inputs, 1, nd + 1); });
          break;
        case 1:
          // The extra z gives the subscript one label more than the array has axes.
          expect_fatal("einsum: input 0 has " + std::to_string(nd) + " dims but subscript has",
                       [&] { zelk_einsum((labels + "z->").c_str(), 1, tags, inputs, 1, 0); });
          break;
        case 2: {
          const int32_t bad[1] = {4 + static_cast<int32_t>(st.in.below(3))};
          expect_fatal("einsum: unknown input type tag " + std::to_string(bad[0]),
                       [&] { zelk_einsum((labels + "->").c_str(), 1, bad, inputs, 1, 0); });
          break;
        }
        case 3:
          // An integer array would be accepted for an integer result, so there is nothing fatal to
          // expect.
          if (a->kind == Kind::Int) return;
          expect_fatal("einsum: int output requires all inputs to be coeff_t (input 0",
                       [&] { zelk_einsum((labels + "->").c_str(), 1, tags, inputs, 0, 0); });
          break;
        default:
          // Two inputs are announced but the subscript has one group, so the parser meets "->"
          // where a comma should follow.
          expect_fatal("einsum: expected ','", [&] { zelk_einsum((labels + "->").c_str(), 2, tags, inputs, 1, 0); });
          break;
      }
      return;
    }
    case 10: {
      // Element readers on elements of another kind.
      if (a->kind != Kind::Expr || a->size() == 0) return;
      const uint64_t i = st.in.below(static_cast<uint32_t>(a->size()));
      const zelk::ExprImpl* e = zelk_array_expr_ref(static_cast<zelk::ArrayExpr*>(a->handle), i);
      // The tag decides which readers must refuse the element. A VarInt element is tried with the
      // body reader only, a penalty with the VarInt reader only, and an element of neither class
      // with both.
      const ElementTag::Class cls = a->tags[i].cls;
      if (cls != ElementTag::VarInt) {
        expect_fatal("VarInt accessor called on a value that is not a VarInt", [&] { zelk_varintelem_var_count(e); });
      }
      if (cls != ElementTag::Penalty) {
        expect_fatal("ExprExpr body access on a value that is not an ExprExpr", [&] { zelk_exprexprelem_get_body(e); });
      }
      return;
    }
    case 11: {
      // Sub-array and element indices past the end.
      if (nd == 0) return;
      // The index is the extent or one more, so a first axis of extent 0 is covered too, with
      // index 0 or 1.
      const uint64_t i = a->shape[0] + st.in.below(2);
      expect_fatal(prefix + "_subarray: index " + std::to_string(i) + " out of range", [&] { ops.subarray(h, i); });
      return;
    }
    default: {
      // Contraction labels of one name over different extents.
      if (nd == 0) return;
      // Label a stands for the first axis of the picked array and also for the only axis of b,
      // which is one longer. For shape {2, 3} the subscript is "ab,a->" and label a has extents 2
      // and 3.
      const uint64_t extra[1] = {a->shape[0] + 1};
      zelk::ArrayVar* b = zelk_array_var_create(extra, 1);
      const void* inputs[2] = {h, b};
      const int32_t tags[2] = {ops.einsum_tag, 0};
      std::string labels(nd, 'a');
      for (uint64_t k = 0; k < nd; ++k) labels[k] = static_cast<char>('a' + k);
      expect_fatal("einsum: inconsistent size for label 'a'",
                   [&] { zelk_einsum((labels + ",a->").c_str(), 2, tags, inputs, 1, 0); });
      zelk_array_var_destroy(b);
      return;
    }
  }
}

const Op kFatalOps[] = {{"fatal_division", fatal_division},
                         {"fatal_array", fatal_array},
                         {"fatal_misuse", fatal_misuse},
                         {"fatal_array_misuse", fatal_array_misuse},
                         {"fatal_reduction", fatal_reduction}};

}  // namespace

std::span<const Op> fatal_ops() { return kFatalOps; }

}  // namespace zelk_fuzz
