# Build helpers shared by every folder of the project.

function(quarn_setup_sanitizers)
  if(QUARN_SANITIZE)
    add_compile_options(-fsanitize=${QUARN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${QUARN_SANITIZE})
    # GCC warns that ThreadSanitizer does not model the fences inside Boost.Asio's
    # headers; the warning is about those headers, not about our code.
    if(QUARN_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      add_compile_options(-Wno-tsan)
    endif()
  endif()
endfunction()

# Adds each listed subdirectory of the current folder that has a CMakeLists.txt,
# so that folders can appear one issue at a time.
function(quarn_add_existing_subdirectories)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# quarn_add_test(NAME <name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#                [TIMEOUT <seconds>] [TSAN])
# One GoogleTest executable; its tests are discovered when ctest runs.
# TSAN marks the executable for the ThreadSanitizer build (target 'tsan_tests').
function(quarn_add_test)
  cmake_parse_arguments(T "TSAN" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(labels ${T_LABELS})
  if(T_TSAN)
    list(APPEND labels tsan)
    set_property(GLOBAL APPEND PROPERTY QUARN_TSAN_TESTS ${T_NAME})
  endif()
  # Discovered tests lose all but the first element of a list property, so the
  # labels travel as one comma-joined label; 'ctest -L <name>' matches it as a regex.
  set(properties TIMEOUT ${T_TIMEOUT})
  if(labels)
    list(JOIN labels "," joined_labels)
    list(APPEND properties LABELS "${joined_labels}")
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ${properties}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# quarn_add_benchmark(NAME <name> SOURCES <files...> [LIBS <targets...>])
function(quarn_add_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  target_include_directories(${B_NAME} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/bench)
endfunction()

# quarn_add_fuzzer(NAME <name> SOURCES <files...> [LIBS <targets...>])
# A libFuzzer target; built only with QUARN_BUILD_FUZZ=ON and clang. Each one
# is also registered as a bounded ctest run (label 'fuzz') over a fixed time.
function(quarn_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 30)
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  set_property(GLOBAL APPEND PROPERTY QUARN_FUZZ_TARGETS ${F_NAME})
  # Optimised in a Debug build as well (the test command's), so that a bounded
  # run tries as many inputs in the sources compiled into the target.
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer -O2)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_include_directories(${F_NAME} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}_corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${F_NAME} COMMAND ${F_NAME} -max_total_time=${F_SECONDS} -timeout=10 -rss_limit_mb=4096 ${corpus})
  set_tests_properties(${F_NAME} PROPERTIES LABELS fuzz TIMEOUT ${F_SECONDS}0)
endfunction()

# Refuses unresolved symbols when a shared library links. Clang leaves the
# sanitizer runtime to the executable, so a sanitized clang build skips it.
function(quarn_require_resolved_symbols target)
  if(NOT (QUARN_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()
