# The game itself on Windows: the game library made on the Linux side with mingw-w64 (the Linux build's
# vesk3_windows_game, in VESK_LINUX_BUILD_DIR), placed in the settings folder of the Windows program's run
# (game-settings/) with the stamp a later start checks, then loaded by the host's own code under Wine.
set(windows_game_settings ${CMAKE_BINARY_DIR}/game-settings)

add_test(NAME WindowsGame.Library
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows_game.sh ${VESK_LINUX_BUILD_DIR} ${windows_game_settings}
          ${VESK_RESOURCES_DIR})
set_tests_properties(WindowsGame.Library PROPERTIES LABELS windows TIMEOUT 300 SKIP_RETURN_CODE 77
                     FIXTURES_SETUP windows_game)

# Each case is skipped when there is no library: one entry per case (a new case is listed here).
vesk_add_windows_test(vesk_win32_game_tests EACH_CASE SOURCES game_library_tests.cpp LIBS vesk_firstrun vesk_host_core)
target_compile_definitions(vesk_win32_game_tests PRIVATE VESK_WINDOWS_GAME_SETTINGS="${windows_game_settings}"
                                                         VESK_WINDOWS_GAME_RESOURCES="${VESK_RESOURCES_DIR}")
vesk_add_windows_test_cases(vesk_win32_game_tests "wine_prefix;windows_game" ""
  WindowsGameLibrary.ALaterStartFindsItCurrentAndLoadsItsDescriptor WindowsGameLibrary.ARefusedLibraryIsNamedAndLetGo)

# The Windows program on the test cartridge with that library, under Wine with Wine's Vulkan on lavapipe, into the
# course through its command channel; its screenshot against the Linux program's (tests/windows/game_run.py).
add_library(vesk_win32_shader_compiler_stand_in SHARED shader_compiler_stand_in.c)
set_target_properties(vesk_win32_shader_compiler_stand_in PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_test(NAME WindowsGame.Run
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/game_run.py ${VESK_LINUX_BUILD_DIR} ${wine_run} ${wine_prefix}
          $<TARGET_FILE:vesk3> $<TARGET_FILE:vesk_win32_shader_compiler_stand_in> ${windows_game_settings}
          ${CMAKE_BINARY_DIR}/test-tmp/windows-game-run)
# Alone: Alt+Enter reaches the window that has the focus, and another test's window would take it.
set_tests_properties(WindowsGame.Run PROPERTIES LABELS windows TIMEOUT 600 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE
                     FIXTURES_REQUIRED "wine_prefix;windows_game")
