# Fuzzes the QOI decoders on arbitrary streams and the encoders on arbitrary
# pixels, against Debian's reference coder (libqoi-dev). The codec's sources
# are compiled into the fuzzer so that libFuzzer gets coverage feedback.
set(qoi_dir ${PROJECT_SOURCE_DIR}/sdk/imaging)
quarn_add_fuzzer(NAME qoi_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/qoi_fuzz.cpp ${qoi_dir}/Qoi.cpp ${qoi_dir}/QoiColour.cpp ${qoi_dir}/QoiGrey.cpp
    ${PROJECT_SOURCE_DIR}/tests/sdk/imaging/ReferenceQoi.c)
target_include_directories(qoi_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/sdk/include)
target_compile_options(qoi_fuzz PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=all)
target_link_options(qoi_fuzz PRIVATE -fsanitize=address,undefined)
