# Test-only extras of the facilities tests (appended to by each engineer).
# Test-only settings (opener, updater endpoint and CA) exist only in test-hook builds.
if(VEMO_TEST_HOOKS)
  target_compile_definitions(vemo_facilities PRIVATE VEMO_TEST_HOOKS=1)
endif()
# Tests that need a session bus: the fake notification service and the Secret
# Service (gnome-keyring) run under a private bus of their own.
find_program(VEMO_DBUS_RUN_SESSION dbus-run-session)
if(VEMO_BUILD_TESTS AND VEMO_DBUS_RUN_SESSION)
  add_test(NAME facilities_session_bus
           COMMAND ${VEMO_DBUS_RUN_SESSION} -- sh ${CMAKE_CURRENT_SOURCE_DIR}/session_bus_test.sh
                   $<TARGET_FILE:facilities_tests>)
  set_tests_properties(facilities_session_bus PROPERTIES LABELS unit TIMEOUT 120)
endif()
# The page-side facility scripts, run against a fake host object.
find_program(VEMO_NODE node)
if(VEMO_BUILD_TESTS AND VEMO_NODE)
  add_test(NAME facilities_scripts
           COMMAND ${VEMO_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/facility_scripts_test.js
                   ${PROJECT_SOURCE_DIR}/framework/scripts)
  set_tests_properties(facilities_scripts PROPERTIES LABELS unit TIMEOUT 60)
endif()
