# The programs we ship carry no debugging data. After linking, their symbols and DWARF
# sections go to NAME.exe.debug beside them, which the stripped program names in its
# .gnu_debuglink section (with the file's CRC), so that gdb and addr2line still turn a crash
# address into a function and a line. Add it before tapmira_sign_after_build: the signature
# must cover the stripped file.
if(NOT CMAKE_OBJCOPY)
  message(FATAL_ERROR "objcopy of the toolchain not found: the shipped programs cannot be stripped")
endif()

function(tapmira_split_debug_symbols target)
  set(program $<TARGET_FILE:${target}>)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${program} ${program}.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all ${program}
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${program}.debug ${program}
    VERBATIM)
endfunction()
