# End-to-end cases of the host facilities and the local tools (label e2e),
# run like the cases of tests/CMakeLists.txt: each in its own X server and
# session bus. Included at the end of tests/CMakeLists.txt, after its checks
# for a test-hook build, xvfb-run, dbus-run-session and python3.
set(VEMO_E2E_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VEMO_E2E_RUN ${VEMO_XVFB_RUN} -a -s "-screen 0 1920x1080x24" ${VEMO_DBUS_RUN_SESSION} --
    ${Python3_EXECUTABLE})

foreach(case IN ITEMS walk_granted store_tokens store_tokens_keyfile restart window_sizes)
  add_test(NAME e2e.facilities.${case}
           COMMAND ${VEMO_E2E_RUN} ${VEMO_E2E_DIR}/facilities_e2e.py ${case}
                   --exe $<TARGET_FILE:vemo-desktop>)
  set_tests_properties(e2e.facilities.${case} PROPERTIES LABELS e2e TIMEOUT 180
                       SKIP_REGULAR_EXPRESSION "SKIPPED:")
endforeach()

foreach(case IN ITEMS cache shell files reload stream_memory)
  add_test(NAME e2e.local_tools.${case}
           COMMAND ${VEMO_E2E_RUN} ${VEMO_E2E_DIR}/local_tools_e2e.py ${case}
                   --exe $<TARGET_FILE:vemo-desktop>)
  set_tests_properties(e2e.local_tools.${case} PROPERTIES LABELS e2e TIMEOUT 180
                       SKIP_REGULAR_EXPRESSION "SKIPPED:")
endforeach()

# The bridge benchmark of the local tools (not a test):
#   cmake --build <dir> --target bench-local-tools-bridge
if(VEMO_BUILD_BENCHMARKS)
  add_custom_target(bench-local-tools-bridge
    COMMAND ${VEMO_E2E_RUN} ${VEMO_E2E_DIR}/bench_local_tools.py --exe $<TARGET_FILE:vemo-desktop>
    DEPENDS vemo-desktop
    USES_TERMINAL
    COMMENT "Local tools through the page bridge, next to a bare pipe and direct SQLite")
endif()
