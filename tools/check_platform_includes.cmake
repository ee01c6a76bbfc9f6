# Fails when a file of the virtual PC includes against its rooms. From the bottom up:
#   pc/     the emulated hardware and BIOS: includes nothing of the other rooms (the tape deck
#           fills its input latch and drives its live output through pc/'s own interfaces);
#   dos/    the DOS over it: includes only pc/;
#   sound/  the host's sound server (PulseAudio streams, the speaker): includes only pc/;
#   deck/   the tape deck on the port bus: includes pc/ and sound/, and inside it each room only
#           the rooms below it:
#             signal/ (the comparators: signal/level/ and signal/slope/ use what they share
#               in signal/, and its factory makes either; they do not see each other),
#             image/ (the image formats),
#             sink/, source/ (over signal/ and image/), cable/ (on its own),
#             report/ (the tape report's collector, on its own; report/page/ over it),
#             log/ (over signal/ and report/), merge/ (the readings and takes merged, over
#             source/ and signal/), and the deck itself (deck/*, over all of them;
#             deck.h and ticks.h, which every room includes, include no room of the deck);
#   machine.{h,cpp} assemble all of them and pass their settings down; no room includes them.
# No platform file includes the program's parts.
set(bad "")
# The rooms of the deck, each with the rooms it may include.
set(deck_rooms_signal "signal|signal/level|signal/slope")
set(deck_rooms_signal/level "signal/level|signal")
set(deck_rooms_signal/slope "signal/slope|signal")
set(deck_rooms_image "image")
set(deck_rooms_source "source|signal|signal/level|signal/slope|image")
set(deck_rooms_sink "sink|signal|image")
set(deck_rooms_cable "cable")
set(deck_rooms_report "report")
set(deck_rooms_report/page "report/page|report")
set(deck_rooms_log "log|signal|report")
set(deck_rooms_merge "merge|source|signal|signal/level|signal/slope|image")
file(READ "${LIST}" FILES)
foreach(file IN LISTS FILES)
  set(deck_room "")
  if(file MATCHES "/src/platform/deck/(signal/level|signal/slope|report/page|[a-z_]+)/[^/]+$")
    set(room "deck")
    set(deck_room "${CMAKE_MATCH_1}")
  elseif(file MATCHES "/src/platform/deck/[^/]+$")
    set(room "deck")
    set(deck_room "top")
  elseif(file MATCHES "/src/platform/(pc|dos|sound)/")
    set(room "${CMAKE_MATCH_1}")
  else()
    set(room "top")
  endif()
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "\"([^\"]+)\"")
      continue()
    endif()
    set(header "${CMAKE_MATCH_1}")
    set(ok FALSE)
    if(room STREQUAL "top")
      if(header MATCHES "^platform/")
        set(ok TRUE)
      endif()
    elseif(header MATCHES "^platform/pc/[^/]+$")
      set(ok TRUE)
    elseif(room STREQUAL "dos" AND header MATCHES "^platform/dos/[^/]+$")
      set(ok TRUE)
    elseif(room STREQUAL "sound" AND header MATCHES "^platform/sound/[^/]+$")
      set(ok TRUE)
    elseif(room STREQUAL "deck")
      if(header MATCHES "^platform/sound/[^/]+$")
        set(ok TRUE)
      elseif(header MATCHES "^platform/deck/(deck|ticks)\\.h$")
        # The deck's own interfaces, which every room of it implements or uses.
        if(NOT file MATCHES "/src/platform/deck/(deck|ticks)\\.h$")
          set(ok TRUE)
        endif()
      elseif(deck_room STREQUAL "top" AND header MATCHES "^platform/deck/")
        if(NOT file MATCHES "/src/platform/deck/(deck|ticks)\\.h$")
          set(ok TRUE)
        endif()
      elseif(NOT deck_room STREQUAL "top"
             AND header MATCHES "^platform/deck/(signal/level|signal/slope|report/page|[a-z_]+)/[^/]+$")
        set(target "${CMAKE_MATCH_1}")
        if(DEFINED "deck_rooms_${deck_room}" AND target MATCHES "^(${deck_rooms_${deck_room}})$")
          set(ok TRUE)
        endif()
      endif()
    endif()
    if(NOT ok)
      string(APPEND bad "  ${file}: ${line}\n")
    endif()
  endforeach()
  if(room STREQUAL "deck" AND NOT deck_room STREQUAL "top"
     AND NOT DEFINED "deck_rooms_${deck_room}")
    string(APPEND bad "  ${file}: a room of the deck this check does not know\n")
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "A room of the virtual PC includes only the rooms below it (pc; dos and "
                      "sound over pc; deck over pc and sound, and its own rooms in their order; "
                      "machine.{h,cpp} over all):\n${bad}")
endif()
file(WRITE "${STAMP}" "ok\n")
