# cmake -P: the layering of a link graph, on small graphs written as "node:dep,dep" entries.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/LinkGraph.cmake)

set(failures 0)
# check(<name> <graph> <expected layers, "|" between layers> <expected cycle nodes>)
function(check name graph want_layers want_cycle)
  set(nodes)
  foreach(entry IN LISTS graph)
    string(REPLACE ":" ";" parts "${entry}")
    list(GET parts 0 node)
    list(APPEND nodes ${node})
    set(g_${node})
    list(LENGTH parts n)
    if(n GREATER 1)
      list(GET parts 1 deps)
      string(REPLACE "," ";" g_${node} "${deps}")
    endif()
  endforeach()
  korvane_link_layers(nodes g layers cycle)
  string(JOIN "|" got_layers ${layers})
  string(JOIN " " got_cycle ${cycle})
  if(NOT got_layers STREQUAL want_layers OR NOT got_cycle STREQUAL want_cycle)
    message(SEND_ERROR "${name}: layers '${got_layers}' cycle '${got_cycle}', "
                       "expected layers '${want_layers}' cycle '${want_cycle}'")
  endif()
endfunction()

# The program's shape: a serial library at the bottom, cores above, a program on top.
check("layered" "prog:ui,rec;ui:rec,acq;rec:acq,app;app:acq;acq:port;port"
      "port|acq|app|rec|ui|prog" "")
check("no links" "a;b" "a b" "")
check("links to targets outside the graph" "a:Qt6::Core,util" "a" "")
check("a library linking itself" "a:a;b" "b" "a")
check("two cores needing each other, a program above them" "prog:acq;acq:charts;charts:acq;port"
      "port" "acq charts")
check("a cycle of three over a sound layer" "a:b,port;b:c;c:a;port" "port" "a b c")
