# End-to-end cases of the application menu and the tray icon (label e2e), run
# like the other cases: each in its own X server and session bus. Included at
# the end of tests/CMakeLists.txt, after its checks for a test-hook build,
# xvfb-run, dbus-run-session and python3. The tray case registers against a
# small StatusNotifierWatcher of its own, since the test desktop has none.
pkg_check_modules(VEMO_E2E_GIO IMPORTED_TARGET gio-2.0)
find_program(VEMO_XDOTOOL xdotool)
find_program(VEMO_IMPORT import)
find_program(VEMO_XWININFO xwininfo)
set(VEMO_MENU_E2E_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VEMO_MENU_E2E_RUN ${VEMO_XVFB_RUN} -a -s "-screen 0 1920x1080x24" ${VEMO_DBUS_RUN_SESSION} --
    ${Python3_EXECUTABLE} ${VEMO_MENU_E2E_DIR}/menu_e2e.py)

if(VEMO_XDOTOOL AND VEMO_IMPORT AND VEMO_XWININFO)
  add_test(NAME e2e.menu.menu_bar
           COMMAND ${VEMO_MENU_E2E_RUN} menu_bar --exe $<TARGET_FILE:vemo-desktop>)
  set_tests_properties(e2e.menu.menu_bar PROPERTIES LABELS e2e TIMEOUT 180 RUN_SERIAL TRUE
                       SKIP_REGULAR_EXPRESSION "SKIPPED:")
else()
  message(STATUS "e2e.menu.menu_bar disabled: xdotool, import or xwininfo missing")
endif()

if(TARGET PkgConfig::VEMO_E2E_GIO)
  add_executable(menu_sni_watcher ${VEMO_MENU_E2E_DIR}/menu_sni_watcher.c)
  target_compile_options(menu_sni_watcher PRIVATE -Wall -Wextra -Werror)
  target_link_libraries(menu_sni_watcher PRIVATE PkgConfig::VEMO_E2E_GIO)
  add_test(NAME e2e.menu.tray
           COMMAND ${VEMO_MENU_E2E_RUN} tray --exe $<TARGET_FILE:vemo-desktop>
                   --watcher $<TARGET_FILE:menu_sni_watcher>)
  set_tests_properties(e2e.menu.tray PROPERTIES LABELS e2e TIMEOUT 180
                       SKIP_REGULAR_EXPRESSION "SKIPPED:")
endif()
