# Tests of our GenApi and GCBase layer.
pkg_check_modules(GENAPI_TEST_LIBZIP REQUIRED IMPORTED_TARGET libzip)
quarn_add_test(NAME genapi_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/gcbase_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/genapi_access_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/genapi_cache_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/genapi_corpus_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/genapi_factory_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/genapi_formula_nodes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/genapi_hostile_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/genapi_nodes_test.cpp
  LIBS GenApi_gcc54_v3_3_TAVIX PkgConfig::GENAPI_TEST_LIBZIP
  TIMEOUT 120
  TSAN)

if(QUARN_BUILD_FUZZ)
  quarn_add_fuzzer(NAME genapi_xml_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/genapi_xml_fuzzer.cpp
    LIBS GenApi_gcc54_v3_3_TAVIX SECONDS 60)
endif()
