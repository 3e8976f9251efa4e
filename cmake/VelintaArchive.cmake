# The resource archive: resources/archive/ packed into a zip at build time (cmake's own zip writer, so the
# build needs no other tool). velinta_embed puts it into the resource table as "archive.zip" instead of the
# folder's single files; the data manager unpacks it into users/System at every start.
set(VELINTA_ARCHIVE_DIR ${PROJECT_SOURCE_DIR}/resources/archive)
set(VELINTA_ARCHIVE_ZIP ${PROJECT_BINARY_DIR}/resource-archive/archive.zip)
if(EXISTS ${VELINTA_ARCHIVE_DIR})
  file(GLOB_RECURSE _archive_files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${VELINTA_ARCHIVE_DIR}/*)
  # The top-level entries: tar walks each folder, so the folders become entries of their own too.
  file(GLOB _archive_top CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${VELINTA_ARCHIVE_DIR} ${VELINTA_ARCHIVE_DIR}/*)
  list(SORT _archive_top)
  add_custom_command(OUTPUT ${VELINTA_ARCHIVE_ZIP}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/resource-archive
    COMMAND ${CMAKE_COMMAND} -E rm -f ${VELINTA_ARCHIVE_ZIP}
    COMMAND ${CMAKE_COMMAND} -E tar cf ${VELINTA_ARCHIVE_ZIP} --format=zip --mtime=2020-01-01 -- ${_archive_top}
    WORKING_DIRECTORY ${VELINTA_ARCHIVE_DIR}
    DEPENDS ${_archive_files}
    COMMENT "Packing the resource archive"
    VERBATIM)
  add_custom_target(velinta_resource_archive DEPENDS ${VELINTA_ARCHIVE_ZIP})
endif()
