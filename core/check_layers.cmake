# Fails when a file includes a header of a row its own row may not use (core/layers.cmake), or
# when code outside the platform layer asks which system it is built for.
#   cmake -DSOURCE_ROOT=<repository> -P core/check_layers.cmake
# Reads the quoted includes of every file of core/src: a file may include headers of its own
# row and of the rows its row uses, never the application's. Every file must belong to a row.
# The application (app/src) may include anything of the engine, so its includes are not read.
# Conditional compilation (#if, #ifdef, #ifndef, #elif) in core/src outside core/src/platform
# and in app/src may name only the project's own VANTOREL_ switches and NDEBUG: a test of the
# system (__linux__, __APPLE__, __GLIBC__, a feature macro of its headers, ...) belongs behind a
# header of core/src/platform with one file per system. The application's desktop shell
# (app/src/shell) is GTK code and is not read for this.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)

if(NOT SOURCE_ROOT)
  message(FATAL_ERROR "SOURCE_ROOT is not set")
endif()
get_filename_component(core_src ${SOURCE_ROOT}/core/src ABSOLUTE)
get_filename_component(app_src ${SOURCE_ROOT}/app/src ABSOLUTE)

# Reports every conditional of `path` (shown as `shown`) that names anything but `defined`,
# NDEBUG and VANTOREL_ switches; adds their number to the variable `count`.
function(vantorel_report_system_tests path shown count)
  file(STRINGS ${path} conditions
       REGEX "^[ \t]*#[ \t]*(if|ifdef|ifndef|elif|elifdef|elifndef)([ \t(!]|$)")
  set(found ${${count}})
  foreach(line ${conditions})
    string(REGEX REPLACE "^[ \t]*#[ \t]*[a-z]+" "" condition "${line}")
    string(REGEX REPLACE "(//|/\\*).*$" "" condition "${condition}")
    # Number literals (2, 34L, 0x22) hold no names.
    string(REGEX REPLACE "[0-9][A-Za-z0-9_]*" "" condition "${condition}")
    string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" names "${condition}")
    list(FILTER names EXCLUDE REGEX "^(defined|NDEBUG|VANTOREL_[A-Za-z0-9_]*)$")
    if(names)
      string(STRIP "${line}" text)
      message("${shown}: tests the system outside core/src/platform: ${text}")
      math(EXPR found "${found} + 1")
    endif()
  endforeach()
  set(${count} ${found} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE core_files RELATIVE ${core_src} ${core_src}/*.h ${core_src}/*.cpp)
list(SORT core_files)
set(crossings 0)
foreach(file ${core_files})
  vantorel_layer_of(${file} row)
  if(row STREQUAL "")
    message("core/src/${file}: belongs to no row of core/layers.cmake")
    math(EXPR crossings "${crossings} + 1")
    continue()
  endif()
  file(STRINGS ${core_src}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
    vantorel_layer_of(${header} target)
    if(target STREQUAL "")
      message("core/src/${file}: includes ${header}, which is no header of the engine")
      math(EXPR crossings "${crossings} + 1")
    elseif(NOT target STREQUAL row AND NOT target IN_LIST VANTOREL_LAYER_${row}_USES)
      string(REPLACE ";" ", " allowed "${VANTOREL_LAYER_${row}_USES}")
      if(allowed STREQUAL "")
        set(allowed "nothing else")
      endif()
      message("core/src/${file}: includes ${header} of ${target}; ${row} may use ${allowed}")
      math(EXPR crossings "${crossings} + 1")
    endif()
  endforeach()
  if(NOT row STREQUAL "platform")
    vantorel_report_system_tests(${core_src}/${file} core/src/${file} crossings)
  endif()
endforeach()

file(GLOB_RECURSE app_files RELATIVE ${app_src} ${app_src}/*.h ${app_src}/*.cpp)
list(SORT app_files)
foreach(file ${app_files})
  if(NOT file MATCHES "^shell/")
    vantorel_report_system_tests(${app_src}/${file} app/src/${file} crossings)
  endif()
endforeach()

if(crossings GREATER 0)
  message(FATAL_ERROR
          "${crossings} files, includes or system tests break the layers of core/layers.cmake")
endif()
list(LENGTH core_files count)
message("${count} files of core/src keep to their layers")
