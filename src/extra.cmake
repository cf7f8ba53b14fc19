# Extra pieces of the app target, included by src/CMakeLists.txt.
# Shared between modules: append, do not rewrite others' lines.

# Local tools: folder listings are ordered by the full Unicode lower-case form.
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(vemo_app PUBLIC PkgConfig::ICU)
