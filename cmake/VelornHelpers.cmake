# Adds every direct sub-folder of DIR that has a CMakeLists.txt, in name order,
# so that a new area only has to bring its own folder.
function(velorn_add_subdirectories DIR)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${DIR} ${DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${DIR}/${child} AND EXISTS ${DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${DIR}/${child})
    endif()
  endforeach()
endfunction()

# Sources of a folder (not recursive): .cpp .h .ui .qrc
function(velorn_glob_sources OUT)
  set(result)
  foreach(dir ${ARGN})
    file(GLOB found CONFIGURE_DEPENDS
      ${dir}/*.cpp ${dir}/*.c ${dir}/*.h ${dir}/*.hpp ${dir}/*.ui ${dir}/*.qrc)
    list(APPEND result ${found})
  endforeach()
  set(${OUT} ${result} PARENT_SCOPE)
endfunction()

# velorn_add_test(NAME <name> SOURCES <files...> LIBS <targets...>
#                 [DISPLAY [WM <manager>] [COMPOSITOR] [LAUNCHER command...]] [TIMEOUT s] [LABELS l...]
#                 [ENV K=V...])
# Unit tests run on the offscreen platform; DISPLAY tests get an X server of
# their own (tests/support/with-display), with WM under that window manager
# (openbox), with COMPOSITOR with a compositing manager as well, and run
# through LAUNCHER when given (tests/support/in-pid-namespace).
function(velorn_add_test)
  cmake_parse_arguments(T "DISPLAY;COMPOSITOR" "NAME;TIMEOUT;WM" "SOURCES;LIBS;LABELS;ENV;LAUNCHER" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE Qt5::Test ${T_LIBS})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(T_DISPLAY)
    # A display of its own: the pointer, the screen and the window stack are
    # not shared with the tests running beside it.
    set(display_args)
    if(T_WM)
      list(APPEND display_args --wm ${T_WM})
    endif()
    if(T_COMPOSITOR)
      list(APPEND display_args --compositor)
    endif()
    add_test(NAME ${T_NAME} COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with-display ${display_args}
                                    ${T_LAUNCHER} $<TARGET_FILE:${T_NAME}>)
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  endif()
  set(env "VELORN_DIST_DIR=${VELORN_DIST_DIR}" "VELORN_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
          "SCRIBO_DIR=${CMAKE_BINARY_DIR}/test-logs/${T_NAME}" ${T_ENV})
  if(NOT T_DISPLAY)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${T_TIMEOUT}
                       LABELS "${T_LABELS}")
endfunction()

# velorn_add_display_run(NAME <name> TARGET <test target> [WM <manager>] [COMPOSITOR]
#                        [TIMEOUT s] [ENV K=V...])
# Runs a DISPLAY test program of velorn_add_test once more on a display of
# another kind (with or without a window manager, with a compositor).
function(velorn_add_display_run)
  cmake_parse_arguments(R "COMPOSITOR" "NAME;TARGET;TIMEOUT;WM" "ENV" ${ARGN})
  set(display_args)
  if(R_WM)
    list(APPEND display_args --wm ${R_WM})
  endif()
  if(R_COMPOSITOR)
    list(APPEND display_args --compositor)
  endif()
  add_test(NAME ${R_NAME} COMMAND ${CMAKE_SOURCE_DIR}/tests/support/with-display ${display_args}
                                  $<TARGET_FILE:${R_TARGET}>)
  if(NOT R_TIMEOUT)
    set(R_TIMEOUT 120)
  endif()
  set_tests_properties(${R_NAME} PROPERTIES TIMEOUT ${R_TIMEOUT} ENVIRONMENT
    "VELORN_DIST_DIR=${VELORN_DIST_DIR};VELORN_SOURCE_DIR=${CMAKE_SOURCE_DIR};SCRIBO_DIR=${CMAKE_BINARY_DIR}/test-logs/${R_NAME};${R_ENV}")
endfunction()
