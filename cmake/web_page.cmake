# The page of --html: web/'s script and style sheet bundled by esbuild (the
# packages of web/package-lock.json, installed by npm ci into
# web/node_modules) and embedded as page_script() and page_style().
# A source tree that carries web/dist/ (a source package) embeds that bundle
# and needs neither Node.js nor npm.
set(VOCALYSE_WEB_DIR "${PROJECT_SOURCE_DIR}/web")
set(web_out "${CMAKE_BINARY_DIR}/web")
file(GLOB web_sources CONFIGURE_DEPENDS "${VOCALYSE_WEB_DIR}/src/*.js" "${VOCALYSE_WEB_DIR}/src/*.css")
if(EXISTS "${VOCALYSE_WEB_DIR}/dist/page.js" AND NOT EXISTS "${VOCALYSE_WEB_DIR}/package-lock.json")
  set(web_bundle "${VOCALYSE_WEB_DIR}/dist")
else()
  find_program(NPM_EXECUTABLE npm REQUIRED)
  find_program(NODE_EXECUTABLE node REQUIRED)
  set(web_bundle "${web_out}")
  set(web_installed "${VOCALYSE_WEB_DIR}/node_modules/.package-lock.json")
  add_custom_command(
    OUTPUT "${web_installed}"
    COMMAND "${NPM_EXECUTABLE}" ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY "${VOCALYSE_WEB_DIR}"
    DEPENDS "${VOCALYSE_WEB_DIR}/package-lock.json" "${VOCALYSE_WEB_DIR}/package.json"
    COMMENT "Installing the page's packages (npm ci in web/)")
  add_custom_command(
    OUTPUT "${web_out}/page.js" "${web_out}/page.css"
    COMMAND "${NODE_EXECUTABLE}" "${VOCALYSE_WEB_DIR}/build.mjs" "${web_out}"
    DEPENDS "${web_installed}" "${VOCALYSE_WEB_DIR}/build.mjs" ${web_sources}
    COMMENT "Bundling the page's script")
endif()
foreach(part script style)
  if(part STREQUAL "script")
    set(input "${web_bundle}/page.js")
  else()
    set(input "${web_bundle}/page.css")
  endif()
  add_custom_command(
    OUTPUT "${web_out}/page_${part}.cpp"
    COMMAND "${CMAKE_COMMAND}" -DINPUT=${input} -DOUTPUT=${web_out}/page_${part}.cpp -DNAME=page_${part}
            -P "${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake"
    DEPENDS "${input}" "${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake"
    COMMENT "Embedding the page's ${part}")
endforeach()
add_library(vocalyse_page_assets STATIC "${web_out}/page_script.cpp" "${web_out}/page_style.cpp")
