# The resource archive: resources/archive/ and the emoticons drawn at build time, packed into a zip (cmake's
# own zip writer). velinta_embed puts it into the resource table as "archive.zip" instead of the folder's
# single files; the data manager unpacks it into users/System at every start.
#
# The emoticons (Face/N.gif) are drawn by tools/faces from the Noto Color Emoji font of Debian's
# fonts-noto-color-emoji (installed by scripts/setup); without that font the build stops here, it never packs
# stand-ins. They are drawn again only when the font, the emoticon list or the tool changes.
# VELINTA_ARCHIVE_STAGE is the archive's whole content as a folder (the tests copy it as users/System).
set(VELINTA_ARCHIVE_DIR ${PROJECT_SOURCE_DIR}/resources/archive)
set(VELINTA_ARCHIVE_ZIP ${PROJECT_BINARY_DIR}/resource-archive/archive.zip)
set(VELINTA_ARCHIVE_STAGE ${PROJECT_BINARY_DIR}/resource-archive/stage)
set(VELINTA_FACE_LIST ${PROJECT_SOURCE_DIR}/resources/xml/336.xml)

find_file(VELINTA_EMOJI_FONT NotoColorEmoji.ttf PATHS /usr/share/fonts/truetype/noto /usr/share/fonts NO_CACHE)
if(NOT VELINTA_EMOJI_FONT)
  message(FATAL_ERROR "The emoticons are drawn from the Noto Color Emoji font, and NotoColorEmoji.ttf is not "
                      "installed: run scripts/setup (it installs Debian's fonts-noto-color-emoji).")
endif()
pkg_check_modules(VELINTA_FACES_GIF REQUIRED IMPORTED_TARGET libgif)
add_subdirectory(${PROJECT_SOURCE_DIR}/tools/faces ${PROJECT_BINARY_DIR}/tools/faces)

# One output per emoticon of the list, named as the list names it.
file(READ ${VELINTA_FACE_LIST} _face_list)
string(REGEX MATCHALL "file=\"[^\"]*/Face/[^\"]+\"" _face_files "${_face_list}")
set(_faces_dir ${PROJECT_BINARY_DIR}/resource-archive/faces)
set(_face_outputs "")
foreach(_entry IN LISTS _face_files)
  string(REGEX REPLACE ".*/Face/([^\"]+)\"$" "\\1" _name "${_entry}")
  list(APPEND _face_outputs ${_faces_dir}/Face/${_name})
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VELINTA_FACE_LIST})
add_custom_command(OUTPUT ${_face_outputs}
  COMMAND velinta_make_faces ${VELINTA_FACE_LIST} ${VELINTA_EMOJI_FONT} ${_faces_dir}
  DEPENDS velinta_make_faces ${VELINTA_FACE_LIST} ${VELINTA_EMOJI_FONT}
  COMMENT "Drawing the emoticons from ${VELINTA_EMOJI_FONT}"
  VERBATIM)

file(GLOB_RECURSE _archive_files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${VELINTA_ARCHIVE_DIR}/*)
# The top-level entries: tar walks each folder, so the folders become entries of their own too.
file(GLOB _archive_top CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${VELINTA_ARCHIVE_DIR} ${VELINTA_ARCHIVE_DIR}/*)
list(APPEND _archive_top Face)
list(REMOVE_DUPLICATES _archive_top)
list(SORT _archive_top)
add_custom_command(OUTPUT ${VELINTA_ARCHIVE_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${VELINTA_ARCHIVE_STAGE} ${VELINTA_ARCHIVE_ZIP}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${VELINTA_ARCHIVE_DIR} ${VELINTA_ARCHIVE_STAGE}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${_faces_dir} ${VELINTA_ARCHIVE_STAGE}
  COMMAND ${CMAKE_COMMAND} -E chdir ${VELINTA_ARCHIVE_STAGE}
          ${CMAKE_COMMAND} -E tar cf ${VELINTA_ARCHIVE_ZIP} --format=zip --mtime=2020-01-01 -- ${_archive_top}
  DEPENDS ${_archive_files} ${_face_outputs}
  COMMENT "Packing the resource archive"
  VERBATIM)
add_custom_target(velinta_resource_archive DEPENDS ${VELINTA_ARCHIVE_ZIP})
