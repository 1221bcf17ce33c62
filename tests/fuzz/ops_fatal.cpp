// Calls that end the process by design, each made in a forked child whose
// standard error must begin with "zelk: " and the expected message.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>

#include "fuzz_ops.hpp"
#include "zelk/array_api.h"
#include "zelk/expr_algebra_api.h"
#include "zelk/model_api.h"
#include "zelk/varint_api.h"

namespace zelk_fuzz {

namespace {

void expect_fatal(const std::string& message, const std::function<void()>& call) {
  int fds[2];
  check(pipe(fds) == 0, "pipe");
  std::fflush(stderr);
  const pid_t pid = fork();
  check(pid >= 0, "fork");
  if (pid == 0) {
    // The fuzzer's own abort handler would turn the abort into an exit.
    std::signal(SIGABRT, SIG_DFL);
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    call();
    _exit(0);  // the call returned: the parent reports it
  }
  close(fds[1]);
  std::string text;
  char buf[512];
  // The fuzzer's timer signal may interrupt the reads and the wait.
  for (;;) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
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
  check(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT,
        "expected a fatal error \"" + expected + "\", the call ended with " + ending + "; stderr: " + text);
  check(text.compare(0, expected.size(), expected) == 0,
        "fatal message \"" + text + "\" does not begin with \"" + expected + "\"");
}

void fatal_division(State& st) {
  Int k;
  const zelk::abi_bigint* ki = st.int_arg(&k);
  if (st.in.flag()) {
    TermSlot& t = st.term_slot();
    if (t.handle == nullptr) return;
    if (k == 0) expect_fatal("Division by zero", [&] { zelk_term_div_coeff(t.handle, ki); });
    else if (t.ref.coeff % k != 0) expect_fatal("Indivisible division in Term", [&] { zelk_term_div_coeff(t.handle, ki); });
    return;
  }
  ExprSlot& e = st.expr_slot();
  if (e.handle == nullptr) return;
  bool terms_divide = true;
  for (const RefTerm& t : e.ref.terms) terms_divide &= k != 0 && t.coeff % k == 0;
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
      const uint64_t i = n + st.in.below(3);
      expect_fatal("zelk_array_var_get: index", [&] { zelk_array_var_get(a, i); });
      zelk_array_var_destroy(a);
      break;
    }
    case 1: {
      zelk::ArrayExpr* a = zelk_array_expr_create(shape, 1);
      const uint64_t k = 1 + st.in.below(3);
      expect_fatal("zelk_array_expr_shape_at: dimension", [&] { zelk_array_expr_shape_at(a, k); });
      zelk_array_expr_destroy(a);
      break;
    }
    default: {
      // No extent 0: the product of these does not fit 64 bits.
      const uint64_t big[3] = {uint64_t(1) << 40, 1 + st.in.below(3), uint64_t(1) << 40};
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
      zelk_expr_destroy(e);
      break;
    }
    case 1: {
      zelk::ExprImpl* e = zelk_expr_create_var(x);
      expect_fatal("VarInt accessor called on a value that is not a VarInt", [&] {
        zelk::abi_bigint out{0, 0, nullptr};
        zelk_varintelem_min(e, &out);
      });
      zelk_expr_destroy(e);
      break;
    }
    default: {
      zelk::ExprImpl* e = zelk_expr_create_var(x);
      expect_fatal("eval: variable not found in mapping", [&] {
        zelk::abi_bigint out{0, 0, nullptr};
        zelk_expr_eval_map(e, nullptr, nullptr, 0, &out);
      });
      zelk_expr_destroy(e);
      break;
    }
  }
}

const Op kFatalOps[] = {
    {"fatal_division", fatal_division}, {"fatal_array", fatal_array}, {"fatal_misuse", fatal_misuse}};

}  // namespace

std::span<const Op> fatal_ops() { return kFatalOps; }

}  // namespace zelk_fuzz
