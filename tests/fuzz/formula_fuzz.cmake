# Fuzzes the formula parser and evaluator of SwissKnife and Converter nodes. The
# evaluator's sources are compiled into the fuzzer itself so that libFuzzer gets
# coverage feedback from them.
get_target_property(formula_dir genapi_formula SOURCE_DIR)
get_target_property(formula_sources genapi_formula SOURCES)
list(TRANSFORM formula_sources PREPEND ${formula_dir}/)
quarn_add_fuzzer(NAME formula_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/formula_fuzz.cpp ${formula_sources})
