# One header of control ids per dialog template, generated from the template's "name"s:
# resources/templates/<id>.json with "name": "KorvaneDlg" gives KorvaneDlgIds.h, namespace
# KorvaneDlgIds, IDD (the template) and one IDC_... per control. A control with an id and no
# name, or a name given twice in one dialog, stops the configuration.
function(korvane_dialog_ids target)
  set(out_dir ${CMAKE_BINARY_DIR}/generated/dialogs)
  file(GLOB templates CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/templates/*.json)
  foreach(template IN LISTS templates)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${template})
    file(READ ${template} json)
    get_filename_component(file ${template} NAME)
    string(JSON dialog ERROR_VARIABLE missing GET "${json}" name)
    if(missing)
      message(FATAL_ERROR "${file}: the dialog has no \"name\"")
    endif()
    string(JSON idd GET "${json}" id)
    string(JSON count LENGTH "${json}" controls)
    set(lines "")
    set(seen)
    if(count GREATER 0)
      math(EXPR last "${count} - 1")
      foreach(i RANGE ${last})
        string(JSON id ERROR_VARIABLE no_id GET "${json}" controls ${i} id)
        if(no_id)
          continue()
        endif()
        string(JSON name ERROR_VARIABLE no_name GET "${json}" controls ${i} name)
        if(no_name OR NOT name MATCHES "^IDC_[A-Z0-9_]+$")
          message(FATAL_ERROR "${file}: control ${id} needs a \"name\" IDC_...")
        endif()
        if(name IN_LIST seen)
          message(FATAL_ERROR "${file}: ${name} names two controls")
        endif()
        list(APPEND seen ${name})
        string(APPEND lines "inline constexpr int ${name} = ${id};\n")
      endforeach()
    endif()
    file(CONFIGURE OUTPUT ${out_dir}/${dialog}Ids.h CONTENT
"// Generated from resources/templates/${file}; edit the template, not this file.
#pragma once

namespace ${dialog}Ids {
inline constexpr int IDD = ${idd};
${lines}} // namespace ${dialog}Ids
" @ONLY)
  endforeach()
  target_include_directories(${target} PUBLIC ${out_dir})
endfunction()
