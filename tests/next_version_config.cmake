# Copies config/app.json to OUT with its "version" set to VERSION, changing
# nothing else (cmake -DIN=... -DOUT=... -DVERSION=... -P next_version_config.cmake).
file(READ ${IN} text)
string(REGEX MATCH "\"version\"[ \t\r\n]*:[ \t\r\n]*\"[^\"]*\"" found "${text}")
if(NOT found)
  message(FATAL_ERROR "${IN} has no \"version\"")
endif()
string(FIND "${text}" "${found}" at)
string(LENGTH "${found}" length)
string(SUBSTRING "${text}" 0 ${at} before)
math(EXPR rest "${at} + ${length}")
string(SUBSTRING "${text}" ${rest} -1 after)
file(WRITE ${OUT}.tmp "${before}\"version\": \"${VERSION}\"${after}")
file(RENAME ${OUT}.tmp ${OUT})
