# Tests of the formula evaluator.
quarn_add_test(NAME formula_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/formula_evaluator_test.cpp
  LIBS genapi_formula)
