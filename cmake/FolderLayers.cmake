# The folders are layers: a file includes only files of its own folder or of a lower layer, and no
# two files include each other. Checked at configure time over the `#include "..."` lines.

# Layers, bottom first: a folder of a later entry may include from every earlier one, and folders
# in one entry from each other.
set(KORVANE_FOLDER_LAYERS
  "linkport"
  "base"
  "acquisition"
  "zones"
  "charts sensors records"
  "publish"
  "session notify"
  "framework"
  "charts/ui records/ui sensors/ui"
  "shell service tools/sensorsim")

# Judges an include graph. `files_var` names a list of "folder/file:inc,inc" entries (includes by
# bare file name, as the sources write them); `layers_var` names a list like KORVANE_FOLDER_LAYERS.
# Sets `upward_out` to "file -> included" entries that include from a higher layer or from a folder
# without a layer, and `circles_out` to "a <-> b" pairs of files that include each other.
function(korvane_folder_violations files_var layers_var upward_out circles_out)
  set(rank 0)
  foreach(layer IN LISTS ${layers_var})
    string(REPLACE " " ";" folders "${layer}")
    foreach(folder IN LISTS folders)
      set(_rank_${folder} ${rank})
    endforeach()
    math(EXPR rank "${rank} + 1")
  endforeach()
  # Where each file name lives, and what each file includes.
  set(paths)
  foreach(entry IN LISTS ${files_var})
    string(FIND "${entry}" ":" colon)
    if(colon EQUAL -1)
      set(path "${entry}")
      set(incs "")
    else()
      string(SUBSTRING "${entry}" 0 ${colon} path)
      math(EXPR start "${colon} + 1")
      string(SUBSTRING "${entry}" ${start} -1 incs)
      string(REPLACE "," ";" incs "${incs}")
    endif()
    get_filename_component(name "${path}" NAME)
    set(_where_${name} "${path}")
    set(_incs_${path} ${incs})
    list(APPEND paths "${path}")
  endforeach()
  set(upward)
  set(circles)
  foreach(path IN LISTS paths)
    get_filename_component(folder "${path}" DIRECTORY)
    foreach(inc IN LISTS _incs_${path})
      if(NOT DEFINED _where_${inc})
        continue() # a system, Qt or generated header
      endif()
      set(target "${_where_${inc}}")
      get_filename_component(name "${path}" NAME)
      if(name IN_LIST _incs_${target} AND path STRLESS target)
        list(APPEND circles "${path} <-> ${target}")
      endif()
      get_filename_component(target_folder "${target}" DIRECTORY)
      if(target_folder STREQUAL folder)
        continue()
      endif()
      if(NOT DEFINED _rank_${folder} OR NOT DEFINED _rank_${target_folder}
         OR _rank_${target_folder} GREATER _rank_${folder})
        list(APPEND upward "${path} -> ${target}")
      endif()
    endforeach()
  endforeach()
  set(${upward_out} "${upward}" PARENT_SCOPE)
  set(${circles_out} "${circles}" PARENT_SCOPE)
endfunction()

# Reads the include lines of every source in the layered folders and stops the configuration on
# an upward include or two files that include each other.
function(korvane_check_folder_layers)
  set(entries)
  foreach(layer IN LISTS KORVANE_FOLDER_LAYERS)
    string(REPLACE " " ";" folders "${layer}")
    foreach(folder IN LISTS folders)
      file(GLOB sources RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS
           ${CMAKE_SOURCE_DIR}/${folder}/*.h ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
      foreach(source IN LISTS sources)
        file(STRINGS ${CMAKE_SOURCE_DIR}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
        set(incs)
        foreach(line IN LISTS lines)
          string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" inc "${line}")
          get_filename_component(inc "${inc}" NAME)
          list(APPEND incs "${inc}")
        endforeach()
        string(JOIN "," incs ${incs})
        list(APPEND entries "${source}:${incs}")
      endforeach()
    endforeach()
  endforeach()
  korvane_folder_violations(entries KORVANE_FOLDER_LAYERS upward circles)
  if(upward OR circles)
    string(JOIN "\n  " upward_text ${upward})
    string(JOIN "\n  " circles_text ${circles})
    message(FATAL_ERROR "Folders out of their layers (bottom first: ${KORVANE_FOLDER_LAYERS}).\n"
                        "Includes from a higher layer:\n  ${upward_text}\n"
                        "Files including each other:\n  ${circles_text}")
  endif()
endfunction()
