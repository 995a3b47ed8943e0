# Sources of public/include/ that Monitor compiles into monitor_core.
# They are built with MONITOR_PROGRAM, which selects Monitor's variants.
list(APPEND MONITOR_PUBLIC_SOURCES
  ${CMAKE_SOURCE_DIR}/public/include/CShadow.h
  ${CMAKE_SOURCE_DIR}/public/include/CShadow.cpp
  ${CMAKE_SOURCE_DIR}/public/include/Compositor.cpp
  ${CMAKE_SOURCE_DIR}/public/include/Compositor.h
  ${CMAKE_SOURCE_DIR}/public/include/DialogPlacement.cpp
  ${CMAKE_SOURCE_DIR}/public/include/DialogPlacement.h
  ${CMAKE_SOURCE_DIR}/public/include/EndSignals.cpp
  ${CMAKE_SOURCE_DIR}/public/include/EndSignals.h
  ${CMAKE_SOURCE_DIR}/public/include/QtTranslations.cpp
  ${CMAKE_SOURCE_DIR}/public/include/QtTranslations.h
  ${CMAKE_SOURCE_DIR}/public/include/TranslucentWindows.cpp
  ${CMAKE_SOURCE_DIR}/public/include/TranslucentWindows.h
  ${CMAKE_SOURCE_DIR}/public/include/ForceExit.h
  ${CMAKE_SOURCE_DIR}/public/include/ForceExit.cpp
  ${CMAKE_SOURCE_DIR}/public/include/MsgBox.qrc
  ${CMAKE_SOURCE_DIR}/public/include/StartupWarmup.h
  ${CMAKE_SOURCE_DIR}/public/include/StartupWarmup.cpp
  ${CMAKE_SOURCE_DIR}/public/include/GlobalApplication/GlobalApplication.h
  ${CMAKE_SOURCE_DIR}/public/include/GlobalApplication/GlobalApplication.cpp)
