# Project-wide helpers: warnings, sanitizers, test and fuzz registration.

# Warnings as errors on our own code (dependencies come in as system includes),
# and the sanitizers of the asan preset. NO_SANITIZE is for code that is loaded
# into processes of any kind (the simulator's preload library).
function(ft_warnings target)
  cmake_parse_arguments(W "NO_SANITIZE" "" "" ${ARGN})
  if(FT_TSAN AND NOT W_NO_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=thread)
  endif()
  if(FT_SANITIZE AND NOT W_NO_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=all)
  endif()
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Werror -Wshadow -Wformat=2 -Wundef -Wvla
    -Wcast-align -Wnull-dereference -Wimplicit-fallthrough
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Wold-style-cast>)
endfunction()

function(ft_program name)
  add_executable(${name} ${ARGN})
  ft_warnings(${name})
endfunction()

# ft_test(NAME LABEL SOURCES... [LIBS ...] [ARMHF_E2E FILTER])
#   LABEL unit: runs everywhere, also under qemu on armhf.
#   LABEL e2e:  starts the built programs as processes; host presets only.
#   ARMHF_E2E:  the e2e tests of FILTER (a gtest filter) once more, as
#               "armhf.TEST" with the label armhf-e2e: the host build's test
#               on a phone running the armhf build's programs under qemu
#               (DEVSIM_ARCH=armhf), run by the test command's armhf stage.
include(GoogleTest)
function(ft_test name label)
  cmake_parse_arguments(T "" "ARMHF_E2E" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  ft_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ft_testsupport GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${label}
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE PRE_TEST)
  if(T_ARMHF_E2E AND NOT CMAKE_CROSSCOMPILING AND NOT FT_SANITIZE AND NOT FT_TSAN AND NOT FT_FUZZ)
    gtest_discover_tests(${name}
      TEST_PREFIX armhf.
      TEST_FILTER ${T_ARMHF_E2E}
      TEST_LIST ${name}_ARMHF_TESTS
      PROPERTIES LABELS armhf-e2e ENVIRONMENT DEVSIM_ARCH=armhf
      DISCOVERY_TIMEOUT 60
      DISCOVERY_MODE PRE_TEST)
  endif()
endfunction()

# ft_fuzz(NAME SOURCES... LIBS ...): a libFuzzer target in the fuzz preset, plus a
# short smoke run over its seed corpus as a test so the preset proves it works.
function(ft_fuzz name)
  if(NOT FT_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  ft_warnings(${name})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${name})
  # New inputs go to the first corpus directory, which lives in the build tree.
  set(work ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
  file(MAKE_DIRECTORY ${work})
  add_test(NAME ${name}.smoke
    COMMAND ${name} -runs=20000 -max_len=4096 ${work} ${F_CORPUS})
  set_tests_properties(${name}.smoke PROPERTIES LABELS fuzz)
endfunction()
