# cmake -DSRC=<file> -DDST=<file> -P ShipIfMissing.cmake
# Puts a first copy of a settings file into the program folder; a copy that is
# already there holds the user's settings and is left alone.
if(NOT EXISTS "${DST}")
  get_filename_component(dst_dir "${DST}" DIRECTORY)
  file(MAKE_DIRECTORY "${dst_dir}")
  file(COPY_FILE "${SRC}" "${DST}")
endif()
