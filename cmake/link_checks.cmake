# Which libraries a target links, and a configure-time refusal of the links that must never happen.

# corvan_link_closure(out target): every target that `target` links, directly or through others, over
# LINK_LIBRARIES and INTERFACE_LINK_LIBRARIES (so PRIVATE links of static libraries count too: their code
# ends up in the program all the same). Names that are no target (system libraries, flags) are left out.
function(corvan_link_closure out target)
  set(seen)
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue current)
    get_target_property(aliased ${current} ALIASED_TARGET)
    if(aliased)
      set(current ${aliased})
    endif()
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    set(links)
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(value ${current} ${property})
      if(value)
        list(APPEND links ${value})
      endif()
    endforeach()
    foreach(link ${links})
      # A PRIVATE link of a static library reaches its users as $<LINK_ONLY:name>; a link made from another
      # folder carries a "::@(directory)" marker.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      string(REGEX REPLACE "::@\\(.*\\)$" "" link "${link}")
      if(TARGET ${link} AND NOT link IN_LIST seen)
        list(APPEND queue ${link})
      endif()
    endforeach()
  endwhile()
  list(REMOVE_ITEM seen ${target})
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# corvan_forbid_link(library FROM targets... BECAUSE text): stops the configuration when one of the
# targets that exist links `library`, however indirectly.
function(corvan_forbid_link library)
  cmake_parse_arguments(ARG "" "BECAUSE" "FROM" ${ARGN})
  foreach(target ${ARG_FROM})
    if(NOT TARGET ${target})
      continue()
    endif()
    corvan_link_closure(closure ${target})
    if(library IN_LIST closure)
      list(JOIN closure ", " shown)
      message(FATAL_ERROR "${target} links ${library} (its link closure: ${shown}). ${ARG_BECAUSE}")
    endif()
  endforeach()
endfunction()
