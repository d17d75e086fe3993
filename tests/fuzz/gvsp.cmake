# Fuzzes the GVSP codec and the UDP data stream's per-packet handling. The
# receive sources are compiled into the fuzzers so that libFuzzer gets
# coverage feedback from them.
set(gvsp_dir ${PROJECT_SOURCE_DIR}/producer/gvsp)
quarn_add_fuzzer(NAME gvsp_packet_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gvsp_packet_fuzz.cpp ${gvsp_dir}/GvspPacket.cpp
  LIBS quarntl_core)
quarn_add_fuzzer(NAME gvsp_receive_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gvsp_receive_fuzz.cpp ${gvsp_dir}/GvspPacket.cpp
    ${gvsp_dir}/DataStreamGevUDP.cpp ${gvsp_dir}/DataStreamGevUDPReceive.cpp
    ${gvsp_dir}/DataStreamGevUDPNoCopy.cpp ${gvsp_dir}/ScatterPlan.cpp
  LIBS quarntl_core)
# The producer's libraries may be built without sanitizers (a shared library
# cannot take clang's static sanitizer runtime): the fuzzers bring their own.
foreach(target gvsp_packet_fuzz gvsp_receive_fuzz)
  target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=all)
  target_link_options(${target} PRIVATE -fsanitize=address,undefined)
endforeach()
