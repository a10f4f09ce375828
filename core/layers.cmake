# The engine's layers, lowest first, and what each may use. Read by core/CMakeLists.txt, which
# builds one static library per row linked to the rows it uses (and nothing else), and by
# check_layers.cmake, which fails when a file includes a header of a row its own row may not use.
#
#   base <- platform <- fsutil <- tool_path <- process <- removal <- scanner <- areas
#
# A row owns folders under core/src, or single files written without their extension (such a
# file then belongs to that row, not to its folder's). USES names the rows whose headers it may
# include, all of them listed before it: a layer may be used by any row after it; an AREA is
# used by the application only, never by a layer or another area. LIBS are the outside
# libraries the row links itself.
#
# A new area: add a row `vantorel_layer_row(<area> AREA PATHS <area> USES <layers>)`.

macro(vantorel_layer_row name)
  cmake_parse_arguments(_row "AREA" "" "PATHS;USES;LIBS" ${ARGN})
  list(APPEND VANTOREL_LAYER_ROWS ${name})
  set(VANTOREL_LAYER_${name}_PATHS ${_row_PATHS})
  set(VANTOREL_LAYER_${name}_USES ${_row_USES})
  set(VANTOREL_LAYER_${name}_LIBS ${_row_LIBS})
  set(VANTOREL_LAYER_${name}_AREA ${_row_AREA})
endmacro()

set(VANTOREL_LAYER_ROWS)

# Errors, progress, removal records, text and path helpers: pure, no system calls but clocks.
vantorel_layer_row(base PATHS base LIBS fmt::fmt)
# One small header per system facility; the Linux or macOS file is chosen by the build.
vantorel_layer_row(platform PATHS platform USES base LIBS fmt::fmt)
# File-system helpers: the path-safety guard, tree sizing, property lists, rebuildable output.
vantorel_layer_row(fsutil PATHS fsutil USES base platform LIBS fmt::fmt TBB::tbb PkgConfig::PLIST)
# The tool path the runner hands to every child; it never runs a program itself.
vantorel_layer_row(tool_path PATHS shell_env/tool_path USES base platform)
# Running external programs.
vantorel_layer_row(process PATHS process USES base platform fsutil tool_path
                   LIBS fmt::fmt Threads::Threads)
# The one removal executor.
vantorel_layer_row(removal PATHS removal USES base platform fsutil tool_path process
                   LIBS fmt::fmt)
# The strict reader of other programs' JSON output, into fixed records.
vantorel_layer_row(json PATHS json USES base LIBS fmt::fmt)
# Unicode character properties and case mappings (ICU).
vantorel_layer_row(unicode PATHS unicode USES base LIBS PkgConfig::ICU)

# The disk scanner; the areas that answer from one scan of their own use it too.
vantorel_layer_row(scanner PATHS scanner USES base platform fsutil
                   LIBS fmt::fmt TBB::tbb Threads::Threads)

# Areas.
vantorel_layer_row(shell_env AREA PATHS shell_env USES base platform fsutil tool_path process)
# Build output of code projects, found with one scanner walk per root.
vantorel_layer_row(projects AREA PATHS projects USES base platform fsutil scanner json
                   LIBS fmt::fmt)
# Local container engines over their Unix sockets.
vantorel_layer_row(docker AREA PATHS docker USES base platform tool_path process json
                   LIBS fmt::fmt)
# Large folders of the home folder left unchanged for months, from one scan.
vantorel_layer_row(stale AREA PATHS stale USES base platform fsutil tool_path process scanner)
# Verified zip archives of a folder.
vantorel_layer_row(archive AREA PATHS archive USES base platform fsutil tool_path process removal scanner
                   LIBS fmt::fmt Threads::Threads PkgConfig::DEFLATE PkgConfig::LIBZIP ZLIB::ZLIB)
# Photos libraries: their parts, a private copy of each database, and the guarded slim rebuild.
vantorel_layer_row(photos AREA PATHS photos USES base platform fsutil tool_path process removal
                   LIBS fmt::fmt PkgConfig::SQLITE)
# Installed applications, their files in the Libraries, and uninstalling them.
vantorel_layer_row(apps AREA PATHS apps USES base platform fsutil tool_path process removal json unicode
                   LIBS fmt::fmt TBB::tbb PkgConfig::GDK_PIXBUF)
# Package and toolchain managers: detection, storage folders, uninstall commands.
vantorel_layer_row(packages AREA PATHS packages USES base platform fsutil tool_path process removal json unicode
                   LIBS fmt::fmt)
# The junk rules: known clutter found by patterns, developer tools' answers, old screenshots
# and the Trash.
vantorel_layer_row(junk AREA PATHS junk USES base platform fsutil tool_path process json
                   LIBS fmt::fmt TBB::tbb)
# Browsers' profiles and cache folders, measuring them, and asking a browser to quit.
vantorel_layer_row(browsers AREA PATHS browsers USES base platform fsutil tool_path process json
                   LIBS fmt::fmt)
# The caches, logs and crash reports by group, with the applications that own them.
vantorel_layer_row(caches AREA PATHS caches USES base platform fsutil tool_path process unicode
                   LIBS fmt::fmt TBB::tbb)
# The Downloads folder and the system installers, by kind and age.
vantorel_layer_row(downloads AREA PATHS downloads USES base platform fsutil tool_path process
                   LIBS TBB::tbb)

# The row that owns `relative` (a path under core/src, with or without extension), or "" when
# none does. The longest matching PATHS entry wins.
function(vantorel_layer_of relative out)
  string(REGEX REPLACE "\\.[^./]*$" "" stem "${relative}")
  set(best "")
  set(best_length 0)
  foreach(row ${VANTOREL_LAYER_ROWS})
    foreach(path ${VANTOREL_LAYER_${row}_PATHS})
      string(LENGTH "${path}" length)
      if(stem STREQUAL path)
        set(matched TRUE)
      else()
        string(FIND "${stem}" "${path}/" at)
        if(at EQUAL 0)
          set(matched TRUE)
        else()
          set(matched FALSE)
        endif()
      endif()
      if(matched AND length GREATER best_length)
        set(best ${row})
        set(best_length ${length})
      endif()
    endforeach()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()
