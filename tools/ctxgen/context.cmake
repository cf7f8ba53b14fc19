# `ctxgen context`: config/app.json, the window icon, the bridge script and the
# facility scripts become the context builder of the generated library.
set(VEMO_CONTEXT_GENERATED
    ${VEMO_GENERATED_DIR}/app_context_assets.h
    ${VEMO_GENERATED_DIR}/app_context_assets.cpp
    ${VEMO_GENERATED_DIR}/app_context_gen.cpp)
set(VEMO_FACILITY_SCRIPTS
    bridge.js core.js clipboard-manager.js deep-link.js dialog.js fs.js log.js notification.js
    os.js process.js shell.js store.js updater.js)
list(TRANSFORM VEMO_FACILITY_SCRIPTS PREPEND ${PROJECT_SOURCE_DIR}/framework/scripts/)
set(VEMO_CONTEXT_GEN_FLAGS "")
if(VEMO_TEST_HOOKS)
  list(APPEND VEMO_CONTEXT_GEN_FLAGS --test-hooks)
endif()

add_custom_command(
  OUTPUT ${VEMO_CONTEXT_GENERATED}
  COMMAND ctxgen context
          --config ${PROJECT_SOURCE_DIR}/config/app.json
          --root ${PROJECT_SOURCE_DIR}
          --scripts ${PROJECT_SOURCE_DIR}/framework/scripts
          --out ${VEMO_GENERATED_DIR}
          ${VEMO_CONTEXT_GEN_FLAGS}
  DEPENDS ctxgen
          ${PROJECT_SOURCE_DIR}/config/app.json
          ${PROJECT_SOURCE_DIR}/icons/icon.ico
          ${VEMO_FACILITY_SCRIPTS}
  COMMENT "Generating the application context from config/"
  VERBATIM)
list(APPEND VEMO_GENERATED_SOURCES ${VEMO_CONTEXT_GENERATED})

# The generated builder needs the context records; vemo_context is defined
# after this directory, so the link is added once the whole tree is read.
function(vemo_context_generated_links)
  if(TARGET vemo_generated AND TARGET vemo_context)
    target_link_libraries(vemo_generated PUBLIC vemo_context)
  endif()
  # The context tests decode icons/icon.ico and the updater key themselves, and
  # run the generator on broken copies of config/.
  if(TARGET context_tests)
    target_link_libraries(context_tests PRIVATE PkgConfig::PNG PkgConfig::SODIUM)
    target_compile_definitions(context_tests PRIVATE VEMO_CTXGEN="$<TARGET_FILE:ctxgen>")
    add_dependencies(context_tests ctxgen)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL vemo_context_generated_links)
