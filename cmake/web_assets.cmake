# The page: npm ci (when the lock file changed) and vite build into web/dist, then every
# file of dist/ compressed with Brotli into a generated source linked into vx_core.
find_program(VX_NPM npm REQUIRED)
set(VX_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
set(VX_WEB_DIST ${VX_WEB_DIR}/dist)
set(VX_WEB_MODULES_STAMP ${VX_WEB_DIR}/node_modules/.package-lock.json)
set(VX_WEB_BUILD_STAMP ${CMAKE_BINARY_DIR}/web-build.stamp)
set(VX_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/assets_table.cpp)

file(GLOB_RECURSE VX_WEB_INPUTS CONFIGURE_DEPENDS ${VX_WEB_DIR}/src/* ${VX_WEB_DIR}/public/*)
list(APPEND VX_WEB_INPUTS ${VX_WEB_DIR}/index.html ${VX_WEB_DIR}/vite.config.ts ${VX_WEB_DIR}/tsconfig.json)

add_custom_command(OUTPUT ${VX_WEB_MODULES_STAMP}
  COMMAND ${VX_NPM} ci --no-audit --no-fund
  WORKING_DIRECTORY ${VX_WEB_DIR}
  DEPENDS ${VX_WEB_DIR}/package.json ${VX_WEB_DIR}/package-lock.json
  COMMENT "Installing the page's packages (npm ci)")

add_custom_command(OUTPUT ${VX_WEB_BUILD_STAMP}
  COMMAND ${VX_NPM} run --silent build
  COMMAND ${CMAKE_COMMAND} -E touch ${VX_WEB_BUILD_STAMP}
  WORKING_DIRECTORY ${VX_WEB_DIR}
  DEPENDS ${VX_WEB_MODULES_STAMP} ${VX_WEB_INPUTS}
  COMMENT "Building the page (vite build)")

add_executable(vx_embed_assets cmake/embed_assets.cpp)
target_link_libraries(vx_embed_assets PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

add_custom_command(OUTPUT ${VX_ASSETS_CPP}
  COMMAND vx_embed_assets ${VX_WEB_DIST} ${VX_ASSETS_CPP}
  DEPENDS vx_embed_assets ${VX_WEB_BUILD_STAMP}
  COMMENT "Embedding the page")

target_sources(vx_core PRIVATE ${VX_ASSETS_CPP})
