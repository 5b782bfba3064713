# The polynomial type's sources (the parser, its messages, the canonical text
# and the evaluation in double): one list for the module and the fuzz target.
set(DFP_POLYNOMIAL_TEXT_SOURCES
  read_number.cpp
  expand_expression.cpp
  place_expansion.cpp
  polynomial.cpp
  polynomial_text.cpp)
set(DFP_POLYNOMIAL_SOURCES ${DFP_POLYNOMIAL_TEXT_SOURCES} polynomial_value.cpp)
