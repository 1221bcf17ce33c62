// Text of terms and expressions: decimal coefficients, registry names of the
// literals, "*" between factors, " +" or " " before each further term.
#pragma once
#include <string>

#include "expr.hpp"

namespace zelk {

std::string term_to_str(const TermImpl& t);
std::string expr_to_str(const ExprImpl& e);
// Appends one term with its separator and clears the first-term flag.
void expr_text_append_term(std::string& text, bool& first, const TermImpl& t);

}  // namespace zelk
