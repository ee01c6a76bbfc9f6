# Fails when a source file of the program's parts includes anything but the platform, the
# parts themselves or a header of the C++ standard library that does not reach the host.
#
# The shell sits above the other parts: it gathers their resets (shell/reset.h) and runs them.
# Each part declares its own reset in its own header, so no other part includes shell/reset.h,
# and a part includes another shell header only where it uses what the shell holds, said in a
# comment on the include line.
set(allowed algorithm array cstdarg cstddef cstdint cstdio cstdlib cstring climits iterator
    limits string_view type_traits utility)
set(bad "")
file(READ "${LIST}" FILES)
foreach(file IN LISTS FILES)
  set(in_shell FALSE)
  if(file MATCHES "/src/shell/")
    set(in_shell TRUE)
  endif()
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(line MATCHES "<([^>]+)>")
      list(FIND allowed "${CMAKE_MATCH_1}" index)
      if(index EQUAL -1)
        string(APPEND bad "  ${file}: ${line}\n")
      endif()
    elseif(line MATCHES "\"([^\"]+)\"")
      set(header "${CMAKE_MATCH_1}")
      if(NOT header MATCHES "^(platform|catalogue|ui|tape|disk|printer|shell)/")
        string(APPEND bad "  ${file}: ${line}\n")
      elseif(NOT in_shell AND header STREQUAL "shell/reset.h")
        string(APPEND bad "  ${file}: ${line} (only the shell gathers the resets)\n")
      elseif(NOT in_shell AND header MATCHES "^shell/" AND NOT line MATCHES "\"[ \t]*//")
        string(APPEND bad "  ${file}: ${line} (say on the line what of the shell it uses)\n")
      endif()
    endif()
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "The program's parts may include only the platform, the parts and a few "
                      "standard headers:\n${bad}")
endif()
file(WRITE "${STAMP}" "ok\n")
