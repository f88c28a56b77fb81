# cmake -P: the folder-layer check on small include graphs written as "folder/file:include,include".
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/FolderLayers.cmake)

set(layers "base" "domain" "ui pages" "shell")
# check(<name> <files> <expected upward, "|" between> <expected circles, "|" between>)
function(check name files want_upward want_circles)
  korvane_folder_violations(files layers upward circles)
  string(JOIN "|" got_upward ${upward})
  string(JOIN "|" got_circles ${circles})
  if(NOT got_upward STREQUAL want_upward OR NOT got_circles STREQUAL want_circles)
    message(SEND_ERROR "${name}: upward '${got_upward}' circles '${got_circles}', "
                       "expected upward '${want_upward}' circles '${want_circles}'")
  endif()
endfunction()

check("layered" "shell/Main.cpp:Page.h,Model.h,Ini.h;ui/Page.h:Model.h;domain/Model.h:Ini.h;base/Ini.h" "" "")
check("one layer's folders include each other" "ui/Page.h:Frame.h;pages/Frame.h:Ini.h;base/Ini.h" "" "")
check("system and generated headers are not ours" "base/Ini.cpp:Ini.h,QWidget,PageIds.h;base/Ini.h" "" "")
check("a helper reaching up to a page" "base/Export.cpp:Page.h;ui/Page.h:Export.h;base/Export.h"
      "base/Export.cpp -> ui/Page.h" "")
check("a folder without a layer" "base/Ini.cpp:Stray.h;stray/Stray.h" "base/Ini.cpp -> stray/Stray.h" "")
check("two files of one folder including each other" "ui/Dialog.cpp:Prompt.cpp;ui/Prompt.cpp:Dialog.cpp"
      "" "ui/Dialog.cpp <-> ui/Prompt.cpp")
check("a circle across folders of one layer" "ui/A.h:B.h;pages/B.h:A.h" "" "pages/B.h <-> ui/A.h")

