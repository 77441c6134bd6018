# The page embedded in the program. When web/package.json exists the page is
# built with npm (`npm ci` when the lock file changed, `npm run build` when an
# input changed) into web/dist; until then a small placeholder page stands
# in. Either way every file is brotli-compressed into a generated source.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)

add_executable(pack_page_assets ${PROJECT_SOURCE_DIR}/cmake/pack_page_assets.cpp)
target_link_libraries(pack_page_assets PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

set(TARROW_WEB_DIR ${PROJECT_SOURCE_DIR}/web)
set(PAGE_GEN_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated)
set(BRIDGE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/bridge.js)

if(EXISTS ${TARROW_WEB_DIR}/package.json)
  find_program(NPM npm REQUIRED)
  file(GLOB_RECURSE WEB_INPUTS CONFIGURE_DEPENDS
    ${TARROW_WEB_DIR}/src/* ${TARROW_WEB_DIR}/public/*)
  file(GLOB WEB_CONFIG CONFIGURE_DEPENDS
    ${TARROW_WEB_DIR}/index.html ${TARROW_WEB_DIR}/*.config.* ${TARROW_WEB_DIR}/tsconfig*.json)
  set(WEB_LOCK ${TARROW_WEB_DIR}/package.json)
  if(EXISTS ${TARROW_WEB_DIR}/package-lock.json)
    list(APPEND WEB_LOCK ${TARROW_WEB_DIR}/package-lock.json)
  endif()
  add_custom_command(
    OUTPUT ${PAGE_GEN_DIR}/npm-ci.stamp
    COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
    COMMAND ${CMAKE_COMMAND} -E touch ${PAGE_GEN_DIR}/npm-ci.stamp
    DEPENDS ${WEB_LOCK}
    WORKING_DIRECTORY ${TARROW_WEB_DIR}
    COMMENT "Installing the page's packages"
    VERBATIM)
  add_custom_command(
    OUTPUT ${PAGE_GEN_DIR}/web-build.stamp
    COMMAND ${NPM} run build
    COMMAND ${CMAKE_COMMAND} -E touch ${PAGE_GEN_DIR}/web-build.stamp
    DEPENDS ${PAGE_GEN_DIR}/npm-ci.stamp ${WEB_INPUTS} ${WEB_CONFIG}
    WORKING_DIRECTORY ${TARROW_WEB_DIR}
    COMMENT "Building the page"
    VERBATIM)
  set(PAGE_DIR ${TARROW_WEB_DIR}/dist)
  set(PAGE_DEPENDS ${PAGE_GEN_DIR}/web-build.stamp)
else()
  set(PAGE_DIR ${CMAKE_CURRENT_LIST_DIR}/placeholder_page)
  file(GLOB_RECURSE PAGE_DEPENDS CONFIGURE_DEPENDS ${PAGE_DIR}/*)
endif()

add_custom_command(
  OUTPUT ${PAGE_GEN_DIR}/page-assets.stamp
  BYPRODUCTS ${PAGE_GEN_DIR}/page_assets_data.cpp
  COMMAND pack_page_assets ${PAGE_DIR} ${BRIDGE_SCRIPT} ${PAGE_GEN_DIR}/page_assets_data.cpp
  COMMAND ${CMAKE_COMMAND} -E touch ${PAGE_GEN_DIR}/page-assets.stamp
  DEPENDS pack_page_assets ${PAGE_DEPENDS} ${BRIDGE_SCRIPT}
  COMMENT "Packing the page into the program"
  VERBATIM)

add_library(tarrow_page_assets STATIC ${PAGE_GEN_DIR}/page_assets_data.cpp ${PAGE_GEN_DIR}/page-assets.stamp)
target_link_libraries(tarrow_page_assets PUBLIC tarrow_core)
