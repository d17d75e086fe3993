# Tests of the exported GenTL frame, run against quarntl_core with fake modules.
quarn_add_test(NAME producer_frame_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/BaseModuleTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ErrorStackTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ExportedFrameTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HandleArenaTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HandleTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/InfoUtilityTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LifecycleTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PersistTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RegistryTest.cpp
  LIBS quarntl_core
  TSAN)

# The built shared library, loaded at run time.
quarn_add_test(NAME producer_export_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ExportedSymbolsTest.cpp
  LIBS tavixlog ${CMAKE_DL_LIBS})
target_compile_definitions(producer_export_tests PRIVATE QUARNTL_LIBRARY_PATH="$<TARGET_FILE:quarntl>")
add_dependencies(producer_export_tests quarntl)
