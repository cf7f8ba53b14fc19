# Test-only extras of the facilities tests (appended to by each engineer).
# Test-only settings (opener, updater endpoint and CA) exist only in test-hook builds.
if(VEMO_TEST_HOOKS)
  target_compile_definitions(vemo_facilities PRIVATE VEMO_TEST_HOOKS=1)
endif()
