# Doors between the layers. Each library under src/ shows the other folders
# only the headers it names as public; everything else in its folder stays
# its own (its unit tests excepted: see the top-level CMakeLists). The doors are a tree of links in the build directory, so an
# include reads the same from everywhere ("platform/dos_files.h") and a
# header that is not a door is simply not found from outside.
set(KAV_INCLUDE_TREE ${CMAKE_BINARY_DIR}/include)

# kav_public_headers(<target> <folder> <header>...): <folder> is the library's
# folder under src/ ("datafile", "platform/terminal"); the headers are its
# doors, named relative to it. The target itself sees its whole folder.
function(kav_public_headers target folder)
  set(doors ${KAV_INCLUDE_TREE}/public/${target})
  set(own ${KAV_INCLUDE_TREE}/own/${target})
  # Rebuilt at every configure, so a header taken off the list is gone.
  file(REMOVE_RECURSE ${doors} ${own})
  file(MAKE_DIRECTORY ${doors}/${folder})
  foreach(header ${ARGN})
    set(source ${CMAKE_SOURCE_DIR}/src/${folder}/${header})
    if(NOT EXISTS ${source})
      message(FATAL_ERROR "${target}: public header ${folder}/${header} does not exist")
    endif()
    file(CREATE_LINK ${source} ${doors}/${folder}/${header} SYMBOLIC)
  endforeach()
  get_filename_component(parent ${own}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${own}/${folder} SYMBOLIC)
  target_include_directories(${target} PRIVATE ${own} PUBLIC $<BUILD_INTERFACE:${doors}>)
  set_property(TARGET ${target} PROPERTY KAV_OWN_HEADERS ${own})
endfunction()

