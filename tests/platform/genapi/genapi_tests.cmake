# Tests of our GenApi and GCBase layer.
quarn_add_test(NAME genapi_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/gcbase_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/genapi_corpus_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/genapi_nodes_test.cpp
  LIBS GenApi_gcc54_v3_3_TAVIX)
