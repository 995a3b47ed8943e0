# velorn_add_fuzzer(NAME <target> SOURCES <files...> LIBS <targets...>
#                   [SUPPRESSIONS <lsan file>] [MAX_LEN n] [CORPUS <folder>] [ENV K=V...])
# A libFuzzer target built into build-fuzz/fuzz/, joining "fuzzers", and a
# CTest entry (label "fuzz") that runs it VELORN_FUZZ_SECONDS over the seeds
# in the folder's corpus/ or CORPUS (new inputs go to a scratch folder in the
# build).
include_guard(GLOBAL)
function(velorn_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;SUPPRESSIONS;MAX_LEN;CORPUS" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  set_target_properties(${F_NAME} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  add_dependencies(fuzzers ${F_NAME})
  if(NOT VELORN_BUILD_TESTS)
    return()
  endif()
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME})
  file(MAKE_DIRECTORY ${work}/found)
  set(options -max_total_time=${VELORN_FUZZ_SECONDS} -rss_limit_mb=2048 -timeout=10
              -artifact_prefix=${work}/ -print_final_stats=1)
  if(F_MAX_LEN)
    list(APPEND options -max_len=${F_MAX_LEN})
  endif()
  if(NOT F_CORPUS)
    set(F_CORPUS corpus)
  endif()
  add_test(NAME ${F_NAME} COMMAND ${F_NAME} ${options} ${work}/found ${CMAKE_CURRENT_SOURCE_DIR}/${F_CORPUS})
  set(env "SCRIBO_DIR=${work}/log" "SCRIBO_LEVEL=9" "QT_QPA_PLATFORM=offscreen"
          "VELORN_WIN32_RUNTIME_DIR=${work}/runtime" ${F_ENV})
  if(F_SUPPRESSIONS)
    # Qt is built without frame pointers: the slow unwinder lets a suppression
    # see the Qt function that leaks.
    list(APPEND env "ASAN_OPTIONS=fast_unwind_on_malloc=0" "LSAN_OPTIONS=suppressions=${F_SUPPRESSIONS}")
  endif()
  set_tests_properties(${F_NAME} PROPERTIES LABELS fuzz TIMEOUT 120 ENVIRONMENT "${env}" WORKING_DIRECTORY ${work})
endfunction()
