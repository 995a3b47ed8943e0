# cmake -DSRC=<file> -DDST=<file> -DMONITOR_DIR=<folder of Monitor.exe> -P ShipGlobalCfg.cmake
# Puts a first copy of Monitor's settings file into the program folder; a copy
# that is already there holds the user's settings and is kept. Save folders
# that are not set follow the program folder at run time. Monitor used to
# write those defaults back as absolute paths of the folder it ran from, and a
# copy of the program folder would then save into this one: such entries are
# turned back into the unset defaults, everything else stays as it is.
if(NOT EXISTS "${DST}")
  get_filename_component(dst_dir "${DST}" DIRECTORY)
  file(MAKE_DIRECTORY "${dst_dir}")
  file(COPY_FILE "${SRC}" "${DST}")
  return()
endif()
file(READ "${DST}" content)
set(before "${content}")
foreach(entry "snap_folder;capture" "rec_folder;video" "cld_folder;cloud")
  list(GET entry 0 key)
  list(GET entry 1 name)
  foreach(written "${MONITOR_DIR}/CSC/${name}" "${MONITOR_DIR}/CSC/${name}/")
    string(REPLACE "<${key}>${written}</${key}>" "<${key}>${name}</${key}>" content "${content}")
  endforeach()
endforeach()
if(NOT content STREQUAL before)
  file(WRITE "${DST}" "${content}")
endif()
