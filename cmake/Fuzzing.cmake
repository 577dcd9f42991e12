# libFuzzer builds (CORVANE_FUZZ): every library of ours carries the fuzzer's coverage
# instrumentation and the address and undefined-behaviour sanitizers; fuzz/ adds the targets.
if(CORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR
      "CORVANE_FUZZ needs clang with libFuzzer (found ${CMAKE_CXX_COMPILER_ID}); "
      "configure a separate build with CC=clang-19 CXX=clang++-19")
  endif()
  if(CORVANE_TSAN)
    message(FATAL_ERROR "CORVANE_FUZZ and CORVANE_TSAN cannot be combined")
  endif()
  # Undefined behaviour must abort, or libFuzzer never records it as a finding.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
