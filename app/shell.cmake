# The desktop application: the embedded page, the GTK + WebKit shell, the executable and the
# loopback test host. Included by app/CMakeLists.txt when VANTOREL_BUILD_APP is ON.

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)

# ---- The page, built with Vite when Node and the page's packages are there -----------------
set(VANTOREL_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
find_program(VANTOREL_NPM npm)
if(VANTOREL_BUILD_UI AND VANTOREL_NPM AND EXISTS ${VANTOREL_UI_DIR}/node_modules)
  set(VANTOREL_PAGE_DIR ${CMAKE_BINARY_DIR}/ui-dist)
  file(GLOB_RECURSE VANTOREL_UI_INPUTS CONFIGURE_DEPENDS
    ${VANTOREL_UI_DIR}/src/* ${VANTOREL_UI_DIR}/public/*)
  list(APPEND VANTOREL_UI_INPUTS ${VANTOREL_UI_DIR}/index.html ${VANTOREL_UI_DIR}/package.json
       ${VANTOREL_UI_DIR}/vite.config.ts ${VANTOREL_UI_DIR}/platform.config.ts)
  # The page's platform words follow the system the application is built for.
  if(APPLE)
    set(VANTOREL_PAGE_PLATFORM macos)
  else()
    set(VANTOREL_PAGE_PLATFORM linux)
  endif()
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/ui-dist.stamp
    COMMAND ${CMAKE_COMMAND} -E env VANTOREL_PLATFORM=${VANTOREL_PAGE_PLATFORM}
            ${VANTOREL_NPM} run --silent build -- --outDir ${VANTOREL_PAGE_DIR} --emptyOutDir
            --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/ui-dist.stamp
    WORKING_DIRECTORY ${VANTOREL_UI_DIR}
    DEPENDS ${VANTOREL_UI_INPUTS}
    COMMENT "Building the web page with Vite"
    USES_TERMINAL)
  set(VANTOREL_PAGE_DEPENDS ${CMAKE_BINARY_DIR}/ui-dist.stamp)
  message(STATUS "Vantorel: embedding the page built by Vite")
else()
  set(VANTOREL_PAGE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/src/shell/minimal_page)
  file(GLOB VANTOREL_PAGE_DEPENDS CONFIGURE_DEPENDS ${VANTOREL_PAGE_DIR}/*)
  message(STATUS "Vantorel: no Node or no ui/node_modules (or VANTOREL_BUILD_UI=OFF); embedding the minimal page")
endif()

add_executable(vantorel_embed_page ${CMAKE_CURRENT_SOURCE_DIR}/src/shell/embed/embed_page.cpp)
target_link_libraries(vantorel_embed_page PRIVATE PkgConfig::BROTLI)

set(VANTOREL_PAGE_TABLE ${CMAKE_CURRENT_BINARY_DIR}/embedded_page_table.cpp)
add_custom_command(
  OUTPUT ${VANTOREL_PAGE_TABLE}
  COMMAND vantorel_embed_page ${VANTOREL_PAGE_DIR} ${VANTOREL_PAGE_TABLE}
  DEPENDS vantorel_embed_page ${VANTOREL_PAGE_DEPENDS}
  COMMENT "Embedding the page")
add_library(vantorel_page STATIC ${VANTOREL_PAGE_TABLE}
            ${CMAKE_CURRENT_SOURCE_DIR}/src/shell/page/context.cpp)
target_link_libraries(vantorel_page PUBLIC vantorel_app)

# ---- The GTK shell and the executable ---------------------------------------------------
file(GLOB VANTOREL_SHELL_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/shell/*.cpp)
add_library(vantorel_shell STATIC ${VANTOREL_SHELL_SOURCES})
target_link_libraries(vantorel_shell
  PUBLIC vantorel_page vantorel_app PkgConfig::GTK3 PkgConfig::WEBKIT
  PRIVATE nlohmann_json::nlohmann_json)

add_executable(vantorel ${CMAKE_CURRENT_SOURCE_DIR}/src/main.cpp)
target_link_libraries(vantorel PRIVATE vantorel_shell)

# The floor of the launch benchmark (scripts/bench-launch.sh): a bare WebKit window.
add_executable(bare_window_bench ${CMAKE_CURRENT_SOURCE_DIR}/bench/bare_window.cpp)
target_link_libraries(bare_window_bench PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT)

# ---- The loopback test host (tests only; not part of the application) ---------------------
file(GLOB VANTOREL_TESTHOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/testhost/*.cpp)
if(VANTOREL_TESTHOST_SOURCES)
  add_executable(vantorel_testhost ${VANTOREL_TESTHOST_SOURCES})
  target_link_libraries(vantorel_testhost PRIVATE vantorel_page vantorel_app
                        nlohmann_json::nlohmann_json)
  # The type check of virtual calls tests that memory is readable through a pipe of its own;
  # the host's test deliberately uses up every descriptor, which makes that check report
  # objects as invalid. Everything else stays checked.
  if(VANTOREL_SANITIZE MATCHES "undefined|vptr")
    target_compile_options(vantorel_testhost PRIVATE -fno-sanitize=vptr)
  endif()
endif()

if(VANTOREL_BUILD_TESTS)
  # Tests of the page that this build embeds (no GTK).
  file(GLOB VANTOREL_PAGE_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/page/*_test.cpp)
  if(VANTOREL_PAGE_TESTS)
    add_executable(page_tests ${VANTOREL_PAGE_TESTS})
    target_include_directories(page_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_link_libraries(page_tests PRIVATE vantorel_page vantorel_app GTest::gtest_main)
    gtest_discover_tests(page_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
  endif()

  if(TARGET vantorel_testhost)
    add_test(NAME testhost_smoke
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/testhost/smoke_test.sh
                     $<TARGET_FILE:vantorel_testhost>)
    # The timeouts only stop a hung host; both tests start early in a parallel run.
    set_tests_properties(testhost_smoke PROPERTIES TIMEOUT 300 COST 1000)
    add_test(NAME testhost_channel
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/testhost/channel_test.sh
                     $<TARGET_FILE:vantorel_testhost>)
    set_tests_properties(testhost_channel PROPERTIES TIMEOUT 300 COST 1000)
  endif()
endif()
