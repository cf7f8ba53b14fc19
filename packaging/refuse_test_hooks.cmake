# Run by CPack before it makes a package of a test-hook build: such a build
# carries the test hooks (a control socket that runs script in the page, a
# trusted test certificate, a test updater key), which must never reach users.
message(FATAL_ERROR
  "this is a test-hook build (VEMO_TEST_HOOKS=ON) and is not packaged: "
  "scripts/package builds and packages the release configuration")
