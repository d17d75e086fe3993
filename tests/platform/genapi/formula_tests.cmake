# Tests of the formula evaluator.
quarn_add_test(NAME formula_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/formula_evaluator_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/formula_variables_test.cpp
  LIBS genapi_formula)

# Parses every formula of the real camera descriptions beside the checkout.
find_package(pugixml CONFIG REQUIRED)
# Debian's libzip CMake package names tools that are not installed: use pkg-config.
pkg_check_modules(FORMULA_LIBZIP REQUIRED IMPORTED_TARGET libzip)
quarn_add_test(NAME formula_corpus_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/formula_corpus_test.cpp
  LIBS genapi_formula pugixml::pugixml PkgConfig::FORMULA_LIBZIP)
target_compile_definitions(formula_corpus_tests PRIVATE
  QUARN_GENICAM_XML_DIR="${PROJECT_SOURCE_DIR}/../shared/genicam-xml")
