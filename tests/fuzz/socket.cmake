# Fuzzes the image socket's receive path on arbitrary datagrams from two
# senders. Its source is compiled into the fuzzer so that libFuzzer gets
# coverage feedback from it.
quarn_add_fuzzer(NAME socket_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/socket_fuzz.cpp ${PROJECT_SOURCE_DIR}/sdk/socket/SocketDatagrams.cpp
  LIBS quarn_core)
# Seeds: whole images in the fuzzer's input layout, so that the run starts from
# datagrams that rebuild images rather than having to find a pixel-format code.
file(COPY ${CMAKE_CURRENT_LIST_DIR}/socket_seeds/ DESTINATION ${CMAKE_CURRENT_BINARY_DIR}/socket_fuzz_corpus)
