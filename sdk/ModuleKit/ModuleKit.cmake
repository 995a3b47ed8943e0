include_guard(GLOBAL)
# velorn_add_module(<Name> SOURCES ... HELPER <main.cpp>)
# A module library in Monitor's folder and its helper program <Name>/<Name>.exe beside it.
function(velorn_add_module NAME)
  cmake_parse_arguments(M "" "HELPER" "SOURCES" ${ARGN})
  add_library(${NAME} SHARED ${M_SOURCES})
  target_include_directories(${NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${NAME} PUBLIC Qt5::Widgets PRIVATE ModuleKit)
  target_link_options(${NAME} PRIVATE "LINKER:--exclude-libs,ALL")
  set_target_properties(${NAME} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${VELORN_MONITOR_DIR})

  add_executable(${NAME}Helper ${M_HELPER})
  # A program of its own with top-level windows: the layer starts with it
  # (the library stays without it, as Monitor brings its own).
  target_link_libraries(${NAME}Helper PRIVATE ${NAME} ModuleHelper)
  set_target_properties(${NAME}Helper PROPERTIES OUTPUT_NAME "${NAME}" SUFFIX ".exe"
    RUNTIME_OUTPUT_DIRECTORY ${VELORN_MONITOR_DIR}/${NAME}
    BUILD_RPATH "$ORIGIN/..")
endfunction()
