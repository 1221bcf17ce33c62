#include "text.hpp"

#include "var_registry.hpp"

namespace zelk {

namespace {

// Renders t into the thread's scratch string, whose capacity is kept between
// calls so rendering many terms does not allocate a buffer per term.
const std::string& render_term(const TermImpl& t) {
  thread_local std::string scratch;
  scratch.clear();
  const uint32_t d = t.degree();
  if (d == 0) {
    append_decimal(scratch, t.coeff);
    return scratch;
  }
  if (t.coeff == -1) {
    scratch += '-';
  } else if (t.coeff != 1) {
    append_decimal(scratch, t.coeff);
    scratch += '*';
  }
  const VarRegistry& registry = VarRegistry::instance();
  for (uint32_t i = 0; i < d; ++i) {
    // A variable may print as empty text (created alone under an empty
    // name), so the text so far can be empty here.
    if (i > 0 && (scratch.empty() || scratch.back() != '-')) scratch += '*';
    scratch += registry.name_of(t.vars[i]);
  }
  return scratch;
}

}  // namespace

std::string term_to_str(const TermImpl& t) { return render_term(t); }

void expr_text_append_term(std::string& text, bool& first, const TermImpl& t) {
  if (!first) text += t.coeff < 0 ? " " : " +";
  text += render_term(t);
  first = false;
}

std::string expr_to_str(const ExprImpl& e) {
  std::string text;
  bool first = true;
  if (e.constant != 0) {
    append_decimal(text, e.constant);
    first = false;
  } else if (e.term_count() == 0) {
    return "0";
  }
  e.for_each_term([&](const TermImpl& t) { expr_text_append_term(text, first, t); });
  return text;
}

}  // namespace zelk
