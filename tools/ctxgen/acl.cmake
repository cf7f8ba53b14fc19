# Permission catalogues and the granted table, resolved from config/acl when
# the program is built. A grants list whose result differs from the expected
# key list stops the build with ctxgen's message.
set(VEMO_ACL_DIR ${PROJECT_SOURCE_DIR}/config/acl)
file(GLOB VEMO_ACL_INPUTS CONFIGURE_DEPENDS
     ${VEMO_ACL_DIR}/*.json ${VEMO_ACL_DIR}/*.txt ${VEMO_ACL_DIR}/catalogues/*.json)
set(VEMO_ACL_OUTPUT ${VEMO_GENERATED_DIR}/authority_tables.cpp)

add_custom_command(
  OUTPUT ${VEMO_ACL_OUTPUT}
  COMMAND ctxgen acl --config ${VEMO_ACL_DIR} --out ${VEMO_ACL_OUTPUT}
  DEPENDS ctxgen ${VEMO_ACL_INPUTS}
  COMMENT "Resolving the command grants of config/acl"
  VERBATIM)
list(APPEND VEMO_GENERATED_SOURCES ${VEMO_ACL_OUTPUT})

if(VEMO_BUILD_TESTS)
  # Each case runs ctxgen on a copy of config/acl with one deliberate fault
  # (mostly in grants.json) and expects the failure and its message;
  # "deterministic" runs it twice on the real data and compares the outputs.
  foreach(case IN ITEMS dropped-grant extra-grant lost-duplicate unknown-permission
                        unknown-facility bad-window-glob scoped-grant missing-set-member
                        underscore-identifier expected-out-of-order deterministic)
    add_test(NAME ctxgen_acl_${case}
             COMMAND ${CMAKE_COMMAND} -DCTXGEN=$<TARGET_FILE:ctxgen> -DACL_DIR=${VEMO_ACL_DIR}
                     -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/acl_cases/${case} -DCASE=${case}
                     -P ${CMAKE_CURRENT_SOURCE_DIR}/acl_broken_grants.cmake)
    set_tests_properties(ctxgen_acl_${case} PROPERTIES LABELS unit)
  endforeach()
endif()
