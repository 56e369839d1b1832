# MinGW's gcc knows no thread-safety analysis, and the clang builds never see the sources only
# the Windows build compiles (the Win32 adapters, the executable's own files). clang reads
# each of them once more, with MinGW's own C++ library and the build's defines, checks the
# locks' marks (base/thread_annotations.h) and produces nothing but a stamp; a field touched
# without its lock fails the build.
function(tapmira_check_thread_safety)
  cmake_parse_arguments(PARSE_ARGV 0 T "" "" "SOURCES;LAYERS")
  find_program(TAPMIRA_CLANGXX clang++)
  if(NOT TAPMIRA_CLANGXX)
    message(STATUS "No clang++: the locks of the Windows-only sources go unchecked")
    return()
  endif()
  set(args --target=${TOOLCHAIN_PREFIX} -std=c++20 -fsyntax-only -nostdinc++)
  # The C++ headers of the cross compiler, in its order; clang finds MinGW's C headers itself.
  foreach(dir IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    if(dir MATCHES "/c\\+\\+")
      list(APPEND args -isystem ${dir})
    endif()
  endforeach()
  get_directory_property(defines COMPILE_DEFINITIONS)
  foreach(d IN LISTS defines)
    list(APPEND args -D${d})
  endforeach()
  foreach(layer IN LISTS T_LAYERS)
    list(APPEND args -I${CMAKE_BINARY_DIR}/layers/${layer})
  endforeach()
  list(APPEND args -I${CMAKE_BINARY_DIR}/generated -isystem ${CMAKE_BINARY_DIR}/third_party/include
       -Wno-everything -Wthread-safety -Werror=thread-safety)
  set(stamps "")
  foreach(source IN LISTS T_SOURCES)
    file(RELATIVE_PATH name ${CMAKE_SOURCE_DIR} ${source})
    set(stamp thread_safety/${name}.checked)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${TAPMIRA_CLANGXX} ${args} -MD -MF ${stamp}.d -MT ${stamp} ${source}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${source}
      DEPFILE ${stamp}.d
      COMMENT "Checking the locks of ${name} with clang"
      VERBATIM)
    list(APPEND stamps ${stamp})
  endforeach()
  add_custom_target(thread_safety_windows ALL DEPENDS ${stamps})
endfunction()
