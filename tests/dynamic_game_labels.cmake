# Read by CTest once the GoogleTest cases are listed (tests/CMakeLists.txt):
# labels dynamic_game the cases that only a game linked dynamically against
# the tests' own C library can pass, so that a static game's run leaves
# them out (ctest -L game -LE dynamic_game) and `ctest -L dynamic_game -N`
# lists them. Each pattern below, and why.
set(cases
  # The first real-time signal of the tests' C library (glibc: 34), which
  # musl keeps for itself: no musl program can catch it. Every case of it.
  "/FirstRealTime[A-Za-z]*$"
  # The clock set by a preloaded time().
  "^GameInTerminal\\.RunsStartedAtDifferentTimesDiffer$"
  # A stop placed inside a change of the terminal by a preloaded library.
  "^Stops/StopInsideAChange\\."
  # A write taken in part by a preloaded library.
  "^Writes/WrittenInPart\\."
  # The terminal's name or device refused, or its input taken, by a
  # preloaded library.
  "^Fallbacks/NoOwnTerminal\\..*/(TerminalWithoutName|DeviceRefused|DeviceRefusedForReading)$"
  "^GameInTerminal\\.InputTakenBetweenTheWaitAndTheReadWaitsForNoKey$")
foreach(test IN LISTS terminal_tests_TESTS job_control_tests_TESTS)
  foreach(case IN LISTS cases)
    if(test MATCHES "${case}")
      set_tests_properties("${test}" PROPERTIES LABELS "game;dynamic_game")
    endif()
  endforeach()
endforeach()
